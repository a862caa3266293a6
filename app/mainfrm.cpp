// Folivo — multi-page TIFF editor.
#include "app/mainfrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/browserlink.h"
#include "app/commands/documentcommands.h"
#include "app/commands/helpcommands.h"
#include "app/commands/historycommands.h"
#include "app/commands/imagecommands.h"
#include "app/commands/outputcommands.h"
#include "app/commands/toolscommands.h"
#include "app/commands/viewcommands.h"
#include "app/commandtable.h"
#include "app/documentload.h"
#include "app/statusbar.h"
#include "app/toolicons.h"
#include "app/waitfrm.h"
#include "formats/errors.h"
#include "platform/errortext.h"
#include "platform/inifile.h"
#include "platform/settingspath.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/imageview.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

constexpr int kDesignWidth = 811;       // pixels
constexpr int kDesignHeight = 608;      // pixels
constexpr int kMainToolBarHeight = 57;  // pixels
constexpr int kMainButtonSize = 50;     // pixels
constexpr int kLeftPanelWidth = 217;    // pixels
constexpr int kViewToolBarHeight = 35;  // pixels
constexpr int kNavigatorWidth = 150;    // pixels, at design
constexpr int kNavigatorHeight = 200;   // pixels, at design
// While busy, PumpEvents and the progress callback run the event loop at most once per this
// interval.
constexpr int kBusyPumpMs = 40;         // a busy command lets the window paint this often
const QString kBlank = QStringLiteral("        ");  // eight spaces: an empty panel

std::string U8(const QString& s) {
  return s.toStdString();
}
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// Bits per pixel as the status bar shows them. 0 to 8 become the colour count 2^n (1 gives 2, 8
// gives 256). 9 to 31 get a b suffix (24 gives 24b). Any other value is shown as the bare number.
QString DepthText(int n) {
  if (n >= 0 && n <= 8) return QString::number(1 << n);
  if (n >= 9 && n <= 31) return QString::number(n) + "b";
  return QString::number(n);
}

// The command groups register their handlers before BuildLayout and BuildMenus run. ConnectHandler
// looks each handler up when it makes a control, and it leaves the control disabled when no
// handler is found.
TMainForm::TMainForm(const QStringList& files, const QString& settingsPath, QWidget* parent)
    : QMainWindow(parent), settingsPath_(settingsPath) {
  document_ = std::make_unique<TDocumentCommands>(*this);
  view_ = std::make_unique<TViewCommands>(*this);
  history_ = std::make_unique<THistoryCommands>(*this);
  image_ = std::make_unique<TImageCommands>(*this);
  output_ = std::make_unique<TOutputCommands>(*this);
  tools_ = std::make_unique<TToolsCommands>(*this);
  help_ = std::make_unique<THelpCommands>(*this);
  document_->Register(commands_);
  view_->Register(commands_);
  history_->Register(commands_);
  image_->Register(commands_);
  output_->Register(commands_);
  tools_->Register(commands_);
  help_->Register(commands_);
  commands_.Add("mnQuitClick", [this] { mnQuitClick(); });
  commands_.SetErrorReport([this](const QString& text) { ShowError(text); });
  // The load is made before FormCreate, which loads the command-line files through it.
  // CloseAfterLoad closes through a zero-delay timer, so close() runs from the event loop after
  // the load has returned.
  load_ = std::make_unique<TDocumentLoad>(
      *this, TDocumentLoad::THooks{[this](bool loading) { SetLoadingCommands(loading); },
                                   [this] {
                                     // The busy window stays up; the window under it answers again.
                                     if (busyDepth_ == 1) {
                                       // Only when exactly one busy level is open; with nested
                                       // levels the window stays off until they end.
                                       centralWidget()->setEnabled(true);
                                       menuBar()->setEnabled(true);
                                     }
                                   },
                                   [this] { QTimer::singleShot(0, this, &QWidget::close); }});

  // The window is first centred at design size on the primary screen; FormCreate then maximises
  // it.
  resize(kDesignWidth, kDesignHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kDesignWidth / 2, kDesignHeight / 2));
  BuildLayout();
  BuildMenus();
  help_->SetMenuHints();
  // The first open command of the run starts the silent update check.
  document_->AfterOpenCommand = [this] { help_->OpenCommandRan(); };
  FormCreate(files);
}

