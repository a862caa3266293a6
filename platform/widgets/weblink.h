// Folivo — multi-page TIFF editor.
// Opening a web address in the user's browser.
#pragma once

#include <QString>

class QWidget;

namespace folivo {

// Hands address to the desktop (QDesktopServices::openUrl). When no browser
// takes it, says so in an error box over parent and returns false.
bool OpenWebAddress(QWidget* parent, const QString& address);

}  // namespace folivo
