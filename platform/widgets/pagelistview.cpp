// Folivo — multi-page TIFF editor.
#include "platform/widgets/pagelistview.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStyledItemDelegate>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "formats/bitmap.h"
#include "formats/pagesource.h"
#include "platform/qtbitmap.h"
#include "processing/thumbnail.h"

namespace folivo {

namespace {

// Also fixes the thumbnail side: the view asks for the cell size minus this margin on both sides.
constexpr int kMargin = 8;       // pixels between cell edge and thumbnail
constexpr int kShadow = 3;       // pixels of the soft shadow
// The model starts no more thumbnail jobs than this at once. Any further requests wait in its
// queue.
constexpr int kMaxInFlight = 2;  // thumbnails being made at once

// Selection and the current page are read straight from the page list, because the view switches
// off Qt's own selection.
class TCellDelegate : public QStyledItemDelegate {
 public:
  TCellDelegate(TPageListModel& model, QObject* parent)
      : QStyledItemDelegate(parent), model_(model) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell = option.rect;
    p->save();
    p->fillRect(cell, Qt::white);
    p->setPen(QPen(QColor(0xD0, 0xD0, 0xD0), TPageListView::kGridWidth));
    // Only the right and bottom edges are drawn, so each boundary between neighbouring cells is
    // drawn once.
    p->drawLine(cell.topRight(), cell.bottomRight());
    p->drawLine(cell.bottomLeft(), cell.bottomRight());

    const QString bottom = index.data(Qt::DisplayRole).toString();
    const QString info = index.data(TPageListModel::InfoTextRole).toString();
    const int textHeight = option.fontMetrics.height() + 4;
    QRect area = cell.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // Room for the caption is taken only when there is a caption.
    if (!bottom.isEmpty()) area.setBottom(area.bottom() - textHeight);

