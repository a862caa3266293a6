// Folivo — multi-page TIFF editor.
// A stand-in for the editor's main window, recording what the browser asks of it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "browser/browserhost.h"

namespace folivo::test {

// Each override either returns a public field or records its call in one. A test sets Document,
// Settings, Program or Favourites before building a form, then reads Loaded, Added and the
// counters afterwards.
class TFakeHost : public TBrowserHost {
 public:
  QWidget Editor;
  QString Document;
  QString Settings;
  QString Program = "/opt/folivo/";
  QStringList Loaded;
  int ShowPageCalls = 0;
  QStringList Favourites;
  int OrganizeCalls = 0;
  QStringList Added;
  int BuildCalls = 0;
  int HomePageCalls = 0;

  QWidget* HostWindow() override { return &Editor; }
  QString DocumentName() const override { return Document; }
  QString SettingsPath() const override { return Settings; }
  QString ProgramFolder() const override { return Program; }
  void LoadDocumentFile(const QString& fileName) override { Loaded << fileName; }
  void ShowCurrentPage() override { ++ShowPageCalls; }
  QStringList FavouriteFolders() const override { return Favourites; }
  void OrganizeFavourites(QWidget*) override { ++OrganizeCalls; }
  // The folder goes into both lists, so a later FavouriteFolders call already includes it.
  void AddFavouriteFolder(QWidget*, const QString& folder) override {
    Added << folder;
    Favourites << folder;
  }
  void BuildFavouritesMenu() override { ++BuildCalls; }
  // Only "mnHomePageClick" gets a handler. Every other name returns an empty function, and the
  // browser leaves such an entry disabled.
  std::function<void()> Command(const QString& handler) override {
    if (handler == "mnHomePageClick") return [this] { ++HomePageCalls; };
    return {};
  }
};

}  // namespace folivo::test
