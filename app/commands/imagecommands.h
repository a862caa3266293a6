// Folivo — multi-page TIFF editor.
// The image commands over the page view: crop, undo and redo.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;

class TImageCommands {
 public:
  explicit TImageCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  // Crop mode on or off; a double click in the view crops to the selection.
  void sbCropPageClick();
  void ImageEVDblClick();
  void sbUndoClick();
  void sbRedoClick();

 private:
  TEditor& editor_;
};

}  // namespace folivo
