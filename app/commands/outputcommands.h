// Folivo — multi-page TIFF editor.
// The output commands: save as, export pages, print, scan.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;

class TOutputCommands {
 public:
  explicit TOutputCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

 private:
  [[maybe_unused]] TEditor& editor_;
};

}  // namespace folivo
