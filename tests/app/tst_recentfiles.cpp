// Folivo — multi-page TIFF editor.
// Recent files (case folding, limits, the settings section) and favourite
// folders (the menu entries and the dialog).
#include <QAction>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "app/commands/documentcommands.h"
#include "app/commands/historycommands.h"
#include "app/commands/imagecommands.h"
#include "app/commands/viewcommands.h"
#include "app/favourdirfrm.h"
#include "app/mainfrm.h"
#include "app/openfilter.h"
#include "app/recentfiles.h"
#include "platform/inifile.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {
// Turns a UTF-8 literal into a QString, so that expected captions and prompt texts holding
// non-ASCII characters compare equal to the text the forms produce.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
// Flattens a menu into its action texts, with each separator written as "-", so that a whole menu
// can be checked against one QStringList in a single QCOMPARE.
QStringList Captions(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}
}  // namespace

class TestRecentFiles : public QObject {
  Q_OBJECT

 private:
  // One temporary folder serves every test function; init deletes only the two files written
  // below, so each test starts without settings or favourites.
  QTemporaryDir dir_;
  // Holds the scripted answers and records each prompt in Asked; init replaces it with a fresh
  // object and installs its address, so one test's answers and records never carry over into the
  // next.
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  QString Favourites() const { return dir_.filePath("MyFavourateDir.txt"); }
  // Writes entries Time/File pairs into HistoryMenu and sets the RecentFileNumber limit. Entry n
  // gets day 45000 + n, so a larger n is newer: with five entries, f4 is the newest and f0 the
  // oldest.
  void WriteHistory(int entries, int recentNumber) {
    TIniFile ini(Ini().toStdString());
    ini.WriteInteger("Parameter", "RecentFileNumber", recentNumber);
    for (int n = 0; n < entries; ++n) {
      ini.WriteString("HistoryMenu", "Time" + std::to_string(n),
                      DaysToText(45000 + n).toStdString());  // later n is newer
      ini.WriteString("HistoryMenu", "File" + std::to_string(n),
                      "/scan/f" + std::to_string(n) + ".tif");
    }
  }

 private slots:
  // Both files are removed before the form under test reads them, and the prompts are reset before
  // they are installed again.
  void init() {
    QFile::remove(Ini());
    QFile::remove(Favourites());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Uninstalls the prompts so that nothing keeps pointing at prompts_ once the test is over.
  void cleanup() { TUserPrompts::Install(nullptr); }

  // The rows check that the extension test ignores case, that a name with no extension is
  // accepted, that a dot in a folder name is not taken as an extension, and that only the last
  // extension counts.
  void imageNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("upper-case extension") << "/a/B.TIF" << true;
    QTest::newRow("no extension") << "/a/scan" << true;
    QTest::newRow("dot in a folder only") << "/a.b/scan" << true;
    QTest::newRow("camera raw") << "x.nef" << true;
    QTest::newRow("not an image") << "x.exe" << false;
    QTest::newRow("last extension counts") << "x.tif.zip" << false;
  }
  void imageNames() {
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(IsImageFileName(name), accepted);
  }

  void addFoldsCaseAndKeepsTheLaterTime() {
    // Both orders of adding the two spellings are run. Each time, one entry remains: it keeps the
    // spelling added first, "/scan/A.TIF", and the larger time, 20, whichever of the two came
    // first. The .exe name is never kept.
    for (bool laterFirst : {false, true}) {
      TRecentFiles list;
      list.Add("/scan/A.TIF", laterFirst ? 20 : 10);
      list.Add("/scan/a.tif", laterFirst ? 10 : 20);
      list.Add("/scan/notes.exe", 30);
      QCOMPARE(list.Items().size(), size_t(1));
      QCOMPARE(list.Items()[0].FileName, QString("/scan/A.TIF"));
      QCOMPARE(list.Items()[0].Time, 20.0);
    }
  }

