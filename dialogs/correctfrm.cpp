// Folivo — multi-page TIFF editor.
#include "dialogs/correctfrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "platform/inifile.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/spinedit.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {
// Builds the deskew parameter dialog: a spin box for the largest angle searched either way, and a
// precision combo whose index picks an angle step from kCorrectSteps. FormCreate loads both values
// from the settings file and replaces stored values that are out of range. The destructor, through
// FormDestroy, saves them back and sets the caller's skip flag, but only when the dialog was
// accepted. That flag is held by reference, so it must outlive the form.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
const char kSection[] = "Correct";
constexpr int kDefaultPrecision = 1;
constexpr int kDefaultRange = 5;  // degrees
// The order matches kCorrectSteps, so index 0 is the finest step, 0.1 degrees.
const char* const kPrecisionItems[] = {"高 （较慢）", "中", "低 （较快）"};
}  // namespace

TCorrectForm::TCorrectForm(const QString& settingsPath, bool& skipPrompt, QWidget* parent)
    : QDialog(parent), settingsPath_(settingsPath), skipPrompt_(skipPrompt) {
  setWindowTitle(U("倾斜校正"));
  auto* label1 = new QLabel(
      U("本功能可以把扫描倾斜的图像加以识别后，自动旋转并裁剪，以实现自动的角度校正。"), this);
  label1->setObjectName("Label1");
  label1->setWordWrap(true);

  auto* group = new QGroupBox(U("参数"), this);
  rseRange = new TSpinEdit(group);
  rseRange->setRange(3, 30);
  // These are starting values only; FormCreate replaces them with the saved ones.
  rseRange->setValue(kDefaultRange);
  cbPrecision = new QComboBox(group);
  for (const char* item : kPrecisionItems) cbPrecision->addItem(U(item));
  cbPrecision->setCurrentIndex(kDefaultPrecision);
  auto* label2 = new QLabel(U("识别的最大角度 （±）"), group);
  label2->setObjectName("Label2");
  label2->setBuddy(rseRange);
  auto* label3 =
      new QLabel(U("注：如果倾斜角度较大，可调增此参数以扩大识别范围，但会影响速度。"), group);
  label3->setObjectName("Label3");
  label3->setWordWrap(true);
  auto* label4 = new QLabel(U("识别精度"), group);
  label4->setObjectName("Label4");
  label4->setBuddy(cbPrecision);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(9, 4, 9, 4);
  grid->setVerticalSpacing(2);
  grid->addWidget(label2, 0, 0);
  grid->addWidget(rseRange, 0, 1);
  grid->setColumnMinimumWidth(2, 24);
  grid->addWidget(label4, 0, 3);
  grid->addWidget(cbPrecision, 0, 4);
  grid->setColumnStretch(5, 1);
  grid->addWidget(label3, 1, 0, 1, 6);

  cbDontPrompt = new QCheckBox(U("本次运行不再提示此参数窗口"), this);
  BitBtn1 = new QPushButton(U("确定"), this);
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(U("取消"), this);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(cbDontPrompt);
  bottom->addStretch();
  bottom->addWidget(BitBtn1);
  bottom->addWidget(BitBtn2);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(4);
  layout->addWidget(label1);
  layout->addWidget(group);
  layout->addStretch();
  layout->addLayout(bottom);
  setFixedSize(473, 183);
  FormCreate();
}

TCorrectForm::~TCorrectForm() {
  FormDestroy();
}

void TCorrectForm::FormCreate() {
  ApplyFontRule(*this);
  const TIniFile ini(settingsPath_.toStdString());
  const int precision = ini.ReadInteger(kSection, "Precision", kDefaultPrecision);
  // A stored index outside the combo's items, such as 7 or −1, falls back to medium.
  cbPrecision->setCurrentIndex(
      precision >= 0 && precision < cbPrecision->count() ? precision : kDefaultPrecision);
  // Out-of-range values are clamped, so a stored 50 becomes 30 and a stored 0 becomes 3.
  rseRange->setValue(std::clamp(ini.ReadInteger(kSection, "Range", kDefaultRange),
                                rseRange->minimum(), rseRange->maximum()));
}

void TCorrectForm::FormDestroy() {
  // Cancel or closing the window keeps the old settings and leaves the flag alone.
  if (result() != QDialog::Accepted) return;
  // The flag holds for the run even when the settings cannot be written.
  if (cbDontPrompt->isChecked()) skipPrompt_ = true;
  // FormDestroy runs in the destructor, so a write failure is caught and shown rather than thrown
  // out of it.
  try {
    TIniFile ini(settingsPath_.toStdString());
    ini.WriteInteger(kSection, "Precision", Precision());
    ini.WriteInteger(kSection, "Range", Range());
    ini.Flush();
  } catch (const std::exception&) {
    TUserPrompts::Current().Message(parentWidget(), TPromptKind::Error,
                                    U("无法写入设置文件：") + settingsPath_, pbOk);
  }
}

int TCorrectForm::Range() const {
  return rseRange->value();
}

int TCorrectForm::Precision() const {
  const int i = cbPrecision->currentIndex();
  // currentIndex is −1 when nothing is selected. That and any other index outside 0..2 reads as
  // medium, which keeps Step's table lookup in bounds.
  return i >= 0 && i < 3 ? i : kDefaultPrecision;
}

double TCorrectForm::Step() const {
  // For example, index 2 gives a 1-degree step.
  return kCorrectSteps[Precision()];
}

}  // namespace folivo
