// Folivo — multi-page TIFF editor.
#include "processing/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "formats/colors.h"
#include "processing/geometry.h"
#include "processing/parallel.h"
#include "processing/resample.h"

namespace folivo {

namespace {

constexpr double kPi = 3.1415926535897932385;

double ProfileScore(const std::vector<long long>& profile) {
  if (profile.size() < 2) return 0;
  const long long m = *std::max_element(profile.begin(), profile.end());
  std::vector<double> p(profile.size(), 0.0);
  if (m != 0)
    for (size_t i = 0; i < profile.size(); ++i)
      p[i] = std::trunc(static_cast<double>(profile[i]) / static_cast<double>(m) * 1000);
  double sum = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) sum += (p[i + 1] - p[i]) * (p[i + 1] - p[i]);
  return std::trunc(sum);
}

// Running sums along each row of the per-pixel weights the profile adds
// (1-bit 0/1, 24-bit luminance), built once and shared by all candidates:
// a run of source pixels that lands in one target row then costs two
// look-ups. Differences are taken modulo the width of T, which is exact
// while a row sums to less than that: 16 bits hold any bilevel row below
// 65536 pixels, 32 bits any luminance row below 16 million.
template <typename T>
struct TRowSums {
  int w = 0, h = 0;
  std::vector<T> v;  // h rows of w + 1 sums, each row starting at 0
  const T* Row(int y) const { return v.data() + static_cast<size_t>(y) * (w + 1); }
  T* Row(int y) { return v.data() + static_cast<size_t>(y) * (w + 1); }
  // Sum of row y over columns [x0, x1).
  T Sum(int y, int x0, int x1) const { return static_cast<T>(Row(y)[x1] - Row(y)[x0]); }
  int At(int y, int x) const { return static_cast<int>(Sum(y, x, x + 1)); }
};

template <typename T>
void Allocate(TRowSums<T>& g, int w, int h) {
  g.w = w;
  g.h = h;
  g.v.assign(static_cast<size_t>(w + 1) * h, 0);
}

template <typename T>
TRowSums<T> RowSumsOf(const TIEBitmap& b, int threads) {
  TRowSums<T> g;
  Allocate(g, b.Width(), b.Height());
  const bool bilevel = b.PixelFormat() == ie1g;
  if (static_cast<long long>(g.w) * g.h < (1 << 18)) threads = 1;
  ParallelBands(g.h, threads, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = b.GetScanline(y);
      T* out = g.Row(y);
      T s = 0;
      if (bilevel)
        for (int x = 0; x < g.w; ++x) {
          s += static_cast<T>((row[x >> 3] >> (7 - (x & 7))) & 1);
          out[x + 1] = s;
        }
      else
        for (int x = 0; x < g.w; ++x) {
          s += static_cast<T>(Luminance(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
          out[x + 1] = s;
        }
    }
  });
  return g;
}

template <typename T>
TRowSums<T> Turn(const TRowSums<T>& g, int turns) {
  TRowSums<T> t;
  Allocate(t, turns == 2 ? g.w : g.h, turns == 2 ? g.h : g.w);
  for (int r = 0; r < t.h; ++r) {
    T* out = t.Row(r);
    T s = 0;
    for (int c = 0; c < t.w; ++c) {
      int sx, sy;
      if (turns == 1) {
        sx = g.w - 1 - r;
        sy = c;
      } else if (turns == 3) {
        sx = r;
        sy = g.h - 1 - c;
      } else {
        sx = g.w - 1 - c;
        sy = g.h - 1 - r;
      }
      s += static_cast<T>(g.At(sy, sx));
      out[c + 1] = s;
    }
  }
  return t;
}

template <typename T>
std::vector<long long> UnturnedProfile(const TRowSums<T>& g) {
  std::vector<long long> p(g.h, 0);
  for (int y = 0; y < g.h; ++y) p[y] = g.Row(y)[g.w];
  return p;
}

// The three shears without blending move pixel (x, y) to
// (x + k1(y), y + k2(X)) and then (X + k3(Y), Y); a pixel that leaves a
// buffer on the way is dropped, exactly as the passes drop it. k2 takes
// each value on runs of X that are the same for every row, so a source row
// adds to one target row per run: the run clipped to where the row lies in
// the first pass and to where the third pass keeps it.
template <typename T>
std::vector<long long> ShearProfile(const TRowSums<T>& g, const TShearPlan& p) {
  const bool positive = p.Residual > 0;
  const int W = p.Width, H = p.Height;
  std::vector<int> k1(H), k2(p.W1), k3(p.H2);
  for (int y = 0; y < H; ++y)
    k1[y] = static_cast<int>(std::nearbyint(positive ? y * p.T : (H - y) * p.T));
  for (int x = 0; x < p.W1; ++x)
    k2[x] = static_cast<int>(std::nearbyint(positive ? (p.W1 - x) * p.S : x * p.S)) - p.h;
  for (int y = 0; y < p.H2; ++y)
    k3[y] = static_cast<int>(std::nearbyint(positive ? y * p.T : (p.H2 - y) * p.T)) - p.t;
  struct TRun {
    int from, to, shift;
  };
  std::vector<TRun> runs;
  std::vector<int> runOf(p.W1);  // the run holding each X
  for (int x = 0; x < p.W1;) {
    int e = x + 1;
    while (e < p.W1 && k2[e] == k2[x]) ++e;
    std::fill(runOf.begin() + x, runOf.begin() + e, static_cast<int>(runs.size()));
    runs.push_back({x, e, k2[x]});
    x = e;
  }
  std::vector<long long> profile(p.H2, 0);
  for (int y = 0; y < H; ++y) {
    const int off = k1[y];
    const int lo0 = std::max(0, -off) + off, hi0 = std::min(W, p.W1 - off) + off;
    if (lo0 >= hi0) continue;
    for (int i = runOf[lo0]; i <= runOf[hi0 - 1]; ++i) {
      const TRun& r = runs[i];
      const int Y = y + r.shift;
      if (Y < 0 || Y >= p.H2) continue;
      const int lo = std::max({r.from, lo0, -k3[Y]});
      const int hi = std::min({r.to, hi0, p.W2 - k3[Y]});
      if (lo < hi) profile[Y] += g.Sum(y, lo - off, hi - off);
    }
  }
  return profile;
}

// The general bilevel mapping, counting the white source pixels that land
// in each target row (black fill adds nothing). Target pixel x of row y
// reads source (v(y) + px[x], w(y) + qx[x]); along a run of x where qx holds
// and px moves by one each step, that is one stretch of one source row.
template <typename T>
std::vector<long long> BilevelProfile(const TRowSums<T>& g, double angleDeg) {
  const int W = g.w, H = g.h;
  const double r = -angleDeg / 57.29577951308232;
  const double c = std::trunc(std::cos(r) * 10000) / 10000;
  const double s = std::trunc(std::sin(r) * 10000) / 10000;
  const int W2 = std::max(1, static_cast<int>(std::trunc(std::fabs(W * c) + std::fabs(H * s))));
  const int H2 = std::max(1, static_cast<int>(std::trunc(std::fabs(W * s) + std::fabs(H * c))));
  std::vector<int> px(W2), qx(W2);
  for (int x = 0; x < W2; ++x) {
    const double dx = x - (W2 / 2.0 - 0.5);
    px[x] = static_cast<int>(std::trunc(dx * c));
    qx[x] = static_cast<int>(std::trunc(-dx * s));
  }
  struct TRun {
    int first, last, row;  // source columns first..last (either order), row offset
  };
  std::vector<TRun> runs;
  for (int x = 0; x < W2;) {
    int e = x + 1, dir = 0;
    if (e < W2 && qx[e] == qx[x] && (px[e] - px[x] == 1 || px[e] - px[x] == -1)) {
      dir = px[e] - px[x];
      while (e < W2 && qx[e] == qx[x] && px[e] - px[e - 1] == dir) ++e;
    }
    runs.push_back({px[x], px[e - 1], qx[x]});
    x = e;
  }
  std::vector<long long> profile(H2, 0);
  for (int y = 0; y < H2; ++y) {
    const double dy = y - (H2 / 2.0 - 0.5);
    const int v = static_cast<int>(std::trunc(dy * s + (W / 2.0 - 0.5)));
    const int w = static_cast<int>(std::trunc(dy * c + (H / 2.0 - 0.5)));
    long long sum = 0;
    for (const TRun& run : runs) {
      const int sy = w + run.row;
      if (static_cast<unsigned>(sy) >= static_cast<unsigned>(H)) continue;
      const int lo = std::max(0, v + std::min(run.first, run.last));
      const int hi = std::min(W, v + std::max(run.first, run.last) + 1);
      if (lo < hi) sum += g.Sum(sy, lo, hi);
    }
    profile[y] = sum;
  }
  return profile;
}

template <typename T>
double ScoreAt(const TRowSums<T>& g, bool bilevel, double angleDeg) {
  if (angleDeg == 0 || !std::isfinite(angleDeg)) return ProfileScore(UnturnedProfile(g));
  if (bilevel) {
    int turns = -1;
    if (angleDeg == 90) turns = 1;
    if (angleDeg == -90 || angleDeg == 270) turns = 3;
    if (angleDeg == 180 || angleDeg == -180) turns = 2;
    if (turns > 0) return ProfileScore(UnturnedProfile(Turn(g, turns)));
    return ProfileScore(BilevelProfile(g, angleDeg));
  }
  const TShearPlan plan = PlanThreeShear(g.w, g.h, angleDeg);
  if (plan.QuarterTurns == 0) {
    if (plan.Residual == 0) return ProfileScore(UnturnedProfile(g));
    return ProfileScore(ShearProfile(g, plan));
  }
  const TRowSums<T> t = Turn(g, plan.QuarterTurns);
  if (plan.Residual == 0) return ProfileScore(UnturnedProfile(t));
  return ProfileScore(ShearProfile(t, plan));
}

// The score of every candidate, each written to its own slot, so the
// threads cannot change the answer.
template <typename T>
void ScoreAll(const TIEBitmap& working, double startAngle, const std::vector<double>& offsets,
              int threads, std::vector<double>& scores) {
  const TRowSums<T> g = RowSumsOf<T>(working, threads);
  const bool bilevel = working.PixelFormat() == ie1g;
  scores.assign(offsets.size(), 0.0);
  threads = std::clamp<int>(threads, 1, static_cast<int>(offsets.size()));
  auto work = [&](int t) {
    for (size_t i = t; i < offsets.size(); i += threads)
      scores[i] = ScoreAt(g, bilevel, startAngle + offsets[i]);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
}

// The narrowest running sums that hold any row of working (turned or not).
void ScoreAll(const TIEBitmap& working, double startAngle, const std::vector<double>& offsets,
              int threads, std::vector<double>& scores) {
  const int side = std::max(working.Width(), working.Height());
  if (working.PixelFormat() == ie1g && side < 65536)
    ScoreAll<uint16_t>(working, startAngle, offsets, threads, scores);
  else if (side < 16000000)
    ScoreAll<uint32_t>(working, startAngle, offsets, threads, scores);
  else
    ScoreAll<uint64_t>(working, startAngle, offsets, threads, scores);
}

}  // namespace

std::vector<double> SkewCandidates(int angleRange, double angleStep) {
  std::vector<double> c;
  if (!(angleStep > 0) || !std::isfinite(angleStep)) return c;
  const double d = angleRange / 2.0;
  if (d / angleStep > kMaxSkewCandidates / 2) return c;
  c.push_back(0);
  for (double o = -angleStep; std::fabs(o) < d; o -= angleStep) c.push_back(o);
  for (double o = angleStep; std::fabs(o) < d; o += angleStep) c.push_back(o);
  return c;
}

double SkewScore(const TIEBitmap& bitmap) {
  if (bitmap.IsEmpty() || (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB))
    return 0;
  std::vector<double> score;
  ScoreAll(bitmap, 0, {0.0}, 1, score);
  return score[0];
}

double RotatedSkewScore(const TIEBitmap& working, double angleDeg) {
  if (working.IsEmpty() || (working.PixelFormat() != ie1g && working.PixelFormat() != ie24RGB))
    return 0;
  std::vector<double> score;
  ScoreAll(working, angleDeg, {0.0}, 1, score);
  return score[0];
}

double DetectSkew(const TIEBitmap& bitmap, int angleRange, bool useAsGiven, double angleStep,
                  double startAngle, int threads) {
  const std::vector<double> offsets = SkewCandidates(angleRange, angleStep);
  if (offsets.empty() || bitmap.IsEmpty() ||
      (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB))
    return startAngle;
  if (threads <= 0)
    threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<double> scores;
  if (useAsGiven) {
    ScoreAll(bitmap, startAngle, offsets, threads, scores);
  } else {
    const int w = std::max(bitmap.Width() / 8, 256);
    const int h = std::max(
        1, static_cast<int>(std::trunc(static_cast<double>(bitmap.Height()) / bitmap.Width() * w)));
    TIEBitmap reduced;
    reduced.SetLocation(ieMemory);
    ResampleBitmap(bitmap, reduced, w, h, rfFastLinear);
    if (reduced.PixelFormat() != ie24RGB) reduced.ConvertTo(ie24RGB);
    ScoreAll(reduced, startAngle, offsets, threads, scores);
  }
  double best = 0, bestOffset = 0;
  for (size_t i = 0; i < offsets.size(); ++i)
    if (scores[i] > best) {
      best = scores[i];
      bestOffset = offsets[i];
    }
  return startAngle + bestOffset;
}

bool RotateAndCropSize(int W0, int H0, double angleDeg, int& cropWidth, int& cropHeight) {
  if (W0 < 1 || H0 < 1 || !std::isfinite(angleDeg)) return false;
  const double r = std::fabs(angleDeg * kPi / 180);
  const double cr = std::cos(r), sr = std::sin(r);
  const int n = static_cast<int>(
      std::trunc(std::sqrt(static_cast<double>(W0) * W0 + static_cast<double>(H0) * H0)));
  for (int j = 1; j <= n; ++j) {
    // o is i cr + j sr up to rounding and grows with i, so only a few i can
    // bring it within one pixel of H0; the others are skipped unevaluated.
    int iFirst = 1, iLast = n;
    if (cr > 0.1) {
      iFirst = std::max(1, static_cast<int>(std::floor((H0 - 1 - j * sr) / cr)) - 2);
      iLast = std::min(n, static_cast<int>(std::ceil((H0 + 2 - j * sr) / cr)) + 2);
    }
    for (int i = iFirst; i <= iLast; ++i) {
      const double q = static_cast<double>(j) / i;
      const int m = static_cast<int>(std::trunc(j * cr + (j / q) * sr));
      const int o = static_cast<int>(std::trunc(i * cr + (i * q) * sr));
      if (m >= W0 - 1 && m <= W0 + 1 && o >= H0 - 1 && o <= H0 + 1) {
        cropWidth = j;
        cropHeight = i;
        return true;
      }
    }
  }
  return false;
}

}  // namespace folivo
