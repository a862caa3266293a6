// Folivo — multi-page TIFF editor.
#include "dialogs/formfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QWidget>

namespace folivo {

// Keeps every other attribute of the form's current font and changes only two things: the family,
// chosen by an exact name match in the font database, and the 9-point size.
void ApplyFormFont(QWidget& form) {
  const QString preferred = QString::fromUtf8("微软雅黑");
  QFont f = form.font();
  f.setFamily(QFontDatabase::families().contains(preferred) ? preferred
                                                            : QString::fromUtf8("宋体"));
  f.setPointSize(9);
  form.setFont(f);
}

}  // namespace folivo
