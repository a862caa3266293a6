// Folivo — multi-page TIFF editor.
#include "processing/cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "processing/geometry.h"
#include "processing/parallel.h"
#include "processing/tone.h"

namespace folivo {

namespace {

// Gray values (r + g + b) div 3 of one row of a 1-bit, 8-bit gray or
// 24-bit bitmap.
void GrayRow(const TIEBitmap& b, int y, std::vector<int>& gray) {
  // 1-bit pixels are read high bit first and a set bit counts as 255. Any other format is read as
  // three bytes per pixel, which is why FindContentRect converts those first; the channel order
  // does not matter to a plain sum.
  const uint8_t* row = b.GetScanline(y);
  const int w = b.Width();
  switch (b.PixelFormat()) {
    case ie1g:
      for (int x = 0; x < w; ++x) gray[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
      break;
    case ie8g:
      for (int x = 0; x < w; ++x) gray[x] = row[x];
      break;
    default:
      for (int x = 0; x < w; ++x) gray[x] = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
  }
}

}  // namespace

bool FindContentRect(const TIEBitmap& bitmap, int tolerance, TContentRect& rect) {
  // tolerance divides the means below, so zero or less is refused.
  if (bitmap.IsEmpty() || tolerance < 1) return false;
  const TIEBitmap* source = &bitmap;
  TIEBitmap converted;
  const TPagePixelFormat f = bitmap.PixelFormat();
  // Other formats are copied to memory and converted, leaving the caller's bitmap untouched.
  if (f != ie1g && f != ie8g && f != ie24RGB) {
    converted.SetLocation(ieMemory);
    converted.Assign(bitmap);
    converted.ConvertTo(ie24RGB);
    source = &converted;
  }
  const int w = bitmap.Width(), h = bitmap.Height();
  // 32-bit sums would overflow on rows longer than 8 million pixels.
  std::vector<int64_t> rows(h, 0), cols(w, 0);
  std::vector<int> gray(w);
  for (int y = 0; y < h; ++y) {
    GrayRow(*source, y, gray);
    int64_t sum = 0;
    for (int x = 0; x < w; ++x) {
      sum += gray[x];
      cols[x] += gray[x];
    }
    rows[y] = sum;
  }
  int64_t total = 0;
  for (int64_t r : rows) total += r;
  // The column sums add up to the same total, so total / w is the mean column sum.
  const int64_t meanRow = total / h, meanCol = total / w;
  // With tolerance 10 and a mean column of 25500, tCol is 2550, so a column summing 20000, off by
  // 5500, is not normal. A mean below tolerance gives a threshold of 0, and since the test is
  // strict, no line is normal and the search fails.
  const int64_t tRow = meanRow / tolerance, tCol = meanCol / tolerance;
  auto rowNormal = [&](int y) { return std::llabs(rows[y] - meanRow) < tRow; };
  auto colNormal = [&](int x) { return std::llabs(cols[x] - meanCol) < tCol; };
  // The start values are crossed, so a side whose search finds no pair of adjacent normal lines
  // leaves left > right or top > bottom and the function returns false.
  int left = w - 1, right = 0, top = h - 1, bottom = 0;
  for (int x = 0; x <= w - 2; ++x)
    if (colNormal(x) && colNormal(x + 1)) {
      left = x;
      break;
    }
  for (int x = w - 1; x >= 1; --x)
    if (colNormal(x) && colNormal(x - 1)) {
      right = x;
      break;
    }
  for (int y = 0; y <= h - 2; ++y)
    if (rowNormal(y) && rowNormal(y + 1)) {
      top = y;
      break;
    }
  for (int y = h - 1; y >= 1; --y)
    if (rowNormal(y) && rowNormal(y - 1)) {
      bottom = y;
      break;
    }
  if (left > right || top > bottom) return false;
  rect = {left, top, right, bottom};
  return true;
}

// Bounds are inclusive: left 10, right 19 keeps 10 columns. The new bitmap keeps the storage
// location, the palette of an ie8p page, the alpha channel when there is one and BWConversion
// before it replaces the page.
bool CropBitmap(TIEBitmap& bitmap, int left, int top, int right, int bottom) {
  if (bitmap.IsEmpty() || left < 0 || top < 0 || right >= bitmap.Width() ||
      bottom >= bitmap.Height() || left > right || top > bottom)
    return false;
  const int w = right - left + 1, h = bottom - top + 1;
  TIEBitmap result;
  result.SetLocation(bitmap.Location());
  result.Allocate(w, h, bitmap.PixelFormat());
  if (bitmap.PixelFormat() == ie8p) {
    result.SetPaletteLength(bitmap.PaletteLength());
    for (int i = 0; i < bitmap.PaletteLength(); ++i)
      result.SetPaletteColor(i, bitmap.GetPaletteColor(i));
  }
  CopyRect(bitmap, left, top, result, 0, 0, w, h);
  if (const TIEBitmap* a = bitmap.AlphaChannelIfAny())
    CopyRect(*a, left, top, *result.AlphaChannel(), 0, 0, w, h);
  result.BWConversion = bitmap.BWConversion;
  bitmap.Assign(result);
  return true;
}

void Crop(TImageProc& proc, int left, int top, int right, int bottom) {
  proc.Run({0, false, false, TSnapshotPoint::AfterAdmission, "Crop"},
           [&](TIEBitmap& page, TIOProgress&) {
             // A selection is cleared only after a crop succeeds, since its coordinates belong to
             // the uncropped page.
             if (CropBitmap(page, left, top, right, bottom) && proc.AttachedView().HasSelection())
               proc.AttachedView().Deselect();
           });
}

void CropBorders(TImageProc& proc, int tolerance) {
  TContentRect r;
  // The rectangle is measured on the attached view's bitmap, and nothing happens when no content
  // edges are found.
  if (!FindContentRect(proc.AttachedView().Bitmap, tolerance, r)) return;
  Crop(proc, r.Left, r.Top, r.Right, r.Bottom);
}

// Converts to HSL. Colours with saturation below 0.3 and lightness above 0.7 count as paper unless
// their hue falls in one of the excluded bands. White (255,255,255) has s = 0, hue 0, l = 1 and
// counts; (255,200,200) has l about 0.89 but s = 1.0 and does not.
bool IsPaperColor(int red, int green, int blue) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  double s = 0, hue = 0;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (r == mx)
      hue = (g - b) / d;
    else if (b == mx)
      hue = 4 + (r - g) / d;
    else
      hue = 2 + (b - r) / d;
    hue /= 6;
    if (hue < 0) hue += 1;
  }
  auto in = [&](double lo, double hi) { return hue >= lo && hue <= hi; };
  // Greys have hue 0, outside every band, so lightness alone decides them.
  if (in(0.01, 0.04) || in(0.35, 0.5) || in(0.57, 0.59)) return false;
  return s < 0.3 && l > 0.7;
}