  void timesSurviveTheSettingsText() {
    // A date is turned into days, then into the settings text "yyyy-MM-dd hh:mm:ss", and back
    // again. The tolerance of 1e-8 days is under a millisecond and allows only for floating-point
    // rounding. Text that is not a date makes TextToDays return false.
    const double t = DateTimeToDays(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)));
    QCOMPARE(DaysToText(t), QString("2024-03-05 14:30:15"));
    double back = 0;
    QVERIFY(TextToDays(DaysToText(t), back));
    QVERIFY(qAbs(back - t) < 1e-8);
    QVERIFY(!TextToDays("yesterday", back));
  }

  // Settings brought from Windows hold its short date form.
  void windowsShortDatesAreRead_data() {
    // The rows use a slash with a one-digit month and day, a date with no time that must read as
    // midnight, and dashes with a one-digit hour.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("date and time")
        << "2024/3/5 14:30:15" << QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15));
    QTest::newRow("midnight has no time")
        << "2024/12/25" << QDateTime(QDate(2024, 12, 25), QTime(0, 0));
    QTest::newRow("dashes, one-digit hour")
        << "2023-11-2 9:05:00" << QDateTime(QDate(2023, 11, 2), QTime(9, 5));
  }
  void windowsShortDatesAreRead() {
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    double days = 0;
    QVERIFY(TextToDays(text, days));
    QVERIFY(qAbs(days - DateTimeToDays(time)) < 1e-8);
  }

  // Five entries are written each time. A limit of 3 lists the three newest, numbered &1 to &3
  // with the newest first; a limit of 0 leaves one placeholder item.
  void menuAndSectionFollowTheLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("menu");
    QTest::newRow("three of five")
        << 3 << QStringList{"&1 /scan/f4.tif", "&2 /scan/f3.tif", "&3 /scan/f2.tif"};
    QTest::newRow("none") << 0 << QStringList{U("[无]")};
  }
  void menuAndSectionFollowTheLimit() {
    QFETCH(int, limit);
    QFETCH(QStringList, menu);
    WriteHistory(5, limit);
    {
      TMainForm form({}, Ini());
      QMenu* recent = form.Menu("mnRecentFiles");
      QCOMPARE(Captions(recent), menu);
      // The first action is enabled only when at least one entry is listed, so the placeholder in
      // the "none" row is disabled.
      QCOMPARE(recent->actions()[0]->isEnabled(), limit > 0);
      form.close();
    }
    TIniFile ini(Ini().toStdString());
    std::vector<std::string> keys;
    for (int n = 0; n < limit; ++n) {
      keys.push_back("Time" + std::to_string(n));
      keys.push_back("File" + std::to_string(n));
    }
    QCOMPARE(ini.ReadSection("HistoryMenu"), keys);
    if (limit > 0)
      QCOMPARE(ini.ReadString("HistoryMenu", "File0", ""), std::string("/scan/f4.tif"));
  }

  void readingStopsAtAnUnreadableTime() {
    // Writes four entries with a limit of 9, then overwrites Time2 in a separate scope with text
    // that TextToDays rejects.
    WriteHistory(4, 9);
    {
      TIniFile ini(Ini().toStdString());
      ini.WriteString("HistoryMenu", "Time2", "garbage");
    }
    TIniFile ini(Ini().toStdString());
    TRecentFiles list;
    list.Load(ini);
    // Entry 2 is added with time 0 and ends the reading; entry 3 is lost.
    QCOMPARE(list.Items().size(), size_t(3));
    QCOMPARE(list.Items()[2].Time, 0.0);
  }

  void choosingAnEntryOpensItAsTheDocument() {
    // A recent file that is gone: the normal load reports it and the document stays empty.
    WriteHistory(1, 5);
    TMainForm form({}, Ini());
    form.SetDocumentName("/other.tif");
    form.Menu("mnRecentFiles")->actions()[0]->trigger();
    QCOMPARE(form.Pages().PageCount(), 0);
    QVERIFY(form.DocumentName().isEmpty());
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
  }

  void favouritesSitAboveTheFixedItemsOnce() {
    // Three folders are written. BuildFavouritesMenu is then called on a form that already exists,
    // and the six captions show that the folders are listed once, followed by a separator and the
    // two fixed items. Each folder action carries its path as its status tip and has a "tag"
    // property of -1.
    WriteFavourites(Favourites(), {"/home/a", "/home/b", "/home/c"});
    TMainForm form({}, Ini());
    form.BuildFavouritesMenu();
    const QStringList expected{"&1 /home/a", "&2 /home/b",           "&3 /home/c",
                               "-",          U("整理收藏夹(&C)..."), U("收藏当前文件夹(&T)...")};
    QCOMPARE(Captions(form.Menu("mnFavourites")), expected);
    QCOMPARE(form.Menu("mnFavourites")->actions()[1]->statusTip(), QString("/home/b"));
    QCOMPARE(form.Menu("mnFavourites")->actions()[1]->property("tag").toInt(), -1);
  }

  void addingTheDocumentsFolderToFavourites() {
    // The folder added is the document's folder, /scan/2024. On the second click the folder is
    // already listed, so a single warning is the only prompt, the file holds one line, and the
    // rebuilt menu shows the folder as &1.
    TMainForm form({}, Ini());
    form.SetDocumentName("/scan/2024/a.tif");
    form.HistoryCommands().mnAddFavouriteClick();
    form.HistoryCommands().mnAddFavouriteClick();  // a second time: warned, not added
    QCOMPARE(ReadFavourites(Favourites()), QStringList{"/scan/2024"});
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(Captions(form.Menu("mnFavourites")).front(), QString("&1 /scan/2024"));
  }

  void favouritesDialog() {
    // The duplicate check ignores case: "/HOME/A" matches "/home/a" and raises a warning that
    // quotes the spelling given. bbAddClick takes its folder from FolderAnswers.
    WriteFavourites(Favourites(), {"/home/a", "/home/b"});
    {
      TFavourDirForm form(Favourites());
      QCOMPARE(form.Folders(), (QStringList{"/home/a", "/home/b"}));
      form.AddFolder("/HOME/A");
      QCOMPARE(prompts_.Asked.size(), size_t(1));
      QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Warning);
      QCOMPARE(prompts_.Asked[0].Text, U("信息：文件夹\n/HOME/A\n以前曾被收藏过，不必再次收藏！"));
      prompts_.FolderAnswers = {"/home/c"};
      form.bbAddClick();
      QCOMPARE(form.Folders(), (QStringList{"/home/a", "/home/b", "/home/c"}));
      // With row 0 current, moving up does nothing. Moving down swaps rows 0 and 1, and the
      // current row follows the moved folder to row 1.
      form.List()->setCurrentRow(0);
      form.bbMoveUpClick();  // already first: stays
      form.bbMoveDownClick();
      QCOMPARE(form.Folders(), (QStringList{"/home/b", "/home/a", "/home/c"}));
      QCOMPARE(form.List()->currentRow(), 1);
      // The answers are used in order: No on the first delete keeps all three folders, and Yes on
      // the second removes the current row, /home/a.
      prompts_.MessageAnswers = {pbNo, pbYes};
      form.bbDeleteClick();
      QCOMPARE(form.Folders().size(), 3);
      form.bbDeleteClick();
      QCOMPARE(prompts_.Asked.back().Text, U("是否把选中的文件夹从收藏中删除？"));
      QCOMPARE(form.Folders(), (QStringList{"/home/b", "/home/c"}));
      form.reject();  // closed without OK: still written
    }
    // The list was written even though the dialog was rejected, one folder per line, each line
    // ending in "\r\n", the last one included.
    QFile file(Favourites());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("/home/b\r\n/home/c\r\n"));
  }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
