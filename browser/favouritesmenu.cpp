// Folivo — multi-page TIFF editor.
#include "browser/favouritesmenu.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

namespace folivo {

// Rebuilds a menu's favourite-folder entries in place. It removes every action tagged −1, from
// last to first, and schedules each for deletion rather than deleting it. It then inserts one
// numbered action per folder, in list order. Each goes just ahead of whatever sits third from the
// end, so the menu's closing three entries stay last.
void FillFavouriteEntries(QMenu* menu, const QStringList& folders,
                          const std::function<void(const QString&)>& chosen) {
  const QList<QAction*> existing = menu->actions();
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    if ((*it)->property("tag").toInt() < 0) {
      menu->removeAction(*it);
      // The entry that was clicked may be running this.
      (*it)->deleteLater();
    }
  }
  for (int i = 0; i < folders.size(); ++i) {
    const QString folder = folders[i];
    auto* a = new QAction(QString("&%1 %2").arg(i + 1).arg(folder), menu);
    a->setStatusTip(folder);
    a->setToolTip(folder);
    a->setProperty("tag", -1);
    QObject::connect(a, &QAction::triggered, menu, [chosen, folder] { chosen(folder); });
    const QList<QAction*> now = menu->actions();
    menu->insertAction(now.value(std::max<int>(0, static_cast<int>(now.size()) - 3)), a);
  }
}

}  // namespace folivo
