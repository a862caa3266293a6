// Folivo — multi-page TIFF editor.
// The history commands: the recent-files menu and the favourite folders.
#pragma once

#include <QString>

#include "app/recentfiles.h"

namespace folivo {

class TCommandRegistry;
class TEditor;

class THistoryCommands {
 public:
  explicit THistoryCommands(TEditor& editor) : editor_(editor) {}
  void Register(TCommandRegistry& registry);

  TRecentFiles& RecentFiles() { return recent_; }
  void AddRecentFile(const QString& fileName, double time) { recent_.Add(fileName, time); }
  void LoadRecentFiles();
  void SaveRecentFiles();
  // Rebuilds the entries of the "mnRecentFiles" menu from the list.
  void BuildRecentMenu();
  void HistoryMenuItemClick(int tag);

  // Rebuilds the folder entries of the "mnFavourites" menu from the file.
  void BuildFavouritesMenu();
  // A favourite folder of that menu: the image browser opens at it.
  void FavourDirMenuItemClick(const QString& folder);
  void mnOrganizeFavouritesClick();
  void mnAddFavouriteClick();

 private:
  TEditor& editor_;
  TRecentFiles recent_;
};

}  // namespace folivo
