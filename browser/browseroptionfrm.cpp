// Folivo — multi-page TIFF editor.
#include "browser/browseroptionfrm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "browser/browserfrm.h"
#include "platform/inifile.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

constexpr int kClientWidth = 381;   // pixels
constexpr int kClientHeight = 392;  // pixels
constexpr int kSampleWidth = 240;   // pixels, the sample's area and its largest size
constexpr int kSampleHeight = 180;  // pixels
constexpr int kSampleLeft = 52;     // pixels, the area's place in its group
constexpr int kSampleTop = 20;      // pixels
constexpr int kSliderMin = 20;
constexpr int kSliderMax = 100;
const char* const kSection = "BrowserForm";

QString U(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

// Turns a thumbnail width into a slider position: the width as a percentage of the 240-pixel
// sample, rounded, then clamped to 20..100. For example, 180 px gives 75, 24 px gives 10 which
// becomes 20, and 300 px gives 125 which becomes 100.
int SliderForThumbWidth(int widthPx) {
  const int position = static_cast<int>(std::nearbyint(widthPx / double(kSampleWidth) * 100.0));
  return std::clamp(position, kSliderMin, kSliderMax);
}

// Inverse of SliderForThumbWidth: the percentage of the 240-pixel sample, rounded. For example, 75
// gives 180 px and the minimum 20 gives 48 px.
int SampleWidthForSlider(int position) {
  return static_cast<int>(std::nearbyint(position * kSampleWidth / 100.0));
}

// Draws the sample on a black 240×180 picture with a grey diagonal hatch. The bold 40-pixel text
// has its baseline at 60 plus the ascent, so the top of the glyphs sits near y = 60.
QImage TBrowserOptionForm::SamplePicture(const QFont& font) {
  QImage picture(kSampleWidth, kSampleHeight, QImage::Format_RGB888);
  picture.fill(Qt::black);
  QPainter p(&picture);
  p.fillRect(picture.rect(), QBrush(QColor(128, 128, 128), Qt::BDiagPattern));
  QFont big = font;
  big.setBold(true);
  big.setPixelSize(40);
  p.setFont(big);
  p.setPen(Qt::white);
  p.drawText(QPoint(40, 60 + QFontMetrics(big).ascent()), U("示例缩略图"));
  return picture;
}

TBrowserOptionForm::TBrowserOptionForm(TBrowserForm& browser, TPage page, QWidget* parent)
    : QDialog(parent), browser_(browser) {
  FormCreate(page);
}

// An exception from FormDestroy's settings write is shown as an error prompt rather than being let
// out of the destructor.
TBrowserOptionForm::~TBrowserOptionForm() {
  try {
    FormDestroy();
  } catch (const std::exception& e) {
    TUserPrompts::Current().Message(nullptr, TPromptKind::Error, QString::fromUtf8(e.what()), pbOk);
  }
}

// Every control is first built with its own defaults, then filled from the browser's values, and
// only then connected. Because of that order, loading the values fires no handler and does not
// push them back into the browser.
void TBrowserOptionForm::FormCreate(TPage page) {
  ApplyFontRule(*this);
  setWindowTitle(U("选项"));
  setFixedSize(kClientWidth, kClientHeight);
  auto* outer = new QVBoxLayout(this);
  OptionPages = new QTabWidget(this);
  OptionPages->setObjectName("OptionPages");
  outer->addWidget(OptionPages, 1);

  auto* thumbPage = new QWidget;
  auto* thumbLayout = new QVBoxLayout(thumbPage);
  auto* sizeGroup = new QGroupBox(U("自定义缩略图大小"), thumbPage);
  auto* sizeLayout = new QVBoxLayout(sizeGroup);
  sampleArea_ = new QWidget(sizeGroup);
  // Leaves a 52-pixel margin on each side of the 240×180 area and a 20-pixel band above it, giving
  // 344×204 in total.
  sampleArea_->setFixedSize(kSampleLeft * 2 + kSampleWidth, kSampleTop + kSampleHeight + 4);
  imgSample = new QLabel(sampleArea_);
  imgSample->setObjectName("imgSample");
  // Stretches the fixed sample picture to whatever geometry LayoutSample gives the label.
  imgSample->setScaledContents(true);
  imgSample->setPixmap(QPixmap::fromImage(SamplePicture(font())));
  sizeLayout->addWidget(sampleArea_, 0, Qt::AlignHCenter);
  auto* sliderRow = new QHBoxLayout;
  sliderRow->addWidget(new QLabel(U("较小"), sizeGroup));
  SliderThumbSize = new QSlider(Qt::Horizontal, sizeGroup);
  SliderThumbSize->setObjectName("SliderThumbSize");
  SliderThumbSize->setRange(kSliderMin, kSliderMax);
  SliderThumbSize->setSingleStep(1);
  SliderThumbSize->setValue(kSliderMax);
  sliderRow->addWidget(SliderThumbSize, 1);
  sliderRow->addWidget(new QLabel(U("较大"), sizeGroup));
  sizeLayout->addLayout(sliderRow);
  thumbLayout->addWidget(sizeGroup);
  thumbLayout->addStretch(1);
  OptionPages->addTab(thumbPage, U("缩略图"));

  auto* uiPage = new QWidget;
  auto* uiLayout = new QVBoxLayout(uiPage);
  auto* startGroup = new QGroupBox(U("文件夹的初始位置"), uiPage);
  auto* startLayout = new QVBoxLayout(startGroup);
  rbLastEdit = new QRadioButton(U("最后编辑的照片所在的文件夹"), startGroup);
  rbDesktop = new QRadioButton(U("桌面"), startGroup);
  rbCusDirectory = new QRadioButton(U("用户自定义"), startGroup);
  rbLastEdit->setObjectName("rbLastEdit");
  rbDesktop->setObjectName("rbDesktop");
  rbCusDirectory->setObjectName("rbCusDirectory");
  rbLastEdit->setChecked(true);
  startLayout->addWidget(rbLastEdit);
  startLayout->addWidget(rbDesktop);
  startLayout->addWidget(rbCusDirectory);
  auto* folderRow = new QHBoxLayout;
  deStartDirectory = new QLineEdit(startGroup);
  deStartDirectory->setObjectName("deStartDirectory");
  deStartDirectoryButton = new QToolButton(startGroup);
  deStartDirectoryButton->setText("...");
  folderRow->addWidget(deStartDirectory, 1);
  folderRow->addWidget(deStartDirectoryButton);
  startLayout->addLayout(folderRow);
  uiLayout->addWidget(startGroup);
  auto* viewGroup = new QGroupBox(U("浏览界面"), uiPage);
  auto* viewLayout = new QVBoxLayout(viewGroup);
  cbShowPreview = new QCheckBox(U("显示预览图"), viewGroup);
  cbShowText = new QCheckBox(U("缩略图下方显示文件名"), viewGroup);
  cbShowPreview->setObjectName("cbShowPreview");
  cbShowText->setObjectName("cbShowText");
  cbShowPreview->setChecked(true);
  cbShowText->setChecked(true);
  viewLayout->addWidget(cbShowPreview);
  viewLayout->addWidget(cbShowText);
  uiLayout->addWidget(viewGroup);
  uiLayout->addStretch(1);
  OptionPages->addTab(uiPage, U("界面"));
  // Only the requested page's tab is visible. The page value also serves as the tab index, so it
  // must match the order in which the tabs were added.
  OptionPages->setTabVisible(ThumbnailPage, page == ThumbnailPage);
  OptionPages->setTabVisible(InterfacePage, page == InterfacePage);
  OptionPages->setCurrentIndex(page);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(U("确定"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton(U("取消"), QDialogButtonBox::RejectRole);
  ok->setObjectName("BitBtn4");
  cancel->setObjectName("BitBtn5");
  outer->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Maps the stored custom width onto the slider. LayoutSample then sizes the sample from that
  // position.
  SliderThumbSize->setValue(SliderForThumbWidth(browser_.CustomThumbWidth()));
  imgSample->resize(browser_.CustomThumbWidth(), browser_.CustomThumbHeight());
  LayoutSample();
  connect(SliderThumbSize, &QSlider::valueChanged, this, &TBrowserOptionForm::LayoutSample);
  const int choice = browser_.StartDirIndex();
  // An index outside 0..2 leaves the default choice, the last-edit folder.
  if (choice >= 0 && choice <= 2) Radio(choice)->setChecked(true);
  deStartDirectory->setText(browser_.StartDirectory());
  cbShowText->setChecked(browser_.ShowNames());
  cbShowPreview->setChecked(browser_.ShowPreview());
  // Sets the folder row's enabled state for the loaded choice before the toggled signals are
  // connected.
  UpdateFolderEdit();
  for (QRadioButton* rb : {rbLastEdit, rbDesktop, rbCusDirectory})
    connect(rb, &QRadioButton::toggled, this, &TBrowserOptionForm::UpdateFolderEdit);
  connect(deStartDirectoryButton, &QToolButton::clicked, this, &TBrowserOptionForm::BrowseFolder);
  // Both switches act on the browser at once; Cancel has it take its own values back.
  connect(cbShowPreview, &QCheckBox::toggled, this,
          [this](bool on) { browser_.SetPreviewPanelVisible(on); });
  connect(cbShowText, &QCheckBox::toggled, this,
          [this](bool on) { browser_.SetGridShowsNames(on); });
  // Centres the dialog over its parent, when there is one.
  if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
}

// Any index other than 0 or 1 yields the custom-folder button.
QRadioButton* TBrowserOptionForm::Radio(int index) const {
  return index == 0 ? rbLastEdit : index == 1 ? rbDesktop : rbCusDirectory;
}

// Sizes the sample from the slider, keeping a 4:3 shape and centring it in the 240×180 area offset
// by the margins. For example, slider 50 gives width 120 and height 90, placed at x =
// (240−120)/2+52 = 112 and y = (180−90)/2+20 = 65.
void TBrowserOptionForm::LayoutSample() {
  const int width = SampleWidthForSlider(SliderThumbSize->value());
  const int height = width * 3 / 4;
  imgSample->setGeometry((kSampleWidth - width) / 2 + kSampleLeft,
                         (kSampleHeight - height) / 2 + kSampleTop, width, height);
}

// Only the custom choice lets the folder be typed or picked.
void TBrowserOptionForm::UpdateFolderEdit() {
  const bool custom = rbCusDirectory->isChecked();
  deStartDirectory->setEnabled(custom);
  deStartDirectoryButton->setEnabled(custom);
}

// An empty answer from the folder prompt keeps the current text.
void TBrowserOptionForm::BrowseFolder() {
  const QString folder =
      TUserPrompts::Current().Folder(this, U("请指定输出文件的保存目录"), deStartDirectory->text());
  if (!folder.isEmpty()) deStartDirectory->setText(folder);
}

// The label's current size is the value saved as the custom thumbnail size, so it follows the
// slider via LayoutSample.
int TBrowserOptionForm::SampleWidth() const {
  return imgSample->width();
}

int TBrowserOptionForm::SampleHeight() const {
  return imgSample->height();
}

QRect TBrowserOptionForm::SampleGeometry() const {
  return imgSample->geometry();
}

// When neither the desktop nor the custom button is checked, the answer is 0, the last-edit
// folder.
int TBrowserOptionForm::StartDirIndex() const {
  if (rbDesktop->isChecked()) return 1;
  if (rbCusDirectory->isChecked()) return 2;
  return 0;
}

QString TBrowserOptionForm::StartDirectory() const {
  return deStartDirectory->text();
}

bool TBrowserOptionForm::ShowText() const {
  return cbShowText->isChecked();
}

bool TBrowserOptionForm::ShowPreview() const {
  return cbShowPreview->isChecked();
}

// Settings are written only when the dialog was accepted. This runs in the destructor, so it reads
// the values from the controls. The folder text is stored whichever start choice is made.
void TBrowserOptionForm::FormDestroy() {
  if (result() != QDialog::Accepted) return;
  TIniFile ini(browser_.SettingsPath().toStdString());
  ini.WriteString(kSection, "StartDirectory", StartDirectory().toStdString());
  ini.WriteInteger(kSection, "CusThumbWidth", SampleWidth());
  ini.WriteInteger(kSection, "CusThumbHeight", SampleHeight());
  ini.WriteInteger(kSection, "StartDirIndex", StartDirIndex());
  ini.WriteBool(kSection, "ShowText", ShowText());
  ini.WriteBool(kSection, "ShowPreview", ShowPreview());
  // Makes the written values reach the settings file at this point.
  ini.Flush();
}

}  // namespace folivo
