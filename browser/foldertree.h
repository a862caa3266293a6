// Folivo — multi-page TIFF editor.
// The browser's folder tree and folder combo box over the file system: the
// desktop, the home folder, the root of the file system and mounted volumes
// at the top level, their subfolders below, listed when first opened and
// kept up to date while they are shown.
#pragma once

#include <QComboBox>
#include <QFileSystemWatcher>
#include <QMultiHash>
#include <QTreeWidget>

namespace folivo {

class TFolderTree : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int PathRole = Qt::UserRole;

  explicit TFolderTree(QWidget* parent = nullptr);

  // The selected folder's path; empty when none is selected.
  QString SelectedPath() const;
  // Level of the selected node: 0 at the top level, -1 when none is selected.
  int SelectedLevel() const;
  // Selects the node of an existing folder, opening the nodes above it;
  // false (nothing changes) when path is not a folder.
  bool SelectPath(const QString& path);
  // Selects the parent of the selected node, when it has one.
  void SelectParent();
  // The top-level nodes as (caption, path).
  QList<QPair<QString, QString>> Roots() const;

 signals:
  // The selected folder changed.
  void FolderChanged();

 private:
  void BuildRoots();
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& caption, const QString& path,
                           int at = -1);
  void Populate(QTreeWidgetItem* item);
  void Resync(const QString& folder);
  QStringList SubfolderNames(const QString& folder) const;
  QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& name) const;

  QFileSystemWatcher watcher_;
  QMultiHash<QString, QTreeWidgetItem*> populated_;  // folder → its nodes that list their children
};

// The combo box over the tree: the top-level folders and, indented, the
// folders from the top level down to the selected one. Choosing an entry,
// or typing a folder and pressing Enter, selects it in the tree.
class TFolderCombo : public QComboBox {
  Q_OBJECT

 public:
  TFolderCombo(TFolderTree& tree, QWidget* parent = nullptr);
  void Sync();

 signals:
  // A path typed into the box and confirmed with Enter.
  void PathEntered(const QString& path);

 private:
  TFolderTree& tree_;
  bool syncing_ = false;
};

}  // namespace folivo
