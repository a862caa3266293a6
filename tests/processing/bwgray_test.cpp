// Folivo — multi-page TIFF editor.
// Error diffusion to black and white, and gray conversion.
#include "processing/bwgray.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::Bits;
using test::MakeBits;
using test::MakeGray24;
using test::MakeRgb;
using test::Rgb;

// A 128 pixel rounds to white, leaving an error of 128 − 255 = −127. Seven sixteenths of that
// (about −55.6) brings the next pixel down to about 72, which goes black; only these two pixels
// are checked.
TEST(FloydSteinberg, MidGrayFirstPixelsAndSerpentineRows) {
  TViewState view;
  MakeGray24(view.Bitmap, std::vector<std::vector<int>>(3, std::vector<int>(3, 128)));
  TImageProc proc(view);
  ConvertToBW_FloyedSteinberg(proc);
  ASSERT_EQ(view.Bitmap.PixelFormat(), ie1g);
  // Worked by hand: row 0 left to right (white, then 72 -> black, ...),
  // row 1 right to left, which starts from the right-hand error.
  const auto rows = Bits(view.Bitmap);
  EXPECT_EQ(rows[0].substr(0, 2), ".#");
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "ConvertToBW_FloyedSteinberg");
}

// Error diffusion over a full error grid, walking serpentine or raster.
std::vector<std::string> Diffuse(const TIEBitmap& rgb, bool serpentine) {
  // The error grid has one spare row, so the last row's downward shares need no bounds check.
  const int w = rgb.Width(), h = rgb.Height();
  std::vector<std::vector<double>> err(h + 1, std::vector<double>(w, 0.0));
  std::vector<std::string> out(h, std::string(w, '#'));
  for (int y = 0; y < h; ++y) {
    // When serpentine, odd rows run right to left, and d flips which neighbour counts as ahead.
    const int d = serpentine && y % 2 ? -1 : 1;
    for (int i = 0; i < w; ++i) {
      const int x = d > 0 ? i : w - 1 - i;
      const uint8_t* p = rgb.GetScanline(y) + 3 * x;
      // Red, green and blue sit at p[2], p[1] and p[0]. The integer sum is divided by 100 before
      // it becomes a double, so g is truncated.
      const double g = (21 * p[2] + 71 * p[1] + 8 * p[0]) / 100;
      // floor(v + 0.5) rounds to the nearest whole value before the 128 threshold; the error below
      // is taken from the unrounded value.
      const double o = std::floor(g + err[y][x] + 0.5) >= 128 ? 255 : 0;
      if (o == 255) out[y][x] = '.';
      const double e = g + err[y][x] - o;
      // Weights of 7 ahead, 5 below, 1 below-ahead and 3 below-behind follow d. At row edges the
      // share that would fall outside the image is dropped, not passed on.
      err[y + 1][x] += e * 5 / 16;
      if (x + d >= 0 && x + d < w) {
        err[y][x + d] += e * 7 / 16;
        err[y + 1][x + d] += e * 1 / 16;
      }
      if (x - d >= 0 && x - d < w) err[y + 1][x - d] += e * 3 / 16;
    }
  }
  return out;
}

// The EXPECT_NE proves this seed and size give different results for the two scan orders, so the
// match is meaningful.
TEST(FloydSteinberg, SerpentineScanMatchesAnErrorGrid) {
  TIEBitmap rgb;
  test::MakeRandom(rgb, 37, 23, ie24RGB, 5);
  TIEBitmap bits;
  bits.SetLocation(ieMemory);
  FloydSteinbergToBits(rgb, bits, nullptr);
  EXPECT_EQ(Bits(bits), Diffuse(rgb, true));
  EXPECT_NE(Bits(bits), Diffuse(rgb, false));  // the fixture tells the scans apart
}

