// Folivo — multi-page TIFF editor.
#include "app/optionfrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "platform/colortext.h"
#include "platform/inifile.h"
#include "platform/openwith.h"
#include "platform/widgets/fontrule.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// The constructor passes this size to setFixedSize, so the user cannot resize the dialog.
constexpr int kClientWidth = 369;   // pixels
constexpr int kClientHeight = 425;  // pixels
// Every value SaveOptions writes goes under this settings section.
const char kSection[] = "Parameter";

// The check list's file types: description, then the patterns it names.
const char* const kFileTypes[] = {
    "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)",
    "CompuServe Bitmap (*.gif)",
    "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)",
    "PaintBrush (*.pcx)",
    "Windows Bitmap (*.bmp;*.dib;*.rle)",
    "Windows Icon (*.ico)",
    "Windows Cursor (*.cur)",
    "Portable Network Graphics (*.png)",
    "Windows Metafile (*.wmf)",
    "Enhanced Windows Metafile (*.emf)",
    "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
    "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)",
    "Wireless Bitmap (*.wbmp)",
    "JPEG2000 (*.jp2)",
    "JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)",
    "Multipage PCX (*.dcx)",
    "Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
    "Photoshop PSD (*.psd)",
    "Vectorial objects (*.iev)",
    "Layers (*.lyr)",
    "Layers and objects (*.all)",
};

// The colour box: the standard colours, then the extended ones, each shown by name.
struct TColorEntry {
  // Red sits in the low byte: ToQColor turns 0x0000FF into red 255, green 0, blue 0.
  uint32_t value;  // 0x00BBGGRR
  const char* name;
};
constexpr TColorEntry kColors[] = {
    {0x000000, "黑色"},   {0x000080, "栗色"},   {0x008000, "绿色"},   {0x008080, "橄榄色"},
    {0x800000, "藏青色"}, {0x800080, "紫色"},   {0x808000, "蓝绿色"}, {0x808080, "灰色"},
    {0xC0C0C0, "银色"},   {0x0000FF, "红色"},   {0x00FF00, "酸橙绿"}, {0x00FFFF, "黄色"},
    {0xFF0000, "蓝色"},   {0xFF00FF, "紫红色"}, {0xFFFF00, "水绿色"}, {0xFFFFFF, "白色"},
    {0xC0DCC0, "淡绿色"}, {0xF0CAA6, "天蓝色"}, {0xF0FBFF, "乳白色"}, {0xA4A0A0, "中灰色"},
};

// ToQColor and FromQColor convert between this layout and QColor; a round trip returns the value
// with its top byte cleared, and alpha is dropped.
QColor ToQColor(uint32_t c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
uint32_t FromQColor(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
         static_cast<uint32_t>(c.blue()) << 16;
}

// drawRect to 15, 11 keeps the one-pixel black outline inside the 16 by 12 pixmap.
QIcon Swatch(uint32_t color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(ToQColor(color));
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 15, 11);
  return QIcon(pixmap);
}

// Word splitting as the item texts are read: at any of the delimiters, empty words skipped.
QStringList Words(const QString& text, const QString& delimiters) {
  QStringList words;
  QString word;
  // Example: "a (b;;c)" with delimiters "();" gives "a ", "b", "c"; runs of delimiters yield no
  // empty words, and spaces stay inside the words.
  for (QChar c : text) {
    if (delimiters.contains(c)) {
      if (!word.isEmpty()) words << word;
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no delimiter after it, so it is added here.
  if (!word.isEmpty()) words << word;
  return words;
}

QSpinBox* SpinEdit(QWidget* parent, int min, int max, const char* hint) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  spin->setToolTip(U(hint));
  return spin;
}

}  // namespace

const char TOptionForm::kVerb[] = "用Folivo打开";

// Rebuilds the pair format of OpenFilterText from kFileTypes: each description, then the text
// between its first parenthesis and its last character, so "PaintBrush (*.pcx)" gives "PaintBrush
// (*.pcx)|*.pcx".
QString TOptionForm::FileTypeFilter() {
  QStringList pairs;
  for (const char* type : kFileTypes) {
    const QString description = U(type);
    const qsizetype open = description.indexOf('(');
    pairs << description << description.mid(open + 1).chopped(1);
  }
  return pairs.join('|');
}

