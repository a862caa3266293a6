// Folivo — multi-page TIFF editor.
#include "platform/widgets/spinedit.h"

#include <QLineEdit>
#include <algorithm>

namespace folivo {

namespace {
// Optional minus sign and decimal digits; false for anything else.
bool ParseWhole(const QString& text, long long& value) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 18) return false;
  bool ok = false;
  value = t.toLongLong(&ok, 10);
  return ok;
}
}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

void TSpinEdit::SetMaxLength(int characters) {
  lineEdit()->setMaxLength(characters);
}

QValidator::State TSpinEdit::validate(QString& text, int&) const {
  const QString t = text.trimmed();
  if (t.isEmpty() || t == "-") return QValidator::Intermediate;
  for (int i = 0; i < t.size(); ++i)
    if (!t[i].isDigit() && !(i == 0 && t[i] == '-')) return QValidator::Invalid;
  // Any whole number may stand while typing; it is brought into the range
  // when taken.
  return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString& text) const {
  long long v = 0;
  if (!ParseWhole(text, v)) return minimum();
  return static_cast<int>(std::clamp<long long>(v, minimum(), maximum()));
}

void TSpinEdit::fixup(QString& input) const {
  long long v = 0;
  input = QString::number(ParseWhole(input, v) ? valueFromText(input) : minimum());
}

}  // namespace folivo
