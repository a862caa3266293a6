// Folivo — multi-page TIFF editor.
#include "browser/thumbgrid.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <numeric>

namespace folivo {

namespace {

// Paints each cell from the view's look and the model's roles. It holds a reference to the view,
// which also parents it, so the delegate never outlives the view.
class TThumbDelegate : public QStyledItemDelegate {
 public:
  TThumbDelegate(const TThumbView& view, QObject* parent)
      : QStyledItemDelegate(parent), view_(view) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const TThumbLook& look = view_.Look();
    // Spacing is split between the two sides, the odd pixel going right and bottom. Example:
    // Spacing 5 gives 2 pixels left and top and 3 pixels right and bottom.
    const QRect cell =
        option.rect.adjusted(look.Spacing / 2, look.Spacing / 2, -(look.Spacing - look.Spacing / 2),
                             -(look.Spacing - look.Spacing / 2));
    p->save();
    p->fillRect(cell, look.Cell);
    p->setPen(look.Border);
    p->drawRect(cell.adjusted(0, 0, -1, -1));

    // Each text role calls the model's BeforeImageDraw, so the texts are worked out afresh
    // whenever a cell is drawn.
    const QString bottom = look.BottomCaption ? index.data(Qt::DisplayRole).toString() : QString();
    const QString info =
        look.InfoText ? index.data(TThumbModel::InfoTextRole).toString() : QString();
    const int textHeight = option.fontMetrics.height() + 2;
    // The thumbnail area sits inside the margins, below the top gap; the caption line is then cut
    // off its bottom.
    QRect area = cell.adjusted(look.Margin, look.Margin + look.TopGap, -look.Margin, -look.Margin);
    if (look.BottomCaption) area.setBottom(area.bottom() - textHeight);
    p->setPen(look.InnerBorder);
    p->drawRect(area.adjusted(-1, -1, 0, 0));

    const QImage thumb = index.data(TThumbModel::ThumbnailRole).value<QImage>();
    const auto state = static_cast<TThumbEntry::TState>(index.data(TThumbModel::StateRole).toInt());
    if (!thumb.isNull()) {
      // Thumbnails that fit are drawn at their own size; only larger ones are scaled down.
      // Example: 100×50 in a 120×120 area stays 100×50 and is centred.
      QRect target(QPoint(0, 0), thumb.size().scaled(area.size(), Qt::KeepAspectRatio));
      if (thumb.width() <= area.width() && thumb.height() <= area.height())
        target.setSize(thumb.size());
      target.moveCenter(area.center());
      p->drawImage(target, thumb);
      // White pages on white cells still show their edge.
      p->setPen(QColor(0xB0, 0xB0, 0xB0));
      p->drawRect(target.adjusted(0, 0, -1, -1));
    } else if (state == TThumbEntry::TState::Failed) {
      // A file that failed shows the style's file icon, at most 32 pixels square and smaller in
      // tiny cells.
      const QIcon icon = view_.style()->standardIcon(QStyle::SP_FileIcon);
      const int side = std::min({32, area.width(), area.height()});
      icon.paint(p, QRect(area.center() - QPoint(side / 2, side / 2), QSize(side, side)));
    } else {
      // Not made yet: a pale page.
      QRect page = area.adjusted(area.width() / 5, area.height() / 10, -area.width() / 5,
                                 -area.height() / 10);
      p->fillRect(page, QColor(0xF4, 0xF4, 0xF4));
    }
    p->setPen(Qt::black);
    if (!info.isEmpty()) {
      // The info line is drawn on white over the bottom of the thumbnail area, so it stays
      // readable over the picture.
      const QRect box(area.left(), area.bottom() - textHeight + 1, area.width(), textHeight);
      p->fillRect(box, Qt::white);
      p->drawText(box, Qt::AlignCenter,
                  option.fontMetrics.elidedText(info, Qt::ElideMiddle, box.width() - 4));
    }
    if (!bottom.isEmpty()) {
      // The caption goes in the text height cut from the area earlier, just below it.
      const QRect box(cell.left() + 2, area.bottom() + 2, cell.width() - 4, textHeight);
      if (look.InfoText) p->fillRect(box, Qt::white);
      p->drawText(box, Qt::AlignCenter,
                  option.fontMetrics.elidedText(bottom, Qt::ElideMiddle, box.width()));
    }
    if (option.state & QStyle::State_Selected) {
      const int f = look.FrameWidth;
      // The pen straddles the path, so the rectangle is inset by half the pen width to keep the
      // whole frame inside the cell.
      p->setPen(QPen(look.Frame, f, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p->setBrush(Qt::NoBrush);
      p->drawRect(QRectF(cell).adjusted(f / 2.0, f / 2.0, -f / 2.0, -f / 2.0));
    }
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
      p->drawRect(cell.adjusted(3, 3, -4, -4));
    }
    p->restore();
  }

