// Folivo — multi-page TIFF editor.
#include "formats/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/errors.h"

namespace folivo {

// Returns 0 once the position is at or past the end, which Seek allows; otherwise copies whatever
// is left, up to count.
size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= bytes_.size()) return 0;
  size_t n = std::min<uint64_t>(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

// A zero count returns early, so a position beyond the end never grows the vector. Otherwise the
// vector is resized to position + count first: writing at 10 into 4 bytes fills bytes 4..9 with
// zeros.
void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  uint64_t end = position_ + count;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = end;
}

size_t TByteViewStream::Read(void* buffer, size_t count) {
  if (position_ >= size_) return 0;
  size_t n = std::min<uint64_t>(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

void TByteViewStream::Write(const void*, size_t) {
  throw TFileError("stream is read-only", std::string());
}

namespace {
// Reads errno, so it must be called before anything else can change it; the path is quoted in the
// text.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " \"" + path + "\": " + std::strerror(errno);
}
}  // namespace

// Read mode opens a bare descriptor for pread and never creates a stdio stream; Create ("wb+")
// truncates or makes the file, Update ("rb+") fails unless the file exists.
TFileStream::TFileStream(const std::string& path, TMode mode) : path_(path) {
  if (mode == TMode::Read) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw TFileError(ErrnoText("cannot open", path), path, TFileOp::Open, errno);
    return;
  }
  file_ = std::fopen(path.c_str(), mode == TMode::Create ? "wb+" : "rb+");
  if (!file_) throw TFileError(ErrnoText("cannot open", path), path, TFileOp::Open, errno);
}

// Only one of the two handles is ever open, so each is closed only when set.
TFileStream::~TFileStream() {
  if (file_) std::fclose(file_);
  if (fd_ >= 0) ::close(fd_);
}

// Loops because pread may return fewer bytes than asked. EINTR is retried; an error or the end of
// the file (n <= 0) ends the loop with the bytes already read. position_ is not touched.
size_t TFileStream::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Create and update modes read through stdio; only read mode uses position_ and the cached block.
size_t TFileStream::Read(void* buffer, size_t count) {
  if (file_) return std::fread(buffer, 1, count, file_);
  auto* out = static_cast<uint8_t*>(buffer);
  // Past the cached block, a read of a block or more gains nothing from it.
  const bool cached = position_ >= blockStart_ && position_ + count <= blockStart_ + blockBytes_;
  // For example a read of 8192 bytes at 100 that is not inside the cached block goes straight to
  // pread, leaving the block as it was.
  if (!cached && count >= kReadBlockBytes) {
    const size_t n = ReadAt(position_, out, count);
    position_ += n;
    return n;
  }
  size_t done = 0;
  while (done < count) {
    // Blocks start at multiples of kReadBlockBytes: position 5000 loads the block at 4096.
    if (position_ < blockStart_ || position_ >= blockStart_ + blockBytes_) {
      block_.resize(kReadBlockBytes);
      blockStart_ = position_ - position_ % kReadBlockBytes;
      blockBytes_ = ReadAt(blockStart_, block_.data(), kReadBlockBytes);
      // A short block is the end of the file, so done stays below count.
      if (position_ >= blockStart_ + blockBytes_) break;  // the end of the file
    }
    const size_t at = static_cast<size_t>(position_ - blockStart_);
    const size_t n = std::min(count - done, blockBytes_ - at);
    std::memcpy(out + done, block_.data() + at, n);
    done += n;
    position_ += n;
  }
  return done;
}

// Read mode has no stdio stream; errno is set to EBADF so the error text and code say why.
void TFileStream::Write(const void* buffer, size_t count) {
  if (!count) return;
  if (!file_) {
    errno = EBADF;
    throw TFileError(ErrnoText("cannot write", path_), path_, TFileOp::Write, errno);
  }
  if (std::fwrite(buffer, 1, count, file_) != count)
    throw TFileError(ErrnoText("cannot write", path_), path_, TFileOp::Write, errno);
}

// In read mode only position_ moves, without a system call; the cached block stays and is reused
// if the new position falls inside it.
void TFileStream::Seek(uint64_t position) {
  if (!file_) {
    position_ = position;
    return;
  }
  if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
    throw TFileError(ErrnoText("cannot seek in", path_), path_, TFileOp::Seek, errno);
}

uint64_t TFileStream::Position() const {
  if (!file_) return position_;
  off_t p = ftello(file_);
  return p < 0 ? 0 : static_cast<uint64_t>(p);
}

// Read mode asks fstat, a negative or failed size giving 0; the stdio modes seek to the end and
// back, so the write position is kept.
uint64_t TFileStream::Size() const {
  if (!file_) {
    struct stat st {};
    return fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  off_t here = ftello(file_);
  fseeko(file_, 0, SEEK_END);
  off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// fflush moves stdio's buffer to the system; fsync follows only with toDisk.
void TFileStream::Commit(bool toDisk) {
  if (!file_) return;
  if (std::fflush(file_) != 0 || (toDisk && fsync(fileno(file_)) != 0))
    throw TFileError(ErrnoText("cannot write", path_), path_, TFileOp::Write, errno);
}

}  // namespace folivo
