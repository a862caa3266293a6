// Folivo — multi-page TIFF editor.
// folivo-tool process end to end: every operation's effect read back from the
// written file and compared with values worked out here from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/params.h"
#include "formats/tiffpages.h"
#include "tests/cli/toolfixture.h"

namespace {

using namespace folivo::clitest;
using folivo::TIEBitmap;

struct TRgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const TRgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TRgb& c) {
  return os << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

// A page as the tests see it: bilevel pixels are (0,0,0) or (255,255,255).
struct TImage {
  int w = 0, h = 0;
  bool bilevel = false;
  // Row-major, w * h pixels. At does no bounds check.
  std::vector<TRgb> px;
  TRgb& At(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  const TRgb& At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

TImage Blank(int w, int h, bool bilevel = false, TRgb fill = {}) {
  return {w, h, bilevel, std::vector<TRgb>(static_cast<size_t>(w) * h, fill)};
}

template <typename F>
TImage Make(int w, int h, bool bilevel, F pixel) {
  TImage m = Blank(w, h, bilevel);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.At(x, y) = pixel(x, y);
  return m;
}

// 1-bit pages go into the file as BlackIsZero, 1 = white.
TPage ToPage(const TImage& m) {
  // Bilevel pages get 1 bit, 1 sample and photometric 1; colour pages get 8 bits, 3 samples and
  // photometric 2 (RGB).
  TPage p{static_cast<uint16_t>(m.w), static_cast<uint16_t>(m.h),
          static_cast<uint16_t>(m.bilevel ? 1 : 8), static_cast<uint16_t>(m.bilevel ? 1 : 3),
          static_cast<uint16_t>(m.bilevel ? 1 : 2)};
  // RowBytes rounds a 1-bit row up to whole bytes, so each 10-pixel row of kBits takes 2 bytes and
  // its last 6 bits stay 0.
  const size_t row = RowBytes(p);
  p.data.assign(row * m.h, 0);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      const TRgb& c = m.At(x, y);
      if (m.bilevel) {
        // Only the red channel decides: any non-zero red sets the bit. Bits are filled most
        // significant first, so 0x80 is the first pixel of each byte.
        if (c.r != 0) p.data[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        uint8_t* d = &p.data[y * row + 3 * x];
        d[0] = static_cast<uint8_t>(c.r);
        d[1] = static_cast<uint8_t>(c.g);
        d[2] = static_cast<uint8_t>(c.b);
      }
    }
  return p;
}

// Works on a copy, so the list's bitmap is not converted in place.
TImage FromBitmap(const TIEBitmap& source) {
  TIEBitmap copy;
  copy.Assign(source);
  const bool bilevel = copy.PixelFormat() == folivo::ie1g;
  // Only 1-bit bitmaps are read as they are; every other format becomes 24-bit first.
  if (!bilevel && copy.PixelFormat() != folivo::ie24RGB) copy.ConvertTo(folivo::ie24RGB);
  TImage m = Blank(copy.Width(), copy.Height(), bilevel);
  for (int y = 0; y < m.h; ++y) {
    const uint8_t* row = copy.GetScanline(y);
    for (int x = 0; x < m.w; ++x) {
      if (bilevel) {
        // A set bit reads back as white (255), matching what ToPage writes.
        const int v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
        m.At(x, y) = {v, v, v};
      } else {
        // The 24-bit scanline is read as blue, green, red, so bytes 2, 1 and 0 give r, g and b.
        m.At(x, y) = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      }
    }
  }
  return m;
}

struct TLoaded {
  std::vector<TImage> pages;
  std::vector<folivo::TIOParamsVals> params;
};

// Loads through the library's own TIFF reader rather than the tool, keeping each page's pixels and
// its parameters side by side.
TLoaded Load(const std::string& file) {
  folivo::TPageList list;
  folivo::TIOProgress progress;
  folivo::LoadTiffPages(list, file, progress);
  TLoaded loaded;
  for (int i = 0; i < list.PageCount(); ++i) {
    loaded.pages.push_back(FromBitmap(list.Bitmap(i)));
    loaded.params.push_back(list.Params(i));
  }
  return loaded;
}

// Compares sizes and every pixel; reports the first difference only.
void ExpectSame(const TImage& got, const TImage& want, const std::string& what) {
  ASSERT_EQ(got.w, want.w) << what;
  ASSERT_EQ(got.h, want.h) << what;
  // The ASSERTs above end the comparison when the sizes differ, so At stays in range.
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      if (!(got.At(x, y) == want.At(x, y))) {
        ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << got.At(x, y)
                      << ", expected " << want.At(x, y);
        // Returning after the first mismatch keeps one broken operation from flooding the log.
        return;
      }
}

// Clamps first, then truncates toward zero: 254.9 gives 254, and -3 gives 0.
int Clamp(double v) {
  return static_cast<int>(std::clamp(v, 0.0, 255.0));
}
// nearbyint follows the current rounding mode, by default round to nearest with ties to even:
// 127.5 gives 128, and 126.5 gives 126.
int RoundClamp(double v) {
  return Clamp(std::nearbyint(v));
}
// Integer weights that sum to 100, truncated: (255, 0, 0) gives 5355 / 100 = 53.
int Luminance(const TRgb& c) {
  return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

// f receives the value and the channel index: 0, 1 or 2 for red, green or blue.
template <typename F>
TImage MapChannels(const TImage& s, F f) {
  TImage m = s;
  for (TRgb& c : m.px) c = {f(c.r, 0), f(c.g, 1), f(c.b, 2)};
  return m;
}

// The fixtures: a colour page with every pixel different, a 1-bit page whose
// width is not a whole number of bytes.
const TImage kRgb = Make(7, 5, false, [](int x, int y) {
  // & 255 keeps each channel within a byte.
  return TRgb{(x * 37 + y * 11) & 255, (x * 13 + y * 59 + 40) & 255, (x * 71 ^ y * 29) & 255};
});
const TImage kBits = Make(10, 4, true, [](int x, int y) {
  // A pixel is white where (3x + 5y) mod 7 is below 3, and black otherwise.
  const int v = (x * 3 + y * 5) % 7 < 3 ? 255 : 0;
  return TRgb{v, v, v};
});
const TRgb kBackground{160, 160, 164};  // the view's default fill

TImage Rotate90(const TImage& s) {  // counter-clockwise
  TImage m = Blank(s.h, s.w, s.bilevel);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) m.At(y, s.w - 1 - x) = s.At(x, y);
  return m;
}
TImage RotateMinus90(const TImage& s) {
  TImage m = Blank(s.h, s.w, s.bilevel);
  // Source (x, y) lands at (h - 1 - y, x), so the top-left corner becomes the top-right: a
  // clockwise quarter turn.
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) m.At(s.h - 1 - y, x) = s.At(x, y);
  return m;
}
TImage FlipH(const TImage& s) {
  // Mirrors left to right; FlipV below mirrors top to bottom.
  return Make(s.w, s.h, s.bilevel, [&](int x, int y) { return s.At(s.w - 1 - x, y); });
}
TImage FlipV(const TImage& s) {
  return Make(s.w, s.h, s.bilevel, [&](int x, int y) { return s.At(x, s.h - 1 - y); });
}
TImage Negative(const TImage& s) {
  // A bilevel page stays bilevel, since only 0 and 255 occur and they swap.
  return MapChannels(s, [](int v, int) { return 255 - v; });
}
TImage Gray(const TImage& s) {
  // The result is always marked as colour, with three equal channels, even for a bilevel source.
  return Make(s.w, s.h, false, [&](int x, int y) {
    const int g = Luminance(s.At(x, y));
    return TRgb{g, g, g};
  });
}

// Canvas of w x h: content kept from (left, top) when shrinking, placed at
// (-left, -top) when growing, the rest background.
TImage Canvas(const TImage& s, int w, int h, int hAlign, int vAlign) {
  // align 0 keeps the left or top edge, 1 centres, and 2 keeps the right or bottom edge. The
  // returned offset is where source column or row 0 lands.
  auto offset = [](int from, int to, int align) {
    const int d = to - from;  // < 0 shrinking
    // Centring rounds the margin down, growing or shrinking.
    return align == 0 ? 0 : align == 1 ? (d >= 0 ? d / 2 : -(-d / 2)) : d;
  };
  const int dx = offset(s.w, w, hAlign), dy = offset(s.h, h, vAlign);
  return Make(w, h, false, [&](int x, int y) {
    const int sx = x - dx, sy = y - dy;
    // Anything outside the source is kBackground, and the result is always a colour page.
    return sx >= 0 && sx < s.w && sy >= 0 && sy < s.h ? s.At(sx, sy) : kBackground;
  });
}

// rfFastLinear reducing both ways: truncated means of the source spans.
TImage FastLinearReduce(const TImage& s, int w, int h) {
  // The horizontal pass goes first, into mid, then the vertical pass. Each output pixel is the
  // truncated mean of an inclusive span of source indices.
  const double sx = static_cast<double>(w) / s.w, sy = static_cast<double>(h) / s.h;
  TImage mid = Blank(w, s.h);
  for (int y = 0; y < s.h; ++y)
    for (int i = 0; i < w; ++i) {
      // For 7 columns to 3, sx = 3/7. Output 0 averages columns 0 to 2 and output 1 columns 2 to
      // 4, so neighbouring spans share a column. Output 2 takes its upper end from min(i + 1, w -
      // 1) = 2, so it covers column 4 alone.
      const int q = static_cast<int>(i / sx);
      // The tiny addition lets a quotient that floating point puts just below a whole number count
      // as that number.
      const int last = static_cast<int>(std::min(i + 1, w - 1) / sx + 0.0000000001);
      TRgb sum;
      for (int k = q; k <= last; ++k) {
        sum.r += s.At(k, y).r;
        sum.g += s.At(k, y).g;
        sum.b += s.At(k, y).b;
      }
      const int n = last - q + 1;
      // Integer division truncates each mean.
      mid.At(i, y) = {sum.r / n, sum.g / n, sum.b / n};
    }
  TImage m = Blank(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // The same span rule runs down the columns of mid: 5 rows to 2 gives rows 0 to 2, then row 2
      // alone.
      const int first = static_cast<int>(j / sy);
      const int last = static_cast<int>(std::min(j + 1, h - 1) / sy);
      TRgb sum;
      for (int k = first; k <= last; ++k) {
        sum.r += mid.At(i, k).r;
        sum.g += mid.At(i, k).g;
        sum.b += mid.At(i, k).b;
      }
      const int n = last - first + 1;
      m.At(i, j) = {sum.r / n, sum.g / n, sum.b / n};
    }
  return m;
}

// rfProjectBW on a 1-bit page: black when any pixel of the block is black.
TImage ProjectBW(const TImage& s, int w, int h) {
  // Span i runs from from/to * (i - 1) to from/to * i, both truncated and inclusive, and span 0
  // starts at 0. For 10 columns to 5 this gives [0, 0], [0, 2], [2, 4], [4, 6] and [6, 8].
  auto span = [](int from, int to, int i) {
    return std::pair{i == 0 ? 0 : static_cast<int>(static_cast<double>(from) / to * (i - 1)),
                     static_cast<int>(static_cast<double>(from) / to * i)};
  };
  return Make(w, h, true, [&](int i, int j) {
    const auto [x0, x1] = span(s.w, w, i);
    const auto [y0, y1] = span(s.h, h, j);
    // A black pixel (red 0) anywhere in the block makes the output pixel black. The result is a
    // bilevel page.
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (s.At(x, y).r == 0) return TRgb{};
    return TRgb{255, 255, 255};
  });
}

// Serpentine order: even rows run left to right and odd rows right to left, with d pointing the
// way the row runs.
TImage FloydSteinberg(const TImage& s) {
  TImage m = Blank(s.w, s.h, false);
  // cur holds the error pushed into this row and next the error for the row below. The swap at the
  // end of a row moves next into cur, and next is zeroed before the following row starts.
  std::vector<double> cur(s.w, 0.0), next(s.w, 0.0);
  for (int y = 0; y < s.h; ++y) {
    std::fill(next.begin(), next.end(), 0.0);
    const bool ltr = y % 2 == 0;
    const int d = ltr ? 1 : -1;
    for (int n = 0; n < s.w; ++n) {
      const int x = ltr ? n : s.w - 1 - n;
      const double g = Luminance(s.At(x, y));
      // The pixel's luminance plus its carried error is rounded to nearest; 128 and above turn
      // white.
      const double v = std::floor(g + cur[x] + 0.5);
      const int o = v >= 128 ? 255 : 0;
      // The error is taken from the unrounded sum, so the rounding step itself is not spread.
      const double e = g + cur[x] - o;
      m.At(x, y) = {o, o, o};
      // The error is shared out as 7/16 ahead in this row, 3/16 behind below, 5/16 straight below
      // and 1/16 ahead below. Shares that would fall off the page are dropped.
      next[x] += e * 5 / 16;
      if (x + d >= 0 && x + d < s.w) {
        cur[x + d] += e * 7 / 16;
        next[x + d] += e * 1 / 16;
      }
      if (x - d >= 0 && x - d < s.w) next[x - d] += e * 3 / 16;
    }
    std::swap(cur, next);
  }
  return m;
}

TImage GaussianBlur(const TImage& s, double radius) {
  // Weights for offsets -100..100 follow exp(-(k / radius)^2 / 2). They are then scaled to fixed
  // point, so the taps sum to about 65536.
  std::array<double, 201> w{};
  double sum = 0;
  for (int k = -100; k <= 100; ++k) sum += w[k + 100] = std::exp(-std::pow(k / radius, 2) / 2);
  std::array<long long, 201> kernel{};
  for (int k = 0; k < 201; ++k) kernel[k] = std::llround(std::nearbyint(w[k] * 65536 / sum));
  // r shrinks to the outermost offset whose rounded tap is non-zero. Radius 1 gives a centre tap
  // of about 65536 / 2.5066 = 26146, a tap of 9 at offset 4 and 0 at offset 5, so r = 4.
  int r = 100;
  while (r > 1 && kernel[100 + r] == 0 && kernel[100 - r] == 0) --r;
  auto pass = [&](const TImage& in, bool horizontal) {
    TImage out = in;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        // Starting at 32768, half of 65536, makes the shift by 16 round to nearest instead of
        // truncating.
        long long acc[3] = {32768, 32768, 32768};
        for (int k = -r; k <= r; ++k) {
          // Offsets beyond the page repeat the edge pixel.
          const int sx = horizontal ? std::clamp(x + k, 0, in.w - 1) : x;
          const int sy = horizontal ? y : std::clamp(y + k, 0, in.h - 1);
          const TRgb& c = in.At(sx, sy);
          acc[0] += kernel[100 + k] * c.r;
          acc[1] += kernel[100 + k] * c.g;
          acc[2] += kernel[100 + k] * c.b;
        }
        out.At(x, y) = {static_cast<int>(acc[0] >> 16), static_cast<int>(acc[1] >> 16),
                        static_cast<int>(acc[2] >> 16)};
      }
    return out;
  };
  // The horizontal pass runs first; the vertical pass then works on its rounded result.
  return pass(pass(s, true), false);
}

TImage BrightnessGamma(const TImage& s, int brightness, int contrast, double gamma) {
  // Brightness becomes a factor in 1/256 steps, truncated: 20 gives 307, -35 gives 166, -100 gives
  // 0, and 0 gives 256, which leaves values unchanged.
  const int bf = static_cast<int>(std::trunc((brightness / 100.0 + 1) * 256));
  const int c = contrast == 100 ? 99 : contrast;
  // Positive contrast steepens the curve by dividing by a cosine; negative contrast flattens it by
  // multiplying. Contrast 0 gives slope 1.
  const double slope = c > 0 ? 1 / std::cos(c * 0.015707963267948967) : std::cos(c * 0.015708);
  int curve[256], table[256], gammaTable[256];
  // The curve turns about 170: that input maps to itself at any slope.
  for (int i = 0; i < 256; ++i) curve[i] = RoundClamp((i - 170) * slope + 170);
  // With bf = 256, (256 * (j - 1) + 256) / 256 = j, the identity. With bf = 0, every j maps to
  // curve[1].
  for (int j = 0; j < 256; ++j) table[j] = curve[std::clamp((bf * (j - 1) + 256) / 256, 0, 255)];
  // Gamma 1 leaves values as they are; gamma above 1 raises the darker values.
  for (int i = 0; i < 256; ++i) gammaTable[i] = RoundClamp(std::pow(i / 255.0, 1 / gamma) * 255);
  // Brightness and contrast apply first and gamma after, with the same tables for every channel.
  return MapChannels(s, [&](int v, int) { return gammaTable[table[v]]; });
}

// One record of the levels transfer applied to the channel named (0 all).
TImage Levels(const TImage& s, int channel, int black, float gamma, int white) {
  // record takes a value in 0..1 and returns the transfer's result, which the caller scales back
  // by 255.
  auto record = [&](double x) {
    const double t = 255 * x;
    // Equal black and white points would mean dividing by zero, so in that case the value is only
    // shifted.
    double f = white != black ? (t - black) / static_cast<double>(white - black) : t - black;
    if (gamma != 0) {
      const double e = 1 / static_cast<double>(gamma);
      auto power = [e](double base) {
        // Zero stays zero, since its logarithm is undefined.
        if (base == 0) return 0.0;
        // Whole exponents use repeated multiplication: gamma 0.5 gives exponent 2 this way, and
        // gamma 1 gives exponent 1.
        if (e == std::floor(e)) {
          double p = 1;
          for (int i = 0; i < static_cast<int>(e); ++i) p *= base;
          return p;
        }
        return std::exp(e * std::log(base));
      };
      // A value below the black point keeps its negative sign through the power.
      f = f >= 0 ? power(f) : -power(-f);
    }
    return 255 * f / 255;
  };
  return MapChannels(s, [&](int v, int c) {
    // Channel 1, 2 or 3 selects red, green or blue; 0 selects all three.
    const bool applies = channel == 0 || channel == c + 1;
    // For levels 0:20:1:200 on 110: (110 - 20) / 180 = 0.5, and 255 times that is 127.5, which
    // rounds to 128.
    return applies ? RoundClamp(255 * record(v / 255.0)) : v;
  });
}

TImage AutoContrast(const TImage& s) {
  // The histogram counts luminance, not each channel separately.
  std::array<unsigned, 256> counts{};
  for (const TRgb& c : s.px) ++counts[Luminance(c)];
  const unsigned n = static_cast<unsigned>(s.px.size());
  // t = min(pixels / 256, round(sqrt(pixels))), and q is a tenth of the tallest bin.
  const unsigned t =
      std::min<unsigned>(n / 256, static_cast<unsigned>(std::nearbyint(std::sqrt(n))));
  const unsigned q = *std::max_element(counts.begin(), counts.end()) / 10;
  // low climbs over levels that hold fewer pixels than both t and q. high falls the same way but
  // never below low.
  int low = 0, high = 255;
  while (low < 255 && counts[low] < t && counts[low] < q) ++low;
  while (counts[high] < t && counts[high] < q && high > low) --high;
  // In the end low is at most 30 and high at least 220, whatever the histogram says.
  low = std::min(low, 30);
  high = std::max(high, 220);
  return MapChannels(s, [&](int v, int) {
    // The first step stretches so that low goes to 0; the second scales so that high goes to 255.
    // Each step is rounded and clamped.
    const int stretched =
        RoundClamp((v - low) / static_cast<double>(low == 255 ? 1 : 255 - low) * 255);
    return RoundClamp(stretched / static_cast<double>(high) * 255);
  });
}

// Each call rewrites in.tif and the output file in the test folder, so cases must run one after
// another.
class TProcess : public TToolTest {
 protected:
  // Runs process on pages with ops into out (in the test folder).
  TRun Process(const std::vector<TImage>& pages, const std::string& ops,
               const std::string& out = "out.tif") {
    std::vector<TPage> tiff;
    for (const TImage& m : pages) tiff.push_back(ToPage(m));
    const std::string in = Write("in.tif", MakeTiff(tiff));
    return Tool("process " + in + " " + (dir_ / out).string() + " " + ops, dir_);
  }
  // Always reads out.tif; a test that calls Process with another name must read its own file.
  TLoaded Output() { return Load((dir_ / "out.tif").string()); }
};

TEST_F(TProcess, EveryOperationChangesThePageAsItsFormulaSays) {
  using TExpect = std::function<TImage(const TImage&)>;
  // Each case gives the operations, the page they run on, and the result worked out here from that
  // page.
  const struct {
    std::string ops;
    TImage page;
    TExpect expect;
  } cases[] = {
      {"rotate:90", kRgb, Rotate90},
      {"rotate:-90", kRgb, RotateMinus90},
      {"rotate:180", kRgb, [](const TImage& s) { return Rotate90(Rotate90(s)); }},
      {"rotate:90", kBits, Rotate90},
      {"rotate:180", kBits, [](const TImage& s) { return FlipH(FlipV(s)); }},
      {"flip:0", kRgb, FlipH},
      {"flip:1", kRgb, FlipV},
      {"flip:0", kBits, FlipH},
      {"flip:1", kBits, FlipV},
      {"resize-canvas:9:3:1:2", kRgb, [](const TImage& s) { return Canvas(s, 9, 3, 1, 2); }},
      {"resize-canvas:4:8:2:0", kRgb, [](const TImage& s) { return Canvas(s, 4, 8, 2, 0); }},
      {"resize-canvas:6:6:1:1", kRgb, [](const TImage& s) { return Canvas(s, 6, 6, 1, 1); }},
      {"resample:3:2:fastlinear", kRgb, [](const TImage& s) { return FastLinearReduce(s, 3, 2); }},
      {"resample:4:3:FastLinear", kRgb, [](const TImage& s) { return FastLinearReduce(s, 4, 3); }},
      {"resample:5:2:projectbw", kBits, [](const TImage& s) { return ProjectBW(s, 5, 2); }},
      {"resample:3:-1:projectbw", kBits, [](const TImage& s) { return ProjectBW(s, 3, 1); }},
      {"gray", kRgb, Gray},
      {"negative", kRgb, Negative},
      {"negative", kBits, Negative},
      {"bw", kRgb, FloydSteinberg},
      {"blur:1", kRgb, [](const TImage& s) { return GaussianBlur(s, 1); }},
      {"blur:2.5", kRgb, [](const TImage& s) { return GaussianBlur(s, 2.5); }},
      {"brightness:0:0:1", kRgb, [](const TImage& s) { return s; }},
      {"brightness:20:30:1.5", kRgb,
       [](const TImage& s) { return BrightnessGamma(s, 20, 30, 1.5); }},
      {"brightness:-35:-20:0.7", kRgb,
       [](const TImage& s) { return BrightnessGamma(s, -35, -20, 0.7); }},
      {"brightness:-100:0:1", kRgb,
       [](const TImage& s) {
         // Brightness -100 gives bf = 0, so at contrast 0 every value becomes curve[1] = 1, and
         // gamma 1 keeps it: the whole page is (1, 1, 1).
         return Blank(s.w, s.h, false, {1, 1, 1});
       }},
      {"levels:0:20:1:200", kRgb, [](const TImage& s) { return Levels(s, 0, 20, 1, 200); }},
      {"levels:1:0:2:255", kRgb, [](const TImage& s) { return Levels(s, 1, 0, 2, 255); }},
      {"levels:3:30:0.5:220", kRgb, [](const TImage& s) { return Levels(s, 3, 30, 0.5f, 220); }},
      {"sharpen:0:0.035", kRgb, [](const TImage& s) { return s; }},
      // In order: each result is the next operation's page.
      {"flip:1 negative rotate:90", kRgb,
       [](const TImage& s) { return Rotate90(Negative(FlipV(s))); }},
      {"rotate:90 flip:1", kRgb, [](const TImage& s) { return FlipV(Rotate90(s)); }},
      {"resize-canvas:4:4:0:0 rotate:-90 gray", kRgb,
       [](const TImage& s) { return Gray(RotateMinus90(Canvas(s, 4, 4, 0, 0))); }},
  };
  // Every case overwrites the same in.tif and out.tif, so each starts from its own page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ops);
    // These operations print nothing; only deskew reports, as a later test checks.
    const TRun r = Process({c.page}, c.ops);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const TLoaded out = Output();
    ASSERT_EQ(out.pages.size(), 1u);
    // The page keeps its parameters, so a 1-bit page is written 1-bit again.
    EXPECT_EQ(out.params[0].BitsPerSample, c.page.bilevel ? 1 : 8);
    // c.expect is applied to the same page the tool received.
    ExpectSame(out.pages[0], c.expect(c.page), c.ops);
  }
}

