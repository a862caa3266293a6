// Folivo — multi-page TIFF editor.
// TWriterPage: a page in one of the four layouts the side-format writers take.
#pragma once

#include "formats/bitmap.h"

namespace folivo {

// The page itself when it is ie1g, ie8g, ie8p or ie24RGB; otherwise a
// converted copy (16-bit and float gray to ie8g, CMYK, 48-bit and CIELab to
// ie24RGB) that lives as long as the view. The alpha companion comes along.
class TWriterPage {
 public:
  explicit TWriterPage(const TIEBitmap& bitmap) : page_(&bitmap) {
    const TPagePixelFormat f = bitmap.PixelFormat();
    if (f == ie1g || f == ie8g || f == ie8p || f == ie24RGB || bitmap.IsEmpty()) return;
    copy_.Assign(bitmap);
    copy_.ConvertTo(f == ie16g || f == ie32f ? ie8g : ie24RGB);
    page_ = &copy_;
  }
  TWriterPage(const TWriterPage&) = delete;
  TWriterPage& operator=(const TWriterPage&) = delete;

  const TIEBitmap& Page() const { return *page_; }
  TPagePixelFormat Format() const { return page_->PixelFormat(); }
  // Alpha worth writing: present and not all opaque.
  const TIEBitmap* Alpha() const {
    const TIEBitmap* a = page_->AlphaChannelIfAny();
    return a && !a->Full() ? a : nullptr;
  }

 private:
  const TIEBitmap* page_;
  TIEBitmap copy_;
};

// The colour of pixel x of a row of an ie8p, ie8g or ie24RGB page.
inline TColorTriple PixelColor(const TIEBitmap& page, const uint8_t* row, int x) {
  switch (page.PixelFormat()) {
    case ie8p:
      return page.GetPaletteColor(row[x]);
    case ie8g:
      return TColorTriple{row[x], row[x], row[x]};
    case ie1g: {
      const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      return TColorTriple{v, v, v};
    }
    default:
      return TColorTriple{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  }
}

}  // namespace folivo