  // Every cell reports the grid size, matching the view's uniform item sizes.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return view_.gridSize();
  }

 private:
  const TThumbView& view_;
};

}  // namespace

// The in-flight limit is one more than the threads, so a job is already queued when a thread comes
// free. Example: 8 ideal threads give 7 workers and 8 jobs at a time.
TThumbModel::TThumbModel(QObject* parent)
    : QAbstractListModel(parent), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  // One core stays free for the window.
  const int threads = std::max(1, QThread::idealThreadCount() - 1);
  pool_.setMaxThreadCount(threads);
  inFlightLimit_ = threads + 1;
}

TThumbModel::~TThumbModel() {
  // Running jobs see the flag and stop decoding. waitForDone then holds the destructor until no
  // worker is left.
  cancel_->store(true);
  pool_.waitForDone();
}

int TThumbModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant TThumbModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const int row = index.row();
  const TThumbEntry& e = entries_[row];
  switch (role) {
    case Qt::DisplayRole:
    case InfoTextRole: {
      QString bottom, info;
      // Without BeforeImageDraw both texts are empty.
      if (BeforeImageDraw) BeforeImageDraw(row, bottom, info);
      return role == Qt::DisplayRole ? bottom : info;
    }
    case Qt::ToolTipRole:
      return e.Path;
    case ThumbnailRole:
      // Thumbnails start loading from here: the view asks only for rows it draws, so visible cells
      // are queued as they are painted.
      if (e.State == TThumbEntry::TState::Pending) Request(row);
      return e.Thumb;
    case StateRole:
      return static_cast<int>(e.State);
    default:
      return {};
  }
}

// rows_ maps ids to rows and is rebuilt lazily after any change that sets rowsDirty_. An id that
// is no longer listed gives -1.
int TThumbModel::RowOfId(quint64 id) const {
  if (rowsDirty_) {
    rows_.clear();
    rows_.reserve(Count());
    for (int i = 0; i < Count(); ++i) rows_.insert(entries_[i].Id, i);
    rowsDirty_ = false;
  }
  return rows_.value(id, -1);
}

std::vector<TThumbEntry> TThumbModel::MakeEntries(const QStringList& paths) {
  std::vector<TThumbEntry> out;
  out.reserve(paths.size());
  for (const QString& path : paths) {
    TThumbEntry e;
    // nextId_ only grows, so an id from an earlier list never matches an entry of a later one.
    e.Id = nextId_++;
    e.Path = path;
    const QFileInfo info(path);
    e.Size = info.size();
    e.Modified = info.lastModified();
    out.push_back(std::move(e));
  }
  return out;
}

// The new cancel flag serves new jobs only. generation_ makes Finished ignore results of the old
// jobs. Done and Failed entries count as finished, and the rest, including any still Loading, go
// back to Pending. running_ is not reset, because the old jobs still report and decrement it.
void TThumbModel::Restart() {
  // Thumbnails on their way belong to the old list: they are told to stop
  // and their results are dropped.
  cancel_->store(true);
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  ++generation_;
  wanted_.clear();
  sweep_ = 0;
  finished_ = 0;
  for (TThumbEntry& e : entries_) {
    if (e.State == TThumbEntry::TState::Done || e.State == TThumbEntry::TState::Failed)
      ++finished_;
    else
      e.State = TThumbEntry::TState::Pending;
  }
  Dispatch();
}

