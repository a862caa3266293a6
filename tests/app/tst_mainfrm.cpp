// Folivo — multi-page TIFF editor.
// The main window: layout texts, settings, title and status bar, busy window, quitting.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/commandregistry.h"
#include "app/commands/documentcommands.h"
#include "app/commands/historycommands.h"
#include "app/commands/imagecommands.h"
#include "app/commands/viewcommands.h"
#include "app/commandtable.h"
#include "app/mainfrm.h"
#include "app/statusbar.h"
#include "app/waitfrm.h"
#include "platform/inifile.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/translations.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {
// Converts UTF-8 literals so that the Chinese texts in the expectations compare equal to the
// QString values the window builds.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
// Eight spaces, which is what every status panel holds before anything is shown; the tests compare
// panel texts against it exactly.
const QString kBlank = "        ";
}  // namespace

// Each slot builds its own TMainForm against an ini file in a temporary directory. The init and
// cleanup slots run around every test, so written settings and scripted prompt answers never carry
// over from one test to the next.
class TestMainForm : public QObject {
  Q_OBJECT

 private:
  // QTemporaryDir removes the directory and its contents when the test object is destroyed.
  QTemporaryDir dir_;
  // Supplies scripted answers to the window's message prompts. Asked records each prompt that is
  // shown, so tests can check whether the user was asked and with which text and buttons.
  TScriptedPrompts prompts_;
  // Every test uses the same path; init deletes the file, so each form starts from defaults unless
  // the test writes keys first.
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  // Appends a page, allocates its bitmap, fills it with 0xFFFFFF and sets the TIFF parameters that
  // the status bar reads for its depth text. Bits times samples gives that depth, for example 8 ×
  // 3 = 24.
  void AddPage(TMainForm& form, int w, int h, int bits, int samples, TPagePixelFormat format) {
    int i = form.Pages().Append();
    form.Pages().Bitmap(i).Allocate(w, h, format);
    form.Pages().Bitmap(i).Fill(0xFFFFFF);
    form.Pages().Params(i).BitsPerSample = bits;
    form.Pages().Params(i).SamplesPerPixel = samples;
  }

