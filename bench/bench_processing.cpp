// Folivo — multi-page TIFF editor.
// Benchmark of the processing operations on generated A4 pages (2480 x 3508,
// 300 dpi): Rotate by 2.5 degrees of a 24-bit page against ImageMagick's
// -rotate 2.5, Resample to half size (rfBicubic, rfLanczos3) against
// ImageMagick's -filter Catrom / Lanczos -resize 50%, and the whole deskew
// command (reduce to 1280 with rfFastLinear, detect over +-5 degrees in
// 0.5 steps, RotateAndCrop the full page) on a bilevel and a 24-bit page
// against Leptonica's pixFindSkew (time and angle), with the reduction and
// the detection on the reduced copy also timed apart, taking turns with the
// peer.
//
// ImageMagick runs as a subprocess on the same page written as a PPM file;
// its time is the median wall time of the command minus nothing (column
// "im") and minus a plain PPM-to-PPM copy by the same program ("im-io"), so
// both the whole-process and the operation-only ratios are shown. Leptonica
// is loaded at run time (liblept.so.5) so that the build needs no extra
// link; pixFindSkew gets the bilevel page (the 24-bit page thresholded at
// 128 first, outside the timing). --smoke runs our side once and skips the
// peers; --deskew runs only the deskew rows.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/imagemagick.h"
#include "processing/deskew.h"
#include "processing/fitpagesize.h"
#include "processing/geometry.h"
#include "processing/imageproc.h"
#include "processing/resample.h"

namespace {

using namespace folivo;
namespace fs = std::filesystem;

using bench::ConvertPrefix;
using bench::MakeScan;
using bench::Median;
using bench::RunCommand;
using bench::WritePpm;

constexpr int kWidth = static_cast<int>(bench::kA4WidthPx);
constexpr int kHeight = static_cast<int>(bench::kA4HeightPx);

double MedianOf(int runs, const std::function<void()>& f) {
  return bench::Seconds(f, runs);
}

void WritePbm(const TIEBitmap& b, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << b.Width() << ' ' << b.Height() << '\n';
  const int bytes = (b.Width() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y)
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(~b.GetScanline(y)[i]));
}

void Row(const char* what, double ours, double peer, double peerNet) {
  const double mpix = kWidth * static_cast<double>(kHeight) / 1e6;
  std::printf("%-34s ours %8.1f ms %7.1f MPix/s", what, ours * 1e3, mpix / ours);
  if (peer > 0)
    std::printf(" | im %8.1f ms ratio %5.2f | im-io %8.1f ms ratio %5.2f", peer * 1e3, peer / ours,
                peerNet * 1e3, peerNet / ours);
  std::printf("\n");
}

// Leptonica, reached at run time.
struct TLept {
  void* lib = nullptr;
  void* (*pixRead)(const char*) = nullptr;
  int (*pixFindSkew)(void*, float*, float*) = nullptr;
  void (*pixDestroy)(void**) = nullptr;
  void* (*pixConvertRGBToLuminance)(void*) = nullptr;
  void* (*pixThresholdToBinary)(void*, int) = nullptr;
  bool Load() {
    lib = dlopen("liblept.so.5", RTLD_NOW);
    if (!lib) return false;
    pixRead = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "pixRead"));
    pixFindSkew = reinterpret_cast<int (*)(void*, float*, float*)>(dlsym(lib, "pixFindSkew"));
    pixDestroy = reinterpret_cast<void (*)(void**)>(dlsym(lib, "pixDestroy"));
    pixConvertRGBToLuminance =
        reinterpret_cast<void* (*)(void*)>(dlsym(lib, "pixConvertRGBToLuminance"));
    pixThresholdToBinary =
        reinterpret_cast<void* (*)(void*, int)>(dlsym(lib, "pixThresholdToBinary"));
    return pixRead && pixFindSkew && pixDestroy && pixConvertRGBToLuminance && pixThresholdToBinary;
  }
};