    const QImage thumb = index.data(TPageListModel::ThumbnailRole).value<QImage>();
    if (!thumb.isNull()) {
      // A thumbnail larger than the area shrinks with its aspect kept; a smaller one is drawn at
      // its own size and never enlarged.
      QSize size = thumb.size().scaled(area.size(), Qt::KeepAspectRatio);
      if (thumb.width() <= area.width() && thumb.height() <= area.height()) size = thumb.size();
      QRect target(QPoint(0, 0), size);
      target.moveCenter(area.center());
      // The shadow is filled before the image and offset down and right, so only its edges show.
      p->fillRect(target.translated(kShadow, kShadow), QColor(0, 0, 0, 60));
      p->drawImage(target, thumb);
      p->setPen(QColor(0x90, 0x90, 0x90));
      p->drawRect(target.adjusted(0, 0, -1, -1));
    } else {
      // Not made yet: a pale page outline.
      QRect target = area.adjusted(area.width() / 6, 0, -area.width() / 6, 0);
      p->fillRect(target, QColor(0xF4, 0xF4, 0xF4));
      p->setPen(QColor(0xD8, 0xD8, 0xD8));
      p->drawRect(target.adjusted(0, 0, -1, -1));
    }
    p->setPen(Qt::black);
    if (!info.isEmpty()) {
      // The information text lies over the bottom of the thumbnail area on a translucent white
      // band.
      QRect box(area.left(), area.bottom() - textHeight + 1, area.width(), textHeight);
      p->fillRect(box, QColor(255, 255, 255, 200));
      p->drawText(box, Qt::AlignCenter, info);
    }
    if (!bottom.isEmpty())
      p->drawText(QRect(cell.left(), area.bottom() + 1, cell.width(), textHeight + kMargin / 2),
                  Qt::AlignCenter, bottom);
    const TPageList& pages = model_.Pages();
    if (pages.IsSelected(index.row())) {
      const int f = TPageListView::kFrameWidth;
      p->setPen(QPen(Qt::red, f, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      p->setBrush(Qt::NoBrush);
      // The frame is inset by half the pen width plus a pixel, so the wide pen stays inside the
      // cell.
      p->drawRect(QRectF(cell).adjusted(f / 2.0 + 1, f / 2.0 + 1, -f / 2.0 - 2, -f / 2.0 - 2));
    }
    if (pages.CurrentPage() == index.row()) {
      p->setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
      p->drawRect(cell.adjusted(5, 5, -6, -6));
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Every cell reports the same square size; the view's Repaint adds caption height to the grid.
    return {TPageListView::kCellSize, TPageListView::kCellSize};
  }

 private:
  TPageListModel& model_;
};

}  // namespace

namespace {

// The thumbnail's size for a page of w × h that does not fit maxSide.
QSize ThumbnailSize(int w, int h, int maxSide) {
  // The longer side becomes maxSide: 3000 × 2000 with 200 gives a scale of 15, so 200 × 133. The
  // clamp keeps very thin pages visible: 10000 × 10 gives 0.2, which becomes 1.
  const double scale = std::max(w, h) / double(maxSide);
  return {std::clamp(static_cast<int>(std::lround(w / scale)), 1, maxSide),
          std::clamp(static_cast<int>(std::lround(h / scale)), 1, maxSide)};
}

}  // namespace

QImage MakeThumbnail(const TIEBitmap& page, int maxSide) {
  if (page.IsEmpty() || maxSide < 1) return {};
  const int w = page.Width(), h = page.Height();
  // A page that already fits is converted at its own size, without scaling.
  if (w <= maxSide && h <= maxSide) return BitmapToQImage(page);
  const QSize size = ThumbnailSize(w, h, maxSide);
  const int tw = size.width(), th = size.height();
  if (page.PixelFormat() == ie1g) {
    // A bilevel page is reduced by area into grey, without first being widened to a full-colour
    // image.
    QImage out(tw, th, QImage::Format_Grayscale8);
    ReduceBilevel(page, tw, th, out.bits(), out.bytesPerLine());
    return out;
  }
  return BitmapToQImage(page).scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage MakeSourceThumbnail(const TEncodedPage& page, int maxSide) {
  if (maxSide < 1 || page.Width < 1 || page.Height < 1) return {};
  // A large bilevel page is reduced straight from its encoded data. When that reports failure, the
  // page is decoded in full as for every other page.
  if (page.Bilevel && (page.Width > maxSide || page.Height > maxSide)) {
    const QSize size = ThumbnailSize(page.Width, page.Height, maxSide);
    QImage out(size, QImage::Format_Grayscale8);
    if (ReduceEncodedBilevel(page, size.width(), size.height(), out.bits(), out.bytesPerLine()))
      return out;
  }
  TIEBitmap decoded;
  DecodeEncodedPage(page, decoded);
  return MakeThumbnail(decoded, maxSide);
}

TPageListModel::TPageListModel(TPageList& pages, QObject* parent)
    : QAbstractListModel(parent), pages_(pages) {
  // One core stays free for the window.
  pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
  // One slot per page is created before observing the list, so the slots match the rows from the
  // start.
  for (int i = 0; i < pages_.PageCount(); ++i) slots_.push_back(std::make_shared<TSlot>());
  pages_.AddObserver(this);
}

TPageListModel::~TPageListModel() {
  // Observing stops first, the waiting requests are dropped, and then the running jobs are
  // awaited.
  pages_.RemoveObserver(this);
  queue_.clear();
  pool_.waitForDone();
}

int TPageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : pages_.PageCount();
}

QVariant TPageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= pages_.PageCount()) return {};
  const int row = index.row();
  if (role == Qt::DisplayRole || role == InfoTextRole) {
    QString bottom, info;
    // The callback fills both texts on each call; without a callback both are empty.
    if (BeforeImageDraw) BeforeImageDraw(row, bottom, info);
    return role == Qt::DisplayRole ? bottom : info;
  }
  if (role == ThumbnailRole && row < static_cast<int>(slots_.size())) {
    const TSlot& slot = *slots_[row];
    // The current thumbnail, which may be null or outdated, is returned at once, and a new one is
    // requested when it is missing or stale and not yet queued.
    if ((slot.Thumb.isNull() || slot.Stale) && !slot.Queued) Request(row);
    return slot.Thumb;
  }
  return {};
}

void TPageListModel::Request(int row) const {
  // A failed page is not retried until PageChanged clears Failed. The queue holds weak pointers,
  // so pages removed meanwhile drop out in Dispatch.
  if (slots_[row]->Failed || !pages_.HasPixels(row)) return;
  slots_[row]->Queued = true;
  queue_.push_back(slots_[row]);
  Dispatch();
}

void TPageListModel::Dispatch() const {
  // Newest requests first: they are the cells on screen now.
  while (running_ < kMaxInFlight && !queue_.empty()) {
    std::shared_ptr<TSlot> slot = queue_.back().lock();
    queue_.pop_back();
    if (!slot) continue;
    auto it = std::find(slots_.begin(), slots_.end(), slot);
    if (it == slots_.end()) continue;
    const int row = static_cast<int>(it - slots_.begin());
    const int side = thumbSide_;
    // The generation is captured, so a result computed from older content is not stored. Stale is
    // cleared now, so a change during the job sets it again.
    const int generation = slot->Generation;
    slot->Stale = false;
    ++running_;
    // The watcher belongs to the model and deletes itself after handing over its result.
    auto* watcher = new QFutureWatcher<QImage>(const_cast<TPageListModel*>(this));
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, slot, generation] {
      const_cast<TPageListModel*>(this)->Finished(slot, generation, watcher->result());
      watcher->deleteLater();
    });
    // An unedited page is read from its source on the pool; any other page
    // is copied here, as the list may change it meanwhile.
    if (std::shared_ptr<const TEncodedPage> source = pages_.Source(row)) {
      watcher->setFuture(QtConcurrent::run(&pool_, [source, side]() -> QImage {
        try {
          return MakeSourceThumbnail(*source, side);
        } catch (const TPageSourceError&) {
          // A source that cannot be read gives a null thumbnail, which Finished records as failed.
          return {};
        }
      }));
    } else {
      auto copy = std::make_shared<TIEBitmap>();
      pages_.CopyBitmapTo(row, *copy);
      watcher->setFuture(
          QtConcurrent::run(&pool_, [copy, side] { return MakeThumbnail(*copy, side); }));
    }
  }
}

