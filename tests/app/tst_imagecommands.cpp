// Folivo — multi-page TIFF editor.
// The image commands in the main window: the selected-pages pattern and its
// order, undo and redo with their limit and their page, blur of the current
// page's selection, the pop-up menus, the resize, deskew, levels and
// brightness commands with their dialogs, and every command's pages equal to
// folivo-tool's for the same operation.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/commands/imagecommands.h"
#include "app/mainfrm.h"
#include "app/statusbar.h"
#include "dialogs/brightcontrastfrm.h"
#include "dialogs/correctfrm.h"
#include "dialogs/levelfrm.h"
#include "dialogs/resizefrm.h"
#include "formats/pagelist.h"
#include "formats/tiffpages.h"
#include "formats/tiffwriter.h"
#include "platform/errortext.h"
#include "platform/inifile.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/spinedit.h"
#include "platform/widgets/userprompts.h"
#include "processing/sharpen.h"
#include "processing/tone.h"
#include "processing/viewstate.h"
#include "tests/processing/fixtures.h"

using namespace folivo;

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Answers the modal dialog of type T that a command opens: once it shows,
// fill runs on it (and closes it). Counts the dialogs it saw.
template <class T>
class TDialogAnswer {
 public:
  explicit TDialogAnswer(std::function<void(T&)> fill) : fill_(std::move(fill)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dialog || dialog == last_) return;
      last_ = dialog;
      ++shown;
      fill_(*dialog);
    });
    timer_.start();
  }
  int shown = 0;

 private:
  std::function<void(T&)> fill_;
  QTimer timer_;
  T* last_ = nullptr;
};

// A page whose every pixel differs from its neighbours, so that each
// operation leaves a mark: 24-bit noise, or 1-bit stripes.
void Noise(TIEBitmap& page, int w, int h, unsigned seed) {
  test::MakeRandom(page, w, h, ie24RGB, seed);
}

bool Same(const TIEBitmap& a, const TIEBitmap& b) {
  return test::SamePixels(a, b);
}

