// Folivo — multi-page TIFF editor.
// The view commands: zoom and the navigator over the page view.
#pragma once

namespace folivo {

class TCommandRegistry;
class TEditor;

class TViewCommands {
 public:
  static constexpr double kZoomStep = 1.2;

  explicit TViewCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  // Tag 1 zooms in, 2 out, 3 fits the page to the view.
  void sbZoomInClick(int tag);
  void sbZoomTo100Click();
  void sbNavigatorClick();
  // The page view's and the navigator's mouse events.
  void ImageEVClick();
  void ImageEVNavDblClick();

 private:
  TEditor& editor_;
};

}  // namespace folivo