void TPageListModel::Finished(const std::shared_ptr<TSlot>& slot, int generation,
                              const QImage& thumb) {
  --running_;
  slot->Queued = false;
  // A result from an older generation is dropped. The slot stays stale, so the dataChanged below
  // makes the view ask again and a new job is queued.
  if (slot->Generation == generation) {
    slot->Thumb = thumb;
    // A null result marks the slot failed, so it is not requested over and over.
    slot->Failed = thumb.isNull();
  }
  // A slot removed meanwhile is no longer found, and nothing is announced.
  auto it = std::find(slots_.begin(), slots_.end(), slot);
  if (it != slots_.end()) {
    const QModelIndex i = index(static_cast<int>(it - slots_.begin()));
    emit dataChanged(i, i, {ThumbnailRole});
  }
  // Each finished job starts the next waiting one.
  Dispatch();
}

void TPageListModel::SetThumbnail(int row, const QImage& thumbnail) {
  if (row < 0 || row >= static_cast<int>(slots_.size()) || thumbnail.isNull()) return;
  TSlot& slot = *slots_[row];
  // A page changed since the load read it keeps the thumbnail of its change.
  if (slot.Generation != 0) return;
  slot.Thumb = thumbnail;
  slot.Stale = false;
  const QModelIndex i = index(row);
  emit dataChanged(i, i, {ThumbnailRole});
}

void TPageListModel::WaitForThumbnails() {
  // Events are processed so that the watchers' finished handlers run, lower running_ and dispatch
  // the rest; each round waits up to 20 ms.
  while (running_ > 0 || !queue_.empty()) {
    pool_.waitForDone(20);
    QCoreApplication::processEvents();
  }
}

void TPageListModel::PagesInserted(int first, int count) {
  beginInsertRows(QModelIndex(), first, first + count - 1);
  // Inserting count times at first yields count new, empty slots in place.
  for (int i = 0; i < count; ++i) slots_.insert(slots_.begin() + first, std::make_shared<TSlot>());
  endInsertRows();
}