// The page size after turning by a degrees that are not a quarter turn: the
// three shears of a colour page, the four-decimal sine and cosine of a 1-bit page.
std::pair<int, int> TurnedSize(int w, int h, double a, bool bilevel) {
  // Bilevel example, 40 x 30 turned by 20: the truncated cosine 0.9396 and sine -0.342 give a
  // width of 37.584 + 10.26 = 47 and a height of 13.68 + 28.188 = 41.
  if (bilevel) {
    const double r = -a / 57.29577951308232;
    // Truncation toward zero keeps four decimals of each value, sign included.
    const double c = std::trunc(std::cos(r) * 10000) / 10000,
                 s = std::trunc(std::sin(r) * 10000) / 10000;
    return {static_cast<int>(std::fabs(w * c) + std::fabs(h * s)),
            static_cast<int>(std::fabs(w * s) + std::fabs(h * c))};
  }
  // For colour, t is |tan(theta / 2)| and s is |sin theta|, the factors of the three shears. Every
  // step rounds to nearest, ties to even.
  const double theta = a * 3.1415926535897932385 / 180;
  const double t = std::fabs(std::sin(theta / 2) / std::cos(theta / 2)),
               s = std::fabs(std::sin(theta));
  auto round = [](double v) { return static_cast<int>(std::nearbyint(v)); };
  // Example, 40 x 30 turned by 30: w1 = round(8.04 + 41) = 49, lift = round(4.5) = 4, and h1 =
  // round(55.5) = 56.
  const int w1 = round(h * t + w + 1), lift = round((w1 - w) * s), h1 = round(w1 * s + h + 1);
  // Continuing the example: shift = round(22 * 0.268) = 6 and h2 = 56 - 8 = 48. The width below is
  // round(12.86 + 38) = 51, so the result is 51 x 48.
  const int shift = round((h1 - h - lift) * t), h2 = h1 - 2 * lift;
  return {round(h2 * t + w1 + 1 - 2 * shift), h2};
}

