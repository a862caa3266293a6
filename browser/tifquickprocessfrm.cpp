// Folivo — multi-page TIFF editor.
#include "browser/tifquickprocessfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "browser/imagefiles.h"
#include "browser/panelstatusbar.h"
#include "browser/quickbatch.h"
#include "browser/thumbgrid.h"
#include "formats/errors.h"
#include "formats/tiffpages.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

// Size the dialog is first given; a maximized owner overrides it with 80% of the owner's size.
constexpr int kDesignWidth = 815;     // pixels
constexpr int kDesignHeight = 499;    // pixels
constexpr int kThumbSide = 150;       // pixels
constexpr int kPathPanelWidth = 250;  // pixels the path is shortened to
// A report is skipped if less than this many milliseconds passed since the previous one. The first
// and the last report always go through.
constexpr int kProgressEveryMs = 50;  // the work reports at most this often
const QColor kMedGray(160, 160, 164);

// Every literal shown to the user passes through here so that it is taken as UTF-8.
QString U(const char* text) {
  return QString::fromUtf8(text);
}

// Heads the result messages of both count and split; the two newlines separate it from the result
// text.
const char* const kTitle = "快速统计和拆分TIF页面\n\n";

}  // namespace

TTifQuickProcessForm::TTifQuickProcessForm(QWidget* parent) : QDialog(parent) {
  FormCreate();
}

TTifQuickProcessForm::~TTifQuickProcessForm() = default;

