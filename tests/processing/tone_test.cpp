// Folivo — multi-page TIFF editor.
// Negative, histogram, level stretch, brightness/contrast, gamma and the
// automatic contrast.
#include "processing/tone.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::Bits;
using test::MakeBits;
using test::MakeGray24;
using test::MakeRandom;
using test::Rgb;
using test::SamePixels;

TEST(MapRgbTables, EveryChannelThroughItsOwnTable) {
  // Three unrelated tables on pages of odd widths, single pixels and one
  // large enough for several threads.
  uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint8_t>(i * 7 + 3);
    green[i] = static_cast<uint8_t>(255 - i);
    blue[i] = static_cast<uint8_t>(i / 2 + 100);
  }
  const int sizes[][2] = {{1, 1}, {5, 1}, {1, 6}, {13, 7}, {701, 389}};
  unsigned seed = 11;
  for (const auto& size : sizes) {
    TIEBitmap page, before;
    MakeRandom(page, size[0], size[1], ie24RGB, seed++);
    before.Assign(page);
    MapRgbTables(page, red, green, blue, nullptr);
    bool same = true;
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const uint8_t* p = before.GetScanline(y) + 3 * x;
        const uint8_t* q = page.GetScanline(y) + 3 * x;
        // Byte 0 of a 24-bit pixel is blue and byte 2 is red, so q[0] is looked up in the blue
        // table and q[2] in the red one.
        same = same && q[0] == blue[p[0]] && q[1] == green[p[1]] && q[2] == red[p[2]];
      }
    EXPECT_TRUE(same) << size[0] << "x" << size[1];
  }
}

// The formats run over 1-bit, 8-bit, 24-bit and 16-bit pages. One Negative must change the page
// and keep its format. A second one must restore the first bytes, and the newest undo entry
// carries the caption "Negative".
TEST(Negative, TwiceRestoresAndOneBitStaysOneBit) {
  for (TPagePixelFormat f : {ie1g, ie8g, ie24RGB, ie16g}) {
    TViewState view;
    MakeRandom(view.Bitmap, 13, 5, f, 3);
    TIEBitmap before;
    before.Assign(view.Bitmap);
    TImageProc proc(view);
    Negative(proc);
    EXPECT_EQ(view.Bitmap.PixelFormat(), f);
    EXPECT_FALSE(SamePixels(view.Bitmap, before)) << PixelFormatName(f);
    Negative(proc);
    EXPECT_TRUE(SamePixels(view.Bitmap, before)) << PixelFormatName(f);
    EXPECT_EQ(proc.History().UndoEntry(0).Caption, "Negative");
  }
  TViewState view;
  MakeBits(view.Bitmap, {"#..##.#.#.", ".........."});
  TImageProc proc(view);
  Negative(proc);
  // Every '#' and '.' trades places, and the all-'.' second row becomes all '#'.
  EXPECT_EQ(Bits(view.Bitmap), (std::vector<std::string>{".##..#.#.#", "##########"}));
}

TEST(Negative, SelectionLimitsTheChange) {
  TViewState view;
  MakeGray24(view.Bitmap, {{10, 20, 30}});
  // The selection rectangle takes in only the middle of the three pixels, so only 20 becomes 255 -
  // 20 = 235.
  view.Select({1, 0, 2, 1});
  TImageProc proc(view);
  Negative(proc);
  EXPECT_EQ(test::Gray(view.Bitmap), (std::vector<std::vector<int>>{{10, 235, 30}}));
}

// The page has three '#' and three '.' pixels. Each end of the histogram therefore counts 3, and
// the green counts sum to the six pixels.
TEST(GetHistogram, OneBitPageIsConvertedAndCountedAtTheEnds) {
  TViewState view;
  MakeBits(view.Bitmap, {"#..", "##."});
  TImageProc proc(view);
  THistogram h;
  GetHistogram(proc, h);
  EXPECT_EQ(view.Bitmap.PixelFormat(), ie24RGB);
  // Converting the 1-bit page to 24-bit for counting leaves no undo entry.
  EXPECT_EQ(proc.History().UndoCount(), 0);
  EXPECT_EQ(h[0].Red, 3u);
  EXPECT_EQ(h[0].Gray, 3u);
  EXPECT_EQ(h[255].Blue, 3u);
  EXPECT_EQ(h[255].Gray, 3u);
  uint32_t total = 0;
  for (const auto& e : h) total += e.Green;
  EXPECT_EQ(total, 6u);
}

