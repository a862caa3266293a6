// Folivo — multi-page TIFF editor.
// The font rule every window follows.
#pragma once

class QWidget;

namespace folivo {

// "微软雅黑" when that font is installed, else the design font "宋体"; 9 points.
void ApplyWindowFont(QWidget* window);

}  // namespace folivo
