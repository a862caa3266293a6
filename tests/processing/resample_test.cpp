// Folivo — multi-page TIFF editor.
// Resampling: every filter on one small fixture (values from an independent
// evaluation of the arithmetic), result formats, sizes and the 1-bit paths.
#include "processing/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::Gray;
using test::MakeBits;
using test::MakeGray24;
using test::MakeRandom;
using Rows = std::vector<std::vector<int>>;

// A 4 x 2 gray fixture whose second row runs roughly opposite to the first; every filter enlarges
// it to 7 x 3 and reduces it to 2 x 1.
const Rows kFixture = {{0, 64, 192, 255}, {255, 128, 32, 0}};

TEST(Resample, EveryFilterOnTheFixture) {
  struct {
    TResampleFilter filter;
    Rows up;    // 7 x 3
    Rows down;  // 2 x 1
  } cases[] = {
      {rfTriangle,
       {{0, 32, 64, 128, 192, 223, 255},
        {127, 111, 96, 104, 112, 119, 127},
        {255, 191, 128, 80, 32, 16, 0}},
       {{109, 118}}},
      {rfHermite,
       {{0, 32, 64, 128, 192, 223, 255},
        {127, 111, 96, 104, 112, 119, 127},
        {255, 191, 128, 80, 32, 16, 0}},
       {{108, 119}}},
      {rfBell,
       {{67, 71, 86, 116, 147, 171, 186},
        {119, 111, 101, 104, 111, 119, 125},
        {197, 171, 123, 86, 57, 41, 34}},
       {{113, 98}}},
      {rfBSpline,
       {{84, 85, 93, 111, 134, 152, 164},
        {120, 113, 104, 103, 108, 115, 119},
        {180, 161, 123, 88, 65, 51, 44}},
       {{111, 96}}},
      {rfLanczos3,
       {{0, 14, 64, 129, 192, 235, 255},
        {92, 86, 87, 106, 134, 152, 162},
        {255, 213, 128, 66, 32, 8, 0}},
       {{112, 106}}},
      {rfMitchell,
       {{32, 44, 73, 122, 171, 204, 223},
        {115, 105, 95, 103, 116, 127, 134},
        {228, 189, 125, 78, 43, 23, 14}},
       {{113, 105}}},
      {rfNearest,
       {{0, 0, 64, 64, 192, 192, 255},
        {0, 0, 64, 64, 192, 192, 255},
        {255, 255, 128, 128, 32, 32, 0}},
       {{106, 122}}},
      {rfLinear,
       {{0, 32, 64, 128, 192, 223, 255},
        {127, 111, 96, 104, 112, 119, 127},
        {255, 191, 128, 80, 32, 16, 0}},
       {{109, 118}}},
      {rfFastLinear,
       {{0, 36, 82, 155, 209, 245, 255},
        {169, 133, 103, 91, 84, 84, 85},
        {255, 182, 114, 59, 22, 4, 0}},
       {{85, 192}}},
      {rfBilinear,
       {{133, 105, 91, 85, 85, 84, 84}, {182, 124, 59, 27, 4, 0, 0}, {182, 124, 59, 27, 4, 0, 0}},
       {{111, 119}}},
      {rfBicubic,
       {{136, 104, 86, 83, 83, 84, 84}, {208, 125, 49, 12, 0, 0, 0}, {195, 121, 56, 20, 1, 0, 0}},
       {{111, 119}}},
      {rfNone,
       // Trunc(4 / 7 x) and Trunc(2 / 3 y).
       {{0, 0, 64, 64, 192, 192, 255},
        {0, 0, 64, 64, 192, 192, 255},
        {255, 255, 128, 128, 32, 32, 0}},
       {{0, 192}}},
  };
  TIEBitmap src;
  // The fixture is stored as 24-bit gray with equal channels, so Gray reads one value per pixel.
  MakeGray24(src, kFixture);
  for (const auto& c : cases) {
    SCOPED_TRACE(ResampleFilterName(c.filter));
    TIEBitmap up, down;
    ResampleBitmap(src, up, 7, 3, c.filter);
    ResampleBitmap(src, down, 2, 1, c.filter);
    // Every filter in this table gives a 24-bit result for a 24-bit source.
    EXPECT_EQ(up.PixelFormat(), ie24RGB);
    EXPECT_EQ(Gray(up), c.up);
    EXPECT_EQ(Gray(down), c.down);
  }
}

