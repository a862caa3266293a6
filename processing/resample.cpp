// Folivo — multi-page TIFF editor.
#include "processing/resample.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "processing/parallel.h"

namespace folivo {

namespace {

// Scales the argument of Sinc for the Lanczos kernel.
constexpr double kPi = 3.1415926535897932385;

// Indexed by TResampleFilter value, so the order must follow the enumeration.
// ResampleFilterFromName matches these names case-insensitively, with or without their first two
// characters.
constexpr const char* kNames[kResampleFilterCount] = {
    "rfNone",     "rfTriangle", "rfHermite",   "rfBell",     "rfBSpline",
    "rfLanczos3", "rfMitchell", "rfNearest",   "rfLinear",   "rfFastLinear",
    "rfBilinear", "rfBicubic",  "rfProjectBW", "rfProjectWB"};

// Interleaved 8-bit samples, n per pixel.
struct TSamples {
  // Width, height and samples per pixel; rows are w * n bytes with no padding.
  int w = 0, h = 0, n = 0;
  std::vector<uint8_t> px;
  // When set, the rows are read from this 8-bit gray or 24-bit bitmap,
  // whose rows are laid out as samples already; such samples are read only.
  const TIEBitmap* view = nullptr;
  // Resizing drops any view and zero-fills the owned buffer, so later writes never reach a viewed
  // bitmap.
  void Resize(int width, int height, int channels) {
    w = width;
    h = height;
    n = channels;
    view = nullptr;
    px.assign(static_cast<size_t>(w) * h * n, 0);
  }
  // The writable row always addresses the owned buffer, even while a view is set.
  uint8_t* Row(int y) { return px.data() + static_cast<size_t>(y) * w * n; }
  const uint8_t* Row(int y) const {
    return view ? view->GetScanline(y) : px.data() + static_cast<size_t>(y) * w * n;
  }
};

inline uint8_t Clamp255(long long v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A 1-bit page reads 255 per 1 bit, 0 per 0 bit.
void ToSamples(const TIEBitmap& b, TSamples& s) {
  // Only 24-bit pages get three samples. 8-bit gray and 1-bit pages get one.
  const int n = b.PixelFormat() == ie24RGB ? 3 : 1;
  s.Resize(b.Width(), b.Height(), n);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanline(y);
    uint8_t* out = s.Row(y);
    if (b.PixelFormat() == ie1g) {
      // A byte of bits becomes eight samples at once.
      static const std::array<std::array<uint8_t, 8>, 256> spread = [] {
        std::array<std::array<uint8_t, 8>, 256> t{};
        for (int v = 0; v < 256; ++v)
          for (int bit = 0; bit < 8; ++bit) t[v][bit] = ((v >> (7 - bit)) & 1) ? 255 : 0;
        return t;
      }();
      const int whole = b.Width() / 8;
      for (int i = 0; i < whole; ++i) std::memcpy(out + 8 * i, spread[row[i]].data(), 8);
      // Leftover pixels past the last whole byte are read bit by bit. Example: width 13 gives one
      // whole byte and then pixels 8..12 from row[1].
      for (int x = 8 * whole; x < b.Width(); ++x)
        out[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    } else {
      // 8-bit gray and 24-bit rows are already in sample layout and are copied as they stand.
      std::memcpy(out, row, static_cast<size_t>(b.Width()) * n);
    }
  }
}

// One channel replicated to three when the target is 24-bit.
void FromSamples(const TSamples& s, TIEBitmap& target) {
  for (int y = 0; y < s.h; ++y) {
    uint8_t* out = target.GetScanline(y);
    const uint8_t* in = s.Row(y);
    // A one-sample row written into a 24-bit target has each sample copied to all three channels.
    // Otherwise the row is copied byte for byte, which needs matching layouts.
    if (target.PixelFormat() == ie24RGB && s.n == 1) {
      for (int x = 0; x < s.w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    } else {
      std::memcpy(out, in, static_cast<size_t>(s.w) * s.n);
    }
  }
}

void Report(TIOProgress* progress, int64_t done, int64_t total) {
  // Nothing is reported without a progress object or for an empty total. Report receives the
  // percentage one unit of total is worth.
  if (!progress || total <= 0) return;
  progress->Done = done;
  progress->Report(100.0 / static_cast<double>(total));
}

// ---- Kernel filters -----------------------------------------------------

double KernelSupport(TResampleFilter f) {
  // Half-width in source pixels over which the kernel is non-zero at unit scale. Filters without a
  // case, including triangle, Hermite, linear and nearest, use 1.
  switch (f) {
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 1.0;
  }
}

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = x * kPi;
  return std::sin(px) / px;
}

// Kernel weight at distance x from a sample. rfLinear shares the triangle, and any filter without
// a case weighs 0.
double Kernel(TResampleFilter f, double x) {
  const double ax = std::fabs(x);
  switch (f) {
    case rfTriangle:
    case rfLinear:
      return ax < 1 ? 1 - ax : 0;
    case rfHermite:
      // (2|x| - 3) x^2 + 1 is 1 at 0 and falls to 0 at |x| = 1 with a flat slope.
      return ax < 1 ? (2 * ax - 3) * x * x + 1 : 0;
    case rfBell:
      if (ax < 0.5) return 0.75 - x * x;
      if (ax < 1.5) return 0.5 * (ax - 1.5) * (ax - 1.5);
      return 0;
    case rfBSpline:
      if (ax < 1) return ax * ax * ax / 2 - x * x + 2.0 / 3;
      if (ax < 2) return (2 - ax) * (2 - ax) * (2 - ax) / 6;
      return 0;
    case rfLanczos3:
      return ax < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      if (ax < 1) return (7 * ax * ax * ax - 12 * x * x + 16.0 / 3) / 6;
      if (ax < 2) return (-7.0 / 3 * ax * ax * ax + 12 * x * x - 20 * ax + 32.0 / 3) / 6;
      return 0;
    case rfNearest:
      // The interval is half-open at -0.5 and closed at 0.5, so a point exactly halfway between
      // two samples takes exactly one.
      return (x > -0.5 && x <= 0.5) ? 1 : 0;
    default:
      return 0;
  }
}

// Contributors of every target index: first[i] .. first[i + 1] in idx/wt.
struct TContributors {
  // first holds dstLen + 1 offsets. idx and wt hold the source index and integer weight (in
  // 256ths) of each contribution, and sum holds the total rounded weight of each target index.
  std::vector<int> first, idx, wt, sum;
};

TContributors BuildContributors(int srcLen, int dstLen, TResampleFilter f) {
  TContributors c;
  const double support = KernelSupport(f);
  // Away from single-pixel ends, scale aligns the first and last pixel centres. Example: 4 to 7
  // pixels gives scale 2, so target 3 is centred on source 1.5.
  const double scale = (dstLen == 1 || srcLen == 1)
                           ? static_cast<double>(dstLen) / srcLen
                           : static_cast<double>(dstLen - 1) / (srcLen - 1);
  c.first.reserve(dstLen + 1);
  for (int i = 0; i < dstLen; ++i) {
    c.first.push_back(static_cast<int>(c.idx.size()));
    const double centre = i / scale;
    // When reducing, the kernel is stretched by 1 / scale, and below its weights are multiplied by
    // scale, so each target still collects about 256 in total.
    const double width = scale >= 1 ? support : support / scale;
    const int left = static_cast<int>(std::floor(centre - width));
    const int right = static_cast<int>(std::ceil(centre + width));
    int sum = 0;
    for (int j = left; j <= right; ++j) {
      // Example: triangle, 4 to 7 pixels, target 1. The centre is 0.5 and the range is -1..2. j =
      // 0 and j = 1 each weigh 128, and j = -1 and j = 2 weigh 0 and are skipped, so the sum is
      // 256.
      const double w = scale >= 1 ? std::nearbyint(Kernel(f, centre - j) * 256)
                                  : std::nearbyint(Kernel(f, (centre - j) * scale) * 256 * scale);
      if (w == 0) continue;
      // Indices past either edge are mirrored back into the row: -1 reads 1, and srcLen reads
      // srcLen - 1. The clamp below catches reflections that would still fall outside on very
      // short rows.
      int k = j < 0 ? -j : j >= srcLen ? 2 * srcLen - 1 - j : j;
      k = std::clamp(k, 0, srcLen - 1);
      c.idx.push_back(k);
      c.wt.push_back(static_cast<int>(w));
      sum += static_cast<int>(w);
    }
    // Rounding can leave the sum away from 256, so each target divides by its own sum.
    c.sum.push_back(sum);
  }
  c.first.push_back(static_cast<int>(c.idx.size()));
  return c;
}

// Clamp255(acc / sum) (acc >> 8 for a zero sum) without a division per
// sample: only quotients 0..255 matter, and for 0 <= acc < 256 sum the
// rounded-up reciprocal m = 2^40 / sum + 1 gives floor(acc / sum) exactly
// while 256 sum^2 < 2^40.
struct TKernelDivisor {
  explicit TKernelDivisor(int s)
      : sum(s), m(s > 0 && s < 65536 ? (uint64_t{1} << 40) / s + 1 : 0) {}
  uint8_t operator()(long long acc) const {
    // A zero sum has no divisor, so acc is read as 256ths instead.
    if (sum == 0) return Clamp255(static_cast<uint32_t>(acc) >> 8);
    if (m == 0) return Clamp255(acc / sum);
    // Quotients outside 0..255 are clamped before the multiplication. The product therefore stays
    // within 64 bits: acc * m is below about 256 * 2^40.
    if (acc < 0) return 0;
    if (acc >= 256LL * sum) return 255;
    // Example: sum 256, so m = 2^32 + 1. acc = 25600 gives (25600 * m) >> 40 = 100.
    return static_cast<uint8_t>((static_cast<uint64_t>(acc) * m) >> 40);
  }
  int sum;
  uint64_t m;
};

std::vector<TKernelDivisor> Divisors(const TContributors& c) {
  // Builds one divisor per target index, in the same order as the sums.
  return std::vector<TKernelDivisor>(c.sum.begin(), c.sum.end());
}

void KernelResample(const TSamples& src, TSamples& dst, int W2, int H2, TResampleFilter f,
                    TIOProgress* progress) {
  const int n = src.n, W = src.w, H = src.h;
  // The filter is separable. The first pass filters each source row horizontally into mid (W2 x
  // H). The second pass filters mid's columns vertically into dst. Progress counts H rows and then
  // H2 rows.
  const TContributors cx = BuildContributors(W, W2, f);
  const TContributors cy = BuildContributors(H, H2, f);
  const std::vector<TKernelDivisor> dx = Divisors(cx), dy = Divisors(cy);
  const int64_t total = static_cast<int64_t>(H) + H2;
  const int threads = PassThreads(static_cast<long long>(W2) * (H + H2));
  TSamples mid;
  mid.Resize(W2, H, n);
  ParallelBands(
      H, threads,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const uint8_t* in = src.Row(y);
          uint8_t* out = mid.Row(y);
          for (int i = 0; i < W2; ++i) {
            // Three accumulators cover the most samples a pixel has here.
            long long acc[3] = {0, 0, 0};
            for (int k = cx.first[i]; k < cx.first[i + 1]; ++k) {
              const uint8_t* p = in + static_cast<size_t>(cx.idx[k]) * n;
              for (int ch = 0; ch < n; ++ch) acc[ch] += static_cast<long long>(cx.wt[k]) * p[ch];
            }
            for (int ch = 0; ch < n; ++ch) out[i * n + ch] = dx[i](acc[ch]);
          }
        }
      },
      [&](int done) { Report(progress, done, total); });
  dst.Resize(W2, H2, n);
  const int rowSamples = W2 * n;
  ParallelBands(
      H2, threads,
      [&](int j0, int j1) {
        // Each band keeps its own accumulator row, so bands on different threads share no writable
        // state.
        std::vector<long long> acc(rowSamples);
        for (int j = j0; j < j1; ++j) {
          std::fill(acc.begin(), acc.end(), 0);
          for (int k = cy.first[j]; k < cy.first[j + 1]; ++k) {
            const uint8_t* in = mid.Row(cy.idx[k]);
            const long long w = cy.wt[k];
            // All samples of a mid row share the row's weight, so the whole row is accumulated in
            // one sweep.
            for (int s = 0; s < rowSamples; ++s) acc[s] += w * in[s];
          }
          uint8_t* out = dst.Row(j);
          const TKernelDivisor& d = dy[j];
          for (int s = 0; s < rowSamples; ++s) out[s] = d(acc[s]);
        }
      },
      [&](int done) { Report(progress, H + done, total); });
}

// ---- Fast linear ----------------------------------------------------------

// Linear step between a and b by a 17-bit weight, rounded down.
inline int Lerp17(int a, int b, int w) {
  // The weight is a fraction of 2^17 (0..131071). The shift rounds toward negative infinity.
  // Example: a = 10, b = 20, w = 65536 gives 15.
  return a + static_cast<int>((static_cast<long long>(b - a) * w) >> 17);
}

// Mean of count samples, n / count for 0 <= n <= 255 count, by one
// multiplication with the reciprocal rounded up; that is exact while
// 255 count^2 < 2^32, larger counts divide.
struct TMean {
  // Counts above 4096 get no reciprocal, since 255 * 4096^2 is still below 2^32, and they divide
  // instead.
  explicit TMean(int count) : d(count), m(count <= 4096 ? (uint64_t{1} << 32) / count + 1 : 0) {}
  uint8_t operator()(int n) const {
    return static_cast<uint8_t>(m ? (static_cast<uint64_t>(n) * m) >> 32 : n / d);
  }
  int d;
  uint64_t m;
};

void FastLinear(const TSamples& src, TSamples& dst, int W2, int H2, TIOProgress* progress) {
  const int n = src.n, W = src.w, H = src.h;
  // sx and sy are target per source pixels. Above 1 a direction is enlarged by interpolation, and
  // at or below 1 it is reduced by box means.
  const double sx = static_cast<double>(W2) / W, sy = static_cast<double>(H2) / H;
  if (sx == 1 && sy == 1) {
    dst.Resize(W, H, n);  // a copy, as src may be a view of the target
    for (int y = 0; y < H; ++y) std::memcpy(dst.Row(y), src.Row(y), static_cast<size_t>(W) * n);
    return;
  }
  std::vector<int> q(W2), w(W2), last(W2);
  for (int i = 0; i < W2; ++i) {
    const double f = i / sx;
    // q is the source pixel at or left of the target's position, and w is the fractional part in
    // 2^17ths.
    q[i] = std::min(W - 1, static_cast<int>(std::trunc(f)));
    w[i] = static_cast<int>(std::trunc((f - std::trunc(f)) * 131072));
    // last closes the box that target i takes when reducing. The tiny addend lifts quotients that
    // should be whole but come out just below. Example: W 10, W2 4 gives boxes 0..2, 2..5, 5..7
    // and 7..7. Neighbouring boxes share their end pixel.
    last[i] = std::clamp(static_cast<int>(std::trunc(std::min(i + 1, W2 - 1) / sx + 0.0000000001)),
                         q[i], W - 1);
  }
  std::vector<TMean> means;
  means.reserve(W2);
  for (int i = 0; i < W2; ++i) means.emplace_back(last[i] - q[i] + 1);
  const int64_t total = static_cast<int64_t>(H) + H2;
  // The thread count is chosen from the source size.
  const int threads = PassThreads(static_cast<long long>(W) * H);
  TSamples mid;
  mid.Resize(W2, H, n);
  ParallelBands(
      H, threads,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const uint8_t* in = src.Row(y);
          uint8_t* out = mid.Row(y);
          for (int i = 0; i < W2; ++i) {
            if (sx > 1) {
              const uint8_t* a = in + static_cast<size_t>(q[i]) * n;
              // The right neighbour is clamped, so the last column interpolates toward itself.
              const uint8_t* b = in + static_cast<size_t>(std::min(q[i] + 1, W - 1)) * n;
              for (int ch = 0; ch < n; ++ch) out[i * n + ch] = Clamp255(Lerp17(a[ch], b[ch], w[i]));
            } else if (n == 3) {
              const TMean& mean = means[i];
              int b0 = 0, b1 = 0, b2 = 0;
              // Box sums of at most count * 255 stay within int for any width here.
              for (const uint8_t* p = in + 3 * q[i]; p <= in + 3 * last[i]; p += 3) {
                b0 += p[0];
                b1 += p[1];
                b2 += p[2];
              }
              out[3 * i] = mean(b0);
              out[3 * i + 1] = mean(b1);
              out[3 * i + 2] = mean(b2);
            } else {
              const int count = last[i] - q[i] + 1;
              for (int ch = 0; ch < n; ++ch) {
                int sum = 0;
                for (int x = q[i]; x <= last[i]; ++x) sum += in[x * n + ch];
                // Gray and other one-sample rows divide directly. The result equals TMean's, which
                // is exact for the widths it handles.
                out[i * n + ch] = static_cast<uint8_t>(sum / count);
              }
            }
          }
        }
      },
      [&](int done) { Report(progress, done, total); });
  dst.Resize(W2, H2, n);
  const int rowSamples = W2 * n;
  ParallelBands(
      H2, threads,
      [&](int j0, int j1) {
        std::vector<int> acc(rowSamples);
        for (int j = j0; j < j1; ++j) {
          uint8_t* out = dst.Row(j);
          const double f = j / sy;
          // Rows follow the columns' scheme: r is the row at or above the target's position,
          // interpolated toward r + 1 when enlarging.
          const int r = std::min(H - 1, static_cast<int>(std::trunc(f)));
          if (sy > 1) {
            const int wt = static_cast<int>(std::trunc((f - std::trunc(f)) * 131072));
            const uint8_t* a = mid.Row(r);
            const uint8_t* b = mid.Row(std::min(r + 1, H - 1));
            for (int s = 0; s < rowSamples; ++s) out[s] = Clamp255(Lerp17(a[s], b[s], wt));
          } else {
            const int r1 =
                std::clamp(static_cast<int>(std::trunc(std::min(j + 1, H2 - 1) / sy)), r, H - 1);
            std::fill(acc.begin(), acc.end(), 0);
            for (int y = r; y <= r1; ++y) {
              const uint8_t* in = mid.Row(y);
              for (int s = 0; s < rowSamples; ++s) acc[s] += in[s];
            }
            // Means of column means: each target sample is floor(sum of rounded-down column means
            // / row count).
            const TMean mean(r1 - r + 1);
            for (int s = 0; s < rowSamples; ++s) out[s] = mean(acc[s]);
          }
        }
      },
      [&](int done) { Report(progress, H + done, total); });
}