void TPageListModel::PagesRemoved(int first, int count) {
  beginRemoveRows(QModelIndex(), first, first + count - 1);
  // Removed slots live on only in running jobs. Their weak queue entries expire, and Finished
  // finds no row for them.
  slots_.erase(slots_.begin() + first, slots_.begin() + first + count);
  endRemoveRows();
}

void TPageListModel::PageMoved(int from, int to) {
  // Qt's destination is the row before which the moved row is inserted, in the old numbering, so
  // moving down needs to + 1: moving row 2 to 5 passes 6.
  beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
  auto slot = slots_[from];
  slots_.erase(slots_.begin() + from);
  slots_.insert(slots_.begin() + to, slot);
  endMoveRows();
}

void TPageListModel::PageChanged(int index) {
  if (index < 0 || index >= static_cast<int>(slots_.size())) return;
  TSlot& slot = *slots_[index];
  // The new generation makes running results for the old content be discarded. Stale keeps the old
  // thumbnail on screen until its replacement arrives, and clearing Failed allows a retry.
  ++slot.Generation;
  slot.Stale = true;
  slot.Failed = false;
  emit dataChanged(this->index(index), this->index(index));
}

void TPageListModel::ListCleared() {
  beginResetModel();
  slots_.clear();
  // After a reset, every page gets a fresh slot, with no thumbnail and generation 0.
  for (int i = 0; i < pages_.PageCount(); ++i) slots_.push_back(std::make_shared<TSlot>());
  endResetModel();
}

void TPageListModel::SelectionChanged() {
  emit SelectionChangedInModel();
}

TPageListView::TPageListView(TPageListModel& model, QWidget* parent)
    : QListView(parent), model_(model) {
  setModel(&model);
  setItemDelegate(new TCellDelegate(model, this));
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setSpacing(0);
  setGridSize(QSize(kCellSize, kCellSize));
  setUniformItemSizes(true);
  setLayoutMode(QListView::Batched);
  setBatchSize(200);
  // The delegate draws the selection from the page list, so Qt's selection is off.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setSingleStep(24);
  setStyleSheet("QListView { background: white; }");
  // The thumbnail side is the cell minus the margins on both sides.
  model_.SetThumbnailSide(kCellSize - 2 * kMargin);
  band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  connect(&model_, &TPageListModel::SelectionChangedInModel, viewport(),
          qOverload<>(&QWidget::update));
}

void TPageListView::Repaint() {
  // Whether there are captions is judged from the first row's text alone.
  bool caption =
      model_.rowCount() > 0 && !model_.index(0).data(Qt::DisplayRole).toString().isEmpty();
  const int height = kCellSize + (caption ? fontMetrics().height() + 4 : 0);
  // The grid is set only when its height changes, so an unchanged height causes no new layout.
  if (gridSize().height() != height) setGridSize(QSize(kCellSize, height));
  viewport()->update();
}

void TPageListView::ScrollToCurrent() {
  const int current = model_.Pages().CurrentPage();
  if (current >= 0) scrollTo(model_.index(current));
}

void TPageListView::UserPick(int page, Qt::KeyboardModifiers modifiers) {
  TPageList& pages = model_.Pages();
  if (page < 0 || page >= pages.PageCount()) return;
  // Shift selects a range from the anchor, or from the page itself when the anchor is out of
  // range. Ctrl keeps the others. The anchor stays, so further Shift-clicks extend from the same
  // page.
  if (modifiers & Qt::ShiftModifier) {
    UserRange(anchor_ >= 0 && anchor_ < pages.PageCount() ? anchor_ : page, page,
              modifiers & Qt::ControlModifier);
    emit ImageSelect(page);
    return;
  }
  anchor_ = page;
  if (modifiers & Qt::ControlModifier) {
    // Ctrl toggles: a selected page is unselected, any other page is selected with MultiSelecting
    // set just for that call.
    if (pages.IsSelected(page)) {
      pages.Unselect(page);
      emit ImageDeselect(page);
      return;
    }
    pages.MultiSelecting = true;
    pages.Select(page);
    pages.MultiSelecting = false;
  } else {
    pages.Select(page);
  }
  emit ImageSelect(page);
}

