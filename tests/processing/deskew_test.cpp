// Folivo — multi-page TIFF editor.
// Skew detection: the candidate order, the score, ties, and accuracy on
// synthetic text pages turned by known angles (by our rotation and by
// ImageMagick when it is installed).
#include "processing/deskew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <unistd.h>

#include "processing/fitpagesize.h"
#include "processing/geometry.h"
#include "processing/imageproc.h"
#include "tests/processing/fixtures.h"

namespace folivo {
namespace {

TEST(SkewCandidates, OrderAndRange) {
  const std::vector<double> c = SkewCandidates(10, 0.5);
  // Range 10 gives offsets up to, but not reaching, 5 on each side: 9 negatives plus 9 positives
  // plus 0 makes 19. Zero comes first, then all the negatives going outward, then all the
  // positives.
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], -0.5);
  EXPECT_EQ(c[9], -4.5);
  EXPECT_EQ(c[10], 0.5);
  EXPECT_EQ(c[18], 4.5);
  // Running sums carry their rounding: ten steps of 0.1 are not 1.0, so
  // range 2 still tries the offsets just below 1.
  const std::vector<double> f = SkewCandidates(2, 0.1);
  EXPECT_EQ(f.size(), 1u + 2 * 10);
  EXPECT_LT(std::fabs(f[10]), 1.0);
  // A step that is zero, negative or NaN gives no candidates.
  EXPECT_TRUE(SkewCandidates(10, 0).empty());
  EXPECT_TRUE(SkewCandidates(10, -1).empty());
  EXPECT_TRUE(SkewCandidates(10, std::nan("")).empty());
  EXPECT_TRUE(SkewCandidates(360, 1e-9).empty());  // far too many to try
}

TEST(SkewScore, ProfileDifferences) {
  TIEBitmap b;
  // White rows count 4, black rows 0: profile 1000, 0, 1000 -> 2 * 1000^2.
  test::MakeBits(b, {"....", "####", "...."});
  EXPECT_EQ(SkewScore(b), 2e6);
  // 24-bit rows: luminance sums 255 * 2 and 127 (a single mid pixel).
  test::MakeGray24(b, {{255, 255}, {127, 0}});
  // The two row sums are 510 and 127. Scaled to the maximum they become 1000 and trunc(249.02) =
  // 249, so the score is 751^2 = 564001.
  EXPECT_EQ(SkewScore(b), std::pow(1000 - std::trunc(127.0 / 510 * 1000), 2));
  test::MakeGray24(b, {{255, 255}});
  EXPECT_EQ(SkewScore(b), 0);  // one row
}

