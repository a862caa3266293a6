// Folivo — multi-page TIFF editor.
// Benchmark of the clean-up and tone operations on a generated A4 scan
// (2480 x 3508, 24-bit: tinted noisy paper, text lines, a colour photo
// block): Blur(20), AutoSharp(68, 0.035), ConvertToBW_FloyedSteinberg,
// WhiteBalance_AutoWhite and the levels mapping, each entered through
// TImageProc as the editor does, undo snapshot included ("ours"), and
// through a TImageProc with AutoUndo off ("no undo").
//
// Peers: ImageMagick as a subprocess on the same page as a PPM file
// (-gaussian-blur 0x20, -unsharp, -dither FloydSteinberg -monochrome,
// -auto-level as the measure-then-map counterpart of the white balance,
// -level); "im" is the median wall time of the command, "im-io" the same
// minus a plain PPM-to-PPM copy, and the ratios are peer time over ours.
// The bandwidth reference is one single-threaded pass over the page's bytes
// through a 256-entry table; the table-mapping operations also print ours
// over it, the reference timed again in each of their repetitions. Ours and the peer alternate in
// every repetition so that a busy machine slows both alike. --smoke runs our side once and skips
// the peers;
// --only NAME (as printed) runs one operation, --no-peers skips the peers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/imagemagick.h"
#include "processing/bwgray.h"
#include "processing/cleanup.h"
#include "processing/imageproc.h"
#include "processing/levels.h"
#include "processing/sharpen.h"
#include "processing/tone.h"