void TThumbModel::SetFiles(const QStringList& paths) {
  beginResetModel();
  entries_ = MakeEntries(paths);
  rowsDirty_ = true;
  endResetModel();
  Restart();
  emit Progress(finished_, Count());
}

void TThumbModel::AppendFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  std::vector<TThumbEntry> added = MakeEntries(paths);
  beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(added.size()) - 1);
  for (TThumbEntry& e : added) entries_.push_back(std::move(e));
  rowsDirty_ = true;
  endInsertRows();
  // sweep_ is not reset. It stopped at the old end at most, so the sweep goes on into the new
  // rows.
  Dispatch();
  emit Progress(finished_, Count());
}

void TThumbModel::Clear() {
  SetFiles({});
}

// rows is taken by value, then sorted and made unique. Removing from the highest row down keeps
// the lower numbers valid. Example: {2, 3, 4, 7} removes 7 first, then 2 to 4 in one call.
void TThumbModel::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Highest first, in runs of neighbours.
  for (int k = static_cast<int>(rows.size()) - 1; k >= 0;) {
    const int last = rows[k];
    // Rows outside the list are skipped.
    if (last < 0 || last >= Count()) {
      --k;
      continue;
    }
    int first = last;
    while (k > 0 && rows[k - 1] == first - 1) {
      --first;
      --k;
    }
    --k;
    beginRemoveRows(QModelIndex(), first, last);
    // finished_ drops by the finished entries removed, so Loading() stays exact. A job still
    // running for a removed row finds no row when it reports.
    for (int i = first; i <= last; ++i)
      if (entries_[i].State == TThumbEntry::TState::Done ||
          entries_[i].State == TThumbEntry::TState::Failed)
        --finished_;
    entries_.erase(entries_.begin() + first, entries_.begin() + last + 1);
    rowsDirty_ = true;
    endRemoveRows();
  }
  // Row numbers have shifted, so the sweep starts over from the top.
  sweep_ = 0;
  emit Progress(finished_, Count());
}

void TThumbModel::Sort(const std::function<int(const TThumbEntry&, const TThumbEntry&)>& compare) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> order(entries_.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps entries that compare equal in their current order. compare returns a
  // negative value when its first entry goes first.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(entries_[a], entries_[b]) < 0; });
  std::vector<int> newRow(order.size());
  std::vector<TThumbEntry> sorted;
  sorted.reserve(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // newRow maps each old row to its new row, so persistent indexes such as the selection and the
    // current cell follow their entries.
    newRow[order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(entries_[order[i]]));
  }
  entries_ = std::move(sorted);
  rowsDirty_ = true;
  const QModelIndexList old = persistentIndexList();
  QModelIndexList moved;
  for (const QModelIndex& i : old) moved << index(newRow[i.row()]);
  changePersistentIndexList(old, moved);
  sweep_ = 0;
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TThumbModel::SetThumbBox(QSize box) {
  // The box is at least 1×1.
  box = box.expandedTo(QSize(1, 1));
  if (box == box_) return;
  box_ = box;
  // Every thumbnail is dropped and made again at the new size. Restart therefore counts finished_
  // from 0.
  for (TThumbEntry& e : entries_) {
    e.Thumb = QImage();
    e.State = TThumbEntry::TState::Pending;
  }
  Restart();
  if (Count() > 0) emit dataChanged(index(0), index(Count() - 1));
}

bool TThumbModel::Loading() const {
  // Loading is false for an empty list.
  return finished_ < Count();
}

// Results arrive as queued calls on this thread, so events must be processed for finished_ to
// rise. Each turn waits up to 10 ms on the pool.
void TThumbModel::WaitForThumbnails() {
  while (Loading()) {
    pool_.waitForDone(10);
    QCoreApplication::processEvents();
  }
}

void TThumbModel::Request(int row) const {
  // wanted_ may hold duplicates and ids of removed rows; Dispatch skips any that are not Pending.
  wanted_.push_back(entries_[row].Id);
  // Drawing asks for many cells at once: they are started together, after it.
  if (dispatchQueued_) return;
  dispatchQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    dispatchQueued_ = false;
    Dispatch();
  });
}

