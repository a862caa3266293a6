// Folivo — multi-page TIFF editor.
// Save As of a 500-page A4 Group 4 fax from the main window, as TIFF and as
// PDF (Group 4), against the command line's convert and pdf of the same
// file in the same run: re-encoding every page, and copying pages as they
// are (as the editor does with pages nobody changed). Also the longest wait
// of the event loop during the save, which bounds how late a repaint comes.
#include <tiffio.h>

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands/outputcommands.h"
#include "app/mainfrm.h"
#include "bench/benchutil.h"
#include "dialogs/pdfoutputfrm.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "platform/widgets/userprompts.h"

namespace {

using namespace folivo;
using namespace folivo::bench;
using Clock = std::chrono::steady_clock;

// Seconds since t on the steady clock, which is monotonic and so unaffected by changes to the wall
// clock.
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One page encoded once by libtiff; every page of the file carries that strip.
bool WriteFax(const std::string& path, int pageCount) {
  // The page is encoded to G4 once in a side file, then its raw compressed strip is copied
  // unchanged into every page of path. A 500-page file therefore costs one encode, and the side
  // file is deleted afterwards.
  const std::string one = path + ".one.tif";
  const std::vector<uint8_t> bits = TextPage(kA4WidthPx, kA4HeightPx);
  const size_t rowBytes = (kA4WidthPx + 7) / 8;
  // Tags shared by the one-page file and every page of the fax. A single strip of the full page
  // height makes strip 0 the whole page.
  auto header = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kA4WidthPx);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kA4HeightPx);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kA4HeightPx);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  };
  TIFF* t = TIFFOpen(one.c_str(), "w");
  if (!t) return false;
  header(t);
  for (uint32_t y = 0; y < kA4HeightPx; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t*>(&bits[y * rowBytes]), y, 0);
  TIFFClose(t);
  t = TIFFOpen(one.c_str(), "r");
  if (!t) return false;
  // TIFFRawStripSize is the compressed byte count of strip 0, so strip holds exactly the encoded
  // page.
  std::vector<uint8_t> strip(TIFFRawStripSize(t, 0));
  TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  std::remove(one.c_str());
  t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (int p = 0; p < pageCount; ++p) {
    header(t);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // PAGENUMBER takes the zero-based page and the total, e.g. 0 and 500 for the first page.
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pageCount);
    // The bytes are written without encoding. They match because every page carries the same
    // header as the page they were encoded for.
    TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// Builds the command from FOLIVO_TOOL and discards its output; the time includes process start. A
// failed command is reported on stderr, but its time is still returned.
double Tool(const std::string& args) {
  const std::string command = std::string(FOLIVO_TOOL) + " " + args + " --quiet >/dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  const int pageCount = smoke ? 5 : 500;
  const int runs = smoke ? 1 : 3;
  // This must be set before QApplication is constructed, since that is where the platform is
  // chosen. offscreen lets the window run without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  InstallDefaultLzwRoutines();
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::string fax = dir.filePath("fax.tif").toStdString();
  if (!WriteFax(fax, pageCount)) {
    std::fprintf(stderr, "cannot write %s\n", fax.c_str());
    return 1;
  }
  // Silences libtiff warnings for the rest of this process, after the fax has been written.
  TIFFSetWarningHandler(nullptr);

  // Scripted prompts answer the editor's dialogs from queues. Each save pushes one file name and
  // one filter answer, and any message the editor raises is recorded in Asked.
  TScriptedPrompts prompts;
  TUserPrompts::Install(&prompts);
  TMainForm form({}, dir.filePath("folivo.ini"));
  form.show();
  form.LoadDocumentFile(QString::fromStdString(fax));
  // Any other page count means the load failed or stopped partway, so the benchmark exits rather
  // than time a different document.
  if (form.Pages().PageCount() != pageCount) {
    std::fprintf(stderr, "loaded %d of %d pages\n", form.Pages().PageCount(), pageCount);
    return 1;
  }
  // Any dialog other than the PDF output form is rejected. The PDF form is set to index 2 and
  // accepted without waiting for input.
  form.OutputCommands().RunDialog = [](QDialog& dialog) {
    auto* pdf = qobject_cast<TPDFOutputForm*>(&dialog);
    if (!pdf) return int(QDialog::Rejected);
    pdf->cbCompressType->setCurrentIndex(2);  // Group 4, as the command line below
    pdf->accept();
    return int(QDialog::Accepted);
  };

  // The longest gap between two runs of a 5 ms timer while saving.
  double worstGap = 0;
  auto last = Clock::now();
  QTimer ping;
  ping.setInterval(5);
  // Each timeout records the time since the previous one. A long gap means the event loop ran no
  // timers for that long.
  QObject::connect(&ping, &QTimer::timeout, [&] {
    worstGap = std::max(worstGap, Since(last));
    last = Clock::now();
  });
  // sbSaveAsClick runs the save before returning, so the timer fires only when the save lets
  // events run. Resetting last after start keeps time before the save out of the gap.
  auto save = [&](const char* name, int type) {
    prompts.FileAnswers.push_back({dir.filePath(name)});
    prompts.FilterAnswers.push_back(type);
    ping.start();
    last = Clock::now();
    form.OutputCommands().sbSaveAsClick();
    ping.stop();
  };
  // 1 and 2 are the filter answers given for the TIFF and PDF saves. worstGap is the maximum over
  // all runs and is reset between the two.
  const double editorTiff = Seconds([&] { save("editor.tif", 1); }, runs);
  const double tiffGap = worstGap;
  worstGap = 0;
  const double editorPdf = Seconds([&] { save("editor.pdf", 2); }, runs);
  const double pdfGap = worstGap;
  // A non-empty Asked means some save showed a message instead of finishing silently. Only the
  // first message is printed before exiting with 1.
  if (!prompts.Asked.empty()) {
    std::fprintf(stderr, "the save reported: %s\n",
                 prompts.Asked.front().Text.toUtf8().constData());
    return 1;
  }

  const std::string out = dir.filePath("cli").toStdString();
  const double convertRe =
      Seconds([&] { Tool("convert " + fax + " " + out + ".tif --reencode"); }, runs);
  const double convertCopy = Seconds([&] { Tool("convert " + fax + " " + out + ".tif"); }, runs);
  const double pdfRe =
      Seconds([&] { Tool("pdf " + fax + " " + out + ".pdf --compression g4 --reencode"); }, runs);
  const double pdfCopy =
      Seconds([&] { Tool("pdf " + fax + " " + out + ".pdf --compression g4"); }, runs);

  std::printf("Save As of %d A4 G4 pages (median of %d)\n", pageCount, runs);
  // These ratios are editor time over tool time, so above 1 means the editor is slower: 2.0 s
  // against 1.0 s prints 2.00.
  std::printf(
      "  TIFF  editor %7.3f s   convert --reencode %7.3f s  ratio %.2f   convert (pages copied) "
      "%7.3f s  ratio %.2f\n",
      editorTiff, convertRe, editorTiff / convertRe, convertCopy, editorTiff / convertCopy);
  std::printf(
      "  PDF   editor %7.3f s   pdf --reencode     %7.3f s  ratio %.2f   pdf (pages copied)     "
      "%7.3f s  ratio %.2f\n",
      editorPdf, pdfRe, editorPdf / pdfRe, pdfCopy, editorPdf / pdfCopy);
  std::printf("  longest event-loop wait while saving: TIFF %.0f ms, PDF %.0f ms\n", tiffGap * 1000,
              pdfGap * 1000);
  // Removes the pointer to the local prompts before it is destroyed.
  TUserPrompts::Install(nullptr);
  return 0;
}
