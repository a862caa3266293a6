// Folivo — multi-page TIFF editor.
// Gaussian blur and edge-guided sharpening.
#include "processing/sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::Gray;
using test::MakeBits;
using test::MakeGray24;
using test::SamePixels;

// The blur written plainly: every tap of every sample, edge samples
// repeated, rows first into bytes, then columns.
void PlainBlur(TIEBitmap& b, double radius) {
  // Only ie8g counts as one byte per pixel; every other format is read as three.
  const int ch = b.PixelFormat() == ie8g ? 1 : 3, w = b.Width(), h = b.Height();
  const TBlurKernel kernel = MakeBlurKernel(radius);
  // Weights are centred on index 100, so tap k is Weights[100 + k]; the half widths tested below
  // stay within that range (79 at radius 20).
  const int r = kernel.HalfWidth;
  std::vector<uint8_t> tmp(static_cast<size_t>(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        // The accumulator starts at 32768, half of 65536, so the >> 16 rounds to nearest; the
        // weights sum to about 65536.
        int32_t acc = 32768;
        for (int k = -r; k <= r; ++k)
          acc += kernel.Weights[100 + k] * b.GetScanline(y)[std::clamp(x + k, 0, w - 1) * ch + c];
        // The min clips sums that land above 255 because the weights can add up to slightly more
        // than 65536.
        tmp[(static_cast<size_t>(y) * w + x) * ch + c] =
            static_cast<uint8_t>(std::min(acc >> 16, 255));
      }
  // The vertical pass reads the rounded bytes of the horizontal pass, so rounding happens between
  // passes, as in the product.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        int32_t acc = 32768;
        for (int k = -r; k <= r; ++k)
          acc += kernel.Weights[100 + k] *
                 tmp[(static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x) * ch + c];
        b.GetScanline(y)[x * ch + c] = static_cast<uint8_t>(std::min(acc >> 16, 255));
      }
}

// The sharpening step written plainly, on the product's own edge map.
void PlainAutoSharp(TIEBitmap& b, int intensity, double rate) {
  const int W = b.Width(), H = b.Height();
  TIEBitmap map;
  // The edge map is made 8-bit and blurred with radius 4; pixels near edges get low values, which
  // turns the sharpening strength up.
  ShenCastanEdges(b, rate, map);
  map.ConvertTo(ie8g);
  BlurBitmap(map, 4, nullptr);
  TIEBitmap src;
  // Neighbours are read from an untouched copy, so pixels already sharpened never feed into later
  // ones.
  src.Assign(b);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // A map value of 0 gives the full intensity and 255 gives none; with intensity 68 and a map
      // value of 0, s is 68, so the factor is 6.8.
      const double s = std::nearbyint((255 - map.GetScanline(y)[x]) / 255.0 * intensity);
      int sum[3] = {0, 0, 0}, count = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          // The window is 5 x 5 without the centre row and column, which leaves at most 16
          // neighbours; for a one-pixel-wide page none remain, and the mean falls back to the
          // pixel itself.
          if (dx == 0 || dy == 0 || y + dy < 0 || y + dy >= H || x + dx < 0 || x + dx >= W)
            continue;
          for (int c = 0; c < 3; ++c) sum[c] += src.GetScanline(y + dy)[3 * (x + dx) + c];
          ++count;
        }
      for (int c = 0; c < 3; ++c) {
        const int v = src.GetScanline(y)[3 * x + c];
        const int mean = count ? sum[c] / count : v;
        // The result is v plus (v - mean) times s / 10, truncated, then clamped: v = 100, mean 90
        // and s 68 give 168.
        const double o = std::trunc((v - mean) * (s / 10) + v);
        b.GetScanline(y)[3 * x + c] = static_cast<uint8_t>(std::clamp(o, 0.0, 255.0));
      }
    }
}

struct TSizeCase {
  int w, h;
  TPagePixelFormat format;
  double radius;
};
// Widths off multiples of 4 and 8, pages narrower or lower than the kernel,
// single pixels, rows and columns.
constexpr TSizeCase kSizes[] = {
    {1, 1, ie24RGB, 20},    {1, 1, ie8g, 1},         {1, 37, ie24RGB, 3},   {45, 1, ie8g, 2.5},
    {7, 5, ie24RGB, 1.5},   {33, 9, ie8g, 4},        {130, 3, ie24RGB, 20}, {5, 190, ie8g, 20},
    {61, 47, ie24RGB, 2.5}, {200, 170, ie24RGB, 20}, {203, 77, ie8g, 0.3},
};

TEST(BlurKernel, HalfWidths) {
  struct {
    double radius;
    int half;
  } cases[] = {{1, 4}, {4, 17}, {20, 79}, {0.01, 1}};
  for (auto c : cases) {
    const TBlurKernel k = MakeBlurKernel(c.radius);
    EXPECT_EQ(k.HalfWidth, c.half) << c.radius;
    int sum = 0;
    for (int w : k.Weights) sum += w;
    // The integer weights must sum to 65536, give or take 101.
    EXPECT_NEAR(sum, 65536, 101) << c.radius;
  }
}

