// Folivo — multi-page TIFF editor.
// The help commands: home page, update check, about box.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;

class THelpCommands {
 public:
  explicit THelpCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

 private:
  [[maybe_unused]] TEditor& editor_;
};

}  // namespace folivo
