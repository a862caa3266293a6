// Folivo — multi-page TIFF editor.
#include "dialogs/previewtarget.h"

#include <QString>
#include <exception>
#include <new>

#include "platform/widgets/userprompts.h"
#include "processing/viewstate.h"

namespace folivo {

// std::bad_alloc is caught first because it derives from std::exception; anything not derived from
// std::exception is not caught here.
void RunPreview(QWidget* owner, const std::function<void()>& preview) {
  QString failure;
  try {
    preview();
    return;
  } catch (const std::bad_alloc&) {
    failure = QString::fromUtf8("内存不足，无法预览。");
  } catch (const std::exception& e) {
    failure = QString::fromUtf8("预览失败：") + QString::fromUtf8(e.what());
  }
  TUserPrompts::Current().Message(owner, TPromptKind::Error, failure, pbOk);
}

// Restore sets lastPercent_ to −1, but the next line stores the percent, so a repeated 99 is still
// filtered.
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

// Does nothing when View or its OnChanged is unset.
void TPreviewTarget::Repaint() const {
  if (View && View->OnChanged) View->OnChanged();
}

}  // namespace folivo
