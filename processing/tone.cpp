// Folivo — multi-page TIFF editor.
#include "processing/tone.h"

#include <algorithm>
#include <cmath>

#include "processing/parallel.h"

namespace folivo {

namespace {

// Tone operations for pages, built mostly from 256-entry tables. MapRgbRows sends each 24-bit
// pixel through one table per channel, in bands of rows, and both in-place mapping and
// MapRgbTablesInto go through it. Each operation hands its work to proc.Run, which passes in the
// region to change. GetHistogram feeds AutoContrastLevels, whose levels become a HistEqualize
// stretch. The brightness/contrast table composed with the gamma table gives the one-pass preview.
void ReportRows(TIOProgress& progress, int done, int total) {
  if (total <= 0) return;
  progress.Done = done;
  // Done holds the rows finished, and Report gets the percent that one row of total stands for.
  progress.Report(100.0 / total);
}

using TTable = std::array<uint8_t, 256>;

void MapRgb(TIEBitmap& bitmap, const TTable& red, const TTable& green, const TTable& blue,
            TIOProgress& progress) {
  MapRgbTables(bitmap, red.data(), green.data(), blue.data(), &progress);
}

TTable Identity() {
  TTable t;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}

// The format set most operations ask Run for.
constexpr TFormatSet kRgb = FormatBit(ie24RGB);

}  // namespace

namespace {

// Rows of source through the tables into target, both 24-bit of one size.
void MapRgbRows(const TIEBitmap& source, TIEBitmap& target, const uint8_t* red,
                const uint8_t* green, const uint8_t* blue, TIOProgress* progress) {
  const int w = target.Width(), h = target.Height();
  // Local copies: the row stores cannot alias them, so the tables stay in
  // registers' reach instead of being reloaded after every byte.
  uint8_t tables[3][256];
  std::copy(blue, blue + 256, tables[0]);
  std::copy(green, green + 256, tables[1]);
  std::copy(red, red + 256, tables[2]);
  ParallelBands(
      h, PassThreads(static_cast<long long>(w) * h),
      [&](int first, int last) {
        const uint8_t* __restrict b = tables[0];
        const uint8_t* __restrict g = tables[1];
        const uint8_t* __restrict r = tables[2];
        for (int y = first; y < last; ++y) {
          uint8_t* p = target.GetScanline(y);
          // In place, q aliases p, which stays correct because all three source bytes are loaded
          // before any is stored.
          const uint8_t* q = &source == &target ? p : source.GetScanline(y);
          for (int x = 0; x < w; ++x, p += 3, q += 3) {
            const uint8_t q0 = q[0], q1 = q[1], q2 = q[2];
            // Byte 0 of a 24-bit pixel is blue and byte 2 red, which is why tables[0] holds the
            // blue table.
            p[0] = b[q0];
            p[1] = g[q1];
            p[2] = r[q2];
          }
        }
      },
      [&](int done) {
        if (progress) ReportRows(*progress, done, h);
      });
}

}  // namespace

void MapRgbTables(TIEBitmap& bitmap, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                  TIOProgress* progress) {
  MapRgbRows(bitmap, bitmap, red, green, blue, progress);
}

void MapRgbTablesInto(const TIEBitmap& source, TIEBitmap& target, const uint8_t* red,
                      const uint8_t* green, const uint8_t* blue, TIOProgress* progress) {
  const TIEBitmap* from = &source;
  // Aliasing, empty or non-24-bit sources are first copied and converted into target, then mapped
  // in place from target.
  if (&source == &target || source.IsEmpty() || source.PixelFormat() != ie24RGB) {
    if (&source != &target) target.Assign(source);
    if (target.IsEmpty()) return;
    if (target.PixelFormat() != ie24RGB) target.ConvertTo(ie24RGB);
    from = &target;
  } else {
    // Same size and format: the storage is reused, not cleared.
    target.Allocate(source.Width(), source.Height(), ie24RGB);
    // The target gets the source's alpha channel or loses its own, so it matches a fresh copy.
    if (const TIEBitmap* alpha = source.AlphaChannelIfAny())
      target.AlphaChannel()->Assign(*alpha);
    else if (target.HasAlphaChannel())
      target.RemoveAlphaChannel(false, 0);
    target.BWConversion = source.BWConversion;
  }
  MapRgbRows(*from, target, red, green, blue, progress);
}

uint8_t ClampRound(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 255) return 255;
  // nearbyint follows the current rounding mode, ties to even by default: 127.5 gives 128 and
  // 128.5 gives 128.
  return static_cast<uint8_t>(std::nearbyint(v));
}

