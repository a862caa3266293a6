// Folivo — multi-page TIFF editor.
// The editor's side of the image browser: the browser made on first use and
// kept for the run, with the editor window as its host.
#pragma once

#include <QObject>
#include <memory>

#include "browser/browserhost.h"

namespace folivo {

class TBrowserForm;
class TEditor;

class TBrowserLink : public QObject, public TBrowserHost {
  Q_OBJECT

 public:
  // A child of the editor's window: it goes, and the browser with it, when
  // the window goes.
  explicit TBrowserLink(TEditor& editor);
  ~TBrowserLink() override;

  // Shows the browser modally, made first when needed; folder (a favourite
  // of the editor's menu) is opened at its start, whatever its start rule.
  void Browse(const QString& folder = {});
  // Null until the browser is first shown.
  TBrowserForm* Browser() const { return browser_.get(); }

  QWidget* HostWindow() override;
  QString DocumentName() const override;
  QString SettingsPath() const override;
  QString ProgramFolder() const override;
  void LoadDocumentFile(const QString& fileName) override;
  void ShowCurrentPage() override;
  QStringList FavouriteFolders() const override;
  void OrganizeFavourites(QWidget* parent) override;
  void AddFavouriteFolder(QWidget* parent, const QString& folder) override;
  void BuildFavouritesMenu() override;
  std::function<void()> Command(const QString& handler) override;

 private:
  TEditor& editor_;
  std::unique_ptr<TBrowserForm> browser_;
};

// The browser link of the editor's window, made on first use.
TBrowserLink& BrowserLinkOf(TEditor& editor);
// Shows the editor's image browser; folder as for TBrowserLink::Browse.
inline void OpenImageBrowser(TEditor& editor, const QString& folder = {}) {
  BrowserLinkOf(editor).Browse(folder);
}

}  // namespace folivo
