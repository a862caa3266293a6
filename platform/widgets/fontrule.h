// Folivo — multi-page TIFF editor.
// The font every window switches to when it is created.
#pragma once

class QWidget;

namespace folivo {

// "微软雅黑" when that family is installed, otherwise "宋体", at 9 points.
void ApplyFontRule(QWidget& window);

}  // namespace folivo