TMainForm::~TMainForm() {
  // The image browser saves its settings through the window as it closes:
  // it goes while the window is whole, not with the other children after.
  qDeleteAll(findChildren<TBrowserLink*>(Qt::FindDirectChildrenOnly));
  viewState_.OnChanged = nullptr;
  // The page-list model observes pages_; it must go before the list does.
  delete ImageEMV;
  ImageEMV = nullptr;
  model_.reset();
}

void TMainForm::FormCreate(const QStringList& files) {
  ApplyFontRule(*this);
  // The hint handler is event(): status tips of menus and buttons arrive there.
  documentName_.clear();
  // When no path is given, the settings file is derived from the program's own file path.
  if (settingsPath_.isEmpty())
    settingsPath_ = Q(SettingsFilePath(U8(QCoreApplication::applicationFilePath())));
  programFolder_ = QFileInfo(settingsPath_).absolutePath();
  if (!programFolder_.endsWith('/')) programFolder_ += '/';
  // LoadSettings sets the view's and navigator's colours, so BuildLayout must already have run.
  LoadSettings();
  if (options_.SkinEnabled) qApp->setStyleSheet(SkinStyleSheet());
  // A list with pages never has a count of 0, so the first ResetUndo on a loaded page finds no
  // match and empties the history.
  undoPageIndex_ = 1;
  undoPageCount_ = 0;
  viewState_.Empty();
  ImageEV->Update();
  ImageEVNav->Update();
  history_->LoadRecentFiles();
  BuildFavouritesMenu();
  RefreshStatus();
  // Without a window manager (Xvfb) the state alone changes nothing: take the screen too.
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
  setWindowState(windowState() | Qt::WindowMaximized);
  setAcceptDrops(true);
  // The command-line files load one after another, each appended at the current position rather
  // than replacing the document.
  for (const QString& file : files) LoadDocumentFile(file);
}

