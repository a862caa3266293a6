// Folivo — multi-page TIFF editor.
// TIFF page writing speed and file size per compression against libtiff's writer; document saves.
#include <sys/resource.h>
#include <tiffio.h>

#include "bench/benchutil.h"
#include "bench/tiffmemory.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffwriter.h"

namespace {

using namespace folivo::bench;

using folivo::TIEBitmap;
using folivo::TIOParamsVals;

// Text lines of stroke glyphs plus speckle, black on white (1 = white).
void TextPage(TIEBitmap& page, int width, int height, int lineHeightPx, uint32_t seed) {
  // The page is filled with 1 (white), and each stroke pixel clears its bit, most significant bit
  // first: x = 10 clears mask 0x20 (0x80 >> 2) in byte 1 of row y.
  page.Allocate(width, height, folivo::ie1g);
  page.Fill(1);
  DrawStrokeText(width, height, lineHeightPx, seed, [&page](int x, int y) {
    page.GetScanline(y)[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  });
}

// A scanned colour page: paper tone with sensor noise, a photo-like gradient
// block and dark text bars.
void ColourPage(TIEBitmap& page, int width, int height, uint32_t seed) {
  page.Allocate(width, height, folivo::ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = page.GetScanline(y);
    for (int x = 0; x < width; ++x) {
      // rng() % 5 - 2 gives noise from -2 to +2, shared by all three channels so the paper stays
      // neutral in tone.
      const int noise = static_cast<int>(rng() % 5) - 2;
      int r = 236 + noise, g = 232 + noise, b = 220 + noise;
      // The gradient block covers rows height/10 to height/3 and the middle 80% of the columns;
      // below height/3, every third 40-row band holds bars 75 px wide with 25 px gaps.
      if (y > height / 10 && y < height / 3 && x > width / 10 && x < width * 9 / 10) {
        r = x * 255 / width;
        g = y * 255 / height;
        b = (x + y) % 256;
      } else if ((y / 40) % 3 == 0 && (x / 25) % 4 != 3 && y > height / 3) {
        r = g = b = 30 + noise;
      }
      // The scanline is stored blue, green, red; the clamp keeps each value in a byte.
      row[3 * x] = static_cast<uint8_t>(std::clamp(b, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
}

// Each entry pairs our compression with libtiff's code for the same format; bilevel selects the
// 1-bit text page instead of the 24-bit colour page.
struct TCodec {
  const char* name;
  folivo::TTiffCompression ours;
  uint16_t libtiff;
  bool bilevel;
};
constexpr TCodec kCodecs[] = {
    {"G4", folivo::tcG4Fax, COMPRESSION_CCITTFAX4, true},
    {"G3 2-D", folivo::tcG3Fax2D, COMPRESSION_CCITTFAX3, true},
    {"G3 1-D", folivo::tcG3Fax1D, COMPRESSION_CCITTFAX3, true},
    {"none 1-bit", folivo::tcNone, COMPRESSION_NONE, true},
    {"LZW", folivo::tcLzw, COMPRESSION_LZW, false},
    {"PackBits", folivo::tcPackBits, COMPRESSION_PACKBITS, false},
    {"none", folivo::tcNone, COMPRESSION_NONE, false},
    {"Deflate", folivo::tcZip, COMPRESSION_ADOBE_DEFLATE, false},
    {"JPEG", folivo::tcJpeg, COMPRESSION_JPEG, false},
};

// The page's rows in the file's layout, prepared before libtiff's clock starts.
std::vector<uint8_t> FileRows(const TIEBitmap& page, bool ccitt) {
  const bool bilevel = page.PixelFormat() == folivo::ie1g;
  // A 2480 px wide page gives 310 bytes per row for 1-bit and 7440 bytes for 24-bit.
  const size_t rowBytes = bilevel ? (page.Width() + 7) / 8 : size_t(page.Width()) * 3;
  std::vector<uint8_t> rows(rowBytes * page.Height());
  for (int y = 0; y < page.Height(); ++y) {
    const uint8_t* src = page.GetScanline(y);
    uint8_t* out = rows.data() + rowBytes * y;
    if (bilevel) {
      // CCITT files are written MinIsWhite, so the bits are inverted from the bitmap's 1 = white;
      // other 1-bit files are MinIsBlack and keep 1 = white.
      for (size_t i = 0; i < rowBytes; ++i) out[i] = ccitt ? static_cast<uint8_t>(~src[i]) : src[i];
    } else {
      // The bitmap's blue, green, red order is swapped into the file's red, green, blue.
      for (int x = 0; x < page.Width(); ++x) {
        out[3 * x] = src[3 * x + 2];
        out[3 * x + 1] = src[3 * x + 1];
        out[3 * x + 2] = src[3 * x];
      }
    }
  }
  return rows;
}

size_t LibtiffWrite(const TIEBitmap& page, const std::vector<uint8_t>& rows, const TCodec& c) {
  TMemoryFile file;
  file.bytes.reserve(rows.size() / 2);
  TIFF* tif = OpenMemory(file, "wl");
  const bool bilevel = c.bilevel;
  const bool ccitt = c.libtiff == COMPRESSION_CCITTFAX3 || c.libtiff == COMPRESSION_CCITTFAX4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.Width()));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.Height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.libtiff);
  uint16_t photometric =
      bilevel ? (ccitt ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) : PHOTOMETRIC_RGB;
  // With JPEG, libtiff is given RGB rows and JPEGCOLORMODE_RGB, and it stores YCbCr.
  if (c.libtiff == COMPRESSION_JPEG) photometric = PHOTOMETRIC_YCBCR;
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  if (c.libtiff == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (c.libtiff == COMPRESSION_CCITTFAX3)
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.ours == folivo::tcG3Fax2D ? 1 : 0);
  if (c.libtiff == COMPRESSION_LZW) TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
  if (c.libtiff == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 6);
  // JPEG and Deflate pages go in one strip; the other codecs use the strip height from
  // TiffRowsPerStrip.
  const bool oneStrip = c.libtiff == COMPRESSION_JPEG || c.libtiff == COMPRESSION_ADOBE_DEFLATE;
  TIFFSetField(
      tif, TIFFTAG_ROWSPERSTRIP,
      oneStrip ? page.Height() : folivo::TiffRowsPerStrip(page.Height(), page.RowLength()));
  // This recovers the row stride FileRows used, because rows holds exactly Height() equal rows.
  const size_t rowBytes = rows.size() / page.Height();
  std::vector<uint8_t> line(rowBytes);
  for (int y = 0; y < page.Height(); ++y) {
    // libtiff may change the buffer it is given (the predictor works in place).
    std::memcpy(line.data(), rows.data() + rowBytes * y, rowBytes);
    TIFFWriteScanline(tif, line.data(), y, 0);
  }
  TIFFClose(tif);
  // The size is read after TIFFClose, which writes out the remaining data and the directory.
  return file.bytes.size();
}

// The reserve is the same half of the raw size that LibtiffWrite reserves, so both writers start
// from equal buffers; JPEG quality 80 matches the libtiff side.
size_t OurWrite(const TIEBitmap& page, const TCodec& c, size_t reserve) {
  folivo::TMemoryStream stream;
  stream.Bytes().reserve(reserve);
  TIOParamsVals params;
  params.BitsPerSample = c.bilevel ? 1 : 8;
  params.SamplesPerPixel = c.bilevel ? 1 : 3;
  params.TiffCompression = c.ours;
  params.TiffJpegQuality = 80;
  params.TiffJpegColorSpace = 2;
  params.TiffZipCompression = 1;
  folivo::TIOProgress progress;
  folivo::WriteTiffStream(stream, false, page, progress, params);
  return stream.Bytes().size();
}

// Here iterations must be at least 1. The upper middle value is taken: for 21 runs it is sorted
// index 10, and for 7 runs index 3.
double MedianSeconds(int iterations, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < iterations; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// ru_maxrss is the process's peak since it started and never drops, so a later reading includes
// every earlier peak.
long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Whole-document saves: time and the peak memory the process reached.
void SaveDocuments() {
  struct TDoc {
    const char* name;
    int pages;
    bool bilevel;
  };
  // The pages are A4 at 300 dpi, and seeds i + 1 make each page's content differ.
  const TDoc docs[] = {{"100-page A4 G4", 100, true}, {"20-page A4 24-bit LZW", 20, false}};
  for (const TDoc& d : docs) {
    folivo::TPageList list;
    for (int i = 0; i < d.pages; ++i) {
      const int at = list.Append();
      if (d.bilevel)
        TextPage(list.Bitmap(at), 2480, 3508, 60, i + 1);
      else
        ColourPage(list.Bitmap(at), 2480, 3508, i + 1);
      TIOParamsVals& p = list.Params(at);
      p.BitsPerSample = d.bilevel ? 1 : 8;
      p.SamplesPerPixel = d.bilevel ? 1 : 3;
      p.TiffCompression = d.bilevel ? folivo::tcG4Fax : folivo::tcLzw;
    }
    // This peak is read after all pages are built, so it covers the page list; the reading after
    // the save adds whatever the save itself needed.
    const long before = PeakRssKiB();
    const std::string path = "/tmp/folivo_bench_save_" + std::to_string(getpid()) + ".tif";
    folivo::TIOProgress progress;
    // A single run, so the "median" is that run's time.
    const double seconds = MedianSeconds(1, [&] { folivo::SaveTiffPages(list, path, progress); });
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    std::remove(path.c_str());
    // Kilobytes divided by 1024 give the MiB figures.
    std::printf("save %-24s %8.1f ms  file %8.1f MiB  peak RSS %ld MiB (pages alone %ld MiB)\n",
                d.name, seconds * 1e3, size / 1048576.0, PeakRssKiB() / 1024, before / 1024);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only argv[1] is checked for --smoke or --save.
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const bool save = argc > 1 && std::strcmp(argv[1], "--save") == 0;
  // Other arguments name the codecs to run ("PackBits", "none", "G3 2-D"); all when none are named.
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') only.emplace_back(argv[i]);
  folivo::InstallDefaultLzwRoutines();
  // Passing nullptr silences libtiff's warnings.
  TIFFSetWarningHandler(nullptr);
  if (save) {
    SaveDocuments();
    return 0;
  }
  TIEBitmap text, colour;
  TextPage(text, 2480, 3508, 60, 2);
  // Smoke mode shrinks only the colour page; the 1-bit text page stays full A4.
  if (smoke)
    ColourPage(colour, 300, 200, 3);
  else
    ColourPage(colour, 2480, 3508, 3);
  for (const TCodec& c : kCodecs) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    const TIEBitmap& page = c.bilevel ? text : colour;
    const bool ccitt = c.libtiff == COMPRESSION_CCITTFAX3 || c.libtiff == COMPRESSION_CCITTFAX4;
    // The rows are prepared outside the timed work, so libtiff's time excludes the layout
    // conversion.
    const std::vector<uint8_t> rows = FileRows(page, ccitt);
    // 1-bit pages get 21 runs and colour pages 7, since each 1-bit run writes less data.
    const int iterations = smoke ? 1 : c.bilevel ? 21 : 7;
    size_t ourSize = 0, peerSize = 0;
    const double ours =
        MedianSeconds(iterations, [&] { ourSize = OurWrite(page, c, rows.size() / 2); });
    // Ours runs all its repetitions before libtiff's; each reported size comes from that side's
    // last run.
    const double peer = MedianSeconds(iterations, [&] { peerSize = LibtiffWrite(page, rows, c); });
    // 2480 × 3508 is 8,699,840 pixels, or about 8.70 MPix.
    const double mpix = double(page.Width()) * page.Height() / 1e6;
    std::printf(
        "%-10s %4dx%-4d ours %8.2f ms %7.1f MPix/s %9zu B | libtiff %8.2f ms %7.1f MPix/s %9zu B "
        "| speed ours/libtiff %.2f  size ours/libtiff %.3f\n",
        c.name, page.Width(), page.Height(), ours * 1e3, mpix / ours, ourSize, peer * 1e3,
        mpix / peer, peerSize, peer / ours, double(ourSize) / double(peerSize));
  }
  return 0;
}
