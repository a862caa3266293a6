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

 private:
  [[maybe_unused]] TEditor& editor_;
};

}  // namespace folivo
