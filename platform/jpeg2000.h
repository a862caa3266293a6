// Folivo — multi-page TIFF editor.
// JPEG 2000 files (JP2 boxes or a raw code stream) through openjpeg.
#pragma once

#include <string>

namespace folivo {

class TIEBitmap;

// By content: the JP2 signature box, or a code stream's SOC + SIZ markers.
bool IsJpeg2000File(const std::string& fileName);

// Decodes a JPEG 2000 file (JP2 box format or raw code stream) with openjpeg:
// one component gives ie8g, three or more ie24RGB (a fourth is alpha).
// Samples deeper than 8 bits are scaled down. False on a decoding error or
// an image beyond the size limit.
bool ReadJpeg2000File(const std::string& fileName, TIEBitmap& bitmap);

}  // namespace folivo
