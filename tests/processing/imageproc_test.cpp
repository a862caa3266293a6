// Folivo — multi-page TIFF editor.
// The processing frame: admission, snapshots, the selection region, undo and
// redo, and the operations as the editor calls them.
#include "processing/imageproc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "processing/deskew.h"
#include "processing/fitpagesize.h"
#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

using test::MakeRandom;
using test::SamePixels;

TEST(Admission, PreferenceListsAndFallback) {
  const TFormatSet rgbOnly = FormatBit(ie24RGB);
  const TFormatSet grayRgb = FormatBit(ie8g) | FormatBit(ie24RGB);
  // As the cases show: with an empty set the page keeps its format, and an accepted format is
  // kept. A 1-bit page takes 8-bit gray before 24-bit, 16-bit gray becomes 8-bit gray, and CMYK
  // becomes 24-bit RGB. A format outside the preference list, such as 8p or a 24-bit page offered
  // only 1-bit, takes the highest format accepted.
  struct {
    TPagePixelFormat page;
    TFormatSet accepts;
    TPagePixelFormat want;
  } cases[] = {
      {ie1g, rgbOnly, ie24RGB},
      {ie1g, grayRgb, ie8g},  // blur's set: 8-bit gray comes first for a 1-bit page
      {ie1g, 0, ie1g},
      {ie24RGB, rgbOnly, ie24RGB},
      {ie16g, grayRgb, ie8g},
      {ieCMYK, FormatBit(ie1g) | FormatBit(ie24RGB), ie24RGB},
      {ie24RGB, FormatBit(ie1g), ie1g},  // not in the list: highest accepted
      {ie8p, FormatBit(ie1g) | FormatBit(ie16g), ie16g},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AdmissionFormat(c.page, c.accepts), c.want) << PixelFormatName(c.page);
}

// view is declared before proc, so it is constructed first. proc is given a reference to it, so
// swapping the two members would hand proc an unbuilt view.
struct TFixture : ::testing::Test {
  TViewState view;
  TImageProc proc{view};
  void SetUp() override { MakeRandom(view.Bitmap, 30, 20, ie24RGB, 1); }
};

using Frame = TFixture;

// The first run snapshots the 1-bit page before turning it to 24-bit for the callback. The second
// converts the now 24-bit page to 8-bit gray first, so its snapshot is already gray. With
// AutoConvertFormat off, a page whose format is refused makes Run return false: the callback is
// not called and no entry is added.
TEST_F(Frame, SnapshotBeforeOrAfterAdmission) {
  MakeRandom(view.Bitmap, 16, 8, ie1g, 2);
  int called = 0;
  proc.Run({FormatBit(ie24RGB), true, false, TSnapshotPoint::BeforeAdmission, "Before"},
           [&](TIEBitmap& b, TIOProgress&) {
             ++called;
             EXPECT_EQ(b.PixelFormat(), ie24RGB);
           });
  proc.Run({FormatBit(ie8g), false, false, TSnapshotPoint::AfterAdmission, "After"},
           [&](TIEBitmap&, TIOProgress&) { ++called; });
  EXPECT_EQ(called, 2);
  ASSERT_EQ(proc.History().UndoCount(), 2);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "Before");
  EXPECT_EQ(proc.History().UndoEntry(0).Snapshot->PixelFormat(), ie1g);
  EXPECT_EQ(proc.History().UndoEntry(1).Caption, "After");
  EXPECT_EQ(proc.History().UndoEntry(1).Snapshot->PixelFormat(), ie8g);  // converted first
  EXPECT_EQ(view.Bitmap.PixelFormat(), ie8g);
  // Without AutoConvertFormat a refused page is left alone.
  proc.AutoConvertFormat = false;
  EXPECT_FALSE(proc.Run({FormatBit(ie1g), false, false, TSnapshotPoint::AfterAdmission, "No"},
                        [&](TIEBitmap&, TIOProgress&) { ++called; }));
  EXPECT_EQ(called, 2);
  EXPECT_EQ(proc.History().UndoCount(), 2);
}

