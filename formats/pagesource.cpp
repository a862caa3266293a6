// Folivo — multi-page TIFF editor.
#include "formats/pagesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"

namespace folivo {

namespace {

// Reads shorter than this go through a buffer of this size; longer ones go straight to the file.
constexpr size_t kStreamBufferBytes = 16 * 1024;
// Resolution given to pages whose stored DPI is below 2.
constexpr int kDefaultDpi = 300;

std::string SourceMessage(TPageSourceError::TKind kind, const std::string& path) {
  // The Changed kind gets a message saying the file was modified after it was opened; every other
  // kind gets a general read-failure message.
  if (kind == TPageSourceError::TKind::Changed)
    return "页面所在的文件在打开后已被修改，无法再读取其中的页面：\n" + path;
  return "文件读取失败：" + path;
}

// FNV-1a over the bytes of values and texts.
class TDigest {
 public:
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // FNV-1a, 64 bits: each byte is XORed into the hash, which is then multiplied by the FNV
    // prime.
    for (size_t i = 0; i < size; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
  }
  template <typename T>
  void Value(T v) {
    Add(&v, sizeof v);
  }
  void Text(const std::string& s) {
    // The length goes in before the bytes, so ("ab", "c") and ("a", "bc") hash differently.
    Value(s.size());
    Add(s.data(), s.size());
  }
  uint64_t Result() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace

TPageSourceError::TPageSourceError(TKind kind, const std::string& path, TAbortReason reason)
    : TFileError(SourceMessage(kind, path), path), kind_(kind), reason_(reason) {}

// Size and modification time are taken from the open descriptor at open; Unchanged compares
// against them.
TSourceFile::TSourceFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  struct stat st {};
  if (fstat(fd_, &st) == 0) {
    size_ = static_cast<uint64_t>(st.st_size);
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
  }
}

std::shared_ptr<TSourceFile> TSourceFile::Open(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TFileError("cannot open \"" + path + "\": " + std::strerror(errno), path);
  return std::shared_ptr<TSourceFile>(new TSourceFile(fd, path));
}

TSourceFile::~TSourceFile() {
  ::close(fd_);
}

bool TSourceFile::Unchanged() const {
  struct stat st {};
  // Counts as changed when fstat fails, when the size differs, or when the modification time
  // differs to the nanosecond.
  return fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == size_ &&
         st.st_mtim.tv_sec == mtimeSec_ && st.st_mtim.tv_nsec == mtimeNsec_;
}

void TSourceFile::RequireUnchanged() const {
  if (!Unchanged()) throw TPageSourceError(TPageSourceError::TKind::Changed, path_);
}

size_t TSourceFile::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    // pread leaves the descriptor's offset alone, so several streams and prefetch threads can read
    // one descriptor. The loop retries on EINTR and stops at end of file or on error, so fewer
    // than count bytes may come back.
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

TSourceStream::TSourceStream(std::shared_ptr<const TSourceFile> file) : file_(std::move(file)) {}

size_t TSourceStream::Read(void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // For example, with 16384 bytes buffered from 0, a 100-byte read at 16300 takes 84 bytes here,
    // then refills at 16384 for the last 16.
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferBytes_) {
      const size_t at = static_cast<size_t>(position_ - bufferStart_);
      const size_t n = std::min(count - done, bufferBytes_ - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += n;
      position_ += n;
      continue;
    }
    // Strip data goes straight through; tags and small values through the buffer.
    if (count - done >= kStreamBufferBytes) {
      const size_t n = file_->ReadAt(position_, out + done, count - done);
      done += n;
      position_ += n;
      // A direct read that comes back short means end of file or an error, so the loop stops
      // there.
      break;
    }
    buffer_.resize(kStreamBufferBytes);
    bufferStart_ = position_;
    bufferBytes_ = file_->ReadAt(position_, buffer_.data(), buffer_.size());
    // Nothing left to read at this position; done is returned as it stands.
    if (bufferBytes_ == 0) break;
  }
  return done;
}

void TSourceStream::Write(const void*, size_t) {
  throw TFileError("cannot write \"" + file_->Path() + "\": opened for reading", file_->Path());
}

uint64_t TiffWriteFingerprint(const TIOParamsVals& p) {
  // The fields hashed are the ones that shape a written TIFF page, in a fixed order.
  // DescribeTiffPages stores the digest as ReadAs, and CopyUneditedPage compares against it to
  // decide whether the page's bytes can be copied.
  TDigest d;
  d.Value(p.TiffCompression);
  d.Value(p.TiffPhotometric);
  d.Value(p.BitsPerSample);
  d.Value(p.SamplesPerPixel);
  d.Value(p.ExactDpiX());
  d.Value(p.ExactDpiY());
  d.Value(p.TiffFillOrder);
  d.Value(p.TiffJpegQuality);
  d.Value(p.TiffZipCompression);
  d.Value(p.TiffJpegColorSpace);
  d.Value(p.TiffPageNumber);
  d.Value(p.TiffPageCount);
  d.Value(p.TiffXPos);
  d.Value(p.TiffYPos);
  d.Value(p.Orientation);
  d.Text(p.TiffDocumentName);
  d.Text(p.TiffImageDescription);
  d.Text(p.TiffPageName);
  return d.Result();
}

namespace {

// Rereads the page's file: its stream and tag reader.
struct TPageReader {
  TSourceStream Stream;
  TTiffTagReader Reader;
  explicit TPageReader(const TEncodedPage& page)
      : Stream(page.File), Reader(Stream, page.Base, page.BigEndian) {}
};

[[noreturn]] void Fail(const TEncodedPage& page, const TIOProgress& progress) {
  // A file changed under the read is the likelier cause of a page that decoded before.
  page.File->RequireUnchanged();
  throw TPageSourceError(TPageSourceError::TKind::Damaged, page.File->Path(),
                         progress.AbortReason());
}

}  // namespace

void DecodeEncodedPage(const TEncodedPage& page, TIEBitmap& bitmap) {
  page.File->RequireUnchanged();
  TPageReader r(page);
  TIOParamsVals params;
  TIOProgress progress;
  ReadTiffDocumentPage(r.Reader, page.IfdOffset, page.PageIndex, page.PageCount, bitmap, params,
                       progress);
  // An aborted read or an empty bitmap counts as failure.
  if (progress.Aborting() || bitmap.IsEmpty()) Fail(page, progress);
  // The pixels must come from the file as it was read: a change during the
  // decode is noticed here.
  page.File->RequireUnchanged();
}

bool DecodeEncodedPageRows(const TEncodedPage& page,
                           const std::function<void(int y, const uint8_t* row)>& rowSink) {
  // Only bilevel pages are streamed row by row; false for others, or when ReadTiffPageRows
  // declines.
  if (!page.Bilevel) return false;
  page.File->RequireUnchanged();
  TPageReader r(page);
  TIOParamsVals params;
  TIOProgress progress;
  if (!ReadTiffPageRows(r.Reader, page.IfdOffset, page.PageCount, progress, params, rowSink))
    return false;
  if (progress.Aborting()) Fail(page, progress);
  page.File->RequireUnchanged();
  return true;
}

int DescribeTiffPages(const std::string& fileName, TIOProgress& progress,
                      const std::function<void(std::unique_ptr<TPageEntry>)>& add) {
  progress.ResetAbort();
  // All entries share one open file, so one descriptor and one change check serve every page.
  std::shared_ptr<const TSourceFile> file = TSourceFile::Open(fileName);
  TSourceStream stream(file);
  const TTiffFile tiff(stream, 0);
  if (!tiff.IsTiff()) {
    // A file that is not TIFF describes no pages and is reported as NotRecognised.
    progress.Abort(TAbortReason::NotRecognised, 0);
    return 0;
  }
  const int n = tiff.PageCount();
  int described = 0;
  // On abort, the loop stops; entries already passed to add stay added.
  for (int j = 0; j < n && !progress.Aborting(); ++j) {
    auto entry = std::make_unique<TPageEntry>();
    TIOParamsVals& params = entry->Params;
    params.SetImageIndex(j);
    tiff.ReadPage(j, nullptr, true, progress, params);
    if (progress.Aborting()) break;
    // Defaults applied before ReadAs is computed, so a page saved unchanged still matches its
    // fingerprint.
    if (params.DpiX() < 2) params.SetDpiX(kDefaultDpi);
    if (params.DpiY() < 2) params.SetDpiY(kDefaultDpi);
    params.FileType = 1;
    params.FileName.clear();
    auto source = std::make_shared<TEncodedPage>();
    source->File = file;
    source->Base = 0;
    source->IfdOffset = tiff.IfdOffset(j);
    source->BigEndian = tiff.Reader().BigEndian();
    source->PageIndex = j;
    source->PageCount = n;
    source->Width = params.Width;
    source->Height = params.Height;
    // Palette pages are excluded even at one bit. DecodedBytes estimates bilevel pages at 1 bit
    // per pixel and every other page at 24 bits.
    const bool bilevel = params.BitsPerSample == 1 && params.SamplesPerPixel == 1 &&
                         params.TiffPhotometric != tpPalette;
    source->Bilevel = bilevel;
    source->DecodedBytes =
        RowLengthFor(params.Width, bilevel ? 1 : 24) * static_cast<int64_t>(params.Height);
    source->ReadAs = TiffWriteFingerprint(params);
    entry->Source = std::move(source);
    add(std::move(entry));
    ++described;
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, static_cast<int>(int64_t{j + 1} * 100 / n));
  }
  return described;
}

int InsertTiffSourcePages(TPageList& pages, const std::string& fileName, TIOProgress& progress) {
  // Pages go in before the current page, or at the end when there is none. An open failure throws
  // before anything is inserted.
  const int at = pages.CurrentPage() >= 0 ? pages.CurrentPage() : pages.PageCount();
  std::vector<std::unique_ptr<TPageEntry>> entries;
  DescribeTiffPages(fileName, progress,
                    [&entries](std::unique_ptr<TPageEntry> e) { entries.push_back(std::move(e)); });
  const int count = static_cast<int>(entries.size());
  // Image indexes are renumbered to the pages' final positions, at + k.
  for (int k = 0; k < count; ++k) entries[k]->Params.SetImageIndex(at + k);
  pages.InsertEntries(at, std::move(entries));
  return count;
}

}  // namespace folivo
