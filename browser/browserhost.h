// Folivo — multi-page TIFF editor.
// TBrowserHost: what the image browser needs of the editor's main window.
// The main window implements it; the browser never reaches the window
// otherwise.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace folivo {

class TBrowserHost {
 public:
  virtual ~TBrowserHost() = default;
  // The editor's window: hidden while the browser is active.
  virtual QWidget* HostWindow() = 0;
  // The document being edited ("" when none).
  virtual QString DocumentName() const = 0;
  virtual QString SettingsPath() const = 0;
  // The program's folder, ending in '/': the default target of copy and move.
  virtual QString ProgramFolder() const = 0;
  // Adds every page of the file to the document at the current position.
  virtual void LoadDocumentFile(const QString& fileName) = 0;
  // Shows the document's current page in the page view.
  virtual void ShowCurrentPage() = 0;
  // The favourite folders, in the user's order.
  virtual QStringList FavouriteFolders() const = 0;
  // The favourite-folders dialog, modal over parent.
  virtual void OrganizeFavourites(QWidget* parent) = 0;
  // Adds a folder to the favourites (warning when it is one already).
  virtual void AddFavouriteFolder(QWidget* parent, const QString& folder) = 0;
  // Rebuilds the editor's own favourites menu.
  virtual void BuildFavouritesMenu() = 0;
  // The editor's command of that handler name; empty when it is not there.
  virtual std::function<void()> Command(const QString& handler) = 0;
};

}  // namespace folivo
