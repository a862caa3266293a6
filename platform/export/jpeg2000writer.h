// Folivo — multi-page TIFF editor.
// JPEG 2000 files (.jp2 boxes or a bare .j2k code stream) through openjpeg.
#pragma once

namespace folivo {

class TIEBitmap;
class TStream;

enum class TJpeg2000Container { Jp2, CodeStream };

// Lossless: the reversible 5/3 wavelet, one quality layer, and the
// reversible colour transform on colour pages. ie1g as one 1-bit component,
// ie8g as one 8-bit component, other pages as three 8-bit components (red,
// green, blue) plus an alpha component when the page has a non-opaque alpha
// channel. False for an empty page or an encoder failure. Throws TFileError
// when the stream refuses bytes.
bool WriteJpeg2000Stream(TStream& stream, const TIEBitmap& bitmap, TJpeg2000Container container);

}  // namespace folivo
