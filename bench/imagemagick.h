// Folivo — multi-page TIFF editor.
// ImageMagick as a subprocess peer: the scan-like A4 page, its PPM file, and
// the timing of convert commands on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "formats/bitmap.h"

namespace folivo::bench {

inline constexpr const char* kConvert = "/usr/bin/convert";
inline constexpr const char* kConvertLimits = "-limit memory 4GiB -limit map 4GiB -limit area 4GiB";

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A 24-bit A4 scan: text lines of word blocks on slightly tinted, noisy
// paper, and (photo) a gray photo block in the middle.
inline void MakeScan(TIEBitmap& b, bool photo) {
  const int w = static_cast<int>(kA4WidthPx), h = static_cast<int>(kA4HeightPx);
  b.SetLocation(ieMemory);
  b.Allocate(w, h, ie24RGB);
  std::mt19937 rng(42);
  std::vector<uint8_t> ink(w);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanline(y);
    const bool line = y > 250 && y < h - 250 && (y % 50) < 24;
    if (line && (y % 50) == 0) {
      int x = 250;
      std::fill(ink.begin(), ink.end(), 0);
      while (x < w - 250) {
        const int len = 30 + static_cast<int>(rng() % 120);
        for (int i = x; i < std::min(x + len, w - 250); ++i) ink[i] = 1;
        x += len + 20;
      }
    }
    for (int x = 0; x < w; ++x) {
      int v = 235 + static_cast<int>(rng() % 7);
      if (line && ink[x]) v = 25;
      if (photo && x > 400 && x < 1900 && y > 1300 && y < 2300) v = (x / 7 + y / 5) & 0xFF;
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(std::min(255, v + 3));
      row[3 * x + 2] = static_cast<uint8_t>(std::min(255, v + 6));
    }
  }
}

// Binary PPM (P6, red first) of a 24-bit bitmap.
inline void WritePpm(const TIEBitmap& b, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << b.Width() << ' ' << b.Height() << "\n255\n";
  std::vector<char> row(static_cast<size_t>(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.GetScanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      row[3 * x] = static_cast<char>(p[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[3 * x]);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// Wall time in seconds of one shell command; a failure is reported.
inline double RunCommand(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system((cmd + " 2>/dev/null").c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// "convert <limits> input " to which the operation and the output are added.
inline std::string ConvertPrefix(const std::string& input) {
  return std::string(kConvert) + " " + kConvertLimits + " " + input + " ";
}

}  // namespace folivo::bench
