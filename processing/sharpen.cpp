// Folivo — multi-page TIFF editor.
#include "processing/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/colors.h"
#include "processing/parallel.h"

namespace folivo {

namespace {

// Kernel taps are computed for offsets -100 to 100 only. A radius wide enough to leave nonzero
// weights at offset 100 is cut off there, and HalfWidth never exceeds this.
constexpr int kMaxOffset = 100;

// Hands the progress object the finished unit count and the percentage one unit is worth. It does
// nothing without a progress object or when total is zero or negative.
void Report(TIOProgress* progress, int64_t done, int64_t total) {
  if (!progress || total <= 0) return;
  progress->Done = done;
  progress->Report(100.0 / static_cast<double>(total));
}

}  // namespace

TBlurKernel MakeBlurKernel(double radius) {
  TBlurKernel kernel;
  std::vector<double> w(2 * kMaxOffset + 1);
  double sum = 0;
  for (int k = -kMaxOffset; k <= kMaxOffset; ++k) {
    const double q = k / radius;
    w[k + kMaxOffset] = std::exp(-q * q / 2);
    sum += w[k + kMaxOffset];
  }
  kernel.Weights.resize(w.size());
  for (size_t i = 0; i < w.size(); ++i)
    kernel.Weights[i] = static_cast<int>(std::nearbyint(w[i] * 65536.0 / sum));
  // Shrinks HalfWidth to the outermost offset whose weight still rounds above zero, but never
  // below 1. For radius 1, offset 4 gives 26145 × e^-8 ≈ 9 and offset 5 rounds to 0, so HalfWidth
  // is 4.
  int r = kMaxOffset;
  while (r > 1 && kernel.Weights[kMaxOffset + r] == 0 && kernel.Weights[kMaxOffset - r] == 0) --r;
  kernel.HalfWidth = r;
  return kernel;
}

// Applies a separable Gaussian blur in place, row pass then column pass, with edge pixels repeated
// outward. Only 8-bit gray and 24-bit RGB are handled. Any other format, an empty bitmap, or a
// radius that is zero, negative or NaN leaves the bitmap unchanged.
void BlurBitmap(TIEBitmap& bitmap, double radius, TIOProgress* progress) {
  if (!(radius > 0) || bitmap.IsEmpty()) return;
  const TPagePixelFormat f = bitmap.PixelFormat();
  if (f != ie8g && f != ie24RGB) return;
  const int ch = f == ie8g ? 1 : 3;
  const int w = bitmap.Width(), h = bitmap.Height();
  const size_t line = static_cast<size_t>(w) * ch;
  const TBlurKernel kernel = MakeBlurKernel(radius);
  const int r = kernel.HalfWidth;
  // Points at the centre tap, so K[-k] through K[k] address the weights for offsets -r to r.
  const int* K = kernel.Weights.data() + kMaxOffset;
  // The thread count is derived from a work estimate that grows with pixel count and kernel
  // half-width.
  const int threads = PassThreads(static_cast<long long>(w) * h * r / 8);
  // Progress runs from 0 to h + w. The row pass reports rows done, and the column pass adds done ×
  // w / h. For example, with h = 100 and w = 400, halfway through the column pass reports 300 of
  // 500.
  const int64_t total = static_cast<int64_t>(h) + w;

  // The kernel is symmetric, so each weight multiplies the sum of the two
  // samples at +-k (at most 510, 16 bits). With every weight below 2^15 the
  // products are 16 x 16 bits, which vectorise well; the sums are the
  // same integers in any order.
  bool narrow = true;
  // For radius 1 the centre weight 26145 passes the check. For radius 0.5 it is about 51573, so
  // the general 32-bit path is taken instead.
  for (int k = 0; k <= r; ++k) narrow = narrow && K[k] == K[-k] && K[k] < 32768;

  // Horizontal pass: each row through a padded line buffer into tmp.
  std::vector<uint8_t> tmp(line * h);
  ParallelBands(
      h, threads,
      [&](int first, int last) {
        // Each band owns its own scratch buffers, so threads share only the source bitmap and
        // their disjoint rows of tmp. The int16 type lets the narrow path add the two mirrored
        // samples without widening.
        std::vector<int16_t> pad((static_cast<size_t>(w) + 2 * r) * ch);
        std::vector<int32_t> acc(line);
        for (int y = first; y < last; ++y) {
          const uint8_t* src = bitmap.GetScanline(y);
          int16_t* padded = pad.data();
          // Left and right padding repeat the first and last pixel of the row, channel by channel.
          // This gives the kernel r samples beyond each edge without bounds checks.
          for (int i = -r; i < 0; ++i)
            for (int c = 0; c < ch; ++c) padded[(i + r) * ch + c] = src[c];
          for (size_t j = 0; j < line; ++j) padded[r * ch + j] = src[j];
          for (int i = w; i < w + r; ++i)
            for (int c = 0; c < ch; ++c) padded[(i + r) * ch + c] = src[(w - 1) * ch + c];
          int32_t* __restrict sum = acc.data();
          const int16_t* centre = padded + static_cast<size_t>(r) * ch;
          if (narrow) {
            const int32_t k0 = K[0];
            // Starting at 32768, half of 65536, makes the later right shift by 16 round to nearest
            // instead of truncating.
            for (size_t j = 0; j < line; ++j) sum[j] = 32768 + k0 * centre[j];
            for (int k = 1; k <= r; ++k) {
              const int16_t weight = static_cast<int16_t>(K[k]);
              if (weight == 0) continue;
              const int16_t* __restrict right = centre + static_cast<size_t>(k) * ch;
              const int16_t* __restrict left = centre - static_cast<size_t>(k) * ch;
              for (size_t j = 0; j < line; ++j)
                sum[j] += static_cast<int16_t>(right[j] + left[j]) * weight;
            }
          } else {
            for (size_t j = 0; j < line; ++j) sum[j] = 32768;
            for (int k = -r; k <= r; ++k) {
              const int32_t weight = K[k];
              if (weight == 0) continue;
              const int16_t* p = centre + static_cast<ptrdiff_t>(k) * ch;
              for (size_t j = 0; j < line; ++j) sum[j] += weight * p[j];
            }
          }
          uint8_t* out = tmp.data() + line * y;
          // The clamp covers rounded weights that sum a little above 65536, which could push a
          // white pixel past 255.
          for (size_t j = 0; j < line; ++j)
            out[j] = static_cast<uint8_t>(std::min<int32_t>(sum[j] >> 16, 255));
        }
      },
      [&](int done) { Report(progress, done, total); });

  // Vertical pass: rows of tmp weighted into each output row.
  ParallelBands(
      h, threads,
      [&](int first, int last) {
        std::vector<int32_t> acc(line);
        // Clamping the row index repeats the first and last rows above and below the image,
        // mirroring the padding used in the row pass.
        auto row = [&](int y) { return tmp.data() + line * std::clamp(y, 0, h - 1); };
        for (int y = first; y < last; ++y) {
          int32_t* __restrict sum = acc.data();
          if (narrow) {
            const int32_t k0 = K[0];
            const uint8_t* centre = row(y);
            for (size_t j = 0; j < line; ++j) sum[j] = 32768 + k0 * centre[j];
            for (int k = 1; k <= r; ++k) {
              const int16_t weight = static_cast<int16_t>(K[k]);
              if (weight == 0) continue;
              const uint8_t* __restrict below = row(y + k);
              const uint8_t* __restrict above = row(y - k);
              for (size_t j = 0; j < line; ++j)
                sum[j] += static_cast<int16_t>(below[j] + above[j]) * weight;
            }
          } else {
            for (size_t j = 0; j < line; ++j) sum[j] = 32768;
            for (int k = -r; k <= r; ++k) {
              const int32_t weight = K[k];
              if (weight == 0) continue;
              const uint8_t* p = row(y + k);
              for (size_t j = 0; j < line; ++j) sum[j] += weight * p[j];
            }
          }
          // Writing back into the bitmap is safe here because this pass reads only tmp, which the
          // row pass has completed.
          uint8_t* out = bitmap.GetScanline(y);
          for (size_t j = 0; j < line; ++j)
            out[j] = static_cast<uint8_t>(std::min<int32_t>(sum[j] >> 16, 255));
        }
      },
      [&](int done) { Report(progress, h + static_cast<int64_t>(done) * w / h, total); });
}

// Runs BlurBitmap through the processing pipeline on each region it hands over. The label is built
// with FormatAngle from the radius, and the format mask admits only the two formats BlurBitmap
// accepts.
void Blur(TImageProc& proc, double radius) {
  proc.Run(
      {FormatBit(ie8g) | FormatBit(ie24RGB), true, false, TSnapshotPoint::BeforeAdmission,
       "Blur " + FormatAngle(radius)},
      [&](TIEBitmap& region, TIOProgress& progress) { BlurBitmap(region, radius, &progress); });
}

namespace {

// The 27-pixel wrap-around margin exceeds the 25-pixel left-out border, so every interior pixel's
// 7 × 7 window and neighbour tests stay inside the extended grid.
constexpr int kExtend = 27;   // wrap-around margin of the gray image
constexpr int kOutline = 25;  // border left out of every statistic
constexpr double kSmoothing = 0.9;
constexpr int kWindow = 7;

// Recursive infinite symmetric exponential filter, vertical then
// horizontal; x is left untouched, y receives the smoothed image. Columns
// of the vertical pass and rows of the horizontal one are independent, so
// bands of them run on several threads with the same arithmetic.
void Isef(const std::vector<float>& x, std::vector<float>& y, int nr, int nc) {
  // With b = 0.9, b1 ≈ 0.05263 and b2 ≈ 0.04737. The causal part sums to b1 / (1 − b) = 1 / 1.9
  // and the anticausal part to b2 / (1 − b) = 0.9 / 1.9, so a flat image passes through unchanged.
  const double b = kSmoothing;
  const float b1 = static_cast<float>((1.0 - b) / (1.0 + b));
  const float b2 = static_cast<float>(b * b1);
  const size_t n = static_cast<size_t>(nc);
  const int threads = PassThreads(static_cast<long long>(nr) * nc);
  std::vector<float> B(x.size());
  // The vertical pass is split into bands of 256 columns, which lets A and prev live on the stack
  // at a fixed size.
  constexpr int kColumns = 256;  // columns of one band of the vertical pass
  const int bands = (nc + kColumns - 1) / kColumns;
  ParallelBands(bands, threads, [&](int first, int last) {
    for (int band = first; band < last; ++band) {
      const size_t c0 = static_cast<size_t>(band) * kColumns;
      const size_t c1 = std::min(n, c0 + kColumns);
      // The anticausal pass runs bottom-up first, because each row's output adds B from the row
      // below it.
      for (size_t c = c0; c < c1; ++c) B[(nr - 1) * n + c] = b2 * x[(nr - 1) * n + c];
      for (int row = nr - 2; row >= 0; --row)
        for (size_t c = c0; c < c1; ++c)
          B[row * n + c] = static_cast<float>(b2 * x[row * n + c] + b * B[(row + 1) * n + c]);
      float A[kColumns], prev[kColumns];
      // The causal pass then runs top-down. Row r receives A[r] + B[r+1], and the last row
      // receives A alone, so no sample is counted twice.
      for (int row = 0; row < nr; ++row) {
        for (size_t c = c0; c < c1; ++c)
          A[c - c0] =
              row == 0 ? b1 * x[c] : static_cast<float>(b1 * x[row * n + c] + b * prev[c - c0]);
        for (size_t c = c0; c < c1; ++c)
          y[row * n + c] = row == nr - 1 ? A[c - c0] : A[c - c0] + B[(row + 1) * n + c];
        std::copy(A, A + (c1 - c0), prev);
      }
    }
  });
  // The horizontal pass repeats the same two recursions along each row of y in place. The a and bb
  // buffers hold the row's results until the final combination.
  ParallelBands(nr, threads, [&](int first, int last) {
    std::vector<float> a(n), bb(n);
    for (int row = first; row < last; ++row) {
      float* line = y.data() + row * n;
      a[0] = b1 * line[0];
      for (size_t c = 1; c < n; ++c) a[c] = static_cast<float>(b1 * line[c] + b * a[c - 1]);
      bb[n - 1] = b2 * line[n - 1];
      for (size_t c = n - 1; c-- > 0;) bb[c] = static_cast<float>(b2 * line[c] + b * bb[c + 1]);
      for (size_t c = 0; c + 1 < n; ++c) line[c] = a[c] + bb[c + 1];
      line[n - 1] = a[n - 1];
    }
  });
}

}  // namespace

// Marks edges with a Shen–Castan scheme. The image is first extended by wrap-around, converted to
// gray, and ISEF-smoothed. The sign of smoothed minus original then gives a band-limited
// Laplacian, whose zero crossings are candidates. Each candidate is scored by a local gradient.
// Candidates are then kept by hysteresis, with thresholds chosen so that about rate of the
// interior lies at or above the high threshold.
void ShenCastanEdges(const TIEBitmap& bitmap, double rate, TIEBitmap& edges) {
  const int W = bitmap.Width(), H = bitmap.Height();
  edges.SetLocation(ieMemory);
  edges.Allocate(W, H, ie1g);
  // All bits start at 1, and only edge pixels are cleared later. An empty source therefore yields
  // an all-ones map.
  edges.Fill(1);
  if (W < 1 || H < 1) return;
  const int nc = W + 2 * kExtend, nr = H + 2 * kExtend;
  const size_t n = static_cast<size_t>(nc);
  const bool rgb = bitmap.PixelFormat() == ie24RGB;
  std::vector<float> x(n * nr), smooth(n * nr);
  const int threads = PassThreads(static_cast<long long>(nr) * nc);
  std::vector<int> wrap(n);  // source column of every extended column
  // Example with W = 10: extended column 0 maps to ((−27 % 10) + 10) % 10 = 3.
  for (int col = 0; col < nc; ++col) wrap[col] = ((col - kExtend) % W + W) % W;
  ParallelBands(nr, threads, [&](int first, int last) {
    std::vector<float> gray(W);
    for (int row = first; row < last; ++row) {
      const uint8_t* src = bitmap.GetScanline(((row - kExtend) % H + H) % H);
      // RGB bytes are passed to Luminance in reverse order, third byte first.
      for (int sx = 0; sx < W; ++sx)
        gray[sx] = rgb ? Luminance(src[3 * sx + 2], src[3 * sx + 1], src[3 * sx]) : src[sx];
      float* line = x.data() + row * n;
      for (int col = 0; col < nc; ++col) line[col] = gray[wrap[col]];
    }
  });
  Isef(x, smooth, nr, nc);
  auto inside = [&](int row, int col) {
    return row >= kOutline && row < nr - kOutline && col >= kOutline && col < nc - kOutline;
  };
  // Band-limited Laplacian sign: smoothed minus original.
  std::vector<uint8_t> bli(n * nr, 0);
  // Pixels outside the interior keep 0 here and in lap.
  ParallelBands(nr, threads, [&](int first, int last) {
    for (int row = first; row < last; ++row)
      for (int col = 0; col < nc; ++col)
        if (inside(row, col)) bli[row * n + col] = smooth[row * n + col] - x[row * n + col] > 0;
  });
  auto B = [&](int row, int col) { return bli[row * n + col]; };
  auto S = [&](int row, int col) { return smooth[row * n + col]; };
  // A candidate has bli 1 and a 0 neighbour, checked below, right, above and left in that order.
  // Only the first such neighbour decides, and it does so by the sign of the smoothed difference
  // across it.
  auto candidate = [&](int row, int col) {
    if (B(row, col) != 1) return false;
    if (B(row + 1, col) == 0) return S(row + 1, col) - S(row - 1, col) > 0;
    if (B(row, col + 1) == 0) return S(row, col + 1) - S(row, col - 1) > 0;
    if (B(row - 1, col) == 0) return S(row + 1, col) - S(row - 1, col) < 0;
    if (B(row, col - 1) == 0) return S(row, col + 1) - S(row, col - 1) < 0;
    return false;
  };
  std::vector<float>& lap = x;  // the original is no longer needed
  // Rows in place are safe: a row reads bli and smooth only.
  ParallelBands(nr, threads, [&](int first, int last) {
    for (int row = first; row < last; ++row)
      for (int col = 0; col < nc; ++col) {
        float g = 0;
        // The 7 × 7 window is split by bli. The gradient is the mean smoothed value of the 0 side
        // minus that of the 1 side.
        if (inside(row, col) && candidate(row, col)) {
          float on = 0, off = 0;
          int numOn = 0, numOff = 0;
          for (int i = -kWindow / 2; i <= kWindow / 2; ++i)
            for (int j = -kWindow / 2; j <= kWindow / 2; ++j) {
              if (B(row + i, col + j)) {
                on += S(row + i, col + j);
                ++numOn;
              } else {
                off += S(row + i, col + j);
                ++numOff;
              }
            }
          // A zero sum stands in for an empty side. off is zero whenever numOff is, so this also
          // avoids dividing by zero.
          const float avgOff = off != 0 ? off / numOff : 0;
          const float avgOn = on != 0 ? on / numOn : 0;
          g = avgOff - avgOn;
        }
        lap[row * n + col] = g;
      }
  });
  // Thresholds from a 256-bin histogram of the interior.
  float vmin = lap[20 * n + 20], vmax = vmin;
  // Row and column 20 lie in the left-out border, where lap is 0. The range therefore always
  // includes 0.
  vmin = vmax = std::fabs(vmin);
  int64_t interior = 0;
  for (int row = kOutline; row < nr - kOutline; ++row)
    for (int col = kOutline; col < nc - kOutline; ++col) {
      vmin = std::min(vmin, lap[row * n + col]);
      vmax = std::max(vmax, lap[row * n + col]);
      ++interior;
    }
  // The +1 keeps the divisor positive even when every interior value is equal.
  const float scale = 256.0f / (vmax - vmin + 1);
  int64_t hist[256] = {};
  for (int row = kOutline; row < nr - kOutline; ++row)
    for (int col = kOutline; col < nc - kOutline; ++col)
      ++hist[std::clamp(static_cast<int>((lap[row * n + col] - vmin) * scale), 0, 255)];
  // Bins are added from 255 downward until at least rate × interior values are counted. k ends on
  // the lowest bin taken, or at −1 if the whole histogram is not enough.
  const int64_t wanted = static_cast<int64_t>(rate * static_cast<double>(interior));
  int k = 255;
  int64_t count = hist[255];
  while (count < wanted) {
    --k;
    if (k < 0) break;
    count += hist[k];
  }
  // Example: with vmin = 0 and vmax = 63, scale is 4; k = 200 gives high = 50 and low = 25.
  const double high = static_cast<double>(k) / scale + vmin;
  const double low = high / 2;
  // Hysteresis: everything connected through nonzero gradients to a pixel
  // above the high threshold, kept where it is above the low one.
  std::vector<uint8_t> seen(n * nr, 0);
  // The flood fill uses an explicit stack, so large connected regions cannot overflow the call
  // stack.
  std::vector<int64_t> stack;
  for (int row = kOutline; row < nr - kOutline; ++row)
    for (int col = kOutline; col < nc - kOutline; ++col) {
      const size_t at = row * n + col;
      if (seen[at] || !(lap[at] > high)) continue;
      seen[at] = 1;
      stack.push_back(static_cast<int64_t>(at));
      while (!stack.empty()) {
        const int64_t p = stack.back();
        stack.pop_back();
        const int pr = static_cast<int>(p / nc), pc = static_cast<int>(p % nc);
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int qr = pr + dr, qc = pc + dc;
            if (qr < 0 || qr >= nr || qc < 0 || qc >= nc) continue;
            const size_t q = qr * n + qc;
            // The fill spreads through 8-neighbours with a nonzero gradient. It stops at the
            // border and at non-candidates, since both hold 0.
            if (seen[q] || lap[q] == 0.0f) continue;
            seen[q] = 1;
            stack.push_back(static_cast<int64_t>(q));
          }
      }
    }
  for (int y = 0; y < H; ++y) {
    uint8_t* out = edges.GetScanline(y);
    for (int xx = 0; xx < W; ++xx) {
      const size_t at = (y + kExtend) * n + xx + kExtend;
      // Column 0 and the last row are never marked, whatever their scores.
      const bool edge = seen[at] && lap[at] > low && xx != 0 && y != H - 1;
      if (edge) out[xx >> 3] &= static_cast<uint8_t>(~(0x80 >> (xx & 7)));
    }
  }
}

