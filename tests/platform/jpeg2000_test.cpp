// Folivo — multi-page TIFF editor.
// JPEG 2000 through openjpeg: what our encoder writes reads back, and the
// decoder asks the allocation rule before openjpeg allocates the image.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <string>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "formats/stream.h"
#include "platform/export/jpeg2000writer.h"
#include "platform/jpeg2000.h"

using namespace folivo;

namespace {

TEST(Jpeg2000, ReadingAsksTheAllocationRule) {
  QTemporaryDir dir;
  TIEBitmap source(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int i = 0; i < 120; ++i) source.GetScanline(y)[i] = static_cast<uint8_t>(i * 2 + y);
  const std::string path = dir.filePath("page.jp2").toStdString();
  {
    TFileStream out(path, TFileStream::TMode::Create);
    ASSERT_TRUE(WriteJpeg2000Stream(out, source, TJpeg2000Container::Jp2));
    out.Commit();
  }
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

}  // namespace
