// Folivo — multi-page TIFF editor.
// JPEG and PNG through Qt's image writers (libjpeg and libpng underneath).
#pragma once

#include <QByteArray>

namespace folivo {

class TIEBitmap;
class TStream;

// One baseline JPEG (JFIF with the resolution in dots per inch): ie1g and
// ie8g as gray, other pages as colour unless forceColour is false and the
// page is gray; quality 1..100. Alpha is not written. Empty on failure (an
// empty page, or a side beyond JPEG's 65500 pixels).
QByteArray EncodeJpeg(const TIEBitmap& bitmap, int quality, int dpiX, int dpiY,
                      bool forceColour = false);
bool WriteJpegStream(TStream& stream, const TIEBitmap& bitmap, int quality, int dpiX, int dpiY);

// PNG: ie1g as 1 bit, ie8g as 8-bit gray, ie8p with its palette, colour as
// 8-bit RGB, RGBA when the page has a non-opaque alpha channel; the
// resolution in the pHYs chunk. False for an empty page.
bool WritePngStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY);

}  // namespace folivo