TEST(GetHistogram, CountsOnlyInsideTheMask) {
  TViewState view;
  // Blue, green, red stored.
  test::MakeRgb(view.Bitmap, {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}});
  view.Select({0, 0, 2, 2});
  TIEBitmap& mask = view.SelectionMask();
  mask.SetLocation(ieMemory);
  mask.Allocate(2, 2, ie1g);
  mask.Fill(0);
  // Bits run from the high end, 0x80 being x = 0, so 0x40 in row 1 marks x = 1 there.
  mask.GetScanline(1)[0] = 0x40;  // pixel (1, 1) only
  TImageProc proc(view);
  THistogram h;
  GetHistogram(proc, h);
  // Pixel (1, 1) is stored as blue 10, green 11, red 12. Red 3 belongs to pixel (0, 0), which lies
  // outside the mask and gets no count.
  EXPECT_EQ(h[12].Red, 1u);
  EXPECT_EQ(h[11].Green, 1u);
  EXPECT_EQ(h[10].Blue, 1u);
  EXPECT_EQ(h[3].Red, 0u);
  EXPECT_EQ(h[Luminance(12, 11, 10)].Gray, 1u);
}

TEST(HistEqualize, StretchThenScale) {
  const auto t = HistEqualizeTable(30, 220);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[30], 0);
  EXPECT_EQ(t[220], 249);
  EXPECT_EQ(t[255], 255);
  const auto edge = HistEqualizeTable(255, 0);  // both divisors replaced
  EXPECT_EQ(edge[255], 0);
  // With the full range 0 to 255 as levels, an inner value such as 77 comes out unchanged.
  EXPECT_EQ(HistEqualizeTable(0, 255)[77], 77);
}

// Equal low and high colours must leave the pixels alone yet still push an undo entry. A real
// range afterwards must change them.
TEST(HistEqualize, EqualColoursChangeNothingButTakeTheSnapshot) {
  TViewState view;
  MakeRandom(view.Bitmap, 9, 4, ie24RGB, 8);
  TIEBitmap before;
  before.Assign(view.Bitmap);
  TImageProc proc(view);
  HistEqualize(proc, {40, 40, 40}, {40, 40, 40});
  EXPECT_TRUE(SamePixels(view.Bitmap, before));
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "HistEqualize");
  HistEqualize(proc, {30, 30, 30}, {220, 220, 220});
  EXPECT_FALSE(SamePixels(view.Bitmap, before));
}

TEST(BrightnessContrast, TableFigures) {
  struct {
    int brightness, contrast, in, out;
  } cases[] = {
      {0, 0, 0, 0},       {0, 0, 77, 77},     {0, 0, 255, 255},    {-100, 0, 0, 1},
      {-100, 0, 255, 1},  {0, -100, 0, 170},  {0, -100, 255, 170}, {0, 100, 171, 234},
      {0, 100, 169, 106}, {0, 100, 255, 255}, {100, 0, 100, 199},  {100, 0, 200, 255},
      {0, 50, 100, 71},  // 170 - 70 x 1.41421...
  };
  // One table entry is checked per case. With contrast -100 every input flattens to 170, and with
  // brightness -100 to 1. Brightness 100 moves 100 to 199 and clips 200 at 255.
  for (const auto& c : cases)
    EXPECT_EQ(BrightnessContrastTable(c.brightness, c.contrast)[c.in], c.out)
        << c.brightness << " " << c.contrast << " " << c.in;
}

