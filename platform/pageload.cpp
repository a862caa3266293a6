// Folivo — multi-page TIFF editor.
#include "platform/pageload.h"

#include "formats/pagelist.h"
#include "platform/imageio.h"

namespace folivo {

// Sees each page of the private list complete (the readers notify a page
// once it is decoded) and queues it; runs on the loading thread.
struct TPageHandOver : TPageListObserver {
  TPageList& List;
  // An entry lives on the heap: its address stays while the list grows.
  std::function<void(TIEBitmap*, TIOParamsVals*)> Finished;
  explicit TPageHandOver(TPageList& list) : List(list) {}
  void PageChanged(int index) override { Finished(&List.Bitmap(index), &List.Params(index)); }
};

TBackgroundPageLoad::TBackgroundPageLoad(const QString& fileName)
    : fileName_(fileName), scratch_(std::make_unique<TPageList>()) {}

TBackgroundPageLoad::~TBackgroundPageLoad() {
  Cancel();
  Wait();
  if (handOver_) scratch_->RemoveObserver(handOver_.get());
}

void TBackgroundPageLoad::Start(std::function<void()> onReady) {
  onReady_ = std::move(onReady);
  handOver_ = std::make_unique<TPageHandOver>(*scratch_);
  handOver_->Finished = [this](TIEBitmap* bitmap, TIOParamsVals* params) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(TPage{bitmap, params});
    }
    if (!pending_.exchange(true) && onReady_) onReady_();
  };
  scratch_->AddObserver(handOver_.get());
  thread_ = std::thread([this] { Run(); });
}

void TBackgroundPageLoad::Run() {
  TIOProgress progress;
  // The flag belongs to this thread; a cancel reaches it through the row reports.
  progress.OnProgress = [this, &progress](void*, int) {
    if (cancel_.load()) progress.Abort(TAbortReason::Cancelled);
  };
  try {
    LoadImageFilePages(*scratch_, fileName_, progress);
    if (progress.Aborting() && !cancel_.load()) {
      reason_ = progress.AbortReason();
      aborted_.store(true);
    }
  } catch (...) {
    error_ = std::current_exception();
  }
  finished_.store(true);
  if (onReady_) onReady_();
}

std::vector<TBackgroundPageLoad::TPage> TBackgroundPageLoad::Take() {
  pending_.store(false);
  std::lock_guard lock(mutex_);
  std::vector<TPage> pages;
  pages.swap(ready_);
  return pages;
}

void TBackgroundPageLoad::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace folivo
