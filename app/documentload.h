// Folivo — multi-page TIFF editor.
// TDocumentLoad: a file's pages into the document in the background — the
// first page is shown as soon as it is decoded and the window stays usable
// while the rest arrives.
#pragma once

#include <QString>
#include <functional>

namespace folivo {

class TEditor;

class TDocumentLoad {
 public:
  static constexpr int kLargeFilePages = 500;  // more pages than this ask first

  // What the window does around a load: the commands that must wait are
  // held off (true) and released (false); Usable makes the window answer
  // again under the busy window once the first page is in.
  struct THooks {
    std::function<void(bool loading)> HoldCommands;
    std::function<void()> Usable;
    // Runs once a cancelled load has ended because the window is closing.
    std::function<void()> CloseAfterLoad;
  };

  TDocumentLoad(TEditor& editor, THooks hooks) : editor_(editor), hooks_(std::move(hooks)) {}

  // Pages of the file as the load will read them (the same reader choice);
  // 0 when no reader takes it.
  static int CountPages(const QString& fileName);
  // The large-file question; true when the load may go on.
  bool ConfirmLargeFile(const QString& fileName, int pageCount);

  // Loads every page at the current position; with replace, the document is
  // cleared first (after the large-file question, never before). Returns
  // when the whole file is in.
  void Load(const QString& fileName, bool replace);

  bool Loading() const { return loading_; }
  // Stops the running load; the pages in so far stay. With closeAfter, the
  // window closes once the load has ended.
  void Cancel(bool closeAfter);

 private:
  TEditor& editor_;
  THooks hooks_;
  bool loading_ = false;
  bool cancel_ = false;
  bool closeAfter_ = false;
};

}  // namespace folivo