void TThumbModel::Dispatch() const {
  // Dispatch is const only because data() reaches it through Request; the state it changes is the
  // model's own.
  auto* self = const_cast<TThumbModel*>(this);
  while (running_ < inFlightLimit_) {
    int row = -1;
    // Cells on screen first, the newest request first; then the rest in order.
    while (!wanted_.empty() && row < 0) {
      const int r = RowOfId(wanted_.back());
      wanted_.pop_back();
      // Requests are taken from the back, so the most recent one is served first.
      if (r >= 0 && entries_[r].State == TThumbEntry::TState::Pending) row = r;
    }
    while (row < 0 && sweep_ < Count()) {
      // The sweep serves the remaining Pending rows in row order, once the requests are used up.
      if (entries_[sweep_].State == TThumbEntry::TState::Pending) row = sweep_;
      ++sweep_;
    }
    if (row < 0) return;
    TThumbEntry& e = self->entries_[row];
    // Marked Loading so that neither the requests nor the sweep choose the row twice.
    e.State = TThumbEntry::TState::Loading;
    ++running_;
    const quint64 id = e.Id;
    // The worker gets copies of the path, box, generation and flag, and never touches entries_.
    const QString path = e.Path;
    const QSize box = box_;
    const int generation = generation_;
    std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    (void)QtConcurrent::run(&pool_, [self, id, path, box, generation, cancel] {
      TImageFacts facts;
      QImage thumb;
      // A job cancelled before it starts skips decoding and reports a null image.
      if (!cancel->load()) thumb = LoadImageThumbnail(path, box, facts, cancel.get());
      // The result goes back as a queued call to the model's thread, where entries_ may be
      // changed.
      QMetaObject::invokeMethod(
          self,
          [self, id, generation, thumb, facts] { self->Finished(id, generation, thumb, facts); },
          Qt::QueuedConnection);
    });
  }
}

void TThumbModel::Finished(quint64 id, int generation, const QImage& thumb,
                           const TImageFacts& facts) {
  --running_;
  // A result from an older generation, or for a row since removed, only frees its slot.
  const int row = generation == generation_ ? RowOfId(id) : -1;
  // Only a row still waiting for a job takes its result.
  if (row >= 0 && entries_[row].State == TThumbEntry::TState::Loading) {
    TThumbEntry& e = entries_[row];
    e.Thumb = thumb;
    e.Facts = facts;
    e.State = thumb.isNull() ? TThumbEntry::TState::Failed : TThumbEntry::TState::Done;
    ++finished_;
    // The owner may drop files that failed. RemoveRows then emits Progress itself.
    if (e.State == TThumbEntry::TState::Failed && DropWhenFailed && DropWhenFailed(e)) {
      const QString path = e.Path;
      RemoveRows({row});
      emit EntryDropped(path);
    } else {
      emit dataChanged(index(row), index(row));
      emit ThumbnailMade(row);
      emit Progress(finished_, Count());
    }
  }
  // Each finished job frees a slot, which the next Pending row takes.
  Dispatch();
}

TThumbView::TThumbView(TThumbModel& model, const TThumbLook& look, QWidget* parent)
    : QListView(parent), model_(model), look_(look) {
  setModel(&model);
  setItemDelegate(new TThumbDelegate(*this, this));
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setSpacing(0);
  setUniformItemSizes(true);
  // Batched layout lays out 500 items per pass, so long lists do not hold up the window.
  setLayoutMode(QListView::Batched);
  setBatchSize(500);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, look_.Background);
  setPalette(pal);
  setAutoFillBackground(true);
  ApplyLayout();
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TThumbView::SelectionChangedInView);
  // After a reset the rows in order_ belong to the old list.
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { order_.clear(); });
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { emit EntryDoubleClicked(index.row()); });
}

void TThumbView::SetShowBottomCaption(bool on) {
  if (look_.BottomCaption == on) return;
  look_.BottomCaption = on;
  ApplyLayout();
}

