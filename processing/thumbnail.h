// Folivo — multi-page TIFF editor.
// Reductions of a page for its thumbnail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folivo {

class TIEBitmap;

// Area-averaged reduction of an ie1g page to tw × th 8-bit gray: each output
// pixel is the share of white source pixels in its box (255 all white). out
// holds th rows of outStride bytes. tw and th are at least 1 and at most the
// page's width and height.
void ReduceBilevel(const TIEBitmap& page, int tw, int th, uint8_t* out, ptrdiff_t outStride);

}  // namespace folivo
