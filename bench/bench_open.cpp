// Folivo — multi-page TIFF editor.
// Opening an A4 G4 fax of many pages (500 by default, --pages N) in the main
// window under the offscreen platform: time to page 0 on screen, time until
// the last page's thumbnail shows after scrolling there while the load still
// runs, time until every page is checked, event-loop stalls, against the
// pure decode of the same file by our reader and by libtiff; peak and final
// memory against the decoded size of the pages. Then, on documents of at
// most 1,000 pages: the invert command over every selected page on pages
// decoded when needed against pages held decoded (as a document was held
// before), and Save As TIFF and PDF of the untouched document against a
// save that encodes every page, and against tiff2pdf.
#include <tiffio.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/editor.h"
#include "app/mainfrm.h"
#include "bench/benchutil.h"
#include "bench/faxfile.h"
#include "formats/pagelist.h"
#include "formats/pdfwriter.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "platform/imageio.h"
#include "platform/pageload.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"
#include "processing/imageproc.h"
#include "processing/viewstate.h"

namespace {

using namespace folivo;
using namespace folivo::bench;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool WriteFax(const std::string& path, int pageCount) {
  return WriteRepeatedFax(path, pageCount, TextPage(kA4WidthPx, kA4HeightPx));
}

// VmHWM or VmRSS of this process, in MiB.
double ProcMiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atof(line.c_str() + n + 1) / 1024.0;
  return 0;
}

double LibtiffDecode(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return 0;
  std::vector<uint8_t> buf(TIFFStripSize(t));
  const auto start = Clock::now();
  do {
    buf.resize(TIFFStripSize(t));
    TIFFReadEncodedStrip(t, 0, buf.data(), static_cast<tmsize_t>(buf.size()));
  } while (TIFFReadDirectory(t));
  const double s = Since(start);
  TIFFClose(t);
  return s;
}

// Every page decoded one after another into one bitmap, as a load that
// checks its pages decodes them; nothing is kept.
double OurDecode(const std::string& path, int& pages) {
  const auto start = Clock::now();
  TFileStream stream(path, TFileStream::TMode::Read);
  const TTiffFile file(stream);
  TIEBitmap bitmap;
  pages = 0;
  for (int j = 0; j < file.PageCount(); ++j) {
    TIOParamsVals params;
    TIOProgress progress;
    ReadTiffDocumentPage(file, j, bitmap, params, progress);
    if (!progress.Aborting()) ++pages;
  }
  return Since(start);
}

