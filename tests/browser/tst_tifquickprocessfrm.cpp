// Folivo — multi-page TIFF editor.
// The batch window: the list and its captions, quick count with its summary,
// quick split with its names and its overwrite questions, refresh, removal,
// and the panels switched off while working.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "browser/panelstatusbar.h"
#include "browser/quickbatch.h"
#include "browser/thumbgrid.h"
#include "browser/tifquickprocessfrm.h"
#include "browserfixtures.h"
#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/tiffpages.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;
using namespace folivo::test;

namespace {

// Builds a QString from UTF-8 bytes so expected messages match the prompt text.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Every count summary and the split's closing message begin with this heading.
const QString kSummaryHead = U("快速统计和拆分TIF页面\n\n");

// Scripted answers that also note whether the window's panels were off
// when a question came.
class TWatchingPrompts : public TUserPrompts {
 public:
  TScriptedPrompts Script;
  TTifQuickProcessForm* Form = nullptr;
  std::vector<bool> PanelsOffWhenAsked;
  // The panel state is recorded before delegating, so PanelsOffWhenAsked lines up entry for entry
  // with Script.Asked, as long as Form is set before the first message of the test.
  int Message(QWidget* parent, TPromptKind kind, const QString& text, int buttons) override {
    if (Form)
      PanelsOffWhenAsked.push_back(!Form->Panel1()->isEnabled() && !Form->Panel2()->isEnabled());
    return Script.Message(parent, kind, text, buttons);
  }
  // The dialog prompts go straight to the script.
  QStringList OpenFiles(QWidget* parent, const TFileDialogRequest& r, bool multiple) override {
    return Script.OpenFiles(parent, r, multiple);
  }
  QString SaveFile(QWidget* parent, const TFileDialogRequest& r, int& index) override {
    return Script.SaveFile(parent, r, index);
  }
  QString Folder(QWidget* parent, const QString& title, const QString& start) override {
    return Script.Folder(parent, title, start);
  }
};

// Page k of the file as our reader decodes it.
std::vector<uint8_t> PageBytes(const QString& file, int k) {
  // Loads every page with the program's own reader, then joins page k's rows at (Width + 7) / 8
  // bytes each, the row length at one bit per pixel; a 20-pixel row gives 3 bytes. A page past the
  // last gives an empty vector.
  TPageList pages;
  TIOProgress progress;
  LoadTiffPages(pages, file.toStdString(), progress);
  std::vector<uint8_t> out;
  if (k >= pages.PageCount()) return out;
  const TIEBitmap& b = pages.Bitmap(k);
  for (int y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.GetScanline(y), b.GetScanline(y) + (b.Width() + 7) / 8);
  return out;
}

}  // namespace