TEST(Resample, ProjectionsGiveBilevelPages) {
  TIEBitmap src;
  MakeGray24(src, kFixture);
  TIEBitmap bw, wb;
  ResampleBitmap(src, bw, 7, 3, rfProjectBW);
  // Projections give a 1-bit result; BW and WB differ in which way they resolve the fixture's
  // values.
  ResampleBitmap(src, wb, 7, 3, rfProjectWB);
  ASSERT_EQ(bw.PixelFormat(), ie1g);
  EXPECT_EQ(test::Bits(bw), (std::vector<std::string>{"#####..", "#####..", "#######"}));
  EXPECT_EQ(test::Bits(wb), (std::vector<std::string>{"####...", "####...", "...#..."}));
  // 128 counts as neither dark nor light.
  TIEBitmap mid;
  MakeGray24(mid, {{128, 128}});
  // A value of exactly 128 comes out white under BW and black under WB.
  ResampleBitmap(mid, bw, 1, 1, rfProjectBW);
  ResampleBitmap(mid, wb, 1, 1, rfProjectWB);
  EXPECT_EQ(test::Bits(bw)[0], ".");
  EXPECT_EQ(test::Bits(wb)[0], "#");
}

TEST(Resample, ChannelsAreIndependent) {
  TIEBitmap rgb;
  MakeRandom(rgb, 9, 5, ie24RGB, 11);
  // The loop walks the enum values from rfTriangle to rfBicubic inclusive, so it relies on their
  // order in the enum.
  for (int f = rfTriangle; f <= rfBicubic; ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    TIEBitmap out;
    ResampleBitmap(rgb, out, 6, 8, filter);
    for (int ch = 0; ch < 3; ++ch) {
      TIEBitmap one;
      // The reference page repeats one channel of the colour page in all three, so a filter that
      // mixes channels would give the two results different bytes.
      one.Allocate(9, 5, ie24RGB);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
          for (int k = 0; k < 3; ++k)
            one.GetScanline(y)[3 * x + k] = rgb.GetScanline(y)[3 * x + ch];
      TIEBitmap ref;
      ResampleBitmap(one, ref, 6, 8, filter);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x)
          ASSERT_EQ(out.GetScanline(y)[3 * x + ch], ref.GetScanline(y)[3 * x])
              << ResampleFilterName(filter) << " channel " << ch;
    }
  }
}

TEST(Resample, FastLinearAveragesWhenHalving) {
  TIEBitmap src;
  MakeGray24(src, {{10, 20, 60, 200}});
  TIEBitmap out;
  ResampleBitmap(src, out, 2, 1, rfFastLinear);
  // With a scale of 2, the first output averages source columns 0 to 2.
  EXPECT_EQ(Gray(out), (Rows{{30, 60}}));  // (10 + 20 + 60) / 3, then column 2 alone
  // A scale of exactly 1 takes the averaging branch: i and i + 1.
  ResampleBitmap(src, out, 4, 2, rfFastLinear);
  // From 4 to 4 columns, pixel i is the mean of columns i and i + 1: (10 + 20) / 2 = 15, (20 + 60)
  // / 2 = 40, (60 + 200) / 2 = 130, and the last column stands alone at 200; the height goes from
  // 1 to 2 and repeats the row.
  EXPECT_EQ(Gray(out), (Rows{{15, 40, 130, 200}, {15, 40, 130, 200}}));
}

TEST(Resample, BilinearDoublingTakesTheRightEdge) {
  TIEBitmap src;
  MakeGray24(src, {{10, 20, 60}});
  TIEBitmap out;
  // Going from 3 to 6 columns, output 0 is the mean of 10 and 20, which is 15, and output 1 lands
  // on source column 1, which is 20.
  ResampleBitmap(src, out, 6, 1, rfBilinear);
  EXPECT_EQ(Gray(out)[0][0], 15);
  EXPECT_EQ(Gray(out)[0][1], 20);
}