// Sixteen bytes widened to 16-bit lanes, in the vector extension both
// compilers share (plain loops are not vectorized at -O2).
using TBytes8 = uint8_t __attribute__((vector_size(8)));
using TWords8 = uint16_t __attribute__((vector_size(16)));

// acc[s] = bytes[s].
inline void WidenBytes(const uint8_t* bytes, uint16_t* acc, int count) {
  int s = 0;
  // Eight bytes at a time are widened to eight 16-bit lanes. The remainder below is copied one
  // sample at a time.
  for (; s + 8 <= count; s += 8) {
    TBytes8 b;
    std::memcpy(&b, bytes + s, 8);
    const TWords8 w = __builtin_convertvector(b, TWords8);
    std::memcpy(acc + s, &w, 16);
  }
  for (; s < count; ++s) acc[s] = bytes[s];
}

// acc[s] += bytes[s], wrapping in 16 bits.
inline void AddBytes(const uint8_t* bytes, uint16_t* acc, int count) {
  int s = 0;
  // Eight sums are updated per step. The lanes wrap silently, so the caller must keep totals below
  // 65536.
  for (; s + 8 <= count; s += 8) {
    TBytes8 b;
    TWords8 a;
    std::memcpy(&b, bytes + s, 8);
    std::memcpy(&a, acc + s, 16);
    a += __builtin_convertvector(b, TWords8);
    std::memcpy(acc + s, &a, 16);
  }
  for (; s < count; ++s) acc[s] = static_cast<uint16_t>(acc[s] + bytes[s]);
}