void TThumbView::ApplyLayout() {
  const QSize box = model_.ThumbBox();
  const int caption = look_.BottomCaption ? fontMetrics().height() + 2 : 0;
  // Example: box 120×160, Margin 4, TopGap 2, a 16-pixel caption and Spacing 6 give a 134×192
  // cell.
  const QSize cell(box.width() + 2 * look_.Margin + look_.Spacing,
                   box.height() + 2 * look_.Margin + look_.TopGap + caption + look_.Spacing);
  setGridSize(cell);
  scheduleDelayedItemsLayout();
  viewport()->update();
}

// order_ keeps the selected ids in the order they were selected. Deselected ids leave it, and rows
// newly selected together join it in row order.
void TThumbView::SelectionChangedInView(const QItemSelection& selected,
                                        const QItemSelection& deselected) {
  if (!deselected.isEmpty()) {
    QSet<quint64> gone;
    for (const QModelIndex& i : deselected.indexes())
      if (i.row() < model_.Count()) gone.insert(model_.Entry(i.row()).Id);
    order_.erase(
        std::remove_if(order_.begin(), order_.end(), [&](quint64 id) { return gone.contains(id); }),
        order_.end());
  }
  QModelIndexList added = selected.indexes();
  std::sort(added.begin(), added.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QSet<quint64> known(order_.begin(), order_.end());
  for (const QModelIndex& i : added) {
    if (i.row() >= model_.Count()) continue;
    const quint64 id = model_.Entry(i.row()).Id;
    if (!known.contains(id)) {
      order_.push_back(id);
      known.insert(id);
    }
  }
}

// Rows come in selection order first, without duplicates, and only if they are still selected.
std::vector<int> TThumbView::SelectedRows() const {
  std::vector<int> rows;
  QSet<int> seen;
  for (quint64 id : order_) {
    const int row = model_.RowOfId(id);
    if (row >= 0 && IsSelected(row) && !seen.contains(row)) {
      rows.push_back(row);
      seen.insert(row);
    }
  }
  // Rows the selection model holds that the order missed go last, in row order.
  QModelIndexList all = selectionModel()->selectedIndexes();
  std::sort(all.begin(), all.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& i : all)
    if (!seen.contains(i.row())) {
      rows.push_back(i.row());
      seen.insert(i.row());
    }
  return rows;
}

int TThumbView::SelectedCount() const {
  return static_cast<int>(selectionModel()->selectedIndexes().size());
}

bool TThumbView::IsSelected(int row) const {
  return row >= 0 && row < model_.Count() && selectionModel()->isSelected(model_.index(row));
}

void TThumbView::SelectRows(const std::vector<int>& rows, bool clearFirst) {
  QItemSelection selection;
  for (int row : rows)
    if (row >= 0 && row < model_.Count()) selection.select(model_.index(row), model_.index(row));
  selectionModel()->select(
      selection, clearFirst ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select);
}

void TThumbView::ClearSelection() {
  selectionModel()->clearSelection();
}

int TThumbView::CurrentRow() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.row() : -1;
}

void TThumbView::SetCurrentRow(int row) {
  // NoUpdate moves the current cell without touching the selection.
  selectionModel()->setCurrentIndex(
      row >= 0 && row < model_.Count() ? model_.index(row) : QModelIndex(),
      QItemSelectionModel::NoUpdate);
}

void TThumbView::CenterOn(int row) {
  if (row >= 0 && row < model_.Count())
    scrollTo(model_.index(row), QAbstractItemView::PositionAtCenter);
}

int TThumbView::RowAt(QPoint viewportPos) const {
  const QModelIndex i = indexAt(viewportPos);
  return i.isValid() ? i.row() : -1;
}

void TThumbView::keyPressEvent(QKeyEvent* event) {
  // Enter or Return on the current cell acts like a double click.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && CurrentRow() >= 0) {
    emit EntryDoubleClicked(CurrentRow());
    return;
  }
  QListView::keyPressEvent(event);
}

void TThumbView::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  // Emitted after the base handling, so the selection is already updated. The row is -1 when the
  // button is released outside a cell.
  emit MouseUp(RowAt(event->position().toPoint()));
}

}  // namespace folivo
