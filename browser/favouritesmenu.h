// Folivo — multi-page TIFF editor.
// The favourite-folder entries of a menu, shared by the editor's menu and
// the browser's two.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMenu;

namespace folivo {

// Removes the menu's favourite entries (tag −1), from the last to the first,
// then inserts one per folder, in order, before the menu's last three fixed
// entries: caption "&%d %s" (1-based number, folder), the folder as its hint
// and status tip, tag −1; choosing it calls chosen(folder).
void FillFavouriteEntries(QMenu* menu, const QStringList& folders,
                          const std::function<void(const QString&)>& chosen);

}  // namespace folivo
