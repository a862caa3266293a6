// Folivo — multi-page TIFF editor.
// Loading a file's pages on a thread of its own, handed over as they come.
#pragma once

#include <QImage>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TPageList;
struct TEncodedPage;
struct TPageEntry;

// A file's pages read on a thread of their own and handed over in file order
// as soon as they are ready, so that a window can show the first page while
// the rest is still being read.
//
// A TIFF file (one that our TIFF reader takes) is read in two passes: every
// page's tags first (cheap), each page handed over as an entry that refers
// to its encoded data; then every page decoded once to check it (and make
// its thumbnail), its pixels dropped, on as many threads as there are cores. Other files are
// decoded whole (LoadImageFilePages), page by page.
class TBackgroundPageLoad {
 public:
  // A decoded page. Owned by the load, never touched by it again; the taker
  // may take its pixels.
  struct TPage {
    TIEBitmap* Bitmap;
    TIOParamsVals* Params;
  };
  // What became ready since the last Take, in file order.
  struct TReady {
    std::vector<TPage> Decoded;
    std::vector<std::unique_ptr<TPageEntry>> Described;
    // A described page (its index in the file) that decoded sound, with what
    // check gave for it.
    std::vector<std::pair<int, QImage>> Checked;
  };
  // Decodes a described page (throwing when it cannot) and gives its
  // thumbnail, or a null image. Runs on several loading threads at once.
  using TCheck = std::function<QImage(const TEncodedPage& page)>;

  // check: how described pages are checked; empty: decoded and dropped.
  explicit TBackgroundPageLoad(const QString& fileName, TCheck check = {});
  // Cancels the load and waits for the thread.
  ~TBackgroundPageLoad();
  TBackgroundPageLoad(const TBackgroundPageLoad&) = delete;
  TBackgroundPageLoad& operator=(const TBackgroundPageLoad&) = delete;

  // onReady runs on the loading thread when something became ready since the
  // last Take (once per Take, not per page) and when the load has ended.
  void Start(std::function<void()> onReady);
  TReady Take();
  // The load has ended (after its last hand-over was queued).
  bool Finished() const { return finished_.load(); }
  // Stops at the next row or page; what was handed over stays.
  void Cancel() { cancel_.store(true); }
  bool Cancelled() const { return cancel_.load(); }
  void Wait();
  // The reader reported a fault (Aborting), apart from a cancel.
  bool Aborted() const { return aborted_.load(); }
  // After Wait: why the reader stopped (None when it did not).
  TAbortReason AbortReason() const { return reason_; }
  // After Wait, for a TIFF file: the first page (in file order) whose tags
  // or pixels could not be read, -1 when every page was; the described pages
  // from it on are not the file's pages.
  int FailedPage() const { return failedPage_.load(); }
  // After Wait: the exception that ended the load, if any (rethrow it on the
  // caller's thread).
  std::exception_ptr Error() const { return error_; }

 private:
  void Run();
  void RunTiff();
  void Notify();

  QString fileName_;
  TCheck check_;
  std::function<void()> onReady_;
  std::unique_ptr<TPageList> scratch_;
  std::unique_ptr<struct TPageHandOver> handOver_;
  std::mutex mutex_;
  TReady ready_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<int> failedPage_{-1};
  TAbortReason reason_ = TAbortReason::None;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace folivo
