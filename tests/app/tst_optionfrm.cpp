// Folivo — multi-page TIFF editor.
// The options dialog: controls from the values in force, the settings written
// on OK only, and the file types' associations in temporary XDG folders.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/commands/historycommands.h"
#include "app/commands/toolscommands.h"
#include "app/editoroptions.h"
#include "app/mainfrm.h"
#include "app/optionfrm.h"
#include "platform/inifile.h"
#include "platform/openwith.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"
#include "processing/imageproc.h"
#include "processing/tone.h"

using namespace folivo;

namespace {
// Decodes the literal explicitly as UTF-8, so the dialog's non-ASCII captions compare as exact
// QStrings.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// A file that cannot be opened reads as an empty array, so a missing ini compares equal to an
// empty one instead of failing the test.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The six extensions the TIFF item (item 0) stands for, in the order ItemExtensions gives them;
// kTiff.mid(1) is all of them but ".tif".
const QStringList kTiff = {".tif", ".tiff", ".fax", ".g3n", ".g3f", ".xif"};

// The values the dialog edits.
bool SameOptions(const TEditorOptions& a, const TEditorOptions& b) {
  // Only the seven fields the dialog edits are compared; fields such as LastOpen are checked
  // separately where they matter.
  return a.BackgroundColor == b.BackgroundColor && a.QuitConfirm == b.QuitConfirm &&
         a.SkinEnabled == b.SkinEnabled && a.ShowPageNumber == b.ShowPageNumber &&
         a.ShowResolution == b.ShowResolution && a.RecentFileNumber == b.RecentFileNumber &&
         a.UndoLimit == b.UndoLimit;
}

// Runs the options command; while its dialog is up, change sets controls and
// ok says which button closes it.
bool RunOptions(TMainForm& main, const std::function<void(TOptionForm&)>& change, bool ok) {
  // Stays false when the timer finds no TOptionForm as the active modal widget, so the caller can
  // tell the dialog never appeared.
  bool seen = false;
  // A zero-delay timer runs only once an event loop turns, which here is the dialog's own exec()
  // inside RunCommand; the references it captures stay valid because RunOptions returns only after
  // RunCommand has.
  QTimer::singleShot(0, [&] {
    // qobject_cast yields null when the modal widget is some other window, and the lambda then
    // leaves it open.
    auto* form = qobject_cast<TOptionForm*>(QApplication::activeModalWidget());
    if (!form) return;
    seen = true;
    change(*form);
    (ok ? form->BitBtn1 : form->BitBtn2)->click();
  });
  main.RunCommand("mnOptionClick");
  return seen;
}

// Every value of the dialog changed from the defaults.
void ChangeEverything(TOptionForm& form) {
  // Colours are held with red in the low byte: 0x00FFFF is red FF, green FF, blue 00, which is why
  // the view later shows qRgb(255, 255, 0).
  form.SetBackgroundColor(0x00FFFF);  // clYellow
  form.cbConfirmOnQuit->setChecked(false);
  form.cbSkinEnable->setChecked(true);
  form.cbShowPageNumber->setChecked(false);
  form.cbShowResolution->setChecked(true);
  // Two is below the four recent files the main-form test adds, so the menu visibly shrinks.
  form.rseMaxRecentFileNumber->setValue(2);
  // One is the lowest value the undo spin box accepts.
  form.rseMaxUndoCount->setValue(1);
}

// grab() renders the widget into a pixmap; the pixel at (1, 1) serves as its background colour in
// before-and-after comparisons.
QRgb Corner(QWidget& widget) {
  return widget.grab().toImage().pixel(1, 1);
}

// Partially checked items do not count; the bool comparison adds 0 or 1.
int CheckedItems(const TOptionForm& form) {
  int n = 0;
  for (int i = 0; i < form.clbFileType->count(); ++i)
    n += form.clbFileType->item(i)->checkState() == Qt::Checked;
  return n;
}
}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it; dir_ and
// prompts_ are shared by all tests and reset in init.
class TestOptionForm : public QObject {
  Q_OBJECT

 private:
  // One temporary folder for the whole run, emptied in init so that each test starts without an
  // ini file or associations.
  QTemporaryDir dir_;
  // Records every prompt the code under test shows; installed for each test in init.
  TScriptedPrompts prompts_;
  // The XDG variables as they were before the run, restored in cleanupTestCase.
  QByteArray savedData_, savedConfig_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  // The verb the dialog registers file types under, passed to the association helpers to check the
  // dialog's effect.
  QString Verb() const { return U(TOptionForm::kVerb); }

