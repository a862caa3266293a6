// Folivo — multi-page TIFF editor.
#include "browser/windowfont.h"

#include <QFontDatabase>
#include <QWidget>

namespace folivo {

// Sets the family and a 9-point size on a copy of the window's current font, then assigns it back,
// so its other font attributes stay as they were.
void ApplyWindowFont(QWidget* window) {
  QFont f = window->font();
  const QString preferred = QString::fromUtf8("微软雅黑");
  // The preferred family is used only when QFontDatabase lists it as installed; the fallback
  // family is set without any such check.
  f.setFamily(QFontDatabase::families().contains(preferred) ? preferred
                                                            : QString::fromUtf8("宋体"));
  f.setPointSize(9);
  window->setFont(f);
}

}  // namespace folivo
