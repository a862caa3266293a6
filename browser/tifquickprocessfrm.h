// Folivo — multi-page TIFF editor.
// TTifQuickProcessForm: the batch window that counts the pages of many TIFF
// files and splits them into single-page files, without decoding pages.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QString>
#include <atomic>
#include <functional>

class QAbstractButton;
class QGroupBox;
class QWidget;

namespace folivo {

class TPanelStatusBar;
class TThumbModel;
class TThumbView;

class TTifQuickProcessForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTifQuickProcessForm(QWidget* parent = nullptr);
  ~TTifQuickProcessForm() override;

  void sbAddFilesClick();
  void sbAddFromDirClick();
  void sbDeleteFileClick();
  void sbEmptyAllClick();
  void sbRefreshClick();
  void sbHelpClick();
  void sbQuickCountClick();
  void sbQuickExtractClick();
  void mvThumbnailMouseUp(int row);

  // For tests and the main window.
  TThumbModel& Files() { return *files_; }
  TThumbView& View() { return *mvThumbnail; }
  TPanelStatusBar& Status() { return *StatusBar; }
  QWidget* Panel1() const { return panel1_; }
  QWidget* Panel2() const { return panel2_; }
  QAbstractButton* Button(const QString& name) const;
  QString CurrentFile() const { return currentFile_; }
  bool Working() const { return working_; }
  // Page count shown under an entry; -1 when the file cannot be read.
  int CaptionPageCount(int row) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void FormCreate();
  void DropNonTiff();
  void SelectFile(const QString& name);
  void RefreshListStatus();
  void ShowFileStatus(int row);
  void ShowBatchProgress(int percent, const QString& text);
  void EndBatchProgress();
  void SetPanelsEnabled(bool on);
  // Runs work on a thread while this thread answers the window (and the
  // work's questions) until it ends.
  void RunWork(const std::function<void()>& work);

  struct TCountCache {
    qint64 Size = -1;
    QDateTime Modified;
    int Pages = -1;
  };

  TThumbModel* files_ = nullptr;
  TThumbView* mvThumbnail = nullptr;
  TPanelStatusBar* StatusBar = nullptr;
  QWidget* panel1_ = nullptr;  // the column of the two operations
  QWidget* panel2_ = nullptr;  // the list and its buttons
  QString currentFile_;
  bool working_ = false;
  bool closeAfterWork_ = false;
  std::atomic<bool> stop_{false};
  mutable QHash<QString, TCountCache> counts_;
};

}  // namespace folivo
