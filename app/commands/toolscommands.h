// Folivo — multi-page TIFF editor.
// The tools commands: the image browser, quick count and split, options.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;
struct TEditorOptions;

class TToolsCommands {
 public:
  explicit TToolsCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  // The image browser, made on first use and kept for the run.
  void sbBrowseClick();
  // The batch window, made for one opening.
  void mnQuickCountPageClick();

  // The options dialog; on OK its values take effect (ApplyOptions).
  void mnOptionClick();
  // Makes chosen the options in force: the view's background, the undo limit
  // for the next operation, the recent-files menu and the thumbnail captions
  // follow at once; the skin waits for the next start.
  void ApplyOptions(const TEditorOptions& chosen);

 private:
  TEditor& editor_;
};

}  // namespace folivo
