// Folivo — multi-page TIFF editor.
// TCorrectForm: the deskew command's two parameters — the largest skew angle
// searched and the precision of the search — remembered in the "Correct"
// settings section, and the run-wide flag that stops asking.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace folivo {

class TSpinEdit;

// The angle step of each precision index: high, medium, low.
constexpr double kCorrectSteps[3] = {0.1, 0.5, 1.0};  // degrees

class TCorrectForm : public QDialog {
  Q_OBJECT

 public:
  // Loads the controls from the settings file at settingsPath ("Range"
  // brought into 3..30, a "Precision" that is not 0, 1 or 2 reads as 1).
  // skipPrompt is the run-wide flag, set on OK with cbDontPrompt ticked.
  TCorrectForm(const QString& settingsPath, bool& skipPrompt, QWidget* parent = nullptr);
  // Writes the settings (and sets the flag) when the result is OK.
  ~TCorrectForm() override;

  int Range() const;      // degrees, either way
  double Step() const;    // degrees
  int Precision() const;  // index of cbPrecision

  TSpinEdit* rseRange;
  QComboBox* cbPrecision;
  QCheckBox* cbDontPrompt;
  QPushButton* BitBtn1;  // 确定
  QPushButton* BitBtn2;  // 取消

 private:
  void FormCreate();
  void FormDestroy();

  QString settingsPath_;
  bool& skipPrompt_;
};

}  // namespace folivo
