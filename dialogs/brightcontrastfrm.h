// Folivo — multi-page TIFF editor.
// TBrightContrastForm: brightness, contrast and gamma set with three sliders,
// previewed on the page view when a change is finished; the command applies
// the same settings to every selected page on OK and puts the page back on
// anything else.
#pragma once

#include <QDialog>

#include "dialogs/previewtarget.h"
#include "formats/bitmap.h"

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace folivo {

// The gamma of a gamma slider value: 100 / v below 100, 1 at 100,
// 10 / (v - 90) above (single precision).
float GammaFromSlider(int value);

class TBrightContrastForm : public QDialog {
  Q_OBJECT

 public:
  // Saves a copy of the page the target's view shows now.
  explicit TBrightContrastForm(const TPreviewTarget& target, QWidget* parent = nullptr);

  int Brightness() const { return brightness_; }
  int Contrast() const { return contrast_; }
  float Gamma() const { return gamma_; }
  const TIEBitmap& SavedPage() const { return savedPage_; }

  // The adjustment on a copy of source (brightness and contrast, then gamma
  // on red, green and blue); the view's bitmap becomes the result and is
  // repainted. source may be the view's own bitmap.
  void ApplyAdjustment(const TIEBitmap& source);
  // The view's bitmap becomes a copy of the saved page, repainted.
  void RestorePage();

  void BrightSliderChange(int value);
  void ContrastSliderChange(int value);
  void GammaSliderChange(int value);
  // A slider change finished: the preview from the saved page.
  void BrightSliderChanged();
  void sbResetClick();

  QSlider* BrightSlider;
  QSlider* ContrastSlider;
  QSlider* GammaSlider;
  QLabel* lblBright;
  QLabel* lblContrast;
  QLabel* lblGamma;
  QToolButton* sbReset;
  QPushButton* BitBtn1;  // 确定
  QPushButton* BitBtn2;  // 取消

 private:
  void FormCreate();
  // Wires the two notifications of a slider.
  void Watch(QSlider* slider, void (TBrightContrastForm::*change)(int));

  TPreviewTarget target_;
  int brightness_ = 0;
  int contrast_ = 0;
  float gamma_ = 1.0f;
  TIEBitmap savedPage_;
  bool previewPending_ = false;
};

}  // namespace folivo
