// Folivo — multi-page TIFF editor.
// Where an unedited page of a document lives: its TIFF file, kept open, and
// the offset of its IFD. Such a page is decoded only when somebody needs its
// pixels, and can be written again by copying its bytes.
//
// The file stays open for as long as a page refers to it, so a file renamed
// over or removed behind the editor's back still yields the pages as they
// were read (the old file stays readable through the open descriptor). A file
// changed in place is noticed by its size and modification time and refused
// with TPageSourceError rather than read as a wrong page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/params.h"
#include "formats/stream.h"

namespace folivo {

class TIEBitmap;
class TPageList;
struct TPageEntry;

// A page's source can no longer give the page: its file changed since it was
// opened, or the page's data does not decode. what() is the message for the
// user; Path() names the file.
class TPageSourceError : public TFileError {
 public:
  enum class TKind : uint8_t { Changed, Damaged };
  TPageSourceError(TKind kind, const std::string& path, TAbortReason reason = TAbortReason::None);
  TKind Kind() const { return kind_; }
  // Why a damaged page did not decode (the reader's reason).
  TAbortReason Reason() const { return reason_; }

 private:
  TKind kind_;
  TAbortReason reason_;
};

// A TIFF file opened for reading, shared by its pages. Thread-safe: reads are
// positional and change no state.
class TSourceFile {
 public:
  // Opens path for reading and records its size and modification time.
  // Throws TFileError when it cannot be opened.
  static std::shared_ptr<TSourceFile> Open(const std::string& path);
  ~TSourceFile();
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  const std::string& Path() const { return path_; }
  // Bytes when opened.
  uint64_t Size() const { return size_; }
  // The file still has the size and modification time it had when opened.
  bool Unchanged() const;
  // Throws TPageSourceError (Changed) unless Unchanged().
  void RequireUnchanged() const;
  // Up to count bytes at offset; fewer at the end of the file or on an error.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) const;

 private:
  TSourceFile(int fd, std::string path);
  int fd_;
  std::string path_;
  uint64_t size_ = 0;
  int64_t mtimeSec_ = 0;
  int64_t mtimeNsec_ = 0;
};

// A read-only stream over a source file with a position and a small read
// buffer of its own: one per reader (thread). Size() is the size when opened.
class TSourceStream final : public TStream {
 public:
  explicit TSourceStream(std::shared_ptr<const TSourceFile> file);

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;  // throws: read-only
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return file_->Size(); }

 private:
  std::shared_ptr<const TSourceFile> file_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;
  size_t bufferBytes_ = 0;
};

// One page's encoded data: the file, where the TIFF starts in it, the page's
// IFD, and what the page was when it was read.
struct TEncodedPage {
  std::shared_ptr<const TSourceFile> File;
  uint64_t Base = 0;
  uint32_t IfdOffset = 0;
  bool BigEndian = false;
  int PageIndex = 0;  // in the file's chain
  int PageCount = 0;  // pages in the file's chain
  int Width = 0;      // pixels
  int Height = 0;
  bool Bilevel = false;      // decodes to ie1g
  uint64_t ReadAs = 0;       // TiffWriteFingerprint of the parameters as read
  int64_t DecodedBytes = 0;  // of the decoded bitmap
};

// A digest of the parameters the TIFF writer takes from a page (compression,
// photometric, depth, resolution, texts, JPEG and Deflate settings, fill
// order): a page whose parameters still give the digest they had when it was
// read asks to be written as it was read.
uint64_t TiffWriteFingerprint(const TIOParamsVals& params);

// The page's pixels as the document loader reads them (ReadTiffDocumentPage):
// non-bilevel pages as ie24RGB, alpha in the alpha channel. Throws
// TPageSourceError when the file changed or the page does not decode (the
// bitmap's content is then undefined).
void DecodeEncodedPage(const TEncodedPage& page, TIEBitmap& bitmap);

// A bilevel page in strips decoded one row at a time into rowSink (row index,
// the row in ie1g layout of (Width + 7) / 8 bytes), without holding the page:
// rows the data does not reach come last, all black. Returns false, having
// read nothing, when the page cannot be decoded that way (not bilevel, tiled,
// JPEG); throws like DecodeEncodedPage.
bool DecodeEncodedPageRows(const TEncodedPage& page,
                           const std::function<void(int y, const uint8_t* row)>& rowSink);

// Reads the parameters of every page of a TIFF file (no pixels) into new page
// entries that refer to their encoded data, passing each to add in file
// order as soon as it is read: resolutions below 2 dpi taken as 300,
// FileType 1, no FileName, ImageIndex the page's place in the file. A page
// whose tags cannot be read sets Aborting and ends the walk; the pages before
// it were passed on. A file that is not TIFF sets Aborting (NotRecognised).
// Returns the number of pages passed on. Throws TFileError when the file
// cannot be opened.
int DescribeTiffPages(const std::string& fileName, TIOProgress& progress,
                      const std::function<void(std::unique_ptr<TPageEntry>)>& add);

// DescribeTiffPages into pages, before the current page or at the end when
// none is current, each ImageIndex its place in the list.
int InsertTiffSourcePages(TPageList& pages, const std::string& fileName, TIOProgress& progress);

}  // namespace folivo
