// Folivo — multi-page TIFF editor.
// The image browser: start folder, sorting, status panels, copy, move and
// delete, handing files to the editor, favourites, and its settings.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "browser/browserfrm.h"
#include "browser/browseroptionfrm.h"
#include "browser/foldertree.h"
#include "browser/panelstatusbar.h"
#include "browser/thumbgrid.h"
#include "browserfixtures.h"
#include "fakehost.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "platform/cameraraw.h"
#include "platform/imageio.h"
#include "platform/inifile.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;
using namespace folivo::test;

namespace {

// Same helper as in the recent-files test: UTF-8 literals become QStrings for comparisons with
// Chinese texts.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Runs f on the next modal dialog once it is up.
template <class F>
void WhenModal(F f) {
  // The test arms this before the click that opens a dialog. The dialog's exec then blocks the
  // test, but this timer still runs inside the dialog's own event loop: every 10 ms it looks for
  // an active modal widget. When one is found, the timer stops, schedules its own deletion and
  // calls f on the dialog, so f can set fields and accept or reject it.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      f(w);
    }
  });
  timer->start();
}

}  // namespace

class TestBrowserForm : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TScriptedPrompts prompts_;
  // One host is shared by all tests. init resets most of its fields, and each test builds its
  // forms on it.
  TFakeHost host_;
  QString P(const QString& name) const { return dir_.filePath(name); }
  // Creates the folder and any missing parents, then returns its full path.
  QString Dir(const QString& name) const {
    QDir().mkpath(P(name));
    return P(name);
  }
  // The grid's file names, without folders, in the order they are displayed, used for comparisons
  // against expected orders.
  QStringList GridNames(TBrowserForm& form) {
    QStringList out;
    for (int i = 0; i < form.GridModel().Count(); ++i)
      out << QFileInfo(form.GridModel().Entry(i).Path).fileName();
    return out;
  }
  // Shows the browser and runs its start-up step at once.
  void Show(TBrowserForm& form) {
    // Stopping the start-up timer and calling its handler directly runs the start-up step at once
    // and only once, instead of on a later tick.
    form.show();
    form.InitTimer()->stop();
    form.tmInitTimer();
  }
  // The TIniFile exists only while f runs, and it opens the same path the browser reads.
  void Settings(const std::function<void(TIniFile&)>& f) {
    TIniFile ini(host_.Settings.toStdString());
    f(ini);
  }

 private slots:
  // The LZW routines are installed once, before any test reads or writes a TIFF.
  void initTestCase() { InstallDefaultLzwRoutines(); }
  void init() {
    // Deleting and recreating the temporary folder gives each test an empty tree.
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
    host_.Settings = P("folivo.ini");
    host_.Document.clear();
    host_.Loaded.clear();
    host_.ShowPageCalls = 0;
    host_.Favourites.clear();
    host_.Added.clear();
    host_.BuildCalls = 0;
    host_.OrganizeCalls = 0;
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  // Paths are relative to the temporary folder, and an empty string means none. Choice 0 opens the
  // document's folder, else the last folder; 2 opens the start folder, else the last folder. With
  // 1 the tree stays where it was and FirstShow stays true. A requested folder overrides the
  // choice: a missing one opens its parent, and a requested file opens its folder, with the
  // document selected.
  void startFolderRules_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("opened");    // "" when the tree stays where it is
    QTest::addColumn<QString>("selected");  // file selected in the grid
    QTest::addColumn<bool>("firstShowAfter");
    QTest::newRow("0: the document's folder, the document selected") << 0 << "scan/b.tif"
                                                                     << ""
                                                                     << "other"
                                                                     << ""
                                                                     << "scan"
                                                                     << "b.tif" << false;
    QTest::newRow("0 without a document: the last folder") << 0 << ""
                                                           << ""
                                                           << "other"
                                                           << ""
                                                           << "other"
                                                           << "" << false;
    QTest::newRow("2: the start folder") << 2 << ""
                                         << "other"
                                         << "scan"
                                         << ""
                                         << "other"
                                         << "" << false;
    QTest::newRow("2 with an empty start folder: the last folder") << 2 << ""
                                                                   << ""
                                                                   << "other"
                                                                   << ""
                                                                   << "other"
                                                                   << "" << false;
    QTest::newRow("1: the desktop, the tree stays") << 1 << "scan/b.tif"
                                                    << ""
                                                    << "other"
                                                    << ""
                                                    << ""
                                                    << "" << true;
    QTest::newRow("1 with a favourite from the editor's menu") << 1 << ""
                                                               << ""
                                                               << ""
                                                               << "other"
                                                               << "other"
                                                               << "" << true;
    QTest::newRow("a favourite that is gone: its parent") << 0 << ""
                                                          << ""
                                                          << ""
                                                          << "scan/gone"
                                                          << "scan"
                                                          << "" << false;
    QTest::newRow("a requested file opens its folder, the document selected") << 2 << "scan/a.tif"
                                                                              << "other"
                                                                              << ""
                                                                              << "scan/b.tif"
                                                                              << "scan"
                                                                              << "a.tif" << false;
  }
  void startFolderRules() {
    QFETCH(int, choice);
    QFETCH(QString, document);
    QFETCH(QString, start);
    QFETCH(QString, last);
    QFETCH(QString, requested);
    QFETCH(QString, opened);
    QFETCH(QString, selected);
    QFETCH(bool, firstShowAfter);
    WriteTiff(Dir("scan") + "/a.tif", 1);
    WriteTiff(P("scan/b.tif"), 1);
    WriteTiff(Dir("other") + "/c.tif", 1);
    // Keeps an empty setting empty instead of turning it into the temporary folder's path.
    auto full = [this](const QString& s) { return s.isEmpty() ? s : P(s); };
    Settings([&](TIniFile& ini) {
      ini.WriteInteger("BrowserForm", "StartDirIndex", choice);
      ini.WriteString("BrowserForm", "StartDirectory", full(start).toStdString());
      ini.WriteString("BrowserForm", "LastOpenDir", full(last).toStdString());
    });
    host_.Document = full(document);
    TBrowserForm form(host_);
    // The selection right after construction is the expected result for rows in which the tree
    // must not move.
    const QString before = form.Tree().SelectedPath();
    form.SetRequestedFolder(full(requested));
    Show(form);
    QCOMPARE(form.Tree().SelectedPath(), opened.isEmpty() ? before : P(opened));
    // Showing the form consumes the requested folder, so the next showing does not reuse it.
    QVERIFY(form.RequestedFolder().isEmpty());
    QCOMPARE(form.FirstShow(), firstShowAfter);
    const std::vector<int> rows = form.Grid().SelectedRows();
    if (selected.isEmpty()) {
      // When no file is named, at most one row may be selected.
      QVERIFY(rows.size() <= 1);
    } else {
      QCOMPARE(rows.size(), size_t(1));
      QCOMPARE(QFileInfo(form.GridModel().Entry(rows[0]).Path).fileName(), selected);
    }
    // No row raises a prompt, not even the favourite that no longer exists.
    QVERIFY(prompts_.Asked.empty());
  }

  void laterShowingsKeepTheFolder() {
    // A second showing keeps the folder opened by hand instead of going back to the document's
    // folder.
    WriteTiff(Dir("scan") + "/a.tif", 1);
    Dir("other");
    host_.Document = P("scan/a.tif");
    TBrowserForm form(host_);
    Show(form);
    QCOMPARE(form.Tree().SelectedPath(), P("scan"));
    form.OpenFolder(P("other"));
    form.hide();
    Show(form);
    QCOMPARE(form.Tree().SelectedPath(), P("other"));
  }

  void aFolderThatIsGoneIsReported() {
    // A folder that is gone leaves the tree on the previous folder and raises one error, with the
    // path on a line of its own between two fixed texts.
    Dir("here");
    TBrowserForm form(host_);
    form.OpenFolder(P("here"));
    form.OpenFolder(P("gone"));
    QCOMPARE(form.Tree().SelectedPath(), P("here"));
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QCOMPARE(prompts_.Asked[0].Text,
             U("错误：文件夹\n") + P("gone") + "\n" + U("已经不存在。 无法打开。"));
  }

  void theTreeSetsCaptionAndUpButton() {
    // The caption is a fixed prefix, " - " and the selected path, and the up button is enabled
    // below the top level. At the top level the caption has no path and the up button is disabled.
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(Dir("deep/er"));
    QCOMPARE(form.windowTitle(), U("【Folivo。图像浏览】 - ") + P("deep/er"));
    QVERIFY(form.Button("sbUpNode")->isEnabled());
    form.tbUpNodeClick();
    QCOMPARE(form.Tree().SelectedPath(), P("deep"));
    // The top level: no folder in the caption, nothing above it.
    form.Tree().setCurrentItem(form.Tree().topLevelItem(0));
    QCOMPARE(form.windowTitle(), U("【Folivo。图像浏览】"));
    QVERIFY(!form.Button("sbUpNode")->isEnabled());
  }

  void onlyFormatsWeReadAreListedAndCameraRawNever() {
    // The raw files and the text file are left out. The two files listed are in name order, and
    // panel 0 counts them.
    const QString folder = Dir("mixed");
    WriteTiff(folder + "/z.tif", 1);
    WriteFile(folder + "/x.nef", "raw");
    WriteFile(folder + "/y.CR2", "raw");
    WriteFile(folder + "/notes.txt", "text");
    WriteFile(folder + "/w.gif", TinyGif(1, 0, 0));
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    QCOMPARE(GridNames(form), QStringList({"w.gif", "z.tif"}));
    QCOMPARE(form.Status().PanelText(0), U("总计图片数量[2]"));
  }

  void cameraRawIsDroppedOnceOpened() {
    // Once a browser has been made, a raw file is one no reader takes (before,
    // libraw would try it and fail on these bytes with its own message).
    WriteFile(P("shot.nef"), QByteArray(4096, 'r'));
    { TBrowserForm form(host_); }
    TPageList pages;
    TIOProgress progress;
    try {
      LoadImageFilePages(pages, P("shot.nef"), progress);
      QFAIL("a raw file was read");
    } catch (const TImageFormatError& e) {
      QVERIFY2(QString::fromUtf8(e.what()).startsWith(U("无法识别的图像文件格式")), e.what());
    }
    QCOMPARE(CountImageFilePages(P("shot.nef")), 0);
    QVERIFY(!CameraRawKnown());
  }

  // Name order ignores case, so C.gif falls between b and d. Size order is ascending (1500, 2560,
  // 3072 and 5130 bytes). Type order sorts by extension: gif, jpg, png, tif. Date order runs from
  // the oldest modification time to the newest.
  void sortsByEachKey_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("key");
    QTest::newRow("name") << "mnSortOnName" << QStringList{"a.png", "b.tif", "C.gif", "d.jpg"}
                          << "SortOnName";
    QTest::newRow("size") << "mnSortOnSize" << QStringList{"a.png", "d.jpg", "C.gif", "b.tif"}
                          << "SortOnSize";
    QTest::newRow("type") << "mnSortOnExt" << QStringList{"C.gif", "d.jpg", "a.png", "b.tif"}
                          << "SortOnExt";
    QTest::newRow("date") << "mnSortOnDate" << QStringList{"d.jpg", "C.gif", "b.tif", "a.png"}
                          << "SortOnDate";
  }
  void sortsByEachKey() {
    QFETCH(QString, item);
    QFETCH(QStringList, order);
    QFETCH(QString, key);
    const QString folder = Dir("sort");
    // Each file's modification time is a fixed offset in seconds from one base: d.jpg oldest, then
    // C, b and a.
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1600000000);
    const struct {
      const char* name;
      qint64 bytes;
      int secs;
    } files[] = {{"b.tif", 5 * 1024 + 10, 2},
                 {"a.png", 1500, 3},
                 {"C.gif", 3 * 1024, 1},
                 {"d.jpg", 2 * 1024 + 512, 0}};
    for (const auto& f : files) {
      WriteBytes(folder + "/" + f.name, f.bytes);
      SetModified(folder + "/" + f.name, t0.addSecs(f.secs));
    }
    // Start from another key (date, or size for the date row), so that every row changes the order.
    Settings([&](TIniFile& ini) {
      ini.WriteBool("BrowserForm", "SortOnName", false);
      ini.WriteBool("BrowserForm", "SortOnSize", item == "mnSortOnDate");
      ini.WriteBool("BrowserForm", "SortOnDate", item != "mnSortOnDate");
    });
    {
      // The form lives in this block, so the ini is read below only once the form is gone. A
      // refresh must keep the chosen order.
      TBrowserForm form(host_);
      form.show();
      form.OpenFolder(folder);
      form.Action(item)->trigger();
      QCOMPARE(GridNames(form), order);
      QVERIFY(form.Action(item)->isChecked());
      // A refresh keeps the order.
      form.sbRefreshClick();
      QCOMPARE(GridNames(form), order);
    }
    // Afterwards exactly one of the four keys is true: the one chosen.
    TIniFile ini(host_.Settings.toStdString());
    for (const char* k : {"SortOnName", "SortOnSize", "SortOnExt", "SortOnDate"})
      QCOMPARE(ini.ReadBool("BrowserForm", k, false), key == k);
  }

  void sizesCompareInWholeKilobytes() {
    // Sizes compare by whole kilobytes, truncated: 1500 and 1900 bytes both count as 1, so they
    // are equal, while 2048 counts as 2, giving -1. Names compare without case, and "AB.TIF" sorts
    // after "AB.PNG" because T > P. By extension, png comes before tif.
    TThumbEntry a, b;
    a.Size = 1500;
    b.Size = 1900;
    QCOMPARE(CompareEntries(a, b, TBrowserSort::Size), 0);
    b.Size = 2048;
    QCOMPARE(CompareEntries(a, b, TBrowserSort::Size), -1);
    a.Path = "/x/ab.TIF";
    b.Path = "/x/AB.png";
    QCOMPARE(CompareEntries(a, b, TBrowserSort::Name), 1);  // "AB.TIF" > "AB.PNG"
    QCOMPARE(CompareEntries(b, a, TBrowserSort::Ext), -1);
  }

  void statusPanelsDescribeTheClickedFile() {
    const QString folder = Dir("info");
    // A two-page Group 4 TIFF and a three-frame GIF, with a delay of 25 and disposal 2.
    WriteTiff(folder + "/bw.tif", 2, 40, 30, true);
    WriteFile(folder + "/anim.gif", TinyGif(3, 25, 2));
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    // Waits until every thumbnail is done before the first click, so that the panels describe
    // finished entries.
    form.GridModel().WaitForThumbnails();
    const int bw = GridNames(form).indexOf("bw.tif");
    form.mvThumbnailMouseUp(bw);
    QCOMPARE(form.Status().PanelText(1), U("bw.tif"));
    QCOMPARE(form.Status().PanelText(2), U("40 x 30 x 2"));
    // The small compressed file is shown as 0K, its size in whole kilobytes.
    QCOMPARE(form.Status().PanelText(3), U("0K"));
    QCOMPARE(form.Status().PanelText(4),
             QFileInfo(folder + "/bw.tif").lastModified().toString("yyyy-MM-dd hh:mm:ss"));
    QCOMPARE(form.Status().PanelText(7),
             U("TIFF总页面数[2] Bilevel Group 4 CCITT compression, bidimensional"));
    form.mvThumbnailMouseUp(GridNames(form).indexOf("anim.gif"));
    QCOMPARE(form.Status().PanelText(2), U("1 x 1 x 256"));
    QCOMPARE(form.Status().PanelText(7), U("GIF速度25/100秒 帧数[3] GIF89a/重绘背景"));
    // The preview loads in the background, so QTRY_VERIFY waits until it is done. A GIF is then
    // shown animated, and selecting the TIFF afterwards turns that off.
    QTRY_VERIFY(!form.PreviewBusy());
    QVERIFY(form.GifShown());
    form.mvThumbnailMouseUp(bw);
    QTRY_VERIFY(!form.PreviewBusy());
    QVERIFY(!form.GifShown());
  }

  void selectionSizeInPanel5() {
    // Three 600 KB files and one 100 KB file. Three large ones give 1800 KB, shown as 1.76M (1800
    // / 1024); one large and the small one give 700 KB, which stays in K. A single selection
    // leaves panel 5 empty, and selecting all gives 1900 KB, shown as 1.86M.
    const QString folder = Dir("big");
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
      WriteBytes(folder + "/" + name, 600 * 1024);
    WriteBytes(folder + "/d.tif", 100 * 1024);
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    form.Grid().SelectRows({0, 1, 2}, true);
    form.ShowSelectionSize();
    QCOMPARE(form.Status().PanelText(5), U("选中文件3个, 1.76M"));
    form.Grid().SelectRows({0, 3}, true);
    form.ShowSelectionSize();
    QCOMPARE(form.Status().PanelText(5), U("选中文件2个, 700K"));
    form.Grid().SelectRows({1}, true);
    form.ShowSelectionSize();
    QCOMPARE(form.Status().PanelText(5), QString());
    form.mnSelectAllClick();
    QCOMPARE(form.Grid().SelectedCount(), 4);
    QCOMPARE(form.Status().PanelText(5), U("选中文件4个, 1.86M"));
    form.Grid().SelectRows({1}, true);
    // Inverting a selection of row 1 in four rows leaves rows 0, 2 and 3.
    form.mnInvertSelectClick();
    QCOMPARE(form.Grid().SelectedRows(), (std::vector<int>{0, 2, 3}));
  }

  void filesGoToTheEditorInSelectionOrder() {
    const QString folder = Dir("edit");
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) WriteTiff(folder + "/" + name, 1);
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    form.sbEditClick();  // nothing selected: nothing happens
    // With nothing selected, the edit button leaves the form open and loads nothing.
    form.Grid().ClearSelection();
    form.sbEditClick();
    QVERIFY(form.isVisible());
    QVERIFY(host_.Loaded.isEmpty());
    // The selection order is c, then a, then b, but b.tif is deleted from disk before it is added.
    // The files go to the host in that order, without b, the form closes as accepted, and the host
    // is asked to show the page once.
    form.Grid().SelectRows({2}, true);
    form.Grid().SelectRows({0}, false);
    QFile::remove(folder + "/b.tif");
    form.Grid().SelectRows({1}, false);  // gone from disk: skipped
    form.sbEditClick();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(host_.Loaded, QStringList({folder + "/c.tif", folder + "/a.tif"}));
    QCOMPARE(host_.ShowPageCalls, 1);
  }

  // The argument picks the action: 0 copies and 1 moves. Each call takes its target from the next
  // FolderAnswers entry. Both files stay selected, so the move empties the source folder, and the
  // grid only shows this after a refresh. The last copy and move folders are stored under separate
  // keys.
  void copyAndMoveToTheChosenFolder() {
    const QString folder = Dir("src");
    for (const char* name : {"a.tif", "b.tif"}) WriteTiff(folder + "/" + name, 1);
    const QString target = Dir("dst");
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    form.Grid().SelectRows({0, 1}, true);
    prompts_.FolderAnswers.push_back(target);
    form.sbCopyToClick(0);
    QVERIFY(QFileInfo::exists(target + "/a.tif") && QFileInfo::exists(folder + "/a.tif"));
    prompts_.FolderAnswers.push_back(Dir("moved"));
    form.sbCopyToClick(1);
    QVERIFY(QFileInfo::exists(P("moved/b.tif")) && !QFileInfo::exists(folder + "/b.tif"));
    // Moved files stay in the grid until the next refresh.
    QCOMPARE(GridNames(form), QStringList({"a.tif", "b.tif"}));
    form.sbRefreshClick();
    QCOMPARE(GridNames(form), QStringList());
    TIniFile ini(host_.Settings.toStdString());
    QCOMPARE(QString::fromStdString(ini.ReadString("FileOption", "LastCopyDir", "")), target);
    QCOMPARE(QString::fromStdString(ini.ReadString("FileOption", "LastMoveDir", "")), P("moved"));
    QVERIFY(prompts_.Asked.empty());
  }

  void aTargetThatIsGoneIsReported() {
    // Moving to a missing folder raises one error. The path in it ends with "/", the file stays
    // where it was, and the target folder is not created.
    const QString folder = Dir("src");
    WriteTiff(folder + "/a.tif", 1);
    TBrowserForm form(host_);
    form.show();
    form.OpenFolder(folder);
    form.Grid().SelectRows({0}, true);
    prompts_.FolderAnswers.push_back(P("nowhere"));
    form.sbCopyToClick(1);
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Text, U("错误：目标文件夹\n") + P("nowhere") + "/\n" +
                                         U("已经不存在。 无法执行【移动操作。"));
    QVERIFY(QFileInfo::exists(folder + "/a.tif"));
    QVERIFY(!QFileInfo::exists(P("nowhere")));
  }

  void deleteAsksThenTrashes() {
    const QString data = Dir("xdg");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString folder = Dir("del");
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) WriteTiff(folder + "/" + name, 1);
    {
      TBrowserForm form(host_);
      form.show();
      form.OpenFolder(folder);
      form.Grid().SelectRows({0, 2}, true);
      prompts_.MessageAnswers.push_back(pbNo);
      form.sbDeleteClick();
      QCOMPARE(GridNames(form).size(), 3);
      QVERIFY(QFileInfo::exists(folder + "/a.tif"));
      prompts_.MessageAnswers.push_back(pbYes);
      form.sbDeleteClick();
      QCOMPARE(GridNames(form), QStringList({"b.tif"}));
    }
    // The variable is restored before the checks below, so a failing check there still leaves the
    // environment as it was.
    if (saved.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(prompts_.Asked.size(), size_t(2));
    QCOMPARE(prompts_.Asked[0].Text, U("操作确认\n\n你确认需要删除这些文件吗？"));
    QVERIFY(!QFileInfo::exists(folder + "/a.tif") && !QFileInfo::exists(folder + "/c.tif"));
    QVERIFY(QFileInfo::exists(data + "/Trash/files/a.tif"));
    QVERIFY(QFileInfo::exists(data + "/Trash/info/c.tif.trashinfo"));
  }

  void favouriteMenusFollowTheFile() {
    // LoadFavouriteMenus runs on a form that has already loaded its menus. Each of the two menus
    // still has six actions: three numbered folders with their paths as status tips, a separator
    // and two more items.
    host_.Favourites = {Dir("f1"), Dir("f2"), Dir("f3")};
    TBrowserForm form(host_);
    form.show();
    form.LoadFavouriteMenus();  // twice: nothing doubles
    for (const char* name : {"mnFavourDirSubmenu", "pmFavourite"}) {
      const QList<QAction*> actions = form.Menu(name)->actions();
      QCOMPARE(actions.size(), 6);
      for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions[i]->text(), QString("&%1 %2").arg(i + 1).arg(host_.Favourites[i]));
        QCOMPARE(actions[i]->statusTip(), host_.Favourites[i]);
      }
      QVERIFY(actions[3]->isSeparator());
    }
    // Triggering the second folder in the popup opens that folder in the tree.
    form.Menu("pmFavourite")->actions()[1]->trigger();
    QCOMPARE(form.Tree().SelectedPath(), P("f2"));
    // Adding the folder shown asks first.
    prompts_.MessageAnswers.push_back(pbNo);
    form.mnFavCurrentClick();
    QVERIFY(host_.Added.isEmpty());
    prompts_.MessageAnswers.push_back(pbYes);
    form.OpenFolder(Dir("f4"));
    form.mnFavCurrentClick();
    QCOMPARE(prompts_.Asked.back().Text,
             U("此文件夹将被收藏：\n") + P("f4") + "\n" + U("是否继续收藏？"));
    QCOMPARE(host_.Added, QStringList({P("f4")}));
    QCOMPARE(host_.BuildCalls, 1);
    QCOMPARE(form.Menu("mnFavourDirSubmenu")->actions().size(), 7);
    // Organising is passed to the host, which then rebuilds its menu once more.
    form.mnFavDirSetupClick();
    QCOMPARE(host_.OrganizeCalls, 1);
    QCOMPARE(host_.BuildCalls, 2);
  }

  void hintsShowInTheStatusBar() {
    // A status tip event with text switches the status bar to simple mode, showing that text. An
    // empty tip switches back, and the panel text set before is still there.
    TBrowserForm form(host_);
    form.Status().SetPanelText(7, "facts");
    // A button's hint travels up to the window, as a hovered button sends it.
    QStatusTipEvent tip(form.Button("sbEdit")->statusTip());
    QApplication::sendEvent(form.Button("sbEdit"), &tip);
    QVERIFY(form.Status().SimpleMode());
    QCOMPARE(form.Status().SimpleText(), U("把选中的图片增加至TIF图像中"));
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(form.Button("sbEdit"), &none);
    QVERIFY(!form.Status().SimpleMode());
    QCOMPARE(form.Status().PanelText(7), QString("facts"));
  }

  void helpEntriesAreTheEditors() {
    // The home page entry is enabled because the host returns a handler for it and triggering it
    // runs that handler; the host returns none for the about entry.
    TBrowserForm form(host_);
    QVERIFY(form.Action("mnHomePage")->isEnabled());
    form.Action("mnHomePage")->trigger();
    QCOMPARE(host_.HomePageCalls, 1);
    QVERIFY(!form.Action("mnAbout")->isEnabled());  // the editor has none here
  }

  void settingsAreReadAndWritten() {
    // ThumbSize 1 selects the small 100 × 100 box, with its button and menu item checked. With
    // SortOnExt and SortOnDate both true, the key read is Ext. The values checked after the block
    // are those stored once the form is gone: mode 0 (the large 140 × 140 box), the last folder,
    // Ext alone among the sort keys, and the panel width unchanged.
    Settings([](TIniFile& ini) {
      ini.WriteInteger("BrowserForm", "ThumbSize", 1);
      ini.WriteBool("BrowserForm", "ShowPreview", false);
      ini.WriteBool("BrowserForm", "SortOnName", false);
      ini.WriteBool("BrowserForm", "SortOnExt", true);
      ini.WriteBool("BrowserForm", "SortOnDate", true);
      ini.WriteInteger("BrowserForm", "LeftPanelWidth", 300);
    });
    {
      TBrowserForm form(host_);
      QCOMPARE(form.ThumbSizeMode(), 1);
      QCOMPARE(form.GridModel().ThumbBox(), QSize(100, 100));
      QVERIFY(form.Button("sbSmallThumb")->isChecked());
      QVERIFY(form.Action("mnSmallThumb")->isChecked());
      QVERIFY(form.PreviewPanel()->isHidden());
      QCOMPARE(form.SortKey(), TBrowserSort::Ext);
      QCOMPARE(form.LeftPanelWidth(), 300);
      form.mnLargeThumbClick(0);
      QCOMPARE(form.GridModel().ThumbBox(), QSize(140, 140));
      form.OpenFolder(Dir("last"));
    }
    TIniFile ini(host_.Settings.toStdString());
    QCOMPARE(ini.ReadInteger("BrowserForm", "ThumbSize", -1), 0);
    QCOMPARE(QString::fromStdString(ini.ReadString("BrowserForm", "LastOpenDir", "")), P("last"));
    QVERIFY(ini.ReadBool("BrowserForm", "SortOnExt", false));
    QVERIFY(!ini.ReadBool("BrowserForm", "SortOnDate", true));
    QCOMPARE(ini.ReadInteger("BrowserForm", "LeftPanelWidth", 0), 300);
  }

  void theTopLevelIsWrittenAsEmpty() {
    {
      TBrowserForm form(host_);
      form.Tree().setCurrentItem(form.Tree().topLevelItem(0));
    }
    TIniFile ini(host_.Settings.toStdString());
    QVERIFY(ini.ValueExists("BrowserForm", "LastOpenDir"));
    QCOMPARE(ini.ReadString("BrowserForm", "LastOpenDir", "x"), std::string());
  }

  void customThumbnailsThroughTheOptions() {
    // In the dialog, the slider at 50 gives a 120 × 90 box, mode 2 and the custom item checked.
    // Cancelling the dialog from the small size keeps mode 1 with the small button down again, and
    // the stored custom size stays 120 × 90.
    TBrowserForm form(host_);
    form.show();
    WhenModal([](QWidget* w) {
      auto* options = qobject_cast<TBrowserOptionForm*>(w);
      QVERIFY(options);
      options->Slider()->setValue(50);
      options->accept();
    });
    form.Button("sbCustomThumb")->click();
    QCOMPARE(form.ThumbSizeMode(), 2);
    QCOMPARE(form.GridModel().ThumbBox(), QSize(120, 90));
    QVERIFY(form.Action("mnCustomThumb")->isChecked());
    // Cancelled from the small size: the small button is down again.
    form.Button("sbSmallThumb")->click();
    WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    form.Button("sbCustomThumb")->click();
    QCOMPARE(form.ThumbSizeMode(), 1);
    QVERIFY(form.Button("sbSmallThumb")->isChecked());
    QCOMPARE(form.GridModel().ThumbBox(), QSize(100, 100));
    TIniFile ini(host_.Settings.toStdString());
    QCOMPARE(ini.ReadInteger("BrowserForm", "CusThumbWidth", 0), 120);
    QCOMPARE(ini.ReadInteger("BrowserForm", "CusThumbHeight", 0), 90);
  }

  void optionsCancelledRestoreTheSwitches() {
    // Unticking the preview box hides the panel at once, and cancelling shows it again. Accepting
    // keeps it hidden and stores the chosen start rule, index 2, with the folder typed in.
    TBrowserForm form(host_);
    form.show();
    QVERIFY(form.PreviewPanel()->isVisible());
    WhenModal([&form](QWidget* w) {
      auto* options = qobject_cast<TBrowserOptionForm*>(w);
      options->ShowPreviewBox()->setChecked(false);
      // At once, before the dialog closes.
      QVERIFY(form.PreviewPanel()->isHidden());
      options->reject();
    });
    form.mnOptionClick();
    QVERIFY(form.PreviewPanel()->isVisible());
    WhenModal([](QWidget* w) {
      auto* options = qobject_cast<TBrowserOptionForm*>(w);
      options->ShowPreviewBox()->setChecked(false);
      options->Radio(2)->setChecked(true);
      options->FolderEdit()->setText("/data/scans");
      options->accept();
    });
    form.mnOptionClick();
    QVERIFY(form.PreviewPanel()->isHidden());
    QVERIFY(!form.ShowPreview());
    QCOMPARE(form.StartDirIndex(), 2);
    QCOMPARE(form.StartDirectory(), QString("/data/scans"));
  }
};

QTEST_MAIN(TestBrowserForm)
#include "tst_browserfrm.moc"