// Contiguous bands of rows for a pass whose rows share work with their
// neighbours (a band recomputes only its first source row).
constexpr int kBandRows = 16;

// The fast linear reduction in both directions of an 8-bit gray or 24-bit
// page, written straight into the target's rows: each band of target rows
// takes the horizontal box means of the source rows it covers one row at a
// time, keeping the last for the next target row (boxes share their end
// rows), so no page-sized intermediate exists. The arithmetic is the one of
// FastLinear: column means first, rounded down, then the mean of rows.
void FastLinearReduce(const TIEBitmap& source, TIEBitmap& target, int W2, int H2,
                      TIOProgress* progress) {
  const int W = source.Width(), H = source.Height();
  // Only 8-bit gray and 24-bit pages come here, so n is 1 or 3.
  const int n = source.PixelFormat() == ie24RGB ? 3 : 1;
  const double sx = static_cast<double>(W2) / W, sy = static_cast<double>(H2) / H;
  std::vector<int> q(W2), count(W2);
  std::vector<TMean> means;
  means.reserve(W2);
  for (int i = 0; i < W2; ++i) {
    // The column boxes are those of FastLinear, including the shared end pixel and the small
    // addend on last.
    q[i] = std::min(W - 1, static_cast<int>(std::trunc(i / sx)));
    const int last = std::clamp(
        static_cast<int>(std::trunc(std::min(i + 1, W2 - 1) / sx + 0.0000000001)), q[i], W - 1);
    count[i] = last - q[i] + 1;
    means.emplace_back(count[i]);
  }
  // The target is allocated before the source is read, so source and target must be different
  // bitmaps. ResampleBitmap copies the page first when they are the same.
  target.Allocate(W2, H2, source.PixelFormat());
  std::vector<const uint8_t*> in(H);
  // Scanline pointers are fetched once, outside the threaded loop.
  for (int y = 0; y < H; ++y) in[y] = source.GetScanline(y);
  std::vector<uint8_t*> out(H2);
  for (int j = 0; j < H2; ++j) out[j] = target.GetScanline(j);
  const int rowSamples = W2 * n;

  // Raw pointers in locals: the byte stores below may alias any object, so
  // members reached through the vectors would be reloaded per pixel.
  const int* const qs = q.data();
  const int* const counts = count.data();
  const TMean* const meanOf = means.data();
  // Reduces one source row to W2 rounded-down box means, written into mid.
  auto columnMeans = [qs, counts, meanOf, n, W2](const uint8_t* row, uint8_t* __restrict mid) {
    if (n == 3) {
      for (int i = 0; i < W2; ++i) {
        const uint8_t* p = row + 3 * qs[i];
        int b0, b1, b2;
        switch (counts[i]) {  // the usual box widths, unrolled
          case 3:
            b0 = p[0] + p[3] + p[6];
            b1 = p[1] + p[4] + p[7];
            b2 = p[2] + p[5] + p[8];
            break;
          case 4:
            b0 = p[0] + p[3] + p[6] + p[9];
            b1 = p[1] + p[4] + p[7] + p[10];
            b2 = p[2] + p[5] + p[8] + p[11];
            break;
          default:
            // Other widths start from the first pixel and add the rest, so a box of one pixel
            // reads it once.
            b0 = p[0], b1 = p[1], b2 = p[2];
            for (int k = 1; k < counts[i]; ++k) {
              b0 += p[3 * k];
              b1 += p[3 * k + 1];
              b2 += p[3 * k + 2];
            }
        }
        // The TMean is copied into a local so its fields stay in registers across the stores.
        const TMean mean = meanOf[i];
        mid[3 * i] = mean(b0);
        mid[3 * i + 1] = mean(b1);
        mid[3 * i + 2] = mean(b2);
      }
    } else {
      for (int i = 0; i < W2; ++i) {
        const uint8_t* p = row + qs[i];
        int sum = p[0];
        for (int k = 1; k < counts[i]; ++k) sum += p[k];
        mid[i] = meanOf[i](sum);
      }
    }
  };

  // The work is split into bands of kBandRows target rows. Each band owns its target rows, so
  // bands can run on separate threads.
  const int bands = (H2 + kBandRows - 1) / kBandRows;
  const int64_t total = static_cast<int64_t>(H) + H2;
  ParallelBands(
      bands, PassThreads(static_cast<long long>(W) * H),
      [&](int b0, int b1) {
        // Each band has its own row buffers, so no scratch memory is shared between threads.
        std::vector<uint8_t> mid(rowSamples);
        std::vector<uint16_t> acc16(rowSamples);
        std::vector<uint32_t> acc32;
        // Up to 257 rows the sums fit 16 bits and their means come from a
        // table per row count.
        std::vector<std::vector<uint8_t>> quotients(258);
        // The -1 marks mid as empty. Reuse only pays when a box starts on the row the previous box
        // ended with.
        int midRow = -1;  // the source row mid holds
        for (int j = b0 * kBandRows; j < std::min(H2, b1 * kBandRows); ++j) {
          // The row boxes repeat FastLinear's reduction rows r..r1.
          const int r = std::min(H - 1, static_cast<int>(std::trunc(j / sy)));
          const int r1 =
              std::clamp(static_cast<int>(std::trunc(std::min(j + 1, H2 - 1) / sy)), r, H - 1);
          const int rows = r1 - r + 1;
          // 257 rows of 255 reach 65535, the most a 16-bit sum holds, so wider boxes need 32-bit
          // sums.
          const bool narrow = rows <= 257;
          if (!narrow) acc32.assign(rowSamples, 0);
          for (int y = r; y <= r1; ++y) {
            // Consecutive target rows share their end row, so its column means are computed only
            // once per band. The first row of each band is recomputed.
            if (y != midRow) {
              columnMeans(in[y], mid.data());
              midRow = y;
            }
            if (!narrow)
              for (int s = 0; s < rowSamples; ++s) acc32[s] += mid[s];
            else if (y == r)
              WidenBytes(mid.data(), acc16.data(), rowSamples);
            else
              AddBytes(mid.data(), acc16.data(), rowSamples);
          }
          uint8_t* dst = out[j];
          if (narrow) {
            std::vector<uint8_t>& quotient = quotients[rows];
            if (quotient.empty()) {
              // The table holds floor(v / rows) for every possible sum 0..255 * rows. Example: 3
              // rows give 766 entries, and a sum of 500 maps to 166.
              quotient.resize(255 * rows + 1);
              for (int v = 0; v <= 255 * rows; ++v) quotient[v] = static_cast<uint8_t>(v / rows);
            }
            // The lookup stands in for a division per sample.
            for (int s = 0; s < rowSamples; ++s) dst[s] = quotient[acc16[s]];
          } else {
            const TMean mean(rows);
            for (int s = 0; s < rowSamples; ++s) dst[s] = mean(acc32[s]);
          }
        }
      },
      [&](int done) {
        // Both passes are reported together as a share of target rows. Example: H 1000, H2 100,
        // two bands done gives 32 rows and 1100 * 32 / 100 = 352 of 1100.
        Report(progress, total * std::min(H2, done * kBandRows) / std::max(H2, 1), total);
      });
}