TEST(Resample, KernelWithoutWeightStillGivesAValue) {
  // A reduction so strong that every rounded nearest weight is 0.
  TIEBitmap src;
  // At 1030 to 2, each output covers a 515-pixel span, so each nearest weight rounds to 0.
  src.Allocate(1030, 1, ie24RGB);
  src.Fill(0xFFFFFF);
  TIEBitmap out;
  ResampleBitmap(src, out, 2, 1, rfNearest);
  ASSERT_EQ(out.Width(), 2);
  // Even with no weight at all, the output keeps its full width and is given a value, here 0.
  EXPECT_EQ(Gray(out), (Rows{{0, 0}}));
}

// Each case checks both the predicted format and the format ResampleBitmap actually produces; same
// means the target keeps the 6 x 4 source size, otherwise it is 9 x 3, wider but lower.
TEST(Resample, ResultFormats) {
  struct {
    TPagePixelFormat page;
    TResampleFilter filter;
    bool same;
    TPagePixelFormat want;
  } cases[] = {
      {ie24RGB, rfProjectBW, false, ie1g},  {ie24RGB, rfProjectWB, true, ie1g},
      {ie24RGB, rfBicubic, false, ie24RGB}, {ie24RGB, rfNone, false, ie24RGB},
      {ie1g, rfProjectWB, false, ie1g},     {ie1g, rfNone, false, ie1g},
      {ie1g, rfFastLinear, true, ie1g},     {ie1g, rfBilinear, true, ie1g},
      {ie1g, rfBicubic, true, ie1g},        {ie1g, rfBicubic, false, ie24RGB},
      {ie1g, rfLanczos3, true, ie24RGB},    {ie8g, rfTriangle, false, ie8g},
      {ie8g, rfProjectBW, false, ie1g},     {ieCMYK, rfBell, false, ie24RGB},
      {ie16g, rfNone, false, ie16g},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.page)) + " " + ResampleFilterName(c.filter));
    EXPECT_EQ(ResampleResultFormat(c.page, c.filter, c.same), c.want);
    TIEBitmap src, out;
    MakeRandom(src, 6, 4, c.page, 3);
    if (c.page == ieCMYK) src.Fill(0x808080);
    ResampleBitmap(src, out, c.same ? 6 : 9, c.same ? 4 : 3, c.filter);
    EXPECT_EQ(out.PixelFormat(), c.want);
    EXPECT_EQ(out.Width(), c.same ? 6 : 9);
    // A 1-bit page that comes out as 24-bit must be gray, with all three channels equal at each
    // pixel.
    if (c.page == ie1g && c.want == ie24RGB)
      for (int x = 0; x < out.Width(); ++x) {
        const uint8_t* p = out.GetScanline(1) + 3 * x;
        ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
      }
  }
}

TEST(Resample, TargetSizes) {
  struct {
    int w, h, nw, nh, tw, th;
  } cases[] = {
      {2480, 3508, 1280, -1, 1280, 1810},
      {2480, 3508, -1, 1280, 904, 1280},
      {100, 50, 0, 20, 100, 20},
      {100, 50, -30, -40, 30, 40},
      {100, 50, -1, 0, 1,
       50},  // -1 from a height of 0 is 0, raised to 1          {3, 1000, 1, -1, 1, 333},
      {1000, 3, 1, -1, 1, 1},
  };
  // -1 keeps the aspect ratio with truncation (3508 x 1280 / 2480 = 1810.6 gives 1810, and 2480 x
  // 1280 / 3508 = 904.9 gives 904), 0 keeps the source size, another negative value is used as a
  // size without its sign, and a result of 0 is raised to 1.
  for (const auto& c : cases) {
    int tw, th;
    ResampleTargetSize(c.w, c.h, c.nw, c.nh, tw, th);
    EXPECT_EQ(tw, c.tw) << c.w << 'x' << c.h << " to " << c.nw << ',' << c.nh;
    EXPECT_EQ(th, c.th) << c.w << 'x' << c.h << " to " << c.nw << ',' << c.nh;
  }
}

