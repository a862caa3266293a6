// Folivo — multi-page TIFF editor.
// TMainForm: the main editor window — layout, menus and tool bars wired to
// the command groups, the title and status bar, the busy window, settings
// and closing. It owns the document (page list and page view) and lends it
// to the commands through TEditor.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "formats/pagelist.h"
#include "processing/imageproc.h"
#include "processing/viewstate.h"

class QAction;
class QFrame;
class QMenu;
class QSplitter;
class QToolButton;

namespace folivo {

class TDocumentCommands;
class TDocumentLoad;
class THelpCommands;
class THistoryCommands;
class TImageCommands;
class TImageNavigator;
class TImageView;
class TMainStatusBar;
class TOutputCommands;
class TPageListModel;
class TPageListView;
class TToolsCommands;
class TViewCommands;
class TWaitForm;

// "2", "256" … for up to 8 bits, "24b" for 9 to 31, "48" for 32 and more.
QString DepthText(int bitsPerPixel);

class TMainForm : public QMainWindow, public TEditor {
  Q_OBJECT

 public:
  // settingsPath empty: the file beside the program (see SettingsFilePath).
  explicit TMainForm(const QStringList& files = {}, const QString& settingsPath = {},
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  void LoadSettings();
  void SaveSettings();

  // TEditor.
  QWidget* Window() override { return this; }
  TPageList& Pages() override { return pages_; }
  TViewState& ViewState() override { return viewState_; }
  TImageProc& Proc() override { return proc_; }
  TImageView& PageView() override { return *ImageEV; }
  TPageListView& PageListView() override { return *ImageEMV; }
  TImageNavigator& Navigator() override { return *ImageEVNav; }
  void ShowNavigator(bool visible) override;
  bool NavigatorVisible() const override;
  TEditorOptions& Options() override { return options_; }
  QString SettingsPath() const override { return settingsPath_; }
  QString ProgramFolder() const override { return programFolder_; }
  QString DocumentName() const override { return documentName_; }
  void SetDocumentName(const QString& name) override { documentName_ = name; }
  void ShowPage(int index) override;
  void StorePage(int index) override;
  int AppendViewAsPage() override;
  bool CheckSelection(const QString& message = {}) override;
  void ResetUndo(int index) override;
  void UpdateUndoButtons() override;
  void ShowCurrentPage() override;
  void LoadDocumentFile(const QString& fileName) override;
  void OpenDocumentFile(const QString& fileName) override;
  bool Loading() const override;
  void ClearDocument() override;
  void RefreshStatus() override;
  void ShowStatusMessage(const QString& text) override;
  void ShowProgress(int percent) override;
  void RestoreStatus() override;
  void BeginBusy() override;
  void EndBusy() override;
  void ShowError(const QString& text) override;
  // Lets pending window messages run: always when idle; while a command is
  // busy at most every few hundredths of a second, so that a pass over many
  // pages stays painted and answers without painting every page.
  void PumpEvents();
  double FitZoom() const override { return fitZoom_; }
  QAction* Action(const QString& name) const override { return actions_.value(name); }
  QToolButton* Button(const QString& name) const override { return buttons_.value(name); }
  QMenu* Menu(const QString& name) const override { return menus_.value(name); }
  TRecentFiles& RecentFiles() override;
  void BuildRecentMenu() override;
  void BuildFavouritesMenu() override;
  QString FavouritesPath() const override { return programFolder_ + "MyFavourateDir.txt"; }

  // The command groups, and every command by its handler name.
  TDocumentCommands& DocumentCommands() { return *document_; }
  TViewCommands& ViewCommands() { return *view_; }
  THistoryCommands& HistoryCommands() { return *history_; }
  TImageCommands& ImageCommands() { return *image_; }
  TOutputCommands& OutputCommands() { return *output_; }
  TToolsCommands& ToolsCommands() { return *tools_; }
  THelpCommands& HelpCommands() { return *help_; }
  const TCommandRegistry& Commands() const { return commands_; }
  // Runs the command of a handler name with a tag; false when it has none.
  bool RunCommand(const QString& handler, int tag = 0);

  TMainStatusBar& StatusPanels() { return *statusPanels_; }
  QFrame* NavigatorPanel() const { return pnlNavigator; }
  TWaitForm* WaitForm() const { return waitForm_.get(); }

  // The style sheet of the window skin.
  static QString SkinStyleSheet();

 public slots:
  void mnQuitClick();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate(const QStringList& files);
  bool FormCloseQuery();
  void FormDestroy();
  void BuildLayout();
  void BuildMenus();
  QToolButton* MakeButton(const struct TToolButtonDef& def, QWidget* parent, bool textUnder);
  void ConnectHandler(QAction* action, const char* handler, int tag);
  void ConnectHandler(QToolButton* button, const char* handler, int tag);
  void SetPanelText(int panel, const QString& text, double factor);
  void TurnNavigatorPanel();
  // Disables (or enables again) the commands that must wait for a load.
  void SetLoadingCommands(bool loading);

  TPageList pages_;
  TViewState viewState_;
  TImageProc proc_{viewState_};
  // The entry the view was loaded from: the only one StorePage writes into.
  const TPageEntry* shownEntry_ = nullptr;
  std::unique_ptr<TPageListModel> model_;
  TPageListView* ImageEMV = nullptr;
  TImageView* ImageEV = nullptr;
  QFrame* pnlNavigator = nullptr;
  TImageNavigator* ImageEVNav = nullptr;
  QSplitter* splitter_ = nullptr;
  TMainStatusBar* statusPanels_ = nullptr;
  std::unique_ptr<TWaitForm> waitForm_;
  int busyDepth_ = 0;
  QElapsedTimer busyPump_;
  QHash<QString, QAction*> actions_;
  QHash<QString, QToolButton*> buttons_;
  QHash<QString, QMenu*> menus_;

  TCommandRegistry commands_;
  std::unique_ptr<TDocumentCommands> document_;
  std::unique_ptr<TViewCommands> view_;
  std::unique_ptr<THistoryCommands> history_;
  std::unique_ptr<TImageCommands> image_;
  std::unique_ptr<TOutputCommands> output_;
  std::unique_ptr<TToolsCommands> tools_;
  std::unique_ptr<THelpCommands> help_;
  std::unique_ptr<TDocumentLoad> load_;

  TEditorOptions options_;
  QString documentName_;
  QString settingsPath_;
  QString programFolder_;
  double fitZoom_ = 0;
  int undoPageIndex_ = 1;
  int undoPageCount_ = 0;
  bool destroyed_ = false;
  bool statusPending_ = false;
  bool closing_ = false;
  // Controls switched off for a load, to switch on again after it.
  QList<QAction*> heldActions_;
  QList<QToolButton*> heldButtons_;
};

}  // namespace folivo
