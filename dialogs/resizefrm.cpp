// Folivo — multi-page TIFF editor.
#include "dialogs/resizefrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/inifile.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/spinedit.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {
QString U(const char* s) {
  return QString::fromUtf8(s);
}
// Section and defaults for the four stored values; kDefaultSample is the index of the Bicubic
// entry in kSampleItems.
const char kSection[] = "Resize";
constexpr int kDefaultSide = 0;
constexpr int kDefaultSize = 2048;  // pixels
constexpr int kDefaultSample = 7;   // bicubic
constexpr int kDefaultApply = 0;

// The index is stored as WhichSide; the order of each item list is part of the saved settings and
// of what the accessors return.
const char* const kSideItems[] = {"较长的边", "较短的边", "横边", "竖边"};
// The index is stored as SampleMethod; the default 7 points at Bicubic, so inserting an entry
// before it shifts the default.
const char* const kSampleItems[] = {"Hermite",
                                    "Bell",
                                    "BSpline",
                                    "Lanczos3",
                                    "Mitchell",
                                    "Nearest",
                                    "Bilinear",
                                    "Bicubic（高画质推荐）",
                                    "Triangle",
                                    "Linear",
                                    "FastLinear（高速度推荐）",
                                    "ProjectBW（黑底白字推荐）",
                                    "ProjectWB（白底黑字推荐）"};
const char* const kApplyItems[] = {"处理所有大小的图片", "仅缩小较大尺寸的图片",
                                   "仅放大较小尺寸的图片"};
// The first entry is the A4 height at the resolution at which 2480 pixels
// are the A4 width (300 dpi: 297 mm = 3507.9 pixels).
const struct {
  const char* caption;
  // caption is menu text only; sizePx is the value the spin edit receives.
  int sizePx;
} kQuickSizes[] = {{"3508像素（A4高度）", 3508}, {"2480像素（A4宽度）", 2480}, {"2048像素", 2048},
                   {"1280像素", 1280},           {"1024像素", 1024},           {" 800像素", 800}};

// A stored value outside the combo's items falls back, so −1 or 99 gives fallback; fallback itself
// must be a valid index.
void LoadIndex(QComboBox* box, const TIniFile& ini, const char* key, int fallback) {
  const int i = ini.ReadInteger(kSection, key, fallback);
  box->setCurrentIndex(i >= 0 && i < box->count() ? i : fallback);
}
}  // namespace

TResizeForm::TResizeForm(const QString& settingsPath, QWidget* parent)
    : QDialog(parent), settingsPath_(settingsPath) {
  setWindowTitle(U("页面缩放"));

  auto* sizeGroup = new QGroupBox(U("设置页面的新尺寸"), this);
  cbWhichSide = new QComboBox(sizeGroup);
  for (const char* item : kSideItems) cbWhichSide->addItem(U(item));
  RxToSize = new TSpinEdit(sizeGroup);
  // The range is 10 to 10000 pixels; five characters fit the largest value, 10000.
  RxToSize->setRange(10, 10000);
  RxToSize->setSingleStep(10);
  RxToSize->SetMaxLength(5);
  // This is only a starting value; FormCreate replaces it from the settings.
  RxToSize->setValue(kDefaultSize);
  sbQuickSize = new QToolButton(sizeGroup);
  sbQuickSize->setText(U("快速设置"));
  sbQuickSize->setAutoRaise(true);
  PopupMenu1 = new QMenu(this);
  for (const auto& q : kQuickSizes) {
    QAction* a = PopupMenu1->addAction(U(q.caption));
    // The size is kept both as the action's "tag" property and as a copy captured by the lambda,
    // so each action keeps its own size after the loop.
    a->setProperty("tag", q.sizePx);
    const int tag = q.sizePx;
    connect(a, &QAction::triggered, this, [this, tag] { mnQuickSizeClick(tag); });
  }
  connect(sbQuickSize, &QToolButton::clicked, this, &TResizeForm::sbQuickSizeClick);
  auto* sizeRow = new QHBoxLayout;
  auto* label1 = new QLabel(U("缩放以后页面图像的"), sizeGroup);
  label1->setObjectName("Label1");
  auto* label2 = new QLabel(U("边长为"), sizeGroup);
  label2->setObjectName("Label2");
  auto* label3 = new QLabel(U("像素"), sizeGroup);
  label3->setObjectName("Label3");
  sizeRow->addWidget(label1);
  sizeRow->addWidget(cbWhichSide);
  sizeRow->addWidget(label2);
  sizeRow->addWidget(RxToSize);
  sizeRow->addWidget(label3);
  sizeRow->addStretch();
  auto* sizeLayout = new QVBoxLayout(sizeGroup);
  sizeLayout->addLayout(sizeRow);
  auto* quickRow = new QHBoxLayout;
  quickRow->addStretch();
  quickRow->addWidget(sbQuickSize);
  sizeLayout->addLayout(quickRow);

  auto* optionGroup = new QGroupBox(U("选项"), this);
  cbSample = new QComboBox(optionGroup);
  for (const char* item : kSampleItems) cbSample->addItem(U(item));
  cbApplyOption = new QComboBox(optionGroup);
  for (const char* item : kApplyItems) cbApplyOption->addItem(U(item));
  auto* grid = new QGridLayout(optionGroup);
  auto* label4 = new QLabel(U("重新采样方法"), optionGroup);
  label4->setObjectName("Label4");
  label4->setBuddy(cbSample);
  auto* label5 = new QLabel(U("适用条件"), optionGroup);
  label5->setObjectName("Label5");
  label5->setBuddy(cbApplyOption);
  grid->addWidget(label4, 0, 0);
  grid->addWidget(cbSample, 0, 1);
  grid->addWidget(label5, 1, 0);
  grid->addWidget(cbApplyOption, 1, 1);
  grid->setColumnStretch(1, 1);

  BitBtn1 = new QPushButton(U("确定"), this);
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(U("取消"), this);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sizeGroup);
  layout->addWidget(optionGroup);
  layout->addStretch();
  layout->addLayout(buttons);
  setFixedSize(413, 227);
  // Runs last, after every control exists, since it fills them from the settings file.
  FormCreate();
}

