// Folivo — multi-page TIFF editor.
// The batch tools against libtiff and its tools, in the same run:
// quick count of 2,000 files (a batch of 200 A4 G4 documents listed ten
// times) against libtiff counting the same files; quick split of the 200
// documents (10,000 pages) against tiffsplit over the same files; and the
// browser's grid filled for a folder of 2,000 such documents: time to the
// first thumbnail, to all of them, and the longest stall of the event loop
// meanwhile, beside libtiff decoding the same first pages.
#include <tiffio.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "browser/imagefiles.h"
#include "browser/quickbatch.h"
#include "browser/thumbgrid.h"
#include "formats/lzw.h"

namespace {

using namespace folivo;
using namespace folivo::bench;
namespace fs = std::filesystem;

// Set by --smoke: small pages, few files and single runs, so that the program merely checks that
// it works.
bool gSmoke = false;
std::string gOnly;  // --only=count, split or grid

// With no --only option every benchmark runs; otherwise only the one whose name matches exactly.
bool Selected(const char* name) {
  return gOnly.empty() || gOnly == name;
}

// The page is encoded once by libtiff; every page of every file carries that strip.
std::vector<uint8_t> EncodedPage(const std::string& scratch, uint32_t w, uint32_t h) {
  // Encodes one G4 page with libtiff in a scratch file, reads back its raw strip bytes and deletes
  // the file; rows are (w + 7) / 8 bytes, 310 for a width of 2480.
  const std::vector<uint8_t> bits = TextPage(w, h);
  TIFF* t = TIFFOpen(scratch.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  for (uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t*>(&bits[y * ((w + 7) / 8)]), y, 0);
  TIFFClose(t);
  t = TIFFOpen(scratch.c_str(), "r");
  std::vector<uint8_t> strip(TIFFRawStripSize(t, 0));
  TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  std::remove(scratch.c_str());
  return strip;
}

// Writes every page as a raw copy of the one encoded strip, so building the batch pays no encoding
// cost; each page records its number p out of pages.
void WriteDocument(const std::string& path, int pages, const std::vector<uint8_t>& strip,
                   uint32_t w, uint32_t h) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < pages; ++p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pages);
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()),
                      static_cast<tmsize_t>(strip.size()));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// The batch is repeated so that the same files are counted several times over; ratio values above
// 1 mean QuickCount was faster.
void BenchCount(const std::vector<std::string>& batch, int repeats) {
  std::vector<std::string> files;
  for (int r = 0; r < repeats; ++r) files.insert(files.end(), batch.begin(), batch.end());
  // No file is marked selected for QuickCount.
  const std::vector<bool> selected(files.size(), false);
  const int runs = gSmoke ? 1 : 5;
  TBatchCount count;
  const double ours = Seconds([&] { QuickCount(files, selected, count); }, runs);
  long long peerPages = 0;
  // libtiff's side opens each file and counts its directories, so both sides count pages over the
  // same list.
  const double peer = Seconds(
      [&] {
        peerPages = 0;
        for (const std::string& f : files) {
          TIFF* t = TIFFOpen(f.c_str(), "r");
          peerPages += TIFFNumberOfDirectories(t);
          TIFFClose(t);
        }
      },
      runs);
  std::printf(
      "quick count of %zu files (%d pages; libtiff %lld): ours %.1f ms, libtiff %.1f ms, "
      "ratio libtiff/ours %.2f\n",
      files.size(), count.Pages, peerPages, ours * 1e3, peer * 1e3, peer / ours);
}

// One run of each side in turn, the disk flushed before each, so that
// neither pays for the other's writing; the folders are removed untimed.
void BenchSplit(const fs::path& dir, const std::vector<std::string>& batch, int pages) {
  const int runs = gSmoke ? 1 : 3;
  // Probes the shell for tiffsplit; without it only our split is timed and reported.
  const bool haveTool = std::system("command -v tiffsplit > /dev/null 2>&1") == 0;
  std::vector<double> ours, peer;
  int written = 0;
  // sync runs before the clock starts, so data still unwritten from an earlier run is not charged
  // to the next one.
  auto timed = [](const std::function<void()>& work) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int run = 0; run < runs; ++run) {
    const fs::path mine = dir / ("ours" + std::to_string(run));
    fs::create_directories(mine);
    ours.push_back(
        timed([&] { QuickSplit(batch, mine.string() + "/", TSplitEvents(), &written); }));
    fs::remove_all(mine);
    if (!haveTool) continue;
    const fs::path theirs = dir / ("peer" + std::to_string(run));
    fs::create_directories(theirs);
    peer.push_back(timed([&] {
      for (size_t i = 0; i < batch.size(); ++i) {
        char name[32];
        // A separate prefix per input file keeps tiffsplit's outputs from different documents from
        // overwriting one another.
        std::snprintf(name, sizeof name, "f%zu_", i);
        const std::string prefix = (theirs / name).string();
        (void)!std::system(("tiffsplit '" + batch[i] + "' '" + prefix + "'").c_str());
      }
    }));
    fs::remove_all(theirs);
  }
  // With three runs this is the middle time; in smoke mode the single run is returned.
  auto median = [](std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };
  if (!haveTool) {
    std::printf("quick split of %d pages: ours %.1f ms (tiffsplit not installed)\n", written,
                median(ours) * 1e3);
    return;
  }
  std::printf(
      "quick split of %d pages from %zu files (of %d): ours %.1f ms, tiffsplit %.1f ms, "
      "ratio tiffsplit/ours %.2f\n",
      written, batch.size(), pages, median(ours) * 1e3, median(peer) * 1e3,
      median(peer) / median(ours));
}