void Negative(TImageProc& proc) {
  const TPagePixelFormat f = proc.AttachedView().Bitmap.PixelFormat();
  // CMYK and CIELab bytes are no complements of their colours.
  const TFormatSet accepts = (f == ieCMYK || f == ieCIELab) ? kRgb : 0;
  proc.Run({accepts, true, false, TSnapshotPoint::BeforeAdmission, "Negative"},
           [](TIEBitmap& region, TIOProgress& progress) {
             const int w = region.Width(), h = region.Height();
             if (region.PixelFormat() == ie8p) {
               // A palette page changes only its palette colours; its pixel indices stay and no
               // rows are visited.
               for (int i = 0; i < region.PaletteLength(); ++i) {
                 TColorTriple c = region.GetPaletteColor(i);
                 region.SetPaletteColor(
                     i, {static_cast<uint8_t>(255 - c.blue), static_cast<uint8_t>(255 - c.green),
                         static_cast<uint8_t>(255 - c.red)});
               }
               return;
             }
             const int bits = region.BitCount();
             for (int y = 0; y < h; ++y) {
               uint8_t* row = region.GetScanline(y);
               if (region.PixelFormat() == ie32f) {
                 float* v = reinterpret_cast<float*>(row);
                 for (int x = 0; x < w; ++x) v[x] = 1.0f - v[x];
               } else if (bits == 16 || bits == 48) {
                 // Samples per row: w for 16-bit gray, 3w for 48-bit; each is read low byte first,
                 // so 0x1234 becomes 0xEDCB.
                 const int n = w * bits / 16;
                 for (int i = 0; i < n; ++i) {
                   const int v = row[2 * i] | (row[2 * i + 1] << 8);
                   row[2 * i] = static_cast<uint8_t>((65535 - v) & 0xFF);
                   row[2 * i + 1] = static_cast<uint8_t>((65535 - v) >> 8);
                 }
               } else {
                 // 1-bit: whole bytes, then the used bits of the last one.
                 const int64_t usedBits = static_cast<int64_t>(w) * bits;
                 const int64_t bytes = usedBits / 8;
                 for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                 // w 10 at 1 bit gives one whole byte and 2 bits left; 0xFF00 >> 2 truncates to
                 // 0xC0, flipping only the two used high bits.
                 if (usedBits % 8) row[bytes] ^= static_cast<uint8_t>(0xFF00 >> (usedBits % 8));
               }
               ReportRows(progress, y + 1, h);
             }
           });
}

void GetHistogram(TImageProc& proc, THistogram& histogram) {
  histogram.fill({});
  TViewState& view = proc.AttachedView();
  proc.Run({kRgb, true, true, TSnapshotPoint::None, ""}, [&](TIEBitmap& region, TIOProgress&) {
    // The region is the page itself or the selection's rectangle.
    const bool whole = &region == &view.Bitmap;
    // The mask applies only when the region is the selection's rectangle; ox and oy turn region
    // coordinates into page coordinates for InSelection.
    const bool masked = !whole && !view.SelectionMask().IsEmpty();
    const int ox = whole ? 0 : view.Selection().Left;
    const int oy = whole ? 0 : view.Selection().Top;
    for (int y = 0; y < region.Height(); ++y) {
      const uint8_t* p = region.GetScanline(y);
      for (int x = 0; x < region.Width(); ++x, p += 3) {
        if (masked && !view.InSelection(ox + x, oy + y)) continue;
        ++histogram[p[2]].Red;
        ++histogram[p[1]].Green;
        ++histogram[p[0]].Blue;
        // Gray counts the luminance of each pixel, not one of its channels.
        ++histogram[Luminance(p[2], p[1], p[0])].Gray;
      }
    }
  });
}

