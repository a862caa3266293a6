// Folivo — multi-page TIFF editor.
#include "formats/tiffconvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/rgbswap.h"
#include "formats/tiffreader.h"

namespace folivo {

// Packs pixels most significant bit first. With a byte-aligned dstX whole bytes are copied
// (xorMask applied), including any bits of the last byte past widthPx. Otherwise each bit is set
// or cleared alone: dstX 3 puts pixel 0 under mask 0x10 of byte 0, leaving the neighbouring bits
// as they were.
void ConvertBilevel(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                    uint8_t*) {
  const int bytes = (widthPx + 7) / 8;
  if ((dstX & 7) == 0) {
    uint8_t* d = dst + dstX / 8;
    if (c.xorMask == 0) {
      std::memcpy(d, src, bytes);
    } else {
      for (int i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(src[i] ^ c.xorMask);
    }
    return;
  }
  for (int x = 0; x < widthPx; ++x) {
    const int bit = ((src[x >> 3] ^ c.xorMask) >> (7 - (x & 7))) & 1;
    const int X = dstX + x;
    if (bit)
      dst[X >> 3] |= static_cast<uint8_t>(0x80 >> (X & 7));
    else
      dst[X >> 3] &= static_cast<uint8_t>(~(0x80 >> (X & 7)));
  }
}

namespace {

// The first sample of each pixel is mapped through lut and copied to all three bytes; with two
// samples the second is taken as alpha as it is, so src is rewound to the row's start for that
// pass.
void ConvertGrayToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                      uint8_t* alpha) {
  uint8_t* d = dst + dstX * 3;
  const int s = c.samples;
  for (int x = 0; x < widthPx; ++x, src += s, d += 3) d[0] = d[1] = d[2] = c.lut[src[0]];
  if (alpha && s == 2) {
    src -= static_cast<ptrdiff_t>(widthPx) * s;
    for (int x = 0; x < widthPx; ++x) alpha[dstX + x] = src[x * 2 + 1];
  }
}

}  // namespace

// Takes only the first sample of each pixel, skipping a second (alpha) one.
void ConvertGrayTo8(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                    uint8_t*) {
  uint8_t* d = dst + dstX;
  for (int x = 0; x < widthPx; ++x) d[x] = c.lut[src[x * c.samples]];
}

namespace {

// Samples are little-endian pairs; shift16 8 keeps the high byte (0x1234 gives 0x12), shift16 4
// keeps bits 4..11.
void ConvertGray16ToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst,
                        int dstX, uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  for (int x = 0; x < widthPx; ++x, d += 3) {
    unsigned v = src[2 * x * c.samples] | src[2 * x * c.samples + 1] << 8;
    if (c.invert16) v = 65535 - v;
    d[0] = d[1] = d[2] = static_cast<uint8_t>(v >> c.shift16);
  }
}

// Keeps all 16 bits, inverted for WhiteIsZero, written back little-endian.
void ConvertGray16To16(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                       uint8_t*) {
  uint8_t* d = dst + dstX * 2;
  for (int x = 0; x < widthPx; ++x) {
    unsigned v = src[2 * x * c.samples] | src[2 * x * c.samples + 1] << 8;
    if (c.invert16) v = ~v & 0xFFFF;
    d[2 * x] = static_cast<uint8_t>(v);
    d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

// Exactly three samples go through SwapRedBlue in one call; with four, the fourth is alpha when an
// alpha row is given; samples past the fourth are skipped.
void ConvertRgbToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                     uint8_t* alpha) {
  uint8_t* d = dst + dstX * 3;
  const int s = c.samples;
  if (s == 3) {
    SwapRedBlue(src, d, widthPx);
    return;
  }
  uint8_t* a = (alpha && s == 4) ? alpha + dstX : nullptr;
  for (int x = 0; x < widthPx; ++x, src += s, d += 3) {
    d[0] = src[2];
    d[1] = src[1];
    d[2] = src[0];
    if (a) a[x] = src[3];
  }
}

namespace {

// Takes the high (odd) byte of each little-endian 16-bit sample, blue from the third sample first;
// extra samples are skipped by step.
void ConvertRgb16ToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                       uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  const int step = 2 * c.samples;
  for (int x = 0; x < widthPx; ++x, src += step, d += 3) {
    d[0] = src[5];
    d[1] = src[3];
    d[2] = src[1];
  }
}

// Copies the first three 16-bit samples of each pixel unchanged, dropping any others.
void ConvertRgb16To48(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                      uint8_t*) {
  uint8_t* d = dst + dstX * 6;
  const int step = 2 * c.samples;
  for (int x = 0; x < widthPx; ++x, src += step, d += 6) std::memcpy(d, src, 6);
}

// Five bits per channel times 8, so the largest level is 248; bits 10..14 are red and go to d[2].
void ConvertRgb555(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                   uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  for (int x = 0; x < widthPx; ++x, d += 3) {
    const unsigned v = src[2 * x] | src[2 * x + 1] << 8;
    d[2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
    d[1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
    d[0] = static_cast<uint8_t>((v & 31) * 8);
  }
}

// Alpha is stored as 255 minus the second sample.
void ConvertPaletteToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst,
                         int dstX, uint8_t* alpha) {
  uint8_t* d = dst + dstX * 3;
  const int s = c.samples;
  for (int x = 0; x < widthPx; ++x, d += 3) {
    const TColorTriple t = c.palette[src[x * s]];
    d[0] = t.blue;
    d[1] = t.green;
    d[2] = t.red;
  }
  if (alpha && s == 2)
    for (int x = 0; x < widthPx; ++x) alpha[dstX + x] = static_cast<uint8_t>(255 - src[2 * x + 1]);
}

}  // namespace

void ConvertIndexTo8(const TConverter&, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                     uint8_t*) {
  std::memcpy(dst + dstX, src, widthPx);
}

namespace {

// Each channel is (255 - ink) x (255 - k) / 255: c 0 with k 128 gives 255 x 127 / 255 = 127.
inline void CmykPixel(int c, int m, int y, int k, uint8_t* d) {
  const int kk = 255 - k;
  d[2] = static_cast<uint8_t>((255 - c) * kk / 255);
  d[1] = static_cast<uint8_t>((255 - m) * kk / 255);
  d[0] = static_cast<uint8_t>((255 - y) * kk / 255);
}

void ConvertCmykToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                      uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  const int s = c.samples;
  for (int x = 0; x < widthPx; ++x, src += s, d += 3) CmykPixel(src[0], src[1], src[2], src[3], d);
}

// Uses the high byte of each little-endian 16-bit ink sample.
void ConvertCmyk16ToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst,
                        int dstX, uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  const int step = 2 * c.samples;
  for (int x = 0; x < widthPx; ++x, src += step, d += 3)
    CmykPixel(src[1], src[3], src[5], src[7], d);
}

// Each of the first four inks is stored as 255 minus its value; further samples are skipped.
void ConvertCmykToCmyk(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                       uint8_t*) {
  uint8_t* d = dst + dstX * 4;
  const int s = c.samples;
  for (int x = 0; x < widthPx; ++x, src += s, d += 4)
    for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(255 - src[i]);
}

void ConvertCmyk16ToCmyk(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst,
                         int dstX, uint8_t*) {
  uint8_t* d = dst + dstX * 4;
  const int step = 2 * c.samples;
  for (int x = 0; x < widthPx; ++x, src += step, d += 4)
    for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(255 - src[2 * i + 1]);
}

// Applies the sRGB transfer curve to a linear value, then rounds and clamps to 0..255, so values
// outside 0..1 from the Lab matrix saturate.
uint8_t SrgbByte(double linear) {
  double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  v = std::round(v * 255.0);
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// L is scaled from 0..255 to 0..100, a and b are signed bytes. The inverse f gives XYZ scaled by
// the D65 white point, and a matrix turns that into linear RGB: L 255 with a = b = 0 gives Y 1, r,
// g and b near 1 and so white.
void ConvertLabToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                     uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  const int s = c.samples;
  auto finv = [](double t) {
    constexpr double kDelta = 6.0 / 29.0;
    return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
  };
  for (int x = 0; x < widthPx; ++x, src += s, d += 3) {
    const double L = src[0] * 100.0 / 255.0;
    const double a = static_cast<int8_t>(src[1]);
    const double b = static_cast<int8_t>(src[2]);
    const double fy = (L + 16.0) / 116.0;
    const double X = 0.95047 * finv(fy + a / 500.0);
    const double Y = 1.0 * finv(fy);
    const double Z = 1.08883 * finv(fy - b / 200.0);
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    d[2] = SrgbByte(r);
    d[1] = SrgbByte(g);
    d[0] = SrgbByte(bl);
  }
}

// Truncates toward zero inside the range rather than rounding.
inline uint8_t Clamp255(double v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
}

// Groups of h luma samples then Cb, Cr (subsampling (h, 1)).
}  // namespace

