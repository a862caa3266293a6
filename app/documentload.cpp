// Folivo — multi-page TIFF editor.
#include "app/documentload.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <exception>

#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/recentfiles.h"
#include "formats/errors.h"
#include "formats/pagelist.h"
#include "formats/pagesource.h"
#include "platform/errortext.h"
#include "platform/imageio.h"
#include "platform/pageload.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

constexpr int kProgressIntervalMs = 40;  // redrawing the bar costs more than a page

}  // namespace

int TDocumentLoad::CountPages(const QString& fileName) {
  return CountImageFilePages(fileName);
}

bool TDocumentLoad::ConfirmLargeFile(const QString& fileName, int pageCount) {
  if (pageCount <= kLargeFilePages) return true;
  const QString question =
      QString::fromUtf8(
          "此图像文件包含大量独立页面，可能会影响加载速度，是否继续加载？\n文件名　：") +
      fileName + "\n" + QString::fromUtf8("页面数量：") + QString::number(pageCount);
  return TUserPrompts::Current().Message(editor_.Window(), TPromptKind::Warning, question,
                                         pbYes | pbNo) == pbYes;
}

void TDocumentLoad::Cancel(bool closeAfter) {
  if (!loading_) return;
  cancel_ = true;
  closeAfter_ = closeAfter_ || closeAfter;
}