void TMainForm::BuildLayout() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* mainBar = new QFrame(central);
  mainBar->setObjectName("MainToolBar");
  mainBar->setFixedHeight(kMainToolBarHeight);
  auto* mainBarLayout = new QHBoxLayout(mainBar);
  mainBarLayout->setContentsMargins(2, 2, 2, 2);
  mainBarLayout->setSpacing(1);
  for (const TToolButtonDef& def : MainToolButtons())
    mainBarLayout->addWidget(MakeButton(def, mainBar, true));
  mainBarLayout->addStretch(1);
  outer->addWidget(mainBar);

  splitter_ = new QSplitter(Qt::Horizontal, central);
  auto* left = new QWidget(splitter_);
  left->setObjectName("LeftPanel");
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  auto* topBar = new QFrame(left);
  auto* topLayout = new QHBoxLayout(topBar);
  topLayout->setContentsMargins(2, 2, 2, 2);
  for (const TToolButtonDef& def : PageListTopButtons())
    topLayout->addWidget(MakeButton(def, topBar, false));
  topLayout->addStretch(1);
  leftLayout->addWidget(topBar);
  // The model watches pages_ and must exist before the list view that is built on it.
  model_ = std::make_unique<TPageListModel>(pages_);
  model_->BeforeImageDraw = [this](int page, QString& bottom, QString& info) {
    // Fills each thumbnail's captions: the size when ShowResolution is on, and the page number
    // counted from 1 (page 0 shows 1) when ShowPageNumber is on.
    info = options_.ShowResolution
               ? QString("%1 x %2").arg(pages_.FullWidth(page)).arg(pages_.FullHeight(page))
               : QString();
    bottom = options_.ShowPageNumber ? QString::fromUtf8("第 %1 页").arg(page + 1) : QString();
  };
  ImageEMV = new TPageListView(*model_, left);
  ImageEMV->setObjectName("ImageEMV");
  connect(ImageEMV, &TPageListView::ImageSelect, this, [this](int index) {
    // A FolivoError from showing the chosen page is reported here, so it does not leave the signal
    // handler.
    try {
      document_->ImageEMVImageSelect(index);
    } catch (const FolivoError& e) {
      ShowError(ErrorText(e));
    }
  });
  connect(ImageEMV, &TPageListView::ImageDeselect, this,
          [this](int index) { document_->ImageEMVImageDeselect(index); });
  leftLayout->addWidget(ImageEMV, 1);
  auto* bottomBar = new QFrame(left);
  auto* bottomLayout = new QHBoxLayout(bottomBar);
  bottomLayout->setContentsMargins(2, 2, 2, 2);
  for (const TToolButtonDef& def : PageListBottomButtons())
    bottomLayout->addWidget(MakeButton(def, bottomBar, false));
  bottomLayout->addStretch(1);
  leftLayout->addWidget(bottomBar);

  auto* right = new QWidget(splitter_);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  auto* viewBar = new QFrame(right);
  viewBar->setObjectName("ViewToolBar");
  viewBar->setFixedHeight(kViewToolBarHeight);
  auto* viewLayout = new QHBoxLayout(viewBar);
  viewLayout->setContentsMargins(2, 2, 2, 2);
  viewLayout->setSpacing(1);
  for (const TToolButtonDef& def : ViewToolButtons()) {
    // The stretch goes in before sbPrevPage, so that button and every later one sit at the right
    // end of the bar.
    if (QString(def.Name) == "sbPrevPage") viewLayout->addStretch(1);
    viewLayout->addWidget(MakeButton(def, viewBar, false));
  }
  rightLayout->addWidget(viewBar);
  ImageEV = new TImageView(viewState_, right);
  ImageEV->setObjectName("ImageEV");
  rightLayout->addWidget(ImageEV, 1);
  // The navigator floats over the view's top-left corner as the view's child, outside any layout,
  // and starts hidden.
  pnlNavigator = new QFrame(ImageEV);
  pnlNavigator->setObjectName("pnlNavigator");
  pnlNavigator->setFrameShape(QFrame::Box);
  pnlNavigator->setGeometry(0, 0, kNavigatorWidth, kNavigatorHeight);
  auto* navLayout = new QVBoxLayout(pnlNavigator);
  navLayout->setContentsMargins(1, 1, 1, 1);
  ImageEVNav = new TImageNavigator(*ImageEV, pnlNavigator);
  ImageEVNav->setObjectName("ImageEVNav");
  navLayout->addWidget(ImageEVNav);
  // The zoom shown in the status bar follows the view's size, coalesced into one refresh.
  connect(ImageEV, &TImageView::ViewChanged, this, [this] {
    // A burst of ViewChanged signals in one pass costs a single RefreshStatus on the next
    // event-loop turn; the flag drops the rest until then.
    if (statusPending_) return;
    statusPending_ = true;
    QTimer::singleShot(0, this, [this] {
      statusPending_ = false;
      RefreshStatus();
    });
  });
  connect(ImageEV, &TImageView::Clicked, this, [this] { view_->ImageEVClick(); });
  connect(ImageEV, &TImageView::DoubleClicked, this, [this] { image_->ImageEVDblClick(); });
  connect(ImageEVNav, &TImageNavigator::DoubleClicked, this,
          [this] { view_->ImageEVNavDblClick(); });
  pnlNavigator->hide();
  // Operations and undo change the view's bitmap behind the widgets' back.
  viewState_.OnChanged = [this] {
    ImageEV->Update();
    ImageEV->viewport()->update();
    if (pnlNavigator->isVisible()) ImageEVNav->Update();
  };

  splitter_->addWidget(left);
  splitter_->addWidget(right);
  splitter_->setStretchFactor(1, 1);
  // The left panel starts at kLeftPanelWidth; the right side gets the rest and, with stretch
  // factor 1, all later growth.
  splitter_->setSizes({kLeftPanelWidth, kDesignWidth - kLeftPanelWidth});
  outer->addWidget(splitter_, 1);

  statusPanels_ = new TMainStatusBar(central);
  statusPanels_->setObjectName("StatusBar1");
  outer->addWidget(statusPanels_);
  setCentralWidget(central);
}