// The background load alone, without the window: every page's tags, then
// every page checked (with its thumbnail when thumbnails is set).
double BackgroundOnly(const std::string& path, bool thumbnails) {
  const auto start = Clock::now();
  TBackgroundPageLoad::TCheck check;
  if (thumbnails) check = [](const TEncodedPage& page) { return MakeSourceThumbnail(page, 164); };
  TBackgroundPageLoad load(QString::fromStdString(path), check);
  load.Start({});
  bool finished = false;
  while (!finished) {
    finished = load.Finished();
    load.Take();
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  load.Wait();
  return Since(start);
}

// The invert command over every selected page, as the menu runs it (each
// page shown, inverted with its undo step, stored, its thumbnail redone).
double InvertSelected(TMainForm& form) {
  const auto start = Clock::now();
  form.Pages().SelectAll();
  form.RunCommand("sbRotate1Click", 6);
  return Since(start);
}

bool SamePage(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  const size_t bytes = static_cast<size_t>(a.Width() + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), bytes) != 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int pageCount = 500;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) pageCount = std::atoi(argv[++i]);
  }
  if (smoke) pageCount = 10;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::string fax = dir.filePath("fax.tif").toStdString();
  if (pageCount < 1 || !WriteFax(fax, pageCount)) {
    std::fprintf(stderr, "cannot write %s\n", fax.c_str());
    return 1;
  }
  TIFFSetWarningHandler(nullptr);
  const QString faxName = QString::fromStdString(fax);

  // The window first, so that its peak memory is not the decode runs'.
  const double baseMiB = ProcMiB("VmRSS:");
  // More than 500 pages ask first: the answer is yes.
  TScriptedPrompts prompts;
  for (int k = 0; k < 4; ++k) prompts.MessageAnswers.push_back(pbYes);
  TUserPrompts::Install(&prompts);
  TMainForm form({}, dir.filePath("folivo.ini"));
  form.resize(1200, 900);
  form.show();
  QCoreApplication::processEvents();
  const double windowMiB = ProcMiB("VmRSS:");
  const double windowAnonMiB = ProcMiB("RssAnon:");
  TPageListModel& model = form.PageListView().PageModel();

  // Event latency: a 5 ms ping whose largest lateness is the longest time a
  // click would wait.
  double worstGap = 0;
  auto last = Clock::now();
  bool pinging = false;
  QTimer ping;
  ping.setInterval(5);
  QObject::connect(&ping, &QTimer::timeout, [&] {
    const double gap = Since(last);
    if (pinging) worstGap = std::max(worstGap, gap);
    last = Clock::now();
  });

  // Page 0 is on screen once the view holds a page of its size; the load is
  // still running then, so a 1 ms timer inside the load's event loop sees it.
  // Then the list scrolls to the last page: its thumbnail is timed from the
  // moment it becomes visible, and so is the page itself, shown as a click
  // on it shows it.
  double pageZero = -1, lastThumb = -1, lastShown = -1, layoutWait = -1;
  int checkedWhenScrolled = -1;
  Clock::time_point scrolled, visible;
  const auto start = Clock::now();
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (pageZero < 0 && form.ViewState().Bitmap.Width() == static_cast<int>(kA4WidthPx))
      pageZero = Since(start);
    if (pageZero >= 0 && checkedWhenScrolled < 0 && form.Pages().PageCount() == pageCount) {
      const QModelIndex lastRow = model.index(pageCount - 1, 0);
      checkedWhenScrolled =
          model.data(lastRow, TPageListModel::ThumbnailRole).value<QImage>().isNull() ? 0 : 1;
      form.PageListView().scrollTo(lastRow);
      scrolled = Clock::now();
      return;
    }
    if (checkedWhenScrolled >= 0 && lastThumb < 0) {
      // The list lays its cells out in batches: the end may not be laid out yet.
      const QModelIndex lastRow = model.index(pageCount - 1, 0);
      TPageListView& list = form.PageListView();
      if (layoutWait < 0) {
        if (!list.viewport()->rect().intersects(list.CellRect(pageCount - 1))) {
          list.scrollTo(lastRow);
          return;
        }
        layoutWait = Since(scrolled);
        visible = Clock::now();
      }
      if (model.data(lastRow, TPageListModel::ThumbnailRole).value<QImage>().isNull()) return;
      lastThumb = Since(visible);
      const auto click = Clock::now();
      form.ShowPage(pageCount - 1);
      lastShown = Since(click);
    }
  });
  watch.start();
  ping.start();
  last = Clock::now();
  pinging = true;
  form.LoadDocumentFile(faxName);
  const double total = Since(start);
  pinging = false;
  ping.stop();
  watch.stop();
  const double loadStall = worstGap;
  if (pageZero < 0) pageZero = total;
  const int loaded = form.Pages().PageCount();
  while (model.Loading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  int thumbs = 0;
  for (int i = 0; i < model.rowCount(); ++i)
    if (!model.data(model.index(i, 0), TPageListModel::ThumbnailRole).value<QImage>().isNull())
      ++thumbs;
  const double peakMiB = ProcMiB("VmHWM:");
  const double endMiB = ProcMiB("VmRSS:");
  const double endAnonMiB = ProcMiB("RssAnon:");
  int64_t decodedBytes = 0;
  for (int i = 0; i < loaded; ++i)
    decodedBytes += RowLengthFor(form.Pages().FullWidth(i), 1) * form.Pages().FullHeight(i);
  int64_t thumbBytes = 0;
  for (int i = 0; i < model.rowCount(); ++i)
    thumbBytes +=
        model.data(model.index(i, 0), TPageListModel::ThumbnailRole).value<QImage>().sizeInBytes();

  int ourPages = 0;
  const int runs = smoke ? 1 : (pageCount > 1000 ? 1 : 3);
  double ours = 1e9, peer = 1e9, background = 1e9, backgroundThumbs = 1e9;
  for (int r = 0; r < runs; ++r) {
    ours = std::min(ours, OurDecode(fax, ourPages));
    peer = std::min(peer, LibtiffDecode(fax));
    background = std::min(background, BackgroundOnly(fax, false));
    backgroundThumbs = std::min(backgroundThumbs, BackgroundOnly(fax, true));
  }

  // One page: decoded whole, and reduced to its thumbnail while its rows decode.
  double oneDecode = 1e9, oneThumb = 1e9;
  {
    const std::shared_ptr<const TEncodedPage> first = form.Pages().Source(0);
    TIEBitmap page;
    for (int r = 0; r < (smoke ? 2 : 20) && first; ++r) {
      auto t = Clock::now();
      DecodeEncodedPage(*first, page);
      oneDecode = std::min(oneDecode, Since(t));
      t = Clock::now();
      MakeSourceThumbnail(*first, 164);
      oneThumb = std::min(oneThumb, Since(t));
    }
  }

  const double mib = 1024.0 * 1024.0;
  std::printf("open %d-page A4 G4 fax (%dx%d, 300 dpi) in the main window, offscreen\n", pageCount,
              kA4WidthPx, kA4HeightPx);
  std::printf("  pages in the document        %d, thumbnails %d\n", loaded, thumbs);
  std::printf("  page 0 on screen             %8.3f s\n", pageZero);
  if (lastThumb >= 0)
    std::printf(
        "  last page's thumbnail shown  %8.3f s after its cell became visible (%s; the list "
        "laid out its cells in %.3f s)\n",
        lastThumb, checkedWhenScrolled ? "already made" : "while the load still ran", layoutWait);
  if (lastShown >= 0) std::printf("  last page shown (ShowPage)   %8.3f s\n", lastShown);
  std::printf("  every page checked           %8.3f s (LoadDocumentFile)\n", total);
  std::printf("  longest event-loop stall     %8.3f s (during the load)\n", loadStall);
  std::printf("pure decode of the same file (best of %d)\n", runs);
  std::printf("  ours, page after page        %8.3f s (%d pages)\n", ours, ourPages);
  std::printf("  libtiff strips               %8.3f s\n", peer);
  std::printf("  background load, no window   %8.3f s (%.3f s making every thumbnail too)\n",
              background, backgroundThumbs);
  std::printf("  one page decoded             %8.2f ms, its thumbnail from its source %.2f ms\n",
              oneDecode * 1000, oneThumb * 1000);
  std::printf("  every page checked / ours    %8.2f x\n", total / ours);
  std::printf("  every page checked / libtiff %8.2f x\n", total / peer);
  std::printf("memory\n");
  std::printf("  process before the window    %8.1f MiB, with the empty window %.1f MiB\n", baseMiB,
              windowMiB);
  std::printf("  peak (VmHWM) with document   %8.1f MiB\n", peakMiB);
  std::printf("  at the end (VmRSS)           %8.1f MiB (anonymous %.1f MiB)\n", endMiB,
              endAnonMiB);
  std::printf("  decoded pages, not held      %8.1f MiB\n", decodedBytes / mib);
  std::printf("  thumbnails                   %8.1f MiB\n", thumbBytes / mib);
  std::printf("  peak - empty window          %8.1f MiB\n", peakMiB - windowMiB);
  std::printf("  anonymous memory grown       %8.1f MiB\n", endAnonMiB - windowAnonMiB);
  bool ok = loaded == pageCount && thumbs == loaded;
  if (pageCount > 1000) {
    form.hide();
    TUserPrompts::Install(nullptr);
    return ok ? 0 : 1;
  }

  // Save As of the untouched document: every page copied as read, against a
  // document of decoded pages whose every page is encoded (as before).
  TPageList decoded;
  {
    TIOProgress progress;
    LoadTiffPages(decoded, fax, progress);
  }
  const std::string tiffOut = dir.filePath("saved.tif").toStdString();
  const std::string pdfOut = dir.filePath("saved.pdf").toStdString();
  const int saveRuns = smoke ? 1 : 3;
  TIOProgress progress;
  // Each save makes a new file (Save As under a new name), except the one
  // that replaces the previous file and so waits for the disk first.
  const double saveCopy = Seconds(
      [&] {
        std::remove(tiffOut.c_str());
        SaveTiffPages(form.Pages(), tiffOut, progress);
      },
      saveRuns);
  const double saveEncode = Seconds(
      [&] {
        std::remove(tiffOut.c_str());
        SaveTiffPages(decoded, tiffOut, progress);
      },
      saveRuns);
  const double pdfCopy = Seconds(
      [&] {
        std::remove(pdfOut.c_str());
        SavePdfPages(form.Pages(), pdfOut, progress);
      },
      saveRuns);
  const double pdfCopyOver =
      Seconds([&] { SavePdfPages(form.Pages(), pdfOut, progress); }, saveRuns);
  const double pdfEncode = Seconds(
      [&] {
        std::remove(pdfOut.c_str());
        SavePdfPages(decoded, pdfOut, progress);
      },
      saveRuns);
  const std::string t2pOut = dir.filePath("t2p.pdf").toStdString();
  const std::string t2p = "tiff2pdf -o " + t2pOut + " " + fax;
  const double tiff2pdf = Seconds(
      [&] {
        std::remove(t2pOut.c_str());
        if (std::system(t2p.c_str()) != 0) std::printf("  (tiff2pdf failed)\n");
      },
      saveRuns);
  std::printf("Save As of the untouched document (median of %d)\n", saveRuns);
  std::printf("  TIFF, pages copied as read   %8.3f s\n", saveCopy);
  std::printf("  TIFF, every page encoded     %8.3f s (as before)\n", saveEncode);
  std::printf("  encoded / copied             %8.1f x\n", saveEncode / saveCopy);
  std::printf("  PDF G4, pages copied as read %8.1f pages/s (%.1f replacing the previous file)\n",
              pageCount / pdfCopy, pageCount / pdfCopyOver);
  std::printf("  PDF G4, every page encoded   %8.1f pages/s\n", pageCount / pdfEncode);
  std::printf("  tiff2pdf                     %8.1f pages/s\n", pageCount / tiff2pdf);
  std::printf("  ours / tiff2pdf              %8.2f x (pages per second)\n", tiff2pdf / pdfCopy);

  // A command over every selected page, on this document, then on the same
  // pages held decoded.
  TIEBitmap check;
  check.Assign(decoded.Bitmap(pageCount - 1));
  for (int y = 0; y < check.Height(); ++y)
    for (int x = 0; x < check.RowLength(); ++x) check.GetScanline(y)[x] ^= 0xFF;
  decoded.Clear();
  const double lazyInvert = InvertSelected(form);
  ok = ok && SamePage(std::as_const(form.Pages()).Bitmap(pageCount - 1), check);
  const double editedMiB = form.Pages().ResidentBytes() / mib;
  const double budgetMiB = form.Pages().MemoryBudget() / mib;
  form.ClearDocument();
  {
    TIOProgress again;
    LoadTiffPages(form.Pages(), fax, again);
  }
  const double heldInvert = InvertSelected(form);
  std::printf("invert command over all %d selected pages\n", pageCount);
  std::printf(
      "  pages decoded when needed    %8.3f s (edited pages then in memory %.1f MiB, budget "
      "%.0f)\n",
      lazyInvert, editedMiB, budgetMiB);
  std::printf("  pages held decoded           %8.3f s (as before)\n", heldInvert);
  std::printf("  when needed / held           %8.2f x\n", lazyInvert / heldInvert);
  form.hide();  // closing would ask the quit question
  TUserPrompts::Install(nullptr);
  return ok ? 0 : 1;
}