TEST_F(TProcess, TurnsByAnyAngleFillWithTheBackground) {
  const TImage white = Blank(40, 30, false, {255, 255, 255});
  // The same white pixels, written as a 1-bit page.
  TImage whiteBits = white;
  whiteBits.bilevel = true;
  const struct {
    std::string op;
    double angle;
    TImage page;
    TRgb corner;
  } cases[] = {
      {"rotate:30", 30, white, kBackground},
      {"rotate:-12.5", -12.5, white, kBackground},
      {"rotate:45", 45, white, kBackground},
      // The medium gray has no zero byte, so 1-bit corners come out white.
      {"rotate:20", 20, whiteBits, {255, 255, 255}},
      {"negative rotate:-7", -7, whiteBits, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    ASSERT_EQ(Process({c.page}, c.op).code, 0);
    const TImage got = Output().pages[0];
    const auto [w, h] = TurnedSize(c.page.w, c.page.h, c.angle, c.page.bilevel);
    EXPECT_EQ(got.w, w);
    EXPECT_EQ(got.h, h);
    EXPECT_EQ(got.bilevel, c.page.bilevel);
    // The four corners lie outside the turned page and show the fill.
    for (const auto& [x, y] :
         {std::pair{0, 0}, {got.w - 1, 0}, {0, got.h - 1}, {got.w - 1, got.h - 1}})
      EXPECT_EQ(got.At(x, y), c.corner) << x << "," << y;
    // The middle is the page's own: white, or black after the negative.
    const int mid = c.op.rfind("negative", 0) == 0 ? 0 : 255;
    EXPECT_EQ(got.At(got.w / 2, got.h / 2), (TRgb{mid, mid, mid}));
  }
}

TEST_F(TProcess, AutoContrastStretchesByTheHistogramLevels) {
  // Half the pixels on one tone make the peak; single dark and light
  // pixels stay below the count threshold and are cut off with the empty
  // levels around them.
  const TImage page = Make(32, 16, false, [](int x, int y) {
    // The luminance of (v, v, v + 4) is (100v + 32) / 100 = v, so the histogram holds v itself.
    const int v = (x == 0 && y == 0)    ? 5
                  : (x == 31 && y == 0) ? 250
                  : (x + y) % 2 == 0    ? 128
                                        : 60 + (x * 37 + y * 91) % 120;
    return TRgb{v, v, std::min(255, v + 4)};
  });
  // The page's 512 pixels give t = min(2, 23) = 2, and the 256 pixels at 128 give q = 25, so
  // levels holding a single pixel are passed over. The other levels lie from 60 to below 180, so
  // low is capped at 30 and high raised to 220.
  ASSERT_EQ(Process({page}, "autocontrast").code, 0);
  const TImage want = AutoContrast(page);
  // Rules out an expectation that leaves the page unchanged, which would pass even if the tool did
  // nothing.
  EXPECT_NE(want.px, page.px);
  ExpectSame(Output().pages[0], want, "autocontrast");
}

TEST_F(TProcess, WhiteBalanceTakesThePaperToWhite) {
  TImage page = Blank(8, 6, false, {240, 238, 232});
  // A dark line of four pixels across the paper.
  for (int x = 2; x < 6; ++x) page.At(x, 3) = {30, 30, 30};
  ASSERT_EQ(Process({page}, "whitebalance").code, 0);
  // The expected values are fixed numbers rather than worked out here: the paper goes to about
  // white, and the dark line lifts by a step or two.
  TImage want = Blank(8, 6, false, {255, 254, 254});
  for (int x = 2; x < 6; ++x) want.At(x, 3) = {31, 32, 32};
  ExpectSame(Output().pages[0], want, "whitebalance");
}

TEST_F(TProcess, FitScalesTheChosenSide) {
  const struct {
    std::string op;
    int w, h;
  } cases[] = {
      {"fit:0:0:14:10", 14, 10},  // longer side
      {"fit:1:0:3:5", 4, 3},      // shorter side
      {"fit:2:0:3:7", 3, 2},      // width
      {"fit:3:0:10:9", 14, 10},   // height
      {"fit:4:0:6:12", 6, 6},     // both
      {"fit:0:1:14:10", 7, 5},    // only shrink: left alone
      {"fit:0:2:3:10", 7, 5},     // only enlarge: left alone
      {"fit:0:1:3:10", 3, 2},
  };
  // kRgb is 7 x 5. Fitting the width to 3 scales by 3/7, so the height of 5 becomes 2.14 and is
  // kept as 2.
  for (const auto& c : cases) {
    ASSERT_EQ(Process({kRgb}, c.op).code, 0) << c.op;
    const TImage got = Output().pages[0];
    EXPECT_EQ(got.w, c.w) << c.op;
    EXPECT_EQ(got.h, c.h) << c.op;
    // An operation that leaves the size alone must leave every pixel as it was.
    if (c.w == kRgb.w && c.h == kRgb.h) ExpectSame(got, kRgb, c.op);
  }
}

// A white page with a frame of width border and colour frame.
TImage Framed(int w, int h, int border, TRgb frame, bool bilevel = false) {
  return Make(w, h, bilevel, [&](int x, int y) {
    // border counts pixels in from every edge.
    const bool edge = x < border || y < border || x >= w - border || y >= h - border;
    return edge ? frame : TRgb{255, 255, 255};
  });
}

TEST_F(TProcess, CropBordersCutsTheFrameByTolerance) {
  const struct {
    std::string op;
    TImage page;
    int w, h;
  } cases[] = {
      {"cropborders", Framed(60, 50, 2, {0, 0, 0}), 56, 46},
      {"cropborders", Framed(60, 50, 3, {0, 0, 0}, true), 54, 44},
      // A light frame is within the default sixth of the mean, not within a twentieth.
      {"cropborders", Framed(60, 50, 2, {230, 230, 230}), 60, 50},
      {"cropborders:20", Framed(60, 50, 2, {230, 230, 230}), 56, 46},
      {"cropborders", Blank(20, 10, false, {255, 255, 255}), 20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.page.w));
    ASSERT_EQ(Process({c.page}, c.op).code, 0);
    const TImage got = Output().pages[0];
    EXPECT_EQ(got.bilevel, c.page.bilevel);
    ASSERT_EQ(got.w, c.w);
    ASSERT_EQ(got.h, c.h);
    // The expected crop is centred: cutting 60 x 50 to 56 x 46 drops 2 columns and 2 rows on each
    // side.
    const int bx = (c.page.w - c.w) / 2, by = (c.page.h - c.h) / 2;
    ExpectSame(
        got,
        Make(c.w, c.h, c.page.bilevel, [&](int x, int y) { return c.page.At(x + bx, y + by); }),
        c.op);
  }
}