void TTifQuickProcessForm::FormCreate() {
  ApplyFontRule(*this);
  setWindowTitle(U("Folivo - 快速统计和拆分TIF页面"));
  setSizeGripEnabled(true);
  files_ = new TThumbModel(this);
  files_->SetThumbBox(QSize(kThumbSide, kThumbSide));
  // A file no reader takes leaves the list; a TIFF whose first page does not
  // decode stays, since counting and splitting never decode it.
  files_->DropWhenFailed = [](const TThumbEntry& e) {
    try {
      return CountTiffPages(e.Path.toStdString()) == 0;
    } catch (const FolivoError&) {
      return true;
    }
  };
  // Runs each time a cell is drawn. The file name goes inside the cell, and the page count goes
  // below it, or nothing when the count is -1.
  files_->BeforeImageDraw = [this](int row, QString& bottom, QString& info) {
    info = QFileInfo(files_->Entry(row).Path).fileName();
    const int pages = CaptionPageCount(row);
    bottom = pages >= 0 ? U("共 %1 页").arg(pages) : QString();
  };

  TThumbLook look;
  look.Background = kMedGray;
  look.Cell = Qt::white;
  look.Border = Qt::gray;
  look.InnerBorder = Qt::white;
  look.Frame = QColor(0, 0, 128);
  look.Margin = 10;
  look.TopGap = 2;
  look.BottomCaption = true;
  look.InfoText = true;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 0);
  auto* body = new QHBoxLayout;
  outer->addLayout(body, 1);

  panel2_ = new QWidget(this);
  panel2_->setObjectName("Panel2");
  auto* listLayout = new QVBoxLayout(panel2_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  auto* group = new QGroupBox(U("TIF文件列表"), panel2_);
  auto* groupLayout = new QVBoxLayout(group);
  auto* row = new QHBoxLayout;
  // Makes an auto-raised, text-only tool button, adds it to the layout and connects its click to
  // the handler. Its object name is what Button() finds it by.
  auto button = [&](QWidget* owner, QBoxLayout* layout, const char* name, const char* caption,
                    void (TTifQuickProcessForm::*handler)()) {
    auto* b = new QToolButton(owner);
    b->setObjectName(name);
    b->setText(U(caption));
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(b);
    connect(b, &QToolButton::clicked, this, handler);
    return b;
  };
  button(group, row, "sbAddFiles", "增加文件", &TTifQuickProcessForm::sbAddFilesClick);
  button(group, row, "sbAddFromDir", "从目录增加", &TTifQuickProcessForm::sbAddFromDirClick);
  button(group, row, "sbDeleteFile", "移除", &TTifQuickProcessForm::sbDeleteFileClick);
  button(group, row, "sbEmptyAll", "全部清空", &TTifQuickProcessForm::sbEmptyAllClick);
  button(group, row, "sbRefresh", "刷新视图", &TTifQuickProcessForm::sbRefreshClick);
  row->addStretch(1);
  groupLayout->addLayout(row);
  mvThumbnail = new TThumbView(*files_, look, group);
  mvThumbnail->setObjectName("mvThumbnail");
  groupLayout->addWidget(mvThumbnail, 1);
  listLayout->addWidget(group);
  body->addWidget(panel2_, 1);

  panel1_ = new QWidget(this);
  panel1_->setObjectName("Panel1");
  auto* column = new QVBoxLayout(panel1_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addStretch(1);
  button(panel1_, column, "sbHelp", "说明...", &TTifQuickProcessForm::sbHelpClick);
  button(panel1_, column, "sbQuickCount", "快速统计", &TTifQuickProcessForm::sbQuickCountClick);
  button(panel1_, column, "sbQuickExtract", "快速拆分", &TTifQuickProcessForm::sbQuickExtractClick);
  // Covers every tool button made for the side column above, so the three share one minimum width.
  for (QToolButton* b : panel1_->findChildren<QToolButton*>()) b->setMinimumWidth(100);
  body->addWidget(panel1_);

  // Six panels, indices 0 to 5. Panel 0 takes the path, 1 to 3 take the image size, file size and
  // time, and 5 takes the counter or progress text.
  StatusBar = new TPanelStatusBar({50, 50, 50, 50, 103, 50}, this);
  StatusBar->setObjectName("StatusBar");
  outer->addWidget(StatusBar);

  connect(mvThumbnail, &TThumbView::MouseUp, this, &TTifQuickProcessForm::mvThumbnailMouseUp);
  // The current entry's facts arrive with its thumbnail.
  connect(files_, &TThumbModel::ThumbnailMade, this, [this](int row) {
    // Skipped while a count or split runs, so the progress text in panel 5 is not overwritten.
    if (row == mvThumbnail->CurrentRow() && !working_) ShowFileStatus(row);
  });

  resize(kDesignWidth, kDesignHeight);
  if (QWidget* owner = parentWidget()) {
    if (owner->isMaximized())
      resize(static_cast<int>(std::nearbyint(owner->width() * 0.8)),
             static_cast<int>(std::nearbyint(owner->height() * 0.8)));
    // Centres the dialog on the owner. For example, an owner of 1920×1040 at (0,0) gives 1536×832,
    // moved to (192,104).
    move(owner->geometry().center() - rect().center());
  }
}

// Looks up a child button by the object name given when it was made; returns null when no such
// name exists.
QAbstractButton* TTifQuickProcessForm::Button(const QString& name) const {
  return findChild<QAbstractButton*>(name);
}

int TTifQuickProcessForm::CaptionPageCount(int row) const {
  const QString path = files_->Entry(row).Path;
  const QFileInfo info(path);
  // The map is keyed by path and default-constructs an entry on first use. It is const-callable
  // because the map is mutable.
  TCountCache& cache = counts_[path];
  // Read again whenever the file changed since the last reading.
  if (cache.Size != info.size() || cache.Modified != info.lastModified()) {
    cache.Size = info.size();
    cache.Modified = info.lastModified();
    try {
      cache.Pages = info.exists() ? CountTiffPages(path.toStdString()) : -1;
    } catch (const FolivoError&) {
      cache.Pages = -1;
    }
  }
  return cache.Pages;
}

void TTifQuickProcessForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show made by the program, not one the window system reports, refreshes the list and
  // reselects the remembered file.
  if (!event->spontaneous()) sbRefreshClick();
}