// The button is filed under def.Name, where Button(), UpdateUndoButtons and SetLoadingCommands
// find it; it carries its tag as a property.
QToolButton* TMainForm::MakeButton(const TToolButtonDef& def, QWidget* parent, bool textUnder) {
  auto* b = new QToolButton(parent);
  b->setObjectName(def.Name);
  b->setText(QString::fromUtf8(def.Caption));
  b->setToolTip(QString::fromUtf8(def.Hint));
  b->setStatusTip(QString::fromUtf8(def.Hint));
  b->setIcon(ToolIcon(def.Name, *style()));
  b->setAutoRaise(true);
  b->setCheckable(def.Toggle);
  b->setProperty("tag", def.Tag);
  if (textUnder) {
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(kMainButtonSize, kMainButtonSize);
  } else {
    b->setToolButtonStyle(*def.Caption ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
  }
  buttons_.insert(def.Name, b);
  ConnectHandler(b, def.Handler, def.Tag);
  return b;
}

// MainMenu is a flat list of rows. A Menu row starts a new top-level menu and resets the stack to
// it. Submenu pushes, EndSubmenu pops, and separators and entries go into the innermost open menu.
void TMainForm::BuildMenus() {
  std::vector<QMenu*> stack;
  for (const TMenuDef& def : MainMenu()) {
    QString caption = QString::fromUtf8(def.Caption);
    switch (def.Row) {
      case TMenuRow::Menu:
        stack.assign(1, menuBar()->addMenu(caption));
        stack.back()->setObjectName(def.Name);
        menus_.insert(def.Name, stack.back());
        break;
      case TMenuRow::Submenu: {
        QMenu* sub = stack.back()->addMenu(caption);
        sub->setObjectName(def.Name);
        menus_.insert(def.Name, sub);
        stack.push_back(sub);
        break;
      }
      case TMenuRow::EndSubmenu:
        stack.pop_back();
        break;
      case TMenuRow::Separator:
        stack.back()->addSeparator();
        break;
      case TMenuRow::Entry: {
        QAction* a = stack.back()->addAction(caption);
        a->setObjectName(def.Name);
        a->setProperty("tag", def.Tag);
        if (*def.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(def.Shortcut)));
        actions_.insert(def.Name, a);
        ConnectHandler(a, def.Handler, def.Tag);
        break;
      }
    }
  }
}

// The handler name is stored on the action for SetLoadingCommands. An action without a registered
// command stays disabled and is never connected; the tag is handed to the command on each trigger.
void TMainForm::ConnectHandler(QAction* action, const char* handler, int tag) {
  action->setProperty("handler", QString::fromLatin1(handler));
  TCommand command = commands_.Find(QString::fromLatin1(handler));
  action->setEnabled(static_cast<bool>(command));
  if (!command) return;
  connect(action, &QAction::triggered, this, [this, command, tag] {
    // Shortcuts still reach actions while a command keeps the window busy.
    if (busyDepth_ > 0 && !centralWidget()->isEnabled()) return;
    command(tag);
  });
}

void TMainForm::ConnectHandler(QToolButton* button, const char* handler, int tag) {
  button->setProperty("handler", QString::fromLatin1(handler));
  TCommand command = commands_.Find(QString::fromLatin1(handler));
  button->setEnabled(static_cast<bool>(command));
  if (!command) return;
  // A toggle button's checked state is set by its command, not by the click.
  connect(button, &QToolButton::clicked, this, [button, command, tag] {
    // Qt has already flipped the state on the click. Flipping it back leaves it as it was
    // (unchecked stays unchecked) until the command sets it.
    if (button->isCheckable()) button->setChecked(!button->isChecked());
    command(tag);
  });
}

// Runs a registered handler by name; returns false when no command has that name.
bool TMainForm::RunCommand(const QString& handler, int tag) {
  TCommand command = commands_.Find(handler);
  if (!command) return false;
  command(tag);
  return true;
}

void TMainForm::LoadSettings() {
  TIniFile ini(U8(settingsPath_));
  options_.Load(ini);
  // A negative undo count becomes 0.
  proc_.SetUndoLimit(std::max(0, options_.UndoLimit));
  // PageMemory is in MiB and is shifted into bytes in 64 bits, so 512 gives 536870912. Zero or
  // less takes the default budget.
  pages_.SetMemoryBudget(options_.PageMemoryMiB > 0 ? int64_t{options_.PageMemoryMiB} << 20
                                                    : TPageList::DefaultMemoryBudget());
  ImageEV->SetBackgroundColor(options_.BackgroundColor);
  // The navigator keeps the colour of the start; the options dialog changes the view's only.
  ImageEVNav->SetBackgroundColor(options_.BackgroundColor);
}