TEST_F(TProcess, SharpenSteepensAnEdgeAndLeavesFlatAreas) {
  // Left half dark, right half light; the page wraps around for the edge
  // map, so its outer columns meet as a second edge.
  const TImage page = Make(40, 30, false, [](int x, int) {
    return x < 20 ? TRgb{60, 60, 60} : TRgb{200, 200, 200};
  });
  // Runs once with the default parameters and once with explicit ones.
  for (const std::string op : {"sharpen", "sharpen:90:0.05"}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(Process({page}, op).code, 0);
    const TImage got = Output().pages[0];
    ASSERT_EQ(got.w, 40);
    ASSERT_EQ(got.h, 30);
    // Columns 4, 10, 16, 24, 30 and 35 are at least three pixels from the edge between 19 and 20
    // and from the wrap between 39 and 0.
    for (int y = 0; y < 30; ++y) {
      // Where the 5 x 5 window stays on one side the local mean is the pixel.
      for (int x : {4, 10, 16, 24, 30, 35}) EXPECT_EQ(got.At(x, y), page.At(x, y)) << x << "," << y;
    }
    int darker = 0, lighter = 0;
    // Rows 5 to 24 keep away from the top and bottom. In more than 10 of these 20 rows both sides
    // must overshoot, and no row may move toward the other tone.
    for (int y = 5; y < 25; ++y) {
      darker += got.At(19, y).r < 60;
      lighter += got.At(20, y).r > 200;
      EXPECT_LE(got.At(19, y).r, 60);
      EXPECT_GE(got.At(20, y).r, 200);
    }
    EXPECT_GT(darker, 10);
    EXPECT_GT(lighter, 10);
  }
}