// Fills the grid folder with hard links that cycle through the batch, so 2,000 names share the 200
// documents without copying their data.
void BenchGrid(const fs::path& dir, const std::vector<std::string>& batch, int files) {
  const fs::path folder = dir / "grid";
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "doc%04d.tif", i);
    fs::create_hard_link(batch[i % batch.size()], folder / name);
  }
  TThumbModel model;
  TThumbView view(model, TThumbLook());
  view.resize(894, 526);
  view.show();
  QElapsedTimer clock;
  double first = -1, listed = 0;
  // Only the first ThumbnailMade signal is timed; later ones leave first unchanged.
  QObject::connect(&model, &TThumbModel::ThumbnailMade, [&](int) {
    if (first < 0) first = clock.nsecsElapsed() / 1e9;
  });
  // The event loop's longest wait between two ticks of a 10 ms timer.
  QTimer tick;
  tick.setInterval(10);
  qint64 last = 0, stall = 0;
  // stall keeps the largest gap between ticks; last starts at zero, so the first gap is measured
  // from clock.start.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    stall = std::max(stall, now - last);
    last = now;
  });
  clock.start();
  tick.start();
  model.SetThumbBox(QSize(140, 140));
  // listed is the time until SetFiles returns, before any wait for thumbnails.
  model.SetFiles(ListImageFiles(QString::fromStdString(folder.string())));
  listed = clock.nsecsElapsed() / 1e9;
  model.WaitForThumbnails();
  const double all = clock.nsecsElapsed() / 1e9;
  tick.stop();
  // libtiff decoding the same first pages, one after another.
  const double peer = Seconds(
      [&] {
        for (int i = 0; i < files; ++i) {
          char name[32];
          std::snprintf(name, sizeof name, "doc%04d.tif", i);
          TIFF* t = TIFFOpen((folder / name).c_str(), "r");
          std::vector<uint8_t> buffer(TIFFStripSize(t));
          TIFFReadEncodedStrip(t, 0, buffer.data(), static_cast<tmsize_t>(buffer.size()));
          TIFFClose(t);
        }
      },
      1);
  // The thread count printed is one less than idealThreadCount, never below 1.
  std::printf(
      "browser grid, %d A4 G4 documents: listed in %.1f ms, first thumbnail %.1f ms, all %.2f s "
      "(%d threads), longest event-loop stall %.1f ms; libtiff decoding the same first pages "
      "on one thread %.2f s, ratio libtiff/ours %.2f\n",
      files, listed * 1e3, first * 1e3, all, std::max(1, QThread::idealThreadCount() - 1),
      stall / 1e6, peer, peer / all);
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    gSmoke |= std::strcmp(argv[i], "--smoke") == 0;
    if (std::strncmp(argv[i], "--only=", 7) == 0) gOnly = argv[i] + 7;
  }
  // Runs headless by default; a platform the caller already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TIFFSetWarningHandler(nullptr);
  InstallDefaultLzwRoutines();
  const fs::path dir =
      fs::temp_directory_path() / ("folivo_bench_batch_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int files = gSmoke ? 10 : 200;
  const uint32_t w = gSmoke ? 496 : kA4WidthPx, h = gSmoke ? 702 : kA4HeightPx;
  const std::vector<uint8_t> strip = EncodedPage((dir / "one.tif").string(), w, h);
  // 25 to 75 pages each, 10,000 in all.
  std::vector<std::string> batch;
  int pages = 0;
  for (int i = 0; i < files; ++i) {
    // Pages per file run from 25 to 75 in steps of i % 51; the last file instead takes whatever
    // brings the total to 10,000, and in smoke mode each file has 3 pages.
    int n = gSmoke ? 3 : 25 + i % 51;
    if (!gSmoke && i == files - 1) n = 10000 - pages;
    batch.push_back((dir / ("batch" + std::to_string(i) + ".tif")).string());
    WriteDocument(batch.back(), n, strip, w, h);
    pages += n;
  }
  std::printf("batch: %d files, %d pages, %.1f KB per page\n", files, pages, strip.size() / 1024.0);
  if (Selected("count")) BenchCount(batch, 10);
  if (Selected("split")) BenchSplit(dir, batch, pages);
  if (Selected("grid")) BenchGrid(dir, batch, gSmoke ? 20 : 2000);
  fs::remove_all(dir);
  return 0;
}
