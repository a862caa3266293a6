// Folivo — multi-page TIFF editor.
// TEditor: what a command of the main window may reach — the document, the
// page view and its processing, the page traffic between them, the status
// bar and the busy window. The main window implements it; the command groups
// (app/commands/) see nothing else of it.
#pragma once

#include <QString>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace folivo {

class TImageNavigator;
class TImageProc;
class TImageView;
class TPageList;
class TPageListView;
class TRecentFiles;
class TViewState;
struct TEditorOptions;

class TEditor {
 public:
  virtual ~TEditor() = default;

  // The owner of dialogs and message boxes.
  virtual QWidget* Window() = 0;

  virtual TPageList& Pages() = 0;
  virtual TViewState& ViewState() = 0;
  // The page view's processing component; its history is the undo history.
  virtual TImageProc& Proc() = 0;
  virtual TImageView& PageView() = 0;
  virtual TPageListView& PageListView() = 0;
  virtual TImageNavigator& Navigator() = 0;
  virtual void ShowNavigator(bool visible) = 0;
  virtual bool NavigatorVisible() const = 0;

  // The "Parameter" values held for the run.
  virtual TEditorOptions& Options() = 0;
  virtual QString SettingsPath() const = 0;
  // The settings file's folder, ending in '/'.
  virtual QString ProgramFolder() const = 0;

  virtual QString DocumentName() const = 0;
  virtual void SetDocumentName(const QString& name) = 0;

  // A page travels by copy: ShowPage puts page index into the view (and
  // resets the undo history for it); StorePage copies the view back into
  // page index, but only into the page the view was loaded from.
  virtual void ShowPage(int index) = 0;
  virtual void StorePage(int index) = 0;
  // Appends the view's bitmap as a new page at the end, makes it current and
  // shown, and scrolls to it; returns its index.
  virtual int AppendViewAsPage() = 0;
  // The page-selection guard: true means the command must not run.
  virtual bool CheckSelection(const QString& message = {}) = 0;
  // Keeps the history for the same page of an unchanged list, empties it otherwise.
  virtual void ResetUndo(int index) = 0;
  virtual void UpdateUndoButtons() = 0;
  // Puts the page list's current page into the view and keeps it visible and
  // marked in the list; every selection change that moves the current page
  // ends here.
  virtual void ShowCurrentPage() = 0;

  // Loads every page of the file at the current position; the first file of
  // a nameless document names it.
  virtual void LoadDocumentFile(const QString& fileName) = 0;
  // Replaces the document by the file: the large-file question comes first,
  // and only then is the document cleared.
  virtual void OpenDocumentFile(const QString& fileName) = 0;
  // A load is running: the rest of the file is still arriving.
  virtual bool Loading() const = 0;
  virtual void ClearDocument() = 0;

  virtual void RefreshStatus() = 0;
  virtual void ShowStatusMessage(const QString& text) = 0;
  virtual void ShowProgress(int percent) = 0;
  virtual void RestoreStatus() = 0;
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  // An error box over the window.
  virtual void ShowError(const QString& text) = 0;
  // The zoom that fitted the page when it was last shown shrunk to fit.
  virtual double FitZoom() const = 0;

  // Controls by their names.
  virtual QAction* Action(const QString& name) const = 0;
  virtual QToolButton* Button(const QString& name) const = 0;
  virtual QMenu* Menu(const QString& name) const = 0;

  virtual TRecentFiles& RecentFiles() = 0;
  virtual void BuildRecentMenu() = 0;
  virtual void BuildFavouritesMenu() = 0;
  virtual QString FavouritesPath() const = 0;
};

// BeginBusy on construction, EndBusy on destruction, exceptions included.
class TBusyGuard {
 public:
  explicit TBusyGuard(TEditor& editor) : editor_(editor) { editor_.BeginBusy(); }
  ~TBusyGuard() { editor_.EndBusy(); }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  TEditor& editor_;
};

}  // namespace folivo
