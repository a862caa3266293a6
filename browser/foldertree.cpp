// Folivo — multi-page TIFF editor.
#include "browser/foldertree.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStorageInfo>
#include <algorithm>

namespace folivo {

namespace {

// Builds a folder tree that is filled lazily, and a combo box that mirrors the path to the tree's
// selection. The constructor creates the top-level nodes once. A node's subfolders are listed only
// when it is first expanded or walked through by SelectPath. That marks the node with
// kPopulatedRole, records it in populated_ and starts watching its folder. Watcher notices go to
// Resync, which brings every listed node for that folder back in line with the disk. The combo
// rebuilds itself from Roots and SelectedPath whenever the selection changes, and syncing_ keeps
// its activated handler idle during the rebuild.
constexpr int kPopulatedRole = Qt::UserRole + 1;

// Makes the path absolute and resolves "." and ".." parts, so paths can be compared as plain
// strings; "a/../b" under /home/u becomes /home/u/b.
QString Clean(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether path lies at or below root.
bool Within(const QString& path, const QString& root) {
  // The file-system root is the only root ending in a slash, so it gets its own test; for others
  // the added '/' keeps /home/user2 from counting as within /home/user.
  if (root == "/") return path.startsWith('/');
  return path == root || path.startsWith(root + '/');
}

}  // namespace

TFolderTree::TFolderTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Expanding is what lists a node's subfolders; AddNode gives every node a child indicator, so it
  // can be expanded before its contents are known.
  connect(this, &QTreeWidget::itemExpanded, this, &TFolderTree::Populate);
  connect(this, &QTreeWidget::currentItemChanged, this, [this] { emit FolderChanged(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TFolderTree::Resync);
  // A right click selects the node under the mouse before its menu shows.
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (QTreeWidgetItem* item = itemAt(pos)) setCurrentItem(item);
  });
  BuildRoots();
}

void TFolderTree::BuildRoots() {
  QFileIconProvider icons;
  const QString home = Clean(QDir::homePath());
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // The desktop node is left out when there is no separate desktop folder, so it never duplicates
  // the home node.
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir() && Clean(desktop) != home)
    AddNode(nullptr, QString::fromUtf8("桌面"), Clean(desktop))
        ->setIcon(0, icons.icon(QFileIconProvider::Desktop));
  AddNode(nullptr, QString::fromUtf8("主文件夹"), home)
      ->setIcon(0, icons.icon(QFileIconProvider::Folder));
  AddNode(nullptr, QString::fromUtf8("文件系统"), "/")
      ->setIcon(0, icons.icon(QFileIconProvider::Drive));
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QString root = volume.rootPath();
    if (!volume.isValid() || !volume.isReady() || root == "/") continue;
    // Only volumes under the usual removable-media folders become roots; any other folder is still
    // reached below the file-system node.
    if (!(root.startsWith("/media/") || root.startsWith("/run/media/") || root.startsWith("/mnt/")))
      continue;
    QString caption = volume.displayName();
    // With no usable label the mount folder's own name is the caption, e.g. /media/u/DATA shows as
    // DATA.
    if (caption.isEmpty() || caption == root) caption = QFileInfo(root).fileName();
    AddNode(nullptr, caption, Clean(root))->setIcon(0, icons.icon(QFileIconProvider::Drive));
  }
}

// at −1 appends; Resync passes a position so a new folder lands in name order. Top-level nodes get
// their icon from the caller.
QTreeWidgetItem* TFolderTree::AddNode(QTreeWidgetItem* parent, const QString& caption,
                                      const QString& path, int at) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, caption);
  item->setData(0, PathRole, path);
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  if (parent) {
    static const QIcon folder = QFileIconProvider().icon(QFileIconProvider::Folder);
    item->setIcon(0, folder);
    parent->insertChild(at < 0 ? parent->childCount() : at, item);
  } else {
    addTopLevelItem(item);
  }
  return item;
}

QStringList TFolderTree::SubfolderNames(const QString& folder) const {
  QDir dir(folder);
  // Names come unsorted and are then ordered by the user's locale rather than by code point.
  QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
  return names;
}

void TFolderTree::Populate(QTreeWidgetItem* item) {
  // The populated mark makes a repeat expansion, or a SelectPath walk through a listed node, a
  // no-op, so children are never listed twice.
  if (!item || item->data(0, kPopulatedRole).toBool()) return;
  item->setData(0, kPopulatedRole, true);
  const QString path = item->data(0, PathRole).toString();
  for (const QString& name : SubfolderNames(path))
    AddNode(item, name, path == "/" ? "/" + name : path + "/" + name);
  if (item->childCount() == 0)
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  // A multi-hash because one folder can have several nodes, e.g. the home folder as a top-level
  // node and again below the file-system root; each needs resyncing.
  populated_.insert(path, item);
  watcher_.addPath(path);
}

void TFolderTree::Resync(const QString& folder) {
  const QString path = Clean(folder);
  // A vanished folder yields an empty list, which removes all children of its nodes.
  const QStringList names = QFileInfo(path).isDir() ? SubfolderNames(path) : QStringList();
  for (QTreeWidgetItem* item : populated_.values(path)) {
    // Gone folders leave; new ones take their place in name order.
    for (int i = item->childCount() - 1; i >= 0; --i)
      if (!names.contains(item->child(i)->text(0))) {
        // The gone child and all its descendants leave populated_ before it is deleted, so no
        // later Resync reaches a freed node.
        QTreeWidgetItem* child = item->child(i);
        QList<QTreeWidgetItem*> stack{child};
        while (!stack.isEmpty()) {
          QTreeWidgetItem* node = stack.takeLast();
          for (int k = 0; k < node->childCount(); ++k) stack << node->child(k);
          populated_.remove(node->data(0, PathRole).toString(), node);
        }
        delete item->takeChild(i);
      }
    // With the remaining children in name order, inserting each missing name at its index k keeps
    // them sorted: by then positions 0 … k−1 hold names[0 … k−1].
    for (int k = 0; k < names.size(); ++k)
      if (!ChildNamed(item, names[k]))
        AddNode(item, names[k], path == "/" ? "/" + names[k] : path + "/" + names[k], k);
  }
  // A folder that no longer exists stops being watched.
  if (!QFileInfo(path).isDir()) watcher_.removePath(path);
}