void TDocumentLoad::Load(const QString& name, bool replace) {
  TPageList& pages = editor_.Pages();
  if (name.isEmpty()) {
    editor_.PageListView().Repaint();
    return;
  }
  // One load at a time; the commands that could start another are off.
  if (loading_) return;
  // Names typed relative to some folder must still work after a restart.
  const QString fileName = QFileInfo(name).absoluteFilePath();
  const int count = CountPages(fileName);
  if (!ConfirmLargeFile(fileName, count)) return;
  if (replace) editor_.ClearDocument();

  int loaded = 0;
  bool aborted = false;
  TAbortReason reason = TAbortReason::None;
  QString failure;
  try {
    TBusyGuard busy(editor_);
    // The pages go where the current page was when the load began, in file
    // order, whatever the user selects while they arrive.
    const int at = pages.CurrentPage() >= 0 ? pages.CurrentPage() : pages.PageCount();
    QObject receiver;  // runs the hand-over on this thread; outlives the load
    QEventLoop loop;
    TPageListModel& model = editor_.PageListView().PageModel();
    const int side = model.ThumbnailSide();
    TBackgroundPageLoad load(
        fileName, [side](const TEncodedPage& page) { return MakeSourceThumbnail(page, side); });
    // The entries of a TIFF's pages in file order, to find them again.
    std::vector<const TPageEntry*> described;
    int checked = 0;
    struct TLoadingScope {
      TDocumentLoad& Owner;
      ~TLoadingScope() {
        Owner.loading_ = false;
        Owner.hooks_.HoldCommands(false);
      }
    } scope{*this};
    loading_ = true;
    cancel_ = false;
    bool draining = false, usable = false, again = false;
    int shownPercent = -1;
    QElapsedTimer sinceShown;
    sinceShown.start();
    auto drain = [&] {
      // ShowPage runs events: a hand-over arriving meanwhile is taken here after.
      if (draining) {
        again = true;
        return;
      }
      draining = true;
      do {
        again = false;
        TBackgroundPageLoad::TReady ready = load.Take();
        for (const TBackgroundPageLoad::TPage& page : ready.Decoded) {
          const int index = at + loaded;
          TPageEntry& entry = pages.Insert(index);
          entry.Bitmap.MoveFrom(*page.Bitmap);
          entry.Params = *page.Params;
          entry.Params.SetImageIndex(index);
          // Counted in the document's memory from now on.
          pages.NotifyChanged(index);
          ++loaded;
        }
        if (!ready.Described.empty()) {
          const int first = at + loaded;
          for (size_t k = 0; k < ready.Described.size(); ++k) {
            ready.Described[k]->Params.SetImageIndex(first + static_cast<int>(k));
            described.push_back(ready.Described[k].get());
          }
          loaded += static_cast<int>(ready.Described.size());
          pages.InsertEntries(first, std::move(ready.Described));
        }
        if (!usable && loaded > 0) {
          usable = true;
          // The window is usable from the first page on, apart from what must wait.
          hooks_.HoldCommands(true);
          hooks_.Usable();
          if (pages.CurrentPage() < 0) {
            pages.Select(0);
            // A page that cannot be read is reported by the load's own check.
            try {
              editor_.ShowCurrentPage();
            } catch (const TPageSourceError&) {
            }
          }
        }
        for (auto& [page, thumbnail] : ready.Checked) {
          checked = std::max(checked, page + 1);
          const int row = at + page;
          if (pages.Entry(row) == described[page]) model.SetThumbnail(row, thumbnail);
        }
      } while (again);
      draining = false;
      // A TIFF's pages arrive at once; the bar follows their check.
      const int done = described.empty() ? loaded : checked;
      const int percent = count > 0 ? std::min(99, done * 100 / count) : 0;
      if (percent != shownPercent && sinceShown.elapsed() >= kProgressIntervalMs) {
        shownPercent = percent;
        sinceShown.restart();
        editor_.ShowProgress(percent);
      }
      if (cancel_) load.Cancel();
    };
    // An exception must not cross the event loop: it is kept and thrown after.
    std::exception_ptr drainError;
    load.Start([&receiver, &drain, &load, &loop, &drainError] {
      QMetaObject::invokeMethod(
          &receiver,
          [&] {
            if (drainError) return;
            try {
              drain();
            } catch (...) {
              drainError = std::current_exception();
            }
            if (drainError || load.Finished()) loop.quit();
          },
          Qt::QueuedConnection);
    });
    // A quit of the application ends this loop too: the load then stops.
    if (!load.Finished()) loop.exec();
    if (!load.Finished()) load.Cancel();
    load.Wait();
    if (drainError) std::rethrow_exception(drainError);
    drain();
    if (std::exception_ptr error = load.Error()) std::rethrow_exception(error);
    aborted = load.Aborted();
    reason = load.AbortReason();
    // The pages from the first one that failed on are not the file's: they go,
    // as a load that stops at a damaged page never gives them.
    if (const int failed = load.FailedPage();
        failed >= 0 && failed < static_cast<int>(described.size())) {
      for (int k = static_cast<int>(described.size()) - 1; k >= failed; --k) {
        int row = at + k;
        if (pages.Entry(row) != described[k]) {
          row = -1;
          for (int i = 0; i < pages.PageCount() && row < 0; ++i)
            if (pages.Entry(i) == described[k]) row = i;
        }
        pages.Delete(row);
      }
      loaded -= static_cast<int>(described.size()) - failed;
    }
  } catch (const std::bad_alloc&) {
    failure = QString::fromUtf8("内存不足，无法载入文件：") + fileName;
  } catch (const std::exception& e) {
    failure = ErrorText(e);
  }
  editor_.RestoreStatus();
  if (!failure.isEmpty())
    editor_.ShowError(failure);
  else if (aborted)
    // The pages read before the fault stay; the user still learns the file is damaged.
    editor_.ShowError(
        QString::fromUtf8("文件读取失败：") + fileName +
        (reason != TAbortReason::None ? "\n" + AbortReasonChinese(reason) : QString()) +
        (loaded > 0 ? QString::fromUtf8("\n已载入 %1 页").arg(loaded) : QString()));
  if (pages.PageCount() > 0 && pages.CurrentPage() < 0) {
    pages.Select(0);
    try {
      editor_.ShowCurrentPage();
    } catch (const FolivoError& e) {
      editor_.ShowError(ErrorText(e));
    }
  }
  // A file that gave no page does not become the document.
  if (editor_.DocumentName().isEmpty() && loaded > 0) {
    editor_.ResetUndo(-1);
    editor_.SetDocumentName(fileName);
    editor_.Options().LastOpen = fileName;
    editor_.RecentFiles().Add(fileName, DateTimeToDays(QDateTime::currentDateTime()));
    editor_.BuildRecentMenu();
  }
  editor_.PageListView().Repaint();
  editor_.PageListView().ScrollToCurrent();
  editor_.RefreshStatus();
  if (closeAfter_) {
    closeAfter_ = false;
    if (hooks_.CloseAfterLoad) hooks_.CloseAfterLoad();
  }
}

}  // namespace folivo