// ---- Area-weighted bilinear and bicubic ----------------------------------

struct TSegment {
  int source;  // current source index l
  int target;  // target index the segment adds to
  // length is how much of the source pixel falls into the target cell. pos is where the segment
  // ends inside source pixel l (1 at its right edge) and serves as the interpolation fraction.
  double length, pos;
};

// Walks source pixel edges (whole numbers) and target cell edges (multiples of g) in order,
// emitting one segment per overlap. Example: 3 to 2 (g 1.5) gives {0,0,1,1}, {1,0,0.5,0.5},
// {1,1,0.5,1}, {2,1,1,1}. Each target's lengths add up to g.
std::vector<TSegment> Segments(int srcLen, int dstLen) {
  std::vector<TSegment> segs;
  const double g = static_cast<double>(srcLen) / dstLen;
  double boundary = g, end = 0;
  int l = 0, t = 0;
  segs.reserve(static_cast<size_t>(srcLen) + dstLen + 1);
  while (t < dstLen) {
    // A target edge within 0.0001 of the source pixel's end closes the target cell there, instead
    // of leaving a sliver segment for the next pixel.
    if (l + 1 + 0.0001 >= boundary) {
      segs.push_back({std::min(l, srcLen - 1), t, boundary - end, boundary - l});
      end = boundary;
      boundary += g;
      ++t;
    } else {
      segs.push_back({std::min(l, srcLen - 1), t, (l + 1) - end, 1});
      end = l + 1;
      ++l;
    }
  }
  return segs;
}

