// Folivo — multi-page TIFF editor.
// What the batch commands share: the input pages read one at a time, and a
// progress line on a terminal.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffreader.h"

namespace folivo::cli {

// "pages DONE/TOTAL" on stderr, one line rewritten in place, when stderr is
// a terminal, the work has lasted more than a moment, and not quiet. The
// line is cleared when the object goes.
class TProgressLine {
 public:
  TProgressLine(int total, bool quiet);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  void Step(int done);

 private:
  int total_;
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// One TIFF input opened for reading page by page: the chain walked once.
class TTiffInput {
 public:
  // Throws TFileError when the file cannot be opened.
  explicit TTiffInput(const std::string& path);
  bool IsTiff() const { return file_->IsTiff(); }
  int PageCount() const { return file_->PageCount(); }
  const TTiffFile& File() const { return *file_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<TFileStream> stream_;
  std::unique_ptr<TTiffFile> file_;
};

// Pages of every input, after the first page whose file is not TIFF or has
// no page: total, or -1 with an "error: " line on err naming that file.
int CountInputPages(const std::vector<std::string>& files, std::ostream& err);

}  // namespace folivo::cli