// Text-like lines of words, turned counter-clockwise (as seen) by angleDeg
// about the centre.
TImage TextPage(int w, int h, double angleDeg, bool bilevel) {
  const double a = angleDeg * M_PI / 180, cx = w / 2.0, cy = h / 2.0;
  return Make(w, h, bilevel, [&](int x, int y) {
    // (u, v) is the pixel turned back by the angle about the centre: its place on the straight
    // page where the lines are drawn.
    const double u = cx + (x - cx) * std::cos(a) - (y - cy) * std::sin(a);
    const double v = cy + (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
    // Lines start 30 pixels down and repeat every 18 pixels, the first 8 of each being ink. The
    // 30-pixel margin holds on every side.
    const int line = static_cast<int>(std::floor((v - 30) / 18));
    const double inLine = v - 30 - line * 18;
    bool ink = u >= 30 && u < w - 30 && v >= 30 && v < h - 30 && inLine < 8;
    if (ink) {
      // Words of varying length separated by gaps.
      const int word = static_cast<int>(u - 30) / 9;
      ink = (word * 7 + line * 3) % 5 != 0;
    }
    return ink ? TRgb{0, 0, 0} : TRgb{255, 255, 255};
  });
}

// The size RotateAndCrop crops a W0 x H0 page to after turning by angle.
std::pair<int, int> CropAfterTurn(int w0, int h0, double angleDeg) {
  const double r = std::fabs(angleDeg * M_PI / 180), cr = std::cos(r), sr = std::sin(r);
  const int n = static_cast<int>(std::sqrt(static_cast<double>(w0) * w0 + h0 * h0));
  // Tries widths j and heights i up to the diagonal, widths in the outer loop. It returns the
  // first rectangle that, turned by the angle, has a bounding box within 1 of the page after
  // truncation: width j cos + i sin, height i cos + j sin, since q = j / i makes j / q = i and i *
  // q = j.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      const double q = static_cast<double>(j) / i;
      const int m = static_cast<int>(j * cr + (j / q) * sr);
      const int o = static_cast<int>(i * cr + (i * q) * sr);
      if (std::abs(m - w0) <= 1 && std::abs(o - h0) <= 1) return {j, i};
    }
  // Returns -1, -1 when no rectangle fits.
  return {-1, -1};
}

