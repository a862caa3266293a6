// Folivo — multi-page TIFF editor.
// The pictures of the main window's tool buttons.
#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>

namespace folivo {

// By control name: painted magnifiers for the zoom buttons, the style's
// standard pictures for the rest.
QIcon ToolIcon(const QString& controlName, const QStyle& style);

}  // namespace folivo