// Records the order in which pages are written back.
struct TChanges : TPageListObserver {
  std::vector<int> Pages;
  void PageChanged(int index) override { Pages.push_back(index); }
};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestImageCommands : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  QString File(const char* name) const { return dir_.filePath(name); }

  // Pages of 24-bit noise, widths as given, height 6 (page i seeded with i).
  void AddPages(TMainForm& form, const std::vector<int>& widths) {
    for (int w : widths) {
      const int i = form.Pages().Append();
      Noise(form.Pages().Bitmap(i), w, 6, static_cast<unsigned>(i + 1));
    }
  }
  // Adds the pages to the selection in this order.
  static void SelectInOrder(TMainForm& form, const std::vector<int>& order) {
    form.Pages().MultiSelecting = true;
    for (int p : order) form.Pages().Select(p);
    form.Pages().MultiSelecting = false;
  }
  // A copy of every page of the list.
  std::vector<std::unique_ptr<TIEBitmap>> Copies(TMainForm& form) {
    std::vector<std::unique_ptr<TIEBitmap>> copies;
    for (int i = 0; i < form.Pages().PageCount(); ++i) {
      copies.push_back(std::make_unique<TIEBitmap>());
      copies.back()->Assign(form.Pages().Bitmap(i));
    }
    return copies;
  }

  // Two pages a scan could give: a 1-bit page with a dark margin and
  // slanted strokes, and a 24-bit page of smooth colour with noise and a
  // dark margin; the 1-bit one in Group 4, the colour one in LZW.
  void WriteScanFixture(const QString& path) {
    TPageList pages;
    int i = pages.Append();
    TIEBitmap& bits = pages.Bitmap(i);
    bits.Allocate(240, 160, ie1g);
    bits.Fill(1);
    for (int y = 0; y < 160; ++y) {
      uint8_t* row = bits.GetScanline(y);
      for (int x = 0; x < 240; ++x) {
        const bool margin = x < 9 || y < 7;
        const bool stroke = (y % 20) < 3 && x > 30 && x < 220 && ((x + y / 4) % 17) < 12;
        const int sy = y - x / 25;  // a slant of about 2 degrees
        const bool slanted = sy > 40 && (sy % 24) < 2 && x > 20;
        if (margin || stroke || slanted) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      }
    }
    pages.Params(i).TiffCompression = tcG4Fax;
    pages.Params(i).BitsPerSample = 1;
    pages.Params(i).SamplesPerPixel = 1;
    i = pages.Append();
    TIEBitmap& colour = pages.Bitmap(i);
    colour.Allocate(200, 150, ie24RGB);
    std::mt19937 rng(7);
    for (int y = 0; y < 150; ++y) {
      uint8_t* p = colour.GetScanline(y);
      for (int x = 0; x < 200; ++x, p += 3) {
        const bool margin = x > 190 || y > 142;
        const int n = static_cast<int>(rng() % 9);
        p[0] = static_cast<uint8_t>(margin ? 20 : 60 + x / 2 + n);
        p[1] = static_cast<uint8_t>(margin ? 25 : 90 + y / 2 + n);
        p[2] = static_cast<uint8_t>(margin ? 22 : 120 + (x + y) / 5 + n);
      }
    }
    pages.Params(i).TiffCompression = tcLzw;
    TIOProgress progress;
    QVERIFY(SaveTiffPages(pages, path.toStdString(), progress));
  }

 private slots:
  void init() {
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  // Pages 2, 5 and 3 selected in that order are handled in that order, and
  // the view ends on page 3; the pages not selected stay as they were.
  void selectedPagesInSelectionOrder() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12, 13, 14, 15});
    const auto before = Copies(form);
    SelectInOrder(form, {2, 5, 3});
    TChanges changes;
    form.Pages().AddObserver(&changes);
    form.ImageCommands().sbRotate1Click(1);
    form.Pages().RemoveObserver(&changes);
    QCOMPARE(changes.Pages, (std::vector<int>{2, 5, 3}));
    for (int p : {2, 5, 3}) {
      QCOMPARE(form.Pages().FullWidth(p), 6);
      QCOMPARE(form.Pages().FullHeight(p), 10 + p);
    }
    for (int p : {0, 1, 4}) QVERIFY(Same(form.Pages().Bitmap(p), *before[p]));
    QCOMPARE(form.ViewState().Bitmap.Height(), 13);
    QVERIFY(Same(form.ViewState().Bitmap, form.Pages().Bitmap(3)));
    QVERIFY(form.WaitForm() == nullptr);
    QVERIFY(prompts_.Asked.empty());
  }

  // The status bar's progress goes when a command ends, also when the
  // operation's own progress stopped short of 100.
  void progressIsClearedAfterwards() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11, 12});
    for (const std::vector<int>& selection : {std::vector<int>{1}, std::vector<int>{0, 2}}) {
      SelectInOrder(form, selection);
      form.StatusPanels().SetProgress(57);
      form.ImageCommands().sbRotate1Click(4);
      QCOMPARE(form.StatusPanels().Progress(), -1);
      form.Pages().DeselectAll();
    }
  }

  // Without a page nothing runs and nothing is said; with pages but none
  // selectable the command explains itself.
  void guardOfTheSelection() {
    TMainForm form({}, Ini());
    form.ImageCommands().sbRotate1Click(6);
    QVERIFY(prompts_.Asked.empty());
    AddPages(form, {10, 11});
    // No selection: every page is selected and handled.
    const auto before = Copies(form);
    form.ImageCommands().sbRotate1Click(6);
    QCOMPARE(form.Pages().SelectedCount(), 2);
    for (int p = 0; p < 2; ++p) QVERIFY(!Same(form.Pages().Bitmap(p), *before[p]));
    // An unknown tag runs nothing but still stores the page back.
    const auto inverted = Copies(form);
    form.ImageCommands().sbRotate1Click(13);
    for (int p = 0; p < 2; ++p) QVERIFY(Same(form.Pages().Bitmap(p), *inverted[p]));
    QVERIFY(prompts_.Asked.empty());
  }

  // A one-click command, undone and redone through the buttons and the menu
  // entries; the four controls follow the two lists.
  void undoAndRedoOfAOneClickCommand() {
    TMainForm form({}, Ini());
    AddPages(form, {9, 8});
    form.Pages().Select(1);
    form.ShowPage(1);
    const auto before = Copies(form);
    auto enabled = [&form] {
      return QList<bool>{form.Button("sbUndo")->isEnabled(), form.Action("mnUndo")->isEnabled(),
                         form.Button("sbRedo")->isEnabled(), form.Action("mnRedo")->isEnabled()};
    };
    form.Button("sbNegative")->click();
    QVERIFY(!Same(form.Pages().Bitmap(1), *before[1]));
    TIEBitmap inverted;
    inverted.Assign(form.Pages().Bitmap(1));
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false}));
    form.Action("mnUndo")->trigger();
    QVERIFY(Same(form.Pages().Bitmap(1), *before[1]));
    QVERIFY(Same(form.ViewState().Bitmap, *before[1]));
    QCOMPARE(enabled(), (QList<bool>{false, false, true, true}));
    form.Button("sbRedo")->click();
    QVERIFY(Same(form.Pages().Bitmap(1), inverted));
    QCOMPARE(enabled(), (QList<bool>{true, true, false, false}));
    QVERIFY(Same(form.Pages().Bitmap(0), *before[0]));
  }

  // Limit 2: three operations on one page leave the last two snapshots.
  void undoLimitTwo() {
    {
      TIniFile ini(Ini().toStdString());
      ini.WriteInteger("Parameter", "UndoCount", 2);
    }
    TMainForm form({}, Ini());
    AddPages(form, {10});
    form.Pages().Select(0);
    for (int i = 0; i < 3; ++i) form.ImageCommands().sbRotate1Click(1);
    // Snapshots before each turn: 10, 6, 10 wide; the last two stay.
    QCOMPARE(form.Proc().History().UndoCount(), 2);
    QCOMPARE(form.Proc().History().UndoEntry(0).Snapshot->Width(), 6);
    QCOMPARE(form.Proc().History().UndoEntry(1).Snapshot->Width(), 10);
    form.ImageCommands().sbUndoClick();
    form.ImageCommands().sbUndoClick();
    form.ImageCommands().sbUndoClick();  // nothing left
    QCOMPARE(form.Pages().FullWidth(0), 6);
  }

  // Two pages: the history is emptied between them, so only the last page
  // can be undone, and the first keeps its change.
  void historyIsEmptiedBetweenPages() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 11});
    const auto before = Copies(form);
    SelectInOrder(form, {0, 1});
    form.ImageCommands().sbRotate1Click(5);
    QCOMPARE(form.Proc().History().UndoCount(), 1);
    form.ImageCommands().sbUndoClick();
    QVERIFY(Same(form.Pages().Bitmap(1), *before[1]));
    QVERIFY(!Same(form.Pages().Bitmap(0), *before[0]));
    QCOMPARE(form.Proc().History().UndoCount(), 0);
  }

  // Blur changes only the selection of the page on show, whatever else is
  // selected, and the page is not reloaded first.
  void blurOfTheSelectionOnTheCurrentPageOnly() {
    TMainForm form({}, Ini());
    AddPages(form, {40, 40, 40});
    for (int p : {0, 1, 2}) Noise(form.Pages().Bitmap(p), 40, 30, p + 3);
    SelectInOrder(form, {0, 2});
    form.ShowPage(2);
    const auto before = Copies(form);
    const TRect r{10, 5, 25, 20};
    form.ViewState().Select(r);
    // The engine's blurs of the same selection, one after the other.
    TViewState expected;
    expected.Bitmap.Assign(*before[2]);
    expected.Select(r);
    TImageProc proc(expected);
    const struct {
      int tag;
      double radius;
    } blurs[] = {{1, 1}, {2, 4}, {3, 20}, {9, 2}};
    for (auto b : blurs) {
      form.ImageCommands().mnBlur1Click(b.tag);
      Blur(proc, b.radius);
      QVERIFY2(Same(form.Pages().Bitmap(2), expected.Bitmap),
               qPrintable(QString("tag %1").arg(b.tag)));
      QCOMPARE(form.ViewState().Selection(), r);
    }
    const TIEBitmap& page = form.Pages().Bitmap(2);
    QVERIFY(!Same(page, *before[2]));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom)
          QVERIFY(std::memcmp(page.GetScanline(y) + 3 * x, before[2]->GetScanline(y) + 3 * x, 3) ==
                  0);
    QVERIFY(Same(form.Pages().Bitmap(0), *before[0]));
    QVERIFY(Same(form.Pages().Bitmap(1), *before[1]));
  }

  // The rotate and blur pop-ups: their entries in order, opened below their
  // buttons, running their commands.
  void popUpMenus() {
    TMainForm form({}, Ini());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    AddPages(form, {10});
    form.Pages().Select(0);
    form.ShowPage(0);
    struct TRow {
      QString text;
      int tag;
    };
    auto rows = [](QMenu& menu) {
      QList<TRow> r;
      for (QAction* a : menu.actions())
        r.push_back({a->isSeparator() ? QString("-") : a->text(), a->property("tag").toInt()});
      return r;
    };
    const QList<TRow> rotate = rows(form.ImageCommands().RotatePopup());
    const QList<TRow> wanted = {{U("左转90度(&A)"), 1},  {U("右转90度(&C)"), 3},
                                {U("转动180度(&B)"), 2}, {"-", 0},
                                {U("垂直翻转(&V)"), 4},  {U("水平翻转(&H)"), 5}};
    QCOMPARE(rotate.size(), wanted.size());
    for (int i = 0; i < wanted.size(); ++i) {
      QCOMPARE(rotate[i].text, wanted[i].text);
      QCOMPARE(rotate[i].tag, wanted[i].tag);
    }
    const QList<TRow> blur = rows(form.ImageCommands().BlurPopup());
    QCOMPARE(blur.size(), 3);
    QCOMPARE(blur[0].text, U("轻度模糊(&1)"));
    QCOMPARE(blur[2].text, U("重度模糊(&3)"));
    QCOMPARE(blur[2].tag, 3);

    QToolButton* button = form.Button("sbRotateDropDown");
    button->click();
    QMenu& menu = form.ImageCommands().RotatePopup();
    QTRY_VERIFY(menu.isVisible());
    QCOMPARE(menu.pos(), button->mapToGlobal(QPoint(0, button->height())));
    menu.hide();
    menu.actions()[1]->trigger();  // right 90
    QCOMPARE(form.Pages().FullWidth(0), 6);
    form.Button("SpeedButton1")->click();
    QTRY_VERIFY(form.ImageCommands().BlurPopup().isVisible());
    form.ImageCommands().BlurPopup().hide();
    // The Image menu's rotate entries run the same command.
    form.Action("mnRotate180")->trigger();
    QCOMPARE(form.Pages().FullWidth(0), 6);
    QCOMPARE(form.Proc().History().UndoCount(), 2);
  }

  // A double click on the empty view opens the image browser, as its
  // command does.
  void doubleClickWithoutPagesAsksForTheBrowser() {
    TMainForm form({}, Ini());
    QAction* browse = form.Action("mnBrowse");
    QVERIFY(browse);
    QSignalSpy asked(browse, &QAction::triggered);
    browse->setEnabled(true);
    // The browser it opens is modal: closed as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
    });
    closer.start(10);
    emit form.PageView().DoubleClicked();
    QCOMPARE(asked.count(), 1);
  }

  void resizeCommand() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 10, 10});
    Noise(form.Pages().Bitmap(0), 1000, 800, 1);
    Noise(form.Pages().Bitmap(1), 500, 500, 2);
    Noise(form.Pages().Bitmap(2), 300, 900, 3);
    // Cancel: nothing changes, nothing is written.
    {
      TDialogAnswer<TResizeForm> answer([](TResizeForm& f) { f.reject(); });
      form.ImageCommands().sbResizeClick();
      QCOMPARE(answer.shown, 1);
    }
    QCOMPARE(form.Pages().FullWidth(0), 1000);
    QVERIFY(!QFile::exists(Ini()) || !ReadAll(Ini()).contains("[Resize]"));
    // Longer side 1000, only shrinking: the square page and the 1000 x 800
    // page stay; the tall one stays too (900 < 1000).
    {
      TDialogAnswer<TResizeForm> answer([](TResizeForm& f) {
        f.RxToSize->setValue(1000);
        f.cbApplyOption->setCurrentIndex(1);
        f.accept();
      });
      form.ImageCommands().sbResizeClick();
    }
    QCOMPARE(form.Pages().FullWidth(0), 1000);
    QCOMPARE(form.Pages().FullWidth(1), 500);
    QCOMPARE(form.Pages().FullHeight(2), 900);
    QCOMPARE(form.Proc().History().UndoCount(), 0);  // nothing was resampled
    // Every size: the settings of last time come back, the side changes.
    {
      TDialogAnswer<TResizeForm> answer([](TResizeForm& f) {
        QCOMPARE(f.ToSize(), 1000);
        QCOMPARE(f.ApplyOption(), 1);
        f.cbApplyOption->setCurrentIndex(0);
        f.cbSample->setCurrentIndex(10);
        f.accept();
      });
      form.ImageCommands().sbResizeClick();
    }
    QCOMPARE(form.Pages().FullWidth(0), 1000);  // already that size
    QCOMPARE(form.Pages().FullWidth(1), 1000);
    QCOMPARE(form.Pages().FullHeight(1), 1000);
    QCOMPARE(form.Pages().FullWidth(2), 333);
    QCOMPARE(form.Pages().FullHeight(2), 1000);
    const TIniFile ini(Ini().toStdString());
    QCOMPARE(ini.ReadInteger("Resize", "ToSize", 0), 1000);
    QCOMPARE(ini.ReadInteger("Resize", "SampleMethod", 0), 10);
    QCOMPARE(ini.ReadInteger("Resize", "ApplyOption", -1), 0);
  }

  // The deskew dialog, its settings and the skip flag: cancel changes
  // nothing; OK with the box ticked hides it for the next commands, which
  // run with the settings confirmed last.
  void deskewCommandAndItsSkipFlag() {
    TMainForm form({}, Ini());
    AddPages(form, {10});
    form.Pages().Select(0);
    const auto before = Copies(form);
    {
      TDialogAnswer<TCorrectForm> answer([](TCorrectForm& f) {
        f.cbDontPrompt->setChecked(true);
        f.reject();
      });
      form.ImageCommands().sbCorrectClick();
      QCOMPARE(answer.shown, 1);
    }
    QVERIFY(!form.ImageCommands().DeskewSkip());
    QVERIFY(!ReadAll(Ini()).contains("[Correct]"));
    QVERIFY(Same(form.Pages().Bitmap(0), *before[0]));
    {
      TDialogAnswer<TCorrectForm> answer([](TCorrectForm& f) {
        f.rseRange->setValue(8);
        f.cbPrecision->setCurrentIndex(2);
        f.cbDontPrompt->setChecked(true);
        f.accept();
      });
      form.ImageCommands().sbCorrectClick();
      QCOMPARE(answer.shown, 1);
    }
    QVERIFY(form.ImageCommands().DeskewSkip());
    for (int run = 0; run < 2; ++run) {
      TDialogAnswer<TCorrectForm> unexpected([](TCorrectForm& f) { f.reject(); });
      form.ImageCommands().sbCorrectClick();
      QCoreApplication::processEvents();
      QCOMPARE(unexpected.shown, 0);
    }
    const TIniFile ini(Ini().toStdString());
    QCOMPARE(ini.ReadInteger("Correct", "Range", 0), 8);
    QCOMPARE(ini.ReadInteger("Correct", "Precision", 0), 2);
  }

  // Levels: the preview shows on the page view only; cancel puts the page
  // back; OK changes every selected page alike, previewed or not, with no
  // undo entry.
  void levelsCommand() {
    TMainForm form({}, Ini());
    AddPages(form, {20, 21, 22});
    SelectInOrder(form, {0, 1, 2});
    form.ShowPage(1);
    const auto before = Copies(form);
    {
      TDialogAnswer<TLevelForm> answer([&](TLevelForm& f) {
        f.ImageMouseDown(0, QPoint(0, 0));
        f.ImageMouseMove(0, QPoint(40, 0));
        f.ImageMouseUp(0);
        QVERIFY(!Same(form.ViewState().Bitmap, *before[1]));
        f.reject();
      });
      form.ImageCommands().sbLevelClick();
      QCOMPARE(answer.shown, 1);
    }
    QVERIFY(Same(form.ViewState().Bitmap, *before[1]));
    for (int p : {0, 1, 2}) QVERIFY(Same(form.Pages().Bitmap(p), *before[p]));
    {
      TDialogAnswer<TLevelForm> answer([](TLevelForm& f) {
        f.cbChannel->setCurrentIndex(1);
        f.ImageMouseDown(0, QPoint(0, 0));
        f.ImageMouseMove(0, QPoint(52, 0));
        f.ImageMouseUp(0);
        f.accept();
      });
      form.ImageCommands().sbLevelClick();
    }
    TLevelsClass levels;
    levels.ResetChannels();
    levels.SetBlackPoint(1, 50);
    for (int p : {0, 1, 2}) {
      TIEBitmap expected;
      expected.Assign(*before[p]);
      levels.ApplyToBitmap(expected);
      QVERIFY2(Same(form.Pages().Bitmap(p), expected), qPrintable(QString::number(p)));
    }
    QCOMPARE(form.Proc().History().UndoCount(), 0);
    QVERIFY(form.WaitForm() == nullptr);
  }

  void brightnessCommand() {
    TMainForm form({}, Ini());
    AddPages(form, {20, 21, 22, 23});
    SelectInOrder(form, {3, 1, 0});
    form.ShowPage(3);
    const auto before = Copies(form);
    {
      TDialogAnswer<TBrightContrastForm> answer([&](TBrightContrastForm& f) {
        f.BrightSlider->setValue(90);
        f.BrightSliderChanged();
        f.GammaSlider->setValue(40);
        f.BrightSliderChanged();
        QVERIFY(!Same(form.ViewState().Bitmap, *before[3]));
        f.reject();
      });
      form.ImageCommands().mnBrightContrastClick();
      QCOMPARE(answer.shown, 1);
    }
    QVERIFY(Same(form.ViewState().Bitmap, *before[3]));
    for (int p = 0; p < 4; ++p) QVERIFY(Same(form.Pages().Bitmap(p), *before[p]));
    {
      TDialogAnswer<TBrightContrastForm> answer([](TBrightContrastForm& f) {
        f.BrightSlider->setValue(-30);
        f.ContrastSlider->setValue(50);
        f.GammaSlider->setValue(110);
        f.accept();
      });
      form.ImageCommands().mnBrightContrastClick();
    }
    for (int p = 0; p < 4; ++p) {
      TViewState v;
      v.Bitmap.Assign(*before[p]);
      TImageProc proc(v);
      if (p != 2) {
        AdjustBrightnessContrastSaturation(proc, -30, 50, 0);
        GammaCorrect(proc, 0.5, 7);
      }
      QVERIFY2(Same(form.Pages().Bitmap(p), v.Bitmap), qPrintable(QString::number(p)));
    }
    QCOMPARE(form.Proc().History().UndoCount(), 0);
  }

  // Automatic contrast on a page of grays 60 and 180 stretches 30..220.
  void autoContrastFigures() {
    TMainForm form({}, Ini());
    const int i = form.Pages().Append();
    std::vector<std::vector<int>> rows(16, std::vector<int>(16, 60));
    for (int y = 8; y < 16; ++y) rows[y].assign(16, 180);
    test::MakeGray24(form.Pages().Bitmap(i), rows);
    form.Button("sbAE")->click();
    const auto t = HistEqualizeTable(30, 220);
    QCOMPARE(test::Gray(form.Pages().Bitmap(0))[0][0], int(t[60]));
    QCOMPARE(test::Gray(form.Pages().Bitmap(0))[15][0], int(t[180]));
  }

  // An operation that fails ends the loop: pages done keep their change,
  // the busy window goes, and the user reads why in Chinese.
  void failureEndsTheLoopAndIsShown() {
    TMainForm form({}, Ini());
    AddPages(form, {10, 10, 10});
    // Widening page 1 (1 x 200000) to 10000 would make it 10000 x 2^30: no
    // memory has room for that.
    Noise(form.Pages().Bitmap(0), 1000, 1, 1);
    Noise(form.Pages().Bitmap(1), 1, 200000, 2);
    Noise(form.Pages().Bitmap(2), 1000, 1, 3);
    const auto before = Copies(form);
    SelectInOrder(form, {0, 1, 2});
    TDialogAnswer<TResizeForm> answer([](TResizeForm& f) {
      f.cbWhichSide->setCurrentIndex(2);
      f.RxToSize->setValue(10000);
      f.cbApplyOption->setCurrentIndex(0);
      f.accept();
    });
    form.ImageCommands().sbResizeClick();
    QCOMPARE(form.Pages().FullWidth(0), 10000);
    QVERIFY(Same(form.Pages().Bitmap(1), *before[1]));
    QVERIFY(Same(form.Pages().Bitmap(2), *before[2]));
    QVERIFY(form.WaitForm() == nullptr);
    QVERIFY(form.centralWidget()->isEnabled());
    QCOMPARE(prompts_.Asked.size(), size_t{1});
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QCOMPARE(prompts_.Asked[0].Text, ErrorText(std::bad_alloc()));
    QVERIFY(prompts_.Asked[0].Text.startsWith(U("内存不足")));
  }

  // One engine, two front ends: every command's pages equal folivo-tool's
  // for the same operation on the same pages.
  void pagesEqualTheCommandLine_data() {
    QTest::addColumn<QString>("handler");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("operation");
    const char* const ops[] = {"rotate:90",   "rotate:180",   "rotate:-90",   "flip:1",
                               "flip:0",      "negative",     "autocontrast", "sharpen",
                               "cropborders", "whitebalance", "bw",           "gray"};
    for (int tag = 1; tag <= 12; ++tag)
      QTest::newRow(ops[tag - 1]) << "sbRotate1Click" << tag << ops[tag - 1];
    QTest::newRow("resize") << "sbResizeClick" << 0 << "fit:0:0:150:7";
    QTest::newRow("deskew") << "sbCorrectClick" << 0 << "deskew:5:0.5";
    QTest::newRow("levels") << "sbLevelClick" << 0 << "levels:0:19:1:255";
    QTest::newRow("brightness") << "mnBrightContrastClick" << 0 << "brightness:40:20:2";
  }
  void pagesEqualTheCommandLine() {
    QFETCH(QString, handler);
    QFETCH(int, tag);
    QFETCH(QString, operation);
    const QString scan = File("scan.tif"), byTool = File("tool.tif"), byWindow = File("window.tif");
    WriteScanFixture(scan);
    const QString command =
        QString("%1 process %2 %3 %4 >/dev/null").arg(FOLIVO_TOOL, scan, byTool, operation);
    QCOMPARE(std::system(command.toLocal8Bit().constData()), 0);

    TMainForm form({}, Ini());
    form.LoadDocumentFile(scan);
    QCOMPARE(form.Pages().PageCount(), 2);
    form.Pages().SelectAll();
    TDialogAnswer<TResizeForm> resize([](TResizeForm& f) {
      f.cbWhichSide->setCurrentIndex(0);
      f.cbApplyOption->setCurrentIndex(0);
      f.cbSample->setCurrentIndex(7);
      f.RxToSize->setValue(150);
      f.accept();
    });
    TDialogAnswer<TCorrectForm> deskew([](TCorrectForm& f) {
      f.rseRange->setValue(5);
      f.cbPrecision->setCurrentIndex(1);
      f.accept();
    });
    TDialogAnswer<TLevelForm> levels([](TLevelForm& f) {
      f.ImageMouseDown(0, QPoint(0, 0));
      f.ImageMouseMove(0, QPoint(20, 0));  // black point 19
      f.ImageMouseUp(0);
      f.accept();
    });
    TDialogAnswer<TBrightContrastForm> brightness([](TBrightContrastForm& f) {
      f.BrightSlider->setValue(40);
      f.ContrastSlider->setValue(20);
      f.GammaSlider->setValue(50);  // gamma 2
      f.accept();
    });
    QVERIFY(form.RunCommand(handler, tag));
    QVERIFY(prompts_.Asked.empty());

    // Saved, the pages are those the tool wrote, byte for byte.
    TIOProgress progress;
    QVERIFY(SaveTiffPages(form.Pages(), byWindow.toStdString(), progress));
    TPageList window, tool;
    QCOMPARE(LoadTiffPages(window, byWindow.toStdString(), progress), 2);
    QCOMPARE(LoadTiffPages(tool, byTool.toStdString(), progress), 2);
    for (int p = 0; p < 2; ++p) {
      const TIEBitmap& a = window.Bitmap(p);
      const TIEBitmap& b = tool.Bitmap(p);
      QVERIFY2(Same(a, b), qPrintable(QString("page %1: %2x%3 f%4 against %5x%6 f%7")
                                          .arg(p)
                                          .arg(a.Width())
                                          .arg(a.Height())
                                          .arg(a.PixelFormat())
                                          .arg(b.Width())
                                          .arg(b.Height())
                                          .arg(b.PixelFormat())));
    }
    QCOMPARE(ReadAll(byWindow), ReadAll(byTool));
  }
};

QTEST_MAIN(TestImageCommands)
#include "tst_imagecommands.moc"