 private slots:
  // Deleting the ini gives first-start state. A fresh TScriptedPrompts clears both the answers and
  // the Asked log before it is installed as the prompt handler.
  void init() {
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Uninstalls the scripted prompts after each slot, so the prompt layer no longer points at this
  // member.
  void cleanup() { TUserPrompts::Install(nullptr); }

  void firstStartUsesDefaultsAndQuitsWithoutAsking() {
    {
      // The inner scope destroys the form before the ini is read back, so whatever the window
      // writes on closing is on disk.
      TMainForm form({}, Ini());
      QVERIFY(form.windowState() & Qt::WindowMaximized);
      QVERIFY(!form.Options().SkinEnabled);
      QVERIFY(form.Options().ShowPageNumber);
      QVERIFY(!form.Options().ShowResolution);
      QVERIFY(form.Options().QuitConfirm);
      QCOMPARE(form.Options().RecentFileNumber, 5);
      QCOMPARE(form.Options().UndoLimit, 5);
      QCOMPARE(form.ViewState().BackgroundColor, 0xA4A0A0u);
      QCOMPARE(form.ViewState().Bitmap.Width(), 1);  // the emptied page view
      QCOMPARE(form.windowTitle(), U("【Folivo】"));
      QVERIFY(form.close());
    }
    // With no pages loaded, closing must not prompt even though QuitConfirm is on by default.
    QVERIFY(prompts_.Asked.empty());
    // Only the main window's own keys are written at exit.
    TIniFile ini(Ini().toStdString());
    // Exactly these five keys must be present, in this order; the option keys read at start are
    // not written back.
    QCOMPARE(ini.ReadSection("Parameter"),
             (std::vector<std::string>{"LastOpen", "LastSaved", "LastExport", "LastExportFormat",
                                       "LastSaveFormat"}));
    QCOMPARE(ini.ReadInteger("Parameter", "LastSaveFormat", -1), 0);
  }

  void settingsAreReadAtStart() {
    {
      // The keys are written in an inner scope, so the TIniFile is gone before the form opens the
      // same file.
      TIniFile ini(Ini().toStdString());
      ini.WriteString("Parameter", "BackgrdColor", "clSkyBlue");
      ini.WriteString("Parameter", "LastOpen", "/scan/a.tif");
      ini.WriteInteger("Parameter", "LastExportFormat", 3);
      ini.WriteInteger("Parameter", "LastSaveFormat", 2);
      ini.WriteBool("Parameter", "QuitConfirm", false);
      ini.WriteBool("Parameter", "ShowPageNumber", false);
      ini.WriteBool("Parameter", "ShowResolution", true);
      ini.WriteInteger("Parameter", "RecentFileNumber", 9);
      ini.WriteInteger("Parameter", "UndoCount", 12);
    }
    TMainForm form({}, Ini());
    // The colour is stored as a name and must come back as this numeric value.
    QCOMPARE(form.ViewState().BackgroundColor, 0xF0CAA6u);
    QCOMPARE(form.Options().LastOpen, QString("/scan/a.tif"));
    QCOMPARE(form.Options().ExportTypeIndex, 3);
    // LastSaveFormat was written as 2 above, yet the index keeps its default.
    QCOMPARE(form.Options().SaveTypeIndex, 0);  // never read
    QVERIFY(!form.Options().QuitConfirm);
    QVERIFY(!form.Options().ShowPageNumber);
    QVERIFY(form.Options().ShowResolution);
    QCOMPARE(form.Options().RecentFileNumber, 9);
    // The ini key is UndoCount, while the option field is UndoLimit.
    QCOMPARE(form.Options().UndoLimit, 12);
  }

  void badBackgroundColourFallsBack() {
    {
      TIniFile ini(Ini().toStdString());
      ini.WriteString("Parameter", "BackgrdColor", "not a colour");
    }
    TMainForm form({}, Ini());
    // An unparseable colour name leaves the same background as a first start.
    QCOMPARE(form.ViewState().BackgroundColor, 0xA4A0A0u);
  }

  void toolButtonsMatchTheirTexts() {
    TMainForm form({}, Ini());
    // Each row holds the object name, the expected text and the expected tool tip; an empty string
    // means the button must have none.
    const char* main[][3] = {
        {"sbBrowse", "浏览", "打开多页TIF图像文件"},
        {"sbOpenFile", "打开", "打开多页TIF图像文件"},
        {"sbSaveAs", "另存", "所有页面打包成一个TIF文件输出"},
        {"sbAcquire", "扫描", "从扫描仪进行扫描"},
        {"sbPrint", "打印", "打印输出"},
        {"sbExportPage", "导出", "把每个页面导出成一个独立图像文件"},
        {"sbRotateDropDown", "旋转", "旋转和翻转图像"},
        {"sbResize", "缩放", "自动调整图像的长宽大小"},
        {"sbNegative", "反色", "黑白反色"},
        {"sbCorrect", "倾斜", "自动识别和校正图像的倾斜角度"},
        {"sbAE", "自动对比", "自动调节图像的对比度"},
        {"sbLevel", "色阶", "调整图像的色阶"},
        {"sbSelectAll", "全选", "选择所有页面"},
        {"sbInvertSelect", "反选", "页面反选"},
        {"SpeedButton8", "新增", "当前位置插入新页面新图像"},
        {"sbCropPage", "裁剪", "选定内容，双击完成裁剪"},
        {"SpeedButton1", "模糊", "对选择的区域进行模糊处理，若未选择区域则全图模糊"},
        {"sbNavigator", "", "图像导航，当显示大图时可实现快速定位"},
        {"sbZoomTo100", "", "100%大小查看"},
        {"sbPrevPage", "上一页", ""},
        {"sbNextPage", "下一页", ""},
    };
    for (auto& row : main) {
      QToolButton* b = form.Button(row[0]);
      // QVERIFY2 ends the slot and reports the button name before a null pointer could be used.
      QVERIFY2(b, row[0]);
      QCOMPARE(b->text(), U(row[1]));
      QCOMPARE(b->toolTip(), U(row[2]));
    }
    // The main tool table holds twelve definitions, fewer than the rows checked above.
    QCOMPARE(int(MainToolButtons().size()), 12);
    // Tags are kept as dynamic "tag" properties. QVariant::toInt yields 0 when the property is
    // missing, so an untagged button fails here.
    QCOMPARE(form.Button("sbNegative")->property("tag").toInt(), 6);
    QCOMPARE(form.Button("sbAE")->property("tag").toInt(), 7);
    // Cropping is a toggle: it stays down while the user selects the area.
    QVERIFY(form.Button("sbCropPage")->isCheckable());
    QCOMPARE(form.Button("sbOpenFile")->size(), QSize(50, 50));
  }

  void menusHoldTheirEntriesAndShortcuts() {
    TMainForm form({}, Ini());
    QStringList top;
    // Top-level menu texts in menu bar order, including the & mnemonic markers.
    for (QAction* a : form.menuBar()->actions()) top << a->text();
    QCOMPARE(top, (QStringList{U("文件(&F)"), U("编辑(&E)"), U("页面(&P)"), U("图像(&G)"),
                               U("工具(&T)"), U("帮助(&H)")}));
    // Each row holds the action name, its text and its shortcut in QKeySequence's portable text
    // form; an empty string means no shortcut.
    const char* entries[][3] = {
        {"mnOpenFile", "打开(&O)...", "Ctrl+O"},
        {"mnSaveAs", "另存(&S)...", "Ctrl+S"},
        {"mnUndo", "撤消(&U)", "Ctrl+Z"},
        {"mnRedo", "重做(&R)", "Ctrl+Y"},
        {"mnCopyImage", "复制页面图像(&C)", "Ctrl+C"},
        {"mnPasteImage", "粘贴为新页面(&N)", "Ctrl+V"},
        {"mnSelectAll", "全选", "Ctrl+A"},
        {"mnInvertSelect", "反选", "Ctrl+I"},
        {"mnQuickCountPage", "快速统计和拆分TIF页面(&T)", "F3"},
        {"mnQuit", "退出(&Q)", ""},
        {"mnAbout", "关于(&A)...", ""},
        {"mnBrightContrast", "亮度/对比度/Gamma调整(&B)...", ""},
    };
    for (auto& row : entries) {
      QAction* a = form.Action(row[0]);
      QVERIFY2(a, row[0]);
      QCOMPARE(a->text(), U(row[1]));
      QCOMPARE(a->shortcut().toString(), QString::fromLatin1(row[2]));
    }
    // Rotate entries carry the tags 1, 3, 2, 4, 5 in menu order.
    QStringList order = {"mnRotateLeft", "mnRotateRight", "mnRotate180", "mnFlipVertical",
                         "mnFlipHorizontal"};
    QList<int> tags;
    for (const QString& n : order) tags << form.Action(n)->property("tag").toInt();
    // The tags do not follow menu order: right rotation carries 3 and the 180° turn carries 2.
    QCOMPARE(tags, (QList<int>{1, 3, 2, 4, 5}));
    // Undo waits for a history; quitting works.
    QVERIFY(form.Action("mnQuit")->isEnabled());
    // A fresh form has no history, so undo starts disabled.
    QVERIFY(!form.Action("mnUndo")->isEnabled());
  }

  // Every handler name of the command tables has a command, or is listed as
  // not built yet; the controls follow (a misspelt name fails here instead
  // of leaving a control silently disabled).
  void everyHandlerNameResolves() {
    TMainForm form({}, Ini());
    QStringList names;
    // Records each button's handler name and checks that the button is enabled exactly when the
    // command registry finds a command for that handler. Undo and redo are left out of the enabled
    // check.
    auto tools = [&](std::span<const TToolButtonDef> defs) {
      for (const TToolButtonDef& d : defs) {
        names << d.Handler;
        QToolButton* b = form.Button(d.Name);
        QVERIFY2(b, d.Name);
        const bool built = static_cast<bool>(form.Commands().Find(d.Handler));
        // Undo and redo wait for a history.
        if (QString(d.Name) != "sbUndo" && QString(d.Name) != "sbRedo")
          QVERIFY2(b->isEnabled() == built, d.Name);
      }
    };
    tools(MainToolButtons());
    tools(PageListTopButtons());
    tools(PageListBottomButtons());
    tools(ViewToolButtons());
    // Menu definitions whose handler string is empty name no command and are skipped.
    for (auto defs : {MainMenu(), RotatePopupMenu(), BlurPopupMenu()})
      for (const TMenuDef& d : defs)
        if (*d.Handler) names << d.Handler;
    // Buttons and menu entries share handlers, so duplicates are dropped and each name is checked
    // once.
    names.removeDuplicates();
    for (const QString& name : names) {
      const bool built = static_cast<bool>(form.Commands().Find(name));
      const bool pending = PendingHandlers().contains(name);
      // Exactly one of built and pending must hold. A name that is both, or neither, fails and is
      // reported with its reason.
      QVERIFY2(built != pending, qPrintable(name + (built ? ": built and pending" : ": unknown")));
    }
    // Nothing is pending that no control uses.
    for (const QString& name : PendingHandlers()) QVERIFY2(names.contains(name), qPrintable(name));
  }

  // For 0, 1, 4 and 8 bits the expected text is 2 to the power of the bits (8 → 256). 32 and 48
  // show the bit count itself, and the other counts show the bit count with a "b" suffix.
  void depthTexts() {
    struct {
      int bits;
      const char* text;
    } cases[] = {{0, "1"},    {1, "2"},    {4, "16"},  {8, "256"}, {9, "9b"},
                 {24, "24b"}, {31, "31b"}, {32, "32"}, {48, "48"}};
    for (auto& c : cases) QCOMPARE(DepthText(c.bits), QString(c.text));
  }

  void titleAndPanels() {
    TMainForm form({}, Ini());
    QCOMPARE(form.StatusPanels().PanelText(0), kBlank);
    QCOMPARE(form.StatusPanels().PanelText(1), kBlank);
    QCOMPARE(form.StatusPanels().PanelText(2), kBlank);

    form.SetDocumentName("/scan/a.tif");
    AddPage(form, 1728, 2290, 1, 1, ie1g);
    AddPage(form, 30, 20, 8, 3, ie24RGB);
    AddPage(form, 30, 20, 16, 3, ie24RGB);
    // With no current page, panel 1 shows the page total and panel 2 stays blank.
    form.Pages().SetCurrentPage(-1);
    form.RefreshStatus();
    // The title appends only the file name, without its directory.
    QCOMPARE(form.windowTitle(), U("【Folivo】 - a.tif"));
    QCOMPARE(form.StatusPanels().PanelText(0), QString("/scan/a.tif"));
    QCOMPARE(form.StatusPanels().PanelText(1), U("总页数 3 "));
    QCOMPARE(form.StatusPanels().PanelText(2), kBlank);

    // The view still holds its 1-pixel image: no zoom is appended.
    const char* panel2[] = {"1728 x 2290 x 2", "30 x 20 x 24b", "30 x 20 x 48"};
    // With a page current, panel 1 shows position over total. Panel 2 shows width × height × depth
    // text: 1×1 gives "2", 8×3 = 24 gives "24b", and 16×3 = 48 gives "48".
    for (int page = 0; page < 3; ++page) {
      form.Pages().SetCurrentPage(page);
      form.RefreshStatus();
      QCOMPARE(form.StatusPanels().PanelText(1), QString(" %1/3 ").arg(page + 1));
      QCOMPARE(form.StatusPanels().PanelText(2), QString(panel2[page]));
    }
    // With a page in the view, its zoom follows.
    form.ViewState().Bitmap.Allocate(30, 20, ie24RGB);
    form.PageView().Update();
    form.PageView().SetShrinkToFit(false);
    form.PageView().SetZoom(150);
    form.RefreshStatus();
    QCOMPARE(form.StatusPanels().PanelText(2), QString("30 x 20 x 48 (150%)"));

    // Widths follow the texts: round((width + 5) × k).
    QFontMetrics m(form.StatusPanels().font());
    // Panel 1 scales by 1.5 and panel 2 by 1.1. For example, an advance of 100 px gives qRound(105
    // × 1.1) = qRound(115.5) = 116.
    QCOMPARE(form.StatusPanels().PanelWidth(1), qRound((m.horizontalAdvance(" 3/3 ") + 5) * 1.5));
    QCOMPARE(form.StatusPanels().PanelWidth(2),
             qRound((m.horizontalAdvance("30 x 20 x 48 (150%)") + 5) * 1.1));
  }

  void navigatorPanelTurnsWithThePage() {
    TMainForm form({}, Ini());
    form.ViewState().Bitmap.Allocate(300, 100, ie24RGB);
    form.RefreshStatus();
    // A 300×100 landscape page gives a 200×150 navigator, and a portrait page swaps the two sides.
    QCOMPARE(form.NavigatorPanel()->size(), QSize(200, 150));
    form.ViewState().Bitmap.Allocate(100, 300, ie24RGB);
    form.RefreshStatus();
    QCOMPARE(form.NavigatorPanel()->size(), QSize(150, 200));
  }

  void hintsGoToTheStatusBar() {
    TMainForm form({}, Ini());
    // A status tip puts the bar in message mode showing the tip; an empty tip returns it to the
    // panels.
    QStatusTipEvent show(U("打印输出"));
    QCoreApplication::sendEvent(&form, &show);
    QVERIFY(form.StatusPanels().MessageMode());
    QCOMPARE(form.StatusPanels().MessageText(), U("打印输出"));
    QStatusTipEvent hide{QString()};
    QCoreApplication::sendEvent(&form, &hide);
    QVERIFY(!form.StatusPanels().MessageMode());
  }

  void progressBarIsDrawnAfterThePanels() {
    TMainForm form({}, Ini());
    form.ShowProgress(40);
    TMainStatusBar& bar = form.StatusPanels();
    QCOMPARE(bar.Progress(), 40);
    // The bar starts one pixel past the three panel widths and spans y 4 to 19. Its width equals
    // the value, so 40 covers x through x+39, because a QRect built from points includes both
    // corners.
    int x = bar.PanelWidth(0) + bar.PanelWidth(1) + bar.PanelWidth(2) + 1;
    QCOMPARE(bar.ProgressRect(40), QRect(QPoint(x, 4), QPoint(x + 39, 19)));
    // Values above 100 are capped at a width of 100.
    QCOMPARE(bar.ProgressRect(250).width(), 100);
    form.RestoreStatus();
    // -1 means no progress bar is drawn.
    QCOMPARE(bar.Progress(), -1);
  }

  void busyWindowClosesWhenACommandThrows() {
    TMainForm form({}, Ini());
    try {
      // The guard shows the wait form and disables the central widget. Its destruction while the
      // exception unwinds closes the form and re-enables the widget, as the checks after the catch
      // show.
      TBusyGuard busy(form);
      QVERIFY(form.WaitForm());
      QCOMPARE(form.WaitForm()->Text(), U("请稍候，正在执行中……"));
      QCOMPARE(form.WaitForm()->size(), QSize(289, 71));
      QVERIFY(form.WaitForm()->Animating());
      QVERIFY(!form.centralWidget()->isEnabled());
      throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
    }
    QVERIFY(!form.WaitForm());
    QVERIFY(form.centralWidget()->isEnabled());
  }

  void quitAsksOnlyWithPagesAndTheOptionOn() {
    TMainForm form({}, Ini());
    AddPage(form, 10, 10, 1, 1, ie1g);
    // A single No answer keeps the window open, and the ini is not written until a later Yes lets
    // it close.
    prompts_.MessageAnswers = {pbNo};
    QVERIFY(!form.close());
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Text, U("现在退出 『Folivo』 吗？\n"));
    QCOMPARE(prompts_.Asked[0].Buttons, pbYes | pbNo);
    QVERIFY(!QFile::exists(Ini()));  // nothing saved while the window stays
    prompts_.MessageAnswers = {pbYes};
    QVERIFY(form.close());
    QVERIFY(QFile::exists(Ini()));
  }

