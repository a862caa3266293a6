// Folivo — multi-page TIFF editor.
#include "browser/browserfrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>

#include "browser/browserhost.h"
#include "browser/browseroptionfrm.h"
#include "browser/favouritesmenu.h"
#include "browser/foldertree.h"
#include "browser/imagefiles.h"
#include "browser/panelstatusbar.h"
#include "browser/shellfileops.h"
#include "browser/thumbgrid.h"
#include "platform/cameraraw.h"
#include "platform/inifile.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

// A dialog for browsing image folders before adding files to the TIF editor. The constructor
// builds the widgets, then the menus, then reads the INI settings, and the destructor writes them
// back. Showing the dialog hides the host editor, applies the stored splitter sizes once, and
// starts a timer that opens the start folder. A folder change in the tree refreshes the thumbnail
// model: it lists the files, sorts them by sortKey_ and restores the previous current file. Clicks
// load a preview off the GUI thread, guarded by previewGeneration_, and write file facts to
// numbered status-bar panels.
constexpr int kDesignWidth = 894;   // pixels
constexpr int kDesignHeight = 526;  // pixels
// Edge of the square thumbnail box for size mode 0. Mode 1 uses kSmallThumb, and mode 2 uses
// customWidth_ x customHeight_.
constexpr int kLargeThumb = 140;    // pixels
constexpr int kSmallThumb = 100;    // pixels
// Lower bound for the folder and preview column. ReadSettings enforces it, and so does the
// splitterMoved handler.
constexpr int kMinLeftPanel = 100;  // pixels
// tmInitTimer fires this long after FormShow starts the single-shot timer.
constexpr int kStartupDelayMs = 100;
// INI section for this form's layout and view settings. kFileOption holds the last copy and move
// targets.
const char* const kSection = "BrowserForm";
const char* const kFileOption = "FileOption";

// Source literals hold UTF-8 text, so captions are decoded as UTF-8 rather than Latin-1.
QString U(const char* text) {
  return QString::fromUtf8(text);
}

// TIniFile takes std::string for both paths and values.
std::string S(const QString& text) {
  return text.toStdString();
}

// Maps any int to -1, 0 or 1. For example, 37 gives 1 and -5 gives -1.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Upper-cased bytes of the local 8-bit form, compared as unsigned bytes.
int CompareBytes(const QString& a, const QString& b) {
  // Upper-casing both names first makes the order case-blind, so "abc.tif" and "ABC.TIF" compare
  // equal.
  const QByteArray x = a.toUpper().toLocal8Bit(), y = b.toUpper().toLocal8Bit();
  const int n = static_cast<int>(std::min(x.size(), y.size()));
  // memcmp compares bytes as unsigned char, so local-encoding bytes above 0x7F sort after every
  // ASCII byte.
  const int c = std::memcmp(x.constData(), y.constData(), n);
  if (c != 0) return Sign(c);
  // With a common prefix, the shorter name sorts first. For example, "A" comes before "AB".
  return Sign(static_cast<int>(x.size()) - static_cast<int>(y.size()));
}

// Takes only the file name, so a dot in a folder name is ignored. The result keeps its dot:
// "x.tar.gz" gives ".gz", and a name without a dot gives an empty string.
QString Extension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot);
}

// Shows the wait cursor for one scope and restores it on every exit, exceptions included. Copying
// is deleted so that each set is matched by exactly one restore.
class TCursorGuard {
 public:
  TCursorGuard() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TCursorGuard() { QGuiApplication::restoreOverrideCursor(); }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;
};

}  // namespace

