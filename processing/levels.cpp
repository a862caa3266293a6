// Folivo — multi-page TIFF editor.
#include "processing/levels.h"

#include <algorithm>
#include <cmath>

#include "processing/parallel.h"
#include "processing/tone.h"

namespace folivo {

namespace {

// base^exponent: 0 for a zero base, repeated multiplication for whole
// exponents (so exponent 1 is exact), else exp(exponent x ln base).
double Power(double base, double exponent) {
  // A zero base returns 0 for every exponent, negative ones included, so a zero fraction passes
  // through the gamma step as 0. Whole exponents up to 64 in size are computed by the loop, so 1 /
  // Gamma = 1 or 2 takes no log.
  if (base == 0) return 0;
  if (exponent == std::floor(exponent) && std::fabs(exponent) <= 64) {
    double r = 1;
    for (int i = 0; i < static_cast<int>(std::fabs(exponent)); ++i) r *= base;
    return exponent < 0 ? 1 / r : r;
  }
  return std::exp(exponent * std::log(base));
}

// Maps x from the 0..1 scale onto 0..255 and normalises it between the black and white points.
// When Gamma is set, the result is raised to 1 / Gamma, and the output range is then stretched
// over it. Example: black 0, white 255, Gamma 2, x = 0.25. Then t = 63.75, f = 0.25, e = 0.5, f =
// 0.5, the output is 127.5, and the result is 0.5.
double ApplyRecord(const TLevelChannel& rec, double x) {
  const double t = 255 * x;
  const double b = rec.BlackPoint, w = rec.WhitePoint;
  // Equal black and white points skip the division and leave only the shift by the black point.
  double f = w != b ? (t - b) / (w - b) : t - b;
  if (rec.Gamma != 0) {
    const double e = 1.0 / static_cast<double>(rec.Gamma);
    // A negative fraction keeps its sign through the power, so levels below the black point stay
    // below the output black.
    f = f >= 0 ? Power(f, e) : -Power(-f, e);
  }
  const double ob = rec.OutputBlack, ow = rec.OutputWhite;
  // Both branches give ob at f = 0 and ow at f = 1, so an output white below the output black
  // inverts the channel.
  f = ow >= ob ? (ow - ob) * f + ob : ob - (ob - ow) * f;
  return f / 255;
}

}  // namespace

void TLevelsClass::ResetChannels() {
  for (TLevelChannel& c : Channels) c = TLevelChannel{};
}

void TLevelsClass::ComputeHistogram(const TIEBitmap& bitmap) {
  // Resetting clears the counts and also every channel's black, gamma, white and output settings
  // back to their defaults.
  ResetChannels();
  const TIEBitmap* source = &bitmap;
  TIEBitmap converted;
  // An empty bitmap skips the copy.
  if (!bitmap.IsEmpty() && bitmap.PixelFormat() != ie24RGB) {
    converted.SetLocation(ieMemory);
    converted.Assign(bitmap);
    converted.ConvertTo(ie24RGB);
    source = &converted;
  }
  for (int y = 0; y < source->Height(); ++y) {
    const uint8_t* p = source->GetScanline(y);
    for (int x = 0; x < source->Width(); ++x, p += 3) {
      // Each 24-bit pixel lies in memory as blue, green, red. So p[2] is counted for red (1), p[1]
      // for green (2) and p[0] for blue (3).
      ++Channels[1].Counts[p[2]];
      ++Channels[2].Counts[p[1]];
      ++Channels[3].Counts[p[0]];
    }
  }
  const double pixels = static_cast<double>(source->Width()) * source->Height();
  for (int v = 0; v < 256; ++v) {
    // The composite column sums the three colour columns. Its counts therefore total three times
    // the pixel count, and its mean is three times larger.
    Channels[0].Counts[v] = Channels[1].Counts[v] + Channels[2].Counts[v] + Channels[3].Counts[v];
    Channels[0].Peak = std::max(Channels[0].Peak, Channels[0].Counts[v]);
  }
  // The mean is the average column height. Example: a 100 x 100 page gives 10000 pixels, a
  // composite mean of 117.1875 and a colour mean of 39.0625.
  Channels[0].Mean = pixels * 3 / 256;
  for (int c = 1; c < 4; ++c) {
    Channels[c].Peak = *std::max_element(Channels[c].Counts.begin(), Channels[c].Counts.end());
    Channels[c].Mean = pixels / 256;
  }
  HistogramReady = true;
}

void TLevelsClass::SetBlackPoint(int channel, int level) {
  // Black points are kept to 0..253 and white points to 2..255. Nothing here orders them against
  // each other.
  if (channel >= 0 && channel < 4) Channels[channel].BlackPoint = std::clamp(level, 0, 253);
}

void TLevelsClass::SetWhitePoint(int channel, int level) {
  if (channel >= 0 && channel < 4) Channels[channel].WhitePoint = std::clamp(level, 2, 255);
}

void TLevelsClass::SetGamma(int channel, float gamma) {
  if (channel < 0 || channel >= 4) return;
  // The negated test catches values below 0.1 and also NaN. Both store 0, which ApplyRecord reads
  // as no gamma step.
  if (!(gamma >= 0.1f))
    gamma = 0;  // NaN switches the step off too
  else if (gamma > 9.99f)
    gamma = 9.99f;
  Channels[channel].Gamma = gamma;
}

double TLevelsClass::TransferValue(int c, double x) const {
  // Channels outside 0..2 return x unchanged.
  if (c < 0 || c > 2) return x;
  // The colour's own record is applied first (Channels[c + 1]), then the composite record
  // Channels[0] on its result.
  return ApplyRecord(Channels[0], ApplyRecord(Channels[c + 1], x));
}

void TLevelsClass::BuildTables() {
  std::array<uint8_t, 256>* tables[3] = {&RedTable, &GreenTable, &BlueTable};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      // The negated test maps 0, negative values and NaN to 0. Values from 255 up become 255, and
      // the rest round to the nearest level.
      const double y = 255 * TransferValue(c, v / 255.0);
      (*tables[c])[v] = !(y > 0) ? 0 : y >= 255 ? 255 : static_cast<uint8_t>(std::nearbyint(y));
    }
}

