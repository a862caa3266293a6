// Folivo — multi-page TIFF editor.
// File streams read through their cached block exactly as the bytes lie on disk.
#include "formats/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/errors.h"

namespace folivo {
namespace {

namespace fs = std::filesystem;

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("folivo-stream-" + std::to_string(getpid()) + ".bin");
    std::mt19937 rng(7);
    bytes_.resize(3 * TFileStream::kReadBlockBytes + 123);
    for (uint8_t& b : bytes_) b = static_cast<uint8_t>(rng());
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
  }
  void TearDown() override { fs::remove(path_); }
  fs::path path_;
  std::vector<uint8_t> bytes_;
};

// Reads inside a block, across block boundaries, of whole blocks and more,
// from the cached block after a large read, at and past the end, and after
// seeks backwards: each returns the bytes at that place and moves on by them.
TEST_F(FileStreamTest, ReadsMatchTheFileWherever) {
  constexpr uint64_t kBlock = TFileStream::kReadBlockBytes;
  const uint64_t size = bytes_.size();
  struct TCase {
    const char* name;
    uint64_t at;
    size_t count;
  };
  const TCase cases[] = {
      {"start", 0, 8},
      {"inside the first block", 100, 12},
      {"across a block boundary", kBlock - 5, 10},
      {"just before the boundary", kBlock - 2, 2},
      {"a whole block, unaligned", 7, kBlock},
      {"three blocks", 1, 3 * kBlock},
      {"back to the start", 0, 2},
      {"the cached block after a large read", kBlock + 3, 4},
      {"up to the end", size - 10, 10},
      {"across the end", size - 4, 16},
      {"at the end", size, 4},
      {"past the end", size + 5000, 4},
      {"large read across the end", size - kBlock + 1, 2 * kBlock},
      {"backwards into an earlier block", 2 * kBlock + 1, 300},
  };
  TFileStream stream(path_.string(), TFileStream::TMode::Read);
  EXPECT_EQ(stream.Size(), size);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    stream.Seek(c.at);
    std::vector<uint8_t> got(c.count, 0xEE);
    const size_t expected = c.at >= size ? 0 : std::min<uint64_t>(c.count, size - c.at);
    ASSERT_EQ(stream.Read(got.data(), got.size()), expected);
    EXPECT_EQ(stream.Position(), c.at + expected);
    for (size_t i = 0; i < expected; ++i) ASSERT_EQ(got[i], bytes_[c.at + i]) << "byte " << i;
  }
  // Reads one after another continue where the last one stopped.
  stream.Seek(kBlock - 3);
  std::vector<uint8_t> a(2), b(5);
  ASSERT_EQ(stream.Read(a.data(), 2), 2u);
  ASSERT_EQ(stream.Read(b.data(), 5), 5u);
  EXPECT_EQ(b[0], bytes_[kBlock - 1]);
  EXPECT_EQ(b[4], bytes_[kBlock + 3]);
}

TEST_F(FileStreamTest, ReadModeRefusesWritesAndMissingFilesThrow) {
  TFileStream stream(path_.string(), TFileStream::TMode::Read);
  const uint8_t byte = 1;
  EXPECT_THROW(stream.Write(&byte, 1), TFileError);
  EXPECT_NO_THROW(stream.Commit());
  EXPECT_THROW(TFileStream((path_.string() + ".missing"), TFileStream::TMode::Read), TFileError);
}

}  // namespace
}  // namespace folivo