// The preview: the picture shrunk to fit (never enlarged), smoothly, on gray.
class TPreviewView : public QWidget {
 public:
  explicit TPreviewView(QWidget* parent) : QWidget(parent) {}
  // An empty QImage clears the view to the gray background on the next paint.
  void SetImage(const QImage& image) {
    image_ = image;
    update();
  }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    if (image_.isNull()) return;
    // The image is only ever shrunk. A 200x100 image in a 400x400 view stays 200x100, while
    // 1000x500 scales to 400x200 with its aspect kept.
    QSize size = image_.size();
    if (size.width() > width() || size.height() > height())
      size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    // Centres the drawn rectangle, which leaves gray bars on the sides that are not filled.
    target.moveCenter(rect().center());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// Three-way comparator given to TThumbModel::Sort for the selected key. Name and Ext use
// CompareBytes, so they ignore case.
int CompareEntries(const TThumbEntry& a, const TThumbEntry& b, TBrowserSort key) {
  switch (key) {
    case TBrowserSort::Name:
      return CompareBytes(QFileInfo(a.Path).fileName(), QFileInfo(b.Path).fileName());
    case TBrowserSort::Ext:
      return CompareBytes(Extension(a.Path), Extension(b.Path));
    case TBrowserSort::Size: {
      // Sizes are compared in whole KiB, so files of 1500 and 2000 bytes both give 1 and compare
      // equal.
      const qint64 x = a.Size / 1024, y = b.Size / 1024;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case TBrowserSort::Date:
      // Uses only operator< on the modification times, so equal times give 0.
      return a.Modified < b.Modified ? -1 : b.Modified < a.Modified ? 1 : 0;
  }
  // A key outside the four listed values compares every pair as equal.
  return 0;
}

// host_ is a reference, so the host must outlive the form. All building is done in FormCreate.
TBrowserForm::TBrowserForm(TBrowserHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  FormCreate();
}

TBrowserForm::~TBrowserForm() {
  // An exception must not leave a destructor, so a failure while saving settings is shown as an
  // error message instead.
  try {
    FormDestroy();
  } catch (const std::exception& e) {
    TUserPrompts::Current().Message(nullptr, TPromptKind::Error, QString::fromUtf8(e.what()), pbOk);
  }
}

QString TBrowserForm::SettingsPath() const {
  return host_.SettingsPath();
}

// Registers the action under its object name so that later code can fetch it from actions_ by that
// name. An empty shortcut string means no shortcut; otherwise the text, such as "Ctrl+A", is
// parsed as a key sequence.
QAction* TBrowserForm::AddAction(QMenu* menu, const char* name, const char* caption,
                                 const char* shortcut) {
  auto* a = new QAction(U(caption), this);
  a->setObjectName(name);
  if (*shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
  menu->addAction(a);
  actions_.insert(name, a);
  return a;
}

// An empty caption gives an icon-only button. A large button overrides this with text under a
// 32x32 icon. The hint serves as both tooltip and status tip, and the status tip reaches the
// status bar through event().
QToolButton* TBrowserForm::AddButton(QWidget* parent, const char* name, const char* caption,
                                     const char* hint, bool large) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(U(caption));
  b->setToolTip(U(hint));
  b->setStatusTip(U(hint));
  b->setAutoRaise(true);
  b->setToolButtonStyle(*caption ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
  if (large) {
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  }
  buttons_.insert(name, b);
  return b;
}

// Builds four parts from top to bottom: the top button bar, a horizontal splitter, the status bar,
// and then the signal wiring. The splitter holds the folder combo, tree and preview on the left,
// and the tool row and thumbnail grid on the right. This must run before BuildMenus, which uses
// MainMenu1 and stvDirectory.
void TBrowserForm::BuildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  MainMenu1 = new QMenuBar(this);
  outer->setMenuBar(MainMenu1);

  auto* top = new QFrame(this);
  top->setObjectName("pnlTop");
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(4, 2, 4, 2);
  QStyle* st = style();
  AddButton(top, "SpeedButton1", "返回", "", true)->setIcon(st->standardIcon(QStyle::SP_ArrowBack));
  AddButton(top, "sbEdit", "增加至TIF编辑器", "把选中的图片增加至TIF图像中", true)
      ->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  AddButton(top, "SpeedButton8", "收藏夹", "快速跳转到收藏夹", true)
      ->setIcon(QIcon::fromTheme("bookmarks", st->standardIcon(QStyle::SP_DirIcon)));
  // The order of this list is the visual order of the buttons.
  for (const char* name : {"SpeedButton1", "sbEdit", "SpeedButton8"})
    topLayout->addWidget(buttons_.value(name));
  topLayout->addStretch(1);
  outer->addWidget(top);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  pnlLeft = new QWidget(Splitter1);
  pnlLeft->setObjectName("pnlLeft");
  pnlLeft->setMinimumWidth(kMinLeftPanel);
  auto* leftLayout = new QVBoxLayout(pnlLeft);
  leftLayout->setContentsMargins(2, 2, 2, 2);
  auto* comboRow = new QHBoxLayout;
  comboRow->addWidget(new QLabel(U("文件夹"), pnlLeft));
  stvDirectory = new TFolderTree(pnlLeft);
  stvDirectory->setObjectName("stvDirectory");
  // The combo takes the tree by reference, so the tree is created first.
  ShellComboBox = new TFolderCombo(*stvDirectory, pnlLeft);
  ShellComboBox->setObjectName("ShellComboBox");
  comboRow->addWidget(ShellComboBox, 1);
  QToolButton* up = AddButton(pnlLeft, "sbUpNode", "", "转到上一层目录", false);
  up->setIcon(st->standardIcon(QStyle::SP_FileDialogToParent));
  comboRow->addWidget(up);
  leftLayout->addLayout(comboRow);
  leftSplitter_ = new QSplitter(Qt::Vertical, pnlLeft);
  leftSplitter_->setChildrenCollapsible(false);
  leftSplitter_->addWidget(stvDirectory);
  pnlThumb = new QFrame(leftSplitter_);
  pnlThumb->setObjectName("pnlThumb");
  auto* thumbLayout = new QVBoxLayout(pnlThumb);
  thumbLayout->setContentsMargins(0, 0, 0, 0);
  thumbLayout->setSpacing(0);
  auto* title = new QLabel(U("预览"), pnlThumb);
  title->setAutoFillBackground(true);
  QPalette strip = title->palette();
  strip.setColor(QPalette::Window, QColor(160, 160, 164));
  strip.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(strip);
  title->setContentsMargins(4, 2, 4, 2);
  thumbLayout->addWidget(title);
  // Page 0 holds the still preview and page 1 the animated GIF label. PreviewLoaded switches
  // between them.
  previewStack_ = new QStackedWidget(pnlThumb);
  evPreview = new TPreviewView(previewStack_);
  evPreview->setObjectName("evPreview");
  gifPreview = new QLabel(previewStack_);
  gifPreview->setObjectName("gifPreview");
  gifPreview->setAlignment(Qt::AlignCenter);
  gifPreview->setAutoFillBackground(true);
  QPalette gray = gifPreview->palette();
  gray.setColor(QPalette::Window, QColor(128, 128, 128));
  gifPreview->setPalette(gray);
  previewStack_->addWidget(evPreview);
  previewStack_->addWidget(gifPreview);
  thumbLayout->addWidget(previewStack_, 1);
  leftSplitter_->addWidget(pnlThumb);
  // Gives extra height to the tree, so the preview keeps its size when the window grows.
  leftSplitter_->setStretchFactor(0, 1);
  leftLayout->addWidget(leftSplitter_, 1);

  auto* right = new QWidget(Splitter1);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(2, 2, 2, 2);
  auto* row = new QHBoxLayout;
  AddButton(right, "sbRefresh", "刷新", "刷新缩略图", false)
      ->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
  AddButton(right, "sbLargeThumb", "", "大缩略图", false)
      ->setIcon(st->standardIcon(QStyle::SP_FileDialogListView));
  AddButton(right, "sbSmallThumb", "", "小缩略图", false)
      ->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
  AddButton(right, "sbCustomThumb", "", "自定义缩略图大小", false)
      ->setIcon(st->standardIcon(QStyle::SP_FileDialogContentsView));
  AddButton(right, "sbCopyTo", "复制到", "复制选中的图片到新文件夹", false)
      ->setIcon(st->standardIcon(QStyle::SP_FileDialogNewFolder));
  AddButton(right, "sbMoveTo", "", "移动选中的图片到新文件夹", false)
      ->setIcon(st->standardIcon(QStyle::SP_ArrowForward));
  AddButton(right, "sbDelete", "删除", "删除选中的图片", false)
      ->setIcon(st->standardIcon(QStyle::SP_TrashIcon));
  for (const char* name : {"sbRefresh", "sbLargeThumb", "sbSmallThumb", "sbCustomThumb", "sbCopyTo",
                           "sbMoveTo", "sbDelete"})
    row->addWidget(buttons_.value(name));
  row->addStretch(1);
  rightLayout->addLayout(row);
  model_ = new TThumbModel(this);
  // Sets each cell's bottom caption to the file name and leaves the other caption untouched.
  model_->BeforeImageDraw = [this](int r, QString& bottom, QString&) {
    bottom = QFileInfo(model_->Entry(r).Path).fileName();
  };
  TThumbLook look;
  look.Background = Qt::white;
  look.Cell = QColor(223, 223, 223);
  look.Border = Qt::gray;
  look.InnerBorder = Qt::gray;
  look.Frame = QColor(0, 0, 128);
  look.FrameWidth = 2;
  mvThumbnail = new TThumbView(*model_, look, right);
  mvThumbnail->setObjectName("mvThumbnail");
  rightLayout->addWidget(mvThumbnail, 1);
  Splitter1->addWidget(pnlLeft);
  Splitter1->addWidget(right);
  Splitter1->setStretchFactor(1, 1);
  outer->addWidget(Splitter1, 1);

  // Panel widths by index. Panel 0 shows the total count, 1 the name, 2 the image size, 3 the file
  // size, 4 the time, 5 the selection size and 7 the format. Panel 0's bevel is turned off.
  StatusBar = new TPanelStatusBar({150, 100, 100, 100, 50, 50, 102, 50}, this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->SetBevel(0, false);
  outer->addWidget(StatusBar);

  // Button ids 0, 1 and 2 match the index taken by mnLargeThumbClick, thumbSizeMode_ and the
  // stored ThumbSize. The group keeps the three buttons exclusive.
  sizeButtons_ = new QButtonGroup(this);
  int id = 0;
  for (const char* name : {"sbLargeThumb", "sbSmallThumb", "sbCustomThumb"}) {
    buttons_.value(name)->setCheckable(true);
    sizeButtons_->addButton(buttons_.value(name), id++);
  }
  buttons_.value("sbLargeThumb")->setChecked(true);

  tmInit = new QTimer(this);
  tmInit->setSingleShot(true);
  tmInit->setInterval(kStartupDelayMs);
  connect(tmInit, &QTimer::timeout, this, &TBrowserForm::tmInitTimer);

  connect(buttons_.value("SpeedButton1"), &QToolButton::clicked, this, &TBrowserForm::X1Click);
  connect(buttons_.value("sbEdit"), &QToolButton::clicked, this, &TBrowserForm::sbEditClick);
  connect(buttons_.value("SpeedButton8"), &QToolButton::clicked, this,
          &TBrowserForm::SpeedButton8Click);
  connect(buttons_.value("sbRefresh"), &QToolButton::clicked, this, &TBrowserForm::sbRefreshClick);
  // All three size buttons call one handler, which works out the mode from whichever button is
  // checked.
  connect(sizeButtons_, &QButtonGroup::buttonClicked, this, [this] { sbLargeThumbClick(); });
  // Tag 0 copies and tag 1 moves.
  connect(buttons_.value("sbCopyTo"), &QToolButton::clicked, this, [this] { sbCopyToClick(0); });
  connect(buttons_.value("sbMoveTo"), &QToolButton::clicked, this, [this] { sbCopyToClick(1); });
  connect(buttons_.value("sbDelete"), &QToolButton::clicked, this, &TBrowserForm::sbDeleteClick);
  connect(up, &QToolButton::clicked, this, &TBrowserForm::tbUpNodeClick);
  connect(stvDirectory, &TFolderTree::FolderChanged, this, &TBrowserForm::stvDirectoryChange);
  connect(ShellComboBox, &TFolderCombo::PathEntered, this, &TBrowserForm::OpenFolder);
  connect(mvThumbnail, &TThumbView::MouseUp, this, &TBrowserForm::mvThumbnailMouseUp);
  connect(mvThumbnail, &TThumbView::EntryDoubleClicked, this, [this] { sbEditClick(); });
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
    // Pushes the left panel back to its minimum. For example, a 900 px splitter becomes {100,
    // 800}.
    if (pnlLeft->width() < kMinLeftPanel)
      Splitter1->setSizes({kMinLeftPanel, Splitter1->width() - kMinLeftPanel});
  });
  // The bar of panel 6 follows the thumbnails being made.
  connect(model_, &TThumbModel::Progress, this, [this](int finished, int total) {
    // The percentage is computed in 64 bits so that finished*100 cannot overflow; for example, 37
    // of 120 gives 30. When total is 0 the branch clears the bar without dividing.
    if (finished < total)
      ShowBrowserProgress(static_cast<int>(int64_t(finished) * 100 / total));
    else
      StatusBar->ClearProgress();
  });
}

// Menus are registered in menus_ by name through the lambda. Each group's action order is relied
// on elsewhere. The size items are 0 to 2, as in mnLargeThumbClick. The sort items are in the
// order Name, Size, Ext, Date, and ReadSettings and mnSortOnNameClick map them to and from
// TBrowserSort by position.
void TBrowserForm::BuildMenus() {
  auto menu = [this](QMenu* parent, const char* name, const char* caption) {
    QMenu* m = parent ? parent->addMenu(U(caption)) : MainMenu1->addMenu(U(caption));
    m->setObjectName(name);
    menus_.insert(name, m);
    return m;
  };
  QMenu* file = menu(nullptr, "mnFile", "文件(&F)");
  QMenu* favourites = menu(file, "mnFavourDirSubmenu", "我的收藏夹(&F)");
  favourites->addSeparator();
  AddAction(favourites, "mnFavDirSetup", "整理收藏夹(&C)...");
  AddAction(favourites, "mnFavCurrent", "收藏当前文件夹(&T)...");
  AddAction(file, "mnAddToEditor", "增加至TIF编辑器(&A)");
  AddAction(file, "X1", "返回TIF编辑器(&X)");

  QMenu* view = menu(nullptr, "mnView", "查看(&V)");
  sizeItems_ = new QActionGroup(this);
  for (const auto& [name, caption] :
       {std::pair{"mnLargeThumb", "大缩略图(&L)"}, std::pair{"mnSmallThumb", "小缩略图(&S)"},
        std::pair{"mnCustomThumb", "自定义缩略图大小(&C)"}}) {
    QAction* a = AddAction(view, name, caption);
    a->setCheckable(true);
    sizeItems_->addAction(a);
  }
  actions_.value("mnLargeThumb")->setChecked(true);
  QMenu* arrange = menu(view, "mnArrange", "排列图标(&A)");
  sortItems_ = new QActionGroup(this);
  for (const auto& [name, caption] :
       {std::pair{"mnSortOnName", "名称"}, std::pair{"mnSortOnSize", "大小"},
        std::pair{"mnSortOnExt", "类型"}, std::pair{"mnSortOnDate", "修改时间"}}) {
    QAction* a = AddAction(arrange, name, caption);
    a->setCheckable(true);
    sortItems_->addAction(a);
  }
  actions_.value("mnSortOnName")->setChecked(true);
  // F5 refreshes the grid, the same as the Refresh button.
  AddAction(view, "mnRefresh", "刷新(&P)", "F5");
  view->addSeparator();
  AddAction(view, "mnOption", "设置...(&O)");

  QMenu* edit = menu(nullptr, "mnEdit", "编辑(&E)");
  AddAction(edit, "mnSelectAll", "全选", "Ctrl+A");
  AddAction(edit, "mnInvertSelect", "反选", "Ctrl+I");
  AddAction(edit, "mnDelete", "删除", "Del");
  edit->addSeparator();
  AddAction(edit, "mnCopyTo", "复制到(&C)...");
  AddAction(edit, "mnMoveTo", "移动到(&V)...");

  QMenu* help = menu(nullptr, "mnHelp", "帮助(&H)");
  AddAction(help, "mnHomePage", "访问主页(&P)...");
  AddAction(help, "mnAbout", "关于(&A)...");

  // The popup opened under the favourites button. Its two fixed actions are connected directly and
  // are not stored in actions_.
  auto* popup = new QMenu(this);
  popup->setObjectName("pmFavourite");
  menus_.insert("pmFavourite", popup);
  popup->addSeparator();
  connect(popup->addAction(U("整理收藏夹(&C)...")), &QAction::triggered, this,
          &TBrowserForm::mnFavDirSetupClick);
  connect(popup->addAction(U("收藏当前文件夹(&T)...")), &QAction::triggered, this,
          &TBrowserForm::mnFavCurrentClick);
  auto* directory = new QMenu(this);
  directory->setObjectName("pmDirectory");
  menus_.insert("pmDirectory", directory);
  connect(directory->addAction(U("收藏当前文件夹(&T)...")), &QAction::triggered, this,
          &TBrowserForm::mnFavCurrentClick);
  // The menu opens only when the right click lands on a tree item.
  connect(stvDirectory, &QWidget::customContextMenuRequested, this, [this, directory](QPoint pos) {
    if (stvDirectory->itemAt(pos)) directory->popup(stvDirectory->viewport()->mapToGlobal(pos));
  });

  // Connects the named action's triggered signal to the handler.
  auto on = [this](const char* name, auto&& f) {
    connect(actions_.value(name), &QAction::triggered, this, std::forward<decltype(f)>(f));
  };
  on("mnFavDirSetup", [this] { mnFavDirSetupClick(); });
  on("mnFavCurrent", [this] { mnFavCurrentClick(); });
  on("mnAddToEditor", [this] { sbEditClick(); });
  on("X1", [this] { X1Click(); });
  on("mnLargeThumb", [this] { mnLargeThumbClick(0); });
  on("mnSmallThumb", [this] { mnLargeThumbClick(1); });
  on("mnCustomThumb", [this] { mnLargeThumbClick(2); });
  on("mnSortOnName", [this] { mnSortOnNameClick(TBrowserSort::Name); });
  on("mnSortOnSize", [this] { mnSortOnNameClick(TBrowserSort::Size); });
  on("mnSortOnExt", [this] { mnSortOnNameClick(TBrowserSort::Ext); });
  on("mnSortOnDate", [this] { mnSortOnNameClick(TBrowserSort::Date); });
  on("mnRefresh", [this] { sbRefreshClick(); });
  on("mnOption", [this] { mnOptionClick(); });
  on("mnSelectAll", [this] { mnSelectAllClick(); });
  on("mnInvertSelect", [this] { mnInvertSelectClick(); });
  on("mnDelete", [this] { sbDeleteClick(); });
  on("mnCopyTo", [this] { sbCopyToClick(0); });
  on("mnMoveTo", [this] { sbCopyToClick(1); });
  // The help entries are the editor's own commands.
  for (const auto& [name, handler] :
       {std::pair{"mnHomePage", "mnHomePageClick"}, std::pair{"mnAbout", "mnAboutClick"}}) {
    // The host returns an empty function for a command it lacks. In that case the menu entry stays
    // disabled and is left unconnected.
    std::function<void()> command = host_.Command(QString::fromLatin1(handler));
    actions_.value(name)->setEnabled(static_cast<bool>(command));
    if (command) on(name, command);
  }
}

// Order matters here. Both layout and menus must exist before ReadSettings, which checks sort
// items, size buttons and the preview panel. The resize comes first because ReadSettings compares
// the stored left width with width(). stvDirectoryChange then sets the title and the up button; it
// does not refresh while the form is hidden.
void TBrowserForm::FormCreate() {
  ApplyFontRule(*this);
  // Camera raw leaves the known formats for the rest of the run.
  DropCameraRawFormat();
  setWindowTitle(U("【Folivo。图像浏览】"));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  BuildLayout();
  BuildMenus();
  resize(kDesignWidth, kDesignHeight);
  ReadSettings();
  stvDirectoryChange();
}

void TBrowserForm::ReadSettings() {
  TIniFile ini(S(SettingsPath()));
  // Defaults apply when a key is absent. The custom thumbnail size is 240x180.
  customWidth_ = ini.ReadInteger(kSection, "CusThumbWidth", 240);
  customHeight_ = ini.ReadInteger(kSection, "CusThumbHeight", 180);
  startDirIndex_ = ini.ReadInteger(kSection, "StartDirIndex", 0);
  startDirectory_ = QString::fromStdString(ini.ReadString(kSection, "StartDirectory", ""));
  lastFolder_ = QString::fromStdString(ini.ReadString(kSection, "LastOpenDir", ""));
  showNames_ = ini.ReadBool(kSection, "ShowText", true);
  showPreview_ = ini.ReadBool(kSection, "ShowPreview", true);
  SetPreviewPanelVisible(showPreview_);
  const int leftWidth = ini.ReadInteger(kSection, "LeftPanelWidth", 257);
  // A stored width is used only if it leaves at least 15 px of the window. With width 894, values
  // up to 878 are taken and 50 is raised to 100. Larger values keep leftWidth_ unchanged.
  if (leftWidth < width() - 15) leftWidth_ = std::max(leftWidth, kMinLeftPanel);
  // Stored now; FormShow applies it only if it fits the left column.
  previewHeight_ = ini.ReadInteger(kSection, "ThumbPanelHeight", 192);
  const char* const sortKeys[] = {"SortOnName", "SortOnSize", "SortOnExt", "SortOnDate"};
  const bool defaults[] = {true, false, false, false};
  int sort = 0;
  // The first key set to true wins. If both SortOnSize and SortOnDate are true, Size is chosen,
  // and if all are false, sort stays 0 (Name).
  for (int k = 0; k < 4; ++k)
    if (ini.ReadBool(kSection, sortKeys[k], defaults[k])) {
      sort = k;
      break;
    }
  sortItems_->actions().at(sort)->setChecked(true);
  sortKey_ = static_cast<TBrowserSort>(sort);
  const int mode = ini.ReadInteger(kSection, "ThumbSize", 0);
  // An out-of-range stored mode falls back to 0. While the form is hidden, custom mode uses the
  // stored size without opening the dialog, and no refresh runs.
  mnLargeThumbClick(mode >= 0 && mode <= 2 ? mode : 0);
  SetGridShowsNames(showNames_);
}

// Writes the layout and view state back. Exactly one of the four sort flags is true, matching what
// ReadSettings looks for.
void TBrowserForm::FormDestroy() {
  TIniFile ini(S(SettingsPath()));
  ini.WriteInteger(kSection, "LeftPanelWidth", LeftPanelWidth());
  ini.WriteInteger(kSection, "ThumbPanelHeight", PreviewPanelHeight());
  const TBrowserSort sort = SortKey();
  ini.WriteBool(kSection, "SortOnName", sort == TBrowserSort::Name);
  ini.WriteBool(kSection, "SortOnSize", sort == TBrowserSort::Size);
  ini.WriteBool(kSection, "SortOnExt", sort == TBrowserSort::Ext);
  ini.WriteBool(kSection, "SortOnDate", sort == TBrowserSort::Date);
  const int down = sizeButtons_->checkedId();
  // checkedId is -1 when no button is checked, and that is stored as 0.
  ini.WriteInteger(kSection, "ThumbSize", down >= 0 && down <= 2 ? down : 0);
  ini.WriteString(kSection, "LastOpenDir",
                  stvDirectory->SelectedLevel() > 0 ? S(stvDirectory->SelectedPath()) : "");
  ini.Flush();
}

int TBrowserForm::LeftPanelWidth() const {
  // Until the first show sets the splitter sizes, the stored width is returned instead of splitter
  // sizes that are not yet real.
  return laidOut_ ? Splitter1->sizes().value(0, leftWidth_) : leftWidth_;
}

int TBrowserForm::PreviewPanelHeight() const {
  // A hidden preview keeps the stored height, so turning the preview off does not lose it.
  if (!laidOut_ || pnlThumb->isHidden()) return previewHeight_;
  return leftSplitter_->sizes().value(1, previewHeight_);
}

QWidget* TBrowserForm::PreviewPanel() const {
  return pnlThumb;
}

bool TBrowserForm::GifShown() const {
  return previewStack_->currentWidget() == gifPreview;
}

int TBrowserForm::Execute() {
  // Maximised, but centred over the editor for when the window is restored. exec() runs the dialog
  // modally and returns its result code.
  setWindowState(windowState() | Qt::WindowMaximized);
  if (QWidget* editor = host_.HostWindow())
    move(editor->geometry().center() - QPoint(width() / 2, height() / 2));
  return exec();
}

bool TBrowserForm::event(QEvent* e) {
  // Status tips from the buttons go to the status bar's simple mode. An empty tip, sent when the
  // pointer leaves, restores the panels. The event is consumed either way.
  if (e->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    if (tip.isEmpty())
      StatusBar->LeaveSimpleMode();
    else
      ShowBrowserMessage(tip);
    return true;
  }
  return QDialog::event(e);
}

void TBrowserForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring a minimised window, so
  // FormShow runs only for shows started by the program.
  if (!event->spontaneous()) FormShow();
}

void TBrowserForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Only a hide started by the program brings the editor back. Minimising does not.
  if (event->spontaneous()) return;
  // FormClose: the editor comes back.
  if (QWidget* editor = host_.HostWindow()) editor->show();
}

// The splitter sizes are set once, after the first show has given the window its size. The preview
// height is applied only if it is more than 3 and leaves at least 30 px for the tree. With a left
// height of 400, a height of 192 gives {208, 192}, while 380 is ignored.
void TBrowserForm::FormShow() {
  if (!laidOut_) {
    // The panel sizes of the settings, once the window has its size.
    laidOut_ = true;
    Splitter1->setSizes({leftWidth_, std::max(1, Splitter1->width() - leftWidth_)});
    const int leftHeight = leftSplitter_->height();
    if (previewHeight_ > 3 && previewHeight_ < leftHeight - 30)
      leftSplitter_->setSizes({leftHeight - previewHeight_, previewHeight_});
  }
  // Favourites are reloaded on every show, so edits made in the editor appear here.
  LoadFavouriteMenus();
  // The keys go to the thumbnails: arrows, Enter, Del, Ctrl+A.
  mvThumbnail->setFocus();
  // FormActivate: the editor stays out of sight while the browser is in use.
  if (QWidget* editor = host_.HostWindow()) editor->hide();
  tmInit->start();
}

