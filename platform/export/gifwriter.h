// Folivo — multi-page TIFF editor.
// GIF files through giflib, one frame per page, colours from our quantiser.
#pragma once

#include <exception>

namespace folivo {

class TIEBitmap;
class TStream;

// A GIF being written: the logical screen first, then one image per page,
// each with its own (local) colour table and placed at the top-left corner.
// ie1g pages get the two colours black and white, ie8g a gray ramp, ie8p
// their palette, other pages at most 256 colours by TColorQuantizer (exact
// when the page has no more). With several pages every frame carries a
// graphic control block: restore to background, one second per page.
class TGifWriter {
 public:
  // Throws TFileError when the stream refuses the header.
  TGifWriter(TStream& stream, int screenWidth, int screenHeight, bool severalPages);
  ~TGifWriter();
  TGifWriter(const TGifWriter&) = delete;
  TGifWriter& operator=(const TGifWriter&) = delete;

  // False for an empty page or one larger than the screen. Throws TFileError
  // when the stream refuses bytes.
  bool AddFrame(const TIEBitmap& page);
  // Writes the trailer. Throws TFileError.
  void Finish();

 private:
  void Check(int status);

  struct TGif;
  TGif* gif_ = nullptr;
  TStream& stream_;
  int screenWidth_, screenHeight_;
  bool severalPages_;
  std::exception_ptr error_;
};

}  // namespace folivo