TEST(Resample, BilevelInterpolationAndBoxAverage) {
  TIEBitmap bits;
  MakeBits(bits, {"#...", "##..", "###.", "####"});
  TIEBitmap out;
  // Reduction in both directions: box average, 255 per white pixel.
  ResampleBitmap(bits, out, 2, 2, rfBicubic);
  // The top-left box is rows 0 to 1 and columns 0 to 1, with one white pixel of four: 255 / 4 =
  // 63. The top-right box is columns 1 to 3, with five white of six: 1275 / 6 = 212.
  ASSERT_EQ(out.PixelFormat(), ie24RGB);
  // fx = fy = 2: rows/columns Trunc(2i - 1) .. Trunc(1 + 2i), clamped.
  EXPECT_EQ(Gray(out), (Rows{{63, 212}, {0, 85}}));
  // Enlarging: point interpolation between 0 and 255.
  MakeBits(bits, {"#."});
  ResampleBitmap(bits, out, 4, 1, rfFastLinear);
  // Source "#." becomes 0 and 255; the enlarged row moves from one to the other, and the last two
  // pixels hold 255.
  EXPECT_EQ(Gray(out), (Rows{{0, 127, 255, 255}}));
  // Same size: a plain copy that stays bilevel.
  MakeBits(bits, {"#.#", "..#"});
  ResampleBitmap(bits, out, 3, 2, rfFastLinear);
  // A 1-bit page resampled to its own size is copied and keeps its 1-bit format.
  EXPECT_EQ(test::Bits(out), (std::vector<std::string>{"#.#", "..#"}));
}