// src advances h + 2 bytes per group, four for h 2. A last group of fewer than h pixels stops at
// widthPx. Cb and Cr are centred on 128 with the full-range coefficients.
void ConvertYCbCrToBgr(const TConverter& c, const uint8_t* src, int widthPx, uint8_t* dst, int dstX,
                       uint8_t*) {
  uint8_t* d = dst + dstX * 3;
  const int h = c.subsampleH;
  for (int x = 0; x < widthPx; x += h, src += h + 2) {
    const double cb = src[h] - 128.0, cr = src[h + 1] - 128.0;
    for (int k = 0; k < h && x + k < widthPx; ++k, d += 3) {
      const double y = src[k];
      d[2] = Clamp255(y + 1.402 * cr);
      d[1] = Clamp255(y - 0.34414 * cb - 0.71414 * cr);
      d[0] = Clamp255(y + 1.772 * cb);
    }
  }
}

namespace {

// Scales a gray sample of bits bits to 0..255.
int ScaleGray(int v, int bits) {
  // Full scale always maps to 255 except for 7 bits: 3 x 85 and 15 x 17 are 255, but 127 x 2 is
  // 254. Other depths use v x 255 / (2^bits - 1).
  switch (bits) {
    case 2:
      return v * 85;
    case 4:
      return v * 17;
    case 7:
      return v * 2;
    case 8:
      return v;
    default:
      return v * 255 / ((1 << bits) - 1);
  }
}

}  // namespace

