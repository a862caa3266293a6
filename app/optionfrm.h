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

#include "app/editoroptions.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace folivo {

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

  // current: the options in force; settingsPath: where SaveOptions writes.
  TOptionForm(const TEditorOptions& current, const QString& settingsPath,
              QWidget* parent = nullptr);

  // The options in force with the values the controls hold now.
  TEditorOptions Values() const;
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
  void FormCreate();
  void ChooseCustomColor(int index);

  TEditorOptions current_;
  QString settingsPath_;
  std::vector<bool> applied_;  // per item: the association state last seen or applied
};

}  // namespace folivo