std::array<uint8_t, 256> HistEqualizeTable(int low, int high) {
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  // A zero high would divide by zero; low 255 would make the stretch divisor zero.
  if (high == 0) high = 1;
  const double divisor = low == 255 ? 1.0 : 255.0 - low;
  TTable stretch, scale, t;
  for (int i = 0; i < 256; ++i) {
    // low 30, high 220, i 100: stretch gives round(70/225*255) = 79, then scale gives
    // round(79/220*255) = 92.
    stretch[i] = ClampRound((i - low) / divisor * 255.0);
    scale[i] = ClampRound(i / static_cast<double>(high) * 255.0);
  }
  for (int i = 0; i < 256; ++i) t[i] = scale[stretch[i]];
  return t;
}

void HistEqualize(TImageProc& proc, TColorTriple low, TColorTriple high) {
  proc.Run({kRgb, true, false, TSnapshotPoint::BeforeAdmission, "HistEqualize"},
           [&](TIEBitmap& region, TIOProgress& progress) {
             // Equal levels on all three channels leave the region as it was.
             if (low == high) return;
             MapRgb(region, HistEqualizeTable(low.red, high.red),
                    HistEqualizeTable(low.green, high.green),
                    HistEqualizeTable(low.blue, high.blue), progress);
           });
}

namespace {

// Percent arguments beyond this change nothing more in the tables and
// would overflow the fixed-point products.
constexpr int kPercentLimit = 100000;

int FixedFactor(int percent) {
  percent = std::clamp(percent, -kPercentLimit, kPercentLimit);
  // Percent becomes a factor of 256: 0 gives 256, 50 gives 384, -100 gives 0; truncation goes
  // toward zero.
  return static_cast<int>(std::trunc((percent / 100.0 + 1.0) * 256.0));
}

}  // namespace

std::array<uint8_t, 256> BrightnessContrastTable(int brightness, int contrast) {
  const int64_t b = FixedFactor(brightness);
  if (contrast == 100) contrast = 99;
  // Contrast 0 gives slope 1, positive contrast divides by the cosine to steepen the curve, and
  // negative multiplies by it to flatten it.
  const double slope = contrast > 0 ? 1.0 / std::cos(contrast * 0.015707963267948967)
                                    : std::cos(contrast * 0.015708);
  TTable curve, t;
  // The curve pivots on 170, which every slope maps to itself.
  for (int i = 0; i < 256; ++i) curve[i] = ClampRound((i - 170) * slope + 170);
  for (int j = 0; j < 256; ++j) {
    // b 256 (brightness 0) gives g = j; b 384 at j 100 gives 38272 / 256 = 149.
    const int64_t g = (b * (j - 1) + 256) / 256;  // truncates toward zero
    t[j] = curve[std::clamp<int64_t>(g, 0, 255)];
  }
  return t;
}

void AdjustBrightnessContrastSaturation(TImageProc& proc, int brightness, int contrast,
                                        int saturation) {
  proc.Run(
      {kRgb, true, false, TSnapshotPoint::BeforeAdmission, "AdjustBrightnessContrastSaturation"},
      [&](TIEBitmap& region, TIOProgress& progress) {
        const TTable t = BrightnessContrastTable(brightness, contrast);
        const int64_t s = FixedFactor(saturation);
        std::array<int64_t, 256> sat;
        // Saturation 0 gives s 256 and sat[l] = l + 1, so base is -1 and o + sat[p] is p: the
        // channels pass unchanged to t.
        for (int l = 0; l < 256; ++l) sat[l] = (s * (l + 1)) >> 8;
        // Indexed by the sum of a pixel's three bytes, at most 765, so its mean is i / 3.
        std::array<int64_t, 766> base;
        for (int i = 0; i <= 765; ++i) base[i] = i / 3 - sat[i / 3];
        const int w = region.Width(), h = region.Height();
        ParallelBands(
            h, PassThreads(static_cast<long long>(w) * h),
            [&](int first, int last) {
              for (int y = first; y < last; ++y) {
                uint8_t* p = region.GetScanline(y);
                for (int x = 0; x < w; ++x, p += 3) {
                  const int64_t o = base[p[0] + p[1] + p[2]];
                  // Each channel is moved relative to the pixel's mean by the saturation factor,
                  // clamped, then sent through the brightness/contrast table.
                  for (int c = 0; c < 3; ++c) p[c] = t[std::clamp<int64_t>(o + sat[p[c]], 0, 255)];
                }
              }
            },
            [&](int done) { ReportRows(progress, done, h); });
      });
}

