// Folivo — multi-page TIFF editor.
// TPreviewTarget: what an adjustment dialog reaches of the main window — the
// page view it previews on, and the status bar's progress display.
#pragma once

#include <functional>

class QWidget;

namespace folivo {

class TViewState;

// Runs a preview started by the user; an exception (no memory for the copy,
// say) is shown in an error box over owner and the dialog stays open, since
// it must not cross the event loop.
void RunPreview(QWidget* owner, const std::function<void()>& preview);

struct TPreviewTarget {
  // The page view's state: its bitmap is read and replaced; its OnChanged
  // repaints the view.
  TViewState* View = nullptr;
  std::function<void(int percent)> ShowProgress;
  std::function<void()> RestoreStatus;

  // The window's progress handler: a value is passed on once, however many
  // rows report it, and above 98 the display is cleared.
  void Progress(int percent);
  void Restore();
  void Repaint() const;

 private:
  int lastPercent_ = -1;
};

}  // namespace folivo