// Chooses the folder to open. On the first show only, and unless startDirIndex_ is 1, index 0
// takes the document's path and any other index takes startDirectory_, with lastFolder_ as the
// fallback when that is empty. A pending requestedFolder_ always overrides and is then consumed. A
// file path opens its folder: "/scans/a.tif" gives "/scans".
void TBrowserForm::tmInitTimer() {
  tmInit->stop();
  QString text;
  if (startDirIndex_ != 1 && firstShow_) {
    text = startDirIndex_ == 0 ? host_.DocumentName() : startDirectory_;
    if (text.isEmpty()) text = lastFolder_;
    firstShow_ = false;
  }
  if (!requestedFolder_.isEmpty()) {
    text = requestedFolder_;
    requestedFolder_.clear();
  }
  if (text.isEmpty()) return;
  const QString folder = QFileInfo(text).isDir() ? text : QFileInfo(text).absolutePath();
  if (QFileInfo(folder).isDir()) OpenFolder(folder);
  // Runs even when no folder was opened, and selects the document in the grid if it is listed.
  SelectFileByName(host_.DocumentName());
}

// The up button is enabled only below level 0. The title carries the selected path. The refresh
// runs only while visible, so the call from FormCreate does not scan a folder.
void TBrowserForm::stvDirectoryChange() {
  const int level = stvDirectory->SelectedLevel();
  buttons_.value("sbUpNode")->setEnabled(level > 0);
  if (level > 0)
    setWindowTitle(U("【%1】 - %2").arg(U("Folivo。图像浏览"), stvDirectory->SelectedPath()));
  else
    setWindowTitle(U("【Folivo。图像浏览】"));
  if (isVisible()) sbRefreshClick();
}

