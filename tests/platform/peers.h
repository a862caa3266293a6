// Folivo — multi-page TIFF editor.
// Reading written files back with independent programs (ImageMagick,
// Ghostscript, ffmpeg) as 8-bit RGB pixels, and comparing them with a page.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "tests/shell.h"

namespace folivo::test {

struct TRgbImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;  // red, green, blue per pixel, rows from the top
  bool Empty() const { return Width == 0; }
  const uint8_t* At(int x, int y) const { return &Rgb[(size_t(y) * Width + x) * 3]; }
};

inline std::string SlurpFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary P5 or P6 with maxval 255; empty on anything else.
inline TRgbImage ReadPnmFile(const std::filesystem::path& p) {
  const std::string s = SlurpFile(p);
  TRgbImage img;
  if (s.size() < 3 || s[0] != 'P' || (s[1] != '5' && s[1] != '6')) return img;
  const int channels = s[1] == '6' ? 3 : 1;
  size_t at = 2;
  int fields[3] = {};
  for (int& f : fields) {
    while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == '#')) {
      if (s[at] == '#')
        while (at < s.size() && s[at] != '\n') ++at;
      else
        ++at;
    }
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
      f = f * 10 + (s[at++] - '0');
  }
  ++at;
  if (fields[2] != 255) return img;
  const size_t n = size_t(fields[0]) * fields[1];
  if (s.size() < at + n * channels) return img;
  img.Width = fields[0];
  img.Height = fields[1];
  img.Rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      img.Rgb[3 * i + c] = static_cast<uint8_t>(s[at + i * channels + (channels == 3 ? c : 0)]);
  return img;
}

// ImageMagick's reading of frame `frame` of file, taken as format (its
// coder name: "bmp", "tga", "pnm" …). Empty when it fails.
inline TRgbImage MagickRead(const std::filesystem::path& file, const std::string& format, int frame,
                            const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "magick_out.ppm";
  std::filesystem::remove(out);
  const TShellRun run =
      Shell("convert '" + format + ":" + file.string() + "[" + std::to_string(frame) +
            "]' +repage -depth 8 'ppm:" + out.string() + "'");
  if (run.code != 0) ADD_FAILURE() << "convert: " << run.out;
  return ReadPnmFile(out);
}

// netpbm's reading of a PCX file (ImageMagick 6 takes a 1-bit PCX's bit 1
// for black, against the format's other readers).
inline TRgbImage PcxRead(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "pcx_out.ppm";
  std::filesystem::remove(out);
  const TShellRun run = Shell("pcxtoppm '" + file.string() + "' > '" + out.string() + "'");
  if (run.code != 0) ADD_FAILURE() << "pcxtoppm: " << run.out;
  return ReadPnmFile(out);
}

// Page `index` of a DCX file: the bytes from its table offset to the next
// page (or the end), read as PCX by netpbm.
inline TRgbImage DcxPageRead(const std::filesystem::path& file, int index,
                             const std::filesystem::path& scratch) {
  const std::string bytes = SlurpFile(file);
  auto offset = [&](int i) -> size_t {
    const size_t at = 4 + 4 * size_t(i);
    if (at + 4 > bytes.size()) return 0;
    size_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  const size_t begin = offset(index), next = offset(index + 1);
  if (begin == 0 || begin >= bytes.size()) {
    ADD_FAILURE() << "DCX has no page " << index;
    return {};
  }
  const size_t end = next > begin && next <= bytes.size() ? next : bytes.size();
  const std::filesystem::path page = scratch / "dcx_page.pcx";
  std::ofstream(page, std::ios::binary).write(bytes.data() + begin, std::streamsize(end - begin));
  return PcxRead(page, scratch);
}

// The page's pixels as RGB (any pixel format, through a converted copy).
inline TRgbImage PageRgb(const TIEBitmap& page) {
  TIEBitmap copy;
  copy.SetLocation(ieMemory);
  copy.Assign(page);
  if (copy.PixelFormat() != ie24RGB) copy.ConvertTo(ie24RGB);
  TRgbImage img;
  img.Width = copy.Width();
  img.Height = copy.Height();
  img.Rgb.resize(size_t(img.Width) * img.Height * 3);
  for (int y = 0; y < img.Height; ++y) {
    const uint8_t* row = copy.GetScanline(y);
    for (int x = 0; x < img.Width; ++x) {
      uint8_t* d = &img.Rgb[(size_t(y) * img.Width + x) * 3];
      d[0] = row[3 * x + 2];
      d[1] = row[3 * x + 1];
      d[2] = row[3 * x];
    }
  }
  return img;
}

struct TDifference {
  bool SameSize = false;
  int Max = 0;
  double Mean = 0;
};

inline TDifference Compare(const TRgbImage& got, const TRgbImage& want) {
  TDifference d;
  d.SameSize = got.Width == want.Width && got.Height == want.Height && !got.Empty();
  if (!d.SameSize) return d;
  double sum = 0;
  for (size_t i = 0; i < got.Rgb.size(); ++i) {
    const int e = std::abs(int(got.Rgb[i]) - int(want.Rgb[i]));
    d.Max = std::max(d.Max, e);
    sum += e;
  }
  d.Mean = sum / double(got.Rgb.size());
  return d;
}

// The same size and every sample within maxError; with meanError >= 0 the
// mean error must also stay within it (for lossy formats).
inline ::testing::AssertionResult PixelsMatch(const TRgbImage& got, const TRgbImage& want,
                                              int maxError = 0, double meanError = -1) {
  const TDifference d = Compare(got, want);
  if (!d.SameSize)
    return ::testing::AssertionFailure() << "size " << got.Width << "x" << got.Height << ", want "
                                         << want.Width << "x" << want.Height;
  if (d.Max > maxError || (meanError >= 0 && d.Mean > meanError))
    return ::testing::AssertionFailure()
           << "max error " << d.Max << " (allowed " << maxError << "), mean " << d.Mean;
  return ::testing::AssertionSuccess();
}

}  // namespace folivo::test
