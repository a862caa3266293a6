// Folivo — multi-page TIFF editor.
// TBrowserForm: the image browser. Folders of the machine in a tree, the
// image files of the chosen folder as thumbnails made in the background, a
// preview with GIF animation, file facts in the status bar, sorting,
// copy/move/delete, favourite folders, and the selected files handed to the
// editor. Made once per run, shown modally, hidden while not in use.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <memory>

class QAction;
class QActionGroup;
class QButtonGroup;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QMovie;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace folivo {

class TBrowserHost;
class TFolderCombo;
class TFolderTree;
class TPanelStatusBar;
class TPreviewView;
class TThumbModel;
class TThumbView;
struct TThumbEntry;

// The sort keys of "排列图标(&A)", in menu order.
enum class TBrowserSort { Name = 0, Size = 1, Ext = 2, Date = 3 };

// Orders two entries by the key: names without folder or extensions (with
// their dot) upper-cased, compared byte by byte; sizes in whole kilobytes;
// modification times. −1, 0 or 1.
int CompareEntries(const TThumbEntry& a, const TThumbEntry& b, TBrowserSort key);

class TBrowserForm : public QDialog {
  Q_OBJECT

 public:
  explicit TBrowserForm(TBrowserHost& host, QWidget* parent = nullptr);
  // Writes the settings.
  ~TBrowserForm() override;

  // Shows the browser modally until it closes.
  int Execute();
  // A folder to open at the next start-up step (a favourite of the editor's menu).
  void SetRequestedFolder(const QString& folder) { requestedFolder_ = folder; }
  QString RequestedFolder() const { return requestedFolder_; }

  // Handlers.
  void X1Click();
  void sbEditClick();
  void SpeedButton8Click();
  void sbRefreshClick();
  void sbLargeThumbClick();
  void mnLargeThumbClick(int item);  // 0 large, 1 small, 2 custom
  void mnSortOnNameClick(TBrowserSort key);
  void mnOptionClick();
  void mnSelectAllClick();
  void mnInvertSelectClick();
  void sbCopyToClick(int tag);  // 0 copy, else move
  void sbDeleteClick();
  void FavourDirMenuItemClick(const QString& folder);
  void mnFavDirSetupClick();
  void mnFavCurrentClick();
  void tbUpNodeClick();
  void tmInitTimer();
  void stvDirectoryChange();
  void mvThumbnailMouseUp(int row);

  void OpenFolder(const QString& path);
  void LoadFavouriteMenus();
  void SelectFileByName(const QString& path);
  void ShowPreviewImage(const QString& path);
  void ShowFileInfo(int row);
  void ShowSelectionSize();
  // The status bar as one line (hints of menus and buttons), and the
  // progress bar of panel 6 (the thumbnails being made).
  void ShowBrowserMessage(const QString& text);
  void ShowBrowserProgress(int percent);

  // State the options dialog reads and sets.
  TBrowserHost& Host() { return host_; }
  QString SettingsPath() const;
  int CustomThumbWidth() const { return customWidth_; }
  int CustomThumbHeight() const { return customHeight_; }
  int StartDirIndex() const { return startDirIndex_; }
  QString StartDirectory() const { return startDirectory_; }
  bool ShowNames() const { return showNames_; }
  bool ShowPreview() const { return showPreview_; }
  void SetPreviewPanelVisible(bool on);
  void SetGridShowsNames(bool on);

  // For tests.
  int ThumbSizeMode() const { return thumbSizeMode_; }
  bool FirstShow() const { return firstShow_; }
  bool PreviewBusy() const { return previewBusy_; }
  TBrowserSort SortKey() const { return sortKey_; }
  TFolderTree& Tree() { return *stvDirectory; }
  TThumbModel& GridModel() { return *model_; }
  TThumbView& Grid() { return *mvThumbnail; }
  TPanelStatusBar& Status() { return *StatusBar; }
  QWidget* PreviewPanel() const;
  bool GifShown() const;
  QAction* Action(const QString& name) const { return actions_.value(name); }
  QToolButton* Button(const QString& name) const { return buttons_.value(name); }
  QMenu* Menu(const QString& name) const { return menus_.value(name); }
  QTimer* InitTimer() const { return tmInit; }
  int LeftPanelWidth() const;
  int PreviewPanelHeight() const;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void BuildLayout();
  void BuildMenus();
  void ReadSettings();
  QAction* AddAction(QMenu* menu, const char* name, const char* caption, const char* shortcut = "");
  QToolButton* AddButton(QWidget* parent, const char* name, const char* caption, const char* hint,
                         bool large);
  QString FavouritesSection() const;
  void PreviewLoaded(int generation, const QString& path, const QImage& image);

  TBrowserHost& host_;
  // State of the window.
  bool previewBusy_ = false;
  int thumbSizeMode_ = -1;
  int customWidth_ = 240;
  int customHeight_ = 180;
  int startDirIndex_ = 0;
  QString startDirectory_;
  QString lastFolder_;
  QString requestedFolder_;
  bool showNames_ = true;
  bool showPreview_ = true;
  bool firstShow_ = true;
  TBrowserSort sortKey_ = TBrowserSort::Name;
  int previewGeneration_ = 0;
  // Panel sizes from the settings until the window has been laid out once.
  int leftWidth_ = 257;
  int previewHeight_ = 192;
  bool laidOut_ = false;
  QString previewPath_;

  // Controls.
  QMenuBar* MainMenu1 = nullptr;
  QWidget* pnlLeft = nullptr;
  TFolderTree* stvDirectory = nullptr;
  TFolderCombo* ShellComboBox = nullptr;
  QSplitter* Splitter1 = nullptr;
  QSplitter* leftSplitter_ = nullptr;
  QFrame* pnlThumb = nullptr;
  QStackedWidget* previewStack_ = nullptr;
  TPreviewView* evPreview = nullptr;
  QLabel* gifPreview = nullptr;
  std::unique_ptr<QMovie> movie_;
  TThumbModel* model_ = nullptr;
  TThumbView* mvThumbnail = nullptr;
  TPanelStatusBar* StatusBar = nullptr;
  QTimer* tmInit = nullptr;
  QButtonGroup* sizeButtons_ = nullptr;
  QActionGroup* sizeItems_ = nullptr;
  QActionGroup* sortItems_ = nullptr;
  QHash<QString, QAction*> actions_;
  QHash<QString, QToolButton*> buttons_;
  QHash<QString, QMenu*> menus_;
};

}  // namespace folivo