QStringList TOptionForm::FileTypeItems() {
  const QStringList words = FileTypeFilter().split('|');
  QStringList items;
  // Even indices are the descriptions, so the items are the kFileTypes texts in their order.
  for (qsizetype i = 0; i < words.size(); i += 2) items << words[i];
  return items;
}

// Skips the first word, the description before the parenthesis, and strips the stars: "PaintBrush
// (*.pcx)" gives ".pcx", and "(*.jpg;*.jpeg)" gives ".jpg" and ".jpeg".
QStringList TOptionForm::ItemExtensions(const QString& item) {
  QStringList extensions;
  const QStringList words = Words(item, "();");
  for (qsizetype i = 1; i < words.size(); ++i) {
    // trimmed removes the spaces left around the pieces; a word left empty is dropped.
    const QString e = QString(words[i]).remove('*').trimmed();
    if (!e.isEmpty()) extensions << e;
  }
  return extensions;
}

TOptionForm::TOptionForm(const TEditorOptions& current, const QString& settingsPath,
                         QWidget* parent)
    : QDialog(parent), current_(current), settingsPath_(settingsPath) {
  setWindowTitle(U("选项"));
  PageControl1 = new QTabWidget(this);

  auto* general = new QWidget(PageControl1);
  auto* thumbs = new QGroupBox(U("缩略图信息"), general);
  cbShowPageNumber = new QCheckBox(U("缩略图下方显示页面序号"), thumbs);
  cbShowPageNumber->setToolTip(U("左侧缩略图下显示页数"));
  cbShowResolution = new QCheckBox(U("缩略图下方显示页面图像分辨率"), thumbs);
  cbShowResolution->setToolTip(U("左侧缩略图下显示图像的长和宽"));
  auto* thumbsLayout = new QVBoxLayout(thumbs);
  thumbsLayout->addWidget(cbShowPageNumber);
  thumbsLayout->addWidget(cbShowResolution);

  auto* face = new QGroupBox(U("界面"), general);
  rseMaxUndoCount = SpinEdit(face, 1, 20, "可撤消记忆会占用内存，建议不超过10");
  cbBackground = new QComboBox(face);
  cbBackground->addItem(U("自定义..."));
  // Entry 0 is the custom entry and carries no data yet; each named colour sits one index past its
  // place in kColors and carries its 0x00BBGGRR value as item data.
  for (const TColorEntry& c : kColors) cbBackground->addItem(Swatch(c.value), U(c.name), c.value);
  // activated fires on any user choice, even of the entry already current, so picking the custom
  // entry again reopens the colour dialog; index changes made by SetBackgroundColor do not trigger
  // it.
  connect(cbBackground, &QComboBox::activated, this, &TOptionForm::ChooseCustomColor);
  cbSkinEnable = new QCheckBox(U("使用皮肤美化窗口界面（重启软件后生效）"), face);
  auto* faceLayout = new QGridLayout(face);
  faceLayout->addWidget(new QLabel(U("图像处理可撤消的次数限制："), face), 0, 0);
  faceLayout->addWidget(rseMaxUndoCount, 0, 1);
  faceLayout->addWidget(new QLabel(U("图像查看器的背景色"), face), 1, 0);
  faceLayout->addWidget(cbBackground, 1, 1);
  faceLayout->addWidget(cbSkinEnable, 2, 0, 1, 2);

  auto* files = new QGroupBox(U("文件"), general);
  rseMaxRecentFileNumber = SpinEdit(files, 0, 20, "该参数会影响文件打开时界面更新的速度，建议值5");
  cbConfirmOnQuit = new QCheckBox(U("退出软件前需提示确认"), files);
  cbConfirmOnQuit->setToolTip(U("如果图像内容为空，则退出时亦不会提示确认"));
  auto* filesLayout = new QGridLayout(files);
  filesLayout->addWidget(new QLabel(U("文件菜单中保存最近打开的文件数量："), files), 0, 0);
  filesLayout->addWidget(rseMaxRecentFileNumber, 0, 1);
  filesLayout->addWidget(cbConfirmOnQuit, 1, 0, 1, 2);

  auto* generalLayout = new QVBoxLayout(general);
  generalLayout->addWidget(thumbs);
  generalLayout->addWidget(face);
  generalLayout->addWidget(files);
  generalLayout->addStretch(1);
  PageControl1->addTab(general, U("常规"));

  auto* association = new QWidget(PageControl1);
  auto* types = new QGroupBox(U("图像文件类型"), association);
  clbFileType = new QListWidget(types);
  sbApplyFileReg = new QPushButton(U("应用"), types);
  sbApplyFileReg->setToolTip(U("立即把关联应用到系统"));
  sbSelectAll = new QPushButton(U("全选"), types);
  sbSelectNone = new QPushButton(U("全不选"), types);
  connect(sbApplyFileReg, &QPushButton::clicked, this, &TOptionForm::sbApplyFileRegClick);
  // Both buttons share one handler: tag 1 checks every type, 0 clears them.
  connect(sbSelectAll, &QPushButton::clicked, this, [this] { sbSelectAllClick(1); });
  connect(sbSelectNone, &QPushButton::clicked, this, [this] { sbSelectAllClick(0); });
  auto* note = new QLabel(
      U("关联后，在这些类型的图像文件上单击鼠标右键，菜单中会出现“用Folivo打开”一项。"), types);
  note->setWordWrap(true);
  auto* typeButtons = new QHBoxLayout;
  typeButtons->addWidget(sbApplyFileReg);
  typeButtons->addStretch(1);
  typeButtons->addWidget(sbSelectAll);
  typeButtons->addWidget(sbSelectNone);
  auto* typesLayout = new QVBoxLayout(types);
  typesLayout->addWidget(clbFileType, 1);
  typesLayout->addLayout(typeButtons);
  typesLayout->addWidget(note);
  auto* associationLayout = new QVBoxLayout(association);
  associationLayout->addWidget(types);
  PageControl1->addTab(association, U("文件关联"));

  BitBtn1 = new QPushButton(U("确定"), this);
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(U("取消"), this);
  // Saving and applying happen in done, where both buttons end up, not in these connections.
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);
  setFixedSize(kClientWidth, kClientHeight);
  // A fixed dialog border: no minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Must come after every control exists, since it fills them from the current options.
  FormCreate();
}