TEST(Blur, StepFollowsTheExactGaussianWithEdgeRepeat) {
  // One row of 40 gray pixels: a step 20 -> 220 at 20; rows are equal, so
  // the vertical pass keeps them.
  std::vector<int> row(40);
  for (int x = 0; x < 40; ++x) row[x] = x < 20 ? 20 : 220;
  TIEBitmap b;
  MakeGray24(b, {row, row, row});
  BlurBitmap(b, 2.5, nullptr);
  double s = 0;
  // The exact Gaussian uses the radius as its sigma, sums taps out to 100 and normalises by their
  // total; the clamped index repeats the edge samples.
  for (int k = -100; k <= 100; ++k) s += std::exp(-(k / 2.5) * (k / 2.5) / 2);
  for (int x = 0; x < 40; ++x) {
    double want = 0;
    for (int k = -100; k <= 100; ++k)
      want += std::exp(-(k / 2.5) * (k / 2.5) / 2) / s * row[std::clamp(x + k, 0, 39)];
    // The product's fixed-point result may differ from the exact value by at most 1.
    for (int y = 0; y < 3; ++y) EXPECT_NEAR(Gray(b)[y][x], want, 1.0) << x;
  }
}

TEST(Blur, SameBytesAsThePlainConvolution) {
  unsigned seed = 1;
  for (const TSizeCase& c : kSizes) {
    TIEBitmap b, want;
    // Each size case gets its own seed, so the cases do not share pixel content.
    test::MakeRandom(b, c.w, c.h, c.format, seed++);
    want.Assign(b);
    BlurBitmap(b, c.radius, nullptr);
    PlainBlur(want, c.radius);
    EXPECT_TRUE(SamePixels(b, want)) << c.w << "x" << c.h << " r " << c.radius;
  }
}

TEST(Blur, MaskedSelectionBlursTheRectangleAndKeepsTheRest) {
  TViewState view;
  test::MakeRandom(view.Bitmap, 29, 23, ie24RGB, 9);
  TIEBitmap page, region;
  page.Assign(view.Bitmap);
  region.Allocate(13, 11, ie24RGB);
  for (int y = 0; y < 11; ++y)
    std::memcpy(region.GetScanline(y), page.GetScanline(y + 5) + 3 * 3, 13 * 3);
  PlainBlur(region, 6);
  view.Select({3, 5, 16, 16});
  TImageProc proc(view);
  Blur(proc, 6);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 29; ++x) {
      const bool in = x >= 3 && x < 16 && y >= 5 && y < 16;
      const uint8_t* want =
          in ? region.GetScanline(y - 5) + 3 * (x - 3) : page.GetScanline(y) + 3 * x;
      ASSERT_EQ(std::memcmp(view.Bitmap.GetScanline(y) + 3 * x, want, 3), 0) << x << "," << y;
    }
}

TEST(Blur, UniformStaysAndOneBitBecomesGrayWithSelection) {
  TViewState view;
  MakeGray24(view.Bitmap, std::vector<std::vector<int>>(12, std::vector<int>(9, 77)));
  TIEBitmap before;
  before.Assign(view.Bitmap);
  TImageProc proc(view);
  Blur(proc, 20);
  EXPECT_TRUE(SamePixels(view.Bitmap, before));
  // The caption prints the radius without a trailing zero, and history entries are numbered in the
  // order the commands ran.
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "Blur 20");
  Blur(proc, 0);
  EXPECT_TRUE(SamePixels(view.Bitmap, before));
  EXPECT_EQ(proc.History().UndoEntry(1).Caption, "Blur 0");

  TViewState bits;
  MakeBits(bits.Bitmap, {"#.#.#.#.", "#.#.#.#.", "#.#.#.#."});
  bits.Select({4, 0, 8, 3});
  TImageProc p2(bits);
  Blur(p2, 1.5);
  // A 1-bit page is converted to 8-bit gray as a whole, even though only the selection is blurred.
  ASSERT_EQ(bits.Bitmap.PixelFormat(), ie8g);
  EXPECT_EQ(p2.History().UndoEntry(0).Caption, "Blur 1.5");
  const auto g = Gray(bits.Bitmap);
  // Outside the selection, black bits become 0 and white bits 255; inside, the alternating bits
  // blur toward each other.
  EXPECT_EQ(g[1][0], 0);  // outside: converted only
  EXPECT_EQ(g[1][1], 255);
  EXPECT_GT(g[1][4], 0);
  EXPECT_LT(g[1][5], 255);
}

