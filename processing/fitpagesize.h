// Folivo — multi-page TIFF editor.
// FitPageSize: resizing the attached view's image to a side length, as the
// resize command and the deskew reduction do.
#pragma once

#include "processing/resample.h"

namespace folivo {

class TImageProc;
class TViewState;

// The filter of a filter index: 0 rfHermite, 1 rfBell, 2 rfBSpline,
// 3 rfLanczos3, 4 rfMitchell, 5 rfNearest, 6 rfBilinear, 7 rfBicubic,
// 8 rfTriangle, 9 rfLinear, 10 rfFastLinear, 11 rfProjectBW,
// 12 rfProjectWB; false for any other index.
bool FitFilterFromIndex(int filterIndex, TResampleFilter& filter);

// The new size for side (0 longer, 1 shorter, 2 horizontal, 3 vertical,
// 4 both given) of a w x h image; false when nothing should happen: the same
// size, option 1 (only shrink) without shrinking, option 2 (only enlarge)
// without enlarging, an empty image or an unknown side.
bool FitSize(int w, int h, int side, int option, int targetHeight, int targetWidth, int& newWidth,
             int& newHeight);

// Resamples the view's image of proc to FitSize's size with the indexed
// filter (an index above 12 resamples nothing). Returns whether it resampled.
bool FitPageSize(TImageProc& proc, int side, int option, int targetHeight, int targetWidth,
                 int filterIndex);

// scratch's image becomes what FitPageSize makes of a copy of page (its
// selection goes when it resampled), but the page is read in place rather
// than copied first: the deskew measurement of a big page. Returns whether
// it resampled.
bool FitPageCopy(const TIEBitmap& page, TViewState& scratch, int side, int option, int targetHeight,
                 int targetWidth, int filterIndex);

// The editor's deskew command: a copy of the view's page reduced to 1280
// with rfFastLinear is measured over angleRange = 2 x range in steps of
// step, and the page itself corrected with RotateAndCrop. Returns the angle.
double DeskewPage(TImageProc& proc, double range, double step);

}  // namespace folivo