  void quitDoesNotAskWithTheOptionOff() {
    {
      TIniFile ini(Ini().toStdString());
      ini.WriteBool("Parameter", "QuitConfirm", false);
    }
    TMainForm form({}, Ini());
    AddPage(form, 10, 10, 1, 1, ie1g);
    // With QuitConfirm off, a window holding pages closes without a prompt.
    QVERIFY(form.close());
    QVERIFY(prompts_.Asked.empty());
  }

  // Qt's own buttons and dialogs speak Chinese once the translations are in.
  void qtTextsAreChinese() {
    // Installs the translations into the application and reports success.
    QVERIFY(InstallChineseTranslations(*QCoreApplication::instance()));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), U("取消"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), U("查找范围："));
  }

  // The wheel scrolls by lines, not pixels; Ctrl + wheel zooms around the pointer.
  void wheelScrollsAndZooms() {
    TMainForm form({}, Ini());
    // Showing the window gives the viewport a real size. At 100% the 2480×3508 page is larger than
    // 800×600, so vertical scrolling is possible.
    form.resize(800, 600);
    form.show();
    AddPage(form, 2480, 3508, 1, 1, ie1g);
    form.Pages().Select(0);
    form.ShowPage(0);
    TImageView& view = form.PageView();
    view.SetShrinkToFit(false);
    view.SetZoom(100);
    QWidget* port = view.viewport();
    auto wheel = [&](QPointF at, int delta, Qt::KeyboardModifiers mods) {
      // An angle delta of (0, -120) is one notch down, and the pixel delta is empty, so the view
      // has to work from the angle delta.
      QWheelEvent e(at, port->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(port, &e);
    };
    const int top = view.verticalScrollBar()->value();
    wheel(QPointF(100, 100), -120, Qt::NoModifier);
    // One notch must move the bar by at least 60, well beyond a pixel-sized step.
    QVERIFY2(view.verticalScrollBar()->value() - top >= 60,
             qPrintable(QString::number(view.verticalScrollBar()->value() - top)));
    const QPointF at(200, 150);
    // The image point under the pointer is the visible rect's top-left plus the viewport offset
    // converted to image pixels by 100/zoom; at 100% that factor is 1.
    const QPointF before = view.VisibleImageRect().topLeft() + at * (100.0 / view.Zoom());
    wheel(at, 120, Qt::ControlModifier);
    // One Ctrl notch up zooms from 100 to 120.
    QVERIFY(qAbs(view.Zoom() - 120.0) < 1e-6);
    const QPointF after = view.VisibleImageRect().topLeft() + at * (100.0 / view.Zoom());
    // After zooming, the same image point must stay under the pointer to within 2 pixels of
    // Manhattan distance.
    QVERIFY2((after - before).manhattanLength() <= 2, qPrintable(QString("%1,%2 -> %3,%4")
                                                                     .arg(before.x())
                                                                     .arg(before.y())
                                                                     .arg(after.x())
                                                                     .arg(after.y())));
    // The panel is checked repeatedly while events are processed, so a status update that arrives
    // later still passes.
    QTRY_COMPARE(form.StatusPanels().PanelText(2), QString("2480 x 3508 x 2 (120%)"));
  }
};

// Creates the application and runs each private slot, with init and cleanup around it.
QTEST_MAIN(TestMainForm)
#include "tst_mainfrm.moc"
