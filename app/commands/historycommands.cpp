// Folivo — multi-page TIFF editor.
#include "app/commands/historycommands.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include "app/commandregistry.h"
#include "app/editor.h"
#include "app/editoroptions.h"
#include "app/favourdirfrm.h"
#include "platform/inifile.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

void THistoryCommands::Register(TCommandRegistry& r) {
  r.Add("mnOrganizeFavouritesClick", [this] { mnOrganizeFavouritesClick(); });
  r.Add("mnAddFavouriteClick", [this] { mnAddFavouriteClick(); });
}

void THistoryCommands::LoadRecentFiles() {
  TIniFile ini(editor_.SettingsPath().toStdString());
  recent_.Load(ini);
  BuildRecentMenu();
}

void THistoryCommands::SaveRecentFiles() {
  TIniFile ini(editor_.SettingsPath().toStdString());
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
  if (recent_.Items().empty() || limit <= 0) {
    QAction* none = menu->addAction(QString::fromUtf8("[无]"));
    none->setEnabled(false);
    return;
  }
  recent_.SortNewestFirst();
  const int n = std::min<int>(static_cast<int>(recent_.Items().size()), limit);
  for (int i = 0; i < n; ++i) {
    QAction* a = menu->addAction(QString("&%1 %2").arg(i + 1).arg(recent_.Items()[i].FileName));
    a->setProperty("tag", i);
    QObject::connect(a, &QAction::triggered, menu, [this, i] { HistoryMenuItemClick(i); });
  }
}

void THistoryCommands::HistoryMenuItemClick(int tag) {
  if (recent_.Items().empty()) return;
  if (tag < 0 || tag >= static_cast<int>(recent_.Items().size())) tag = 0;
  editor_.OpenDocumentFile(recent_.Items()[tag].FileName);
}

void THistoryCommands::BuildFavouritesMenu() {
  QMenu* menu = editor_.Menu("mnFavourites");
  const QList<QAction*> existing = menu->actions();
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    if ((*it)->property("tag").toInt() < 0) {
      menu->removeAction(*it);
      (*it)->deleteLater();
    }
  }
  const QStringList folders = ReadFavourites(editor_.FavouritesPath());
  for (int i = 0; i < folders.size(); ++i) {
    auto* a = new QAction(QString("&%1 %2").arg(i + 1).arg(folders[i]), menu);
    a->setStatusTip(folders[i]);
    a->setToolTip(folders[i]);
    a->setProperty("tag", -1);
    // Opening a folder needs the image browser, which is not built yet.
    a->setEnabled(false);
    const QList<QAction*> now = menu->actions();
    menu->insertAction(now.value(std::max<int>(0, now.size() - 3)), a);
  }
}

void THistoryCommands::mnOrganizeFavouritesClick() {
  {
    TFavourDirForm form(editor_.FavouritesPath(), editor_.Window());
    form.exec();
  }
  BuildFavouritesMenu();
}

void THistoryCommands::mnAddFavouriteClick() {
  const QString document = editor_.DocumentName();
  QString folder = document.isEmpty() ? QString() : QFileInfo(document).absolutePath();
  if (folder.isEmpty())
    folder = TUserPrompts::Current().Folder(editor_.Window(),
                                            QString::fromUtf8("请指定欲收藏的文件夹位置"), {});
  if (folder.isEmpty()) return;
  {
    TFavourDirForm form(editor_.FavouritesPath(), editor_.Window());
    form.AddFolder(folder);
  }
  BuildFavouritesMenu();
}

}  // namespace folivo
