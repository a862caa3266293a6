// Folivo — multi-page TIFF editor.
// The document in the main window: loading and inserting, the page commands,
// the clipboard, the page list's selection and thumbnails, the page view's
// zoom, navigator and crop selection, and the readers of the other formats.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <utility>

#include "app/commands/documentcommands.h"
#include "app/commands/historycommands.h"
#include "app/commands/imagecommands.h"
#include "app/commands/viewcommands.h"
#include "app/mainfrm.h"
#include "app/statusbar.h"
#include "formats/pagelist.h"
#include "formats/pcx.h"
#include "formats/stream.h"
#include "platform/clipboardraw.h"
#include "platform/imageio.h"
#include "platform/inifile.h"
#include "platform/jpeg2000.h"
#include "platform/qtbitmap.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese texts the tests expect compare equal to
// what the form produces.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Bytes that otherFormats saves as a.jp2. It expects them to load as one page 4 pixels wide with 8
// bits per sample. pixelsOfTheOtherReaders checks two bytes of pixel 3 on row 2, and
// hostileOtherFilesStopCleanly keeps only the first 40 bytes.
const char kJp2Hex[] =
    "0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a70326800000016696864"
    "72"
    "000000030000000400030f0700000000000f636f6c7201000000000010000000b36a703263ff4fff51002f00000000"
    "00"
    "040000000300000000000000000000000400000003000000000000000000030f01010f01010f0101ff52000c000000"
    "01"
    "010104040001ff5c00074080888890ff640025000143726561746564206279204f70656e4a5045472076657273696f"
    "6e"
    "20322e352e30ff90000a0000000000380001ff93c3ff0004000885743a6cd075b3c7fe0c1201cd603a6cd0789d7fc7"
    "fe"
    "0c120885743a6cd0789d7f808080ffd9";
// Bytes that otherFormats saves as a.gif. It expects them to load as two frames, each 3 pixels
// wide, with 8 bits per sample.
const char kGifHex[] =
    "47494638396103000200f00000ff000000000021f904000000000021ff0b4e45545343415045322e3003010000002c"
    "00"
    "00000003000200000202845f0021f90400000000002c0000000003000200800000ff0000000202845f003b";

// Runs Then once in the middle of a load, when the window answers already:
// when the second batch of pages goes in (files decoded whole arrive page by
// page), or when the load's check gives its first thumbnail (a TIFF's pages
// go in at once, then are checked one by one).
struct TSecondInsert : TPageListObserver {
  // The action to run once. Fire clears it as it runs it, so a later insert or thumbnail during
  // the same load does not run it again.
  std::function<void()> Then;
  // Counts PagesInserted calls. Only the second one fires, so the load has already put its first
  // batch in and is still running.
  int Inserts = 0;
  // Kept so the destructor can break the link to the model; the lambda captures this and would
  // otherwise outlive the watcher.
  QMetaObject::Connection Thumbnails;
  explicit TSecondInsert(TMainForm& form) {
    TPageListModel& model = form.PageListView().PageModel();
    // Thumbnail changes count only while form.Loading() is true. A thumbnail drawn after the load
    // or for pages added beforehand never fires Then.
    Thumbnails = QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [this, &form](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
          if (roles.contains(TPageListModel::ThumbnailRole) && form.Loading()) Fire();
        });
  }
  // Disconnects before the members go away, because the model can emit dataChanged later and the
  // lambda would then use a destroyed object.
  ~TSecondInsert() override { QObject::disconnect(Thumbnails); }
  void Fire() {
    // std::exchange moves Then out and leaves it null before the call. The action runs at most
    // once even if it causes another insert or thumbnail while running.
    if (Then) std::exchange(Then, nullptr)();
  }
  void PagesInserted(int, int) override {
    // The first call is the first batch, which is usually the point where a TIFF's pages all go in
    // at once. Waiting for the second call lands in the middle of a multi-batch load.
    if (++Inserts == 2) Fire();
  }
};

QByteArray FromHex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// Little-endian, low byte first, to match the "II" byte order the TIFF header declares.
void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
// Writes the low 16 bits and then the high 16, so Put32(f, 8) gives 08 00 00 00.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A little-endian TIFF with one uncompressed 1-bit white page per width in
// widths (height 4); breakAt >= 0 gives that page a compression no reader knows.
void WriteTiff(const QString& path, const std::vector<int>& widths, int breakAt = -1) {
  // A standard TIFF header: "II" (little-endian), the number 42, then the offset of the first IFD.
  // The IFD starts at byte 8, right after this header.
  std::string f = "II";
  Put16(f, 42);
  Put32(f, 8);
  constexpr int kHeight = 4;
  for (size_t i = 0; i < widths.size(); ++i) {
    const int w = widths[i];
    // One bit per pixel, rows padded to whole bytes. Width 21 gives (21+7)/8 = 3 bytes a row, and
    // 12 bytes for the 4 rows.
    const uint32_t stripBytes = uint32_t((w + 7) / 8) * kHeight;
    const uint32_t ifd = static_cast<uint32_t>(f.size());
    const int entries = 8;
    // Each page's strip follows its IFD: a 2-byte count, 8 entries of 12 bytes and a 4-byte next
    // offset. For the first IFD at 8 the data starts at 8+2+96+4 = 110.
    const uint32_t data = ifd + 2 + entries * 12 + 4;
    // The next IFD starts right after this page's strip. The last page writes 0, which ends the
    // IFD chain.
    const uint32_t next = i + 1 < widths.size() ? data + stripBytes : 0;
    Put16(f, entries);
    // Each entry has a count of 1, so the value fits in the entry itself. Put32 writes
    // little-endian, so a SHORT (type 3) lands in the first two bytes, where a reader expects it.
    auto tag = [&](uint16_t t, uint16_t type, uint32_t value) {
      Put16(f, t);
      Put16(f, type);
      Put32(f, 1);
      Put32(f, value);
    };
    // Standard TIFF tags: width, length, bits per sample, compression, photometric interpretation,
    // strip offset, rows per strip and strip byte count. Types 4 and 3 are LONG and SHORT.
    tag(256, 4, w);
    tag(257, 4, kHeight);
    tag(258, 3, 1);
    // Compression 1 means none. The page at breakAt gets 60000 instead, so a reader stops on that
    // page after reading the earlier ones.
    tag(259, 3, int(i) == breakAt ? 60000 : 1);
    tag(262, 3, 0);  // white is zero
    tag(273, 4, data);
    tag(278, 4, kHeight);
    tag(279, 4, stripBytes);
    Put32(f, next);
    // The strip is all zero bits, so with photometric 0 every page is white.
    f.append(stripBytes, '\0');
  }
  QFile out(path);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(f.data(), qint64(f.size()));
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile out(path);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(bytes);
}

