// Folivo — multi-page TIFF editor.
// JPEG 2000 through openjpeg: what our encoder writes reads back, and the
// decoder asks the allocation rule before openjpeg allocates the image.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QTemporaryDir>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "formats/stream.h"
#include "platform/export/jpeg2000writer.h"
#include "platform/jpeg2000.h"

using namespace folivo;

namespace {

// A 40 × 30 RGB page is encoded as JP2 and then decoded under three page memory limits. A limit of
// 0 still reads, 14,400 fits exactly, and 14,399 is refused.
TEST(Jpeg2000, ReadingAsksTheAllocationRule) {
  QTemporaryDir dir;
  // Every sample differs, so the exact comparison below shows that the encoder loses nothing.
  TIEBitmap source(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int i = 0; i < 120; ++i) source.GetScanline(y)[i] = static_cast<uint8_t>(i * 2 + y);
  const std::string path = dir.filePath("page.jp2").toStdString();
  {
    TFileStream out(path, TFileStream::TMode::Create);
    ASSERT_TRUE(WriteJpeg2000Stream(out, source, TJpeg2000Container::Jp2));
    out.Commit();
  }
  // The previous limit is saved and restored afterwards, so later tests see the same global limit.
  const uint64_t previous = PageMemoryLimit();
  // openjpeg holds 40 × 30 × 3 samples as 32-bit integers: 14,400 bytes.
  for (uint64_t limit : {uint64_t{0}, uint64_t{14400}, uint64_t{14399}}) {
    SetPageMemoryLimit(limit);
    TIEBitmap page;
    const bool read = ReadJpeg2000File(path, page);
    EXPECT_EQ(read, limit != 14399) << limit;
    if (read) {
      ASSERT_EQ(page.Width(), 40);
      for (int y = 0; y < 30; ++y)
        for (int i = 0; i < 120; ++i)
          ASSERT_EQ(page.GetScanline(y)[i], source.GetScanline(y)[i]) << y << ' ' << i;
    }
  }
  SetPageMemoryLimit(previous);
}

// On Linux, ru_maxrss is the process's peak resident size in KiB.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A tile grid the file cannot back is refused before openjpeg sets it up
// (which once took 273 MB for a 133-byte file).
TEST(Jpeg2000, TileGridsTheFileCannotBackAreRefused) {
  QTemporaryDir dir;
  TIEBitmap source(300, 200, ie8g);
  source.Fill(0x80);
  TMemoryStream coded;
  ASSERT_TRUE(WriteJpeg2000Stream(coded, source, TJpeg2000Container::CodeStream));
  std::vector<uint8_t> bytes = coded.Bytes();
  ASSERT_GE(bytes.size(), 42u);
  ASSERT_EQ(bytes[2], 0xFF);
  ASSERT_EQ(bytes[3], 0x51);  // SIZ follows SOC
  // After SOC (0–1), the SIZ marker (2–3), Lsiz, Rsiz, Xsiz, Ysiz, XOsiz and YOsiz, the tile width
  // and height are the big-endian 32-bit fields at 24 and 28.
  auto withTiles = [&](uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = bytes;
    for (int k = 0; k < 4; ++k) {
      // For example, w = 300 writes the bytes 00 00 01 2C.
      b[24 + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
      b[28 + k] = static_cast<uint8_t>(h >> (24 - 8 * k));
    }
    return b;
  };
  std::ifstream found(std::string(FOLIVO_TEST_DATA) + "/bad/j2k_48026_tiles.j2k", std::ios::binary);
  const std::vector<uint8_t> finding{std::istreambuf_iterator<char>(found), {}};
  ASSERT_EQ(finding.size(), 133u);
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool reads;
  };
  const TCase cases[] = {
      {"one tile", withTiles(300, 200), true},
      {"60,000 tiles of one pixel", withTiles(1, 1), false},
      {"the fuzzing find", finding, false},
  };
  const long before = PeakRssKiB();
  for (const TCase& c : cases) {
    const std::string path = dir.filePath("page.j2k").toStdString();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    TIEBitmap page;
    EXPECT_EQ(ReadJpeg2000File(path, page), c.reads) << c.name;
  }
  // Because the value is a peak, a large tile grid set up by any of the three reads would show up
  // here as growth of 64 MiB or more.
  EXPECT_LT(PeakRssKiB() - before, 64 * 1024) << "openjpeg set up a tile grid";
}

}  // namespace
