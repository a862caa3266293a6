// Folivo — multi-page TIFF editor.
// Border cropping and paper whitening.
#include "processing/cleanup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "processing/geometry.h"
#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::Bits;
using test::MakeBits;
using test::MakeRgb;
using test::Rgb;

// White page w x h with black columns (or rows) given as '#'s of a pattern.
void FramedBits(TIEBitmap& b, int w, int h, int frame) {
  // Every pixel within frame of any of the four edges turns '#', so frame 20 on a 1000 x 1000 page
  // leaves a 960 x 960 white interior, and frame 0 leaves the whole page white.
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x < frame || y < frame || x >= w - frame || y >= h - frame) rows[y][x] = '#';
  MakeBits(b, rows);
}

// The 20-pixel black frame on each side is removed to the pixel, so 1000 - 2 * 20 = 960 in both
// directions. The page stays 1-bit, and the single "Crop" undo entry holds the page as it was
// before cropping.
TEST(CropBorders, OneBitFrameIsCutExactlyAndFormatKept) {
  TViewState view;
  FramedBits(view.Bitmap, 1000, 1000, 20);
  TImageProc proc(view);
  CropBorders(proc, 6);
  EXPECT_EQ(view.Bitmap.Width(), 960);
  EXPECT_EQ(view.Bitmap.Height(), 960);
  EXPECT_EQ(view.Bitmap.PixelFormat(), ie1g);
  // Each row of the result must be all white, so no black pixel of the frame may survive on any
  // side.
  for (const std::string& row : Bits(view.Bitmap)) ASSERT_EQ(row, std::string(960, '.'));
  ASSERT_EQ(proc.History().UndoCount(), 1);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "Crop");
  EXPECT_EQ(proc.History().UndoEntry(0).Snapshot->Width(), 1000);
}

// Fill(1) is white and Fill(0) black on a 1-bit page, as TextPage below also relies on. Uniform
// pages have no border that stands apart from content, and strips one pixel wide or tall must not
// be cut down to nothing.
TEST(CropBorders, PagesWithNothingToCropAreLeftAlone) {
  struct {
    const char* name;
    int w, h;
    double fill;
  } cases[] = {{"white", 50, 40, 1},
               {"black", 50, 40, 0},
               {"one column", 1, 40, 0},
               {"one row black", 40, 1, 0},
               {"one pixel", 1, 1, 1}};
  for (const auto& c : cases) {
    TViewState view;
    view.Bitmap.SetLocation(ieMemory);
    view.Bitmap.Allocate(c.w, c.h, ie1g);
    view.Bitmap.Fill(c.fill);
    TImageProc proc(view);
    CropBorders(proc, 6);
    EXPECT_EQ(view.Bitmap.Width(), c.w) << c.name;
    EXPECT_EQ(view.Bitmap.Height(), c.h) << c.name;
  }
}

// The band is black columns 0 to 9. With no white column the content starts at 10. One white
// column (4) inside the band does not end the border, so it still starts at 10. Two adjacent white
// columns (4 and 5) end it there, so the content starts at 4. Right and Bottom are inclusive (99
// and 59 on a 100 x 60 page), and the top and bottom stay put because every row is alike.
TEST(CropBorders, OneStrayNormalColumnDoesNotStopTheBorder) {
  // 100 x 60 white page, columns 0..9 black except the stray white ones.
  struct {
    std::vector<int> white;
    int left;
  } cases[] = {{{}, 10}, {{4}, 10}, {{4, 5}, 4}};
  for (const auto& c : cases) {
    std::vector<std::string> rows(60, std::string(100, '.'));
    for (auto& r : rows) {
      for (int x = 0; x < 10; ++x) r[x] = '#';
      for (int x : c.white) r[x] = '.';
    }
    TIEBitmap b;
    MakeBits(b, rows);
    TContentRect rect;
    ASSERT_TRUE(FindContentRect(b, 6, rect));
    EXPECT_EQ(rect.Left, c.left);
    EXPECT_EQ(rect.Right, 99);
    EXPECT_EQ(rect.Top, 0);
    EXPECT_EQ(rect.Bottom, 59);
  }
}

// The alpha byte set at (2, 2), just inside the 2-pixel frame, must end up at (0, 0). That shows
// the alpha channel is cropped with the same offset as the colour pixels, and that a 24-bit page
// stays 24-bit at 56 x 36.
TEST(CropBorders, TwentyFourBitKeepsFormatAndAlpha) {
  TViewState view;
  FramedBits(view.Bitmap, 60, 40, 2);
  view.Bitmap.ConvertTo(ie24RGB);
  TIEBitmap* alpha = view.Bitmap.AlphaChannel();
  alpha->GetScanline(2)[2] = 7;  // first content pixel
  TImageProc proc(view);
  CropBorders(proc, 6);
  ASSERT_EQ(view.Bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(view.Bitmap.Width(), 56);
  EXPECT_EQ(view.Bitmap.Height(), 36);
  ASSERT_TRUE(view.Bitmap.HasAlphaChannel());
  EXPECT_EQ(view.Bitmap.AlphaChannelIfAny()->GetScanline(0)[0], 7);
}

// Crop takes inclusive left, top, right and bottom. A right edge of 25 on a 20-wide page, or a
// left edge past the right one, leaves the page as it is. The rectangle (2, 3, 4, 9) gives 4 - 2 +
// 1 = 3 columns and 9 - 3 + 1 = 7 rows.
TEST(Crop, RectangleOutsideThePageChangesNothing) {
  TViewState view;
  FramedBits(view.Bitmap, 20, 10, 0);
  TImageProc proc(view);
  Crop(proc, 5, 0, 25, 9);
  EXPECT_EQ(view.Bitmap.Width(), 20);
  Crop(proc, 5, 2, 4, 9);
  EXPECT_EQ(view.Bitmap.Width(), 20);
  Crop(proc, 2, 3, 4, 9);
  EXPECT_EQ(view.Bitmap.Width(), 3);
  EXPECT_EQ(view.Bitmap.Height(), 7);
}

// Each channel gets its own stretch, worked out from the paper. The text pixel goes through the
// same three tables, so its 30s become 32, 32 and 31. The paper's blue and green end at 254, not
// 255.
TEST(WhiteBalance, PaperBecomesWhiteAndTextIsStretchedAlike) {
  TViewState view;
  // Stored blue, green, red.
  const test::TBgr paper{232, 238, 240}, text{30, 30, 30};
  MakeRgb(view.Bitmap, {{paper, paper, paper}, {paper, text, paper}});
  TImageProc proc(view);
  WhiteBalance_AutoWhite(proc);
  const auto out = Rgb(view.Bitmap);
  EXPECT_EQ(out[0][0], (test::TBgr{254, 254, 255}));
  EXPECT_EQ(out[1][1], (test::TBgr{32, 32, 31}));
  ASSERT_EQ(proc.History().UndoCount(), 1);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "WhiteBalance_AutoWhite");
}