void TBrowserForm::OpenFolder(const QString& path) {
  if (QFileInfo(path).isDir()) {
    // Selecting the folder again still refreshes it.
    if (QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == stvDirectory->SelectedPath()) {
      if (isVisible()) sbRefreshClick();
      return;
    }
    stvDirectory->SelectPath(path);
    return;
  }
  // Reached for any path that is not an existing folder.
  TUserPrompts::Current().Message(this, TPromptKind::Error,
                                  U("错误：文件夹\n") + path + "\n" + U("已经不存在。 无法打开。"),
                                  pbOk);
}

// Remembers the current row, or the first row when none is current, by path. It then relists the
// folder, sorts by the current key, makes row 0 current and shows the total in panel 0. Finally it
// reselects the remembered file if it is still listed. An empty folder path gives an empty grid.
void TBrowserForm::sbRefreshClick() {
  TCursorGuard hourglass;
  int current = mvThumbnail->CurrentRow();
  if (current < 0 && model_->Count() > 0) current = 0;
  const QString remembered = current >= 0 ? model_->Entry(current).Path : QString();
  const QString folder = stvDirectory->SelectedPath();
  model_->SetFiles(folder.isEmpty() ? QStringList() : ListImageFiles(folder));
  const TBrowserSort key = SortKey();
  model_->Sort(
      [key](const TThumbEntry& a, const TThumbEntry& b) { return CompareEntries(a, b, key); });
  mvThumbnail->SetCurrentRow(model_->Count() > 0 ? 0 : -1);
  StatusBar->FitPanel(0, U("总计图片数量[%1]").arg(model_->Count()), 1.0);
  if (model_->Count() > 0) SelectFileByName(remembered);
}