TEST(BrightnessContrast, NeutralAndSaturation) {
  TViewState view;
  MakeRandom(view.Bitmap, 17, 6, ie24RGB, 4);
  TIEBitmap before;
  before.Assign(view.Bitmap);
  TImageProc proc(view);
  // Zero for all three settings keeps every byte but still records a snapshot under the function's
  // own caption.
  AdjustBrightnessContrastSaturation(proc, 0, 0, 0);
  EXPECT_TRUE(SamePixels(view.Bitmap, before));
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "AdjustBrightnessContrastSaturation");

  // Saturation -100: S = 0, so sat is 0 and every channel becomes
  // base[r + g + b] = (r + g + b) div 3.
  TViewState colour;
  // The pixel is stored as blue 30, green 60, red 150. The sum is 240 and 240 div 3 = 80.
  test::MakeRgb(colour.Bitmap, {{{30, 60, 150}}});
  TImageProc p2(colour);
  AdjustBrightnessContrastSaturation(p2, 0, 0, -100);
  EXPECT_EQ(Rgb(colour.Bitmap)[0][0], (test::TBgr{80, 80, 80}));
}

TEST(Gamma, TableAndChannelSet) {
  // Gamma 2.0 lifts 64 to 128 and gamma 0.5 takes 128 back to 64, while 0 stays 0.
  EXPECT_EQ(GammaTable(2.0)[64], 128);
  EXPECT_EQ(GammaTable(2.0)[0], 0);
  EXPECT_EQ(GammaTable(0.5)[128], 64);
  TViewState view;
  MakeGray24(view.Bitmap, {{64, 64}, {64, 64}});
  TImageProc proc(view);
  // In the channel set, 1 picks red alone and 7 picks all three, so only the stored red byte goes
  // from 64 to 128.
  GammaCorrect(proc, 2.0, 1);  // red only
  EXPECT_EQ(Rgb(view.Bitmap)[0][0], (test::TBgr{64, 64, 128}));
  GammaCorrect(proc, 0, 7);  // refused, no snapshot
  // A NaN gamma is refused like zero, so the history still holds only the entry from the red-only
  // call.
  GammaCorrect(proc, std::nan(""), 7);
  EXPECT_EQ(proc.History().UndoCount(), 1);
}

TEST(Gamma, OneBitPageIsConvertedNotMisread) {
  TViewState view;
  MakeBits(view.Bitmap, {"#.#.#.#.#.", ".........."});
  TImageProc proc(view);
  // The bits are converted to 24-bit before gamma, so they come out as exactly 0 and 255. The
  // snapshot keeps the page as it was, 1-bit.
  GammaCorrect(proc, 2.0, 7);
  ASSERT_EQ(view.Bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(test::Gray(view.Bitmap)[0], (std::vector<int>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(proc.History().UndoEntry(0).Snapshot->PixelFormat(), ie1g);
}

TEST(AutoContrast, LevelsFromTheGrayCounts) {
  THistogram h{};
  // 100 x 100 page: T = min(39, 100) = 39.
  h[60].Gray = 5000;
  h[180].Gray = 5000;
  int low, high;
  AutoContrastLevels(h, 10000, low, high);
  EXPECT_EQ(low, 30);
  EXPECT_EQ(high, 220);

  THistogram ends{};
  ends[0].Gray = 5000;
  ends[255].Gray = 5000;
  // Spikes at both ends give the whole range, so there is nothing to stretch.
  AutoContrastLevels(ends, 10000, low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 255);

  // Sparse tails below both thresholds are skipped.
  THistogram tails{};
  tails[5].Gray = 10;
  tails[20].Gray = 4990;
  tails[240].Gray = 4990;
  tails[250].Gray = 10;
  AutoContrastLevels(tails, 10000, low, high);
  EXPECT_EQ(low, 20);
  EXPECT_EQ(high, 240);
}

// Half the 16 x 16 page is 60 and half 180, the same split as the histogram test. AutoContrast
// should therefore apply the table for levels 30 and 220 and record it under the HistEqualize
// caption.
TEST(AutoContrast, StretchesThePage) {
  TViewState view;
  std::vector<std::vector<int>> rows(16, std::vector<int>(16, 60));
  for (int y = 8; y < 16; ++y) rows[y].assign(16, 180);
  MakeGray24(view.Bitmap, rows);
  TImageProc proc(view);
  AutoContrast(proc);
  const auto t = HistEqualizeTable(30, 220);
  EXPECT_EQ(test::Gray(view.Bitmap)[0][0], t[60]);
  EXPECT_EQ(test::Gray(view.Bitmap)[15][0], t[180]);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "HistEqualize");
}

}  // namespace
}  // namespace folivo