void TOptionForm::FormCreate() {
  const TEditorOptions& current = current_;
  ApplyFontRule(*this);
  SetBackgroundColor(current.BackgroundColor);
  cbConfirmOnQuit->setChecked(current.QuitConfirm);
  cbSkinEnable->setChecked(current.SkinEnabled);
  cbShowPageNumber->setChecked(current.ShowPageNumber);
  cbShowResolution->setChecked(current.ShowResolution);
  rseMaxRecentFileNumber->setValue(current.RecentFileNumber);
  rseMaxUndoCount->setValue(current.UndoLimit);
  // Check states come from the system's registrations, not from the settings file.
  LoadFileTypes();
}

uint32_t TOptionForm::BackgroundColor() const {
  // Reads the item data of whichever entry is current, the custom entry included; a custom entry
  // without data converts to 0.
  return cbBackground->currentData().toUInt();
}

void TOptionForm::SetBackgroundColor(uint32_t color) {
  // Only the low 24 bits take part, so a value with a set top byte still matches its named colour.
  color &= 0xFFFFFF;
  // The search starts at 1 to skip the custom entry; a value equal to a named colour, such as
  // 0x808080, selects that entry (index 8) rather than the custom one.
  for (int i = 1; i < cbBackground->count(); ++i)
    if (cbBackground->itemData(i).toUInt() == color) {
      cbBackground->setCurrentIndex(i);
      return;
    }
  // Any other value replaces the custom entry's data and swatch, so only the last custom colour is
  // kept.
  cbBackground->setItemData(0, color);
  cbBackground->setItemIcon(0, Swatch(color));
  cbBackground->setCurrentIndex(0);
}

void TOptionForm::ChooseCustomColor(int index) {
  // Only the custom entry opens the dialog; a named colour needs nothing further.
  if (index != 0) return;
  const QVariant held = cbBackground->itemData(0);
  const QColor chosen = QColorDialog::getColor(
      ToQColor(held.isValid() ? held.toUInt() : kColors[0].value), this, U("自定义颜色"));
  // A cancelled dialog returns an invalid colour; if a custom colour is held, the box stays on it.
  if (chosen.isValid()) {
    SetBackgroundColor(FromQColor(chosen));
  } else if (!held.isValid()) {
    // 0xA4A0A0 is the last value in kColors, so this selects index 20.
    SetBackgroundColor(0xA4A0A0);  // the custom entry holds nothing yet: back to a colour
  }
}

