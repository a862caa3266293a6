// Folivo — multi-page TIFF editor.
#include "processing/thumbnail.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/pagesource.h"

namespace folivo {

// Shrinks a 1-bit page to gray by counting white source pixels per box. The constructor fixes box
// edges in both directions. AddRow adds a row's white bits into its row of boxes, and tallies a
// wholly white row only once for its row of boxes. Finish adds those blank rows back at full box
// width and turns each count into a 0..255 share.
TBilevelReducer::TBilevelReducer(int widthPx, int heightPx, int tw, int th)
    : w_(widthPx), h_(heightPx), tw_(tw), th_(th), rowBytes_((widthPx + 7) / 8) {
  edge_.resize(tw + 1);
  // Edges use 64-bit products, so edge_[0] is 0 and edge_[tw] is w_; w 1728 and tw 100 give boxes
  // of 17 or 18 pixels.
  for (int tx = 0; tx <= tw; ++tx) edge_[tx] = static_cast<int>(int64_t(tx) * w_ / tw);
  int widest = 0;
  for (int tx = 0; tx < tw; ++tx) widest = std::max(widest, edge_[tx + 1] - edge_[tx]);
  // A box at most 56 pixels wide is one 64-bit load and one population count
  // per row.
  wordWise_ = widest <= 56;
  if (!wordWise_) {
    column_.resize(w_);
    for (int tx = 0; tx < tw; ++tx)
      for (int x = edge_[tx]; x < edge_[tx + 1]; ++x) column_[x] = tx;
  }
  cellOfRow_.resize(h_);
  rowsOfCell_.resize(th);
  for (int ty = 0; ty < th; ++ty) {
    const int y0 = static_cast<int>(int64_t(ty) * h_ / th);
    const int y1 = static_cast<int>(int64_t(ty + 1) * h_ / th);
    for (int y = y0; y < y1; ++y) cellOfRow_[y] = ty;
    rowsOfCell_[ty] = std::max(1, y1 - y0);
  }
  white_.assign(static_cast<size_t>(tw) * th, 0);
  blankRows_.assign(th, 0);
}

// The processor's own population count is taken where there is one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("popcnt", "default")))
#endif
void TBilevelReducer::AddRow(int y, const uint8_t* row) {
  if (y < 0 || y >= h_) return;
  // Blank rows are most of a text page: they are only counted.
  if (AllWhite(row)) {
    ++blankRows_[cellOfRow_[y]];
    return;
  }
  uint32_t* white = white_.data() + static_cast<size_t>(cellOfRow_[y]) * tw_;
  if (!wordWise_) {
    // Each pixel adds its bit to the box column_ names for it, so a box of any width costs one
    // step per pixel.
    for (int x = 0; x < w_; ++x) white[column_[x]] += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return;
  }
  for (int tx = 0; tx < tw_; ++tx) {
    const int x0 = edge_[tx], len = edge_[tx + 1] - x0;
    if (len == 0) continue;
    const int b0 = x0 >> 3;
    uint64_t v = 0;
    if (b0 + 8 <= rowBytes_) {
      std::memcpy(&v, row + b0, 8);
      v = __builtin_bswap64(v);
    } else {
      // Near the row's end, bytes are gathered one at a time so nothing past rowBytes_ is read;
      // the missing bytes stay zero, and the mask never reaches them.
      for (int k = 0; k < 8 && b0 + k < rowBytes_; ++k) v |= uint64_t(row[b0 + k]) << (56 - 8 * k);
    }
    const int shift = x0 & 7;
    // Keeps len bits starting shift bits below the top, so shift 3 and len 5 keep bits 60..56;
    // shift is at most 7 and len at most 56, so shift + len stays below 64.
    const uint64_t mask = (~uint64_t(0) >> shift) & ~(~uint64_t(0) >> (shift + len));
    white[tx] += std::popcount(v & mask);
  }
}

bool TBilevelReducer::AllWhite(const uint8_t* row) const {
  const int whole = w_ / 8;
  int i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t v;
    std::memcpy(&v, row + i, 8);
    if (v != ~uint64_t(0)) return false;
  }
  for (; i < whole; ++i)
    if (row[i] != 0xFF) return false;
  const int rest = w_ % 8;
  // The unused low bits of the last byte are forced to 1 first: rest 3 ORs in 0x1F, so only the
  // three real pixels are tested.
  return rest == 0 || (row[whole] | (0xFF >> rest)) == 0xFF;
}

void TBilevelReducer::Finish(uint8_t* out, ptrdiff_t outStride) const {
  for (int ty = 0; ty < th_; ++ty) {
    uint8_t* dst = out + ty * outStride;
    const uint32_t* white = white_.data() + static_cast<size_t>(ty) * tw_;
    for (int tx = 0; tx < tw_; ++tx) {
      const uint32_t width = uint32_t(edge_[tx + 1] - edge_[tx]);
      const uint32_t n = width * rowsOfCell_[ty];
      // n is zero only for a zero-width box, which is reported white, because rowsOfCell_ is at
      // least 1.
      const uint32_t count = white[tx] + width * blankRows_[ty];
      dst[tx] = static_cast<uint8_t>(n ? count * 255 / n : 255);
    }
  }
}

void ReduceBilevel(const TIEBitmap& page, int tw, int th, uint8_t* out, ptrdiff_t outStride) {
  TBilevelReducer reducer(page.Width(), page.Height(), tw, th);
  for (int y = 0; y < page.Height(); ++y) reducer.AddRow(y, page.GetScanline(y));
  reducer.Finish(out, outStride);
}

bool ReduceEncodedBilevel(const TEncodedPage& page, int tw, int th, uint8_t* out,
                          ptrdiff_t outStride) {
  TBilevelReducer reducer(page.Width, page.Height, tw, th);
  // Returns before Finish, so out is left untouched when the page cannot be decoded row by row.
  if (!DecodeEncodedPageRows(page,
                             [&reducer](int y, const uint8_t* row) { reducer.AddRow(y, row); }))
    return false;
  reducer.Finish(out, outStride);
  return true;
}

}  // namespace folivo