void TBrowserForm::SelectFileByName(const QString& path) {
  // With more than one file selected, nothing is done, so a multi-selection survives a refresh.
  if (mvThumbnail->SelectedCount() > 1) return;
  for (int i = 0; i < model_->Count(); ++i) {
    // Exact path match; the first hit is selected, centred, previewed and described.
    if (model_->Entry(i).Path != path) continue;
    mvThumbnail->SelectRows({i}, true);
    mvThumbnail->SetCurrentRow(i);
    mvThumbnail->CenterOn(i);
    ShowPreviewImage(path);
    ShowFileInfo(i);
    return;
  }
}

void TBrowserForm::mvThumbnailMouseUp(int row) {
  // A negative row means the release was off any cell, and only the selection size is updated.
  if (row >= 0) {
    const QString path = model_->Entry(row).Path;
    ShowPreviewImage(path);
    ShowFileInfo(row);
  } else {
    ShowSelectionSize();
  }
}

// Ignores rows out of range. Panels 1 to 4 and 7 are fitted to the text with a 1.1 factor.
void TBrowserForm::ShowFileInfo(int row) {
  if (row < 0 || row >= model_->Count()) return;
  const TThumbEntry& entry = model_->Entry(row);
  const QFileInfo info(entry.Path);
  // The facts come with the thumbnail; before it is made they are read from the header.
  TImageFacts facts = entry.Facts;
  if (entry.State != TThumbEntry::TState::Done) ReadImageFacts(entry.Path, facts);
  StatusBar->FitPanel(1, info.fileName(), 1.1);
  StatusBar->FitPanel(2, ImageSizeText(facts), 1.1);
  StatusBar->FitPanel(3, FileSizeText(info.size()), 1.1);
  StatusBar->FitPanel(4, FileTimeText(info.lastModified()), 1.1);
  StatusBar->FitPanel(7, FormatFactsText(entry.Path), 1.1);
  ShowSelectionSize();
}

// Shows a total only for more than one selected file. For example, two files of 300 KiB each give
// 614400 bytes, which is 600 KiB, shown as "600K". Totals of 1024 KiB or more are shown in M with
// two decimals. A total under 1 KiB clears panel 5.
void TBrowserForm::ShowSelectionSize() {
  const std::vector<int> rows = mvThumbnail->SelectedRows();
  qint64 kilobytes = 0;
  if (rows.size() > 1) {
    qint64 bytes = 0;
    for (int r : rows) bytes += model_->Entry(r).Size;
    kilobytes = bytes / 1024;
  }
  if (kilobytes <= 0) {
    StatusBar->SetPanelText(5, QString());
    return;
  }
  const int n = static_cast<int>(rows.size());
  const QString text = kilobytes < 1024
                           ? U("选中文件%1个, %2K").arg(n).arg(FormatNumber(double(kilobytes), 0))
                           : U("选中文件%1个, %2M").arg(n).arg(FormatNumber(kilobytes / 1024.0, 2));
  StatusBar->FitPanel(5, text, 1.1);
}