// The reductions the deskew command uses, on pages wide enough for the
// word-at-a-time paths (and their ragged ends), against the box means
// written out directly.
TEST(Resample, ReductionsMatchTheBoxMeansWrittenOut) {
  // trunc rounds toward zero, so a box start of -0.8 becomes 0 even before the clamp.
  auto trunc = [](double v) { return static_cast<int>(std::trunc(v)); };
  // 1-bit: the white share of a box, 255 per white pixel; small boxes, boxes
  // of up to 255 rows and taller ones are counted apart.
  for (auto [w, h, w2, h2] : {std::array{37, 29, 23, 9}, std::array{2480, 600, 926, 224},
                              std::array{1000, 700, 3, 2}, std::array{1000, 200, 3, 1}}) {
    TIEBitmap bits, out;
    MakeRandom(bits, w, h, ie1g, 17);
    ResampleBitmap(bits, out, w2, h2, rfFastLinear);
    const double fx = static_cast<double>(w) / w2, fy = static_cast<double>(h) / h2;
    const Rows got = Gray(out);
    for (int j = 0; j < h2; ++j)
      for (int i = 0; i < w2; ++i) {
        // For 37 to 23 columns, fx is about 1.609, so output 1 covers columns trunc(0.80) = 0 to
        // trunc(2.41) = 2.
        const int c0 = std::clamp(trunc(fx * i - fx / 2), 0, w - 1);
        const int c1 = std::clamp(trunc(fx / 2 + fx * i), 0, w - 1);
        const int r0 = std::clamp(trunc(fy * j - fy / 2), 0, h - 1);
        const int r1 = std::clamp(trunc(std::trunc(fy) / 2 + fy * j), 0, h - 1);
        int ones = 0;
        for (int y = r0; y <= r1; ++y)
          for (int x = c0; x <= c1; ++x) ones += (bits.GetScanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
        // The white share uses integer division, so 255 x ones / area is truncated, not rounded.
        ASSERT_EQ(got[j][i], 255 * ones / ((r1 - r0 + 1) * (c1 - c0 + 1)))
            << w << 'x' << h << " at " << i << ',' << j;
      }
  }
  // 24-bit and gray fast linear, read in place: the mean of columns
  // q .. last, then of rows, per channel; 10000 -> 2 makes a mean of more
  // than 4096 samples, 3000 -> 2 rows a mean of more rows than 16-bit sums
  // hold, 1200 x 900 is split over threads and bands of rows.
  for (TPagePixelFormat f : {ie24RGB, ie8g})
    for (auto [w, h, w2, h2] : {std::array{61, 40, 23, 15}, std::array{10000, 3, 2, 1},
                                std::array{40, 3000, 7, 2}, std::array{1200, 900, 437, 328}}) {
      // n is the number of bytes per pixel: three for 24-bit, one for 8-bit gray.
      const int n = f == ie24RGB ? 3 : 1;
      TIEBitmap src, out;
      MakeRandom(src, w, h, f, 23);
      ResampleBitmap(src, out, w2, h2, rfFastLinear);
      ASSERT_EQ(out.PixelFormat(), f);
      const double sx = static_cast<double>(w2) / w, sy = static_cast<double>(h2) / h;
      std::vector<std::vector<int>> mid(h, std::vector<int>(n * w2));
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w2; ++i) {
          // Output column i covers source columns q to last. Since last is where the next output
          // starts, neighbouring outputs share a boundary column, and the final output column (i =
          // w2 - 1) takes a single column.
          const int q = std::min(w - 1, trunc(i / sx));
          // The tiny addend lets a quotient that should be a whole number, but comes out just
          // below it, still truncate up to that number. For 61 to 23, output 1 covers columns 2 to
          // 5.
          const int last = std::clamp(trunc(std::min(i + 1, w2 - 1) / sx + 0.0000000001), q, w - 1);
          for (int ch = 0; ch < n; ++ch) {
            int sum = 0;
            for (int x = q; x <= last; ++x) sum += src.GetScanline(y)[n * x + ch];
            // mid keeps each column mean already truncated to an integer, so the row pass averages
            // truncated values, as the product does.
            mid[y][n * i + ch] = sum / (last - q + 1);
          }
        }
      for (int j = 0; j < h2; ++j) {
        const int r = std::min(h - 1, trunc(j / sy));
        // Rows use the same start and end rule as columns, without the addend.
        const int r1 = std::clamp(trunc(std::min(j + 1, h2 - 1) / sy), r, h - 1);
        for (int s = 0; s < n * w2; ++s) {
          int sum = 0;
          for (int y = r; y <= r1; ++y) sum += mid[y][s];
          ASSERT_EQ(out.GetScanline(j)[s], sum / (r1 - r + 1)) << w << 'x' << h << " at " << s;
        }
      }
      // The same size is a copy, also into the bitmap it reads.
      ResampleBitmap(src, out, w, h, rfFastLinear);
      EXPECT_TRUE(test::SamePixels(out, src));
      out.Assign(src);
      ResampleBitmap(out, out, w, h, rfFastLinear);
      EXPECT_TRUE(test::SamePixels(out, src));
    }
}

// A reduction into the bitmap it reads gives what it gives into another.
TEST(Resample, ReductionIntoItsOwnSource) {
  for (TPagePixelFormat f : {ie1g, ie8g, ie24RGB})
    for (TResampleFilter filter : {rfFastLinear, rfBilinear, rfLanczos3}) {
      TIEBitmap src, expected, self;
      MakeRandom(src, 97, 61, f, 5);
      ResampleBitmap(src, expected, 40, 25, filter);
      self.Assign(src);
      // The same bitmap as source and target must give the same bytes as a separate target, for
      // each format and filter.
      ResampleBitmap(self, self, 40, 25, filter);
      EXPECT_TRUE(test::SamePixels(self, expected)) << f << ' ' << ResampleFilterName(filter);
    }
}

TEST(Resample, FilterNames) {
  TResampleFilter f;
  // Names match regardless of case, and the enum identifier itself is accepted too.
  ASSERT_TRUE(ResampleFilterFromName("bicubic", f));
  EXPECT_EQ(f, rfBicubic);
  ASSERT_TRUE(ResampleFilterFromName("rfProjectBW", f));
  EXPECT_EQ(f, rfProjectBW);
  ASSERT_TRUE(ResampleFilterFromName("FASTLINEAR", f));
  EXPECT_EQ(f, rfFastLinear);
  // An unknown name returns false.
  EXPECT_FALSE(ResampleFilterFromName("catrom", f));
}

}  // namespace
}  // namespace folivo