TEST_F(TProcess, DeskewFindsAndStraightensTheTurnOfEveryPage) {
  const struct {
    std::string op;
    // The step also serves as the tolerance on the angle found.
    double step;
  } runs[] = {{"deskew", 0.5}, {"deskew:4:1", 1.0}, {"deskew:6:0.25", 0.25}};
  // Page 0 is 1-bit and turned by 3; page 1 is colour and turned by -1.5.
  const double turns[] = {3.0, -1.5};
  const std::vector<TImage> pages = {TextPage(420, 300, turns[0], true),
                                     TextPage(360, 280, turns[1], false)};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.op);
    const TRun r = Process(pages, run.op);
    ASSERT_EQ(r.code, 0) << r.err;
    // deskew prints one line per page with the angle it turns that page by.
    const std::regex line("page=(\\d+) angle=(-?[0-9.]+)\n");
    std::vector<double> angles;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
      // Page numbers must run 0, 1 in the order the lines appear.
      EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(angles.size()));
      angles.push_back(std::stod((*it)[2]));
    }
    ASSERT_EQ(angles.size(), 2u) << r.out;
    const TLoaded out = Output();
    ASSERT_EQ(out.pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      // Turning back by the found angle: the negative of the turn.
      EXPECT_LE(std::fabs(angles[i] + turns[i]), run.step) << "page " << i << ": " << angles[i];
      // The expected size comes from the angle found, not from the true turn.
      const auto [w, h] = CropAfterTurn(pages[i].w, pages[i].h, angles[i]);
      EXPECT_EQ(out.pages[i].w, w) << "page " << i;
      EXPECT_EQ(out.pages[i].h, h) << "page " << i;
      EXPECT_EQ(out.pages[i].bilevel, pages[i].bilevel);
    }
  }
}