// Settings are written when the dialog is destroyed, not when it closes. The child controls still
// exist here because QWidget deletes them after this body runs.
TResizeForm::~TResizeForm() {
  FormDestroy();
}

void TResizeForm::FormCreate() {
  ApplyFontRule(*this);
  const TIniFile ini(settingsPath_.toStdString());
  LoadIndex(cbWhichSide, ini, "WhichSide", kDefaultSide);
  LoadIndex(cbSample, ini, "SampleMethod", kDefaultSample);
  LoadIndex(cbApplyOption, ini, "ApplyOption", kDefaultApply);
  // Out-of-range sizes are clamped to the spin range: 50000 becomes 10000 and 5 becomes 10.
  RxToSize->setValue(std::clamp(ini.ReadInteger(kSection, "ToSize", kDefaultSize),
                                RxToSize->minimum(), RxToSize->maximum()));
}

void TResizeForm::FormDestroy() {
  // result() still holds the last outcome from done, so a cancelled or closed dialog writes
  // nothing.
  if (result() != QDialog::Accepted) return;
  try {
    TIniFile ini(settingsPath_.toStdString());
    ini.WriteInteger(kSection, "WhichSide", WhichSide());
    ini.WriteInteger(kSection, "ToSize", ToSize());
    ini.WriteInteger(kSection, "SampleMethod", SampleMethod());
    ini.WriteInteger(kSection, "ApplyOption", ApplyOption());
    ini.Flush();
  } catch (const std::exception&) {
    // Shown over the parent because this form is being destroyed; the message names the settings
    // path, not the exception's text.
    TUserPrompts::Current().Message(parentWidget(), TPromptKind::Error,
                                    U("无法写入设置文件：") + settingsPath_, pbOk);
  }
}

// The accessors read the controls live, so they return the dialog's values at the time of the
// call; the index meanings follow the item lists above.
int TResizeForm::WhichSide() const {
  return cbWhichSide->currentIndex();
}

int TResizeForm::ToSize() const {
  return RxToSize->value();
}

int TResizeForm::SampleMethod() const {
  return cbSample->currentIndex();
}

int TResizeForm::ApplyOption() const {
  return cbApplyOption->currentIndex();
}

void TResizeForm::sbQuickSizeClick() {
  // The menu opens just below the button, at its bottom-left corner in screen coordinates.
  PopupMenu1->popup(sbQuickSize->mapToGlobal(QPoint(0, sbQuickSize->height())));
}

// Every quick size lies inside the spin's 10 to 10000 range.
void TResizeForm::mnQuickSizeClick(int tag) {
  RxToSize->setValue(tag);
}

}  // namespace folivo