// Compression values 2, 3 and 4.
bool IsCcitt(uint32_t c) {
  return c >= 2 && c <= 4;
}

// Picks fn and its tables from Photometric, SamplesPerPixel and BitsPerSample, format choosing
// between variants; false for any combination not matched below. A 1-bit target is taken for every
// photometric.
bool SetupConverter(const TTIFFVars& v, TPagePixelFormat format, TConverter& c) {
  const uint32_t p = v.Photometric, s = v.SamplesPerPixel, b = v.BitsPerSample;
  c.samples = static_cast<int>(s);
  if (format == ie1g) {
    // WhiteIsZero that is uncompressed or uses compression 5 or above, and BlackIsZero with
    // compression 2..4, are inverted.
    const bool invert = (p == 0 && (v.Compression == 1 || v.Compression >= 5)) ||
                        (p == 1 && IsCcitt(v.Compression));
    c.xorMask = invert ? 0xFF : 0;
    c.fn = ConvertBilevel;
    return true;
  }
  if ((p == 0 || p == 1) && (s == 1 || s == 2) && b <= 8) {
    // Gray with alpha is handled only at 8 bits.
    if (s == 2 && b != 8) return false;
    // Each index is masked to b bits before scaling, so all 256 entries are filled even for
    // shallow samples.
    for (int i = 0; i < 256; ++i) {
      const int g = std::min(ScaleGray(i & ((1 << b) - 1), static_cast<int>(b)), 255);
      c.lut[i] = static_cast<uint8_t>(p == 0 ? 255 - g : g);
    }
    c.fn = format == ie8g ? ConvertGrayTo8 : ConvertGrayToBgr;
    return true;
  }
  if ((p == 0 || p == 1) && s == 1 && b == 16) {
    c.invert16 = p == 0;
    // The Software prefix tested here selects a shift of 4 instead of 8.
    c.shift16 = v.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
    c.fn = format == ie16g ? ConvertGray16To16 : ConvertGray16ToBgr;
    return true;
  }
  if (p == 2 && s >= 3 && b == 8) {
    c.fn = ConvertRgbToBgr;
    return true;
  }
  if (p == 2 && s >= 3 && b == 16) {
    c.fn = format == ieRGB48 ? ConvertRgb16To48 : ConvertRgb16ToBgr;
    return true;
  }
  if (p == 2 && s == 1 && b == 16) {
    c.fn = ConvertRgb555;
    return true;
  }
  // A second palette sample is allowed only at 8 bits.
  if (p == 3 && (s == 1 || (s == 2 && b == 8)) && b <= 8) {
    const size_t n = std::min<size_t>(v.ColorMap.size(), 256);
    for (size_t k = 0; k < n; ++k) c.palette[k] = v.ColorMap[k];
    if (n == 0) {
      // A palette page without a map: show the indexes as gray levels.
      for (int k = 0; k < 256; ++k) {
        const auto g = static_cast<uint8_t>(std::min(ScaleGray(k & ((1 << b) - 1), b), 255));
        c.palette[k] = TColorTriple{g, g, g};
      }
    }
    c.fn = format == ie8p ? ConvertIndexTo8 : ConvertPaletteToBgr;
    return true;
  }
  // Eight-bit CMYK accepts four or more samples, 16-bit exactly four.
  if (p == 5 && s >= 4 && b == 8) {
    c.fn = format == ieCMYK ? ConvertCmykToCmyk : ConvertCmykToBgr;
    return true;
  }
  if (p == 5 && s == 4 && b == 16) {
    c.fn = format == ieCMYK ? ConvertCmyk16ToCmyk : ConvertCmyk16ToBgr;
    return true;
  }
  if (p == 8 && s == 3 && b == 8) {
    c.fn = ConvertLabToBgr;
    return true;
  }
  // Only horizontal subsampling of 1, 2 or 4 with no vertical subsampling is converted.
  if (p == 6 && s == 3 && b == 8 && v.YCbCrSubSampling[1] == 1 &&
      (v.YCbCrSubSampling[0] == 1 || v.YCbCrSubSampling[0] == 2 || v.YCbCrSubSampling[0] == 4)) {
    c.subsampleH = static_cast<int>(v.YCbCrSubSampling[0]);
    c.fn = ConvertYCbCrToBgr;
    return true;
  }
  return false;
}

}  // namespace folivo
