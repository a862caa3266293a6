// Folivo — multi-page TIFF editor.
// TSpinEdit: a whole-number field with up and down steps whose typed text
// is taken as the settings dialogs want it: a value outside the range goes
// to the nearer bound when the field loses focus, and text that is not a
// number counts as the minimum.
#pragma once

#include <QSpinBox>

namespace folivo {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  // At most this many characters may be typed (sign included).
  void SetMaxLength(int characters);

 protected:
  QValidator::State validate(QString& text, int& pos) const override;
  int valueFromText(const QString& text) const override;
  void fixup(QString& input) const override;
};

}  // namespace folivo
