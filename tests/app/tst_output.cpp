// Folivo — multi-page TIFF editor.
// Save As (TIFF and PDF), export of selected pages, printing to a PDF file
// and scanning from SANE's test backend, with every prompt and dialog
// answered by script and every written file checked by independent readers.
#include <signal.h>
#include <sys/resource.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/commands/outputcommands.h"
#include "app/editoroptions.h"
#include "app/mainfrm.h"
#include "app/recentfiles.h"
#include "dialogs/pdfoutputfrm.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/tiffpages.h"
#include "formats/tiffwriter.h"
#include "platform/imageio.h"
#include "platform/widgets/pageprint.h"
#include "platform/widgets/scansourcefrm.h"
#include "platform/widgets/userprompts.h"
#include "processing/viewstate.h"
#include "tests/shell.h"

using namespace folivo;
using folivo::test::Shell;

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

std::string S(const QString& s) {
  return s.toStdString();
}

// A peer's output, as text a failed comparison shows.
QString Sh(const std::string& command) {
  return QString::fromStdString(Shell(command).out);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// One page written by our TIFF writer with the given compression: a bilevel
// page for the fax codings, a colour page otherwise.
void WritePage(const QString& path, TTiffCompression compression, int width) {
  TPageList pages;
  TPageEntry& e = pages.Insert(0);
  const bool bilevel = compression == tcG4Fax || compression == tcG3Fax2D;
  e.Bitmap.Allocate(width, 30, bilevel ? ie1g : ie24RGB);
  e.Bitmap.Fill(bilevel ? 1 : 0x3060C0);
  for (int y = 0; y < 30; y += 3)
    std::fill_n(e.Bitmap.GetScanline(y), bilevel ? width / 8 : width, 0);
  DescribeBitmap(e.Bitmap, e.Params);
  e.Params.TiffCompression = compression;
  if (!bilevel) e.Params.TiffPhotometric = tpRgb;
  TIOProgress progress;
  QVERIFY(SaveTiffPages(pages, S(path), progress));
}

// Writes beyond `bytes` fail (EFBIG) while the object lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &signal_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &signal_, nullptr);
  }

 private:
  rlimit saved_{};
  struct sigaction signal_ {};
};

// The test backend's settings, as SANE ships them.
constexpr const char* kTestConf =
    "number_of_devices 2\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\n"
    "three-pass-order RGB\nresolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\n"
    "resolution 50.0\ntest-picture \"Color pattern\"\nread-limit false\nread-delay false\n"
    "fuzzy-parameters false\nppl-loss 0\nnon-blocking false\nselect-fd false\n"
    "enable-test-options false\ngeometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
    "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";

}  // namespace

