// Folivo — multi-page TIFF editor.
// The page view's picture: a shrunk bilevel page drawn from its area
// reduction, a new page drawn at most every quarter second meanwhile the
// last picture standing in, and pages drawn at full size pixel for pixel.
#include "platform/widgets/imageview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include "tests/platform/qtapp.h"

using namespace folivo;

namespace {

// A bilevel page, bit 1 white: columns below split are black.
void Halves(TIEBitmap& page, int w, int h, int split) {
  page.Allocate(w, h, ie1g);
  page.Fill(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < split; ++x) page.GetScanline(y)[x >> 3] &= ~(0x80 >> (x & 7));
}

// The gray of the view's pixel at (x, y) of the viewport.
int GrayAt(TImageView& view, int x, int y) {
  const QImage shot = view.viewport()->grab().toImage();
  return qGray(shot.pixel(x, y));
}

}  // namespace

TEST(ImageViewTest, ShrunkBilevelPageIsItsAreaReduction) {
  EnsureQtApp();
  TViewState state;
  // 1 x 1 checks: every 2 x 2 box of the page is half white.
  state.Bitmap.Allocate(400, 400, ie1g);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 50; ++x) state.Bitmap.GetScanline(y)[x] = (y & 1) ? 0xAA : 0x55;
  TImageView view(state);
  view.resize(200, 200);
  view.show();
  view.Update();
  EXPECT_NEAR(view.Zoom(), 50.0, 1e-9);
  EXPECT_EQ(GrayAt(view, 100, 100), 127);
  EXPECT_EQ(GrayAt(view, 3, 190), 127);
}

TEST(ImageViewTest, NewPageIsDrawnWithinAQuarterSecond) {
  EnsureQtApp();
  TViewState state;
  Halves(state.Bitmap, 400, 400, 200);
  TImageView view(state);
  view.resize(200, 200);
  view.show();
  view.Update();
  EXPECT_EQ(GrayAt(view, 50, 100), 0);
  EXPECT_EQ(GrayAt(view, 150, 100), 255);
  // The page turns white at once: the last picture stands in first ...
  QElapsedTimer since;
  since.start();
  state.Bitmap.Fill(1);
  view.Update();
  const int first = GrayAt(view, 50, 100);
  if (since.elapsed() < 200) EXPECT_EQ(first, 0);
  // ... and the new page follows.
  QThread::msleep(300);
  QCoreApplication::processEvents();
  EXPECT_EQ(GrayAt(view, 50, 100), 255);
}

TEST(ImageViewTest, FullSizeIsDrawnPixelForPixel) {
  EnsureQtApp();
  TViewState state;
  Halves(state.Bitmap, 64, 32, 9);
  TImageView view(state);
  view.resize(200, 200);
  view.show();
  view.Update();
  EXPECT_EQ(view.Zoom(), 100.0);
  // The page is centred: (68, 84) is its top left corner.
  EXPECT_EQ(GrayAt(view, 68 + 8, 84 + 5), 0);
  EXPECT_EQ(GrayAt(view, 68 + 9, 84 + 5), 255);
  // A colour page at full size too.
  state.Bitmap.Allocate(64, 32, ie24RGB);
  state.Bitmap.Fill(0x00204080);  // red 0x80, green 0x40, blue 0x20
  view.Update();
  const QImage shot = view.viewport()->grab().toImage();
  EXPECT_EQ(shot.pixel(100, 100), qRgb(0x80, 0x40, 0x20));
}