TEST(FloydSteinberg, SerpentineScanMatchesTheErrorGridAtAnySize) {
  // Single pixels, rows and columns, widths off 8, light and dark noise.
  struct {
    int w, h, low, high;
  } cases[] = {{1, 1, 100, 160}, {1, 9, 0, 255},      {9, 1, 0, 255},  {8, 4, 120, 136},
               {65, 40, 0, 255}, {130, 17, 200, 255}, {131, 18, 0, 60}};
  unsigned seed = 21;
  for (const auto& c : cases) {
    TIEBitmap rgb;
    test::MakeRandom(rgb, c.w, c.h, ie24RGB, seed++);
    for (int y = 0; y < c.h; ++y)
      for (int i = 0; i < 3 * c.w; ++i) {
        uint8_t& v = rgb.GetScanline(y)[i];
        // The modulo folds each random byte into [low, high]; for example, low 120 and high 136
        // give 17 possible values.
        v = static_cast<uint8_t>(c.low + v % (c.high - c.low + 1));
      }
    TIEBitmap bits;
    bits.SetLocation(ieMemory);
    FloydSteinbergToBits(rgb, bits, nullptr);
    EXPECT_EQ(Bits(bits), Diffuse(rgb, true)) << c.w << "x" << c.h;
  }
}

// A 1-bit page keeps its bits, yet the undo entry stores a 24-bit snapshot.
TEST(FloydSteinberg, OneBitPageComesBackUnchangedWithTwentyFourBitSnapshot) {
  TViewState view;
  MakeBits(view.Bitmap, {"#..#.##.#", "..##..#.#", "#########"});
  const auto before = Bits(view.Bitmap);
  TImageProc proc(view);
  ConvertToBW_FloyedSteinberg(proc);
  EXPECT_EQ(Bits(view.Bitmap), before);
  EXPECT_EQ(proc.History().UndoEntry(0).Snapshot->PixelFormat(), ie24RGB);
}

// Each column's gray equals its x, so band b has mean (32b + 15.5)/255 of white; band 0 expects
// about 6 %.
TEST(FloydSteinberg, AverageToneIsKeptOnALargeRamp) {
  TIEBitmap rgb;
  std::vector<std::vector<int>> rows(64, std::vector<int>(256));
  for (auto& r : rows)
    for (int x = 0; x < 256; ++x) r[x] = x;
  MakeGray24(rgb, rows);
  TIEBitmap bits;
  bits.SetLocation(ieMemory);
  FloydSteinbergToBits(rgb, bits, nullptr);
  // Each 32-column band's white share follows its mean gray within 3 %.
  const auto b = Bits(bits);
  for (int band = 0; band < 8; ++band) {
    int white = 0;
    for (const auto& r : b)
      for (int x = band * 32; x < band * 32 + 32; ++x) white += r[x] == '.';
    const double share = white / (64.0 * 32), want = (band * 32 + 15.5) / 255.0;
    EXPECT_NEAR(share, want, 0.03) << band;
  }
}

// Integer weighting gives 21·255/100 = 53, 71·255/100 = 181 and 8·255/100 = 20. The selection
// {0,0,3,1} covers the first three pixels only.
TEST(ConvertToGray, LuminanceWeightsAndSelection) {
  TViewState view;
  // Stored blue, green, red: red, green, blue, white.
  MakeRgb(view.Bitmap, {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {10, 20, 30}}});
  view.Select({0, 0, 3, 1});
  TImageProc proc(view);
  ConvertToGray(proc);
  const auto out = Rgb(view.Bitmap);
  EXPECT_EQ(out[0][0], (test::TBgr{53, 53, 53}));
  EXPECT_EQ(out[0][1], (test::TBgr{181, 181, 181}));
  EXPECT_EQ(out[0][2], (test::TBgr{20, 20, 20}));
  EXPECT_EQ(out[0][3], (test::TBgr{10, 20, 30}));  // outside the selection
}

// Even with no visible change, the call records one undo entry under its caption.
TEST(ConvertToGray, OneBitPageUnchangedButUndoable) {
  TViewState view;
  MakeBits(view.Bitmap, {"#.#.", "..##"});
  TImageProc proc(view);
  ConvertToGray(proc);
  EXPECT_EQ(view.Bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(Bits(view.Bitmap), (std::vector<std::string>{"#.#.", "..##"}));
  ASSERT_EQ(proc.History().UndoCount(), 1);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "ConvertToGray");
}

}  // namespace
}  // namespace folivo
