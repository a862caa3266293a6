// Folivo — multi-page TIFF editor.
// The image commands in the main window under the offscreen platform:
// invert, rotate 90 and deskew over 500 selected A4 G4 pages, against the
// engine running the same operations on the same pages without a window,
// in the same run; the event loop's longest stall meanwhile; and the time a
// levels and a brightness preview take on an A4 24-bit page.
// Usage: bench_commands [--pages N] [--smoke]
#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/imagecommands.h"
#include "app/mainfrm.h"
#include "bench/benchutil.h"
#include "bench/faxfile.h"
#include "dialogs/brightcontrastfrm.h"
#include "dialogs/levelfrm.h"
#include "formats/pagelist.h"
#include "formats/tiffpages.h"
#include "platform/widgets/imageview.h"
#include "processing/fitpagesize.h"
#include "processing/imageproc.h"
#include "processing/tone.h"
#include "processing/viewstate.h"

namespace {

using namespace folivo;
using namespace folivo::bench;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor time of the whole process, every thread: on a machine shared
// with other work the wall clock measures the neighbours too.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A typed page scanned 1.5 degrees askew: the text page sheared, so that
// deskew has an angle to find and a page to turn.
std::vector<uint8_t> SkewedPage() {
  const std::vector<uint8_t> text = TextPage(kA4WidthPx, kA4HeightPx);
  const size_t rowBytes = (kA4WidthPx + 7) / 8;
  std::vector<uint8_t> bits(text.size(), 0);
  for (uint32_t y = 0; y < kA4HeightPx; ++y)
    for (uint32_t x = 0; x < kA4WidthPx; ++x)
      if (text[y * rowBytes + x / 8] & (0x80 >> (x % 8))) {
        const uint32_t sy = y + x * 26 / 1000;  // tan 1.5 degrees
        if (sy < kA4HeightPx) bits[sy * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
  return bits;
}

struct TTimedCommand {
  const char* name;
  std::function<void(TImageProc&)> engine;  // the operation without a window
  const char* handler;                      // the window's command
  int tag;
};

// The longest wait the event loop had between two 5 ms ticks while work ran.
class TStallWatch {
 public:
  TStallWatch() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      worst_ = std::max(worst_, Since(last_));
      last_ = Clock::now();
    });
  }
  void Start() {
    worst_ = 0;
    last_ = Clock::now();
    timer_.start();
  }
  double Stop() {
    timer_.stop();
    return worst_;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double worst_ = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int pageCount = 500;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
      pageCount = std::max(1, std::atoi(argv[++i]));
  if (smoke) pageCount = 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::string fax = dir.filePath("skewed.tif").toStdString();
  if (!WriteRepeatedFax(fax, pageCount, SkewedPage())) {
    std::fprintf(stderr, "cannot write %s\n", fax.c_str());
    return 1;
  }

  const TTimedCommand commands[] = {
      {"invert", [](TImageProc& p) { Negative(p); }, "sbRotate1Click", 6},
      {"rotate 90", [](TImageProc& p) { p.Rotate(90.0); }, "sbRotate1Click", 1},
      {"deskew", [](TImageProc& p) { DeskewPage(p, 5, 0.5); }, "sbCorrectClick", 0},
  };
  constexpr int kCommands = sizeof commands / sizeof commands[0];

  TMainForm form({}, dir.filePath("folivo.ini"));
  form.resize(1200, 800);
  form.show();
  form.LoadDocumentFile(QString::fromStdString(fax));
  if (form.Pages().PageCount() != pageCount) {
    std::fprintf(stderr, "the window loaded %d pages of %d\n", form.Pages().PageCount(), pageCount);
    return 1;
  }
  form.ImageCommands().SetDeskewSkip(true);  // the stored settings: range 5, step 0.5
  TStallWatch stall;

  // Each command in turn: the engine on its own copy of the pages, then the
  // window on its document, so both meet the same machine load.
  double engine[kCommands], window[kCommands], stalls[kCommands];
  double engineCpu[kCommands], windowCpu[kCommands];
  for (int c = 0; c < kCommands; ++c) {
    {
      TPageList pages;
      TIOProgress progress;
      LoadTiffPages(pages, fax, progress);
      // The pages as the window has them when this command starts.
      for (int b = 0; b < c; ++b)
        for (int i = 0; i < pages.PageCount(); ++i) {
          TViewState view;
          view.Bitmap.Assign(pages.Bitmap(i));
          TImageProc proc(view);
          proc.AutoUndo = false;
          commands[b].engine(proc);
          pages.SetBitmap(i, view.Bitmap);
        }
      const auto start = Clock::now();
      const double cpu = CpuSeconds();
      for (int i = 0; i < pages.PageCount(); ++i) {
        TViewState view;
        view.Bitmap.Assign(pages.Bitmap(i));
        TImageProc proc(view);
        proc.AutoUndo = false;  // as folivo-tool: nobody undoes a batch
        commands[c].engine(proc);
        pages.SetBitmap(i, view.Bitmap);
      }
      engine[c] = Since(start);
      engineCpu[c] = CpuSeconds() - cpu;
    }
    form.Pages().SelectAll();
    stall.Start();
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    form.RunCommand(commands[c].handler, commands[c].tag);
    window[c] = Since(start);
    windowCpu[c] = CpuSeconds() - cpu;
    stalls[c] = stall.Stop();
  }

  // Previews on an A4 24-bit page in the page view.
  const int photo = form.Pages().Append();
  {
    const std::vector<uint8_t> rgb = PhotoPage(kA4WidthPx, kA4HeightPx);
    TIEBitmap& page = form.Pages().Bitmap(photo);
    page.Allocate(kA4WidthPx, kA4HeightPx, ie24RGB);
    for (uint32_t y = 0; y < kA4HeightPx; ++y) {
      uint8_t* row = page.GetScanline(static_cast<int>(y));
      const uint8_t* from = &rgb[size_t{y} * kA4WidthPx * 3];
      for (uint32_t x = 0; x < kA4WidthPx; ++x) {
        row[3 * x] = from[3 * x + 2];
        row[3 * x + 1] = from[3 * x + 1];
        row[3 * x + 2] = from[3 * x];
      }
    }
  }
  form.Pages().Select(photo);
  form.ShowPage(photo);
  QCoreApplication::processEvents();
  TPreviewTarget target;
  target.View = &form.ViewState();
  target.ShowProgress = [&form](int p) { form.ShowProgress(p); };
  target.RestoreStatus = [&form] { form.RestoreStatus(); };
  const int runs = smoke ? 1 : 7;
  std::vector<double> levels, brightness;
  {
    TLevelForm dialog(target, &form);
    for (int r = 0; r < runs; ++r) {
      dialog.ImageMouseDown(0, QPoint(0, 0));
      dialog.ImageMouseMove(0, QPoint(10 + r, 0));
      const auto start = Clock::now();
      dialog.ImageMouseUp(0);
      QCoreApplication::processEvents();  // the view repaints
      levels.push_back(Since(start));
    }
    dialog.RestorePage();
  }
  {
    TBrightContrastForm dialog(target, &form);
    for (int r = 0; r < runs; ++r) {
      dialog.BrightSlider->setValue(20 + r);
      dialog.GammaSlider->setValue(80);
      const auto start = Clock::now();
      dialog.BrightSliderChanged();
      QCoreApplication::processEvents();
      brightness.push_back(Since(start));
    }
    dialog.RestorePage();
  }
  form.hide();  // closing would ask the quit question

  std::printf("image commands over %d selected A4 G4 pages (%dx%d, 300 dpi), offscreen\n",
              pageCount, kA4WidthPx, kA4HeightPx);
  std::printf("  %-10s %9s %9s %7s %9s %9s %7s %10s\n", "command", "window s", "engine s", "ratio",
              "window", "engine", "ratio", "longest");
  std::printf("  %-10s %9s %9s %7s %9s %9s %7s %10s\n", "", "(wall)", "(wall)", "", "(cpu s)",
              "(cpu s)", "", "stall s");
  double engineTotal = 0, windowTotal = 0, engineCpuTotal = 0, windowCpuTotal = 0, worst = 0;
  for (int c = 0; c < kCommands; ++c) {
    std::printf("  %-10s %9.3f %9.3f %6.2fx %9.3f %9.3f %6.2fx %10.3f\n", commands[c].name,
                window[c], engine[c], window[c] / engine[c], windowCpu[c], engineCpu[c],
                windowCpu[c] / engineCpu[c], stalls[c]);
    engineTotal += engine[c];
    windowTotal += window[c];
    engineCpuTotal += engineCpu[c];
    windowCpuTotal += windowCpu[c];
    worst = std::max(worst, stalls[c]);
  }
  std::printf("  %-10s %9.3f %9.3f %6.2fx %9.3f %9.3f %6.2fx %10.3f\n", "total", windowTotal,
              engineTotal, windowTotal / engineTotal, windowCpuTotal, engineCpuTotal,
              windowCpuTotal / engineCpuTotal, worst);
  std::printf("previews on an A4 24-bit page (%dx%d), median of %d, view repainted\n", kA4WidthPx,
              kA4HeightPx, runs);
  std::printf("  levels marker released   %8.1f ms\n", Median(levels) * 1000);
  std::printf("  brightness change done   %8.1f ms\n", Median(brightness) * 1000);
  return 0;
}
