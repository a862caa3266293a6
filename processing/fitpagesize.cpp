// Folivo — multi-page TIFF editor.
#include "processing/fitpagesize.h"

#include <algorithm>
#include <cmath>

#include "processing/imageproc.h"

namespace folivo {

// The table has 13 entries, so only indexes 0 to 12 pass the check below; any other index returns
// false and leaves filter unchanged.
bool FitFilterFromIndex(int filterIndex, TResampleFilter& filter) {
  constexpr TResampleFilter kFilters[] = {
      rfHermite, rfBell,     rfBSpline, rfLanczos3,   rfMitchell,  rfNearest,  rfBilinear,
      rfBicubic, rfTriangle, rfLinear,  rfFastLinear, rfProjectBW, rfProjectWB};
  if (filterIndex < 0 || filterIndex > 12) return false;
  filter = kFilters[filterIndex];
  return true;
}

// The target height comes before the target width. Sides 0 to 3 keep the aspect ratio: for a 2000
// x 1000 page with side 0 and W = 1280, nw = 1280 and nh = 1280 * 1000 / 2000 = 640.
bool FitSize(int w, int h, int side, int option, int H, int W, int& nw, int& nh) {
  if (w < 1 || h < 1) return false;
  // 64-bit products; a size that does not fit is clamped rather than wrapped.
  auto scale = [](long long a, long long b, long long c) {
    // Integer division truncates, and the result is clamped to 0..2^30.
    return static_cast<int>(std::clamp<long long>(a * b / c, 0, 1 << 30));
  };
  switch (side) {
    case 0:
      if (w >= h) {
        nw = W;
        nh = scale(W, h, w);
      } else {
        nh = H;
        nw = scale(H, w, h);
      }
      break;
    case 1:
      if (w < h) {
        nw = W;
        nh = scale(W, h, w);
      } else {
        nh = H;
        nw = scale(H, w, h);
      }
      break;
    case 2:
      nw = W;
      nh = scale(W, h, w);
      break;
    case 3:
      nh = H;
      nw = scale(H, w, h);
      break;
    case 4:
      nw = W;
      nh = H;
      break;
    default:
      return false;
  }
  // nw and nh are already written when one of these checks returns false.
  if (nw == w && nh == h) return false;
  // Option 1 gives up when neither side shrinks, and option 2 when neither side grows.
  if (option == 1 && nw >= w && nh >= h) return false;
  if (option == 2 && nw <= w && nh <= h) return false;
  return true;
}

bool FitPageSize(TImageProc& proc, int side, int option, int targetHeight, int targetWidth,
                 int filterIndex) {
  const TIEBitmap& b = proc.AttachedView().Bitmap;
  int nw, nh;
  if (!FitSize(b.Width(), b.Height(), side, option, targetHeight, targetWidth, nw, nh))
    return false;
  TResampleFilter filter;
  // The size is checked before the filter, so a bad filter index returns false even when the size
  // would change.
  if (!FitFilterFromIndex(filterIndex, filter)) return false;
  proc.Resample(nw, nh, filter);
  return true;
}

bool FitPageCopy(const TIEBitmap& page, TViewState& scratch, int side, int option, int targetHeight,
                 int targetWidth, int filterIndex) {
  int nw, nh;
  TResampleFilter filter;
  // With alpha the frame's resampling first greys the transparent pixels of
  // the page: that takes the copy.
  if (!page.HasAlphaChannel() &&
      FitSize(page.Width(), page.Height(), side, option, targetHeight, targetWidth, nw, nh) &&
      FitFilterFromIndex(filterIndex, filter)) {
    int w, h;
    // The bitmap is resampled to the size ResampleTargetSize derives from nw x nh, not to nw x nh
    // directly.
    ResampleTargetSize(page.Width(), page.Height(), nw, nh, w, h);
    ResampleBitmap(page, scratch.Bitmap, w, h, filter, nullptr);
    // An empty result falls through to the copy-and-resample path below.
    if (!scratch.Bitmap.IsEmpty()) {
      if (scratch.HasSelection()) scratch.Deselect();
      return true;
    }
  }
  // This path is taken for pages with alpha, unchanged sizes, bad filters or an empty direct
  // result, and its return value is FitPageSize's.
  scratch.Bitmap.Assign(page);
  TImageProc proc(scratch);
  proc.AutoUndo = false;
  return FitPageSize(proc, side, option, targetHeight, targetWidth, filterIndex);
}

double DeskewPage(TImageProc& proc, double range, double step) {
  const TViewState& view = proc.AttachedView();
  TViewState scratch;
  scratch.BackgroundColor = view.BackgroundColor;
  scratch.Bitmap.SetLocation(ieMemory);
  // Side 0, option 1, a 1280 box and filter 10 (rfFastLinear): a 2480 x 3508 page becomes 904 x
  // 1280, while a page already within 1280 stays a plain copy.
  FitPageCopy(view.Bitmap, scratch, 0, 1, 1280, 1280, 10);
  TImageProc measure(scratch);
  measure.AutoUndo = false;
  const double angle =
      measure.DetectSkewAngle(static_cast<int>(std::nearbyint(2 * range)), true, step, 0);
  proc.RotateAndCrop(angle);
  return angle;
}

}  // namespace folivo
