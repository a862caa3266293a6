// Folivo — multi-page TIFF editor.
// The work behind the quick count and split of the batch window, without the
// window: page counts from the IFD chains, and pages copied out as
// single-page files without decoding them. The window runs it on a thread of
// its own and shows its progress and questions.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace folivo {

struct TBatchCount {
  int Files = 0;  // files counted so far
  int Pages = 0;
  int SelectedFiles = 0;
  int SelectedPages = 0;
};

// Counts the pages of every file (0 for a file that is not TIFF), in list
// order; onFile(i) runs before file i. selected[i] marks the selected files.
// Throws TFileError, with a message for the user, at the first file that
// cannot be opened; count then holds the totals reached before it.
void QuickCount(const std::vector<std::string>& files, const std::vector<bool>& selected,
                TBatchCount& count, const std::function<void(int file)>& onFile = {});

// The output of page index (from 0) of file in folder (ending in '/'):
// folder + the file's name without its last extension + "_" + the page
// number from 1, left-aligned, at least four digits, zero-padded + ".tif".
std::string SplitOutputName(const std::string& folder, const std::string& file, int index);

enum class TOverwriteAnswer { Yes, No, Abort, All };
enum class TSplitEnd { Completed, Aborted, Stopped };

struct TSplitEvents {
  // After each page handled: pages done, pages in all files, its output.
  std::function<void(int done, int total, const std::string& output)> Progress;
  // An output exists already and no earlier answer was All: write it over?
  std::function<TOverwriteAnswer(const std::string& output)> AskOverwrite;
  // Polled between pages: true stops the split (the window is closing).
  std::function<bool()> Stopped;
};

// Splits every file into folder, one single-page TIFF per page, in list
// order. Page counts are read twice: all files first for the total, then each
// file again as it is split. An existing output is written over only when
// AskOverwrite answers Yes or All (All also for every later one); Abort
// ends the split at once. written, when given, receives the files written.
// Throws TFileError, with a message for the user, when a file cannot be
// opened or written or a page's structure is unusable; files written before
// stay.
TSplitEnd QuickSplit(const std::vector<std::string>& files, const std::string& folder,
                     const TSplitEvents& events, int* written = nullptr);

}  // namespace folivo