// The selection {4, 3, 10, 9} gives a 6 x 6 region, so its right and bottom are exclusive. The
// full-page mask has only column 5 set (bit 0x80 >> 5 of byte 0) in rows 3 to 8. Only those six
// pixels take the region's white, and every other byte must match the page from before.
TEST_F(Frame, SelectionRegionCopiesBackOnlyTheMask) {
  TIEBitmap before;
  before.Assign(view.Bitmap);
  view.Select({4, 3, 10, 9});
  TIEBitmap& mask = view.SelectionMask();
  mask.Allocate(30, 20, ie1g);
  mask.Fill(0);
  for (int y = 3; y < 9; ++y) mask.GetScanline(y)[0] |= 0x80 >> 5;  // column 5 only
  proc.Run({0, true, false, TSnapshotPoint::BeforeAdmission, "Paint"},
           [&](TIEBitmap& region, TIOProgress&) {
             EXPECT_EQ(region.Width(), 6);
             EXPECT_EQ(region.Height(), 6);
             region.Fill(0xFFFFFF);
           });
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool changed = x == 5 && y >= 3 && y < 9;
      const uint8_t* p = view.Bitmap.GetScanline(y) + 3 * x;
      const uint8_t* q = before.GetScanline(y) + 3 * x;
      if (changed)
        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << ',' << y;
      else
        ASSERT_EQ(0, std::memcmp(p, q, 3)) << x << ',' << y;
    }
}

// The sender passed to OnProgress is the processor itself. The last report is 100, and one
// rotation fires the finish handler once and refreshes the view once.
TEST_F(Frame, ProgressEndsAtHundredAndFinishFires) {
  std::vector<int> seen;
  int finished = 0, refreshed = 0;
  proc.OnProgress = [&](void* sender, int percent) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(percent);
  };
  proc.OnFinishWork = [&] { ++finished; };
  view.OnChanged = [&] { ++refreshed; };
  proc.Rotate(3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_GE(seen.size(), 20u + 20u);  // at least a report per row of a pass
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(refreshed, 1);
}

// Each operation runs on a fresh 30 x 20 page in both formats. Undoing until the list is empty
// must restore the original pixels, and redoing every step must rebuild the result, even for
// operations that leave several entries, such as RotateAndCrop.
TEST_F(Frame, UndoRestoresEveryOperationAndRedoReapplies) {
  const std::function<void(TImageProc&)> ops[] = {
      [](TImageProc& p) { p.Rotate(90); },
      [](TImageProc& p) { p.Rotate(-7.25); },
      [](TImageProc& p) { p.Flip(0); },
      [](TImageProc& p) { p.Flip(1); },
      [](TImageProc& p) { p.ImageResize(40, 11, 1, 2); },
      [](TImageProc& p) { p.Clear(); },
      [](TImageProc& p) { p.Resample(13, -1, rfLanczos3); },
      [](TImageProc& p) { p.Resample(50, 50, rfProjectBW); },
      [](TImageProc& p) { p.RotateAndCrop(1.5); },
      [](TImageProc& p) {
        // The selection is set through the processor's own view, which is the one CropSel reads.
        p.AttachedView().Select({2, 2, 9, 7});
        p.CropSel();
      },
  };
  for (TPagePixelFormat format : {ie24RGB, ie1g}) {
    for (size_t i = 0; i < std::size(ops); ++i) {
      SCOPED_TRACE(std::to_string(i) + " " + PixelFormatName(format));
      TViewState v;
      TImageProc p(v);
      p.SetUndoLimit(5);
      MakeRandom(v.Bitmap, 30, 20, format, static_cast<unsigned>(i));
      TIEBitmap original;
      original.Assign(v.Bitmap);
      ops[i](p);
      TIEBitmap after;
      after.Assign(v.Bitmap);
      while (p.History().UndoCount() > 0) p.Undo();
      EXPECT_TRUE(SamePixels(v.Bitmap, original));
      while (p.History().RedoCount() > 0) p.Redo();
      EXPECT_TRUE(SamePixels(v.Bitmap, after));
    }
  }
}