// Does nothing when the preview is off or the path is not a regular file. The image loads on a
// pool thread, scaled to the preview area, which is at least 16x16. The watcher delivers the
// result on the GUI thread and then deletes itself. The facts from the loader are discarded.
void TBrowserForm::ShowPreviewImage(const QString& path) {
  if (!showPreview_ || !QFileInfo(path).isFile()) return;
  previewBusy_ = true;
  previewPath_ = path;
  const int generation = ++previewGeneration_;
  const QSize box = previewStack_->size().expandedTo(QSize(16, 16));
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, path] {
    PreviewLoaded(generation, path, watcher->result());
    watcher->deleteLater();
  });
  watcher->setFuture(QtConcurrent::run([path, box] {
    TImageFacts facts;
    return LoadImageThumbnail(path, box, facts);
  }));
}

void TBrowserForm::PreviewLoaded(int generation, const QString& path, const QImage& image) {
  // A later click has asked for another file.
  if (generation != previewGeneration_) return;
  // The still image is set even for a GIF, so the still page is current whenever the animation
  // cannot play.
  evPreview->SetImage(image);
  // The old movie is stopped and detached from the label before it is released.
  if (movie_) movie_->stop();
  gifPreview->setMovie(nullptr);
  movie_.reset();
  if (Extension(path).toUpper() == ".GIF") {
    auto movie = std::make_unique<QMovie>(path);
    // A GIF that fails to load, or reports a frame count of 0, falls back to the still page.
    if (movie->isValid() && movie->frameCount() != 0) {
      movie_ = std::move(movie);
      gifPreview->setMovie(movie_.get());
      movie_->start();
      previewStack_->setCurrentWidget(gifPreview);
      previewBusy_ = false;
      return;
    }
  }
  previewStack_->setCurrentWidget(evPreview);
  previewBusy_ = false;
}

void TBrowserForm::SetPreviewPanelVisible(bool on) {
  pnlThumb->setVisible(on);
}

void TBrowserForm::SetGridShowsNames(bool on) {
  mvThumbnail->SetShowBottomCaption(on);
}

void TBrowserForm::X1Click() {
  close();
}

// Paths are collected before accept(). accept() hides the dialog, so hideEvent shows the editor,
// and then the files are loaded in selection order. A path that is no longer a file is skipped.
// The host then shows its current page.
void TBrowserForm::sbEditClick() {
  const std::vector<int> rows = mvThumbnail->SelectedRows();
  if (rows.empty()) return;
  QStringList files;
  for (int r : rows) files << model_->Entry(r).Path;
  // The browser goes first, so that the pages are seen arriving in the editor.
  accept();
  for (const QString& f : files)
    if (QFileInfo(f).isFile()) host_.LoadDocumentFile(f);
  host_.ShowCurrentPage();
}

void TBrowserForm::SpeedButton8Click() {
  QToolButton* b = buttons_.value("SpeedButton8");
  // Opens the favourites popup with its top-left corner at the button's bottom-left.
  menus_.value("pmFavourite")->popup(b->mapToGlobal(QPoint(0, b->height())));
}

// Checks the buttons in the order small, large, custom. Custom mode opens the size dialog only
// while visible; while hidden it uses the stored size. The dialog is scoped so that it is
// destroyed before the layout and refresh.
void TBrowserForm::sbLargeThumbClick() {
  const int previous = thumbSizeMode_;
  QAbstractButton* large = buttons_.value("sbLargeThumb");
  QAbstractButton* small = buttons_.value("sbSmallThumb");
  QAbstractButton* custom = buttons_.value("sbCustomThumb");
  if (small->isChecked()) {
    model_->SetThumbBox(QSize(kSmallThumb, kSmallThumb));
    actions_.value("mnSmallThumb")->setChecked(true);
    thumbSizeMode_ = 1;
  } else if (large->isChecked()) {
    model_->SetThumbBox(QSize(kLargeThumb, kLargeThumb));
    actions_.value("mnLargeThumb")->setChecked(true);
    thumbSizeMode_ = 0;
  } else if (custom->isChecked() && isVisible()) {
    bool taken = false;
    {
      TBrowserOptionForm options(*this, TBrowserOptionForm::ThumbnailPage, this);
      if (options.exec() == QDialog::Accepted) {
        customWidth_ = options.SampleWidth();
        customHeight_ = options.SampleHeight();
        thumbSizeMode_ = 2;
        taken = true;
      }
    }
    // If custom was cancelled and the previous mode was 0 or 1, that button is re-checked. The
    // recursion then ends at once in the small or large branch. A cancel from mode 2 falls through
    // and keeps the old custom size.
    if (!taken && (previous == 0 || previous == 1)) {
      // Cancelled: the button of the size before is pressed again.
      (previous == 0 ? large : small)->setChecked(true);
      sbLargeThumbClick();
      return;
    }
  }
  // Also reached from ReadSettings while hidden, and after an accepted or cancelled dialog from
  // mode 2.
  if (custom->isChecked()) {
    model_->SetThumbBox(QSize(customWidth_, customHeight_));
    actions_.value("mnCustomThumb")->setChecked(true);
    thumbSizeMode_ = 2;
  }
  mvThumbnail->ApplyLayout();
  // The grid is refreshed only while visible, because the hidden form has no folder loaded yet.
  if (isVisible()) sbRefreshClick();
}

void TBrowserForm::mnLargeThumbClick(int item) {
  static const char* const items[] = {"mnLargeThumb", "mnSmallThumb", "mnCustomThumb"};
  static const char* const buttons[] = {"sbLargeThumb", "sbSmallThumb", "sbCustomThumb"};
  // Indexes outside 0 to 2 are ignored. Otherwise the menu item and the button are checked
  // together before the size is applied.
  if (item < 0 || item > 2) return;
  actions_.value(items[item])->setChecked(true);
  buttons_.value(buttons[item])->setChecked(true);
  sbLargeThumbClick();
}

void TBrowserForm::mnSortOnNameClick(TBrowserSort key) {
  // The group has marked the clicked item already: compare with the grid's order.
  if (key == sortKey_) return;
  sortKey_ = key;
  // Checks the matching action by position, for callers other than the action group.
  sortItems_->actions().at(static_cast<int>(key))->setChecked(true);
  TCursorGuard hourglass;
  // Reorders the current entries; no relisting is needed.
  model_->Sort(
      [key](const TThumbEntry& a, const TThumbEntry& b) { return CompareEntries(a, b, key); });
}

