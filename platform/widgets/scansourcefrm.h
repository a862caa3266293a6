// Folivo — multi-page TIFF editor.
// TScanSourceForm: choosing the scanner, its mode and its resolution.
#pragma once

#include <QDialog>
#include <vector>

#include "platform/scanner.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace folivo {

// Lists the devices SANE found; choosing one reads its modes and
// resolutions. "扫描" closes with Accepted, "取消" with Rejected. A device
// that cannot be opened shows SANE's reason below the list and cannot be
// chosen.
class TScanSourceForm : public QDialog {
  Q_OBJECT

 public:
  TScanSourceForm(TScanner& scanner, std::vector<TScanDevice> devices, QWidget* parent = nullptr);

  // The chosen device with the chosen mode and resolution.
  TScanRequest Request() const;
  // Selects the device by its SANE name; false when it is not listed.
  bool SelectDevice(const QString& name);

  // What SANE calls a mode, as the list shows it ("Color" is "彩色").
  static QString ModeText(const std::string& mode);

  QListWidget* lbDevices;
  QComboBox* cbMode;
  QComboBox* cbResolution;
  QLabel* lblStatus;
  QPushButton* bbScan;
  QPushButton* bbCancel;

 private:
  void DeviceChanged();

  TScanner& scanner_;
  std::vector<TScanDevice> devices_;
};

}  // namespace folivo