QTreeWidgetItem* TFolderTree::ChildNamed(QTreeWidgetItem* item, const QString& name) const {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == name) return item->child(i);
  return nullptr;
}

QString TFolderTree::SelectedPath() const {
  const QTreeWidgetItem* item = currentItem();
  return item ? item->data(0, PathRole).toString() : QString();
}

int TFolderTree::SelectedLevel() const {
  const QTreeWidgetItem* item = currentItem();
  if (!item) return -1;
  int level = 0;
  for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++level;
  return level;
}

bool TFolderTree::SelectPath(const QString& folder) {
  // Anything that is not an existing folder is refused before the tree is touched.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  const QString path = Clean(folder);
  QTreeWidgetItem* root = nullptr;
  int best = -1;
  // The deepest top-level node holding the path is the start: for /home/u/Docs with roots / and
  // /home/u, the home node wins (7 characters over 1).
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QString r = topLevelItem(i)->data(0, PathRole).toString();
    if (Within(path, r) && r.size() > best) {
      best = static_cast<int>(r.size());
      root = topLevelItem(i);
    }
  }
  if (!root) return false;
  const QString rootPath = root->data(0, PathRole).toString();
  // rest is the path below the root: root /home/u and /home/u/Docs/A give Docs/A; for root / only
  // the leading slash is skipped.
  const QString rest = path.mid(rootPath == "/" ? 1 : rootPath.size() + 1);
  QTreeWidgetItem* item = root;
  QString at = rootPath;
  for (const QString& name : rest.split('/', Qt::SkipEmptyParts)) {
    // Each step lists the current node's children first, so the next name can be found among them.
    Populate(item);
    at = at == "/" ? "/" + name : at + "/" + name;
    QTreeWidgetItem* child = ChildNamed(item, name);
    // Hidden folders are not listed; one asked for by path gets its node.
    if (!child) child = AddNode(item, name, at);
    item->setExpanded(true);
    item = child;
  }
  // This emits currentItemChanged, hence FolderChanged, which makes the combo resync.
  setCurrentItem(item);
  scrollToItem(item);
  return true;
}

void TFolderTree::SelectParent() {
  QTreeWidgetItem* item = currentItem();
  if (item && item->parent()) {
    setCurrentItem(item->parent());
    scrollToItem(item->parent());
  }
}

QList<QPair<QString, QString>> TFolderTree::Roots() const {
  QList<QPair<QString, QString>> out;
  for (int i = 0; i < topLevelItemCount(); ++i)
    out.append({topLevelItem(i)->text(0), topLevelItem(i)->data(0, PathRole).toString()});
  return out;
}

TFolderCombo::TFolderCombo(TFolderTree& tree, QWidget* parent) : QComboBox(parent), tree_(tree) {
  setEditable(true);
  // Typed text never becomes an entry; the list always comes from Sync.
  setInsertPolicy(QComboBox::NoInsert);
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    // clear() and setCurrentIndex() inside Sync must not send the tree to another folder.
    if (syncing_) return;
    const QString path = itemData(index).toString();
    if (!path.isEmpty()) tree_.SelectPath(path);
  });
  connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
    // Text equal to an entry's caption counts as choosing that entry and is not reported as a
    // typed path.
    const QString text = currentText().trimmed();
    for (int i = 0; i < count(); ++i)
      if (itemText(i) == text) return;  // an entry chosen from the list
    if (!text.isEmpty()) emit PathEntered(text);
  });
  connect(&tree_, &TFolderTree::FolderChanged, this, &TFolderCombo::Sync);
  Sync();
}

void TFolderCombo::Sync() {
  syncing_ = true;
  clear();
  const QString selected = tree_.SelectedPath();
  int current = -1;
  // The root that holds the selection is the deepest one that contains it.
  QString holder;
  // Only the deepest root that contains the selection gets the path below it.
  for (const auto& [caption, path] : tree_.Roots())
    if (!selected.isEmpty() && Within(selected, path) && path.size() > holder.size()) holder = path;
  for (const auto& [caption, path] : tree_.Roots()) {
    addItem(caption, path);
    if (path == selected) current = count() - 1;
    // For /home/u/Docs/A under root /home/u the entries "  Docs" and "    A" follow the root, two
    // spaces per level; the last becomes current. A selected root adds nothing.
    if (path != holder || selected == path) continue;
    const QString rest = selected.mid(path == "/" ? 1 : path.size() + 1);
    QString at = path;
    int depth = 1;
    for (const QString& name : rest.split('/', Qt::SkipEmptyParts)) {
      at = at == "/" ? "/" + name : at + "/" + name;
      addItem(QString(depth++ * 2, ' ') + name, at);
    }
    current = count() - 1;
  }
  setCurrentIndex(current);
  // The edit line shows the full path with native separators instead of the indented caption.
  if (current >= 0) setEditText(QDir::toNativeSeparators(selected));
  syncing_ = false;
}

}  // namespace folivo
