// Folivo — multi-page TIFF editor.
#include "processing/bwgray.h"

#include <cmath>
#include <vector>

#include "formats/colors.h"

namespace folivo {

namespace {

// One row of the serpentine scan from x0 in steps of d (+-1). The
// arithmetic is that of the plain form, operation for operation: the
// error shares are e x k / 16 (x k / 16 and x (k / 16) round alike, 16
// being a power of two), each cell of the next row receives its three
// shares in scan order starting from 0.0, and floor(v + 0.5) >= 128 is
// v + 0.5 >= 128. Both outcomes of the threshold are computed ahead, so
// the carried error waits on no branch.
void DiffuseRow(const int* gray, const double* current, double* next, uint8_t* white, int w, int x0,
                int d) {
  double carry = current[x0];
  double cell = 0.0;    // the next row's cell under x, its first share in
  double behind = 0.0;  // the cell under x - d, awaiting its last share
  for (int i = 0; i < w; ++i) {
    const int x = x0 + i * d;
    const double t = gray[x] + carry;
    const bool on = t + 0.5 >= 128;
    white[x] = on;
    const double eBlack = t - 0.0, eWhite = t - 255.0;
    const double e = on ? eWhite : eBlack;
    if (i > 0) next[x - d] = behind + e * (3.0 / 16);
    behind = cell + e * (5.0 / 16);
    if (i + 1 < w) {
      const double right = current[x + d];
      const double cBlack = right + eBlack * (7.0 / 16), cWhite = right + eWhite * (7.0 / 16);
      carry = on ? cWhite : cBlack;
      cell = 0.0 + e * (1.0 / 16);
    }
  }
  next[x0 + (w - 1) * d] = behind;
}

}  // namespace

void FloydSteinbergToBits(const TIEBitmap& rgb, TIEBitmap& bits, TIOProgress* progress) {
  const int w = rgb.Width(), h = rgb.Height();
  bits.Allocate(w, h, ie1g);
  bits.Fill(0);
  if (w <= 0) return;
  std::vector<double> current(w, 0.0), next(w, 0.0);
  std::vector<int> gray(w);
  std::vector<uint8_t> white(w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb.GetScanline(y);
    for (int x = 0; x < w; ++x) gray[x] = Luminance(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    if (y % 2 == 0)
      DiffuseRow(gray.data(), current.data(), next.data(), white.data(), w, 0, 1);
    else
      DiffuseRow(gray.data(), current.data(), next.data(), white.data(), w, w - 1, -1);
    uint8_t* out = bits.GetScanline(y);
    for (int x = 0; x < w; ++x)
      if (white[x]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    current.swap(next);
    if (progress && h > 0) {
      progress->Done = y + 1;
      progress->Report(100.0 / h);
    }
  }
}

void ConvertToBW_FloyedSteinberg(TImageProc& proc) {
  proc.Run({FormatBit(ie24RGB), false, false, TSnapshotPoint::AfterAdmission,
            "ConvertToBW_FloyedSteinberg"},
           [](TIEBitmap& page, TIOProgress& progress) {
             TIEBitmap bits;
             bits.SetLocation(page.Location());
             FloydSteinbergToBits(page, bits, &progress);
             page.Assign(bits);
           });
}

void ConvertToGray(TImageProc& proc) {
  proc.Run({0, true, false, TSnapshotPoint::BeforeAdmission, "ConvertToGray"},
           [](TIEBitmap& region, TIOProgress& progress) {
             if (region.PixelFormat() != ie24RGB) return;
             const int h = region.Height();
             for (int y = 0; y < h; ++y) {
               uint8_t* p = region.GetScanline(y);
               for (int x = 0; x < region.Width(); ++x, p += 3)
                 p[0] = p[1] = p[2] = static_cast<uint8_t>(Luminance(p[2], p[1], p[0]));
               progress.Done = y + 1;
               progress.Report(100.0 / h);
             }
           });
}

}  // namespace folivo
