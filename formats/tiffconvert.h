// Folivo — multi-page TIFF editor.
// Row converters of the strip and tile decoder: the samples of one decoded
// row (one byte per sample up to 8 bits, little-endian 16-bit words for 16
// bits, packed bits for bilevel pages) into a page bitmap row.
#pragma once

#include <cstdint>

#include "formats/bitmap.h"
#include "formats/colors.h"

namespace folivo {

struct TTIFFVars;

struct TConverter;
using TConvertFn = void (*)(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst,
                            int dstX, uint8_t* alpha);

struct TConverter {
  TConvertFn fn = nullptr;
  int samples = 1;  // samples per pixel in src
  uint8_t xorMask = 0;
  int shift16 = 8;
  bool invert16 = false;
  uint8_t lut[256] = {};
  TColorTriple palette[256] = {};
  int subsampleH = 1;  // YCbCr pixels per chroma pair
};

// The converters the JPEG paths pick themselves.
void ConvertBilevel(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                    uint8_t* alpha);
void ConvertGrayTo8(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                    uint8_t* alpha);
void ConvertIndexTo8(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                     uint8_t* alpha);
void ConvertRgbToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                     uint8_t* alpha);
void ConvertYCbCrToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                       uint8_t* alpha);

// Whether Compression is one of the CCITT codes (2, 3, 4).
bool IsCcitt(uint32_t compression);

// Picks the converter of a page; false when its layout is not decoded.
bool SetupConverter(const TTIFFVars& v, TPagePixelFormat format, TConverter& c);

}  // namespace folivo
