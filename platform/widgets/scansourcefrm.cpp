// Folivo — multi-page TIFF editor.
#include "platform/widgets/scansourcefrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace folivo {

namespace {
// UTF-8 is used so the non-ASCII literals in this file convert correctly.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
QString S(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

// Looks the SANE mode up by exact, case-sensitive match. A mode not in the table is shown as SANE
// names it.
QString TScanSourceForm::ModeText(const std::string& mode) {
  static const struct {
    const char* Sane;
    const char* Text;
  } kModes[] = {{"Color", "彩色"},
                {"Gray", "灰度"},
                {"Lineart", "黑白"},
                {"Halftone", "半色调"},
                {"Color Lineart", "彩色线条"},
                {"Color Halftone", "彩色半色调"}};
  for (const auto& m : kModes)
    if (mode == m.Sane) return U(m.Text);
  return S(mode);
}

// Each list item stores the device's SANE name in Qt::UserRole, and every lookup reads that name
// rather than the shown text. When vendor and model are both empty, the trimmed text is empty and
// the name alone is shown.
TScanSourceForm::TScanSourceForm(TScanner& scanner, std::vector<TScanDevice> devices,
                                 QWidget* parent)
    : QDialog(parent), scanner_(scanner), devices_(std::move(devices)) {
  setWindowTitle(U("选择扫描仪"));
  lbDevices = new QListWidget(this);
  for (const TScanDevice& d : devices_) {
    QString text = S(d.Vendor + " " + d.Model).trimmed();
    if (text.isEmpty()) text = S(d.Name);
    auto* item = new QListWidgetItem(text + "  (" + S(d.Name) + ")", lbDevices);
    item->setData(Qt::UserRole, S(d.Name));
  }
  lblStatus = new QLabel(this);
  lblStatus->setWordWrap(true);
  cbMode = new QComboBox(this);
  cbResolution = new QComboBox(this);
  bbScan = new QPushButton(U("扫描"), this);
  bbScan->setDefault(true);
  bbCancel = new QPushButton(U("取消"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(U("扫描仪(&S)："), this));
  layout->addWidget(lbDevices);
  layout->addWidget(lblStatus);
  auto* form = new QFormLayout;
  form->addRow(U("扫描模式(&M)："), cbMode);
  form->addRow(U("分辨率(&R)："), cbResolution);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(bbScan);
  buttons->addWidget(bbCancel);
  layout->addLayout(buttons);
  resize(420, 360);

  connect(lbDevices, &QListWidget::currentRowChanged, this, [this] { DeviceChanged(); });
  connect(bbScan, &QPushButton::clicked, this, &QDialog::accept);
  connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Selecting row 0 fires currentRowChanged and so runs DeviceChanged. The explicit call below
  // also covers an empty list, where no row change fires and Scan must stay disabled.
  if (lbDevices->count() > 0) lbDevices->setCurrentRow(0);
  DeviceChanged();
}

// Compares against the stored SANE name, not the shown text. Changing the row runs DeviceChanged
// through the signal.
bool TScanSourceForm::SelectDevice(const QString& name) {
  for (int i = 0; i < lbDevices->count(); ++i)
    if (lbDevices->item(i)->data(Qt::UserRole).toString() == name) {
      lbDevices->setCurrentRow(i);
      return true;
    }
  return false;
}

// Clears the old device's choices first and enables Scan only once Choices returns. A TScanError
// shows its message and leaves both combos empty and disabled, while other exceptions pass
// through.
void TScanSourceForm::DeviceChanged() {
  cbMode->clear();
  cbResolution->clear();
  lblStatus->clear();
  bbScan->setEnabled(false);
  const QListWidgetItem* item = lbDevices->currentItem();
  if (!item) return;
  try {
    const TScanChoices choices =
        scanner_.Choices(item->data(Qt::UserRole).toString().toStdString());
    for (const std::string& m : choices.Modes) cbMode->addItem(ModeText(m), S(m));
    // findData gives -1 when the device's current mode is not among its listed modes; max then
    // falls back to the first item. The resolution combo below works the same way.
    cbMode->setCurrentIndex(std::max(0, cbMode->findData(S(choices.Mode))));
    for (int dpi : choices.Resolutions) cbResolution->addItem(QString::number(dpi) + " dpi", dpi);
    cbResolution->setCurrentIndex(std::max(0, cbResolution->findData(choices.Resolution)));
    bbScan->setEnabled(true);
  } catch (const TScanError& e) {
    lblStatus->setText(QString::fromUtf8(e.what()));
  }
  cbMode->setEnabled(cbMode->count() > 0);
  cbResolution->setEnabled(cbResolution->count() > 0);
}

// With no device chosen, Device stays empty. An empty resolution combo gives 0, because an invalid
// QVariant converts to 0.
TScanRequest TScanSourceForm::Request() const {
  TScanRequest r;
  if (const QListWidgetItem* item = lbDevices->currentItem())
    r.Device = item->data(Qt::UserRole).toString().toStdString();
  r.Mode = cbMode->currentData().toString().toStdString();
  r.Resolution = cbResolution->currentData().toInt();
  return r;
}

}  // namespace folivo
