// Folivo — multi-page TIFF editor.
#include "formats/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/errors.h"

namespace folivo {

namespace {
// Returns the folder part of a path: "a/b" gives "a", "/x" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

TAtomicFile::TAtomicFile(std::string targetPath) : target_(std::move(targetPath)) {
  // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so base is the whole
  // path.
  std::string base = target_.substr(target_.rfind('/') + 1);
  // The temporary file sits in the target's own folder, so the later rename never crosses file
  // systems.
  std::string pattern = FolderOf(target_) + "/." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw TFileError("cannot create \"" + target_ + "\": " + std::strerror(errno), target_,
                     TFileOp::Create, errno);
  temp_ = name.data();
  struct stat old {};
  if (stat(target_.c_str(), &old) == 0) {
    replacing_ = true;
    fchmod(fd, old.st_mode & 07777);
  } else {
    // mkstemp makes 0600; a new file gets the usual mode under the umask.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  close(fd);
  try {
    stream_ = std::make_unique<TFileStream>(temp_, TFileStream::TMode::Update);
  } catch (...) {
    // If the stream cannot open, the empty temporary file is removed before the error goes on.
    unlink(temp_.c_str());
    throw;
  }
}

TAtomicFile::~TAtomicFile() {
  // The stream is closed before the unlink so that no open handle is left on the removed file.
  stream_.reset();
  if (!committed_) unlink(temp_.c_str());
}

void TAtomicFile::Commit() {
  // A new file puts nothing at risk: it needs no wait for the disk.
  stream_->Commit(replacing_);
  stream_.reset();
  if (std::rename(temp_.c_str(), target_.c_str()) != 0)
    throw TFileError("cannot write \"" + target_ + "\": " + std::strerror(errno), target_,
                     TFileOp::Write, errno);
  // Set only once the rename has succeeded, so a failed Commit still lets the destructor remove
  // the temporary file.
  committed_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  TAtomicFile file(path);
  file.Stream().Write(bytes.data(), bytes.size());
  file.Commit();
}

}  // namespace folivo
