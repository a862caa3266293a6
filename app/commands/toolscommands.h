// Folivo — multi-page TIFF editor.
// The tools commands: the image browser, quick count and split, options.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;

class TToolsCommands {
 public:
  explicit TToolsCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  // The image browser, made on first use and kept for the run.
  void sbBrowseClick();
  // The batch window, made for one opening.
  void mnQuickCountPageClick();

 private:
  TEditor& editor_;
};

}  // namespace folivo