// The deskew command on a copy of page; returns the angle.
double DeskewCommand(const TIEBitmap& page) {
  TViewState view;
  view.Bitmap.SetLocation(ieMemory);
  view.Bitmap.Assign(page);
  TImageProc proc(view);
  proc.AutoUndo = false;
  return DeskewPage(proc, 5, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const bool deskewOnly = argc > 1 && std::strcmp(argv[1], "--deskew") == 0;
  const int runs = smoke ? 1 : 5;
  const bool peers = !smoke && !deskewOnly && fs::exists(bench::kConvert);
  const fs::path dir = fs::temp_directory_path() / "folivo-bench-processing";
  fs::create_directories(dir);
  const std::string page = (dir / "page.ppm").string(), out = (dir / "out.ppm").string();
  const std::string im = ConvertPrefix(page);

  TIEBitmap scan;
  MakeScan(scan, true);
  if (peers) WritePpm(scan, page);
  std::printf("A4 page %d x %d, %u hardware threads\n", kWidth, kHeight,
              std::thread::hardware_concurrency());
  const double ioOnly =
      peers ? Median({RunCommand(im + out), RunCommand(im + out), RunCommand(im + out)}) : 0;

  // Rotation.
  if (!deskewOnly) {
    TIEBitmap work;
    const double rot = MedianOf(runs, [&] {
      work.Assign(scan);
      RotatePage(work, 2.5, 0xA4A0A0, nullptr);
    });
    double imRot = 0;
    if (peers) {
      std::vector<double> t;
      for (int i = 0; i < 3; ++i)
        t.push_back(RunCommand(im + "-background '#a0a0a4' -rotate 2.5 " + out));
      imRot = Median(t);
    }
    Row("Rotate 2.5 (24-bit)", rot, imRot, imRot - ioOnly);

    // Resampling to half size.
    struct {
      const char* name;
      TResampleFilter filter;
      const char* peer;
    } filters[] = {{"Resample 50% rfBicubic", rfBicubic, "-filter Catrom -resize 50%"},
                   {"Resample 50% rfLanczos3", rfLanczos3, "-filter Lanczos -resize 50%"}};
    for (const auto& f : filters) {
      TIEBitmap half;
      const double ours =
          MedianOf(runs, [&] { ResampleBitmap(scan, half, kWidth / 2, kHeight / 2, f.filter); });
      double peer = 0;
      if (peers) {
        std::vector<double> t;
        for (int i = 0; i < 3; ++i) t.push_back(RunCommand(im + f.peer + " " + out));
        peer = Median(t);
      }
      Row(f.name, ours, peer, peer - ioOnly);
    }
  }

  // Deskew: a bilevel and a 24-bit scan turned by a known angle.
  TLept lept;
  const bool haveLept = !smoke && lept.Load();
  for (bool bilevel : {true, false}) {
    TIEBitmap turned;
    MakeScan(turned, !bilevel);
    if (bilevel) turned.ConvertTo(ie1g);
    RotatePage(turned, 2.0, 0xFFFFFF, nullptr);
    double angle = 0;
    const double ours = MedianOf(runs, [&] { angle = DeskewCommand(turned); });
    void* pix = nullptr;
    void* colour = nullptr;  // the 24-bit page as Leptonica reads it
    if (haveLept) {
      if (!bilevel) {
        const std::string ppm = (dir / "skew.ppm").string();
        WritePpm(turned, ppm);
        colour = lept.pixRead(ppm.c_str());
      }
      TIEBitmap bits;
      bits.Assign(turned);
      if (!bilevel) bits.ConvertTo(ie1g);
      const std::string pbm = (dir / "skew.pbm").string();
      WritePbm(bits, pbm);
      pix = lept.pixRead(pbm.c_str());
    }
    // Ours (the reduction, then the detection on the reduced copy) and the
    // peer take turns, so that both see the same load.
    std::vector<double> reduce, detect, peer, peerFromColour;
    float leptAngle = 0, conf = 0;
    for (int i = 0; i < (smoke ? 1 : 9); ++i) {
      TViewState s;
      s.Bitmap.SetLocation(ieMemory);
      TImageProc p(s);
      p.AutoUndo = false;
      reduce.push_back(bench::Seconds([&] { FitPageCopy(turned, s, 0, 1, 1280, 1280, 10); }, 1));
      detect.push_back(bench::Seconds([&] { p.DetectSkewAngle(10, true, 0.5, 0); }, 1));
      if (pix) peer.push_back(bench::Seconds([&] { lept.pixFindSkew(pix, &leptAngle, &conf); }, 1));
      // A colour page needs its bilevel version first, as ours needs the reduction.
      if (colour)
        peerFromColour.push_back(bench::Seconds(
            [&] {
              void* gray = lept.pixConvertRGBToLuminance(colour);
              void* bits = lept.pixThresholdToBinary(gray, 128);
              float a = 0, c = 0;
              lept.pixFindSkew(bits, &a, &c);
              lept.pixDestroy(&bits);
              lept.pixDestroy(&gray);
            },
            1));
    }
    std::vector<double> both(reduce.size());
    for (size_t i = 0; i < both.size(); ++i) both[i] = reduce[i] + detect[i];
    const double detectOnly = Median(both);
    std::printf("%-34s ours %8.1f ms (reduction %.1f + detection %.1f ms) angle %g (truth -2)",
                bilevel ? "Deskew command, bilevel" : "Deskew command, 24-bit", ours * 1e3,
                Median(reduce) * 1e3, Median(detect) * 1e3, angle);
    if (pix) {
      lept.pixDestroy(&pix);
      const double t = Median(peer);
      std::printf(
          " | pixFindSkew %7.1f ms angle %.3f (conf %.1f) ratio(reduction+detect) %.2f"
          " ratio(detect) %.2f",
          t * 1e3, leptAngle, conf, t / detectOnly, t / Median(detect));
    }
    if (colour) {
      lept.pixDestroy(&colour);
      const double t = Median(peerFromColour);
      std::printf(" | luminance+threshold+pixFindSkew %7.1f ms ratio(reduction+detect) %.2f",
                  t * 1e3, t / detectOnly);
    }
    std::printf("\n");
  }
  fs::remove_all(dir);
  return 0;
}