void TMainForm::SaveSettings() {
  TIniFile ini(U8(settingsPath_));
  options_.SaveLast(ini);
}

void TMainForm::SetPanelText(int panel, const QString& text, double factor) {
  QFontMetrics metrics(statusPanels_->font());
  // The width is the text's advance plus 5, scaled by factor and rounded to nearest. An advance of
  // 100 with factor 1.5 gives 157.5, which becomes 158.
  int width = static_cast<int>(std::nearbyint((metrics.horizontalAdvance(text) + 5) * factor));
  statusPanels_->SetPanel(panel, text, width);
}

void TMainForm::RefreshStatus() {
  QString title = QString::fromUtf8("【Folivo】");
  if (!documentName_.isEmpty()) title += " - " + QFileInfo(documentName_).fileName();
  setWindowTitle(title);

  QString panel0 = kBlank;
  if (!documentName_.isEmpty()) {
    QFontMetrics metrics(statusPanels_->font());
    // The name is cut in the middle to 300 pixels. If that leaves nothing after trimming, the bare
    // file name is shown.
    panel0 = metrics.elidedText(documentName_, Qt::ElideMiddle, 300).trimmed();
    if (panel0.isEmpty()) panel0 = QFileInfo(documentName_).fileName();
  }

  const int count = pages_.PageCount();
  const int current = pages_.CurrentPage();
  QString panel1 = kBlank;
  // With pages but no current page, the total is shown. With a current page, its position counts
  // from 1, so current 0 of 12 shows 1/12.
  if (count > 0 && current < 0)
    panel1 = QString::fromUtf8("总页数 %1 ").arg(count);
  else if (current >= 0)
    panel1 = QString(" %1/%2 ").arg(current + 1).arg(count);

  QString panel2 = kBlank;
  // Size and depth appear only for a page with a width of at least 1. The depth is bits per sample
  // times samples, so 8 x 3 gives 24b.
  if (current >= 0 && pages_.FullWidth(current) >= 1) {
    const TIOParamsVals& p = pages_.Params(current);
    panel2 = QString("%1 x %2 x %3")
                 .arg(pages_.FullWidth(current))
                 .arg(pages_.FullHeight(current))
                 .arg(DepthText(p.BitsPerSample * p.SamplesPerPixel));
    // The zoom is added, rounded to a whole percent, only when the view's bitmap is wider than one
    // pixel.
    if (viewState_.Bitmap.Width() > 1)
      panel2 += QString(" (%1%)").arg(static_cast<int>(std::nearbyint(ImageEV->Zoom())));
  }
  SetPanelText(0, panel0, 1.1);
  SetPanelText(1, panel1, 1.5);
  SetPanelText(2, panel2, 1.1);
  statusPanels_->LeaveMessageMode();
  PumpEvents();
  UpdateUndoButtons();
  // FitZoom reports this value: the zoom recorded at the last refresh during which the view was
  // shrunk to fit.
  if (ImageEV->ShrinkToFit()) fitZoom_ = ImageEV->Zoom();
  TurnNavigatorPanel();
}

// Hides the navigator when the view's bitmap is 1 pixel wide or less. It then turns the panel to
// the page's orientation: a 150 x 200 panel becomes 200 x 150 for a landscape page and stays 150 x
// 200 for a portrait or square one.
void TMainForm::TurnNavigatorPanel() {
  const TIEBitmap& page = viewState_.Bitmap;
  if (page.Width() <= 1) pnlNavigator->hide();
  int w = pnlNavigator->width(), h = pnlNavigator->height();
  if (page.Width() > page.Height())
    pnlNavigator->resize(std::max(w, h), std::min(w, h));
  else
    pnlNavigator->resize(std::min(w, h), std::max(w, h));
}

void TMainForm::ShowNavigator(bool visible) {
  if (!visible) {
    pnlNavigator->hide();
    return;
  }
  // The navigator is raised above the view's contents and refreshed now, because OnChanged
  // refreshes it only while it is visible.
  pnlNavigator->show();
  pnlNavigator->raise();
  ImageEVNav->Update();
}

bool TMainForm::NavigatorVisible() const {
  return pnlNavigator->isVisible();
}

