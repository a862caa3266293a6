// Folivo — multi-page TIFF editor.
#include "dialogs/brightcontrastfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/widgets/fontrule.h"
#include "processing/tone.h"
#include "processing/viewstate.h"

namespace folivo {

namespace {
// Runs the brightness, contrast and gamma dialog over a page view. The constructor builds three
// sliders with value labels plus Reset, OK and Cancel buttons, and FormCreate then keeps a copy of
// the view's page. Moving a slider only stores the setting and updates its label. When a change
// finishes, BrightSliderChanged redraws the view by applying all three settings to the saved copy,
// so previews never stack. Reset returns the sliders to neutral and puts the saved page back.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
}  // namespace

float GammaFromSlider(int value) {
  // Slider values 10..190 map to gamma 10..0.1: 50 gives 100 / 50 = 2, 150 gives 10 / 60 ≈ 0.17
  // and 190 gives 0.1. Zero or less reads as 1.
  if (value == 100 || value <= 0) return 1.0f;
  if (value < 100) return 100.0f / static_cast<float>(value);
  return 10.0f / static_cast<float>(value - 90);
}

TBrightContrastForm::TBrightContrastForm(const TPreviewTarget& target, QWidget* parent)
    : QDialog(parent), target_(target) {
  setWindowTitle(U("亮度/对比度/Gamma"));
  auto makeSlider = [this](const char* name, int low, int high, int start) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setObjectName(name);
    s->setRange(low, high);
    s->setSingleStep(1);
    s->setPageStep(10);
    s->setValue(start);
    return s;
  };
  // Brightness reaches further than contrast. Its label shows value × 100 / 255, so 512 reads 200
  // and −100 reads −39 after integer truncation.
  BrightSlider = makeSlider("BrightSlider", -100, 512, 0);
  ContrastSlider = makeSlider("ContrastSlider", -100, 100, 0);
  GammaSlider = makeSlider("GammaSlider", 10, 190, 100);
  auto makeLabel = [this](const char* name, const char* text, QWidget* buddy) {
    auto* l = new QLabel(U(text), this);
    l->setObjectName(name);
    if (buddy) l->setBuddy(buddy);
    return l;
  };
  QLabel* label2 = makeLabel("Label2", "亮度(&B)", BrightSlider);
  QLabel* label3 = makeLabel("Label3", "对比度(&C)", ContrastSlider);
  QLabel* label4 = makeLabel("Label4", "&Gamma值", GammaSlider);
  lblBright = makeLabel("lblBright", "0", nullptr);
  lblContrast = makeLabel("lblContrast", "0", nullptr);
  lblGamma = makeLabel("lblGamma", "1.0", nullptr);
  for (QLabel* l : {lblBright, lblContrast, lblGamma}) {
    l->setMinimumWidth(40);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }

  sbReset = new QToolButton(this);
  sbReset->setText(U("复位"));
  sbReset->setAutoRaise(true);
  BitBtn1 = new QPushButton(U("确定"), this);
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(U("取消"), this);
  connect(sbReset, &QToolButton::clicked, this, &TBrightContrastForm::sbResetClick);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  const struct {
    QLabel* caption;
    QSlider* slider;
    QLabel* value;
  } rows[] = {{label2, BrightSlider, lblBright},
              {label3, ContrastSlider, lblContrast},
              {label4, GammaSlider, lblGamma}};
  for (int r = 0; r < 3; ++r) {
    grid->addWidget(rows[r].caption, r, 0);
    grid->addWidget(rows[r].slider, r, 1);
    grid->addWidget(rows[r].value, r, 2);
  }
  grid->setColumnStretch(1, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(sbReset);
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  Watch(BrightSlider, &TBrightContrastForm::BrightSliderChange);
  Watch(ContrastSlider, &TBrightContrastForm::ContrastSliderChange);
  Watch(GammaSlider, &TBrightContrastForm::GammaSliderChange);
  setFixedSize(409, 171);
  FormCreate();
}

void TBrightContrastForm::Watch(QSlider* slider, void (TBrightContrastForm::*change)(int)) {
  // valueChanged only stores the value and updates the label; previews come from the connections
  // below.
  connect(slider, &QSlider::valueChanged, this, change);
  // A change is finished when the thumb is let go, or after a step by the
  // keyboard, the wheel or a click beside the thumb. Those steps announce
  // themselves before the value moves, so the preview waits for the event
  // loop; several steps queued at once give one preview.
  connect(slider, &QSlider::sliderReleased, this, &TBrightContrastForm::BrightSliderChanged);
  connect(slider, &QSlider::actionTriggered, this, [this, slider](int action) {
    // A drag previews once, on release, rather than at each move.
    if (action == QAbstractSlider::SliderMove && slider->isSliderDown()) return;
    // While a preview is queued, further steps add none. The flag is cleared before the preview
    // runs so that later steps queue again.
    if (previewPending_) return;
    previewPending_ = true;
    QTimer::singleShot(0, this, [this] {
      previewPending_ = false;
      BrightSliderChanged();
    });
  });
}

void TBrightContrastForm::FormCreate() {
  ApplyFontRule(*this);
  brightness_ = 0;
  contrast_ = 0;
  gamma_ = 1.0f;
  savedPage_.SetLocation(target_.View->Bitmap.Location());
  // Every preview starts from this copy, so new settings replace earlier ones instead of
  // compounding on them.
  savedPage_.Assign(target_.View->Bitmap);
}

void TBrightContrastForm::BrightSliderChange(int value) {
  brightness_ = value;
  // Only the label is scaled; brightness_ keeps the raw slider value.
  lblBright->setText(QString::number(brightness_ * 100 / 255));
}

void TBrightContrastForm::ContrastSliderChange(int value) {
  contrast_ = value;
  lblContrast->setText(QString::number(contrast_ * 100 / 255));
}

void TBrightContrastForm::GammaSliderChange(int value) {
  gamma_ = GammaFromSlider(value);
  char text[32];
  // Two decimals are shown, so slider 150 reads 0.17.
  std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(gamma_));
  lblGamma->setText(QString::fromLatin1(text));
}

void TBrightContrastForm::BrightSliderChanged() {
  RunPreview(this, [this] { ApplyAdjustment(savedPage_); });
}

void TBrightContrastForm::sbResetClick() {
  // setValue updates the labels through valueChanged but triggers no slider action, so the preview
  // is run here. Neutral settings give the saved page itself.
  BrightSlider->setValue(0);
  ContrastSlider->setValue(0);
  GammaSlider->setValue(100);
  RunPreview(this, [this] { RestorePage(); });
}

void TBrightContrastForm::ApplyAdjustment(const TIEBitmap& source) {
  // Brightness and contrast, then gamma on red, green and blue: with no
  // saturation step both are tables, so one pass from the source straight
  // into the view gives the bytes of the two operations on a copy.
  TIOProgress progress;
  // Progress percentages are passed to the target as the pass runs.
  progress.OnProgress = [this](void*, int percent) { target_.Progress(percent); };
  BrightnessContrastGammaInto(source, target_.View->Bitmap, brightness_, contrast_,
                              static_cast<double>(gamma_), &progress);
  target_.Repaint();
}

void TBrightContrastForm::RestorePage() {
  target_.View->Bitmap.Assign(savedPage_);
  target_.Repaint();
}

}  // namespace folivo