namespace {

using namespace folivo;
using bench::Median;
using bench::RunCommand;
namespace fs = std::filesystem;

constexpr int kWidth = static_cast<int>(bench::kA4WidthPx);
constexpr int kHeight = static_cast<int>(bench::kA4HeightPx);
constexpr double kLongPeerSeconds = 15;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

// The gray photo block of the shared scan, coloured: the white balance and
// the levels should see more than gray.
void MakeColourScan(TIEBitmap& page) {
  bench::MakeScan(page, true);
  for (int y = 1301; y < 2300; ++y) {
    uint8_t* row = page.GetScanline(y);
    for (int x = 401; x < 1900; ++x) {
      uint8_t* p = row + 3 * x;
      p[0] = static_cast<uint8_t>((p[0] * 3 + x / 9) / 4);
      p[2] = static_cast<uint8_t>((p[2] * 3 + (y / 4 & 0xFF)) / 4);
    }
  }
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The levels of the bench: black 20, white 235, gamma 1.2 on the composite.
void SetBenchLevels(TLevelsClass& levels) {
  levels.ResetChannels();
  levels.SetBlackPoint(0, 20);
  levels.SetWhitePoint(0, 235);
  levels.SetGamma(0, 1.2f);
}

struct TCase {
  const char* name;
  std::function<void(TImageProc&)> command;  // through the frame
  std::string peer;                          // convert arguments
  bool tableMapping;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  // --only NAME runs one operation; --no-peers leaves ImageMagick out.
  std::string only;
  bool skipPeers = smoke;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--no-peers") == 0) skipPeers = true;
  }
  const int runs = smoke ? 1 : 5;
  const bool peers = !skipPeers && fs::exists(bench::kConvert);
  const fs::path dir = fs::temp_directory_path() / "folivo-bench-tone";
  fs::create_directories(dir);
  const std::string page = (dir / "page.ppm").string(), out = (dir / "out.ppm").string();
  const std::string im = bench::ConvertPrefix(page);

  TIEBitmap scan;
  MakeColourScan(scan);
  if (peers) bench::WritePpm(scan, page);
  std::printf("A4 page %d x %d 24-bit, %u hardware threads, median of %d\n", kWidth, kHeight,
              std::thread::hardware_concurrency(), runs);

  // Bandwidth reference: one pass, one table, every byte of the page.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  TIEBitmap flat;
  flat.SetLocation(ieMemory);
  flat.Assign(scan);
  auto referencePass = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* p = flat.GetScanline(y);
      for (int x = 0; x < kWidth * 3; ++x) p[x] = table[p[x]];
    }
    return Since(t0);
  };
  std::vector<double> refTimes;
  for (int i = 0; i < std::max(runs, 3); ++i) refTimes.push_back(referencePass());
  const double reference = Median(refTimes);
  std::printf("%-30s %8.1f ms %7.1f MPix/s\n", "Bandwidth reference (1 table)", reference * 1e3,
              kMegapixels / reference);

  std::vector<double> ioTimes;
  if (peers)
    for (int i = 0; i < 3; ++i) ioTimes.push_back(RunCommand(im + out));
  const double ioOnly = peers ? Median(ioTimes) : 0;
  if (peers) std::printf("%-30s %8.1f ms\n", "ImageMagick PPM copy", ioOnly * 1e3);

  TLevelsClass levels;
  const TCase cases[] = {
      {"Blur(20)", [](TImageProc& p) { Blur(p, 20); }, "-gaussian-blur 0x20", false},
      {"AutoSharp(68, 0.035)", [](TImageProc& p) { AutoSharp(p, 68, 0.035); },
       "-unsharp 2x1+0.68+0.035", false},
      {"ConvertToBW_FloyedSteinberg", [](TImageProc& p) { ConvertToBW_FloyedSteinberg(p); },
       "-dither FloydSteinberg -monochrome", false},
      {"WhiteBalance_AutoWhite", [](TImageProc& p) { WhiteBalance_AutoWhite(p); }, "-auto-level",
       true},
      {"Levels (20, 235, gamma 1.2)",
       [&](TImageProc& p) {
         SetBenchLevels(levels);
         ApplyLevels(p, levels);
       },
       "-level 7.843%,92.157%,1.2", true},
  };

  // The editor's component, undo on, and one without undo.
  TViewState view, bare;
  view.Bitmap.SetLocation(ieMemory);
  bare.Bitmap.SetLocation(ieMemory);
  TImageProc proc(view), noUndo(bare);
  noUndo.AutoUndo = false;
  for (const TCase& c : cases) {
    if (!only.empty() && only != c.name) continue;
    std::vector<double> ours, core, peer, ref;
    for (int i = 0; i < runs; ++i) {
      view.Bitmap.Assign(scan);
      auto t0 = std::chrono::steady_clock::now();
      c.command(proc);
      ours.push_back(Since(t0));
      bare.Bitmap.Assign(scan);
      t0 = std::chrono::steady_clock::now();
      c.command(noUndo);
      core.push_back(Since(t0));
      if (c.tableMapping) ref.push_back(referencePass());
      // A peer run of many seconds is not repeated: its noise is small
      // beside it, and the machine is shared.
      if (peers && (peer.empty() || peer[0] < kLongPeerSeconds))
        peer.push_back(RunCommand(im + c.peer + " " + out));
    }
    const double o = Median(ours), k = Median(core);
    std::printf("%-28s ours %7.1f ms %6.1f MPix/s, no undo %7.1f ms", c.name, o * 1e3,
                kMegapixels / o, k * 1e3);
    if (peers) {
      const double p = Median(peer);
      std::printf(" | im %8.1f ms ratio %5.2f | im-io %8.1f ms ratio %5.2f (%zu run%s)", p * 1e3,
                  p / o, (p - ioOnly) * 1e3, (p - ioOnly) / o, peer.size(),
                  peer.size() == 1 ? "" : "s");
    }
    if (c.tableMapping)
      std::printf(" | reference %5.1f ms, ours/reference %4.2f, no undo %4.2f", Median(ref) * 1e3,
                  o / Median(ref), k / Median(ref));
    std::printf("\n");
  }
  fs::remove_all(dir);
  return 0;
}
