// Folivo — multi-page TIFF editor.
// Reductions of a page for its thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folivo {

class TIEBitmap;
struct TEncodedPage;

// Area-averaged reduction of ie1g rows of a widthPx × heightPx page to
// tw × th 8-bit gray, fed one row at a time in any order: each output pixel
// is the share of white source pixels in its box (255 all white). tw and th
// are at least 1 and at most the page's width and height.
class TBilevelReducer {
 public:
  TBilevelReducer(int widthPx, int heightPx, int tw, int th);
  // Row y of the page in ie1g layout (bit 1 = white); each row once.
  void AddRow(int y, const uint8_t* row);
  // The reduction: th rows of outStride bytes.
  void Finish(uint8_t* out, ptrdiff_t outStride) const;

 private:
  int w_, h_, tw_, th_;
  int rowBytes_;
  bool wordWise_;            // every box at most 56 pixels wide
  std::vector<int> edge_;    // tw + 1 column edges
  std::vector<int> column_;  // box of each pixel, when not word-wise
  std::vector<int> cellOfRow_;
  std::vector<int> rowsOfCell_;
  std::vector<uint32_t> white_;      // th × tw counts
  std::vector<uint32_t> blankRows_;  // all-white rows of each row of boxes
  bool AllWhite(const uint8_t* row) const;
};

// Area-averaged reduction of an ie1g page to tw × th 8-bit gray (as
// TBilevelReducer). out holds th rows of outStride bytes.
void ReduceBilevel(const TIEBitmap& page, int tw, int th, uint8_t* out, ptrdiff_t outStride);

// The same reduction of an unedited bilevel page decoded row by row from its
// source, without the page ever being held whole. False, having written
// nothing, when the page cannot be decoded that way (the caller decodes it
// whole); throws TPageSourceError when the source cannot give the page.
bool ReduceEncodedBilevel(const TEncodedPage& page, int tw, int th, uint8_t* out,
                          ptrdiff_t outStride);

}  // namespace folivo