void TBrowserForm::mnOptionClick() {
  {
    // The option dialog is scoped so that it closes before the panels are updated. On cancel, the
    // same values are simply re-applied.
    TBrowserOptionForm options(*this, TBrowserOptionForm::InterfacePage, this);
    if (options.exec() == QDialog::Accepted) {
      startDirIndex_ = options.StartDirIndex();
      startDirectory_ = options.StartDirectory();
      showNames_ = options.ShowText();
      showPreview_ = options.ShowPreview();
    }
  }
  SetPreviewPanelVisible(showPreview_);
  SetGridShowsNames(showNames_);
}

void TBrowserForm::mnSelectAllClick() {
  std::vector<int> all(model_->Count());
  for (int i = 0; i < model_->Count(); ++i) all[i] = i;
  // Panel 5 is updated straight away, because selecting from code does not go through
  // mvThumbnailMouseUp.
  mvThumbnail->SelectRows(all, true);
  ShowSelectionSize();
}

void TBrowserForm::mnInvertSelectClick() {
  std::vector<int> others;
  // Collects every row that is not selected now, so a second inversion restores the first
  // selection.
  for (int i = 0; i < model_->Count(); ++i)
    if (!mvThumbnail->IsSelected(i)) others.push_back(i);
  mvThumbnail->SelectRows(others, true);
}

void TBrowserForm::sbCopyToClick(int tag) {
  const std::vector<int> rows = mvThumbnail->SelectedRows();
  if (rows.empty()) return;
  // Tag 0 copies and any other tag moves. Each operation keeps its own last target folder under
  // kFileOption, starting from the host's program folder.
  const QString what = tag == 0 ? U("【复制") : U("【移动");
  const char* key = tag == 0 ? "LastCopyDir" : "LastMoveDir";
  QString folder;
  {
    TIniFile ini(S(SettingsPath()));
    const QString start =
        QString::fromStdString(ini.ReadString(kFileOption, key, S(host_.ProgramFolder())));
    folder = TUserPrompts::Current().Folder(this, what + U("图片】 - 请选择目标文件夹"), start);
    // A cancelled folder prompt stops without saving anything. A chosen folder is saved before it
    // is checked for existence.
    if (folder.isEmpty()) return;
    ini.WriteString(kFileOption, key, S(folder));
    ini.Flush();
  }
  // A trailing slash is added to the target before the operation.
  if (!folder.endsWith('/')) folder += '/';
  if (!QFileInfo(folder).isDir()) {
    TUserPrompts::Current().Message(
        this, TPromptKind::Error,
        U("错误：目标文件夹\n") + folder + "\n" + U("已经不存在。 无法执行") + what + U("操作。"),
        pbOk);
    return;
  }
  QStringList files;
  for (int r : rows) files << model_->Entry(r).Path;
  // The grid keeps its entries until the next refresh, moved files too.
  ShellCopyMove(ShellFileList(files), folder, tag != 0, this);
}

// Asks for confirmation, then deletes through the shell. Afterwards it checks each selected row on
// disk, and only rows whose file no longer exists are removed from the model.
void TBrowserForm::sbDeleteClick() {
  const std::vector<int> rows = mvThumbnail->SelectedRows();
  if (rows.empty()) return;
  if (TUserPrompts::Current().Message(this, TPromptKind::Confirmation,
                                      U("操作确认\n\n你确认需要删除这些文件吗？"),
                                      pbYes | pbNo) != pbYes)
    return;
  QStringList files;
  for (int r : rows) files << model_->Entry(r).Path;
  ShellDelete(ShellFileList(files), this);
  // Only what went to the trash leaves the grid; a file that stayed stays listed.
  std::vector<int> gone;
  for (int r : rows)
    if (!QFileInfo::exists(model_->Entry(r).Path)) gone.push_back(r);
  model_->RemoveRows(gone);
  ShowSelectionSize();
}

void TBrowserForm::FavourDirMenuItemClick(const QString& folder) {
  OpenFolder(folder);
}

// After the favourites change, both this form's menus and the host's favourites menu are rebuilt.
void TBrowserForm::mnFavDirSetupClick() {
  host_.OrganizeFavourites(this);
  LoadFavouriteMenus();
  host_.BuildFavouritesMenu();
}

void TBrowserForm::mnFavCurrentClick() {
  const QString folder = stvDirectory->SelectedPath();
  // Nothing is offered while no folder is selected.
  if (folder.isEmpty()) return;
  if (TUserPrompts::Current().Message(
          this, TPromptKind::Confirmation,
          U("此文件夹将被收藏：\n") + folder + "\n" + U("是否继续收藏？"), pbYes | pbNo) != pbYes)
    return;
  host_.AddFavouriteFolder(this, folder);
  LoadFavouriteMenus();
  host_.BuildFavouritesMenu();
}

void TBrowserForm::tbUpNodeClick() {
  stvDirectory->SelectParent();
}

// The File submenu and the button popup get the same folder list and the same handler, which opens
// the chosen folder.
void TBrowserForm::LoadFavouriteMenus() {
  const QStringList folders = host_.FavouriteFolders();
  auto chosen = [this](const QString& folder) { FavourDirMenuItemClick(folder); };
  FillFavouriteEntries(menus_.value("mnFavourDirSubmenu"), folders, chosen);
  FillFavouriteEntries(menus_.value("pmFavourite"), folders, chosen);
}

void TBrowserForm::ShowBrowserMessage(const QString& text) {
  StatusBar->ShowSimpleText(text);
}

void TBrowserForm::ShowBrowserProgress(int percent) {
  // Leaves simple mode so that the bar is not hidden by a status tip.
  StatusBar->LeaveSimpleMode();
  // The bar starts 2 px to the right of the width reported for panel 5 and is drawn 1 px per
  // percent, from row 2 to row 15. For example, 40% gives x to x+39.
  const int x = StatusBar->PanelsWidth(5) + 2;
  StatusBar->SetProgressRect(QRect(QPoint(x, 2), QPoint(x + std::clamp(percent, 0, 100) - 1, 15)),
                             QColor(166, 202, 240));
}

}  // namespace folivo