std::array<uint8_t, 256> GammaTable(double gamma) {
  TTable t;
  // gamma 2 at i 64: sqrt(64/255) * 255 = 127.8, stored as 128.
  for (int i = 0; i < 256; ++i) t[i] = ClampRound(std::pow(i / 255.0, 1.0 / gamma) * 255.0);
  return t;
}

std::array<uint8_t, 256> BrightnessContrastGammaTable(int brightness, int contrast, double gamma) {
  const TTable t = BrightnessContrastTable(brightness, contrast);
  if (!(gamma > 0) || !std::isfinite(gamma)) return t;  // GammaCorrect does nothing
  const TTable g = GammaTable(gamma);
  TTable composed;
  // Gamma is applied after brightness and contrast, the order of the two separate operations.
  for (int v = 0; v < 256; ++v) composed[v] = g[t[v]];
  return composed;
}

void BrightnessContrastGammaInto(const TIEBitmap& source, TIEBitmap& target, int brightness,
                                 int contrast, double gamma, TIOProgress* progress) {
  const TTable t = BrightnessContrastGammaTable(brightness, contrast, gamma);
  MapRgbTablesInto(source, target, t.data(), t.data(), t.data(), progress);
}

void GammaCorrect(TImageProc& proc, double gamma, int channels) {
  if (!(gamma > 0) || !std::isfinite(gamma)) return;
  proc.Run({kRgb, true, false, TSnapshotPoint::BeforeAdmission, "GammaCorrect"},
           [&](TIEBitmap& region, TIOProgress& progress) {
             const TTable g = GammaTable(gamma), same = Identity();
             // Channels left out of the mask go through the identity table, so their bytes stay as
             // they were.
             MapRgb(region, channels & 1 ? g : same, channels & 2 ? g : same,
                    channels & 4 ? g : same, progress);
           });
}

void AutoContrastLevels(const THistogram& histogram, int64_t pixelCount, int& low, int& high) {
  const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(pixelCount, 0));
  const uint64_t t =
      std::min<uint64_t>(n / 256, static_cast<uint64_t>(std::nearbyint(std::sqrt(double(n)))));
  uint64_t peak = 0;
  for (const THistogramEntry& e : histogram) peak = std::max<uint64_t>(peak, e.Gray);
  const uint64_t q = peak / 10;
  low = 0;
  while (low < 255 && histogram[low].Gray < t && histogram[low].Gray < q) ++low;
  high = 255;
  while (histogram[high].Gray < t && histogram[high].Gray < q && high > low) --high;
  // The levels go no further in than 30 and 220, which bounds how hard the stretch can be.
  low = std::min(low, 30);
  high = std::max(high, 220);
}

void AutoContrast(TImageProc& proc) {
  const TIEBitmap& page = proc.AttachedView().Bitmap;
  if (page.IsEmpty()) return;
  THistogram histogram;
  GetHistogram(proc, histogram);
  int low, high;
  // pixelCount is the whole page's area even when the histogram counted only the selection.
  AutoContrastLevels(histogram, static_cast<int64_t>(page.Width()) * page.Height(), low, high);
  const uint8_t l = static_cast<uint8_t>(low), h = static_cast<uint8_t>(high);
  // One pair of gray levels drives all three channels, so hues keep their balance.
  HistEqualize(proc, {l, l, l}, {h, h, h});
}

}  // namespace folivo
