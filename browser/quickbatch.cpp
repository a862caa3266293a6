// Folivo — multi-page TIFF editor.
#include "browser/quickbatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "formats/errors.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"

namespace folivo {

namespace {

// Pages copied out per walk of a source's chain: the progress moves between
// them, and the pages in memory at once stay few.
constexpr size_t kPagesPerRound = 128;
// Sources up to this size are read into memory once for all their pages.
constexpr uint64_t kWholeSourceBytes = 256ull << 20;

[[noreturn]] void CannotOpen(const std::string& file, const FolivoError& e) {
  throw TFileError("无法打开文件：" + file + "\n" + e.what(), file);
}

[[noreturn]] void CannotWrite(const std::string& file, int error) {
  throw TFileError("无法写入文件：" + file + "\n" + std::strerror(error), file);
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes, const std::string& path,
              const std::string& written) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(written.c_str());
      CannotWrite(path, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(written.c_str());
    CannotWrite(path, error);
  }
}

// A new output is written in place (a failed write removes it); one written
// over goes through a temporary file and a rename, so that it is never left
// half-written.
void WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) return WriteAll(fd, bytes, path, path);
  if (errno != EEXIST) CannotWrite(path, errno);
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  fd = ::mkstemp(temp.data());
  if (fd < 0) CannotWrite(path, errno);
  ::fchmod(fd, 0644);
  WriteAll(fd, bytes, path, temp);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    CannotWrite(path, error);
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int CountFile(const std::string& file) {
  try {
    return CountTiffPages(file);
  } catch (const FolivoError& e) {
    CannotOpen(file, e);
  }
}

// The source of one file for all its pages: read into memory in one go when
// it is small enough (many small reads all over it then cost no system
// calls), else the file itself.
struct TSource {
  std::unique_ptr<uint8_t[]> Bytes;  // not cleared first: every byte is read into
  std::unique_ptr<TStream> Stream;
  uint64_t Size = 0;
};

TSource OpenSource(const std::string& file) {
  TSource source;
  try {
    auto stream = std::make_unique<TFileStream>(file, TFileStream::TMode::Read);
    source.Size = stream->Size();
    if (source.Size <= kWholeSourceBytes) {
      source.Bytes.reset(new uint8_t[std::max<uint64_t>(source.Size, 1)]);
      stream->Seek(0);
      if (stream->Read(source.Bytes.get(), source.Size) == source.Size) {
        source.Stream =
            std::make_unique<TByteViewStream>(source.Bytes.get(), static_cast<size_t>(source.Size));
        return source;
      }
      source.Bytes.reset();
    }
    source.Stream = std::move(stream);
    return source;
  } catch (const FolivoError& e) {
    CannotOpen(file, e);
  }
}

}  // namespace

void QuickCount(const std::vector<std::string>& files, const std::vector<bool>& selected,
                TBatchCount& count, const std::function<void(int file)>& onFile) {
  count = TBatchCount();
  for (size_t i = 0; i < files.size(); ++i) {
    if (onFile) onFile(static_cast<int>(i));
    const int pages = CountFile(files[i]);
    ++count.Files;
    count.Pages += pages;
    if (i < selected.size() && selected[i]) {
      ++count.SelectedFiles;
      count.SelectedPages += pages;
    }
  }
}

std::string SplitOutputName(const std::string& folder, const std::string& file, int index) {
  const size_t slash = file.find_last_of('/');
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  char number[16];
  std::snprintf(number, sizeof number, "%-.4d", index + 1);
  return folder + base + "_" + number + ".tif";
}

TSplitEnd QuickSplit(const std::vector<std::string>& files, const std::string& folder,
                     const TSplitEvents& events, int* written) {
  if (written) *written = 0;
  int total = 0;
  for (const std::string& file : files) total += CountFile(file);
  int done = 0;
  bool all = false;
  for (const std::string& file : files) {
    if (events.Stopped && events.Stopped()) return TSplitEnd::Stopped;
    TSource source = OpenSource(file);
    const int pages = CountTiffPages(*source.Stream);
    // Room for a page's share of the file, so that a page is not copied as its buffer grows.
    const size_t pageBytes = pages > 0 ? static_cast<size_t>(source.Size / pages) + 4096 : 0;
    bool aborted = false;
    for (int first = 0; first < pages && !aborted;) {
      // Decide the pages of one round, asking about existing outputs in page order.
      std::vector<int> chosen;
      std::vector<std::string> outputs;
      std::vector<int> handled;  // pages of the round, written or skipped
      for (; first < pages && chosen.size() < kPagesPerRound; ++first) {
        if (events.Stopped && events.Stopped()) break;
        const std::string output = SplitOutputName(folder, file, first);
        bool write = true;
        if (Exists(output) && !all) {
          const TOverwriteAnswer answer =
              events.AskOverwrite ? events.AskOverwrite(output) : TOverwriteAnswer::No;
          if (answer == TOverwriteAnswer::Abort) {
            aborted = true;
            break;
          }
          all = answer == TOverwriteAnswer::All;
          write = answer == TOverwriteAnswer::Yes || all;
        }
        handled.push_back(first);
        if (write) {
          chosen.push_back(first);
          outputs.push_back(output);
        }
      }
      std::vector<TMemoryStream> pagesOut(chosen.size());
      std::vector<TStream*> targets;
      for (TMemoryStream& m : pagesOut) {
        m.Bytes().reserve(pageBytes);
        targets.push_back(&m);
      }
      const size_t made = ExtractTiffPages(*source.Stream, chosen, targets);
      size_t next = 0;
      for (int page : handled) {
        const std::string output = SplitOutputName(folder, file, page);
        if (next < chosen.size() && chosen[next] == page) {
          if (next >= made)
            throw TFileError(
                "无法拆分文件：" + file + "\n第 " + std::to_string(page + 1) + " 页的结构已损坏。",
                file);
          WriteOutput(output, pagesOut[next].Bytes());
          pagesOut[next].Bytes() = {};
          ++next;
          if (written) ++*written;
        }
        ++done;
        if (events.Progress) events.Progress(done, total, output);
      }
      if (events.Stopped && events.Stopped()) return TSplitEnd::Stopped;
    }
    if (aborted) return TSplitEnd::Aborted;
  }
  return TSplitEnd::Completed;
}

}  // namespace folivo