TEditorOptions TOptionForm::Values() const {
  // Starting from the options passed in keeps every field the dialog does not show unchanged.
  TEditorOptions v = current_;
  v.BackgroundColor = BackgroundColor();
  v.QuitConfirm = cbConfirmOnQuit->isChecked();
  v.SkinEnabled = cbSkinEnable->isChecked();
  v.ShowPageNumber = cbShowPageNumber->isChecked();
  v.ShowResolution = cbShowResolution->isChecked();
  v.RecentFileNumber = rseMaxRecentFileNumber->value();
  v.UndoLimit = rseMaxUndoCount->value();
  return v;
}

void TOptionForm::LoadFileTypes() {
  clbFileType->clear();
  // applied_ holds, per row, the state last read from or written to the system; ApplyFileTypes
  // compares against it so that only changed rows are touched.
  applied_.clear();
  const QString verb = U(kVerb);
  for (const QString& text : FileTypeItems()) {
    auto* item = new QListWidgetItem(text, clbFileType);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    // A type counts as registered when its first extension carries the verb; the item's other
    // extensions are not checked.
    const bool registered = IsOpenWithRegistered(ItemExtensions(text).value(0), verb);
    item->setCheckState(registered ? Qt::Checked : Qt::Unchecked);
    applied_.push_back(registered);
  }
}

void TOptionForm::ApplyFileTypes() {
  const QString verb = U(kVerb);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    // The batch object lives only for this block, so it ends before the wait cursor is restored.
    TOpenWithBatch batch;
    for (int i = 0; i < clbFileType->count(); ++i) {
      const bool checked = clbFileType->item(i)->checkState() == Qt::Checked;
      if (checked == applied_[static_cast<size_t>(i)]) continue;
      // Failures are skipped: the entry is a convenience, never worth an error box.
      for (const QString& e : ItemExtensions(clbFileType->item(i)->text()))
        checked ? RegisterOpenWith(e, verb) : UnregisterOpenWith(e, verb);
      // Recorded as applied even when some registrations failed, so the row is not retried until
      // its check changes again.
      applied_[static_cast<size_t>(i)] = checked;
    }
  }
  QApplication::restoreOverrideCursor();
}

// An error thrown while writing is shown in a message box; done still applies the file types and
// closes the dialog.
void TOptionForm::SaveOptions() {
  try {
    const TEditorOptions v = Values();
    TIniFile ini(settingsPath_.toStdString());
    ini.WriteString(kSection, "BackgrdColor", ColorToText(v.BackgroundColor));
    ini.WriteBool(kSection, "QuitConfirm", v.QuitConfirm);
    ini.WriteBool(kSection, "SkinEnable", v.SkinEnabled);
    ini.WriteBool(kSection, "ShowPageNumber", v.ShowPageNumber);
    ini.WriteBool(kSection, "ShowResolution", v.ShowResolution);
    ini.WriteInteger(kSection, "RecentFileNumber", v.RecentFileNumber);
    ini.WriteInteger(kSection, "UndoCount", v.UndoLimit);
    ini.Flush();
  } catch (const std::exception& e) {
    TUserPrompts::Current().Message(this, TPromptKind::Error, QString::fromUtf8(e.what()), pbOk);
  }
}

// Applies at once, so these registrations stay even if the dialog is later cancelled.
void TOptionForm::sbApplyFileRegClick() {
  ApplyFileTypes();
}

void TOptionForm::sbSelectAllClick(int tag) {
  // Only changes check marks; the system sees them on Apply or OK.
  for (int i = 0; i < clbFileType->count(); ++i)
    clbFileType->item(i)->setCheckState(tag == 1 ? Qt::Checked : Qt::Unchecked);
}

void TOptionForm::done(int result) {
  // OK saves the settings, then applies the file types; Cancel writes nothing.
  if (result == QDialog::Accepted) {
    SaveOptions();
    ApplyFileTypes();
  }
  QDialog::done(result);
}

}  // namespace folivo
