// Folivo — multi-page TIFF editor.
#include "processing/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "formats/bitmap.h"

namespace folivo {
namespace {

// The reduction worked out pixel by pixel: each output pixel is the share of
// white pixels in its box, boxes bounded by i * size / count.
std::vector<uint8_t> SlowReduction(const TIEBitmap& page, int tw, int th) {
  const int w = page.Width(), h = page.Height();
  std::vector<uint8_t> out(static_cast<size_t>(tw) * th);
  for (int ty = 0; ty < th; ++ty)
    for (int tx = 0; tx < tw; ++tx) {
      const int x0 = static_cast<int>(int64_t{tx} * w / tw);
      const int x1 = static_cast<int>(int64_t{tx + 1} * w / tw);
      const int y0 = static_cast<int>(int64_t{ty} * h / th);
      const int y1 = static_cast<int>(int64_t{ty + 1} * h / th);
      uint32_t white = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) white += (page.GetScanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
      const uint32_t n = uint32_t(x1 - x0) * uint32_t(y1 - y0);
      out[static_cast<size_t>(ty) * tw + tx] = static_cast<uint8_t>(n ? white * 255 / n : 255);
    }
  return out;
}

// A text-like page: mostly blank rows, some rows with a few black pixels,
// some of them in the last, partly used byte; the bits past the width are
// set or clear by padding.
void MakeTextPage(TIEBitmap& page, int w, int h, bool padding, unsigned seed) {
  page.Allocate(w, h, ie1g);
  page.Fill(1);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = page.GetScanline(y);
    if (w % 8) {
      const uint8_t pad = static_cast<uint8_t>(0xFF >> (w % 8));
      row[w / 8] = padding ? (row[w / 8] | pad) : (row[w / 8] & ~pad);
    }
    if (rng() % 3) continue;  // blank
    const int blacks = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < blacks; ++k) {
      const int x =
          rng() % 4 == 0 ? w - 1 - static_cast<int>(rng() % 3) : static_cast<int>(rng() % w);
      row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
}

TEST(BilevelReduction, EqualsTheShareOfWhitePixelsInEachBox) {
  struct TCase {
    int w, h, tw, th;
  };
  // Narrow boxes (one word per row) and wide ones; widths on and off byte
  // and word boundaries; a page no larger than its thumbnail.
  const TCase cases[] = {
      {1728, 2290, 124, 164}, {1730, 403, 20, 40}, {67, 90, 67, 90},
      {200, 61, 3, 7},        {2481, 35, 164, 2},  {9, 9, 1, 1},
  };
  for (const TCase& c : cases)
    for (bool padding : {false, true}) {
      TIEBitmap page;
      MakeTextPage(page, c.w, c.h, padding, static_cast<unsigned>(c.w * 31 + c.h));
      std::vector<uint8_t> out(static_cast<size_t>(c.tw) * c.th);
      ReduceBilevel(page, c.tw, c.th, out.data(), c.tw);
      EXPECT_EQ(out, SlowReduction(page, c.tw, c.th))
          << c.w << "x" << c.h << " to " << c.tw << "x" << c.th << " padding " << padding;
    }
}

}  // namespace
}  // namespace folivo
