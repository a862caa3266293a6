// Folivo — multi-page TIFF editor.
#include "platform/widgets/fontrule.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace folivo {

void ApplyFontRule(QWidget& window) {
  static const QString preferred = QString::fromUtf8("微软雅黑");
  QFont f = window.font();
  // The installed families are checked on every call. Only the family and the 9-point size change;
  // the window's other font attributes stay.
  f.setFamily(QFontDatabase::families().contains(preferred) ? preferred
                                                            : QString::fromUtf8("宋体"));
  f.setPointSize(9);
  window.setFont(f);
}

}  // namespace folivo
