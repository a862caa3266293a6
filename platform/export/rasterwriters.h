// Folivo — multi-page TIFF editor.
// Writers of the simple raster formats: BMP (Windows and OS/2 1.x headers),
// the portable bitmap family (PBM, PGM, PPM) and Targa.
#pragma once

// Layouts follow the formats' published descriptions: BMP with the 40-byte
// BITMAPINFOHEADER or the 12-byte OS/2 1.x BITMAPCOREHEADER, rows bottom-up
// padded to 4 bytes; Netpbm's binary P4, P5 and P6 (maxval 255); Truevision
// TGA 2.0 with run-length packets that never cross a row, rows top-down and
// the 26-byte footer.

#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TStream;

enum class TBmpHeader { Windows, Os2 };

// ie1g as 1 bit (palette black, white), ie8g and ie8p as 8 bits with their
// palette (a gray ramp for ie8g), everything else as 24 bits; alpha is not
// written. Resolution in pixels per metre (Windows header only). The OS/2
// header holds 16-bit sizes: a page wider or higher than 65535 pixels
// writes nothing and returns false, as does an empty page.
bool WriteBmpStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY,
                    TBmpHeader header);

// Auto: P4 for ie1g, P5 for ie8g, P6 for everything else. Pbm converts
// other pages to bilevel with the bitmap's BWConversion, Pgm to gray by
// the luminance rule, Ppm writes every page as colour. False for an empty page.
enum class TPnmKind { Auto, Pbm, Pgm, Ppm };
bool WritePnmStream(TStream& stream, const TIEBitmap& bitmap, TPnmKind kind);

// ie1g and ie8g as 8-bit gray (type 11), ie8p colour-mapped (type 9, 24-bit
// map entries), others as 24-bit colour (type 10), or 32-bit with the
// alpha channel when the page has a non-opaque one. False for an empty page
// or one wider or higher than 65535 pixels.
bool WriteTgaStream(TStream& stream, const TIEBitmap& bitmap);

}  // namespace folivo