// The straightforward scoring, pixel by pixel, kept as the reference the
// run-based scoring must match exactly.
namespace reference {

// The profile is scaled so its largest entry is 1000, each entry truncated to a whole number, and
// the squared steps between neighbouring rows are summed. With fewer than two rows there are no
// steps, so the score is 0. An all-zero profile keeps p at zero, which also gives 0 and avoids
// dividing by m = 0.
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

// Per-pixel weights in row-major order: w * h bytes, where At(x, y) reads index y * w + x.
struct TWeights {
  int w = 0, h = 0;
  std::vector<uint8_t> v;
  uint8_t At(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// On a 1-bit page the weight is the bit itself, read most significant bit first, so a white pixel
// counts 1. On a 24-bit page it is the integer luminance (21 R + 71 G + 8 B) / 100, where R is
// byte 2 and B is byte 0, so white counts (21 + 71 + 8) * 255 / 100 = 255.
TWeights Weights(const TIEBitmap& b) {
  TWeights g;
  g.w = b.Width();
  g.h = b.Height();
  g.v.resize(static_cast<size_t>(g.w) * g.h);
  for (int y = 0; y < g.h; ++y) {
    const uint8_t* row = b.GetScanline(y);
    for (int x = 0; x < g.w; ++x)
      g.v[static_cast<size_t>(y) * g.w + x] =
          b.PixelFormat() == ie1g
              ? (row[x >> 3] >> (7 - (x & 7))) & 1
              : (21 * row[3 * x + 2] + 71 * row[3 * x + 1] + 8 * row[3 * x]) / 100;
  }
  return g;
}

// Turns 1 and 3 swap width and height. For turns 1, target (0, 0) takes source (w - 1, 0), a
// counter-clockwise quarter turn. Turns 3 takes source (0, h - 1), a clockwise one. Turns 2
// mirrors both axes.
TWeights Turn(const TWeights& g, int turns) {
  TWeights t;
  t.w = turns == 2 ? g.w : g.h;
  t.h = turns == 2 ? g.h : g.w;
  t.v.resize(g.v.size());
  for (int r = 0; r < t.h; ++r)
    for (int c = 0; c < t.w; ++c) {
      const int sx = turns == 1 ? g.w - 1 - r : turns == 3 ? r : g.w - 1 - c;
      const int sy = turns == 1 ? c : turns == 3 ? g.h - 1 - c : g.h - 1 - r;
      t.v[static_cast<size_t>(r) * t.w + c] = g.At(sx, sy);
    }
  return t;
}

// The horizontal projection: one sum of weights per row.
std::vector<long long> RowSums(const TWeights& g) {
  std::vector<long long> p(g.h, 0);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) p[y] += g.At(x, y);
  return p;
}

// Each pixel is moved by three shifts in turn: horizontally by k1 of its row, vertically by k2 of
// its new column, then horizontally by k3 of its new row, each rounded to the nearest integer. A
// pixel is dropped as soon as it leaves the bounds checked at that stage. The last shift is
// horizontal, so the row reached after the second shift is the row the pixel is counted in.
std::vector<long long> ShearProfile(const TWeights& g, const TShearPlan& p) {
  const bool positive = p.Residual > 0;
  const int W = p.Width, H = p.Height;
  std::vector<int> k1(H), k2(p.W1), k3(p.H2);
  for (int y = 0; y < H; ++y)
    k1[y] = static_cast<int>(std::nearbyint(positive ? y * p.T : (H - y) * p.T));
  for (int x = 0; x < p.W1; ++x)
    k2[x] = static_cast<int>(std::nearbyint(positive ? (p.W1 - x) * p.S : x * p.S)) - p.h;
  for (int y = 0; y < p.H2; ++y)
    k3[y] = static_cast<int>(std::nearbyint(positive ? y * p.T : (p.H2 - y) * p.T)) - p.t;
  std::vector<long long> profile(p.H2, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int X = x + k1[y];
      if (X < 0 || X >= p.W1) continue;
      const int Y = y + k2[X];
      if (Y < 0 || Y >= p.H2) continue;
      const int x3 = X + k3[Y];
      if (x3 < 0 || x3 >= p.W2) continue;
      profile[Y] += g.At(x, y);
    }
  return profile;
}

// Works backwards from each pixel of the W2 x H2 result to a source pixel around the two centres.
// The angle is negated before use, and sources outside the page add nothing to the row.
std::vector<long long> BilevelProfile(const TWeights& g, double angleDeg) {
  const int W = g.w, H = g.h;
  // 57.29577951308232 is 180 / pi, degrees per radian.
  const double r = -angleDeg / 57.29577951308232;
  // Cosine and sine are cut to four decimals. At 0.5 degrees, cos 0.99996 becomes 0.9999 and sin
  // 0.0087265 becomes 0.0087. At 1e-4 degrees the sine becomes exactly 0.
  const double c = std::trunc(std::cos(r) * 10000) / 10000;
  const double s = std::trunc(std::sin(r) * 10000) / 10000;
  // Bounding size of the turned page, truncated and never below 1 so that a 1 x 1 page still has a
  // row.
  const int W2 = std::max(1, static_cast<int>(std::trunc(std::fabs(W * c) + std::fabs(H * s))));
  const int H2 = std::max(1, static_cast<int>(std::trunc(std::fabs(W * s) + std::fabs(H * c))));
  std::vector<long long> profile(H2, 0);
  for (int y = 0; y < H2; ++y) {
    const double dy = y - (H2 / 2.0 - 0.5);
    for (int x = 0; x < W2; ++x) {
      const double dx = x - (W2 / 2.0 - 0.5);
      // The centre term and the offset term are truncated separately before they are added. The
      // run-based scoring must reproduce that to the bit.
      const int sx = static_cast<int>(std::trunc(dy * s + (W / 2.0 - 0.5))) +
                     static_cast<int>(std::trunc(dx * c));
      const int sy = static_cast<int>(std::trunc(dy * c + (H / 2.0 - 0.5))) +
                     static_cast<int>(std::trunc(-dx * s));
      if (sx >= 0 && sx < W && sy >= 0 && sy < H) profile[y] += g.At(sx, sy);
    }
  }
  return profile;
}

// Angle 0 scores the rows as they are. A 1-bit page turns exactly at multiples of 90 (counting 270
// as -90) and uses the backward mapping for any other angle. A 24-bit page first takes the plan's
// quarter turns, then shears by the residual, or scores the turned rows directly when the residual
// is 0.
double RotatedScore(const TIEBitmap& b, double angleDeg) {
  const TWeights g = Weights(b);
  if (angleDeg == 0) return ProfileScore(RowSums(g));
  if (b.PixelFormat() == ie1g) {
    if (angleDeg == 90) return ProfileScore(RowSums(Turn(g, 1)));
    if (angleDeg == -90 || angleDeg == 270) return ProfileScore(RowSums(Turn(g, 3)));
    if (angleDeg == 180 || angleDeg == -180) return ProfileScore(RowSums(Turn(g, 2)));
    return ProfileScore(BilevelProfile(g, angleDeg));
  }
  const TShearPlan plan = PlanThreeShear(g.w, g.h, angleDeg);
  const TWeights t = plan.QuarterTurns ? Turn(g, plan.QuarterTurns) : g;
  if (plan.Residual == 0) return ProfileScore(RowSums(t));
  return ProfileScore(ShearProfile(t, plan));
}

}  // namespace reference

// The score from where pixels land equals the score of a rotated copy.
TEST(SkewScore, LandingPixelsMatchARotatedCopy) {
  for (TPagePixelFormat f : {ie1g, ie24RGB}) {
    TIEBitmap b;
    test::MakeRandom(b, 61, 47, f, 21);
    for (double angle : {0.0, 0.5, -0.5, 2.3, -4.5, 30.0, -44.9, 60.0, 90.0, 180.0, -135.5}) {
      TIEBitmap r;
      r.Assign(b);
      // At angle 0 the unrotated page is compared with itself. Otherwise each format is rotated by
      // the routine that matches its scoring path.
      if (angle != 0) {
        if (f == ie24RGB)
          RotateThreeShear(r, angle, 0, false, nullptr);
        else
          RotateBilevelMethod(r, angle, 0, nullptr);
      }
      EXPECT_EQ(RotatedSkewScore(b, angle), SkewScore(r)) << PixelFormatName(f) << ' ' << angle;
    }
  }
}

TEST(DetectSkew, BlankPagesAndTies) {
  TIEBitmap b;
  b.Allocate(200, 100, ie1g);
  b.Fill(1);
  // A uniform page scores the same at every candidate. The result is the last argument, 1.25 here,
  // which is not even a multiple of the 0.5 step.
  EXPECT_EQ(DetectSkew(b, 10, true, 0.5, 1.25), 1.25);
  b.Fill(0);
  EXPECT_EQ(DetectSkew(b, 10, true, 0.5, 0), 0);
  // A 1 x 1 dot scores the same at every angle near 0: 0 is tried first.
  b.Allocate(9, 9, ie24RGB);
  b.Fill(0);
  // Bytes 12 to 14 of row 4 are the three channels of pixel 4, the centre of the 9 x 9 page.
  b.GetScanline(4)[12] = b.GetScanline(4)[13] = b.GetScanline(4)[14] = 255;
  EXPECT_EQ(DetectSkew(b, 4, true, 0.5, 0), 0);
}

// Text-like lines of black word blocks on white.
void TextPage(TIEBitmap& b, int w, int h, unsigned seed) {
  b.SetLocation(ieMemory);
  b.Allocate(w, h, ie1g);
  b.Fill(1);
  std::mt19937 rng(seed);
  // For h = 1900, lines start at 158, 198 and so on, while top + 18 stays below 1900 - 158 = 1742.
  for (int top = h / 12; top + 18 < h - h / 12; top += 40) {
    int x = w / 10;
    while (x < w - w / 10) {
      // rng() % 90 is 0..89, so blocks are 20 to 109 pixels wide, with gaps of 12 to 21 pixels.
      const int len = 20 + static_cast<int>(rng() % 90);
      for (int y = top; y < top + 18; ++y)
        for (int i = x; i < std::min(x + len, w - w / 10); ++i)
          b.GetScanline(y)[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
      x += len + 12 + static_cast<int>(rng() % 10);
    }
  }
}

// The run-based score against the pixel-by-pixel reference, bit for bit:
// pages with edges, noise and blank areas; odd and degenerate sizes; angles
// at and near the quarter turns, below the four-decimal sine, and the
// running sums the candidates really are.
TEST(SkewScore, RunsMatchThePixelByPixelReference) {
  struct TCase {
    const char* page;
    int w, h;
    TPagePixelFormat format;
  };
  const TCase cases[] = {
      {"random", 1, 1, ie1g},      {"random", 2, 3, ie24RGB},   {"random", 7, 1, ie1g},
      {"random", 61, 47, ie1g},    {"random", 61, 47, ie24RGB}, {"text", 333, 517, ie1g},
      {"text", 333, 517, ie24RGB}, {"text", 517, 333, ie24RGB}, {"turned", 201, 150, ie24RGB},
      {"turned", 201, 150, ie1g},  {"white", 64, 33, ie24RGB},  {"white", 63, 33, ie1g}};
  std::vector<double> angles = {0,   1e-4, 0.004, -0.004, 0.1,  -0.5, 0.5,     2.3, -4.5,
                                4.5, 10,   -30,   44.9,   45,   -45,  45.0004, 60,  89.99,
                                90,  -90,  135.5, 180,    -180, 270,  -135.5,  300};
  // Adds the real range-10, step-0.1 candidates, including the rounding their running sums carry.
  for (double o : SkewCandidates(10, 0.1)) angles.push_back(o);
  for (const TCase& c : cases) {
    TIEBitmap b;
    const std::string page = c.page;
    if (page == "random") {
      test::MakeRandom(b, c.w, c.h, c.format, 5);
    } else if (page == "white") {
      b.Allocate(c.w, c.h, c.format);
      // White is bit value 1 on a 1-bit page and 0xFFFFFF on a 24-bit one.
      b.Fill(c.format == ie1g ? 1 : 0xFFFFFF);
    } else {
      TextPage(b, c.w, c.h, 9);
      if (c.format == ie24RGB) b.ConvertTo(ie24RGB);
      if (page == "turned") RotatePage(b, 3.3, 0xFFFFFF, nullptr);
    }
    // Pages under 50000 pixels, such as 201 x 150, try every angle. Larger ones, such as 333 x
    // 517, keep indices 0 to 26 (the 26 fixed angles and the first candidate), and after that only
    // indices that are multiples of 7.
    const bool full = c.w * c.h < 50000;  // every candidate on the smaller pages
    for (size_t i = 0; i < angles.size(); ++i) {
      if (!full && i > 26 && i % 7 != 0) continue;
      // Exact double equality: the two scorings must agree to the bit, not merely to a tolerance.
      ASSERT_EQ(RotatedSkewScore(b, angles[i]), reference::RotatedScore(b, angles[i]))
          << c.page << ' ' << c.w << 'x' << c.h << ' ' << PixelFormatName(c.format) << ' '
          << angles[i];
    }
  }
}

// The deskew command: reduce a copy to 1280 with rfFastLinear, detect.
double CommandAngle(const TIEBitmap& page, double range, double step) {
  // Works on a copy in a scratch view with AutoUndo off, so the page passed in and any history
  // stay untouched.
  TViewState scratch;
  scratch.Bitmap.Assign(page);
  TImageProc proc(scratch);
  proc.AutoUndo = false;
  FitPageSize(proc, 0, 1, 1280, 1280, 10);
  // The range is in degrees each side. DetectSkewAngle takes twice that, so 5 becomes 10, which
  // matches SkewCandidates(10, step) giving offsets below 5 each way.
  return proc.DetectSkewAngle(static_cast<int>(std::nearbyint(2 * range)), true, step, 0);
}

TEST(DetectSkew, FindsKnownAnglesOfOurRotation) {
  TIEBitmap page;
  TextPage(page, 1400, 1900, 7);
  for (double truth : {0.0, 1.0, -2.5, 3.5, -4.0}) {
    for (TPagePixelFormat f : {ie1g, ie24RGB}) {
      TIEBitmap turned;
      turned.Assign(page);
      if (f == ie24RGB) turned.ConvertTo(ie24RGB);
      RotatePage(turned, truth, 0xFFFFFF, nullptr);
      const double found = CommandAngle(turned, 5, 0.5);
      // The angle found is the correction, so it should be close to -truth. The sum of the two
      // must stay within one step of 0.5.
      EXPECT_LE(std::fabs(found + truth), 0.5) << PixelFormatName(f) << " turned " << truth;
    }
  }
}

TEST(DetectSkew, ThreadsDoNotChangeTheAnswer) {
  TIEBitmap page;
  TextPage(page, 700, 900, 3);
  RotatePage(page, 1.3, 0xFFFFFF, nullptr);
  const double one = DetectSkew(page, 6, true, 0.1, 0, 1);
  // The last argument is the thread count. One, three and eight threads must give the identical
  // angle, not just a close one.
  EXPECT_EQ(DetectSkew(page, 6, true, 0.1, 0, 3), one);
  EXPECT_EQ(DetectSkew(page, 6, true, 0.1, 0, 8), one);
  // The tolerance is one 0.1 step plus 1e-9 for the rounding in the candidates' running sums.
  EXPECT_NEAR(one, -1.3, 0.1 + 1e-9);
}

// PBM written and read back, so that ImageMagick can turn the page.
void WritePbm(const TIEBitmap& b, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  // In PBM a set bit is black, the opposite of this bitmap's 1 for white, so every byte is
  // inverted. Each row is padded to (w + 7) / 8 bytes.
  out << "P4\n" << b.Width() << ' ' << b.Height() << '\n';
  const int bytes = (b.Width() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y)
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(~b.GetScanline(y)[i]));
}

bool ReadPbm(const std::string& path, TIEBitmap& b) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  // Skips the single whitespace byte that ends the header before the raw rows.
  in.get();
  if (magic != "P4" || w <= 0 || h <= 0) return false;
  b.Allocate(w, h, ie1g);
  const int bytes = (w + 7) / 8;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < bytes; ++i) b.GetScanline(y)[i] = static_cast<uint8_t>(~in.get());
  // A short file leaves the stream failed, so truncated pixel data makes the read return false.
  return static_cast<bool>(in);
}

TEST(DetectSkew, FindsKnownAnglesOfImageMagicksRotation) {
  const char* convert = "/usr/bin/convert";
  if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick is not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("folivo-skew-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TIEBitmap page;
  TextPage(page, 1200, 1600, 11);
  WritePbm(page, (dir / "page.pbm").string());
  for (double truth : {1.5, -3.0, 4.5}) {
    // ImageMagick turns clockwise for positive angles.
    char cmd[512];
    // -monochrome brings the turned page back to one bit per pixel so that ReadPbm can load it.
    // The angle is given as -truth, e.g. -1.5.
    std::snprintf(cmd, sizeof cmd, "%s %s -background white -rotate %g -monochrome %s", convert,
                  (dir / "page.pbm").c_str(), -truth, (dir / "turned.pbm").c_str());
    ASSERT_EQ(std::system(cmd), 0);
    TIEBitmap turned;
    ASSERT_TRUE(ReadPbm((dir / "turned.pbm").string(), turned));
    EXPECT_LE(std::fabs(CommandAngle(turned, 5, 0.5) + truth), 0.5) << truth;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace folivo