class TestOutput : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QTemporaryDir sane_;
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  QString File(const QString& name) const { return dir_.filePath(name); }

  // A document of count gray pages 20 + i pixels wide.
  void AddPages(TMainForm& form, int count) {
    for (int i = 0; i < count; ++i) {
      const int p = form.Pages().Append();
      form.Pages().Bitmap(p).Allocate(20 + i, 10, ie8g);
      form.Pages().Bitmap(p).Fill(40 * i);
      DescribeBitmap(form.Pages().Bitmap(p), form.Pages().Params(p));
    }
    form.ShowPage(form.Pages().CurrentPage());
  }
  // The next save or export dialog answers name with the type (1-based).
  void Answer(const QString& name, int type) {
    prompts_.FileAnswers.push_back({name});
    prompts_.FilterAnswers.push_back(type);
  }
  void WriteSaneConfig(bool withDevices) {
    WriteAll(sane_.filePath("dll.conf"), withDevices ? "test\n" : "");
    WriteAll(sane_.filePath("test.conf"), kTestConf);
  }

 private slots:
  void initTestCase() {
    InstallDefaultLzwRoutines();  // as the program does at start
    // SANE reads its folder once per process.
    qputenv("SANE_CONFIG_DIR", sane_.path().toLocal8Bit());
  }
  void init() {
    for (const QString& f :
         QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
      QDir(dir_.filePath(f)).removeRecursively(), QFile::remove(dir_.filePath(f));
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  // A Group 4 page from one file and an LZW page from another stay Group 4
  // and LZW; the bare name gets ".tif"; the document is named after it.
  void saveAsTiffKeepsEachPagesCompression() {
    WritePage(File("fax.tif"), tcG4Fax, 64);
    WritePage(File("colour.tif"), tcLzw, 40);
    TMainForm form({}, Ini());
    // A file loads before the current page.
    form.LoadDocumentFile(File("colour.tif"));
    form.LoadDocumentFile(File("fax.tif"));
    QCOMPARE(form.Pages().PageCount(), 2);
    Answer(File("joined"), 1);
    form.OutputCommands().sbSaveAsClick();
    QCOMPARE(prompts_.FileRequests.size(), size_t(1));
    const TFileDialogRequest& r = prompts_.FileRequests[0];
    QCOMPARE(r.Title, U("另存"));
    QCOMPARE(r.Filter, U("多页面TIFF文件 (*.tif)|*.tif|Adobe PDF文档 (*.pdf)|*.pdf"));
    QCOMPARE(r.FilterIndex, 0);  // the save type index, 0 at every start
    QVERIFY(r.ConfirmOverwrite);
    const QString saved = File("joined.tif");
    QCOMPARE(Sh("tiffinfo '" + S(saved) + "' 2>&1 | grep 'Compression Scheme'"),
             QString("  Compression Scheme: CCITT Group 4\n  Compression Scheme: LZW\n"));
    QCOMPARE(Sh("compare -metric AE 'tiff:" + S(saved) + "[1]' 'tiff:" + S(File("colour.tif")) +
                "' null: 2>&1"),
             QString("0"));
    QCOMPARE(form.DocumentName(), saved);
    QCOMPARE(form.Options().LastSaved, saved);
    QCOMPARE(form.Options().SaveTypeIndex, 1);
    QCOMPARE(form.windowTitle(), U("【Folivo】 - joined.tif"));
    QCOMPARE(form.RecentFiles().Items().front().FileName, saved);
    QVERIFY(prompts_.Asked.empty());
    // The next Save As starts in the folder of the last save, on the last type.
    form.OutputCommands().sbSaveAsClick();
    QCOMPARE(prompts_.FileRequests.back().StartFolder, dir_.path());
    QCOMPARE(prompts_.FileRequests.back().FilterIndex, 1);
  }

  // The PDF type shows the options dialog with the chosen name; its choices
  // reach every page; Cancel writes nothing and keeps the name.
  void saveAsPdfGoesThroughTheOptions() {
    TMainForm form({}, Ini());
    AddPages(form, 3);
    form.SetDocumentName("/docs/scan.tif");
    int shown = 0;
    form.OutputCommands().RunDialog = [&](QDialog& dialog) {
      ++shown;
      auto* pdf = qobject_cast<TPDFOutputForm*>(&dialog);
      if (!pdf) return int(QDialog::Rejected);
      [&] { QCOMPARE(pdf->edFileName->text(), File("out.pdf")); }();
      if (shown == 1) return int(QDialog::Rejected);
      pdf->edTitle->setText(U("季度报告 (草稿)"));
      pdf->cbCompressType->setCurrentIndex(4);  // JPEG
      pdf->cbPageSize->setCurrentIndex(12);     // the pages' own size
      pdf->accept();
      return int(QDialog::Accepted);
    };
    Answer(File("out"), 2);
    form.OutputCommands().sbSaveAsClick();
    QCOMPARE(shown, 1);
    QVERIFY(!QFile::exists(File("out.pdf")));
    QCOMPARE(form.DocumentName(), QString("/docs/scan.tif"));

    Answer(File("out.pdf"), 2);
    form.OutputCommands().sbSaveAsClick();
    QCOMPARE(shown, 2);
    const std::string pdf = S(File("out.pdf"));
    QCOMPARE(Sh("qpdf --check '" + pdf + "' >/dev/null; echo $?"), QString("0\n"));
    const std::string info = Shell("pdfinfo '" + pdf + "'").out;
    QVERIFY2(info.find("Title:           季度报告 (草稿)\n") != std::string::npos, info.c_str());
    QVERIFY2(info.find("Producer:        Folivo\n") != std::string::npos, info.c_str());
    QVERIFY2(info.find("Pages:           3\n") != std::string::npos, info.c_str());
    // One pixel, one point; JPEG images.
    QCOMPARE(Sh("pdfinfo -f 3 -l 3 '" + pdf + "' | grep 'Page    3 size'"),
             QString("Page    3 size:  22 x 10 pts\n"));
    QCOMPARE(Sh("pdfimages -list '" + pdf + "' | grep -c jpeg"), QString("3\n"));
    QCOMPARE(form.Pages().Params(1).PdfCompression, uint8_t(4));
    QCOMPARE(form.DocumentName(), File("out.pdf"));
    QCOMPARE(form.Options().SaveTypeIndex, 2);
  }

  // A ".pdf" name with the TIFF type writes a PDF with the fields the pages
  // hold, without the options dialog.
  void pdfNameWithTheTiffTypeWritesAPdfWithoutTheDialog() {
    TMainForm form({}, Ini());
    AddPages(form, 2);
    for (int i = 0; i < 2; ++i) form.Pages().Params(i).PdfTitle = "held";
    bool shown = false;
    form.OutputCommands().RunDialog = [&](QDialog&) {
      return shown = true, int(QDialog::Rejected);
    };
    Answer(File("direct.pdf"), 1);
    form.OutputCommands().sbSaveAsClick();
    QVERIFY(!shown);
    const std::string info = Shell("pdfinfo '" + S(File("direct.pdf")) + "'").out;
    QVERIFY2(info.find("Title:           held\n") != std::string::npos, info.c_str());
    QVERIFY2(info.find("Pages:           2\n") != std::string::npos, info.c_str());
    QCOMPARE(form.DocumentName(), File("direct.pdf"));
  }

  // The other multi-page formats by extension; a name no multi-page writer
  // takes writes nothing, says so, and leaves the document unnamed.
  void otherExtensionsOfTheTiffType() {
    TMainForm form({}, Ini());
    AddPages(form, 2);
    for (const char* name : {"doc.gif", "doc.dcx", "doc.ps", "doc.avi"}) {
      Answer(File(name), 1);
      form.OutputCommands().sbSaveAsClick();
      QVERIFY2(QFile::exists(File(name)), name);
      QCOMPARE(form.DocumentName(), File(name));
    }
    QCOMPARE(Sh("identify '" + S(File("doc.gif")) + "' | wc -l"), QString("2\n"));
    form.SetDocumentName(QString());
    Answer(File("doc.png"), 1);
    form.OutputCommands().sbSaveAsClick();
    QVERIFY(!QFile::exists(File("doc.png")));
    QCOMPARE(form.DocumentName(), QString());
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QVERIFY(prompts_.Asked[0].Text.startsWith(U("无法保存文件：") + File("doc.png")));
  }

  // A save that fails leaves the previous file — also the one the document
  // was opened from — and the document's name; the error is shown.
  void failedSavesLeaveThePreviousFile_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full" << U("文件太大");
    QTest::newRow("target is a folder") << "folder" << U("这是一个文件夹");
  }
  void failedSavesLeaveThePreviousFile() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    WritePage(File("source.tif"), tcG4Fax, 800);
    TMainForm form({}, Ini());
    form.LoadDocumentFile(File("source.tif"));
    const QByteArray before = ReadAll(File("source.tif"));
    form.Pages().Params(0).TiffCompression = tcNone;  // far larger than the limit below
    QString target = File("source.tif");
    if (how == "folder") {
      target = File("taken.tif");
      QVERIFY(QDir().mkpath(File("taken.tif/inside")));
    }
    Answer(target, 1);
    {
      TFileSizeLimit limit(how == "full" ? 256 : RLIM_INFINITY);
      form.OutputCommands().sbSaveAsClick();
    }
    QCOMPARE(ReadAll(File("source.tif")), before);
    if (how == "folder") QVERIFY(QFileInfo(File("taken.tif/inside")).isDir());
    QCOMPARE(form.DocumentName(), File("source.tif"));
    QCOMPARE(form.Options().LastSaved, QString());
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QVERIFY(prompts_.Asked[0].Text.startsWith(U("无法保存文件：") + target));
    QVERIFY2(prompts_.Asked[0].Text.contains(reason), qPrintable(prompts_.Asked[0].Text));
    QVERIFY(form.centralWidget()->isEnabled());
    // No temporary file stays behind.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"source.tif"});
    // Saving over the opened file works, and the file reads back.
    Answer(File("source.tif"), 1);
    form.OutputCommands().sbSaveAsClick();
    QVERIFY(ReadAll(File("source.tif")) != before);
    QCOMPARE(CountTiffPages(S(File("source.tif"))), 1);
  }

  // Pages 1 and 3, selected in that order, to x.jpg: x_0001.jpg and
  // x_0003.jpg; existing files are asked about, All covers the rest, Abort
  // ends the export, No skips one file.
  void exportNamesAndTheOverwriteQuestion_data() {
    QTest::addColumn<bool>("exist");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QList<bool>>("written");  // x_0001, x_0003
    QTest::newRow("new files") << false << QList<int>{} << 0 << QList<bool>{true, true};
    QTest::newRow("All at the first") << true << QList<int>{pbAll} << 1 << QList<bool>{true, true};
    QTest::newRow("Abort at the first")
        << true << QList<int>{pbAbort} << 1 << QList<bool>{false, false};
    QTest::newRow("No, then Yes") << true << QList<int>{pbNo, pbYes} << 2
                                  << QList<bool>{false, true};
    QTest::newRow("Yes, then Abort")
        << true << QList<int>{pbYes, pbAbort} << 2 << QList<bool>{true, false};
  }
  void exportNamesAndTheOverwriteQuestion() {
    QFETCH(bool, exist);
    QFETCH(QList<int>, answers);
    QFETCH(int, questions);
    QFETCH(QList<bool>, written);
    const QString first = File("x_0001.jpg"), third = File("x_0003.jpg");
    if (exist) {
      WriteAll(first, "old");
      WriteAll(third, "old");
    }
    TMainForm form({}, Ini());
    AddPages(form, 4);
    form.Pages().DeselectAll();
    form.Pages().Select(0);
    form.Pages().MultiSelecting = true;
    form.Pages().Select(2);
    form.Pages().MultiSelecting = false;
    Answer(File("x.jpg"), 1);
    for (int a : answers) prompts_.MessageAnswers.push_back(a);
    form.OutputCommands().sbExportPageClick();

    const TFileDialogRequest& r = prompts_.FileRequests.at(0);
    QCOMPARE(r.Title, U("导出页面"));
    QCOMPARE(r.Filter, U(kExportFilter));
    QVERIFY(!r.ConfirmOverwrite);  // several pages: asked file by file
    QCOMPARE(int(prompts_.Asked.size()), questions);
    if (questions > 0) {
      QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Confirmation);
      QCOMPARE(prompts_.Asked[0].Buttons, int(pbYes | pbNo | pbAbort | pbAll));
      QCOMPARE(prompts_.Asked[0].Text,
               U("输出图象文件已经存在：\n") + first + U("\n是否覆盖该文件？"));
    }
    const QString files[] = {first, third};
    for (int i = 0; i < 2; ++i) {
      const bool isNew = ReadAll(files[i]) != "old" && QFile::exists(files[i]);
      QCOMPARE(isNew, written[i]);
      // A written page holds that page: page 1 is 20 wide, page 3 22.
      if (isNew)
        QCOMPARE(Sh("identify -format '%w' '" + S(files[i]) + "'"), QString::number(20 + 2 * i));
    }
    QCOMPARE(form.Options().LastExport, File("x.jpg"));
    QVERIFY(!QFile::exists(File("x_0002.jpg")));
    QVERIFY(!QFile::exists(File("x.jpg")));
  }

  void exportNamesGrowPastFourDigits() {
    QCOMPARE(ExportPageFileName("/out/scan.png", 2), QString("/out/scan_0003.png"));
    QCOMPARE(ExportPageFileName("/out/scan.png", 9998), QString("/out/scan_9999.png"));
    QCOMPARE(ExportPageFileName("/out/scan.png", 9999), QString("/out/scan_10000.png"));
    QCOMPARE(ExportPageFileName("/out/a.b.tif", 0), QString("/out/a.b_0001.tif"));
  }

  // One page: exactly the chosen name, the dialog's own overwrite question,
  // and the page view's image as it is.
  void exportOfOnePageWritesTheChosenName() {
    TMainForm form({}, Ini());
    AddPages(form, 3);
    form.Pages().DeselectAll();
    form.Pages().Select(1);
    form.ShowPage(1);
    form.ViewState().Bitmap.Fill(77);  // not stored back: the view is what is written
    Answer(File("one.pgm"), 11);
    form.OutputCommands().sbExportPageClick();
    QVERIFY(prompts_.FileRequests.at(0).ConfirmOverwrite);
    QCOMPARE(Sh("convert '" + S(File("one.pgm")) + "' -format '%w %[fx:round(255*mean)]' info:"),
             QString("21 77"));
    QCOMPARE(form.Options().ExportTypeIndex, 11);
  }

  // Every export type through the command: a bare name gets the type's
  // extension, and the file opens in ImageMagick with the page's size.
  void everyExportTypeWritesAReadableFile() {
    static const char* const kExtensions[] = {"jpg", "gif", "tif", "pcx", "png",
                                              "bmp", "bmp", "tga", "pxm", "ppm",
                                              "pgm", "pbm", "jp2", "j2k", "dcx"};
    static const char* const kCoders[] = {"jpeg", "gif", "tiff", "pcx", "png", "bmp", "bmp", "tga",
                                          "pnm",  "pnm", "pnm",  "pnm", "jp2", "j2k", "dcx"};
    TMainForm form({}, Ini());
    AddPages(form, 1);
    form.Pages().Select(0);
    for (int type = 1; type <= 15; ++type) {
      const QString bare = File(QString("t%1").arg(type));
      const QString file = bare + "." + kExtensions[type - 1];
      Answer(bare, type);
      form.OutputCommands().ExportPages();
      QVERIFY2(QFile::exists(file), qPrintable(file));
      QCOMPARE(
          Sh("identify -format '%wx%h' '" + std::string(kCoders[type - 1]) + ":" + S(file) + "'"),
          QString("20x10"));
      QCOMPARE(form.Options().ExportTypeIndex, type);
    }
    // The OS/2 type writes the 12-byte core header, the Windows type 40.
    QCOMPARE(int(ReadAll(File("t7.bmp")).at(14)), 12);
    QCOMPARE(int(ReadAll(File("t6.bmp")).at(14)), 40);
  }

  void exportAllSelectsEveryPage() {
    TMainForm form({}, Ini());
    AddPages(form, 3);
    form.Pages().DeselectAll();
    Answer(File("all.png"), 5);
    form.OutputCommands().mnExportAllClick();
    for (const char* name : {"all_0001.png", "all_0002.png", "all_0003.png"})
      QVERIFY2(QFile::exists(File(name)), name);
    // An empty document asks nothing.
    TMainForm empty({}, Ini());
    empty.OutputCommands().mnExportAllClick();
    empty.OutputCommands().sbExportPageClick();
    QCOMPARE(prompts_.FileRequests.size(), size_t(1));
  }

  // All pages to a PDF file through the preview: one sheet per page, the job
  // named by the document name, a space and "Folivo".
  void printAllPagesToAPdfFile() {
    TMainForm form({}, Ini());
    AddPages(form, 3);
    form.SetDocumentName(File("scan.tif"));
    prompts_.FileAnswers.push_back({File("printed.pdf")});
    bool printed = false;
    form.OutputCommands().RunDialog = [&](QDialog& dialog) {
      auto* preview = qobject_cast<TPrintPreviewForm*>(&dialog);
      if (!preview) return int(QDialog::Rejected);
      preview->cbPrinter->setCurrentIndex(preview->cbPrinter->count() - 1);  // PDF file
      printed = preview->Print();
      return int(printed ? QDialog::Accepted : QDialog::Rejected);
    };
    form.OutputCommands().mnPrintAllPageClick();
    QVERIFY(printed);
    const std::string info = Shell("pdfinfo '" + S(File("printed.pdf")) + "'").out;
    QVERIFY2(
        info.find("Title:           " + S(File("scan.tif")) + " Folivo\n") != std::string::npos,
        info.c_str());
    QVERIFY2(info.find("Pages:           3\n") != std::string::npos, info.c_str());
    // Each sheet carries its page, centred: page 1 is black, page 3 gray 80.
    for (int page = 1; page <= 3; ++page) {
      const QString base = File(QString("sheet%1").arg(page));
      Shell("pdftoppm -r 20 -gray -singlefile -f " + std::to_string(page) + " -l " +
            std::to_string(page) + " '" + S(File("printed.pdf")) + "' '" + S(base) + "'");
      const QImage sheet(base + ".pgm");
      QVERIFY(!sheet.isNull());
      QCOMPARE(qGray(sheet.pixel(sheet.width() / 2, sheet.height() / 2)), 40 * (page - 1));
      QCOMPARE(qGray(sheet.pixel(2, 2)), 255);  // the margin
    }

    prompts_.FileAnswers.push_back({File("current.pdf")});
    form.OutputCommands().mnPrintCurrentPageClick();
    QVERIFY(Shell("pdfinfo '" + S(File("current.pdf")) + "'").out.find("Pages:           1\n") !=
            std::string::npos);
    // Nothing to print: no preview.
    TMainForm empty({}, Ini());
    bool shown = false;
    empty.OutputCommands().RunDialog = [&](QDialog&) { return shown = true, 0; };
    empty.OutputCommands().mnPrintAllPageClick();
    empty.OutputCommands().mnPrintCurrentPageClick();
    QVERIFY(!shown);
  }

  // A page from the test scanner goes to the end, whatever page is current,
  // with the pixels scanimage reads from the same device.
  void scanAppendsThePageAtTheEnd() {
    WriteSaneConfig(true);
    TMainForm form({}, Ini());
    AddPages(form, 3);
    form.Pages().Select(0);
    form.ShowPage(0);
    form.OutputCommands().RunDialog = [&](QDialog& dialog) {
      auto* source = qobject_cast<TScanSourceForm*>(&dialog);
      if (!source) return int(QDialog::Rejected);
      [&] {
        QCOMPARE(source->lbDevices->count(), 2);
        QVERIFY(source->SelectDevice("test:1"));
      }();
      source->cbMode->setCurrentIndex(source->cbMode->findData("Color"));
      source->cbResolution->setCurrentIndex(source->cbResolution->findData(75));
      return int(QDialog::Accepted);
    };
    form.OutputCommands().mnAcquireClick();
    QCOMPARE(form.Pages().PageCount(), 4);
    QCOMPARE(form.Pages().CurrentPage(), 3);
    const TIEBitmap& page = form.Pages().Bitmap(3);
    QCOMPARE(page.PixelFormat(), ie24RGB);
    QCOMPARE(form.Pages().Params(3).DpiX(), 75);
    QCOMPARE(form.ViewState().Bitmap.Width(), page.Width());
    // The page against scanimage's reading, through the export of this page.
    form.Pages().DeselectAll();
    form.Pages().Select(3);
    Answer(File("scanned.ppm"), 10);
    form.OutputCommands().ExportPages();
    const std::string peer = S(File("peer.pnm"));
    QCOMPARE(Sh("SANE_CONFIG_DIR='" + S(sane_.path()) +
                "' scanimage -d test:1 --mode Color --resolution 75 > '" + peer +
                "'; compare -metric AE '" + peer + "' '" + S(File("scanned.ppm")) + "' null: 2>&1"),
             QString("0"));
    QVERIFY(prompts_.Asked.empty());
  }

  void scanWithoutScannersSaysSo() {
    WriteSaneConfig(false);
    TMainForm form({}, Ini());
    bool shown = false;
    form.OutputCommands().RunDialog = [&](QDialog&) { return shown = true, 0; };
    form.OutputCommands().mnAcquireClick();
    QVERIFY(!shown);
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Text, U("没有找到扫描仪。"));
    QCOMPARE(form.Pages().PageCount(), 0);
  }
};

QTEST_MAIN(TestOutput)
#include "tst_output.moc"