namespace folivo {
namespace {

// Sources of every kind a page view holds, each with the targets a preview
// meets: none yet, the last preview (same size, other pixels, an alpha), a
// page of another size and format, and the source itself.
struct TIntoCase {
  const char* name;
  TPagePixelFormat format;
  int width, height;
  bool alpha;
};
const TIntoCase kIntoCases[] = {{"24-bit", ie24RGB, 37, 11, false},
                                {"24-bit with alpha", ie24RGB, 9, 5, true},
                                {"1-bit", ie1g, 21, 4, false},
                                {"8-bit gray", ie8g, 13, 6, false},
                                {"large 24-bit", ie24RGB, 700, 420, false}};

void MakeSource(const TIntoCase& c, TIEBitmap& b) {
  // The seed comes from the size, so each case gets its own fixed pixels. Alpha bytes wrap modulo
  // 256, e.g. x = 8, y = 4 gives 324, stored as 68.
  test::MakeRandom(b, c.width, c.height, c.format, c.width * 31 + c.height);
  if (c.alpha) {
    TIEBitmap* a = b.AlphaChannel();
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) a->GetScanline(y)[x] = static_cast<uint8_t>(x * 40 + y);
  }
}

// Each target state for one source: what the function makes of it.
void ForEachTarget(const TIntoCase& c,
                   const std::function<void(const TIEBitmap& source, TIEBitmap& target)>& run,
                   const TIEBitmap& expected) {
  const char* states[] = {"empty", "last preview", "other page", "in place"};
  for (const char* state : states) {
    TIEBitmap source, target;
    MakeSource(c, source);
    // The stale preview has the source's size but other pixels and an alpha of 17. The function
    // must replace both, not keep them.
    if (std::string(state) == "last preview") {
      test::MakeRandom(target, c.width, c.height, ie24RGB, 99);
      target.AlphaChannel()->Fill(17);
    } else if (std::string(state) == "other page") {
      // The other page is 5 x 3 and 8-bit gray, so the target has to be reshaped to the source's
      // size and format.
      test::MakeRandom(target, 5, 3, ie8g, 98);
    }
    if (std::string(state) == "in place") {
      // Source and target are the same bitmap here, so the function must give the right bytes when
      // reading and writing one page.
      run(source, source);
      EXPECT_TRUE(SamePixels(source, expected)) << c.name << ", " << state;
    } else {
      run(source, target);
      EXPECT_TRUE(SamePixels(target, expected)) << c.name << ", " << state;
    }
  }
}

// One pass into the target gives the bytes of the two operations on a copy.
TEST(BrightnessContrastGammaInto, SameBytesAsTheTwoOperations) {
  const struct {
    int brightness, contrast;
    double gamma;
  } settings[] = {{0, 0, 1.0}, {40, 20, 2.0}, {-100, 100, 0.1}, {512, -100, 10.0}, {7, 3, -1.0}};
  for (const TIntoCase& c : kIntoCases)
    for (auto s : settings) {
      TViewState view;
      MakeSource(c, view.Bitmap);
      TImageProc proc(view);
      // The reference result is built by the two undoable operations on a view, with saturation 0
      // and gamma on all three channels. view.Bitmap then becomes the expected page.
      AdjustBrightnessContrastSaturation(proc, s.brightness, s.contrast, 0);
      GammaCorrect(proc, s.gamma, 7);
      ForEachTarget(
          c,
          [&](const TIEBitmap& source, TIEBitmap& target) {
            BrightnessContrastGammaInto(source, target, s.brightness, s.contrast, s.gamma, nullptr);
          },
          view.Bitmap);
    }
}

TEST(MapRgbTablesInto, EmptySourceGivesEmptyTarget) {
  TIEBitmap source, target;
  // The target starts as a 4 x 4 page, so an empty source must actively empty it rather than leave
  // it untouched.
  test::MakeRandom(target, 4, 4, ie24RGB, 1);
  const auto t = HistEqualizeTable(0, 255);
  MapRgbTablesInto(source, target, t.data(), t.data(), t.data(), nullptr);
  EXPECT_TRUE(target.IsEmpty());
}

}  // namespace
}  // namespace folivo
