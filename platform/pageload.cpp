// Folivo — multi-page TIFF editor.
#include "platform/pageload.h"

#include <algorithm>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/pagesource.h"
#include "platform/imageio.h"

namespace folivo {

namespace {
// Page checks at once during a load, at most.
constexpr int kMaxCheckThreads = 4;
}  // namespace

// Sees each page of the private list complete (the readers notify a page
// once it is decoded) and queues it; runs on the loading thread.
struct TPageHandOver : TPageListObserver {
  TPageList& List;
  // An entry lives on the heap: its address stays while the list grows.
  std::function<void(TIEBitmap*, TIOParamsVals*)> Finished;
  explicit TPageHandOver(TPageList& list) : List(list) {}
  void PageChanged(int index) override {
    // The entry's own bitmap: the list's accessors would count it as used.
    TPageEntry* entry = const_cast<TPageEntry*>(List.Entry(index));
    Finished(&entry->Bitmap, &entry->Params);
  }
};

TBackgroundPageLoad::TBackgroundPageLoad(const QString& fileName, TCheck check)
    : fileName_(fileName), check_(std::move(check)), scratch_(std::make_unique<TPageList>()) {
  // The load's own list only passes pages on: it must never move them out of memory.
  scratch_->SetMemoryBudget(INT64_MAX);
}

TBackgroundPageLoad::~TBackgroundPageLoad() {
  Cancel();
  Wait();
  if (handOver_) scratch_->RemoveObserver(handOver_.get());
}

void TBackgroundPageLoad::Notify() {
  if (!pending_.exchange(true) && onReady_) onReady_();
}

void TBackgroundPageLoad::Start(std::function<void()> onReady) {
  onReady_ = std::move(onReady);
  handOver_ = std::make_unique<TPageHandOver>(*scratch_);
  handOver_->Finished = [this](TIEBitmap* bitmap, TIOParamsVals* params) {
    {
      std::lock_guard lock(mutex_);
      ready_.Decoded.push_back(TPage{bitmap, params});
    }
    Notify();
  };
  scratch_->AddObserver(handOver_.get());
  thread_ = std::thread([this] { Run(); });
}

void TBackgroundPageLoad::RunTiff() {
  TIOProgress progress;
  progress.OnProgress = [this, &progress](void*, int) {
    if (cancel_.load()) progress.Abort(TAbortReason::Cancelled);
  };
  std::vector<std::shared_ptr<const TEncodedPage>> sources;
  const int described = DescribeTiffPages(fileName_.toStdString(), progress,
                                          [this, &sources](std::unique_ptr<TPageEntry> entry) {
                                            sources.push_back(entry->Source);
                                            {
                                              std::lock_guard lock(mutex_);
                                              ready_.Described.push_back(std::move(entry));
                                            }
                                            Notify();
                                          });
  if (cancel_.load()) return;
  // Pages are checked on every core: a worker takes the next page not taken;
  // the first page (in file order) that fails ends the check for the pages
  // after it, as a load page by page would.
  std::atomic<int> next{0};
  std::atomic<int> firstFailed{described};
  TAbortReason failReason = progress.AbortReason();
  std::exception_ptr workerError;
  std::mutex failMutex;
  auto work = [&] {
    try {
      TIEBitmap scratch;
      for (;;) {
        const int j = next.fetch_add(1);
        if (j >= firstFailed.load() || cancel_.load()) return;
        QImage thumbnail;
        try {
          if (check_)
            thumbnail = check_(*sources[j]);
          else
            DecodeEncodedPage(*sources[j], scratch);
        } catch (const TPageSourceError& e) {
          std::lock_guard lock(failMutex);
          if (j < firstFailed.load()) {
            firstFailed.store(j);
            failReason = e.Reason();
          }
          return;
        }
        {
          std::lock_guard lock(mutex_);
          ready_.Checked.emplace_back(j, std::move(thumbnail));
        }
        Notify();
      }
    } catch (...) {
      std::lock_guard lock(failMutex);
      if (!workerError) workerError = std::current_exception();
      firstFailed.store(-1);  // the others stop at their next page
    }
  };
  const int workers =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxCheckThreads);
  std::vector<std::thread> helpers;
  for (int w = 1; w < workers && w < described; ++w) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  if (workerError) std::rethrow_exception(workerError);
  const int failed =
      firstFailed.load() < described ? firstFailed.load() : (progress.Aborting() ? described : -1);
  if (failed >= 0 && !cancel_.load()) {
    failedPage_.store(failed);
    reason_ = failReason;
    aborted_.store(true);
  }
}

void TBackgroundPageLoad::Run() {
  try {
    if (IsTiffDocumentFile(fileName_)) {
      RunTiff();
    } else {
      TIOProgress progress;
      // The flag belongs to this thread; a cancel reaches it through the row reports.
      progress.OnProgress = [this, &progress](void*, int) {
        if (cancel_.load()) progress.Abort(TAbortReason::Cancelled);
      };
      LoadImageFilePages(*scratch_, fileName_, progress);
      if (progress.Aborting() && !cancel_.load()) {
        reason_ = progress.AbortReason();
        aborted_.store(true);
      }
    }
  } catch (...) {
    error_ = std::current_exception();
  }
  finished_.store(true);
  if (onReady_) onReady_();
}

TBackgroundPageLoad::TReady TBackgroundPageLoad::Take() {
  pending_.store(false);
  std::lock_guard lock(mutex_);
  TReady taken = std::move(ready_);
  ready_ = TReady();
  return taken;
}

void TBackgroundPageLoad::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace folivo