// Entry 0 is the oldest. With limit 2, the first Flip is pushed out. With limit 0, a Flip adds no
// entry and the two kept ones stay.
TEST_F(Frame, UndoListKeepsTheNewestEntries) {
  proc.SetUndoLimit(2);
  proc.Flip(0);
  proc.Rotate(90);
  proc.Flip(1);
  ASSERT_EQ(proc.History().UndoCount(), 2);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "Rotate 90");
  EXPECT_EQ(proc.History().UndoEntry(1).Caption, "Flip");
  proc.SetUndoLimit(0);
  proc.Flip(1);
  EXPECT_EQ(proc.History().UndoCount(), 2);
  // Pages under 2 pixels leave no entry.
  proc.SetUndoLimit(5);
  view.Bitmap.Allocate(1, 40, ie24RGB);
  proc.Flip(1);
  EXPECT_EQ(proc.History().UndoCount(), 2);
  // A new operation leaves the redo list as it is.
  view.Bitmap.Allocate(5, 5, ie24RGB);
  proc.Flip(1);
  proc.Undo();
  EXPECT_EQ(proc.History().RedoCount(), 1);
  proc.Flip(0);
  EXPECT_EQ(proc.History().RedoCount(), 1);
}

// -0.1 - 0.2 is -0.30000000000000004 in doubles, yet the caption reads "Rotate -0.3". The snapshot
// of CropSel equals the page after it, because with no selection nothing changed.
TEST_F(Frame, Captions) {
  proc.Rotate(2.5);
  proc.Rotate(-0.1 - 0.2);
  proc.Rotate(0);  // nothing, no entry
  proc.ImageResize(31, 21, 0, 0);
  proc.Resample(-1, 10, rfBicubic);
  proc.SetUndoLimit(10);
  proc.CropSel();  // no selection: the entry is there, the page unchanged
  const std::vector<std::string> want = {"Rotate 2.5", "Rotate -0.3", "ImageResize 31,21",
                                         "Resample -1,10", "CropSel"};
  ASSERT_EQ(proc.History().UndoCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(proc.History().UndoEntry(i).Caption, want[i]);
  EXPECT_TRUE(SamePixels(view.Bitmap, *proc.History().UndoEntry(4).Snapshot));
}

// The selection {3, 2, 8, 6} crops to 5 x 4. The one unmasked pixel, (3, 2), becomes the corner
// (0, 0), which takes background bytes instead of the page. Output pixel (4, 3) comes from page
// pixel (7, 5), the offset (3, 2) added.
TEST_F(Frame, CropSelKeepsTheMaskAndFillsTheRest) {
  MakeRandom(view.Bitmap, 20, 10, ie24RGB, 3);
  view.Select({3, 2, 8, 6});
  TIEBitmap& mask = view.SelectionMask();
  mask.Allocate(20, 10, ie1g);
  mask.Fill(1);
  mask.GetScanline(2)[0] &= static_cast<uint8_t>(~(0x80 >> 3));  // (3, 2) outside
  TIEBitmap before;
  before.Assign(view.Bitmap);
  proc.CropSel();
  ASSERT_EQ(view.Bitmap.Width(), 5);
  ASSERT_EQ(view.Bitmap.Height(), 4);
  const uint8_t* corner = view.Bitmap.GetScanline(0);
  EXPECT_EQ(corner[0], 0xA4);  // background, blue first
  EXPECT_EQ(corner[2], 0xA0);
  EXPECT_EQ(0, std::memcmp(view.Bitmap.GetScanline(3) + 3 * 4, before.GetScanline(5) + 3 * 7, 3));
}

// All alpha is 0, so every pixel is transparent. After the 8 x 4 to 4 x 2 resample, the green byte
// of each pixel in row 1 is 128, while the alpha is kept at the new width and stays 0.
TEST_F(Frame, ResampleKeepsAlphaAndGraysTransparentPixels) {
  MakeRandom(view.Bitmap, 8, 4, ie24RGB, 4);
  TIEBitmap* a = view.Bitmap.AlphaChannel();
  a->Fill(0);
  proc.Resample(4, 2, rfFastLinear);
  ASSERT_TRUE(view.Bitmap.HasAlphaChannel());
  EXPECT_EQ(view.Bitmap.AlphaChannelIfAny()->Width(), 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(view.Bitmap.GetScanline(1)[3 * x + 1], 128);
  EXPECT_EQ(view.Bitmap.AlphaChannelIfAny()->GetScanline(1)[2], 0);
}

TEST_F(Frame, RotateAndCropAtZeroDropsOneColumnAndRow) {
  TIEBitmap before;
  before.Assign(view.Bitmap);
  // The size search at angle 0 reduces to m = j and o = i. Its first hit with j in 29..31 and i in
  // 19..21 is (29, 19), so the page loses one column and one row. The "ImageResize" entry keeps
  // the top-left 29 x 19 pixels, as the memcmp of row 0 shows.
  proc.RotateAndCrop(0);
  EXPECT_EQ(view.Bitmap.Width(), 29);
  EXPECT_EQ(view.Bitmap.Height(), 19);
  ASSERT_EQ(proc.History().UndoCount(), 2);
  EXPECT_EQ(proc.History().UndoEntry(0).Caption, "RotateAndCrop");
  EXPECT_EQ(proc.History().UndoEntry(1).Caption, "ImageResize 29,19");
  EXPECT_EQ(0, std::memcmp(view.Bitmap.GetScanline(0), before.GetScanline(0), 29 * 3));
  proc.RotateAndCrop(2);
  ASSERT_EQ(proc.History().UndoCount(), 5);
  // RotateAndCrop(2) adds three entries after the first two, and its rotation is index 3.
  EXPECT_EQ(proc.History().UndoEntry(3).Caption, "Rotate 2");
}

TEST(CropSearch, MatchesTheFullSearch) {
  for (double angle : {0.0, 0.5, -1.5, 3.0, 10.0, -44.0, 89.0}) {
    for (auto [w, h] : {std::pair{30, 20}, {64, 200}, {123, 77}}) {
      int j = 0, i = 0, bj = 0, bi = 0;
      // The fast search must agree with the full one on whether a size is found and on the first
      // (j, i) found, taking j outermost.
      const bool got = RotateAndCropSize(w, h, angle, j, i);
      // The search as written: every (j, i) in order.
      const double r = std::fabs(angle * 3.1415926535897932385 / 180);
      const double cr = std::cos(r), sr = std::sin(r);
      const int n = static_cast<int>(std::trunc(std::sqrt(double(w) * w + double(h) * h)));
      bool found = false;
      for (int jj = 1; jj <= n && !found; ++jj)
        for (int ii = 1; ii <= n && !found; ++ii) {
          const double q = double(jj) / ii;
          // Exactly, jj / q is ii and ii * q is jj. Here they are computed through q, so their
          // floating rounding is part of what must match.
          const int m = static_cast<int>(std::trunc(jj * cr + (jj / q) * sr));
          const int o = static_cast<int>(std::trunc(ii * cr + (ii * q) * sr));
          if (m >= w - 1 && m <= w + 1 && o >= h - 1 && o <= h + 1) {
            found = true;
            bj = jj;
            bi = ii;
          }
        }
      ASSERT_EQ(got, found) << angle << ' ' << w << 'x' << h;
      if (found) {
        EXPECT_EQ(std::pair(j, i), std::pair(bj, bi)) << angle << ' ' << w << 'x' << h;
      }
    }
  }
}

TEST(FitPageSize, SidesAndOptions) {
  struct {
    int w, h, side, option, size;
    bool runs;
    int nw, nh;
  } cases[] = {
      {2480, 3508, 0, 0, 1280, true, 904, 1280}, {2480, 3508, 1, 0, 1280, true, 1280, 1810},
      {800, 600, 0, 1, 1280, false, 0, 0},       {800, 600, 0, 2, 1280, true, 1280, 960},
      {3000, 100, 2, 0, 1500, true, 1500, 50},   {3000, 100, 3, 0, 50, true, 1500, 50},
      {640, 480, 4, 0, 100, true, 100, 100},     {640, 480, 0, 0, 640, false, 0, 0},
  };
  // Side 0 fits the longer side: 3508 becomes 1280, and 2480 * 1280 / 3508 = 904.9 truncates to
  // 904. Side 1 fits the shorter side (2480 to 1280 gives 1810), side 2 the width, side 3 the
  // height, and side 4 sets both to the size. Option 1 never enlarges an 800 x 600 page, option 2
  // does, and a page already at the size does not run.
  for (const auto& c : cases) {
    int nw = 0, nh = 0;
    const bool runs = FitSize(c.w, c.h, c.side, c.option, c.size, c.size, nw, nh);
    ASSERT_EQ(runs, c.runs) << c.w << 'x' << c.h << " side " << c.side;
    if (runs) {
      EXPECT_EQ(std::pair(nw, nh), std::pair(c.nw, c.nh)) << c.w << 'x' << c.h;
    }
  }
  TViewState v;
  TImageProc p(v);
  MakeRandom(v.Bitmap, 60, 30, ie1g, 1);
  // Filter indices above 12 are refused. Index 12 shrinks the 60 x 30 1-bit page to 20 x 10 and
  // keeps it 1-bit.
  EXPECT_FALSE(FitPageSize(p, 0, 0, 20, 20, 13));  // index above 12
  EXPECT_TRUE(FitPageSize(p, 0, 1, 20, 20, 12));
  EXPECT_EQ(v.Bitmap.Width(), 20);
  EXPECT_EQ(v.Bitmap.Height(), 10);
  EXPECT_EQ(v.Bitmap.PixelFormat(), ie1g);
}

// Reading the page in place gives what resizing a copy of it gives.
TEST(FitPageSize, CopyReadInPlaceMatchesACopyResized) {
  struct {
    TPagePixelFormat format;
    int w, h, option, size, filter;
    bool alpha;
  } cases[] = {
      {ie1g, 300, 420, 1, 128, 10, false},    {ie24RGB, 300, 420, 1, 128, 10, false},
      {ie8g, 420, 300, 1, 128, 10, false},    {ie24RGB, 300, 420, 0, 500, 7, false},
      {ie24RGB, 300, 420, 1, 500, 10, false},  // only shrink: a plain copy
      {ie24RGB, 300, 420, 1, 128, 10, true},   // alpha greys the transparent pixels
      {ie16g, 300, 420, 1, 128, 3, false},    {ie24RGB, 300, 420, 1, 128, 13, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.format)) + " " + std::to_string(c.size));
    TIEBitmap page;
    MakeRandom(page, c.w, c.h, c.format, 4);
    if (c.alpha) MakeRandom(*page.AlphaChannel(), c.w, c.h, ie8g, 5);
    TViewState copied;
    copied.Bitmap.Assign(page);
    TImageProc proc(copied);
    proc.AutoUndo = false;
    // The copy processor has AutoUndo off, so its history stays empty. The scratch view starts
    // with unrelated random pixels and a selection, which shows that FitPageCopy overwrites both.
    const bool resized = FitPageSize(proc, 0, c.option, c.size, c.size, c.filter);
    TViewState scratch;
    MakeRandom(scratch.Bitmap, 500, 500, ie24RGB, 6);
    scratch.Select({1, 1, 400, 400});
    EXPECT_EQ(FitPageCopy(page, scratch, 0, c.option, c.size, c.size, c.filter), resized);
    EXPECT_TRUE(SamePixels(scratch.Bitmap, copied.Bitmap));
    // The selection is cleared only when the page was resized. When it was only copied, the
    // selection is left as it was.
    EXPECT_EQ(scratch.HasSelection(), !resized);
  }
}

}  // namespace
}  // namespace folivo