void TTifQuickProcessForm::closeEvent(QCloseEvent* event) {
  // Closing during a count or split stops it after the page at hand.
  if (working_) {
    stop_.store(true);
    closeAfterWork_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Escape and other rejects follow the same rule as closing: while work runs, they only ask it to
// stop.
void TTifQuickProcessForm::reject() {
  if (working_) {
    stop_.store(true);
    closeAfterWork_ = true;
    return;
  }
  QDialog::reject();
}

void TTifQuickProcessForm::SetPanelsEnabled(bool on) {
  panel1_->setEnabled(on);
  panel2_->setEnabled(on);
}

void TTifQuickProcessForm::sbAddFilesClick() {
  TFileDialogRequest request;
  request.Filter = U("Tiff 文件|*.tif;*.tiff");
  const QStringList chosen = TUserPrompts::Current().OpenFiles(this, request, true);
  if (chosen.isEmpty()) return;
  SetPanelsEnabled(false);
  QStringList existing;
  // Only paths that are existing regular files are appended; others are silently left out.
  for (const QString& f : chosen)
    if (QFileInfo(f).isFile()) existing << f;
  files_->AppendFiles(existing);
  SetPanelsEnabled(true);
  RefreshListStatus();
}

void TTifQuickProcessForm::sbAddFromDirClick() {
  const QString folder =
      TUserPrompts::Current().Folder(this, U("增加目录下所有TIF文件（不含子目录）"), {});
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  // The folder listing may contain other image types; DropNonTiff then removes every entry whose
  // name is not a TIFF list name or whose file is gone.
  files_->AppendFiles(ListImageFiles(folder));
  DropNonTiff();
  RefreshListStatus();
}

void TTifQuickProcessForm::sbDeleteFileClick() {
  if (files_->Count() == 0) return;
  const std::vector<int> rows = mvThumbnail->SelectedRows();
  if (rows.empty()) {
    TUserPrompts::Current().Message(this, TPromptKind::Error,
                                    U("错误：未选定文件，请先选择需要移除的图像。"), pbOk);
    return;
  }
  // RemoveRows takes the selection order as given. Afterwards the current row, if any, may point
  // at a different file, so its status is shown again.
  files_->RemoveRows(rows);
  RefreshListStatus();
  if (mvThumbnail->CurrentRow() >= 0) ShowFileStatus(mvThumbnail->CurrentRow());
}

void TTifQuickProcessForm::sbEmptyAllClick() {
  if (files_->Count() == 0) return;
  if (TUserPrompts::Current().Message(this, TPromptKind::Confirmation,
                                      U("要清空图像库吗？所有TIF文件将从列表中删除！\n"),
                                      pbYes | pbNo) != pbYes)
    return;
  files_->Clear();
  RefreshListStatus();
}

void TTifQuickProcessForm::sbRefreshClick() {
  DropNonTiff();
  mvThumbnail->ApplyLayout();
  // Reselects the remembered file. When none matches, the first row is selected.
  SelectFile(currentFile_);
}

void TTifQuickProcessForm::sbHelpClick() {
  TUserPrompts::Current().Message(
      this, TPromptKind::Information,
      U("快速统计和拆分TIF页面\n\n快速统计 - 快速统计所有TIF包含的页面总数。\n快速拆分 - "
        "快速把所有TIF包含的页面拆分为单个TIF文件。\n\n处理过程无需解读TIF的图像内容，"
        "因此处理速度极快。"),
      pbOk);
}

void TTifQuickProcessForm::mvThumbnailMouseUp(int row) {
  if (row < 0) return;
  // Remembered by path rather than row, so it survives removals and re-sorting.
  currentFile_ = files_->Entry(row).Path;
  ShowFileStatus(row);
}

void TTifQuickProcessForm::DropNonTiff() {
  std::vector<int> gone;
  // Scans from the end, so the row list is built in descending order.
  for (int i = files_->Count() - 1; i >= 0; --i) {
    const QString& path = files_->Entry(i).Path;
    if (!QFileInfo::exists(path) || !IsTiffListName(path)) gone.push_back(i);
  }
  files_->RemoveRows(gone);
}

void TTifQuickProcessForm::SelectFile(const QString& name) {
  if (files_->Count() == 0) return;
  int row = 0;
  // Paths compare case-insensitively. Without a match, row stays 0, so the first entry becomes
  // selected and current.
  for (int i = 0; i < files_->Count(); ++i)
    if (files_->Entry(i).Path.compare(name, Qt::CaseInsensitive) == 0) {
      row = i;
      break;
    }
  mvThumbnail->SelectRows({row}, true);
  mvThumbnail->SetCurrentRow(row);
  mvThumbnail->CenterOn(row);
  ShowFileStatus(row);
}

void TTifQuickProcessForm::RefreshListStatus() {
  const int current = mvThumbnail->CurrentRow();
  if (current < 0) {
    // Panels 0 to 3 are emptied and only the total is shown. SelectFile below then selects a row
    // and fills the panels again whenever the list is not empty.
    for (int i = 0; i <= 3; ++i) StatusBar->SetPanelText(i, QString());
    StatusBar->SetPanelText(5, U("文件数量总计[%1]").arg(files_->Count()));
  } else {
    ShowFileStatus(current);
  }
  StatusBar->repaint();
  SelectFile(currentFile_);
}

void TTifQuickProcessForm::ShowFileStatus(int row) {
  if (row < 0 || row >= files_->Count()) return;
  const TThumbEntry& entry = files_->Entry(row);
  const QFileInfo info(entry.Path);
  if (!info.exists()) return;
  // The facts come with the thumbnail; before it is made they are read from the header.
  TImageFacts facts = entry.Facts;
  if (entry.State != TThumbEntry::TState::Done) ReadImageFacts(entry.Path, facts);
  QString path =
      StatusBar->fontMetrics()
          .elidedText(QDir::toNativeSeparators(entry.Path), Qt::ElideMiddle, kPathPanelWidth)
          .trimmed();
  // If eliding to 250 pixels leaves nothing, the plain file name is shown instead.
  if (path.isEmpty()) path = info.fileName();
  StatusBar->FitPanel(0, path, 1.0);
  StatusBar->FitPanel(1, ImageSizeText(facts), 1.1);
  StatusBar->FitPanel(2, FileSizeText(info.size()), 1.1);
  StatusBar->FitPanel(3, FileTimeText(info.lastModified()), 1.1);
  QString counter;
  if (files_->Count() == 0)
    counter = QString(8, ' ');
  else if (mvThumbnail->CurrentRow() >= 0)
    counter = U("文件 %1/%2 ").arg(mvThumbnail->CurrentRow() + 1).arg(files_->Count());
  else
    counter = U("文件总数 %1 ").arg(files_->Count());
  StatusBar->FitPanel(5, counter, 1.1);
}

void TTifQuickProcessForm::ShowBatchProgress(int percent, const QString& text) {
  // The overrides are popped and pushed one per call, so a single wait cursor stays set while
  // percent is below 100.
  StatusBar->LeaveSimpleMode();
  QCoreApplication::processEvents();
  QGuiApplication::restoreOverrideCursor();
  if (percent < 100)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    percent = 100;
  // The bar starts one pixel right of PanelsWidth(3) and is percent pixels wide, spanning y 4 to
  // 19. For example, 40% with x=201 fills 201 to 240.
  const int x = StatusBar->PanelsWidth(3) + 1;
  StatusBar->SetProgressRect(QRect(QPoint(x, 4), QPoint(x + std::max(0, percent) - 1, 19)),
                             QColor(192, 192, 192), Qt::gray);
  StatusBar->SetPanelText(5, text);
}

void TTifQuickProcessForm::EndBatchProgress() {
  StatusBar->LeaveSimpleMode();
  StatusBar->ClearProgress();
  RefreshListStatus();
  QCoreApplication::processEvents();
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

// Runs work on a pool thread while a local event loop keeps the dialog responsive. Queued progress
// calls and blocking prompts from the worker are handled there.
void TTifQuickProcessForm::RunWork(const std::function<void()>& work) {
  working_ = true;
  stop_.store(false);
  QEventLoop loop;
  QFutureWatcher<void> watcher;
  connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(QtConcurrent::run(work));
  // If the work already finished, exec is skipped, since the finished signal may have come before
  // the loop started.
  if (!watcher.isFinished()) loop.exec();
  watcher.waitForFinished();
  working_ = false;
}

void TTifQuickProcessForm::sbQuickCountClick() {
  const int n = files_->Count();
  if (n == 0) return;
  // Paths and selection flags are copied here on the GUI thread, so the worker never touches the
  // model or view.
  std::vector<std::string> paths;
  std::vector<bool> selected;
  for (int i = 0; i < n; ++i) {
    paths.push_back(files_->Entry(i).Path.toStdString());
    selected.push_back(mvThumbnail->IsSelected(i));
  }
  SetPanelsEnabled(false);
  TBatchCount count;
  QString error;
  QElapsedTimer clock;
  clock.start();
  RunWork([&] {
    try {
      QuickCount(paths, selected, count, [&](int i) {
        // The i=0 report always passes. For example, i=3 of n=8 gives 3*100/8 = 37 percent.
        if (i > 0 && clock.elapsed() < kProgressEveryMs) return;
        clock.restart();
        const int percent = i * 100 / n;
        QMetaObject::invokeMethod(
            this, [this, percent] { ShowBatchProgress(percent, QString()); }, Qt::QueuedConnection);
      });
    } catch (const FolivoError& e) {
      error = QString::fromUtf8(e.what());
    }
  });
  EndBatchProgress();
  SetPanelsEnabled(true);
  // Shown even when counting threw, with whatever totals count holds; the error follows in a
  // second message.
  TUserPrompts::Current().Message(
      this, TPromptKind::Information,
      U(kTitle) + U("总共有%1个TIF文件，包含%2页面。").arg(n).arg(count.Pages) + "\n" +
          U("选择了%1个TIF文件，包含%2页面。").arg(count.SelectedFiles).arg(count.SelectedPages),
      pbOk);
  if (!error.isEmpty()) TUserPrompts::Current().Message(this, TPromptKind::Error, error, pbOk);
  if (closeAfterWork_) close();
}

void TTifQuickProcessForm::sbQuickExtractClick() {
  if (files_->Count() == 0) return;
  QString folder = TUserPrompts::Current().Folder(this, U("请指定输出拆分页面的目录"), {});
  if (folder.isEmpty()) return;
  SetPanelsEnabled(false);
  // Output names are appended to this, so it must end with a separator.
  if (!folder.endsWith('/')) folder += '/';
  std::vector<std::string> paths;
  for (int i = 0; i < files_->Count(); ++i) paths.push_back(files_->Entry(i).Path.toStdString());
  TSplitEnd end = TSplitEnd::Stopped;
  QString error;
  QElapsedTimer clock;
  clock.start();
  TSplitEvents events;
  events.Progress = [&](int done, int total, const std::string& output) {
    if (done < total && clock.elapsed() < kProgressEveryMs) return;
    clock.restart();
    // The 64-bit product keeps done*100 from overflowing. For example, 7 of 20 pages gives 35;
    // with total 0 it gives 100.
    const int percent = total > 0 ? static_cast<int>(int64_t(done) * 100 / total) : 100;
    const QString text = U("生成") + QString::fromStdString(output);
    QMetaObject::invokeMethod(
        this, [this, percent, text] { ShowBatchProgress(percent, text); }, Qt::QueuedConnection);
  };
  events.AskOverwrite = [&](const std::string& output) {
    int reply = pbNo;
    // The blocking connection makes the worker wait until the prompt returns on the dialog's
    // thread. That way reply, captured by reference, is set before the switch reads it.
    QMetaObject::invokeMethod(
        this,
        [&] {
          reply = TUserPrompts::Current().Message(this, TPromptKind::Confirmation,
                                                  U("输出图象文件已经存在：\n") +
                                                      QString::fromStdString(output) + "\n" +
                                                      U("是否覆盖该文件？"),
                                                  pbYes | pbNo | pbAbort | pbAll);
        },
        Qt::BlockingQueuedConnection);
    switch (reply) {
      case pbYes:
        return TOverwriteAnswer::Yes;
      case pbAll:
        return TOverwriteAnswer::All;
      case pbAbort:
        return TOverwriteAnswer::Abort;
      // Closing the prompt or any other answer counts as No.
      default:
        return TOverwriteAnswer::No;
    }
  };
  // Polled by the split; it turns true after a close or reject during the run.
  events.Stopped = [this] { return stop_.load(); };
  RunWork([&] {
    try {
      end = QuickSplit(paths, folder.toStdString(), events);
    } catch (const FolivoError& e) {
      error = QString::fromUtf8(e.what());
    }
  });
  SetPanelsEnabled(true);
  EndBatchProgress();
  // An error wins over the completion message. A stopped run shows neither.
  if (!error.isEmpty())
    TUserPrompts::Current().Message(this, TPromptKind::Error, error, pbOk);
  else if (end == TSplitEnd::Completed)
    TUserPrompts::Current().Message(this, TPromptKind::Information, U(kTitle) + U("快速拆分完成！"),
                                    pbOk);
  if (closeAfterWork_) close();
}

}  // namespace folivo
