// Folivo — multi-page TIFF editor.
// The document commands: open, insert, reopen and drop files; copy and
// paste pages; move, delete and select pages; step through them.
#pragma once

#include <QStringList>
#include <functional>

namespace folivo {

class TCommandRegistry;
class TEditor;

class TDocumentCommands {
 public:
  explicit TDocumentCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  void mnOpenFileClick();
  void sbAddFilesClick();
  void mnOpenAgainClick();
  // Files dropped from a file manager, in the order given.
  void DropFiles(const QStringList& files);
  void sbMoveUpClick();
  void sbMoveDownClick();
  void sbDeleteClick();
  void sbEmptyAllClick();
  void sbSelectAllClick();
  void sbInvertSelectClick();
  void sbNextPageClick();
  void sbPrevPageClick();
  void mnCopyImageClick();
  void mnPasteImageClick();

  // The page list's events: a page selected or deselected by the user.
  void ImageEMVImageSelect(int index);
  void ImageEMVImageDeselect(int index);

  // Open commands run so far (confirmed or not).
  int OpenCommandCount() const { return openCommandCount_; }
  // Runs after every open command, confirmed or not (the silent update
  // check starts from the first).
  std::function<void()> AfterOpenCommand;

 private:
  TEditor& editor_;
  int openCommandCount_ = 0;
};

}  // namespace folivo
