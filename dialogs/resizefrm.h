// Folivo — multi-page TIFF editor.
// TResizeForm: how the resize command scales the selected pages — which
// side gets a length in pixels, the resampling filter and which pages it
// applies to — remembered in the "Resize" settings section.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QMenu;
class QPushButton;
class QToolButton;

namespace folivo {

class TSpinEdit;

class TResizeForm : public QDialog {
  Q_OBJECT

 public:
  // Loads the controls from the settings file at settingsPath: defaults for
  // missing keys, stored list indexes outside their lists and sizes brought
  // into 10..10000.
  explicit TResizeForm(const QString& settingsPath, QWidget* parent = nullptr);
  // Writes the settings when the result is OK.
  ~TResizeForm() override;

  // The choices as FitPageSize takes them.
  int WhichSide() const;     // 0 longer, 1 shorter, 2 horizontal, 3 vertical
  int ToSize() const;        // pixels
  int SampleMethod() const;  // filter index
  int ApplyOption() const;   // 0 every page, 1 only shrink, 2 only enlarge

  QComboBox* cbWhichSide;
  TSpinEdit* RxToSize;
  QToolButton* sbQuickSize;
  QMenu* PopupMenu1;
  QComboBox* cbSample;
  QComboBox* cbApplyOption;
  QPushButton* BitBtn1;  // 确定
  QPushButton* BitBtn2;  // 取消

  // Opens the quick sizes just below the button, aligned with its left edge.
  void sbQuickSizeClick();
  void mnQuickSizeClick(int tag);

 private:
  void FormCreate();
  void FormDestroy();

  QString settingsPath_;
};

}  // namespace folivo