// These are the cubic convolution weights with parameter -1: 1 at 0, 0 at every other whole
// number, and 0 from distance 2 on.
inline double CubicW(double t) {
  const double a = std::fabs(t);
  if (a <= 1) return a * a * a - 2 * t * t + 1;
  if (a < 2) return -a * a * a + 5 * t * t - 8 * a + 4;
  return 0;
}

// Interpolates between b and c, with a and d as the outer neighbours. x = 0 returns b exactly. The
// result is clamped to the sample range.
inline double Cubic(double a, double b, double c, double d, double x) {
  const double v = a * CubicW(x + 1) + b * CubicW(x) + c * CubicW(x - 1) + d * CubicW(x - 2);
  return std::clamp(v, 0.0, 255.0);
}

void AreaResample(const TSamples& src, TSamples& dst, int W2, int H2, bool bicubic,
                  TIOProgress* progress) {
  const int n = src.n, W = src.w, H = src.h;
  const double gx = static_cast<double>(W) / W2, gy = static_cast<double>(H) / H2;
  // gx below 1 means the width is enlarged. Mode 0 interpolates in both directions, mode 1 only
  // across, mode 2 only down, and mode 3 (reducing both) takes each source pixel as it stands.
  const int mode = gx < 1 ? (gy < 1 ? 0 : 1) : (gy < 1 ? 2 : 3);
  const std::vector<TSegment> xs = Segments(W, W2), ys = Segments(H, H2);
  // Where each target row's y segments start.
  std::vector<size_t> rowStart(H2 + 1, ys.size());
  // The reverse pass leaves each row's smallest segment index. The second pass gives rows without
  // segments the start of the next row, with ys.size() as the end sentinel.
  for (size_t k = ys.size(); k-- > 0;) rowStart[ys[k].target] = k;
  for (int j = H2 - 1; j >= 0; --j) rowStart[j] = std::min(rowStart[j], rowStart[j + 1]);
  // The product of the two lengths over a target pixel's segments adds up to gx * gy, so dividing
  // by area turns the sums into weighted means.
  const double area = gx * gy;
  const int threads = PassThreads(static_cast<long long>(W + W2) * (H + H2) / 2);
  dst.Resize(W2, H2, n);
  auto px = [&](int row, int col, int ch) -> double {
    // Bicubic taps reach one pixel before and two after, and reads outside the page repeat the
    // edge pixel.
    row = std::clamp(row, 0, H - 1);
    col = std::clamp(col, 0, W - 1);
    return src.Row(row)[static_cast<size_t>(col) * n + ch];
  };
  ParallelBands(
      H2, threads,
      [&](int j0, int j1) {
        std::vector<double> acc(static_cast<size_t>(W2) * n);
        for (int tj = j0; tj < j1; ++tj) {
          std::fill(acc.begin(), acc.end(), 0.0);
          for (size_t ky = rowStart[tj]; ky < ys.size() && ys[ky].target == tj; ++ky) {
            const TSegment& sy = ys[ky];
            const int j = sy.source;
            const double D = sy.pos;
            const uint8_t* K = src.Row(j);
            const uint8_t* F = src.Row(std::min(j + 1, H - 1));
            for (const TSegment& sx : xs) {
              const double weight = sx.length * sy.length;
              // Zero-length segments add nothing and are skipped.
              if (weight == 0) continue;
              const int l = sx.source;
              const double M = sx.pos;
              const int l1 = std::min(l + 1, W - 1);
              double* a = &acc[static_cast<size_t>(sx.target) * n];
              for (int ch = 0; ch < n; ++ch) {
                double v;
                if (mode == 3) {
                  v = K[l * n + ch];
                } else if (!bicubic) {
                  const double k0 = K[l * n + ch], k1 = K[l1 * n + ch];
                  if (mode == 0) {
                    const double f0 = F[l * n + ch], f1 = F[l1 * n + ch];
                    // Bilinear within the source cell, with M across and D down as fractions taken
                    // from the segments' end positions.
                    v = ((1 - M) * k0 + M * k1) * (1 - D) + D * ((1 - M) * f0 + M * f1);
                  } else if (mode == 1) {
                    v = (1 - M) * k0 + M * k1;
                  } else {
                    v = (1 - D) * k0 + D * F[l * n + ch];
                  }
                } else if (mode == 0) {
                  double r[4];
                  for (int i = 0; i < 4; ++i) {
                    const int row = j - 1 + i;
                    // Each of the four rows is interpolated across and truncated before the
                    // vertical cubic combines them.
                    r[i] = std::trunc(Cubic(px(row, l - 1, ch), px(row, l, ch), px(row, l + 1, ch),
                                            px(row, l + 2, ch), M));
                  }
                  v = Cubic(r[0], r[1], r[2], r[3], D);
                } else if (mode == 1) {
                  v = Cubic(px(j, l - 1, ch), px(j, l, ch), px(j, l + 1, ch), px(j, l + 2, ch), M);
                } else {
                  v = Cubic(px(j - 1, l, ch), px(j, l, ch), px(j + 1, l, ch), px(j + 2, l, ch), D);
                }
                a[ch] += v * weight;
              }
            }
          }
          uint8_t* out = dst.Row(tj);
          for (size_t s = 0; s < acc.size(); ++s)
            out[s] = Clamp255(static_cast<long long>(std::trunc(acc[s] / area)));
        }
      },
      [&](int done) { Report(progress, done, H2); });
}

