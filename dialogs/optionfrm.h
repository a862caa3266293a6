// Folivo — multi-page TIFF editor.
// TOptionForm: the options dialog — the editor's run-wide options, written to
// the "Parameter" settings section on OK, and the image file types whose
// file-manager menu offers "用Folivo打开".
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace folivo {

// The options the dialog edits, as the editor holds them for the run.
struct TOptionValues {
  uint32_t BackgroundColor = 0xA4A0A0;  // 0x00BBGGRR, clMedGray
  bool QuitConfirm = true;
  bool SkinEnabled = false;
  bool ShowPageNumber = true;
  bool ShowResolution = false;
  int RecentFileNumber = 5;  // 0 … 20
  int UndoLimit = 5;         // 1 … 20
  bool operator==(const TOptionValues&) const = default;
};

class TOptionForm : public QDialog {
  Q_OBJECT

 public:
  // The file-manager menu entry of associated files.
  static const char kVerb[];
  // The file types, "description|patterns|…"; every odd-numbered word is an item.
  static QString FileTypeFilter();
  // The check list's items, in order.
  static QStringList FileTypeItems();
  // An item's extensions with their dots: ".tif", ".tiff" … for the TIFF item.
  static QStringList ItemExtensions(const QString& item);

  // current: the values in force; settingsPath: where SaveOptions writes.
  TOptionForm(const TOptionValues& current, const QString& settingsPath, QWidget* parent = nullptr);

  // The values the controls hold now (the spin values rounded).
  TOptionValues Values() const;
  uint32_t BackgroundColor() const;
  // Selects a colour: its named entry, or the custom entry holding it.
  void SetBackgroundColor(uint32_t color);

  void LoadFileTypes();
  // Registers or unregisters every extension of the items whose check state
  // changed since they were last seen or applied.
  void ApplyFileTypes();
  // Writes the options to "Parameter"; a failure is shown, nothing else happens.
  void SaveOptions();
  void sbApplyFileRegClick();
  // tag 1: check every item; any other tag: uncheck every item.
  void sbSelectAllClick(int tag);

  // On OK: SaveOptions, then ApplyFileTypes. Cancel writes nothing.
  void done(int result) override;

  QTabWidget* PageControl1;
  QCheckBox* cbShowPageNumber;
  QCheckBox* cbShowResolution;
  QSpinBox* rseMaxUndoCount;
  QComboBox* cbBackground;
  QCheckBox* cbSkinEnable;
  QSpinBox* rseMaxRecentFileNumber;
  QCheckBox* cbConfirmOnQuit;
  QListWidget* clbFileType;
  QPushButton* sbApplyFileReg;
  QPushButton* sbSelectAll;
  QPushButton* sbSelectNone;
  QPushButton* BitBtn1;  // 确定
  QPushButton* BitBtn2;  // 取消

 private:
  void FormCreate(const TOptionValues& current);
  void ChooseCustomColor(int index);

  QString settingsPath_;
  std::vector<bool> applied_;  // per item: the association state last seen or applied
};

}  // namespace folivo