// Collects each page's full width in list order. The tests give pages distinct widths, so this
// vector shows both the count and the order of the pages.
std::vector<int> Widths(TMainForm& form) {
  std::vector<int> w;
  for (int i = 0; i < form.Pages().PageCount(); ++i) w.push_back(form.Pages().FullWidth(i));
  return w;
}

// A 128-byte PCX header.
QByteArray PcxHeader(int bits, int planes, int w, int h, int bytesPerLine) {
  // A standard PCX header: byte 0 is the PCX marker, 1 is the version, 2 means run-length
  // encoding, and 3 is bits per pixel per plane.
  QByteArray hd(128, '\0');
  hd[0] = 0x0A;
  hd[1] = 5;
  hd[2] = 1;
  hd[3] = char(bits);
  // Bytes 8–11 hold the inclusive maximum x and y, so they store w−1 and h−1. For w = 65536 that
  // is 65535, which still fits in the two bytes.
  hd[8] = char((w - 1) & 0xFF);
  hd[9] = char((w - 1) >> 8);
  hd[10] = char((h - 1) & 0xFF);
  hd[11] = char((h - 1) >> 8);
  // Horizontal and vertical resolution, both 200. pixelsOfTheOtherReaders reads this back through
  // params.DpiX().
  hd[12] = char(200);
  hd[14] = char(200);
  // Byte 65 is the number of colour planes and byte 66 the bytes per line of each plane. Only the
  // low byte of bytesPerLine is written.
  hd[65] = char(planes);
  hd[66] = char(bytesPerLine);
  return hd;
}

}  // namespace

class TestDocument : public QObject {
  Q_OBJECT

 private:
  // One temporary folder for the whole run. Every test writes its files and the ini into it; init
  // removes only the ini.
  QTemporaryDir dir_;
  // Answers the form's message and file dialogs from queues and records what was asked. init
  // installs a fresh one before each test.
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  QString File(const char* name) const { return dir_.filePath(name); }
  // Appends 8-bit grey pages, each 5 rows high and filled with grey 200. The width serves as the
  // page's tag, so Widths(form) shows where each page ended up.
  void AddPages(TMainForm& form, const std::vector<int>& widths) {
    for (int w : widths) {
      int i = form.Pages().Append();
      form.Pages().Bitmap(i).Allocate(w, 5, ie8g);
      form.Pages().Bitmap(i).Fill(200);
    }
  }