 private slots:
  void initTestCase() {
    savedData_ = qgetenv("XDG_DATA_HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
  }
  void init() {
    // removeRecursively deletes the folder itself, so mkpath recreates it before anything is
    // written there.
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    // Associations go to folders of the test's own, never the user's.
    qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
    // A fresh object drops the questions and answers left by the previous test.
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Unhooks the scripted prompts after each test.
  void cleanup() { TUserPrompts::Install(nullptr); }
  void cleanupTestCase() {
    qputenv("XDG_DATA_HOME", savedData_);
    qputenv("XDG_CONFIG_HOME", savedConfig_);
  }

  void captionsAndFileTypes() {
    TOptionForm form(TEditorOptions(), Ini());
    QCOMPARE(form.windowTitle(), U("选项"));
    QCOMPARE(form.size(), QSize(369, 425));
    QCOMPARE(form.PageControl1->tabText(0), U("常规"));
    QCOMPARE(form.PageControl1->tabText(1), U("文件关联"));
    QCOMPARE(form.BitBtn1->text(), U("确定"));
    QCOMPARE(form.BitBtn2->text(), U("取消"));
    QCOMPARE(form.cbSkinEnable->text(), U("使用皮肤美化窗口界面（重启软件后生效）"));
    QCOMPARE(form.rseMaxUndoCount->minimum(), 1);
    QCOMPARE(form.rseMaxUndoCount->maximum(), 20);
    QCOMPARE(form.rseMaxRecentFileNumber->minimum(), 0);
    QCOMPARE(form.rseMaxRecentFileNumber->maximum(), 20);

    const QStringList items = TOptionForm::FileTypeItems();
    // The list widget must hold the same 21 entries, as checked below.
    QCOMPARE(items.size(), 21);
    QCOMPARE(items.first(), U("TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)"));
    QCOMPARE(items[11], U("Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)"));
    QCOMPARE(items.last(), U("Layers and objects (*.all)"));
    // The filter alternates description and pattern separated by "|", so index 1 is the first
    // item's pattern.
    QCOMPARE(TOptionForm::FileTypeFilter().split('|')[1],
             U("*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"));
    QCOMPARE(form.clbFileType->count(), 21);
    QCOMPARE(form.clbFileType->item(16)->text(), items[16]);

    struct TCase {
      int item;
      QStringList extensions;
    };
    // ItemExtensions turns the parenthesised patterns into dotted extensions in order, e.g.
    // "*.pxm;*.ppm;*.pgm;*.pbm" gives ".pxm", ".ppm", ".pgm", ".pbm"; the cases cover single, few
    // and many extensions.
    const TCase cases[] = {
        {0, kTiff},
        {1, {".gif"}},
        {11, {".pxm", ".ppm", ".pgm", ".pbm"}},
        {16,
         {".crw", ".cr2", ".nef", ".raw", ".pef", ".raf", ".x3f", ".bay", ".orf", ".srf", ".mrw",
          ".dcr", ".sr2"}},
    };
    for (const TCase& c : cases) QCOMPARE(TOptionForm::ItemExtensions(items[c.item]), c.extensions);
  }

  void controlsTakeTheValuesInForce() {
    TEditorOptions v;
    v.BackgroundColor = 0x0000FF;  // clRed
    v.QuitConfirm = false;
    v.SkinEnabled = true;
    v.ShowPageNumber = false;
    v.ShowResolution = true;
    v.RecentFileNumber = 0;
    v.UndoLimit = 17;
    // Set only to show that a field the dialog does not edit passes through Values() unchanged.
    v.LastOpen = "/x/y.tif";
    TOptionForm form(v, Ini());
    QCOMPARE(form.cbBackground->currentText(), U("红色"));
    QVERIFY(!form.cbConfirmOnQuit->isChecked());
    QVERIFY(form.cbSkinEnable->isChecked());
    QVERIFY(!form.cbShowPageNumber->isChecked());
    QVERIFY(form.cbShowResolution->isChecked());
    // Zero is the spin box's minimum, so the lower bound is taken as given.
    QCOMPARE(form.rseMaxRecentFileNumber->value(), 0);
    QCOMPARE(form.rseMaxUndoCount->value(), 17);
    QVERIFY(SameOptions(form.Values(), v));
    QCOMPARE(form.Values().LastOpen, v.LastOpen);  // what the dialog does not edit stays

    // A colour outside the box's list lands in the custom entry and comes back.
    form.SetBackgroundColor(0x123456);
    // Index 0 is the custom entry.
    QCOMPARE(form.cbBackground->currentIndex(), 0);
    QCOMPARE(form.BackgroundColor(), 0x123456u);
    // 0xA4A0A0 is in the box's list, so setting it leaves the custom entry for a named one.
    form.SetBackgroundColor(0xA4A0A0);
    QCOMPARE(form.cbBackground->currentText(), U("中灰色"));
    TEditorOptions odd;
    odd.BackgroundColor = 0x010203;
    // A colour outside the list arriving through the constructor also survives the round trip.
    QCOMPARE(TOptionForm(odd, Ini()).Values().BackgroundColor, 0x010203u);
  }

  void okWritesEveryOptionCancelNothing() {
    // Holds keys the dialog does not own, in [Parameter] and in another section, plus an UndoCount
    // the dialog must overwrite.
    const QByteArray before = "[Parameter]\nLastOpen=/a/b.tif\nUndoCount=5\n[PDF]\nTitle=t\n";
    {
      QFile f(Ini());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(before);
    }
    TEditorOptions changed;
    // A colour from the list, so it is written by name (clSkyBlue) rather than as hex.
    changed.BackgroundColor = 0xF0CAA6;
    changed.QuitConfirm = false;
    changed.SkinEnabled = true;
    changed.ShowPageNumber = false;
    changed.ShowResolution = true;
    changed.RecentFileNumber = 12;
    changed.UndoLimit = 1;
    {
      TOptionForm form(TEditorOptions(), Ini());
      form.SetBackgroundColor(changed.BackgroundColor);
      form.cbConfirmOnQuit->setChecked(false);
      form.cbSkinEnable->setChecked(true);
      form.cbShowPageNumber->setChecked(false);
      form.cbShowResolution->setChecked(true);
      form.rseMaxRecentFileNumber->setValue(12);
      form.rseMaxUndoCount->setValue(0);  // below the range: the spin edit keeps 1
      form.BitBtn2->click();
      QCOMPARE(form.result(), int(QDialog::Rejected));
    }
    // A byte-for-byte match shows Cancel did not even rewrite the file.
    QCOMPARE(ReadAll(Ini()), before);

    {
      TOptionForm form(TEditorOptions(), Ini());
      form.SetBackgroundColor(changed.BackgroundColor);
      form.cbConfirmOnQuit->setChecked(false);
      form.cbSkinEnable->setChecked(true);
      form.cbShowPageNumber->setChecked(false);
      form.cbShowResolution->setChecked(true);
      form.rseMaxRecentFileNumber->setValue(12);
      // Clamped to 1 as before, which is why changed.UndoLimit is 1 and SameOptions holds.
      form.rseMaxUndoCount->setValue(0);
      QVERIFY(SameOptions(form.Values(), changed));
      form.BitBtn1->click();
      QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    const TIniFile ini(Ini().toStdString());
    // Colours in the list are written by name, booleans as "0" or "1".
    QCOMPARE(ini.ReadString("Parameter", "BackgrdColor", ""), std::string("clSkyBlue"));
    QCOMPARE(ini.ReadString("Parameter", "QuitConfirm", ""), std::string("0"));
    QCOMPARE(ini.ReadString("Parameter", "SkinEnable", ""), std::string("1"));
    QCOMPARE(ini.ReadString("Parameter", "ShowPageNumber", ""), std::string("0"));
    QCOMPARE(ini.ReadString("Parameter", "ShowResolution", ""), std::string("1"));
    QCOMPARE(ini.ReadString("Parameter", "RecentFileNumber", ""), std::string("12"));
    QCOMPARE(ini.ReadString("Parameter", "UndoCount", ""), std::string("1"));
    // Keys of others stay.
    QCOMPARE(ini.ReadString("Parameter", "LastOpen", ""), std::string("/a/b.tif"));
    QCOMPARE(ini.ReadString("PDF", "Title", ""), std::string("t"));

    // A custom colour is written as "$" and eight hex digits.
    {
      TOptionForm form(TEditorOptions(), Ini());
      form.SetBackgroundColor(0x123456);
      form.BitBtn1->click();
    }
    // 0x123456 becomes "$00123456": the value padded to eight hex digits.
    QCOMPARE(TIniFile(Ini().toStdString()).ReadString("Parameter", "BackgrdColor", ""),
             std::string("$00123456"));
    // None of the three dialogs above asked anything.
    QVERIFY(prompts_.Asked.empty());
  }

  void settingsThatCannotBeWrittenAreSaid() {
    // The folder is never created, so writing the settings fails.
    const QString blocked = dir_.filePath("no-such-folder/folivo.ini");
    TOptionForm form(TEditorOptions(), blocked);
    form.BitBtn1->click();
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    // The failure is reported once, yet the dialog still closes as accepted.
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  void tiffItemAssociatesAllSixExtensions() {
    {
      TOptionForm form(TEditorOptions(), Ini());
      // The XDG folders are fresh, so no item starts checked.
      QCOMPARE(CheckedItems(form), 0);
      form.clbFileType->item(0)->setCheckState(Qt::Checked);
      form.sbApplyFileReg->click();  // at once, without OK
      for (const QString& e : kTiff) QVERIFY2(IsOpenWithRegistered(e, Verb()), qPrintable(e));
      // Item 1 (.gif) stays unregistered because only item 0 was checked.
      QVERIFY(!IsOpenWithRegistered(".gif", Verb()));
      form.BitBtn2->click();  // Cancel keeps what "应用" applied
    }
    for (const QString& e : kTiff) QVERIFY(IsOpenWithRegistered(e, Verb()));
    // Cancel writes no settings even though the associations were applied.
    QVERIFY(!QFile::exists(Ini()));

    {
      TOptionForm form(TEditorOptions(), Ini());
      // The check state is read back from the associations when the dialog is built.
      QCOMPARE(form.clbFileType->item(0)->checkState(), Qt::Checked);
      QCOMPARE(CheckedItems(form), 1);
      form.clbFileType->item(0)->setCheckState(Qt::Unchecked);
      // OK unregisters every extension of the item that changed to unchecked.
      form.BitBtn1->click();
    }
    for (const QString& e : kTiff) QVERIFY2(!IsOpenWithRegistered(e, Verb()), qPrintable(e));
    // Once no extension carries the verb, neither the desktop entry nor mimeapps.list remains in
    // the test's folders.
    QVERIFY(!QFile::exists(dir_.filePath("data/applications/" + OpenWithDesktopId(Verb()))));
    QVERIFY(!QFile::exists(dir_.filePath("config/mimeapps.list")));
  }

  void itemStateFollowsItsFirstExtension() {
    // Only .tif carries the verb: the TIFF item shows checked.
    QVERIFY(RegisterOpenWith(".tif", Verb()));
    {
      TOptionForm form(TEditorOptions(), Ini());
      QCOMPARE(form.clbFileType->item(0)->checkState(), Qt::Checked);
    }
    // Every other extension but not .tif: unchecked.
    QVERIFY(UnregisterOpenWith(".tif", Verb()));
    for (const QString& e : kTiff.mid(1)) QVERIFY(RegisterOpenWith(e, Verb()));
    TOptionForm form(TEditorOptions(), Ini());
    QCOMPARE(form.clbFileType->item(0)->checkState(), Qt::Unchecked);
    // An item whose state did not change is not touched by OK.
    form.BitBtn1->click();
    // Had OK acted on the unchanged, unchecked item, .tiff would have been unregistered.
    QVERIFY(IsOpenWithRegistered(".tiff", Verb()));
  }

  void okTakesEffectAtOnceAndAtTheNextStart() {
    {
      // The scope ends this form before `again` is built, so the second form starts from the
      // settings the first one wrote.
      TMainForm main({}, Ini());
      const int page = main.Pages().Append();
      // An open page is what would make quitting ask for confirmation.
      main.Pages().Bitmap(page).Allocate(40, 30, ie24RGB);
      for (int i = 0; i < 4; ++i)
        main.HistoryCommands().AddRecentFile(QString("/docs/f%1.tif").arg(i), 45000 + i);
      main.BuildRecentMenu();
      QCOMPARE(main.Menu("mnRecentFiles")->actions().size(), 4);
      const QModelIndex first = main.PageListView().model()->index(0, 0);
      QVERIFY(!first.data(Qt::DisplayRole).toString().isEmpty());  // the page number
      const QRgb navigatorBefore = Corner(main.Navigator());
      // Repainting first lets the grid size reflect the caption row before it is measured.
      main.PageListView().Repaint();
      const int gridBefore = main.PageListView().gridSize().height();

      QVERIFY(RunOptions(main, ChangeEverything, true));
      const TEditorOptions& o = main.Options();
      QCOMPARE(o.BackgroundColor, 0x00FFFFu);
      QVERIFY(!o.QuitConfirm);
      QVERIFY(o.SkinEnabled);
      QVERIFY(!o.ShowPageNumber);
      QVERIFY(o.ShowResolution);
      QCOMPARE(o.RecentFileNumber, 2);
      QCOMPARE(o.UndoLimit, 1);
      // At once: the view, the undo limit, the recent-files menu, the captions.
      QCOMPARE(main.ViewState().BackgroundColor, 0x00FFFFu);
      // 0x00FFFF with red in the low byte is yellow on screen.
      QCOMPARE(Corner(*main.PageView().viewport()), qRgb(255, 255, 0));
      QCOMPARE(main.Proc().UndoLimit(), 1);
      QCOMPARE(main.Menu("mnRecentFiles")->actions().size(), 2);
      QVERIFY(first.data(Qt::DisplayRole).toString().isEmpty());
      QVERIFY(main.PageListView().gridSize().height() < gridBefore);  // no caption row now
      // Not before the next start: the skin, and the navigator's background.
      QVERIFY(qApp->styleSheet().isEmpty());
      QCOMPARE(Corner(main.Navigator()), navigatorBefore);
      // Quitting no longer asks, though pages are open.
      QVERIFY(main.close());
      QVERIFY(prompts_.Asked.empty());
    }
    TMainForm again({}, Ini());
    QCOMPARE(again.Options().BackgroundColor, 0x00FFFFu);
    QCOMPARE(again.Proc().UndoLimit(), 1);
    QCOMPARE(again.Options().RecentFileNumber, 2);
    QVERIFY(again.Options().SkinEnabled);
    // With the skin enabled at start, the application gets a style sheet; it is cleared below so
    // later tests start unstyled.
    QVERIFY(!qApp->styleSheet().isEmpty());
    QCOMPARE(Corner(again.Navigator()), qRgb(255, 255, 0));
    qApp->setStyleSheet({});
  }

  void cancelChangesNothing() {
    TMainForm main({}, Ini());
    const TEditorOptions before = main.Options();
    // When no ini exists both reads are empty and still compare equal.
    const QByteArray iniBefore = ReadAll(Ini());
    QVERIFY(RunOptions(main, ChangeEverything, false));
    QVERIFY(SameOptions(main.Options(), before));
    // The background and undo limit a start from this empty folder gives.
    QCOMPARE(main.ViewState().BackgroundColor, 0xA4A0A0u);
    QCOMPARE(main.Proc().UndoLimit(), 5);
    QCOMPARE(ReadAll(Ini()), iniBefore);
  }

  void undoLimitOneKeepsOnlyTheLastStep() {
    TMainForm main({}, Ini());
    const int page = main.Pages().Append();
    // An 8-bit gray page, so the first byte of a scanline is a level from 0 to 255.
    main.Pages().Bitmap(page).Allocate(8, 8, ie8g);
    main.Pages().Bitmap(page).Fill(0xFFFFFF);
    main.ShowPage(page);
    // Reads the view's bitmap, so undo results show as displayed.
    auto level = [&] { return main.ViewState().Bitmap.GetScanline(0)[0]; };
    Negative(main.Proc());  // white to black
    Negative(main.Proc());  // and back
    // Both steps are kept under the limit in force at start.
    QCOMPARE(main.Proc().History().UndoCount(), 2);
    QVERIFY(RunOptions(
        main, [](TOptionForm& f) { f.rseMaxUndoCount->setValue(1); }, true));
    Negative(main.Proc());  // the next operation: black
    QCOMPARE(level(), 0);
    // Three steps were done, but the limit of one keeps only the last.
    QCOMPARE(main.Proc().History().UndoCount(), 1);
    QVERIFY(main.Proc().Undo());
    QCOMPARE(level(), 255);
    // No step is left, so the second undo fails and the level stays 255.
    QVERIFY(!main.Proc().Undo());
    QCOMPARE(level(), 255);
  }

  void selectAllAndNone() {
    TOptionForm form(TEditorOptions(), Ini());
    form.sbSelectAll->click();
    QCOMPARE(CheckedItems(form), 21);
    form.sbSelectNone->click();
    QCOMPARE(CheckedItems(form), 0);
    // Called directly: argument 1 checks every item, 0 (below) unchecks them all.
    form.sbSelectAllClick(1);
    form.sbApplyFileReg->click();
    // Every extension of every one of the 21 items must now be registered.
    for (const QString& item : TOptionForm::FileTypeItems())
      for (const QString& e : TOptionForm::ItemExtensions(item))
        QVERIFY2(IsOpenWithRegistered(e, Verb()), qPrintable(e));
    form.sbSelectAllClick(0);
    form.BitBtn1->click();
    // Unchecking all items and pressing OK removes every association file from the test's folders.
    QVERIFY(!QFile::exists(dir_.filePath("data/applications/" + OpenWithDesktopId(Verb()))));
    QVERIFY(!QFile::exists(dir_.filePath("config/mimeapps.list")));
  }
};

// QTEST_MAIN builds the QApplication that the widgets and activeModalWidget need.
QTEST_MAIN(TestOptionForm)
#include "tst_optionfrm.moc"