// ---- 1-bit sources under the interpolating filters -----------------------

// Adds the bits of a 1-bit row to per-column counts: to columns when given,
// else to the byte counts of narrow, a byte of bits at a time.
void AddBits(const uint8_t* row, int width, int* columns, uint8_t* narrow) {
  if (columns) {
    for (int x = 0; x < width; ++x) columns[x] += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return;
  }
  // ones[v] holds the eight pixel bits of byte v in display order, one per byte.
  static const std::array<std::array<uint8_t, 8>, 256> ones = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int v = 0; v < 256; ++v)
      for (int bit = 0; bit < 8; ++bit) t[v][bit] = (v >> (7 - bit)) & 1;
    return t;
  }();
  const int whole = width / 8;
  for (int k = 0; k < whole; ++k) {
    uint64_t a, b;
    std::memcpy(&a, narrow + 8 * k, 8);
    std::memcpy(&b, ones[row[k]].data(), 8);
    a += b;  // no carry between bytes while counts stay below 256
    std::memcpy(narrow + 8 * k, &a, 8);
  }
  // Bits past the last whole byte are added one column at a time.
  for (int x = 8 * whole; x < width; ++x) narrow[x] += (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Point interpolation of a 1-bit page read as 0/255 samples, for every
// size that is not a reduction in both directions (BilevelReduce).
void BilevelInterpolate(const TSamples& src, TSamples& dst, int W2, int H2, TIOProgress* progress) {
  const int W = src.w, H = src.h;
  // Every row is interpolated across, then rows are interpolated down, with the same 17-bit
  // weights as FastLinear's enlargement. Both passes run on the calling thread.
  const double rx = static_cast<double>(W2) / W, ry = static_cast<double>(H2) / H;
  dst.Resize(W2, H2, 1);
  std::vector<int> q(W2), w(W2);
  for (int i = 0; i < W2; ++i) {
    const double f = i / rx;
    q[i] = std::min(W - 1, static_cast<int>(std::trunc(f)));
    w[i] = static_cast<int>(std::trunc((f - std::trunc(f)) * 131072));
  }
  TSamples mid;
  mid.Resize(W2, H, 1);
  for (int y = 0; y < H; ++y) {
    const uint8_t* in = src.Row(y);
    uint8_t* out = mid.Row(y);
    for (int i = 0; i < W2; ++i)
      out[i] = Clamp255(Lerp17(in[q[i]], in[std::min(q[i] + 1, W - 1)], w[i]));
    // Progress counts H rows in the first pass and H2 in the second.
    Report(progress, y + 1, H + H2);
  }
  for (int j = 0; j < H2; ++j) {
    const double f = j / ry;
    const int r = std::min(H - 1, static_cast<int>(std::trunc(f)));
    const int wt = static_cast<int>(std::trunc((f - std::trunc(f)) * 131072));
    const uint8_t* a = mid.Row(r);
    const uint8_t* b = mid.Row(std::min(r + 1, H - 1));
    uint8_t* out = dst.Row(j);
    for (int i = 0; i < W2; ++i) out[i] = Clamp255(Lerp17(a[i], b[i], wt));
    Report(progress, H + j + 1, H + H2);
  }
}

// Boxes of up to this many pixels take their values from a table.
constexpr int kShareTableLimit = 1024;

// The box reduction of a 1-bit page in both directions into a 24-bit
// target: the white share of each box, 255 per white pixel, written to the
// three channels of the target's rows.
void BilevelReduce(const TIEBitmap& packed, TIEBitmap& target, int W2, int H2,
                   TIOProgress* progress) {
  const int W = packed.Width(), H = packed.Height();
  const double fx = static_cast<double>(W) / W2, fy = static_cast<double>(H) / H2;
  std::vector<int> c0(W2), c1(W2);
  int widest = 1;
  for (int i = 0; i < W2; ++i) {
    // Each box is centred on target column i and spans about fx source columns, clamped to the
    // page. Example: W 10 to 5 (fx 2) gives boxes 0..1 and 1..3, so neighbouring boxes share edge
    // columns.
    c0[i] = std::clamp(static_cast<int>(std::trunc(fx * i - fx / 2)), 0, W - 1);
    c1[i] = std::clamp(static_cast<int>(std::trunc(fx / 2 + fx * i)), 0, W - 1);
    // The widest box sizes the per-width tables.
    widest = std::max(widest, c1[i] - c0[i] + 1);
  }
  target.Allocate(W2, H2, ie24RGB);
  std::vector<uint8_t*> out(H2);
  for (int j = 0; j < H2; ++j) out[j] = target.GetScanline(j);
  ParallelBands(
      H2, PassThreads(static_cast<long long>(W) * H),
      [&](int j0, int j1) {
        std::vector<int> columns(W);
        std::vector<uint8_t> narrow(W);
        std::vector<TMean> means;  // by box width, for this row's height
        std::vector<uint8_t> shares;
        std::vector<int> shareAt(widest + 1);
        int meansRows = -1;
        for (int j = j0; j < j1; ++j) {
          const int r0 = std::clamp(static_cast<int>(std::trunc(fy * j - fy / 2)), 0, H - 1);
          const int r1 =
              std::clamp(static_cast<int>(std::trunc(std::trunc(fy) / 2 + fy * j)), 0, H - 1);
          // A box with no rows writes a black target row.
          const int rows = r1 >= r0 ? r1 - r0 + 1 : 0;
          uint8_t* dst = out[j];
          if (rows == 0) {
            std::memset(dst, 0, static_cast<size_t>(W2) * 3);
            continue;
          }
          // Up to 255 rows the counts fit a byte: eight columns per add.
          const bool bytes = rows <= 255;
          if (bytes)
            std::fill(narrow.begin(), narrow.end(), 0);
          else
            std::fill(columns.begin(), columns.end(), 0);
          for (int y = r0; y <= r1; ++y)
            AddBits(packed.GetScanline(y), W, bytes ? nullptr : columns.data(), narrow.data());
          // The divisors depend only on the box's row count, so they are rebuilt only when it
          // changes. means[k] divides by rows * k, the area of a box k columns wide.
          if (rows != meansRows) {
            means.clear();
            means.emplace_back(1);  // width 0 never occurs
            for (int k = 1; k <= widest; ++k) means.emplace_back(rows * k);
            meansRows = rows;
            // Small boxes: the value of every count of ones, looked up.
            shares.clear();
            // For each width k, shares holds the value of every count of ones from 0 to rows * k,
            // starting at shareAt[k]. Example: 3 rows, width 3, 4 ones gives 255 * 4 / 9, which is
            // 113.
            if (bytes && rows * widest <= kShareTableLimit)
              for (int k = 1; k <= widest; ++k) {
                shareAt[k] = static_cast<int>(shares.size());
                for (int ones = 0; ones <= rows * k; ++ones) shares.push_back(means[k](255 * ones));
              }
          }
          // Locals, not vector members: byte stores may alias anything.
          const int* const from = c0.data();
          const int* const to = c1.data();
          const TMean* const meanOf = means.data();
          if (!shares.empty()) {
            const uint8_t* const counts = narrow.data();
            const uint8_t* const share = shares.data();
            const int* const at = shareAt.data();
            for (int i = 0; i < W2; ++i) {
              const uint8_t* p = counts + from[i];
              const int width = to[i] - from[i] + 1;
              int ones;
              switch (width) {  // the usual box widths, unrolled
                case 3:
                  ones = p[0] + p[1] + p[2];
                  break;
                case 4:
                  ones = p[0] + p[1] + p[2] + p[3];
                  break;
                default:
                  ones = 0;
                  for (int x = 0; x < width; ++x) ones += p[x];
              }
              // The lookup replaces the multiplication and shift of TMean.
              const uint8_t v = share[at[width] + ones];
              dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = v;
            }
          } else if (bytes) {
            const uint8_t* const counts = narrow.data();
            for (int i = 0; i < W2; ++i) {
              int ones = 0;
              for (int x = from[i]; x <= to[i]; ++x) ones += counts[x];
              // Byte counts are summed per box, and the box's mean is scaled to 255 per white
              // pixel.
              const uint8_t v = meanOf[to[i] - from[i] + 1](255 * ones);
              dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = v;
            }
          } else {
            // Above 255 rows, the counts were kept as ints in columns.
            const int* const counts = columns.data();
            for (int i = 0; i < W2; ++i) {
              int ones = 0;
              for (int x = from[i]; x <= to[i]; ++x) ones += counts[x];
              const uint8_t v = meanOf[to[i] - from[i] + 1](255 * ones);
              dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = v;
            }
          }
        }
      },
      [&](int done) { Report(progress, done, H2); });
}

// ---- Projection to 1-bit ---------------------------------------------------

void Project(const TSamples& src, TIEBitmap& target, int W2, int H2, bool blackWins,
             TIOProgress* progress) {
  // Reduces to a 1-bit page where a target pixel takes the winning colour if any source pixel in
  // its box decides for it.
  const int W = src.w, H = src.h, n = src.n;
  const double fx = static_cast<double>(W) / W2, fy = static_cast<double>(H) / H2;
  auto q = [](double f, int i) { return static_cast<int>(std::trunc(f * i)); };
  std::vector<int> c0(W2), c1(W2);
  for (int i = 0; i < W2; ++i) {
    // Target column i covers source columns trunc(fx * (i - 1)) to trunc(fx * i), and column 0
    // covers source column 0 alone. Example: fx 2 gives 0..0, 0..2 and 2..4.
    c0[i] = std::clamp(i == 0 ? 0 : q(fx, i - 1), 0, W - 1);
    c1[i] = std::clamp(i == 0 ? 0 : q(fx, i), 0, W - 1);
  }
  // A source pixel decides when it is dark (black wins) or light (white
  // wins); 1-bit sources read 0 or 255, so 128 is never ambiguous for them.
  auto decides = [&](const uint8_t* p) {
    // Every sample must fall on the winning side. A 24-bit pixel is dark only when all three of
    // its channels are below 128.
    if (blackWins) {
      for (int ch = 0; ch < n; ++ch)
        if (p[ch] >= 128) return false;
    } else {
      for (int ch = 0; ch < n; ++ch)
        if (p[ch] <= 128) return false;
    }
    return true;
  };
  std::vector<uint8_t> column(W);
  for (int j = 0; j < H2; ++j) {
    const int r0 = std::clamp(j == 0 ? 0 : q(fy, j - 1), 0, H - 1);
    const int r1 = std::clamp(j == 0 ? 0 : q(fy, j), 0, H - 1);
    std::fill(column.begin(), column.end(), 0);
    for (int y = r0; y <= r1; ++y) {
      const uint8_t* in = src.Row(y);
      // Across the box's rows, column[x] records whether any pixel in source column x decides.
      for (int x = 0; x < W; ++x) column[x] |= decides(in + static_cast<size_t>(x) * n);
    }
    uint8_t* out = target.GetScanline(j);
    // The row starts in the losing colour, padding bits included. A set bit is white, matching
    // ToSamples' reading of 1 as 255.
    std::memset(out, blackWins ? 0xFF : 0x00, static_cast<size_t>(target.RowLength()));
    for (int i = 0; i < W2; ++i) {
      bool hit = false;
      for (int x = c0[i]; x <= c1[i] && !hit; ++x) hit = column[x];
      if (!hit) continue;  // stays as the row started
      // Bit 7 holds the leftmost pixel of each byte.
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (i & 7));
      if (blackWins)
        out[i >> 3] &= static_cast<uint8_t>(~mask);
      else
        out[i >> 3] |= mask;
    }
    Report(progress, j + 1, H2);
  }
}

}  // namespace

