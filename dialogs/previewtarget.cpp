// Folivo — multi-page TIFF editor.
#include "dialogs/previewtarget.h"

#include "processing/viewstate.h"

namespace folivo {

void TPreviewTarget::Progress(int percent) {
  if (percent == lastPercent_) return;
  if (ShowProgress) ShowProgress(percent);
  if (percent > 98) Restore();
  lastPercent_ = percent;
}

void TPreviewTarget::Restore() {
  lastPercent_ = -1;
  if (RestoreStatus) RestoreStatus();
}

void TPreviewTarget::Repaint() const {
  if (View && View->OnChanged) View->OnChanged();
}

}  // namespace folivo