class TestTifQuickProcessForm : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TWatchingPrompts prompts_;
  QString P(const QString& name) const { return dir_.filePath(name); }
  // Creates the folder, with any missing parents, and returns its path.
  QString Dir(const QString& name) const {
    QDir().mkpath(P(name));
    return P(name);
  }
  // The window with these files added through the open dialog.
  void Add(TTifQuickProcessForm& form, const QStringList& files) {
    prompts_.Script.FileAnswers.push_back(files);
    form.sbAddFilesClick();
    form.Files().WaitForThumbnails();
  }
  QStringList Names(TTifQuickProcessForm& form) {
    QStringList out;
    for (int i = 0; i < form.Files().Count(); ++i)
      out << QFileInfo(form.Files().Entry(i).Path).fileName();
    return out;
  }
  QString LastMessage() const {
    // Empty when nothing has been asked.
    return prompts_.Script.Asked.empty() ? QString() : prompts_.Script.Asked.back().Text;
  }

 private slots:
  void initTestCase() { InstallDefaultLzwRoutines(); }
  void init() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    prompts_.Script = TScriptedPrompts();
    // Cleared so Message never reads a form from an earlier test.
    prompts_.Form = nullptr;
    prompts_.PanelsOffWhenAsked.clear();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  void countReportsAllAndSelected() {
    WriteTiff(P("one.tif"), 1);
    WriteTiff(P("five.tif"), 5);
    WriteTiff(P("twelve.tif"), 12);
    TTifQuickProcessForm form;
    Add(form, {P("one.tif"), P("five.tif"), P("twelve.tif")});
    // Only five.tif is selected: 1 + 5 + 12 = 18 pages in all, 5 of them selected.
    form.View().SelectRows({1}, true);
    form.sbQuickCountClick();
    QCOMPARE(LastMessage(),
             kSummaryHead + U("总共有3个TIF文件，包含18页面。\n选择了1个TIF文件，包含5页面。"));
    QCOMPARE(prompts_.Script.Asked.back().Kind, TPromptKind::Information);
    // The panels are on again once the count is done.
    QVERIFY(form.Panel1()->isEnabled() && form.Panel2()->isEnabled());
  }

  void theSameFileTwiceCountsTwice() {
    WriteTiff(P("five.tif"), 5);
    TTifQuickProcessForm form;
    Add(form, {P("five.tif")});
    // The same path twice gives two entries, so the total is 5 + 5 = 10 pages.
    Add(form, {P("five.tif")});
    QCOMPARE(form.Files().Count(), 2);
    // Adding selects the first entry.
    form.sbQuickCountClick();
    QCOMPARE(LastMessage(),
             kSummaryHead + U("总共有2个TIF文件，包含10页面。\n选择了1个TIF文件，包含5页面。"));
  }

  void captionsShowPagesAndName() {
    WriteTiff(P("five.tif"), 5);
    TTifQuickProcessForm form;
    Add(form, {P("five.tif")});
    const QModelIndex i = form.Files().index(0);
    QCOMPARE(i.data(Qt::DisplayRole).toString(), U("共 5 页"));
    QCOMPARE(i.data(TThumbModel::InfoTextRole).toString(), U("five.tif"));
    // A file changed on disk is read again at the next drawing.
    WriteTiff(P("five.tif"), 7);
    // The later time makes the rewritten file's time differ from the one seen when it was first
    // read.
    SetModified(P("five.tif"), QDateTime::currentDateTime().addSecs(60));
    QCOMPARE(i.data(Qt::DisplayRole).toString(), U("共 7 页"));
  }

  void aCountThatFailsStillSummarises() {
    WriteTiff(P("five.tif"), 5);
    WriteTiff(P("gone.tif"), 3);
    WriteTiff(P("twelve.tif"), 12);
    TTifQuickProcessForm form;
    prompts_.Form = &form;
    Add(form, {P("five.tif"), P("gone.tif"), P("twelve.tif")});
    // gone.tif is removed after it was listed, so the count meets a missing file.
    QFile::remove(P("gone.tif"));
    form.sbQuickCountClick();
    const auto& asked = prompts_.Script.Asked;
    QCOMPARE(asked.size(), size_t(2));
    // The summary still comes first: three files are listed, but the pages stop at the failure, 5
    // from five.tif, with twelve.tif's 12 not added.
    QCOMPARE(asked[0].Text,
             kSummaryHead + U("总共有3个TIF文件，包含5页面。\n选择了1个TIF文件，包含5页面。"));
    QCOMPARE(asked[1].Kind, TPromptKind::Error);
    QVERIFY(asked[1].Text.contains(P("gone.tif")));
    QVERIFY(form.Panel1()->isEnabled() && form.Panel2()->isEnabled());
  }

  void splitWritesOnePageFilesNamedAfterTheSource_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QStringList>("outputs");
    // Each output is the source name without its last extension, an underscore, the page number
    // from 1 padded to four digits, and .tif.
    QTest::newRow("scan.tif") << "scan.tif" << 3
                              << QStringList{"scan_0001.tif", "scan_0002.tif", "scan_0003.tif"};
    QTest::newRow("only the last extension goes")
        << "report.final.tif" << 2 << QStringList{"report.final_0001.tif", "report.final_0002.tif"};
  }
  void splitWritesOnePageFilesNamedAfterTheSource() {
    QFETCH(QString, name);
    QFETCH(int, pages);
    QFETCH(QStringList, outputs);
    const QString source = Dir("in") + "/" + name;
    WriteTiff(source, pages, 64, 20);
    TTifQuickProcessForm form;
    Add(form, {source});
    // The folder is given without a trailing slash here and with one in existingOutputsAsk; both
    // must give the same names.
    prompts_.Script.FolderAnswers.push_back(Dir("out"));  // no trailing slash
    form.sbQuickExtractClick();
    QCOMPARE(QDir(P("out")).entryList(QDir::Files, QDir::Name), outputs);
    for (int k = 0; k < pages; ++k) {
      const QString out = P("out/") + outputs[k];
      QCOMPARE(CountTiffPages(out.toStdString()), 1);
      // Each output decodes to the same bits as page k of the source.
      QCOMPARE(PageBytes(out, 0), PageBytes(source, k));
    }
    QCOMPARE(LastMessage(), kSummaryHead + U("快速拆分完成！"));
  }

  void existingOutputsAsk_data() {
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("pageFrom");  // which source each output holds at the end
    QTest::addColumn<bool>("completed");
    // Three files named x.tif of two pages each, from folders a, b and c.
    QTest::newRow("yes then no, and again for the third")
        << QList<int>{pbYes, pbNo, pbNo, pbYes} << 4 << QStringList{"b", "c"} << true;
    // All at the first question, on b's first page, overwrites it and every later output unasked,
    // so c's pages win both names.
    QTest::newRow("all overwrites every later output unasked")
        << QList<int>{pbAll} << 1 << QStringList{"c", "c"} << true;
    // No keeps a's first page, All then lets b's second page and both of c's pages overwrite,
    // leaving c, c after two questions.
    QTest::newRow("no, then all") << QList<int>{pbNo, pbAll} << 2 << QStringList{"c", "c"} << true;
    // Abort at the first question stops the split: a's pages stay and no closing message comes.
    QTest::newRow("abort writes nothing more")
        << QList<int>{pbAbort} << 1 << QStringList{"a", "a"} << false;
    // Yes writes b's first page; Abort on b's second page leaves a's page there.
    QTest::newRow("abort at the second page keeps the first written")
        << QList<int>{pbYes, pbAbort} << 2 << QStringList{"b", "a"} << false;
  }
  // a writes x_0001 and x_0002 into the empty folder without a question; each later page asks
  // once, so in the first row yes, no for b leave b, a, then no, yes for c leave b, c after four
  // questions.
  void existingOutputsAsk() {
    QFETCH(QList<int>, answers);
    QFETCH(int, questions);
    QFETCH(QStringList, pageFrom);
    QFETCH(bool, completed);
    // Each source's pages differ: 20 × 10 pixels for a, 30 wide for b, 40 for c.
    QStringList sources;
    // Widths 20, 30 and 40 make each source's pages decode differently, so PageBytes shows which
    // source an output holds.
    int width = 20;
    for (const char* folder : {"a", "b", "c"}) {
      sources << Dir(folder) + "/x.tif";
      WriteTiff(sources.back(), 2, width, 10);
      width += 10;
    }
    TTifQuickProcessForm form;
    prompts_.Form = &form;
    Add(form, sources);
    for (int a : answers) prompts_.Script.MessageAnswers.push_back(a);
    prompts_.Script.FolderAnswers.push_back(Dir("out") + "/");
    form.sbQuickExtractClick();
    int asked = 0;
    for (const auto& a : prompts_.Script.Asked) {
      if (a.Kind != TPromptKind::Confirmation) continue;
      ++asked;
      // Every question offers Yes, No, Abort and All.
      QVERIFY(a.Buttons == (pbYes | pbNo | pbAbort | pbAll));
    }
    QCOMPARE(asked, questions);
    // The first question always names x_0001.tif, since the first existing output is met at b's
    // first page.
    QCOMPARE(prompts_.Script.Asked.front().Text,
             U("输出图象文件已经存在：\n") + P("out/x_0001.tif") + "\n" + U("是否覆盖该文件？"));
    for (int k = 0; k < 2; ++k) {
      const QString source = P(pageFrom[k] + "/x.tif");
      QCOMPARE(PageBytes(P("out/x_000%1.tif").arg(k + 1), 0), PageBytes(source, k));
    }
    // The closing message comes only when the split was not aborted.
    QCOMPARE(LastMessage() == kSummaryHead + U("快速拆分完成！"), completed);
    // Every question came while the panels were off; they are on again after.
    for (size_t k = 0; k < prompts_.Script.Asked.size(); ++k)
      if (prompts_.Script.Asked[k].Kind == TPromptKind::Confirmation)
        QVERIFY(prompts_.PanelsOffWhenAsked[k]);
    // The panels are on again after the split, whichever way it ended.
    QVERIFY(form.Panel1()->isEnabled() && form.Panel2()->isEnabled());
  }

  // No folder answer is queued, so the folder dialog gives none: nothing is asked and the panels
  // stay on.
  void aCancelledFolderDialogDoesNothing() {
    WriteTiff(P("scan.tif"), 2);
    TTifQuickProcessForm form;
    Add(form, {P("scan.tif")});
    form.sbQuickExtractClick();
    QVERIFY(prompts_.Script.Asked.empty());
    QVERIFY(form.Panel1()->isEnabled());
  }

  void refreshDropsDeletedAndNonTiffFiles() {
    WriteTiff(P("a.tif"), 1);
    WriteTiff(P("b.tiff"), 2);
    WriteTiff(P("c.tif"), 3);
    // Refresh drops c.tif, which is gone, and d.fax, whose name is neither .tif nor .tiff, though
    // its content is a TIFF.
    WriteTiff(P("d.fax"), 1);  // a TIFF the open dialog let through under another name
    TTifQuickProcessForm form;
    Add(form, {P("a.tif"), P("b.tiff"), P("c.tif"), P("d.fax")});
    QCOMPARE(form.Files().Count(), 4);
    QFile::remove(P("c.tif"));
    form.sbRefreshClick();
    QCOMPARE(Names(form), QStringList({"a.tif", "b.tiff"}));
  }

  void addingAFolderTakesItsTiffFilesOnly() {
    const QString folder = Dir("batch");
    WriteTiff(folder + "/one.tif", 1);
    // two.TIFF is taken, so the extension check ignores case; three.fax, photo.png and the
    // subfolder's file are left out.
    WriteTiff(folder + "/two.TIFF", 2);
    WriteTiff(folder + "/three.fax", 3);
    QImage(8, 8, QImage::Format_RGB32).save(folder + "/photo.png");
    WriteTiff(Dir("batch/sub") + "/deeper.tif", 4);
    TTifQuickProcessForm form;
    prompts_.Script.FolderAnswers.push_back(folder);
    form.sbAddFromDirClick();
    form.Files().WaitForThumbnails();
    QStringList names = Names(form);
    names.sort();
    QCOMPARE(names, QStringList({"one.tif", "two.TIFF"}));
  }

  void filesNoReaderTakesLeaveButUndecodableTiffsStay() {
    // Not a TIFF, so the reader does not take it and Add leaves it out.
    WriteFile(P("text.tif"), "just some text, not a TIFF at all");
    // A TIFF whose page uses a compression we do not decode: counted and split all the same.
    WriteTiff(P("odd.tif"), 2, 16, 8, true, tcNone);
    QByteArray bytes = ReadAll(P("odd.tif"));
    const QByteArray tag("\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);  // Compression SHORT 1
    // indexOf gives -1 when the tag is absent; the check makes the test fail before the bytes are
    // patched.
    const int at = static_cast<int>(bytes.indexOf(tag));
    QVERIFY(at > 0);
    bytes[at + 8] = char(0x98);  // 34712: JPEG 2000 in TIFF
    bytes[at + 9] = char(0x87);
    WriteFile(P("odd.tif"), bytes);
    TTifQuickProcessForm form;
    Add(form, {P("text.tif"), P("odd.tif")});
    QCOMPARE(Names(form), QStringList({"odd.tif"}));
    form.sbQuickCountClick();
    // The count reads the page count without decoding: 2 pages from odd.tif.
    QVERIFY(LastMessage().contains(U("总共有1个TIF文件，包含2页面。")));
    // Nothing is decoded: the pages are copied out as they are.
    prompts_.Script.FolderAnswers.push_back(Dir("out"));
    form.sbQuickExtractClick();
    QCOMPARE(QDir(P("out")).entryList(QDir::Files, QDir::Name),
             QStringList({"odd_0001.tif", "odd_0002.tif"}));
    QCOMPARE(CountTiffPages(P("out/odd_0002.tif").toStdString()), 1);
  }

  void outputNames() {
    const struct {
      const char* file;
      int index;
      const char* name;
    } cases[] = {{"/in/scan.tif", 0, "/out/scan_0001.tif"},
                 {"/in/scan.tif", 11, "/out/scan_0012.tif"},
                 {"/in/scan.tif", 12344, "/out/scan_12345.tif"},
                 {"/in/report.final.TIFF", 0, "/out/report.final_0001.tif"},
                 {"/in/noext", 1, "/out/noext_0002.tif"},
                 {"/in.d/noext", 1, "/out/noext_0002.tif"}};
    // Index is from 0, number from 1, padded to at least four digits: 11 gives 0012, 12344 gives
    // 12345 uncut. Only the last extension goes, the new one is always lowercase .tif, and a dot
    // in a folder name such as in.d is not taken as an extension.
    for (const auto& c : cases)
      QCOMPARE(QString::fromStdString(SplitOutputName("/out/", c.file, c.index)), QString(c.name));
  }

  void removeAndEmpty() {
    WriteTiff(P("a.tif"), 1);
    WriteTiff(P("b.tif"), 1);
    WriteTiff(P("c.tif"), 1);
    TTifQuickProcessForm form;
    Add(form, {P("a.tif"), P("b.tif"), P("c.tif")});
    form.View().ClearSelection();
    // With nothing selected an error is shown and the list keeps all three.
    form.sbDeleteFileClick();
    QCOMPARE(LastMessage(), U("错误：未选定文件，请先选择需要移除的图像。"));
    QCOMPARE(form.Files().Count(), 3);
    form.View().SelectRows({0, 2}, true);
    form.sbDeleteFileClick();
    // Rows 0 and 2 go, leaving b.tif.
    QCOMPARE(Names(form), QStringList({"b.tif"}));
    QVERIFY(QFileInfo::exists(P("a.tif")));  // only the list changes
    // No at the confirmation leaves the list as it is; Yes below clears it.
    prompts_.Script.MessageAnswers.push_back(pbNo);
    form.sbEmptyAllClick();
    QCOMPARE(form.Files().Count(), 1);
    QCOMPARE(LastMessage(), U("要清空图像库吗？所有TIF文件将从列表中删除！\n"));
    prompts_.Script.MessageAnswers.push_back(pbYes);
    form.sbEmptyAllClick();
    QCOMPARE(form.Files().Count(), 0);
    // Status panel 5 shows the total count.
    QCOMPARE(form.Status().PanelText(5), U("文件数量总计[0]"));
  }

  void aClickShowsTheFileStatus() {
    WriteTiff(P("a.tif"), 1, 40, 30);
    WriteTiff(P("b.tif"), 2, 64, 20);
    TTifQuickProcessForm form;
    Add(form, {P("a.tif"), P("b.tif")});
    form.View().SetCurrentRow(1);
    form.mvThumbnailMouseUp(1);
    QCOMPARE(form.CurrentFile(), P("b.tif"));
    // Panel 1 shows width x height x pages of the clicked file.
    QCOMPARE(form.Status().PanelText(1), U("64 x 20 x 2"));
    QCOMPARE(form.Status().PanelText(5), U("文件 2/2 "));
    // Only the K suffix is checked, since the exact size depends on how the file was written.
    QVERIFY(form.Status().PanelText(2).endsWith('K'));
  }
};

QTEST_MAIN(TestTifQuickProcessForm)
#include "tst_tifquickprocessfrm.moc"