namespace {

struct TRowSum {
  // 64-bit sums, since a row's channel total grows with its width.
  int64_t red = 0, green = 0, blue = 0, count = 0;
};

// Bit blue | green << 8 | red << 16 set for every paper colour. Saturation
// and lightness depend only on the largest and smallest channel, so only
// the (largest, smallest) pairs that pass them (IsPaperColor of (hi, lo,
// lo) has hue 0, outside every band) need the full test, for every
// arrangement of their colours.
std::vector<uint8_t> PaperColorBits() {
  // One bit for each of the 2^24 colours gives 2^21 bytes.
  std::vector<uint8_t> bits(size_t{1} << 21, 0);
  for (int hi = 0; hi < 256; ++hi)
    for (int lo = 0; lo <= hi; ++lo) {
      if (!IsPaperColor(hi, lo, lo)) continue;
      // mid runs over every value between the two extremes, and the six arrangements place the
      // three values in every channel order.
      for (int mid = lo; mid <= hi; ++mid) {
        const int c[6][3] = {{hi, mid, lo}, {hi, lo, mid}, {mid, hi, lo},
                             {lo, hi, mid}, {mid, lo, hi}, {lo, mid, hi}};
        for (const auto& rgb : c)
          if (IsPaperColor(rgb[0], rgb[1], rgb[2])) {
            const uint32_t key = rgb[2] | (rgb[1] << 8) | (rgb[0] << 16);
            bits[key >> 3] |= static_cast<uint8_t>(1 << (key & 7));
          }
      }
    }
  return bits;
}

}  // namespace

void AutoWhiteTables(const TIEBitmap& rgb, uint8_t red[256], uint8_t green[256],
                     uint8_t blue[256]) {
  // Paper status depends only on the colour: one bit per colour, built
  // once. Whole-number sums per row add up to the same totals in any order.
  static const std::vector<uint8_t> paper = PaperColorBits();
  const uint8_t* bits = paper.data();
  const int w = rgb.Width(), h = rgb.Height();
  std::vector<TRowSum> rows(std::max(h, 0));
  // Each row writes only its own slot and the totals are added afterwards in row order, so the
  // thread count cannot change the result.
  ParallelBands(h, PassThreads(static_cast<long long>(w) * h), [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      const uint8_t* p = rgb.GetScanline(y);
      TRowSum sum;
      for (int x = 0; x < w; ++x, p += 3) {
        const uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
        const uint32_t on = (bits[key >> 3] >> (key & 7)) & 1;
        // The mask is all ones for a paper pixel and zero otherwise, so only paper pixels add to
        // the sums, with no branch.
        const uint32_t mask = 0u - on;
        sum.red += p[2] & mask;
        sum.green += p[1] & mask;
        sum.blue += p[0] & mask;
        sum.count += on;
      }
      rows[y] = sum;
    }
  });
  TRowSum total;
  for (const TRowSum& r : rows) {
    total.red += r.red;
    total.green += r.green;
    total.blue += r.blue;
    total.count += r.count;
  }
  const double sum[3] = {static_cast<double>(total.red), static_cast<double>(total.green),
                         static_cast<double>(total.blue)};
  const int64_t count = total.count;
  uint8_t* tables[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) {
    // Without any paper pixel the mean is 255 and the tables map each value to itself. A mean of
    // 240 gives a gain of 1.0625, so 240 maps to 255, and 250 maps to 265.6, which is clamped to
    // 255.
    const double mean = count ? sum[c] / static_cast<double>(count) : 255.0;
    const double gain = mean > 0 ? 255.0 / mean : 1.0;
    for (int v = 0; v < 256; ++v) {
      // Truncation of the exact product: a double product that rounded up
      // to a whole number is one too high.
      const double p = v * gain;
      double t = std::trunc(p);
      // fma yields the rounding error of the product; a negative error means the exact product lay
      // just below the whole number p.
      if (t == p && std::fma(v, gain, -p) < 0) t -= 1;
      tables[c][v] = static_cast<uint8_t>(std::clamp(t, 0.0, 255.0));
    }
  }
}

void WhiteBalance_AutoWhite(TImageProc& proc) {
  proc.Run(
      {FormatBit(ie24RGB), true, false, TSnapshotPoint::BeforeAdmission, "WhiteBalance_AutoWhite"},
      [](TIEBitmap& region, TIOProgress& progress) {
        uint8_t red[256], green[256], blue[256];
        // The tables come from the region itself and are then applied to that same region.
        AutoWhiteTables(region, red, green, blue);
        MapRgbTables(region, red, green, blue, &progress);
      });
}

}  // namespace folivo