TEST(AutoSharp, UniformStaysAndStrongEdgesOvershoot) {
  TViewState flat;
  MakeGray24(flat.Bitmap, std::vector<std::vector<int>>(20, std::vector<int>(20, 140)));
  TIEBitmap before;
  before.Assign(flat.Bitmap);
  TImageProc proc(flat);
  AutoSharp(proc, 68, 0.035);
  EXPECT_TRUE(SamePixels(flat.Bitmap, before));
  // The caption is the bare command name, with no parameters.
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "AutoSharp");

  // A vertical step 80 | 170 in a 64 x 64 page: next to the step the dark
  // side goes darker and the bright side brighter; far from it nothing
  // changes.
  std::vector<std::vector<int>> rows(64, std::vector<int>(64));
  for (auto& r : rows)
    for (int x = 0; x < 64; ++x) r[x] = x < 32 ? 80 : 170;
  TViewState step;
  MakeGray24(step.Bitmap, rows);
  TImageProc p2(step);
  AutoSharp(p2, 68, 0.035);
  const auto g = Gray(step.Bitmap);
  EXPECT_LT(g[30][31], 80);
  EXPECT_GT(g[30][32], 170);
  // Sixteen pixels from the step the edge map has nothing, so the values stay exactly as they
  // were.
  EXPECT_EQ(g[30][16], 80);
  EXPECT_EQ(g[30][48], 170);
}

TEST(AutoSharp, SameBytesAsThePlainNeighbourhoodMean) {
  unsigned seed = 40;
  for (const TSizeCase& c : kSizes) {
    // PlainAutoSharp reads three bytes per pixel, so only the 24-bit size cases are compared.
    if (c.format != ie24RGB) continue;
    TIEBitmap b, want;
    test::MakeRandom(b, c.w, c.h, ie24RGB, seed++);
    // Smooth areas and edges, not just noise, so the edge map has both.
    for (int y = 0; y < c.h; ++y)
      for (int i = 0; i < 3 * c.w; ++i)
        if ((i / 3 + y) % 17 < 9) b.GetScanline(y)[i] = static_cast<uint8_t>(40 + (i / 3) % 5);
    want.Assign(b);
    AutoSharpBitmap(b, 68, 0.035, nullptr);
    PlainAutoSharp(want, 68, 0.035);
    EXPECT_TRUE(SamePixels(b, want)) << c.w << "x" << c.h;
  }
}

// FNV-1a over the used bytes of every row.
uint64_t PixelHash(const TIEBitmap& b) {
  uint64_t h = 1469598103934665603ull;
  // Bytes per row are rounded up from width times bits per pixel, so padding at the end of a row
  // never enters the hash.
  const int bytes = (b.Width() * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y)
    for (int i = 0; i < bytes; ++i) h = (h ^ b.GetScanline(y)[i]) * 1099511628211ull;
  return h;
}

TEST(AutoSharp, EdgeMapOfAPageSplitOverThreadsIsPinned) {
  // Large enough for the passes to run on several threads; the hash is
  // that of the single-threaded float arithmetic.
  TIEBitmap b;
  test::MakeRandom(b, 620, 430, ie24RGB, 77);
  for (int y = 0; y < 430; ++y)
    for (int i = 0; i < 3 * 620; ++i)
      if ((i / 3 + y) % 23 < 12) b.GetScanline(y)[i] = static_cast<uint8_t>(200 - (i / 3) % 3);
  TIEBitmap edges;
  ShenCastanEdges(b, 0.035, edges);
  // The expected hash is fixed, so any change to the edge arithmetic, or to how the passes are
  // split over threads, shows up here.
  EXPECT_EQ(PixelHash(edges), 0x8ea57ccd7bf42716ull);
}

TEST(AutoSharp, EdgeMapBordersAndOtherFormats) {
  std::vector<std::vector<int>> rows(40, std::vector<int>(40, 200));
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) rows[y][x] = 30;
  TIEBitmap b;
  MakeGray24(b, rows);
  TIEBitmap edges;
  ShenCastanEdges(b, 0.035, edges);
  ASSERT_EQ(edges.PixelFormat(), ie1g);
  const auto bits = test::Bits(edges);
  int black = 0;
  for (int y = 0; y < 40; ++y) {
    // The left column and the bottom row of the edge map are never marked.
    EXPECT_EQ(bits[y][0], '.');
    for (char c : bits[y]) black += c == '#';
  }
  EXPECT_EQ(bits[39], std::string(40, '.'));
  EXPECT_GT(black, 20);          // the square's outline is found
  EXPECT_EQ(bits[20][20], '.');  // flat inside

  // 1-bit and 8-bit pages are converted, not read as 24-bit rows.
  for (TPagePixelFormat f : {ie1g, ie8g}) {
    TViewState view;
    test::MakeRandom(view.Bitmap, 23, 9, f, 6);
    TImageProc proc(view);
    AutoSharp(proc, 68, 0.035);
    // Any page AutoSharp works on ends up as 24-bit at its original width.
    EXPECT_EQ(view.Bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(view.Bitmap.Width(), 23);
  }
}

}  // namespace
}  // namespace folivo
