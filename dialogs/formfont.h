// Folivo — multi-page TIFF editor.
// The font rule of every window: "微软雅黑" when it is installed, otherwise
// the design font "宋体", 9 points.
#pragma once

class QWidget;

namespace folivo {

void ApplyFormFont(QWidget& form);

}  // namespace folivo