 private slots:
  void init() {
    // Removing the ini makes each TMainForm start from the default settings, which is what
    // undoLimitComesFromTheSettings relies on for its default row.
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Uninstalls the scripted prompts so no later code reaches a member of the finished test.
  void cleanup() { TUserPrompts::Install(nullptr); }

  // Page 2 (width 13) is current, so two.tif's pages 21 and 22 go in before it, and the document
  // keeps the name it already had.
  void insertGoesBeforeTheCurrentPageAndKeepsTheName() {
    WriteTiff(File("two.tif"), {21, 22});
    TMainForm form({}, Ini());
    AddPages(form, {11, 12, 13, 14, 15});
    form.SetDocumentName("/docs/named.tif");
    form.Pages().Select(2);
    form.LoadDocumentFile(File("two.tif"));
    QCOMPARE(Widths(form), (std::vector<int>{11, 12, 21, 22, 13, 14, 15}));
    QCOMPARE(form.DocumentName(), QString("/docs/named.tif"));
    QVERIFY(prompts_.Asked.empty());
  }

  // After empty-all the list is empty, so the insertion point is the end, which here is index 0,
  // and the first loaded page becomes current.
  void insertAfterEmptyAllGoesToTheEndAndShowsPageZero() {
    WriteTiff(File("two.tif"), {21, 22});
    TMainForm form({}, Ini());
    AddPages(form, {11, 12});
    form.Pages().Select(1);
    form.DocumentCommands().sbEmptyAllClick();
    QCOMPARE(form.ViewState().Bitmap.Width(), 1);  // the blank keeps the view's size
    form.LoadDocumentFile(File("two.tif"));
    QCOMPARE(Widths(form), (std::vector<int>{21, 22}));
    QCOMPARE(form.Pages().CurrentPage(), 0);
    QCOMPARE(form.ViewState().Bitmap.Width(), 21);
    // A nameless document takes the first file's name and remembers it.
    QCOMPARE(form.DocumentName(), File("two.tif"));
    QCOMPARE(form.Options().LastOpen, File("two.tif"));
    QCOMPARE(form.RecentFiles().Items().size(), size_t(1));
    QCOMPARE(form.windowTitle(), U("【Folivo】 - two.tif"));
  }

  // The question starts above 500 pages. A No answer loads nothing, and then the document also
  // gets no name.
  void largeFilesAskFirst_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("loaded");
    QTest::newRow("500 pages load without asking") << 500 << int(pbNo) << false << 500;
    QTest::newRow("501 pages, No") << 501 << int(pbNo) << true << 0;
    QTest::newRow("501 pages, Yes") << 501 << int(pbYes) << true << 501;
  }
  // Each run writes a TIFF of 8-pixel-wide pages and queues a single answer. The second prompt
  // check verifies the question was asked once, with Yes and No buttons and a text naming the file
  // and its page count.
  void largeFilesAskFirst() {
    QFETCH(int, pages);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(int, loaded);
    const QString name = File("many.tif");
    WriteTiff(name, std::vector<int>(pages, 8));
    prompts_.MessageAnswers = {answer};
    TMainForm form({}, Ini());
    form.LoadDocumentFile(name);
    QCOMPARE(form.Pages().PageCount(), loaded);
    QCOMPARE(prompts_.Asked.size(), size_t(asked ? 1 : 0));
    if (asked) {
      QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Warning);
      QCOMPARE(prompts_.Asked[0].Buttons, int(pbYes | pbNo));
      QCOMPARE(prompts_.Asked[0].Text,
               U("此图像文件包含大量独立页面，可能会影响加载速度，是否继续加载？\n文件名　：") +
                   name + U("\n页面数量：501"));
    }
    // A load the user declined leaves the name empty; any load that went ahead names the document
    // after the file.
    QCOMPARE(form.DocumentName().isEmpty(), loaded == 0);
  }

  // What the window allows while the rest of a file is still arriving, seen
  // when the load's second page goes in.
  void duringALoadOnlyViewingWorksAndPagesKeepTheirPlace() {
    // Forty pages, widths 101 to 140. That is enough for the load to arrive in several steps, so
    // TSecondInsert fires while it is still going.
    std::vector<int> widths;
    for (int i = 0; i < 40; ++i) widths.push_back(101 + i);
    WriteTiff(File("many.tif"), widths);
    WriteTiff(File("other.tif"), {77});
    TMainForm form({}, Ini());
    AddPages(form, {11, 12, 13});
    // Page 1 (width 12) is current, so the load inserts before it, giving 11, then the 40 new
    // pages, then 12 and 13.
    form.Pages().Select(1);
    form.ShowPage(1);
    bool seen = false;
    TSecondInsert watch(form);
    watch.Then = [&] {
      seen = true;
      QVERIFY(form.Loading());
      // The central widget stays enabled so the user can still view pages, while the commands that
      // would change the list are disabled one by one below.
      QVERIFY(form.centralWidget()->isEnabled());
      for (const char* name :
           {"mnOpenFile", "mnAddFiles", "mnDelete", "mnEmptyAll", "mnPasteImage", "mnOpenAgain"})
        QVERIFY2(!form.Action(name)->isEnabled(), name);
      for (const char* name : {"sbDelete", "sbMoveUp", "SpeedButton8", "sbOpenFile"})
        QVERIFY2(!form.Button(name)->isEnabled(), name);
      for (const char* name : {"mnSelectAll", "mnCopyImage", "mnQuit"})
        QVERIFY2(form.Action(name)->isEnabled(), name);
      QVERIFY(form.Button("sbNextPage")->isEnabled());
      // A second load does not start in the middle of this one: it is refused.
      form.LoadDocumentFile(File("other.tif"));
      // The user moves to a page after the insertion point.
      form.Pages().Select(form.Pages().PageCount() - 1);
    };
    // The watcher is removed straight after the load, so later page changes in this test never
    // reach it.
    form.Pages().AddObserver(&watch);
    form.LoadDocumentFile(File("many.tif"));
    form.Pages().RemoveObserver(&watch);
    QVERIFY(seen);
    // other.tif (width 77) is absent, showing the second load was refused. The new pages sit where
    // the load began even though the user selected the last page midway.
    std::vector<int> expected = {11};
    expected.insert(expected.end(), widths.begin(), widths.end());
    expected.insert(expected.end(), {12, 13});
    QCOMPARE(Widths(form), expected);
    QVERIFY(!form.Loading());
    for (const char* name : {"mnOpenFile", "mnAddFiles", "mnDelete", "mnPasteImage"})
      QVERIFY2(form.Action(name)->isEnabled(), name);
    QVERIFY(form.Button("sbDelete")->isEnabled());
    // The busy window has been closed once the load has finished.
    QVERIFY(!form.WaitForm());
  }

  // A quit during a load asks first. Yes stops the load (the pages read so
  // far stay, in order) and the window closes once it has ended; No lets the
  // whole file arrive.
  void quitDuringALoadAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(pbYes);
    QTest::newRow("no") << int(pbNo);
  }
  // Sixty pages of widths 800 to 859. Then closes the form at the second insert, and the close
  // asks for confirmation with the queued answer.
  void quitDuringALoadAsksFirst() {
    QFETCH(int, answer);
    std::vector<int> widths(60, 800);
    for (int i = 0; i < 60; ++i) widths[i] = 800 + i;
    WriteTiff(File("many.tif"), widths);
    prompts_.MessageAnswers = {answer};
    TMainForm form({}, Ini());
    form.show();
    TSecondInsert watch(form);
    watch.Then = [&] { form.close(); };
    form.Pages().AddObserver(&watch);
    form.LoadDocumentFile(File("many.tif"));
    form.Pages().RemoveObserver(&watch);
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Confirmation);
    const std::vector<int> got = Widths(form);
    QVERIFY(!got.empty());
    // Whatever was read is the file's own leading pages in order: got must equal the first
    // got.size() widths.
    QCOMPARE(got, std::vector<int>(widths.begin(), widths.begin() + got.size()));
    if (answer == pbNo) {
      QCOMPARE(got, widths);
      QVERIFY(form.isVisible());
      return;
    }
    // With Yes the window closes only after the load ends, so QTRY_VERIFY keeps checking until it
    // is hidden.
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(prompts_.Asked.size(), size_t(1));  // not asked again on the way out
  }

  // broken.tif fails at its second page, because WriteTiff gave page 1 an unknown compression.
  // notes.xyz is not an image at all.
  void damagedAndUnknownFilesAreReported() {
    WriteTiff(File("broken.tif"), {31, 32, 33}, 1);
    WriteBytes(File("notes.xyz"), "plain text, no image");
    TMainForm form({}, Ini());
    form.LoadDocumentFile(File("broken.tif"));
    QCOMPARE(Widths(form), (std::vector<int>{31}));  // the page before the fault stays
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QVERIFY(prompts_.Asked[0].Text.contains(File("broken.tif")));
    // Emptying the list and clearing the name makes the second file start from an empty, nameless
    // document, so the later checks see only its effect.
    form.DocumentCommands().sbEmptyAllClick();
    form.SetDocumentName({});
    form.LoadDocumentFile(File("notes.xyz"));
    QCOMPARE(form.Pages().PageCount(), 0);  // never an empty page
    QCOMPARE(prompts_.Asked.size(), size_t(2));
    QCOMPARE(prompts_.Asked[1].Kind, TPromptKind::Error);
    QVERIFY(form.DocumentName().isEmpty());
    QVERIFY(!form.WaitForm());  // the busy window closed on every path
    // The user reads Chinese: nothing of the core's English reaches the box.
    for (const auto& asked : prompts_.Asked) {
      // The file paths are removed first, since they may contain Latin letters. What remains must
      // be the message text alone.
      QString text = asked.Text;
      text.remove(File("broken.tif")).remove(File("notes.xyz"));
      QVERIFY2(!text.contains(QRegularExpression("[A-Za-z]")), qPrintable(asked.Text));
    }
  }

  // Dropping onto an empty document: a.tif goes in first and its first page becomes page 0. b.tif
  // then goes in before that page, giving 23, 21, 22.
  void openAndDropAndReopen() {
    WriteTiff(File("a.tif"), {21, 22});
    WriteTiff(File("b.tif"), {23});
    TMainForm form({}, Ini());
    form.DocumentCommands().DropFiles({File("a.tif"), File("b.tif")});
    // The second file goes before the current page, which the first made page 0.
    QCOMPARE(Widths(form), (std::vector<int>{23, 21, 22}));
    QCOMPARE(form.DocumentName(), File("a.tif"));
    // Open replaces the document; the dialog starts in the last file's folder.
    prompts_.FileAnswers = {{File("b.tif")}};
    form.DocumentCommands().mnOpenFileClick();
    // The open dialog starts in the folder of the last file opened, which is the temporary folder.
    QCOMPARE(prompts_.FileRequests.back().StartFolder, dir_.path());
    QVERIFY(prompts_.FileRequests.back().Filter.startsWith(U("一般图像文件|*.tif;*.gif;")));
    QCOMPARE(Widths(form), (std::vector<int>{23}));
    QCOMPARE(form.DocumentName(), File("b.tif"));
    // A page added after opening is gone after Open Again, because the file is read anew and
    // replaces the list.
    AddPages(form, {99});
    form.DocumentCommands().mnOpenAgainClick();
    QCOMPARE(Widths(form), (std::vector<int>{23}));
    // Add inserts every chosen file at the current position.
    form.Pages().Select(0);
    // Page 0 (width 23) is current. a.tif's two pages go in before it and b.tif's page follows,
    // giving 21, 22, 23, 23.
    prompts_.FileAnswers = {{File("a.tif"), File("b.tif")}};
    form.DocumentCommands().sbAddFilesClick();
    QCOMPARE(Widths(form), (std::vector<int>{21, 22, 23, 23}));
    QCOMPARE(form.DocumentName(), File("b.tif"));
  }

  void commandLineFilesMakeOneDocument() {
    WriteTiff(File("a.tif"), {21});
    WriteTiff(File("b.tif"), {22, 23});
    // Both command-line files load into one document of 1 + 2 pages, which takes the first file's
    // name.
    TMainForm form({File("a.tif"), File("b.tif")}, Ini());
    QCOMPARE(form.Pages().PageCount(), 3);
    QCOMPARE(form.DocumentName(), File("a.tif"));
  }

  // Pages are numbered 10–14 by width. A selected page moves one step unless it is blocked by the
  // end of the list or by a selected page that cannot move.
  void moveBlocks_data() {
    QTest::addColumn<std::vector<int>>("selection");
    QTest::addColumn<bool>("up");
    QTest::addColumn<std::vector<int>>("order");
    QTest::newRow("up {0,1,3}: only 3 moves")
        << std::vector<int>{0, 1, 3} << true << std::vector<int>{10, 11, 13, 12, 14};
    QTest::newRow("down {3,4}: the block touches the end")
        << std::vector<int>{3, 4} << false << std::vector<int>{10, 11, 12, 13, 14};
    QTest::newRow("up {2,1}: a free block moves whole")
        << std::vector<int>{2, 1} << true << std::vector<int>{11, 12, 10, 13, 14};
    QTest::newRow("down {0,2}") << std::vector<int>{0, 2} << false
                                << std::vector<int>{11, 10, 13, 12, 14};
  }
  void moveBlocks() {
    QFETCH(std::vector<int>, selection);
    QFETCH(bool, up);
    QFETCH(std::vector<int>, order);
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12, 13, 14});
    form.Pages().DeselectAll();
    // MultiSelecting lets each Select add to the selection instead of replacing it. It is switched
    // off again before the move.
    form.Pages().MultiSelecting = true;
    for (int p : selection) form.Pages().Select(p);
    form.Pages().MultiSelecting = false;
    up ? form.DocumentCommands().sbMoveUpClick() : form.DocumentCommands().sbMoveDownClick();
    QCOMPARE(Widths(form), order);
  }

  // After invert selection the view shows the current page, so a crop goes
  // into the page it was made on and undo cannot overwrite another page.
  void invertSelectionKeepsViewAndCurrentPageTogether() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12, 13});
    form.Pages().Select(1);
    form.ShowPage(1);
    // Inverting {1} selects 0, 2 and 3 and makes page 3 (width 13) current. The status panel shows
    // it 1-based as " 4/4 ".
    form.DocumentCommands().sbInvertSelectClick();
    const int current = form.Pages().CurrentPage();
    QCOMPARE(current, 3);
    QCOMPARE(form.ViewState().Bitmap.Width(), 13);
    QCOMPARE(form.StatusPanels().PanelText(1), QString(" 4/4 "));
    // A 4×3 selection cropped by double-click makes page 3 four pixels wide. Undo restores width
    // 13 on that same page.
    form.ViewState().Select(TRect{0, 0, 4, 3});
    form.ImageCommands().ImageEVDblClick();
    QCOMPARE(Widths(form), (std::vector<int>{10, 11, 12, 4}));
    form.ImageCommands().sbUndoClick();
    QCOMPARE(Widths(form), (std::vector<int>{10, 11, 12, 13}));
    // Stepping goes on from the page on show.
    form.DocumentCommands().sbPrevPageClick();
    QCOMPARE(form.ViewState().Bitmap.Width(), 12);
  }

  // The view is stored only into the page it was taken from.
  void storePageRefusesAnotherPage() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12});
    form.Pages().Select(0);
    form.ShowPage(0);
    // Page 0 moves to the end, giving 11, 12, 10. The view still holds the page now at index 2.
    form.Pages().Move(0, 2);  // the shown page is now the last
    // Index 0 is no longer the shown page, so nothing is written and the list is unchanged.
    form.StorePage(0);
    QCOMPARE(Widths(form), (std::vector<int>{11, 12, 10}));
    form.ViewState().Bitmap.Allocate(7, 5, ie8g);
    // Storing to the index the shown page moved to writes the new 7-pixel view there.
    form.StorePage(2);
    QCOMPARE(Widths(form), (std::vector<int>{11, 12, 7}));
  }

  void selectionCommands() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12, 13});
    form.Pages().Select(1);
    form.DocumentCommands().sbInvertSelectClick();
    std::vector<int> sel = form.Pages().Selection();
    std::sort(sel.begin(), sel.end());
    QCOMPARE(sel, (std::vector<int>{0, 2, 3}));
    form.DocumentCommands().sbSelectAllClick();
    QCOMPARE(form.Pages().SelectedCount(), 4);
    // Delete removes the selection and shows what is current afterwards.
    form.Pages().Select(1);
    form.DocumentCommands().sbDeleteClick();
    QCOMPARE(Widths(form), (std::vector<int>{10, 12, 13}));
    // After the delete the view shows whichever page is current, which the width comparison
    // confirms.
    QCOMPARE(form.ViewState().Bitmap.Width(), form.Pages().FullWidth(form.Pages().CurrentPage()));
    // Next and previous stop at the ends.
    form.Pages().Select(0);
    // At page 0 Previous stays at page 0. Three Nexts on three pages stop at page 2, which has
    // width 13.
    form.DocumentCommands().sbPrevPageClick();
    QCOMPARE(form.Pages().CurrentPage(), 0);
    form.DocumentCommands().sbNextPageClick();
    form.DocumentCommands().sbNextPageClick();
    form.DocumentCommands().sbNextPageClick();
    QCOMPARE(form.Pages().CurrentPage(), 2);
    QCOMPARE(form.ViewState().Bitmap.Width(), 13);
    QCOMPARE(form.StatusPanels().PanelText(1), QString(" 3/3 "));
  }

  // CheckSelection returns true when the caller should stop. It stops only on an empty list;
  // otherwise it selects every page and lets the command go on, without showing a message.
  void checkSelectionGuard() {
    const QString message = U("在使用本功能前，请先选定需要进行处理的页面。");
    TMainForm form({}, Ini());
    QVERIFY(form.CheckSelection(message));  // no pages: stop, silently
    AddPages(form, {10});
    form.Pages().DeselectAll();
    QVERIFY(!form.CheckSelection(message));  // the only page gets selected and shown
    QCOMPARE(form.ViewState().Bitmap.Width(), 10);
    AddPages(form, {11, 12});
    form.Pages().DeselectAll();
    QVERIFY(!form.CheckSelection(message));
    QCOMPARE(form.Pages().SelectedCount(), 3);
    QVERIFY(prompts_.Asked.empty());
  }

  void storePageWritesBackAndRedrawsTheThumbnail() {
    TMainForm form({}, Ini());
    AddPages(form, {40});
    form.Pages().Select(0);
    form.ShowPage(0);
    TPageListModel& model = form.PageListView().PageModel();
    QModelIndex index = model.index(0);
    // The first request for the thumbnail only starts drawing it. WaitForThumbnails lets the
    // drawing finish before the second request reads the image.
    model.data(index, TPageListModel::ThumbnailRole);
    model.WaitForThumbnails();
    QImage before = model.data(index, TPageListModel::ThumbnailRole).value<QImage>();
    QVERIFY(!before.isNull());
    // The page is grey 200, so the thumbnail's red channel is 200 as well.
    QCOMPARE(before.pixelColor(0, 0).red(), 200);
    // Filling the view with 10 and storing it must change both the page's pixels and its thumbnail
    // after the next redraw.
    form.ViewState().Bitmap.Fill(10);
    form.StorePage(0);
    QCOMPARE(form.Pages().Bitmap(0).GetScanline(0)[0], uint8_t(10));
    model.data(index, TPageListModel::ThumbnailRole);
    model.WaitForThumbnails();
    QImage after = model.data(index, TPageListModel::ThumbnailRole).value<QImage>();
    QCOMPARE(after.pixelColor(0, 0).red(), 10);
    // Index 5 is past the single page; nothing is stored and no page is added.
    form.StorePage(5);  // past the end: nothing
    QCOMPARE(form.Pages().PageCount(), 1);
  }

  void bilevelThumbnailsAverageTheirArea() {
    // Left half black, right half white: the thumbnail goes from black to white.
    TIEBitmap page(400, 200, ie1g);
    page.Fill(1);
    // 25 bytes are 200 one-bit pixels, so each row's left half becomes black (0) and the right
    // half stays white.
    for (int y = 0; y < 200; ++y) std::memset(page.GetScanline(y), 0, 25);
    // The thumbnail is at most 100 pixels on its longer side, so 400×200 scales by 4 to 100×50.
    // Pixel 10 averages black and pixel 90 white.
    QImage t = MakeThumbnail(page, 100);
    QCOMPARE(t.size(), QSize(100, 50));
    QCOMPARE(qGray(t.pixel(10, 20)), 0);
    QCOMPARE(qGray(t.pixel(90, 20)), 255);
    // A page that fits is not enlarged.
    TIEBitmap small(30, 20, ie8g);
    // A 30×20 page is smaller than the limit and keeps its size.
    QCOMPARE(MakeThumbnail(small, 100).size(), QSize(30, 20));
  }

  void userSelectionIsReportedInOrderAndOnlyForTheUser() {
    TMainForm form({}, Ini());
    form.resize(900, 1400);
    form.show();
    AddPages(form, {10, 11, 12, 13});
    TPageListView& list = form.PageListView();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Lays out the cells now, so CellRect gives the positions the clicks will hit.
    list.doItemsLayout();
    std::vector<int> selects, deselects;
    connect(&list, &TPageListView::ImageSelect, [&](int p) { selects.push_back(p); });
    connect(&list, &TPageListView::ImageDeselect, [&](int p) { deselects.push_back(p); });
    // Only selections made by the user raise ImageSelect; a call from the editor changes the
    // selection silently.
    form.Pages().Select(0);  // the editor's own call: no signal
    QVERIFY(selects.empty());
    auto click = [&](int page, Qt::KeyboardModifiers m) {
      QTest::mouseClick(list.viewport(), Qt::LeftButton, m, list.CellRect(page).center());
    };
    click(3, Qt::NoModifier);
    click(1, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    // Selection keeps the order of the clicks, not page order. The last select shows page 2 (width
    // 12).
    QCOMPARE(form.Pages().Selection(), (std::vector<int>{3, 1, 2}));
    QCOMPARE(form.ViewState().Bitmap.Width(), 12);  // the select event shows the page
    click(1, Qt::ControlModifier);
    QCOMPARE(form.Pages().Selection(), (std::vector<int>{3, 2}));
    QCOMPARE(deselects, (std::vector<int>{1}));
    click(0, Qt::NoModifier);
    click(2, Qt::ShiftModifier);
    // A shift-click extends from page 0 to page 2 and selects page 1 too, but selects only reports
    // the clicked pages, 0 and 2.
    QCOMPARE(form.Pages().Selection(), (std::vector<int>{0, 1, 2}));
    QCOMPARE(selects, (std::vector<int>{3, 1, 2, 0, 2}));
    // A rubber band from the empty area takes effect when the button is released.
    const QPoint empty = list.CellRect(3).bottomLeft() + QPoint(5, 30);
    QVERIFY(!list.indexAt(empty).isValid());
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, empty);
    QTest::mouseMove(list.viewport(), list.CellRect(2).center());
    // While the band is being dragged the selection is unchanged; the band applies on release.
    QCOMPARE(form.Pages().Selection(), (std::vector<int>{0, 1, 2}));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, list.CellRect(2).center());
    // The band from below page 3 up to page 2 selects 2 and 3, and page 3 becomes current.
    QCOMPARE(form.Pages().Selection(), (std::vector<int>{2, 3}));
    QCOMPARE(form.Pages().CurrentPage(), 3);
  }

  void copyAndPaste() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    TMainForm form({}, Ini());
    clipboard->setText("not an image");
    // The start-up view is 1×1 with no page, so copy leaves the clipboard text and shows no
    // message.
    form.DocumentCommands().mnCopyImageClick();  // the 1 x 1 view of start-up: nothing
    QCOMPARE(clipboard->text(), QString("not an image"));
    QVERIFY(!form.StatusPanels().MessageMode());
    // Text on the clipboard is not an image. Paste shows the message and adds no page.
    form.DocumentCommands().mnPasteImageClick();
    QCOMPARE(form.StatusPanels().MessageText(), U("剪切板内容非图像格式，无法粘贴。"));
    QCOMPARE(form.Pages().PageCount(), 0);

    // After empty-all the view still holds a blank of the last page's size.
    AddPages(form, {37});
    form.Pages().Select(0);
    form.ShowPage(0);
    form.DocumentCommands().sbEmptyAllClick();
    form.DocumentCommands().mnCopyImageClick();
    QCOMPARE(form.StatusPanels().MessageText(), U("图象复制完成"));
    // The copy puts both the private raw format and a plain image on the clipboard. The image has
    // the blank's 37×5 size.
    QVERIFY(clipboard->mimeData()->hasFormat(kRawMimeType));
    QCOMPARE(clipboard->image().size(), QSize(37, 5));

    // A 1 x 1 image blanks the view and adds no page.
    clipboard->setImage(QImage(1, 1, QImage::Format_RGB32));
    form.DocumentCommands().mnPasteImageClick();
    QCOMPARE(form.Pages().PageCount(), 0);

    // The private format wins over the plain image: a 1-bit page stays 1-bit.
    TIEBitmap bw(9, 3, ie1g);
    bw.Fill(1);
    // 0x7F clears the leftmost bit of row 1. It can only survive if the page stays 1-bit, which
    // the later check shows.
    bw.GetScanline(1)[0] = 0x7F;
    auto* data = new QMimeData;
    data->setData(kRawMimeType, SerializeBitmap(bw));
    QImage other(5, 5, QImage::Format_RGB32);
    other.fill(Qt::red);
    data->setImageData(other);
    clipboard->setMimeData(data);
    // The clipboard holds both formats. The page comes from the raw data (9 wide, 1-bit) and not
    // from the 5×5 image.
    form.DocumentCommands().mnPasteImageClick();
    QCOMPARE(form.Pages().PageCount(), 1);
    QCOMPARE(form.Pages().CurrentPage(), 0);
    QCOMPARE(form.Pages().Bitmap(0).PixelFormat(), ie1g);
    QCOMPARE(form.Pages().Bitmap(0).GetScanline(1)[0], uint8_t(0x7F));
    QCOMPARE(form.Pages().Params(0).BitsPerSample, 1);

    // A plain image becomes a page too.
    clipboard->setImage(other);
    form.DocumentCommands().mnPasteImageClick();
    QCOMPARE(Widths(form), (std::vector<int>{9, 5}));
  }

  void rawClipboardDataIsCheckedBeforeUse() {
    // An 8-bit palette page with a palette colour, a pixel using it and an alpha value, so the
    // round trip checks every part of the serialized data.
    TIEBitmap page(6, 4, ie8p);
    page.SetPaletteLength(256);
    page.SetPaletteColor(3, TColorTriple{1, 2, 3});
    page.GetScanline(2)[5] = 3;
    page.AlphaChannel()->GetScanline(1)[1] = 7;
    const QByteArray good = SerializeBitmap(page);
    TIEBitmap back;
    QVERIFY(DeserializeBitmap(good, back));
    QCOMPARE(back.PixelFormat(), ie8p);
    QCOMPARE(back.GetScanline(2)[5], uint8_t(3));
    QVERIFY(back.GetPaletteColor(3) == (TColorTriple{1, 2, 3}));
    QCOMPARE(back.AlphaChannelIfAny()->GetScanline(1)[1], uint8_t(7));
    QByteArray huge = good;
    // Bytes 10 and 11 are set so the width grows past the data that follows. Byte 18 is set to a
    // format value of 99, and the last case is a six-byte string.
    huge[10] = char(0xFF);  // width grows past the data
    huge[11] = char(0xFF);
    QByteArray cut = good.left(good.size() - 1);
    QByteArray format = good;
    format[18] = char(99);
    for (const QByteArray& bad : {huge, cut, format, QByteArray("FOLIVO")}) {
      // A rejected buffer must leave the target bitmap unchanged, so its 2-pixel width is checked.
      TIEBitmap untouched(2, 2, ie8g);
      QVERIFY(!DeserializeBitmap(bad, untouched));
      QCOMPARE(untouched.Width(), 2);
    }
  }

  void zoomNavigatorAndCrop() {
    TMainForm form({}, Ini());
    form.resize(900, 700);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    int i = form.Pages().Append();
    form.Pages().Bitmap(i).Allocate(3000, 4000, ie8g);
    form.Pages().Bitmap(i).Fill(255);
    form.Pages().Select(0);
    form.ShowPage(0);
    TImageView& view = form.PageView();
    // A 3000×4000 page does not fit a 900×700 window, so the fitted zoom is below 100.
    const double fit = view.Zoom();
    QVERIFY(fit < 100);
    QCOMPARE(form.FitZoom(), fit);
    // Zooming in starts from the fitted size, so one step gives fit × 1.2. With argument 2 it goes
    // back to fit.
    form.ViewCommands().sbZoomInClick(1);  // from the drawn size, not from 100
    QVERIFY(qAbs(view.Zoom() - fit * 1.2) < 1e-9);
    form.ViewCommands().sbZoomInClick(2);
    QVERIFY(qAbs(view.Zoom() - fit) < 1e-9);
    form.ViewCommands().sbZoomTo100Click();
    QCOMPARE(view.Zoom(), 100.0);
    // At 100 % the page is larger than the view, so the navigator shows. It is taller than wide,
    // like the page.
    QVERIFY(form.NavigatorPanel()->isVisible());  // the page is larger than the view
    QVERIFY(form.NavigatorPanel()->height() > form.NavigatorPanel()->width());
    form.ViewCommands().ImageEVClick();
    QVERIFY(!form.NavigatorPanel()->isVisible());
    form.ViewCommands().ImageEVNavDblClick();  // at 100 %: back to fit
    QVERIFY(view.Fit());
    QVERIFY(qAbs(view.Zoom() - fit) < 1e-9);

    // Turning crop on selects the whole 3000×4000 page and enters selection mode. Turning it off
    // clears both.
    QToolButton* crop = form.Button("sbCropPage");
    crop->click();
    QVERIFY(crop->isChecked());
    QVERIFY(view.SelectionMode());
    QCOMPARE(form.ViewState().Selection(), (TRect{0, 0, 3000, 4000}));
    crop->click();
    QVERIFY(!crop->isChecked());
    QVERIFY(!form.ViewState().HasSelection());
    QVERIFY(!view.SelectionMode());
  }

  // Flip then undo and redo through the buttons and the menu entries: the
  // page list follows each step and the four controls follow the two lists.
  void undoAndRedoRestoreThePageInTheList() {
    TMainForm form({}, Ini());
    AddPages(form, {7, 9});
    form.Pages().Select(1);
    form.ShowPage(1);
    auto enabled = [&form] {
      return QList<bool>{form.Button("sbUndo")->isEnabled(), form.Action("mnUndo")->isEnabled(),
                         form.Button("sbRedo")->isEnabled(), form.Action("mnRedo")->isEnabled()};
    };
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    // Rotating 9×5 by 90 gives 5×9. StorePage writes it to page 1 and UpdateUndoButtons brings the
    // four controls up to date.
    form.Proc().Rotate(90);
    form.StorePage(1);
    form.UpdateUndoButtons();
    QCOMPARE(form.Pages().FullWidth(1), 5);
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false}));

    form.Button("sbUndo")->click();
    QCOMPARE(form.Pages().FullWidth(1), 9);
    QCOMPARE(form.Pages().FullHeight(1), 5);
    QCOMPARE(form.ViewState().Bitmap.Width(), 9);
    QCOMPARE(enabled(), (QList<bool>{false, false, true, true}));
    // Undo writes only to page 1; page 0 keeps width 7.
    QCOMPARE(form.Pages().FullWidth(0), 7);  // only the current page is written

    form.Action("mnRedo")->trigger();
    QCOMPARE(form.Pages().FullWidth(1), 5);
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false}));
    form.Action("mnUndo")->trigger();
    QCOMPARE(form.Pages().FullWidth(1), 9);
    // After two undos the undo list is empty, so this click changes nothing and the single redo
    // entry remains.
    form.ImageCommands().sbUndoClick();  // empty undo list: nothing changes
    QCOMPARE(form.Pages().FullWidth(1), 9);
    QCOMPARE(form.Proc().History().RedoCount(), 1);
  }

  void undoLimitComesFromTheSettings_data() {
    // -1 means no UndoCount is written and the ini file is absent, which init arranges.
    QTest::addColumn<int>("setting");  // -1: key absent
    QTest::addColumn<int>("kept");
    QTest::newRow("default 5") << -1 << 5;
    QTest::newRow("2 keeps the last two") << 2 << 2;
    QTest::newRow("0 keeps none") << 0 << 0;
  }
  void undoLimitComesFromTheSettings() {
    QFETCH(int, setting);
    QFETCH(int, kept);
    if (setting >= 0) {
      TIniFile ini(Ini().toStdString());
      ini.WriteInteger("Parameter", "UndoCount", setting);
    }
    TMainForm form({}, Ini());
    AddPages(form, {10});
    form.Pages().Select(0);
    form.ShowPage(0);
    // Six 90-degree turns: snapshot i has width 10 for even i, 5 for odd.
    for (int i = 0; i < 6; ++i) form.Proc().Rotate(90);
    QCOMPARE(form.Proc().History().UndoCount(), kept);
    if (kept > 0) {
      // The newest snapshot is the one before the last turn, 5 wide.
      QCOMPARE(form.Proc().History().UndoEntry(kept - 1).Snapshot->Width(), 5);
      QCOMPARE(form.Proc().History().UndoEntry(0).Snapshot->Width(), kept % 2 ? 5 : 10);
    }
  }

  void historyBelongsToOnePageOfAnUnchangedList() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12});
    form.Pages().Select(0);
    form.ShowPage(0);
    // One history step on the current page, written back to the list.
    auto operate = [&form] {
      form.Proc().Flip(0);
      form.StorePage(form.Pages().CurrentPage());
    };
    operate();
    form.ShowPage(0);  // same page again: kept
    QCOMPARE(form.Proc().History().UndoCount(), 1);
    QVERIFY(form.Button("sbUndo")->isEnabled());

    // Showing a different page clears the history and disables Undo.
    form.ShowPage(1);  // another page: emptied
    QCOMPARE(form.Proc().History().UndoCount(), 0);
    QVERIFY(!form.Button("sbUndo")->isEnabled());

    operate();
    form.Proc().Undo();
    QCOMPARE(form.Proc().History().RedoCount(), 1);
    // The list changed, so showing page 1 again counts as a new page and the redo entry is
    // dropped.
    form.Pages().Append();  // the list changed under the same page
    form.ShowPage(1);
    QCOMPARE(form.Proc().History().RedoCount(), 0);
    QVERIFY(!form.Button("sbRedo")->isEnabled());

    operate();
    // Deselecting page 1 through the list's event also clears its history.
    form.DocumentCommands().ImageEMVImageDeselect(1);
    QCOMPARE(form.Proc().History().UndoCount(), 0);
  }

  void doubleClickCropsToTheSelection() {
    TMainForm form({}, Ini());
    TImageView& view = form.PageView();
    // No pages: the image browser opens instead (tst_browserlink); it is closed at once.
    bool browsed = false;
    // Every 10 ms it closes whatever modal dialog is up. The flag records that the browser opened
    // for a double-click with no pages.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&browsed] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        browsed = true;
        dialog->reject();
      }
    });
    closer.start(10);
    emit view.DoubleClicked();
    QVERIFY(browsed);
    QCOMPARE(form.Pages().PageCount(), 0);

    AddPages(form, {100, 100});
    form.Pages().Bitmap(1).Allocate(100, 80, ie8g);
    form.Pages().Bitmap(1).Fill(40);
    form.Pages().Select(1);
    form.ShowPage(1);
    form.Button("sbCropPage")->click();
    // The selection covers the whole page, so the crop leaves the size at 100.
    emit view.DoubleClicked();  // the whole page is selected: same size, one snapshot
    QCOMPARE(form.Pages().FullWidth(1), 100);
    // The selection from (10,20) to (50,60) crops the page to 40×40. Page 0 keeps its 100 width.
    form.ViewState().Select(TRect{10, 20, 50, 60});
    emit view.DoubleClicked();
    QCOMPARE(form.Pages().FullWidth(1), 40);
    QCOMPARE(form.Pages().FullHeight(1), 40);
    QCOMPARE(form.Pages().FullWidth(0), 100);
    QVERIFY(view.SelectionMode());
    QVERIFY(form.Button("sbCropPage")->isChecked());
    QVERIFY(!form.ViewState().HasSelection());
    QVERIFY(form.Button("sbUndo")->isEnabled());
    QVERIFY(form.WaitForm() == nullptr);  // the busy window went again

    const int entries = form.Proc().History().UndoCount();
    // After a crop the selection is cleared, so a double-click neither crops nor adds a history
    // entry.
    emit view.DoubleClicked();  // no selection now: nothing
    QCOMPARE(form.Proc().History().UndoCount(), entries);
    QCOMPARE(form.Pages().FullWidth(1), 40);

    form.ImageCommands().sbUndoClick();
    QCOMPARE(form.Pages().FullWidth(1), 100);
    QCOMPARE(form.Pages().FullHeight(1), 80);
  }

  void otherFormats_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::vector<int>>("widths");
    QTest::addColumn<int>("bits");
    // PCX, 1 bit: two rows of 10 pixels, FF FF (a run) and FF 00 (literals).
    QByteArray mono = PcxHeader(1, 1, 10, 2, 2);
    mono += QByteArray::fromHex(
        "c2ff"
        "c1ff00");
    // PCX, 8 bits × 3 planes, 2 × 1 pixels: planes red, green, blue.
    QByteArray rgb = PcxHeader(8, 3, 2, 1, 2) + QByteArray::fromHex(
                                                    "c2fa"
                                                    "0102"
                                                    "c1c4c1c5");
    QByteArray dcx;
    {
      auto u32 = [](QByteArray& b, uint32_t v) {
        for (int k = 0; k < 4; ++k) b += char((v >> (8 * k)) & 0xFF);
      };
      // DCX layout: the magic number, then page offsets ended by 0. The first page starts after 4
      // + 3×4 = 16 bytes, the second 133 bytes later (128-byte header + 5 data bytes), at 149.
      u32(dcx, 987654321);
      const uint32_t first = 4 + 3 * 4;
      u32(dcx, first);
      u32(dcx, first + uint32_t(mono.size()));
      u32(dcx, 0);
      dcx += mono + rgb;
    }
    QTest::newRow("pcx 1 bit") << "a.pcx" << mono << std::vector<int>{10} << 1;
    QTest::newRow("dcx, two pages") << "a.dcx" << dcx << std::vector<int>{10, 2} << 1;
    QTest::newRow("gif, two frames") << "a.gif" << FromHex(kGifHex) << std::vector<int>{3, 3} << 8;
    QTest::newRow("jpeg 2000") << "a.jp2" << FromHex(kJp2Hex) << std::vector<int>{4} << 8;
    // The empty bytes mean otherFormats writes a real 7×2 PNG under a .jpg name. Expecting one
    // 7-wide page means the reader must use the content, not the extension.
    QTest::newRow("a png named .jpg") << "a.jpg" << QByteArray() << std::vector<int>{7} << 8;
  }
  void otherFormats() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(std::vector<int>, widths);
    QFETCH(int, bits);
    // File takes a const char*, so the QString name goes through UTF-8 bytes.
    const QString path = File(name.toUtf8().constData());
    if (bytes.isEmpty()) {
      QImage png(7, 2, QImage::Format_RGB32);
      png.fill(Qt::green);
      QVERIFY(png.save(path, "PNG"));
    } else {
      WriteBytes(path, bytes);
    }
    TPageList pages;
    TIOProgress progress;
    QCOMPARE(LoadImageFilePages(pages, path, progress), int(widths.size()));
    QVERIFY(!progress.Aborting());
    for (size_t k = 0; k < widths.size(); ++k) QCOMPARE(pages.FullWidth(int(k)), widths[k]);
    QCOMPARE(pages.Params(0).BitsPerSample, bits);
    // The page count from the fast count must match the number of pages actually loaded.
    QCOMPARE(CountImageFilePages(path), int(widths.size()));
  }

  void pixelsOfTheOtherReaders() {
    // 1-bit PCX: bit 1 is white, as in our pages.
    QByteArray mono = PcxHeader(1, 1, 10, 2, 2) + QByteArray::fromHex("c2ffc1ff00");
    TByteViewStream s(reinterpret_cast<const uint8_t*>(mono.constData()), size_t(mono.size()));
    TIEBitmap page;
    TIOParamsVals params;
    TIOProgress progress;
    ReadPcxStream(s, page, &params, progress);
    QVERIFY(!progress.Aborting());
    // Row 0 is FF FF, so pixels 8 and 9 (the top two bits of byte 1) are set, meaning white. On
    // row 1 byte 1 is 00, so those pixels are black.
    QCOMPARE(page.GetScanline(0)[1] & 0xC0, 0xC0);
    QCOMPARE(page.GetScanline(1)[0], uint8_t(0xFF));
    QCOMPARE(page.GetScanline(1)[1] & 0xC0, 0);
    QCOMPARE(params.DpiX(), 200);
    QByteArray rgb = PcxHeader(8, 3, 2, 1, 2) + QByteArray::fromHex("c2fa0102c1c4c1c5");
    TByteViewStream s2(reinterpret_cast<const uint8_t*>(rgb.constData()), size_t(rgb.size()));
    ReadPcxStream(s2, page, &params, progress);
    QVERIFY(!progress.Aborting());
    const uint8_t* row = page.GetScanline(0);
    // The planes arrive red, green, blue, but each pixel is stored blue, green, red: pixel 0 is c4
    // 01 fa, pixel 1 is c5 02 fa.
    QCOMPARE(QList<int>({row[0], row[1], row[2], row[3], row[4], row[5]}),
             QList<int>({0xc4, 0x01, 0xfa, 0xc5, 0x02, 0xfa}));  // blue, green, red
    // JPEG 2000: the colour survives the codec (within its rounding).
    const QString jp2 = File("c.jp2");
    WriteBytes(jp2, FromHex(kJp2Hex));
    QVERIFY(ReadJpeg2000File(jp2.toStdString(), page));
    QCOMPARE(page.PixelFormat(), ie24RGB);
    // Bytes 9 and 11 of row 2 are pixel 3's first and third bytes. Each may differ from the
    // expected value by at most 2.
    QVERIFY(qAbs(page.GetScanline(2)[3 * 3 + 2] - 0x33) <= 2);
    QVERIFY(qAbs(page.GetScanline(2)[3 * 3 + 0] - 0x99) <= 2);
  }

  void hostileOtherFilesStopCleanly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("unsupported");
    // Too large to allocate, and only two data bytes follow, so the read must stop through the
    // progress abort flag without throwing.
    QTest::newRow("pcx claiming 65536 x 65536")
        << "big.pcx" << PcxHeader(8, 3, 65536, 65536, 0xFF) + "ab" << false;
    // c5 01 expands to five bytes of 01 and then the file ends, well short of a 40-byte row.
    QTest::newRow("pcx cut in a row")
        << "cut.pcx" << PcxHeader(8, 1, 40, 40, 40) + "\xC5\x01" << false;
    // The unsupported flag marks the cases expected to throw TImageFormatError: 3 bits per pixel,
    // and a camera raw extension whose content is not examined.
    QTest::newRow("pcx with 3 bits per pixel") << "odd.pcx" << PcxHeader(3, 1, 4, 4, 2) << true;
    QTest::newRow("jp2 signature, nothing after") << "x.jp2" << FromHex(kJp2Hex).left(40) << false;
    QTest::newRow("gif header only") << "x.gif" << QByteArray("GIF89a") << false;
    QTest::newRow("camera raw name") << "x.nef" << QByteArray("not a raw file") << true;
  }
  void hostileOtherFilesStopCleanly() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, unsupported);
    const QString path = File(name.toUtf8().constData());
    WriteBytes(path, bytes);
    TPageList pages;
    TIOProgress progress;
    bool threw = false;
    try {
      LoadImageFilePages(pages, path, progress);
    } catch (const TImageFormatError&) {
      threw = true;
    }
    QCOMPARE(threw, unsupported);
    // An input the reader accepts but cannot finish must set the abort flag. Either way no page is
    // kept.
    if (!unsupported) QVERIFY(progress.Aborting());
    QCOMPARE(pages.PageCount(), 0);
  }
};

QTEST_MAIN(TestDocument)
#include "tst_document.moc"
