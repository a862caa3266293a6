// Folivo — multi-page TIFF editor.
#include "processing/thumbnail.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/bitmap.h"

namespace folivo {

// A box at most 56 pixels wide is one 64-bit load and one population count
// per row; the processor's own count instruction is taken where there is one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("popcnt", "default")))
#endif
void ReduceBilevel(const TIEBitmap& page, int tw, int th, uint8_t* out, ptrdiff_t outStride) {
  const int w = page.Width(), h = page.Height();
  std::vector<int> edge(tw + 1);
  for (int tx = 0; tx <= tw; ++tx) edge[tx] = static_cast<int>(int64_t(tx) * w / tw);
  int widest = 0;
  for (int tx = 0; tx < tw; ++tx) widest = std::max(widest, edge[tx + 1] - edge[tx]);
  const bool wordWise = widest <= 56;
  std::vector<int> column;
  if (!wordWise) {
    column.resize(w);
    for (int tx = 0; tx < tw; ++tx)
      for (int x = edge[tx]; x < edge[tx + 1]; ++x) column[x] = tx;
  }
  const int rowBytes = (w + 7) / 8;
  std::vector<uint32_t> white(tw);
  int y = 0;
  for (int ty = 0; ty < th; ++ty) {
    const int yEnd = static_cast<int>(int64_t(ty + 1) * h / th);
    std::fill(white.begin(), white.end(), 0);
    const int rows = std::max(1, yEnd - y);
    for (; y < yEnd; ++y) {
      const uint8_t* row = page.GetScanline(y);
      if (wordWise) {
        for (int tx = 0; tx < tw; ++tx) {
          const int x0 = edge[tx], len = edge[tx + 1] - x0;
          if (len == 0) continue;
          const int b0 = x0 >> 3;
          uint64_t v = 0;
          if (b0 + 8 <= rowBytes) {
            std::memcpy(&v, row + b0, 8);
            v = __builtin_bswap64(v);
          } else {
            for (int k = 0; k < 8 && b0 + k < rowBytes; ++k)
              v |= uint64_t(row[b0 + k]) << (56 - 8 * k);
          }
          const int shift = x0 & 7;
          const uint64_t mask = (~uint64_t(0) >> shift) & ~(~uint64_t(0) >> (shift + len));
          white[tx] += std::popcount(v & mask);
        }
      } else {
        for (int x = 0; x < w; ++x) white[column[x]] += (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
    }
    uint8_t* dst = out + ty * outStride;
    for (int tx = 0; tx < tw; ++tx) {
      const uint32_t n = uint32_t(edge[tx + 1] - edge[tx]) * rows;
      dst[tx] = static_cast<uint8_t>(n ? white[tx] * 255 / n : 255);
    }
  }
}

}  // namespace folivo
