// Folivo — multi-page TIFF editor.
// What the folivo-tool tests share: running the tool, a temporary folder, and
// uncompressed little-endian TIFF files built byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace folivo::clitest {

namespace fs = std::filesystem;

// Outcome of one tool run: code is the exit status, or -1 when the process did not exit normally,
// for example when a signal ended it.
struct TRun {
  int code;
  std::string out, err;
};

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// folivo-tool with args (shell words), stdout and stderr kept apart.
inline TRun Tool(const std::string& args, const fs::path& dir) {
  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  // The args are handed to the shell as written, so callers quote words themselves; each run
  // overwrites stdout.txt and stderr.txt in dir.
  const std::string cmd = std::string(FOLIVO_TOOL) + " " + args + " >" + out + " 2>" + err;
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status here, so it must be unpacked with the wait macros rather
  // than used directly.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// One page: (width, height, bits, samples, photometric); rows of packed
// samples in file order. Empty data means the fixed pattern of PageData.
struct TPage {
  uint16_t width, height, bits, samples, photometric;
  std::vector<uint8_t> data = {};
  std::string privateText = {};  // a private tag 65000 (ASCII) when not empty
};

inline size_t RowBytes(const TPage& p) {
  // Rows are padded to whole bytes, e.g. width 10, one sample of 1 bit gives (10+7)/8 = 2 bytes.
  return (size_t{p.width} * p.samples * p.bits + 7) / 8;
}

inline std::vector<uint8_t> PageData(const TPage& p) {
  if (!p.data.empty()) return p.data;
  const size_t rowBytes = RowBytes(p);
  std::vector<uint8_t> data(rowBytes * p.height);
  // Byte i is i*7 plus its row index, truncated to 8 bits; with rowBytes 2, i=3 gives 21+1 = 22,
  // so rows differ even when 7*rowBytes wraps.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / rowBytes);
  return data;
}

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
  // Low byte first, matching the little-endian "II" header.
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Uncompressed, one strip per page, 200 dpi.
inline std::vector<uint8_t> MakeTiff(const std::vector<TPage>& pages) {
  // The last four header bytes are the first-IFD offset, left zero here and patched once the first
  // IFD's position is known.
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Position of the offset field that must point at the next IFD: the header field first, then
  // each IFD's trailing field.
  size_t link = 4;
  for (const TPage& p : pages) {
    const std::vector<uint8_t> data = PageData(p);
    const uint32_t dataAt = static_cast<uint32_t>(b.size());
    b.insert(b.end(), data.begin(), data.end());
    // Keeps every following block at an even offset, as TIFF word alignment expects.
    if (b.size() & 1) b.push_back(0);
    const uint32_t resAt = static_cast<uint32_t>(b.size());
    // One RATIONAL 200/1 shared by both the X and Y resolution entries.
    Put32(b, 200);
    Put32(b, 1);
    const uint32_t bitsAt = static_cast<uint32_t>(b.size());
    for (int i = 0; i < p.samples; ++i) Put16(b, p.bits);
    const uint32_t textAt = static_cast<uint32_t>(b.size());
    if (!p.privateText.empty()) {
      b.insert(b.end(), p.privateText.begin(), p.privateText.end());
      b.push_back(0);
      if (b.size() & 1) b.push_back(0);
    }
    const uint32_t ifd = static_cast<uint32_t>(b.size());
    // Points the previous link at this IFD.
    for (int i = 0; i < 4; ++i) b[link + i] = static_cast<uint8_t>(ifd >> (8 * i));
    struct E {
      uint16_t tag, type;
      uint32_t count, value;
    };
    // Up to two SHORTs fit in the 4-byte value field; three samples need 6 bytes, so the entry
    // points at bitsAt instead.
    const bool bitsInline = p.samples <= 2;
    // Tags are in ascending order, and 65000 is appended after them; rows per strip equals height,
    // giving one strip.
    std::vector<E> entries = {{256, 3, 1, p.width},
                              {257, 3, 1, p.height},
                              {258, 3, p.samples, bitsInline ? p.bits : bitsAt},
                              {259, 3, 1, 1},
                              {262, 3, 1, p.photometric},
                              {273, 4, 1, dataAt},
                              {277, 3, 1, p.samples},
                              {278, 3, 1, p.height},
                              {279, 4, 1, static_cast<uint32_t>(data.size())},
                              {282, 5, 1, resAt},
                              {283, 5, 1, resAt}};
    if (!p.privateText.empty())
      entries.push_back({65000, 2, static_cast<uint32_t>(p.privateText.size() + 1), textAt});
    Put16(b, static_cast<uint16_t>(entries.size()));
    for (const E& e : entries) {
      Put16(b, e.tag);
      Put16(b, e.type);
      Put32(b, e.count);
      if (e.type == 3 && e.count <= 2) {
        Put16(b, static_cast<uint16_t>(e.value));
        Put16(b, e.count == 2 ? static_cast<uint16_t>(e.value) : 0);
      } else {
        Put32(b, e.value);
      }
    }
    link = b.size();
    // The last IFD keeps next offset 0, ending the chain; with no pages, the header offset stays
    // 0.
    Put32(b, 0);
  }
  return b;
}

// A fresh folder per test, removed afterwards.
class TToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus suite and test name keep folders apart across parallel test runs.
    dir_ = fs::temp_directory_path() /
           ("folivo_cli_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that did not reach TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    // Overwrites any file of that name; the full path is returned for use in tool arguments.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::vector<uint8_t> Read(const fs::path& p) {
    const std::string s = Slurp(p);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  fs::path dir_;
};

}  // namespace folivo::clitest
