// Folivo — multi-page TIFF editor.
#include "app/browserlink.h"

#include <QAction>
#include <QWidget>

#include "app/editor.h"
#include "app/favourdirfrm.h"
#include "browser/browserfrm.h"

namespace folivo {

// The QObject parent is the editor's window, so Qt deletes this link, and with it the browser it
// owns through browser_, when that window is destroyed.
TBrowserLink::TBrowserLink(TEditor& editor) : QObject(editor.Window()), editor_(editor) {
  // BrowserLinkOf looks the link up by this object name among the window's direct children; if the
  // two names differ, every call makes another link.
  setObjectName("imageBrowserLink");
}

TBrowserLink::~TBrowserLink() = default;

void TBrowserLink::Browse(const QString& folder) {
  // Made for the run, owned by no window: it outlives being hidden.
  if (!browser_) browser_ = std::make_unique<TBrowserForm>(*this);
  // An empty folder leaves the browser's own start-folder rule in force; a given one is requested
  // before Execute so that it is the folder shown first.
  if (!folder.isEmpty()) browser_->SetRequestedFolder(folder);
  browser_->Execute();
}

QWidget* TBrowserLink::HostWindow() {
  return editor_.Window();
}

QString TBrowserLink::DocumentName() const {
  return editor_.DocumentName();
}

QString TBrowserLink::SettingsPath() const {
  return editor_.SettingsPath();
}

QString TBrowserLink::ProgramFolder() const {
  return editor_.ProgramFolder();
}

void TBrowserLink::LoadDocumentFile(const QString& fileName) {
  editor_.LoadDocumentFile(fileName);
}

void TBrowserLink::ShowCurrentPage() {
  editor_.ShowCurrentPage();
}

QStringList TBrowserLink::FavouriteFolders() const {
  return ReadFavourites(editor_.FavouritesPath());
}

void TBrowserLink::OrganizeFavourites(QWidget* parent) {
  TFavourDirForm form(editor_.FavouritesPath(), parent);
  form.exec();
}

void TBrowserLink::AddFavouriteFolder(QWidget* parent, const QString& folder) {
  TFavourDirForm form(editor_.FavouritesPath(), parent);
  form.AddFolder(folder);
}

void TBrowserLink::BuildFavouritesMenu() {
  editor_.BuildFavouritesMenu();
}

std::function<void()> TBrowserLink::Command(const QString& handler) {
  // The help entries run the editor's own menu entries, when they are there.
  const QString control = handler.endsWith("Click") ? handler.chopped(5) : handler;
  QAction* action = editor_.Action(control);
  // An empty function tells the browser the command is unavailable, either because the window has
  // no action of that name or because the action is disabled.
  if (!action || !action->isEnabled()) return {};
  return [action] { action->trigger(); };
}

TBrowserLink& BrowserLinkOf(TEditor& editor) {
  QWidget* window = editor.Window();
  // Only a direct child of the window is reused, so each editor window gets its own link.
  if (auto* link = window->findChild<TBrowserLink*>("imageBrowserLink", Qt::FindDirectChildrenOnly))
    return *link;
  // The constructor parents the new link to the window and names it, so the next call finds it
  // instead of making another.
  return *new TBrowserLink(editor);
}

}  // namespace folivo