void TMainForm::UpdateUndoButtons() {
  // Undo and redo stay off during a load, whatever the history holds.
  const bool canUndo = !Loading() && proc_.History().UndoCount() > 0;
  const bool canRedo = !Loading() && proc_.History().RedoCount() > 0;
  buttons_.value("sbUndo")->setEnabled(canUndo);
  actions_.value("mnUndo")->setEnabled(canUndo);
  buttons_.value("sbRedo")->setEnabled(canRedo);
  actions_.value("mnRedo")->setEnabled(canRedo);
}

void TMainForm::ShowStatusMessage(const QString& text) {
  statusPanels_->ShowMessage(text);
}

void TMainForm::RestoreStatus() {
  // The repaint and the event pass make the cleared panels show at once; restoreOverrideCursor
  // takes back the wait cursor that ShowProgress pushed.
  statusPanels_->ClearProgress();
  statusPanels_->LeaveMessageMode();
  statusPanels_->repaint();
  QCoreApplication::processEvents();
  QGuiApplication::restoreOverrideCursor();
}

void TMainForm::ShowProgress(int percent) {
  // Each call pops one override cursor and pushes a wait cursor only below 100 percent. Repeated
  // calls therefore do not pile up cursors, and 100 ends with the wait cursor gone.
  statusPanels_->LeaveMessageMode();
  PumpEvents();
  QGuiApplication::restoreOverrideCursor();
  if (percent < 100) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  statusPanels_->SetProgress(percent);
}

void TMainForm::BeginBusy() {
  // Busy levels nest by count. Only the outermost BeginBusy shows the wait window and turns the
  // window off; inner calls only count. Two BeginBusy calls and one EndBusy leave the window busy.
  if (busyDepth_++ > 0) return;
  waitForm_ = std::make_unique<TWaitForm>(this);
  waitForm_->show();
  waitForm_->repaint();
  waitForm_->StartAnimation();
  centralWidget()->setEnabled(false);
  menuBar()->setEnabled(false);
  // A long operation reports progress: the window and the spinner get to
  // paint then, as the busy window lets pending messages run.
  busyPump_.start();
  // Progress reports come often. Each one repaints the bar and pumps events only once kBusyPumpMs
  // have passed since the last pump, and PumpEvents restarts that timer.
  proc_.OnProgress = [this](void*, int percent) {
    if (busyPump_.elapsed() < kBusyPumpMs) return;
    statusPanels_->SetProgress(percent);
    PumpEvents();
  };
  QCoreApplication::processEvents();
}

void TMainForm::PumpEvents() {
  // While busy, events run at most once per kBusyPumpMs; outside busy, every call runs them.
  if (busyDepth_ > 0) {
    if (busyPump_.isValid() && busyPump_.elapsed() < kBusyPumpMs) return;
    busyPump_.restart();
  }
  QCoreApplication::processEvents();
}

void TMainForm::EndBusy() {
  // An EndBusy at depth 0 is ignored. Only the last one takes the wait window down, drops the
  // progress callback, turns the window on and refreshes.
  if (busyDepth_ == 0 || --busyDepth_ > 0) return;
  if (waitForm_) {
    waitForm_->hide();
    waitForm_->StopAnimation();
    waitForm_.reset();
  }
  proc_.OnProgress = nullptr;
  centralWidget()->setEnabled(true);
  menuBar()->setEnabled(true);
  RefreshStatus();
}

void TMainForm::ShowError(const QString& text) {
  TUserPrompts::Current().Message(this, TPromptKind::Error, text, pbOk);
}

void TMainForm::LoadDocumentFile(const QString& fileName) {
  load_->Load(fileName, false);
}

void TMainForm::OpenDocumentFile(const QString& fileName) {
  load_->Load(fileName, true);
}

bool TMainForm::Loading() const {
  return load_->Loading();
}