const char* ResampleFilterName(TResampleFilter filter) {
  // Values past the table give an empty name.
  return filter < kResampleFilterCount ? kNames[filter] : "";
}

bool ResampleFilterFromName(const std::string& name, TResampleFilter& filter) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string want = lower(name);
  for (int i = 0; i < kResampleFilterCount; ++i) {
    const std::string full = lower(kNames[i]);
    // Matches the full name or the name without its first two characters, in any case. Example:
    // "Bicubic" and "RFBICUBIC" both give rfBicubic.
    if (want == full || want == full.substr(2)) {
      filter = static_cast<TResampleFilter>(i);
      return true;
    }
  }
  return false;
}

void ResampleTargetSize(int W, int H, int newWidth, int newHeight, int& tw, int& th) {
  auto side = [](long long v, long long fromOther, int same) -> int {
    // A side of -1 follows the other side's aspect ratio, 0 keeps the current side, and any other
    // negative value counts by its size. Results are clamped to 1..2^30.
    long long r = v == -1 ? fromOther : v == 0 ? same : v < 0 ? -v : v;
    return static_cast<int>(std::clamp<long long>(r, 1, 1 << 30));
  };
  const long long byHeight = H > 0 ? static_cast<long long>(newHeight) * W / H : 1;
  tw = side(newWidth, byHeight, W);
  // The height follows the final width. Example: 800 x 600 with width -1 and height 300 gives 400
  // x 300.
  const long long byWidth = W > 0 ? static_cast<long long>(tw) * H / W : 1;
  th = side(newHeight, byWidth, H);
}

