// Folivo — multi-page TIFF editor.
#include "cli/batch.h"

#include <unistd.h>

#include <cstdio>
#include <ostream>

#include "formats/tiffpages.h"

namespace folivo::cli {

namespace {
// Nothing is drawn until the work has run this long, so a batch that finishes quickly leaves
// stderr untouched. After that, the line is redrawn at most once per kRefresh.
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRefresh = std::chrono::milliseconds(100);
}  // namespace

TProgressLine::TProgressLine(int total, bool quiet)
    : total_(total), active_(!quiet && total > 0 && isatty(STDERR_FILENO) == 1) {
  start_ = last_ = std::chrono::steady_clock::now();
}

TProgressLine::~TProgressLine() {
  if (shown_) {
    // A carriage return followed by erase-to-end-of-line wipes the progress text, so the next
    // output starts on a clean line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void TProgressLine::Step(int done) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The last step (done equal to total) is drawn even inside the refresh interval. For example,
  // with total 40, Step(40) arriving 30 ms after Step(39) still prints "pages 40/40".
  if (now - start_ < kQuietStart || (shown_ && now - last_ < kRefresh && done < total_)) return;
  last_ = now;
  shown_ = true;
  std::fprintf(stderr, "\rpages %d/%d", done, total_);
  std::fflush(stderr);
}

TTiffInput::TTiffInput(const std::string& path)
    : path_(path), stream_(std::make_unique<TFileStream>(path, TFileStream::TMode::Read)) {
  // stream_ is declared before file_, so the stream exists before the file reads through it, and
  // it is destroyed after the file.
  file_ = std::make_unique<TTiffFile>(*stream_);
}

int CountInputPages(const std::vector<std::string>& files, std::ostream& err) {
  int total = 0;
  for (const std::string& path : files) {
    TFileStream stream(path, TFileStream::TMode::Read);
    if (!IsTiffStream(stream)) {
      err << "error: " << path << ": not a TIFF file\n";
      return -1;
    }
    // Each input gets a temporary stream and page walk here; the batch commands open the file
    // again later to read its pages.
    const int n = TTiffFile(stream).PageCount();
    if (n == 0) {
      err << "error: " << path << ": no TIFF pages\n";
      return -1;
    }
    total += n;
  }
  return total;
}

}  // namespace folivo::cli