void TLevelsClass::ApplyToBitmap(TIEBitmap& bitmap, TIOProgress* progress) {
  // The tables are rebuilt before the empty check, so they reflect the current settings even when
  // no pixel is mapped.
  BuildTables();
  if (bitmap.IsEmpty()) return;
  if (bitmap.PixelFormat() != ie24RGB) bitmap.ConvertTo(ie24RGB);
  MapRgbTables(bitmap, RedTable.data(), GreenTable.data(), BlueTable.data(), progress);
}

void TLevelsClass::ApplyToBitmap(const TIEBitmap& source, TIEBitmap& target,
                                 TIOProgress* progress) {
  BuildTables();
  MapRgbTablesInto(source, target, RedTable.data(), GreenTable.data(), BlueTable.data(), progress);
}

bool TLevelsClass::HistogramColumns(int channel, std::array<int, 256>& heights) const {
  heights.fill(0);
  if (!HistogramReady || channel < 0 || channel > 3) return false;
  const TLevelChannel& c = Channels[channel];
  double scale = c.Peak;
  // Example: peak 1000, mean 39.0625. Four times the mean is 156.25, which is below the peak and
  // rounds to 156, so scale is 156. A count of 78 then gives a ratio of 0.5 and a height of 128. A
  // count of 1000 gives about 1635, cut to 256.
  if (4 * c.Mean < c.Peak && std::nearbyint(4 * c.Mean) > 0) scale = std::nearbyint(4 * c.Mean);
  // A peak of 0, as on an empty page, leaves every column at 0 but still reports success.
  if (!(scale > 0)) return true;
  for (int i = 0; i < 256; ++i) {
    if (c.Counts[i] == 0) continue;
    const float ratio = static_cast<float>(c.Counts[i]) / static_cast<float>(scale);
    heights[i] = static_cast<int>(std::min(256.0f, std::nearbyint(255 * ratio)));
  }
  return true;
}

int LevelFromPosition(int position, int leftmost, int rightmost) {
  // Equal bounds give level 0 rather than dividing by zero.
  if (rightmost == leftmost) return 0;
  // The product is widened to 64 bits before the division. The quotient truncates toward zero and
  // is then clamped, so positions outside the range map to 0 or 255. Example: bounds 10..265 and
  // position 137 give 127.
  const int64_t v = static_cast<int64_t>(position - leftmost) * 255 / (rightmost - leftmost);
  return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

float GammaFromPositions(int low, int gamma, int high) {
  // The gamma marker is read against the midpoint m of the black and white markers. A marker
  // within one position of m means gamma 1.
  const int m = (low + high) / 2;
  if (std::abs(gamma - m) < 2) return 1.0f;
  if (gamma < m) {
    if (m == low) return 1.0f;
    // On the left half, q runs linearly from 10 at low to 100 at m, and gamma is 100 / q: 10 at
    // low, 1 at m. Example: low 0, high 200, gamma 50 gives q = 55 and gamma 1.818.
    const int q = ((gamma - low) * 100 + (m - gamma) * 10) / (m - low);
    // A zero quotient gives gamma 0, which SetGamma and ApplyRecord treat as no gamma step.
    return q == 0 ? 0.0f : static_cast<float>(100.0 / q);
  }
  if (high == m) return 1.0f;
  // On the right half, q runs from 10 at m to 100 at high, and gamma is 10 / q: 1 at m, 0.1 at
  // high. Example: low 0, high 200, gamma 150 gives q = 55 and gamma 0.1818.
  const int q = ((gamma - m) * 190 + (high - gamma) * 100) / (high - m) - 90;
  return q == 0 ? 0.0f : static_cast<float>(10.0 / q);
}

int PositionFromGamma(int low, int high, float gamma) {
  const int m = (low + high) / 2;
  // Gamma 1, zero, negative and NaN all place the marker at the midpoint.
  if (gamma == 1.0f || !(gamma > 0)) return m;
  if (gamma < 1.0f) {
    // This inverts the right-half formula of GammaFromPositions. The reciprocal is capped at 1e6
    // so a tiny gamma cannot overflow the int. Example: low 0, high 200, gamma 0.1818 gives r = 55
    // and position 150.
    const int r = static_cast<int>(std::nearbyint(std::min(10.0 / gamma, 1e6)));
    return static_cast<int>((static_cast<int64_t>(high - m) * (r + 90) +
                             static_cast<int64_t>(m) * 190 - static_cast<int64_t>(high) * 100) /
                            90);
  }
  const int r = static_cast<int>(std::nearbyint(100.0 / gamma));
  // This inverts the left-half formula. Example: low 0, high 200, gamma 1.818 gives r = 55 and
  // position (5500 - 1000) / 90 = 50.
  return (r * (m - low) + low * 100 - m * 10) / 90;
}

void ApplyLevels(TImageProc& proc, TLevelsClass& levels) {
  // Each page proc passes in is mapped in place with the tables built from the current settings,
  // reporting through the page's progress.
  proc.Run({FormatBit(ie24RGB), false, false, TSnapshotPoint::BeforeAdmission, "Levels"},
           [&](TIEBitmap& page, TIOProgress& progress) { levels.ApplyToBitmap(page, &progress); });
}

}  // namespace folivo