TEST_F(TProcess, EveryPageIsProcessedAndKeepsItsParameters) {
  const TImage gray = Make(6, 3, false, [](int x, int y) {
    const int v = x * 40 + y * 5;
    return TRgb{v, v, v};
  });
  std::vector<TPage> tiff = {ToPage(kBits), ToPage(kRgb), ToPage(gray)};
  tiff[2].bits = 8;  // written as 8-bit BlackIsZero
  tiff[2].samples = 1;
  tiff[2].photometric = 1;
  // The RGB bytes ToPage wrote are replaced by one gray byte per pixel, the red value.
  tiff[2].data.clear();
  for (const TRgb& c : gray.px) tiff[2].data.push_back(static_cast<uint8_t>(c.r));
  const std::string in = Write("in.tif", MakeTiff(tiff));
  // A Group 4 copy: the compression is a page parameter that stays.
  const std::string fax = (dir_ / "in.g3f").string();
  // --depth 1 makes every page 1-bit, the gray page included, and Group 4 compresses them.
  ASSERT_EQ(Tool("convert " + in + " " + fax + " --compression g4 --depth 1", dir_).code, 0);

  const std::string out = (dir_ / "out.tif").string();
  TRun r = Tool("process " + in + " " + out + " flip:0", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const TLoaded loaded = Load(out);
  ASSERT_EQ(loaded.pages.size(), 3u);
  ExpectSame(loaded.pages[0], FlipH(kBits), "page 0");
  ExpectSame(loaded.pages[1], FlipH(kRgb), "page 1");
  ExpectSame(loaded.pages[2], FlipH(gray), "page 2");
  const TRun info = Tool("info " + out, dir_);
  // Flipping keeps each page's bits, samples, photometric and resolution; the pages stay
  // uncompressed.
  EXPECT_EQ(info.out,
            "pages=3\n"
            "page=0 width=10 height=4 bits=1 samples=1 photometric=1 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n"
            "page=1 width=7 height=5 bits=8 samples=3 photometric=2 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n"
            "page=2 width=6 height=3 bits=8 samples=1 photometric=1 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n");

  // Turned by 90, the 10 x 4 page becomes 4 x 10 and the 6 x 3 page becomes 3 x 6. They stay Group
  // 4, 1-bit and photometric 0, as the copy holds them.
  r = Tool("process " + fax + " " + out + " rotate:90", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string faxInfo = Tool("info " + out, dir_).out;
  EXPECT_NE(
      faxInfo.find("page=0 width=4 height=10 bits=1 samples=1 photometric=0 compression=\"Bilevel "
                   "Group 4 CCITT compression, bidimensional\""),
      std::string::npos)
      << faxInfo;
  EXPECT_NE(faxInfo.find("page=2 width=3 height=6 bits=1"), std::string::npos) << faxInfo;
  ExpectSame(Load(out).pages[0], Rotate90(kBits), "fax page 0");
}

bool HavePdfTools() {
  return std::system("command -v qpdf >/dev/null && command -v pdfimages >/dev/null") == 0;
}

TEST_F(TProcess, PdfOutputHoldsOneImagePerProcessedPage) {
  if (!HavePdfTools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  // An upper-case extension must also select PDF output.
  for (const std::string name : {"out.pdf", "OUT.PDF"}) {
    SCOPED_TRACE(name);
    // kBits turns to 4 x 10 and kRgb to 5 x 7; the negative then inverts both.
    const TRun r = Process({kBits, kRgb}, "rotate:90 negative", name);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string pdf = (dir_ / name).string();
    EXPECT_EQ(std::system(("qpdf --check " + pdf + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("pdfimages -list " + pdf + " >" + (dir_ / "list.txt").string()).c_str()),
              0);
    const std::string list = Slurp(dir_ / "list.txt");
    EXPECT_TRUE(std::regex_search(
        list, std::regex("\\n\\s+1\\s+0\\s+image\\s+4\\s+10\\s+gray\\s+1\\s+1\\s")))
        << list;
    EXPECT_TRUE(
        std::regex_search(list, std::regex("\\n\\s+2\\s+1\\s+image\\s+5\\s+7\\s+rgb\\s+3\\s+8\\s")))
        << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4) << list;  // two headings, two images
    // The default paper, A4 turned to the page: both pages stand upright.
    EXPECT_EQ(
        std::system(("pdfinfo -f 1 -l 2 " + pdf + " | grep -c '595 x 842' | grep -qx 2").c_str()),
        0);
    // The colour page's pixels as pdfimages decodes them.
    ASSERT_EQ(std::system(("pdfimages -f 2 -l 2 " + pdf + " " + (dir_ / "img").string()).c_str()),
              0);
    // -f 2 -l 2 extracts only page 2's image, which pdfimages numbers 000 and writes as PPM.
    const std::string ppm = Slurp(dir_ / "img-000.ppm");
    const std::string header = "P6\n5 7\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    const TImage want = Negative(Rotate90(kRgb));
    TImage got = Blank(5, 7);
    for (size_t i = 0; i < got.px.size(); ++i)
      got.px[i] = {static_cast<uint8_t>(ppm[header.size() + 3 * i]),
                   static_cast<uint8_t>(ppm[header.size() + 3 * i + 1]),
                   static_cast<uint8_t>(ppm[header.size() + 3 * i + 2])};
    ExpectSame(got, want, "pdf page 2");
    // Removed so the next name cannot find this file, which a case-insensitive file system would
    // treat as the same one.
    std::filesystem::remove(dir_ / name);
  }
}

TEST_F(TProcess, FailuresLeaveTheOutputAlone) {
  const std::string in = Write("in.tif", MakeTiff({ToPage(kRgb)}));
  const std::string text = Write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  const std::string out = Write("out.tif", {'o', 'l', 'd'});
  const std::string pdf = Write("out.pdf", {'o', 'l', 'd'});
  // usage holds a valid input and output, so each case varies only what follows them.
  const std::string usage = "process " + in + " " + out + " ";
  // Exit 2 means bad arguments, and standard error then starts with "usage"; exit 1 means a
  // failure while working, and it starts with "error: ". resample:-1:20000 on the 7 x 5 page gives
  // a width of 7 * 20000 / 5 = 28000, which the message names.
  const struct {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {usage + "frobnicate", 2, "unknown operation \"frobnicate\""},
      {usage + "rotate:90 swirl:3", 2, "unknown operation \"swirl:3\""},
      {usage + "rotate", 2, "bad operation \"rotate\""},
      {usage + "rotate:ninety", 2, "bad operation"},
      {usage + "rotate:nan", 2, "bad operation"},
      {usage + "rotate:90:1", 2, "bad operation"},
      {usage + "flip:2", 2, "bad operation \"flip:2\""},
      {usage + "flip:", 2, "bad operation"},
      {usage + "resize-canvas:5:5:1", 2, "bad operation"},
      {usage + "resize-canvas:0:5:1:1", 2, "bad operation"},
      {usage + "resize-canvas:5:5:3:1", 2, "bad operation"},
      {usage + "resample:5:5", 2, "bad operation"},
      {usage + "resample:5:5:sinc", 2, "bad operation \"resample:5:5:sinc\""},
      {usage + "resample:5.5:5:nearest", 2, "bad operation"},
      {usage + "fit:5:0:10:1", 2, "bad operation"},
      {usage + "fit:0:3:10:1", 2, "bad operation"},
      {usage + "fit:0:0:0:1", 2, "bad operation"},
      {usage + "fit:0:0:10:13", 2, "bad operation"},
      {usage + "fit:0:0:10", 2, "bad operation"},
      {usage + "deskew:5:0", 2, "bad operation"},
      {usage + "deskew:0", 2, "bad operation"},
      {usage + "deskew:5:0.5:1", 2, "bad operation"},
      {usage + "deskew:5:0.00001", 2, "bad operation"},
      {usage + "cropborders:0", 2, "bad operation"},
      {usage + "cropborders:6:1", 2, "bad operation"},
      {usage + "gray:1", 2, "bad operation"},
      {usage + "sharpen:68", 2, "bad operation"},
      {usage + "sharpen:68:2", 2, "bad operation"},
      {usage + "blur", 2, "bad operation"},
      {usage + "blur:x", 2, "bad operation"},
      {usage + "brightness:10:10", 2, "bad operation"},
      {usage + "brightness:10:10:0", 2, "bad operation"},
      {usage + "levels:4:0:1:255", 2, "bad operation"},
      {usage + "levels:0:0:1", 2, "bad operation"},
      {"process " + in + " " + (dir_ / "out.png").string() + " gray", 2, "must end in"},
      {"process " + in + " " + (dir_ / "out").string() + " gray", 2, "must end in"},
      {"process " + in + " " + out, 2, "usage"},
      // Sizes a slip of the keyboard would make: refused before any work.
      {usage + "resample:131073:1:nearest", 1, "page 0: 131073 x 1 is too large"},
      {usage + "resample:-1:20000:bicubic", 1, "28000 x 20000 is too large"},
      {usage + "fit:0:0:100000:10", 1, "too large"},
      {usage + "rotate:90 resize-canvas:1:1073741824:0:0", 1, "too large"},
      {"process " + (dir_ / "missing.tif").string() + " " + out + " gray", 1, "missing.tif"},
      {"process " + text + " " + out + " gray", 1, "not a TIFF file"},
      {"process " + in + " " + (dir_ / "no" / "out.tif").string() + " gray", 1, "error: "},
      {"process " + in + " " + (dir_ / "no" / "out.pdf").string() + " gray", 1, "error: "},
      {"process " + text + " " + pdf + " gray", 1, "not a TIFF file"},
  };
  // Each case runs against the same old out.tif and out.pdf, which must still read "old"
  // afterwards.
  for (const auto& c : cases) {
    const TRun r = Tool(c.args, dir_);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    // rfind from position 0 matches only at the start of the message.
    EXPECT_EQ(r.err.rfind(c.code == 1 ? "error: " : "usage", 0), 0u) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(Slurp(out), "old") << c.args;
    EXPECT_EQ(Slurp(pdf), "old") << c.args;
  }
  // Nothing else was left in the folder: no temporary files, no out.png.
  std::vector<std::string> names;
  // stdout.txt and stderr.txt hold the tool's captured output; any other name would be a leftover.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.tif", "notes.txt", "out.pdf", "out.tif",
                                             "stderr.txt", "stdout.txt"}));
}

}  // namespace