// What still works while a load runs: looking at the pages, selecting them,
// copying the shown one and quitting. Everything else changes the page list
// or a page under the arriving pages, or starts another load.
void TMainForm::SetLoadingCommands(bool loading) {
  // Commands are matched by the handler name that ConnectHandler stored on each control.
  static const QStringList allowed = {
      "mnQuitClick",      "sbSelectAllClick",          "sbInvertSelectClick", "sbNextPageClick",
      "sbPrevPageClick",  "mnCopyImageClick",          "sbZoomInClick",       "sbZoomTo100Click",
      "sbNavigatorClick", "mnOrganizeFavouritesClick", "mnAddFavouriteClick"};
  if (!loading) {
    // Release turns on exactly the controls the hold turned off, so controls that are off for
    // other reasons, such as a missing command, stay off. The undo buttons are then set from the
    // history again.
    for (QAction* a : heldActions_) a->setEnabled(true);
    for (QToolButton* b : heldButtons_) b->setEnabled(true);
    heldActions_.clear();
    heldButtons_.clear();
    if (QMenu* recent = menus_.value("mnRecentFiles")) recent->setEnabled(true);
    UpdateUndoButtons();
    return;
  }
  // A hold while one is already in place changes nothing.
  if (!heldActions_.isEmpty() || !heldButtons_.isEmpty()) return;
  // Only actions that are on get held, so release never turns on one that was off before.
  for (QAction* a : actions_)
    if (a->isEnabled() && !allowed.contains(a->property("handler").toString())) {
      a->setEnabled(false);
      heldActions_ << a;
    }
  for (QToolButton* b : buttons_)
    // The busy window has the whole window off: ask for the button's own state.
    if (!b->testAttribute(Qt::WA_ForceDisabled) &&
        !allowed.contains(b->property("handler").toString())) {
      b->setEnabled(false);
      heldButtons_ << b;
    }
  if (QMenu* recent = menus_.value("mnRecentFiles")) recent->setEnabled(false);
}

void TMainForm::ShowPage(int index) {
  // The undo history is settled first, against the index asked for.
  ResetUndo(index);
  // An index out of range, such as -1 for no current page, blanks the view.
  if (index < 0 || index >= pages_.PageCount()) {
    viewState_.Blank();
    shownEntry_ = nullptr;
  } else {
    ImageEV->SetShrinkToFit(true);
    ImageEV->SetFit(false);
    // shownEntry_ is cleared before the copy, so a copy that throws leaves StorePage with no page
    // to write into.
    shownEntry_ = nullptr;
    try {
      pages_.CopyBitmapTo(index, viewState_.Bitmap);
    } catch (...) {
      // Nothing of a page its source could not give stays on show.
      viewState_.Blank();
      viewState_.Deselect();
      ImageEV->Update();
      RefreshStatus();
      throw;
    }
    shownEntry_ = pages_.Entry(index);
    // The pages a command over the selection (or the next-page button) shows next.
    const int next = pages_.PageAfter(index);
    pages_.Prefetch(next);
    if (next >= 0) pages_.Prefetch(pages_.PageAfter(next));
  }
  viewState_.Deselect();
  ImageEV->Update();
  // A busy pass over many pages paints when the events run, not every page.
  if (busyDepth_ == 0) ImageEV->viewport()->repaint();
  if (pnlNavigator->isVisible()) ImageEVNav->Update();
  PumpEvents();
  RefreshStatus();
}

void TMainForm::StorePage(int index) {
  // The view holds another page (or none) than index: writing it there would
  // replace that page with this one.
  if (!shownEntry_ || pages_.Entry(index) != shownEntry_) return;
  // Comparing entries rather than indices keeps the write on the shown page even after inserts or
  // deletes have moved its index.
  pages_.SetBitmap(index, viewState_.Bitmap);
}

int TMainForm::AppendViewAsPage() {
  // The new page becomes the shown entry before its bitmap is set, so later StorePage calls write
  // into it.
  const int index = pages_.Append();
  pages_.Select(index);
  shownEntry_ = pages_.Entry(index);
  pages_.SetBitmap(index, viewState_.Bitmap);
  ResetUndo(index);
  ImageEMV->ScrollToCurrent();
  return index;
}

void TMainForm::ShowCurrentPage() {
  const int current = pages_.CurrentPage();
  // The page on show is marked in the list too.
  if (current >= 0 && pages_.SelectedCount() == 0) pages_.Select(current);
  ShowPage(current);
  ImageEMV->ScrollToCurrent();
}

bool TMainForm::CheckSelection(const QString& message) {
  // NoPages blocks without a message. Selected lets the command run. SelectedOnly first shows page
  // 0 and then lets it run. NothingSelected warns when a message is given and blocks.
  switch (pages_.EnsureSelection()) {
    case TPageList::TSelectionCheck::NoPages:
      return true;
    case TPageList::TSelectionCheck::Selected:
      return false;
    case TPageList::TSelectionCheck::SelectedOnly:
      ShowPage(0);
      return false;
    case TPageList::TSelectionCheck::NothingSelected:
      break;
  }
  if (!message.isEmpty())
    TUserPrompts::Current().Message(this, TPromptKind::Warning, message, pbOk);
  return true;
}