// Sharpens 24-bit RGB in place, scaling each pixel's difference from its neighbour mean by a
// factor read from a blurred edge map. Any other format, or an empty bitmap, is left as is.
void AutoSharpBitmap(TIEBitmap& bitmap, int intensity, double rate, TIOProgress* progress) {
  if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
  const int W = bitmap.Width(), H = bitmap.Height();
  TIEBitmap map;
  ShenCastanEdges(bitmap, rate, map);
  map.ConvertTo(ie8g);
  // Blurring the converted map turns the hard edge marks into a soft gradient from 0 to 255 before
  // the factor lookup.
  BlurBitmap(map, 4, nullptr);
  // The factor of every edge-map value.
  double factor[256];
  // Example with intensity 10: value 0 gives 1.0, value 128 gives nearbyint(4.98) / 10 = 0.5, and
  // value 255 gives 0.
  for (int v = 0; v < 256; ++v) factor[v] = std::nearbyint((255 - v) / 255.0 * intensity) / 10;
  TIEBitmap out;
  out.SetLocation(ieMemory);
  out.Allocate(W, H, ie24RGB);
  const size_t line = static_cast<size_t>(W) * 3;
  // Results go to a separate bitmap because bands read source rows up to two away from their own,
  // and writing in place would alter those inputs for neighbouring bands.
  ParallelBands(
      H, PassThreads(static_cast<long long>(W) * H),
      [&](int first, int last) {
        // Each sample's mean is over the 4 x 4 neighbours two rows and
        // columns away at most, its own row and column left out: column
        // sums over the rows, then four columns of them.
        std::vector<int32_t> column(line);
        std::vector<int32_t> sum(line);
        std::vector<int> count(W);
        for (int y = first; y < last; ++y) {
          std::fill(column.begin(), column.end(), 0);
          int rows = 0;
          // Near the top and bottom, fewer rows contribute, and rows records how many did.
          for (int dy : {-2, -1, 1, 2}) {
            if (y + dy < 0 || y + dy >= H) continue;
            const uint8_t* r = bitmap.GetScanline(y + dy);
            for (size_t j = 0; j < line; ++j) column[j] += r[j];
            ++rows;
          }
          std::fill(sum.begin(), sum.end(), 0);
          std::fill(count.begin(), count.end(), 0);
          for (int dx : {-2, -1, 1, 2}) {
            // Only columns whose shifted source is inside the row contribute. For dx = −2, x runs
            // from 2 to W. For W = 1 no shift fits, so n is 0 and the pixel keeps its value.
            const int x0 = std::max(0, -dx), x1 = std::min(W, W - dx);
            if (x1 <= x0) continue;
            for (int x = x0; x < x1; ++x) ++count[x];
            const int32_t* from = column.data() + 3 * (x0 + dx);
            int32_t* to = sum.data() + 3 * x0;
            for (int j = 0; j < 3 * (x1 - x0); ++j) to[j] += from[j];
          }
          const uint8_t* f = map.GetScanline(y);
          const uint8_t* src = bitmap.GetScanline(y);
          uint8_t* dst = out.GetScanline(y);
          for (int x = 0; x < W; ++x) {
            const double k = factor[f[x]];
            // Example: the top-left pixel averages 2 rows × 2 columns, so n = 4.
            const int n = rows * count[x];
            for (int c = 0; c < 3; ++c) {
              const int v = src[3 * x + c];
              const int mean = n ? sum[3 * x + c] / n : v;
              // Computes v + (v − mean) × k, truncated toward zero and then clamped to a byte. A
              // factor of 0 leaves the pixel unchanged.
              const double o = std::trunc((v - mean) * k + v);
              dst[3 * x + c] = static_cast<uint8_t>(std::clamp(o, 0.0, 255.0));
            }
          }
        }
      },
      [&](int done) { Report(progress, done, H); });
  // Copies the finished result back row by row, after every band has read the original.
  for (int y = 0; y < H; ++y) std::memcpy(bitmap.GetScanline(y), out.GetScanline(y), line);
}

// Runs AutoSharpBitmap through the pipeline on each region it hands over. The format mask admits
// only 24-bit RGB, matching AutoSharpBitmap's own check.
void AutoSharp(TImageProc& proc, int intensity, double rate) {
  proc.Run({FormatBit(ie24RGB), true, false, TSnapshotPoint::BeforeAdmission, "AutoSharp"},
           [&](TIEBitmap& region, TIOProgress& progress) {
             AutoSharpBitmap(region, intensity, rate, &progress);
           });
}

}  // namespace folivo
