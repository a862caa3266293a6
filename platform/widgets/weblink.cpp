// Folivo — multi-page TIFF editor.
#include "platform/widgets/weblink.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/widgets/userprompts.h"

namespace folivo {

bool OpenWebAddress(QWidget* parent, const QString& address) {
  if (QDesktopServices::openUrl(QUrl(address))) return true;
  // The failure goes through Current, so scripted prompts record it in tests; the address is shown
  // in full for the user to type in.
  TUserPrompts::Current().Message(parent, TPromptKind::Error,
                                  QString::fromUtf8("无法打开网页浏览器，请手工访问：\n") + address,
                                  pbOk);
  return false;
}

}  // namespace folivo