void TMainForm::ResetUndo(int index) {
  // The history is kept only when a page is current, the page count equals the one at the last
  // reset and the index is the same. Showing page 3 of 10 again keeps it; once a deletion leaves 9
  // pages, it is emptied.
  if (pages_.CurrentPage() >= 0 && pages_.PageCount() == undoPageCount_ &&
      index == undoPageIndex_) {
    UpdateUndoButtons();
    return;
  }
  undoPageCount_ = pages_.PageCount();
  undoPageIndex_ = index;
  proc_.History().Clear();
  UpdateUndoButtons();
}

void TMainForm::ClearDocument() {
  pages_.Clear();
  viewState_.Blank();
  viewState_.Deselect();
  shownEntry_ = nullptr;
  ImageEV->Update();
  // With the name cleared, the next file loaded names the document.
  documentName_.clear();
}

TRecentFiles& TMainForm::RecentFiles() {
  return history_->RecentFiles();
}

void TMainForm::BuildRecentMenu() {
  history_->BuildRecentMenu();
}

void TMainForm::BuildFavouritesMenu() {
  history_->BuildFavouritesMenu();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag that carries URLs is accepted here; dropEvent keeps only the local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  // Drops are refused while a load runs.
  if (Loading()) {
    event->ignore();
    return;
  }
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  event->acceptProposedAction();
  document_->DropFiles(files);
}

bool TMainForm::event(QEvent* e) {
  // Status tips of menus and buttons land here. An empty tip restores the panels and any other is
  // shown as a message; returning true keeps QMainWindow from showing it in its own status bar.
  if (e->type() == QEvent::StatusTip) {
    QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    if (tip.isEmpty())
      RestoreStatus();
    else
      ShowStatusMessage(tip);
    return true;
  }
  return QMainWindow::event(e);
}

void TMainForm::mnQuitClick() {
  close();
}

bool TMainForm::FormCloseQuery() {
  // There is no question when QuitConfirm is off or the document has no pages.
  if (!options_.QuitConfirm || pages_.PageCount() < 1) return true;
  return TUserPrompts::Current().Message(this, TPromptKind::Confirmation,
                                         QString::fromUtf8("现在退出 『Folivo』 吗？\n"),
                                         pbYes | pbNo) == pbYes;
}

void TMainForm::FormDestroy() {
  // destroyed_ makes the saving run only once, and the recent files are saved before that list is
  // cleared.
  if (destroyed_) return;
  destroyed_ = true;
  SaveSettings();
  history_->SaveRecentFiles();
  history_->RecentFiles().Clear();
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // The question comes first; only a confirmed quit stops a running load,
  // and the window closes once the load has ended.
  if (!closing_ && !FormCloseQuery()) {
    e->ignore();
    return;
  }
  // closing_ lets the close re-sent through CloseAfterLoad skip the question: it comes back here
  // with the load ended and reaches FormDestroy.
  closing_ = true;
  if (Loading()) {
    // Cancel keeps the pages loaded so far and has the window close once the load ends; this close
    // is refused for now.
    load_->Cancel(true);
    e->ignore();
    return;
  }
  FormDestroy();
  e->accept();
}

// Applied to the whole application at start when SkinEnabled is set; it styles the tool bars
// through their object names.
QString TMainForm::SkinStyleSheet() {
  return QStringLiteral(
      "QMainWindow, QDialog { background: #e8eef7; }"
      "QFrame#MainToolBar, QFrame#ViewToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
      " stop:0 #f6f9fd, stop:1 #d5e1f2); border-bottom: 1px solid #9fb4d4; }"
      "QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 1px; }"
      "QToolButton:hover { background: #fbe6a2; border-color: #e5c365; }"
      "QToolButton:pressed, QToolButton:checked { background: #f6c867; border-color: #c29b3e; }"
      "QMenuBar { background: #dbe6f4; }"
      "QMenu::item:selected { background: #fbe6a2; color: black; }");
}

}  // namespace folivo