TPagePixelFormat ResampleResultFormat(TPagePixelFormat source, TResampleFilter filter,
                                      bool sizeUnchanged) {
  if (filter == rfNone) return source;
  if (filter == rfProjectBW || filter == rfProjectWB) return ie1g;
  if (source == ie1g) {
    const bool point = filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic;
    // A 1-bit page stays 1-bit only for a point filter at unchanged size. Other filters produce
    // grey levels, so the result is 24-bit.
    return point && sizeUnchanged ? ie1g : ie24RGB;
  }
  if (source == ie8g) return ie8g;
  return ie24RGB;
}

void ResampleBitmap(const TIEBitmap& source, TIEBitmap& target, int W2, int H2,
                    TResampleFilter filter, TIOProgress* progress) {
  // Rejected calls return without touching target.
  if (source.IsEmpty() || W2 < 1 || H2 < 1 || filter >= kResampleFilterCount) return;
  if (&source == &target) {
    // The paths below write into the target as they read the source.
    TIEBitmap copy;
    copy.SetLocation(ieMemory);
    copy.Assign(source);
    ResampleBitmap(copy, target, W2, H2, filter, progress);
    return;
  }
  const int W = source.Width(), H = source.Height();
  const bool same = W2 == W && H2 == H;
  const TPagePixelFormat format = ResampleResultFormat(source.PixelFormat(), filter, same);

  if (filter == rfNone) {
    // rfNone samples the nearest source pixel in the source's own format, carrying a palette over
    // for ie8p pages.
    target.Allocate(W2, H2, source.PixelFormat());
    if (source.PixelFormat() == ie8p) {
      target.SetPaletteLength(source.PaletteLength());
      for (int i = 0; i < source.PaletteLength(); ++i)
        target.SetPaletteColor(i, source.GetPaletteColor(i));
    }
    const double fx = static_cast<double>(W) / W2, fy = static_cast<double>(H) / H2;
    std::vector<int> sx(W2);
    for (int x = 0; x < W2; ++x) sx[x] = std::min(W - 1, static_cast<int>(std::trunc(fx * x)));
    // Byte-sized formats copy BitCount / 8 bytes per pixel. 1-bit pages are handled bit by bit
    // below.
    const int bpp = source.BitCount() / 8;
    for (int y = 0; y < H2; ++y) {
      const uint8_t* in = source.GetScanline(std::min(H - 1, static_cast<int>(std::trunc(fy * y))));
      uint8_t* out = target.GetScanline(y);
      if (source.PixelFormat() == ie1g) {
        // The row is cleared first, so only white pixels need their bit set.
        std::memset(out, 0, static_cast<size_t>(target.RowLength()));
        for (int x = 0; x < W2; ++x)
          if ((in[sx[x] >> 3] >> (7 - (sx[x] & 7))) & 1)
            out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        for (int x = 0; x < W2; ++x)
          std::memcpy(out + static_cast<size_t>(x) * bpp, in + static_cast<size_t>(sx[x]) * bpp,
                      bpp);
      }
      Report(progress, y + 1, H2);
    }
    return;
  }

  // Formats other than 1-bit, 8-bit gray and 24-bit go through 24-bit.
  const TPagePixelFormat sf = source.PixelFormat();
  TIEBitmap converted;
  const TIEBitmap* from = &source;
  if (sf != ie1g && sf != ie8g && sf != ie24RGB) {
    converted.SetLocation(ieMemory);
    converted.Assign(source);
    // Other formats lose their alpha channel and go through a 24-bit copy.
    converted.RemoveAlphaChannel(false, 0);
    converted.ConvertTo(ie24RGB);
    from = &converted;
  }
  const bool point = filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic;
  // The reductions below read the packed or 24-bit source directly, so they skip both the copy and
  // ToSamples.
  if (sf == ie1g && point && W2 < W && H2 < H) {
    BilevelReduce(source, target, W2, H2, progress);
    return;
  }
  if (filter == rfFastLinear && (sf == ie8g || sf == ie24RGB) && W2 < W && H2 < H) {
    FastLinearReduce(source, target, W2, H2, progress);
    return;
  }
  TSamples src;
  // The view is only read. FastLinear writes into its own dst, whose Resize drops any view.
  if (filter == rfFastLinear && (sf == ie8g || sf == ie24RGB)) {
    // Read in place: a copy of the page would cost as much as the pass.
    src.w = W;
    src.h = H;
    src.n = sf == ie24RGB ? 3 : 1;
    src.view = &source;
  } else {
    ToSamples(*from, src);
  }
  // A 1-bit page kept at the same size under a point filter has its rows copied unchanged.
  if (sf == ie1g && format == ie1g && filter != rfProjectBW && filter != rfProjectWB) {
    target.Allocate(W, H, ie1g);
    for (int y = 0; y < H; ++y)
      std::memcpy(target.GetScanline(y), source.GetScanline(y),
                  static_cast<size_t>(source.RowLength()));
    return;
  }
  if (filter == rfProjectBW || filter == rfProjectWB) {
    target.Allocate(W2, H2, ie1g);
    Project(src, target, W2, H2, filter == rfProjectBW, progress);
    return;
  }
  TSamples out;
  if (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic) {
    if (sf == ie1g)
      BilevelInterpolate(src, out, W2, H2, progress);
    else if (filter == rfFastLinear)
      FastLinear(src, out, W2, H2, progress);
    else
      AreaResample(src, out, W2, H2, filter == rfBicubic, progress);
  } else {
    KernelResample(src, out, W2, H2, filter, progress);
  }
  // The samples are released before the target page is allocated, so both buffers are not held at
  // once.
  src = TSamples();
  target.Allocate(W2, H2, format);
  // Writes the samples into the target in the format ResampleResultFormat chose, replicating gray
  // into 24-bit where needed.
  FromSamples(out, target);
}

}  // namespace folivo