TEST(WhiteBalance, PaperClassification) {
  struct {
    int r, g, b;
    bool paper;
  } cases[] = {
      {240, 238, 232, true},  {255, 255, 255, true},  {230, 235, 240, false},  // hue in 0.57..0.59
      {255, 0, 0, false},     {120, 120, 120, false},                          // too dark
      {250, 200, 200, false},                                                  // too saturated
      {200, 192, 190, false},  // hue 0.033, in the reddish band
      {200, 190, 192, true},   // hue 0.967
  };
  // IsPaperColor takes red, green and blue in that order, while the pixel bytes are stored blue
  // first.
  for (const auto& c : cases)
    EXPECT_EQ(IsPaperColor(c.r, c.g, c.b), c.paper) << c.r << "," << c.g << "," << c.b;
}

TEST(WhiteBalance, TablesCountExactlyThePixelsThatArePaper) {
  // The tables of a page equal those of a row holding only its paper
  // pixels, as picked one by one: noise, light colours around the
  // lightness and saturation limits, widths off 4 and 8, and a page large
  // enough to be counted on several threads.
  struct {
    // low is the smallest value any channel may take. Higher values crowd the page with light
    // colours near the paper limits, and 613 x 443 is the size meant to spread the counting over
    // threads.
    int w, h, low;
  } cases[] = {{1, 1, 200}, {7, 3, 0}, {37, 29, 150}, {613, 443, 0}, {613, 443, 170}};
  // The seed goes up once per case, so each page gets different random pixels.
  unsigned seed = 3;
  for (const auto& c : cases) {
    TIEBitmap page;
    test::MakeRandom(page, c.w, c.h, ie24RGB, seed++);
    for (int y = 0; y < c.h; ++y)
      for (int i = 0; i < 3 * c.w; ++i) {
        uint8_t& v = page.GetScanline(y)[i];
        // This folds every byte into low..255. For example, with low 200 a byte of 100 becomes 200
        // + 100 % 56 = 244.
        v = static_cast<uint8_t>(c.low + v % (256 - c.low));
      }
    std::vector<test::TBgr> picked;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint8_t* p = page.GetScanline(y) + 3 * x;
        // Bytes are stored blue, green, red, so the call gets p[2], p[1], p[0]. The picked pixel
        // keeps the stored order for MakeRgb.
        if (IsPaperColor(p[2], p[1], p[0])) picked.emplace_back(p[0], p[1], p[2]);
      }
    // A page with no paper pixel is compared against a one-pixel black row, so MakeRgb always gets
    // at least one pixel.
    if (picked.empty()) picked.emplace_back(0, 0, 0);
    TIEBitmap row;
    MakeRgb(row, {picked});
    // Three 256-entry tables, one per channel. memcmp over sizeof got compares all 768 bytes at
    // once.
    uint8_t got[3][256], want[3][256];
    AutoWhiteTables(page, got[0], got[1], got[2]);
    AutoWhiteTables(row, want[0], want[1], want[2]);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << c.w << "x" << c.h << " from " << c.low;
  }
}

// A 1-bit page is raised to 24-bit for the operation, while its undo snapshot keeps the 1-bit
// original. With no coloured paper to measure, black stays 0 and white stays 255.
TEST(WhiteBalance, OneBitPageAndNoPaperKeepTheirPixels) {
  TViewState view;
  MakeBits(view.Bitmap, {"#..#", ".##."});
  TImageProc proc(view);
  WhiteBalance_AutoWhite(proc);
  ASSERT_EQ(view.Bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(proc.History().UndoEntry(0).Snapshot->PixelFormat(), ie1g);
  const auto out = Rgb(view.Bitmap);
  EXPECT_EQ(out[0][0], (test::TBgr{0, 0, 0}));
  EXPECT_EQ(out[0][1], (test::TBgr{255, 255, 255}));

  TViewState colour;
  // These saturated or dark colours fail IsPaperColor, so the page has no paper and every pixel
  // must come out unchanged.
  MakeRgb(colour.Bitmap, {{{0, 0, 200}, {0, 180, 0}, {150, 20, 10}}});
  const auto before = Rgb(colour.Bitmap);
  TImageProc p2(colour);
  WhiteBalance_AutoWhite(p2);
  EXPECT_EQ(Rgb(colour.Bitmap), before);
}

}  // namespace
}  // namespace folivo
