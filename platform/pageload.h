// Folivo — multi-page TIFF editor.
// Loading a file's pages on a thread of its own, handed over page by page.
#pragma once

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TPageList;

// LoadImageFilePages on a thread of its own, into a private list: every page
// is handed over as soon as it is complete, in file order, so that a window
// can show the first page while the rest is still being decoded.
class TBackgroundPageLoad {
 public:
  struct TPage {
    // Owned by the load, never touched by it again; the taker may free the
    // bitmap once it has copied it.
    TIEBitmap* Bitmap;
    TIOParamsVals* Params;
  };
  explicit TBackgroundPageLoad(const QString& fileName);
  // Cancels the load and waits for the thread.
  ~TBackgroundPageLoad();
  TBackgroundPageLoad(const TBackgroundPageLoad&) = delete;
  TBackgroundPageLoad& operator=(const TBackgroundPageLoad&) = delete;

  // onReady runs on the loading thread when pages became ready since the
  // last Take (once per Take, not per page) and when the load has ended.
  void Start(std::function<void()> onReady);
  // Pages finished since the last call, in file order.
  std::vector<TPage> Take();
  // The load has ended (after its last page was queued).
  bool Finished() const { return finished_.load(); }
  // Stops at the next row; the pages finished so far stay.
  void Cancel() { cancel_.store(true); }
  bool Cancelled() const { return cancel_.load(); }
  void Wait();
  // The reader reported a fault (Aborting), apart from a cancel.
  bool Aborted() const { return aborted_.load(); }
  // After Wait: why the reader stopped (None when it did not).
  TAbortReason AbortReason() const { return reason_; }
  // After Wait: the exception that ended the load, if any (rethrow it on the
  // caller's thread).
  std::exception_ptr Error() const { return error_; }

 private:
  void Run();

  QString fileName_;
  std::function<void()> onReady_;
  std::unique_ptr<TPageList> scratch_;
  std::unique_ptr<struct TPageHandOver> handOver_;
  std::mutex mutex_;
  std::vector<TPage> ready_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> aborted_{false};
  TAbortReason reason_ = TAbortReason::None;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace folivo
