// Folivo — multi-page TIFF editor.
// Reading the image formats other than TIFF into pages: Qt's image readers
// (with the image-format plugins), openjpeg for JPEG 2000, libraw for camera
// raw, our PCX and DCX.
#pragma once

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/errors.h"
#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TPageList;

// No reader of ours takes the file.
class TImageFormatError : public FolivoError {
 public:
  using FolivoError::FolivoError;
};

// Whether the name ends in one of the TIFF extensions the document loader
// hands to the TIFF reader (".tif", ".tiff", ".fax", ".g3f", ".g3n", ".xif").
bool IsTiffFileName(const QString& fileName);

// Whether the name ends in one of the camera raw extensions of the open
// filter (".crw", ".cr2", ".nef", ".raw", ".pef", ".raf", ".x3f", ".bay",
// ".orf", ".srf", ".mrw", ".dcr", ".sr2").
bool IsCameraRawFileName(const QString& fileName);

// Images in the file without decoding pixels: frames of GIF, ICO/CUR and
// DCX, 1 for other readable images, 0 when no reader takes the file or it
// cannot be opened.
int CountImageFilePages(const QString& fileName);

// Camera raw files (the raw names above, and TIFF-structured raw such as
// DNG under any name) are developed by libraw into one ie24RGB page: camera
// white balance, sRGB, 8 bits.
// Inserts every image of the file (every frame of GIF, ICO/CUR and DCX)
// before the current page, or at the end when none is current, each with
// default parameters apart from size, depth and resolution. A frame that
// fails to decode sets Aborting and ends the load; frames before it stay.
// Returns the pages inserted. Throws TImageFormatError when no reader takes
// the file and TFileError when it cannot be opened.
int LoadImageFilePages(TPageList& pages, const QString& fileName, TIOProgress& progress);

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
  std::exception_ptr error_;
  std::thread thread_;
};

// Develops a camera raw file with libraw into an ie24RGB bitmap (camera white
// balance, sRGB, 8 bits). Throws TImageFormatError, naming the file and
// libraw's reason, for a file libraw rejects or fails to develop, and for an
// image beyond the size limit; TFileError when it cannot be opened.
void ReadCameraRawFile(const QString& fileName, TIEBitmap& bitmap);

// One image (the first frame) into bitmap, for callers outside the page list.
// Throws as LoadImageFilePages; false when the image fails to decode.
bool ReadImageFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params);

// Sets size, depth and default resolution of params from a decoded bitmap.
void DescribeBitmap(const TIEBitmap& bitmap, TIOParamsVals& params);

// Decodes a JPEG 2000 file (JP2 box format or raw code stream) with openjpeg:
// one component gives ie8g, three or more ie24RGB (a fourth is alpha).
// Samples deeper than 8 bits are scaled down. False on a decoding error or
// an image beyond the size limit.
bool ReadJpeg2000File(const std::string& fileName, TIEBitmap& bitmap);

}  // namespace folivo