void TPageListView::UserRange(int from, int to, bool keep) {
  TPageList& pages = model_.Pages();
  if (!keep) pages.DeselectAll();
  const int step = to >= from ? 1 : -1;
  pages.MultiSelecting = true;
  // Both ends are included in either direction: from 5 to 2 selects 5, 4, 3, 2.
  for (int i = from;; i += step) {
    pages.Select(i);
    if (i == to) break;
  }
  pages.MultiSelecting = false;
}

void TPageListView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  // A press on a cell picks it; a press on empty space starts a rubber band.
  if (index.isValid()) {
    UserPick(index.row(), event->modifiers());
    return;
  }
  banding_ = true;
  bandOrigin_ = event->position().toPoint();
  band_->setGeometry(QRect(bandOrigin_, QSize()));
  band_->show();
}

void TPageListView::mouseMoveEvent(QMouseEvent* event) {
  if (!banding_) return;
  band_->setGeometry(QRect(bandOrigin_, event->position().toPoint()).normalized());
}

void TPageListView::mouseReleaseEvent(QMouseEvent* event) {
  if (!banding_ || event->button() != Qt::LeftButton) return;
  banding_ = false;
  band_->hide();
  const QRect region = QRect(bandOrigin_, event->position().toPoint()).normalized();
  TPageList& pages = model_.Pages();
  const bool keep = event->modifiers() & Qt::ControlModifier;
  const bool had = pages.SelectedCount() > 0;
  int last = -1;
  std::vector<int> inside;
  // Every cell the band touches counts, even partly.
  for (int i = 0; i < pages.PageCount(); ++i)
    if (visualRect(model_.index(i)).intersects(region)) inside.push_back(i);
  if (!keep) pages.DeselectAll();
  pages.MultiSelecting = true;
  for (int i : inside) {
    pages.Select(i);
    last = i;
  }
  pages.MultiSelecting = false;
  // The anchor becomes the first page inside and ImageSelect reports the last. An empty band that
  // cleared a selection reports -1.
  if (last >= 0) {
    anchor_ = inside.front();
    emit ImageSelect(last);
  } else if (had && !keep) {
    emit ImageDeselect(-1);
  }
}

void TPageListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Accepting the event without passing it on keeps QListView from acting on double-clicks.
  event->accept();
}

void TPageListView::keyPressEvent(QKeyEvent* event) {
  TPageList& pages = model_.Pages();
  CursorAction action;
  switch (event->key()) {
    case Qt::Key_Up:
      action = MoveUp;
      break;
    case Qt::Key_Down:
      action = MoveDown;
      break;
    case Qt::Key_Left:
      action = MoveLeft;
      break;
    case Qt::Key_Right:
      action = MoveRight;
      break;
    case Qt::Key_Home:
      action = MoveHome;
      break;
    case Qt::Key_End:
      action = MoveEnd;
      break;
    case Qt::Key_PageUp:
      action = MovePageUp;
      break;
    case Qt::Key_PageDown:
      action = MovePageDown;
      break;
    case Qt::Key_Space:
      // Space picks the current page with the same modifiers as a click, so Ctrl+Space toggles it.
      if (pages.CurrentPage() >= 0) UserPick(pages.CurrentPage(), event->modifiers());
      return;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  if (pages.PageCount() == 0) return;
  const int current = pages.CurrentPage() >= 0 ? pages.CurrentPage() : 0;
  // Qt's current index is set to the list's current page, so moveCursor starts there; NoUpdate
  // leaves Qt's selection alone.
  selectionModel()->setCurrentIndex(model_.index(current), QItemSelectionModel::NoUpdate);
  const QModelIndex next = moveCursor(action, event->modifiers());
  if (!next.isValid()) return;
  // Only Shift is passed on, so Shift + arrow extends a range while Ctrl + arrow selects the page
  // alone.
  UserPick(next.row(), event->modifiers() & Qt::ShiftModifier);
  scrollTo(next);
}

}  // namespace folivo
