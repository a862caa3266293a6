// Folivo — multi-page TIFF editor.
#include "app/commands/historycommands.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "app/browserlink.h"
#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/favourdirfrm.h"
#include "browser/favouritesmenu.h"
#include "platform/inifile.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

void THistoryCommands::Register(TCommandRegistry& r) {
  r.Add("mnOrganizeFavouritesClick", [this] { mnOrganizeFavouritesClick(); });
  r.Add("mnAddFavouriteClick", [this] { mnAddFavouriteClick(); });
}

void THistoryCommands::LoadRecentFiles() {
  TIniFile ini(editor_.SettingsPath().toStdString());
  // The list is loaded from the settings file and the menu is rebuilt from it at once.
  recent_.Load(ini);
  BuildRecentMenu();
}

void THistoryCommands::SaveRecentFiles() {
  TIniFile ini(editor_.SettingsPath().toStdString());
  // The current RecentFileNumber option is passed to Save along with the settings file.
  recent_.Save(ini, editor_.Options().RecentFileNumber);
}

void THistoryCommands::BuildRecentMenu() {
  QMenu* menu = editor_.Menu("mnRecentFiles");
  // The entry that was clicked may be running this: delete later, not now.
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    a->deleteLater();
  }
  const int limit = editor_.Options().RecentFileNumber;
  // An empty list, or a limit of zero or less, gives one disabled placeholder entry.
  if (recent_.Items().empty() || limit <= 0) {
    QAction* none = menu->addAction(QString::fromUtf8("[无]"));
    none->setEnabled(false);
    return;
  }
  // Sorting happens before numbering, so entry i is the i-th item of the sorted list that
  // HistoryMenuItemClick reads.
  recent_.SortNewestFirst();
  // For example, 12 files with a limit of 8 give entries &1 to &8, with the digit as the keyboard
  // accelerator.
  const int n = std::min<int>(static_cast<int>(recent_.Items().size()), limit);
  for (int i = 0; i < n; ++i) {
    QAction* a = menu->addAction(QString("&%1 %2").arg(i + 1).arg(recent_.Items()[i].FileName));
    a->setProperty("tag", i);
    // The index is captured by value; a click opens whatever item is at that index of the list at
    // click time.
    QObject::connect(a, &QAction::triggered, menu, [this, i] { HistoryMenuItemClick(i); });
  }
}

void THistoryCommands::HistoryMenuItemClick(int tag) {
  if (recent_.Items().empty()) return;
  // A tag out of range falls back to the first (newest) entry instead of being refused.
  if (tag < 0 || tag >= static_cast<int>(recent_.Items().size())) tag = 0;
  editor_.OpenDocumentFile(recent_.Items()[tag].FileName);
}

void THistoryCommands::BuildFavouritesMenu() {
  FillFavouriteEntries(editor_.Menu("mnFavourites"), ReadFavourites(editor_.FavouritesPath()),
                       [this](const QString& folder) { FavourDirMenuItemClick(folder); });
}

void THistoryCommands::FavourDirMenuItemClick(const QString& folder) {
  // The browser hands its files to the editor, which takes one load at a time.
  if (editor_.Loading()) return;
  // The folder is passed to the browser, which opens at it whatever its start rule.
  OpenImageBrowser(editor_, folder);
}

void THistoryCommands::mnOrganizeFavouritesClick() {
  {
    // The inner block destroys the form before the menu is rebuilt from the favourites file.
    TFavourDirForm form(editor_.FavouritesPath(), editor_.Window());
    form.exec();
  }
  BuildFavouritesMenu();
}

void THistoryCommands::mnAddFavouriteClick() {
  const QString document = editor_.DocumentName();
  // The current document's folder is used; only with no document is the user asked for a folder.
  QString folder = document.isEmpty() ? QString() : QFileInfo(document).absolutePath();
  if (folder.isEmpty())
    folder = TUserPrompts::Current().Folder(editor_.Window(),
                                            QString::fromUtf8("请指定欲收藏的文件夹位置"), {});
  // A cancelled folder prompt gives an empty folder, and nothing is added.
  if (folder.isEmpty()) return;
  {
    TFavourDirForm form(editor_.FavouritesPath(), editor_.Window());
    form.AddFolder(folder);
  }
  BuildFavouritesMenu();
}

}  // namespace folivo
