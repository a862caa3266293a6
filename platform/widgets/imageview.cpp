// Folivo — multi-page TIFF editor.
#include "platform/widgets/imageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "formats/colors.h"
#include "platform/qtbitmap.h"
#include "processing/thumbnail.h"

namespace folivo {

namespace {
// The floor for one scroll line, so a small viewport still scrolls a usable distance per wheel
// line.
constexpr int kMinLinePx = 20;  // one wheel line at least
// Only red, green and blue are taken, so the drawn colour is always opaque.
QColor ToQColor(uint32_t c) {
  return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}
}  // namespace

TImageView::TImageView(TViewState& state, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state) {
  // No automatic fill is needed, because paintEvent paints the whole viewport with the background
  // colour first.
  viewport()->setAutoFillBackground(false);
  setFrameShape(QFrame::NoFrame);
}

void TImageView::Update() {
  // A bilevel page is kept as it is and pictured when drawn (small, as a
  // rule); any other page is pictured now, once.
  const TIEBitmap& b = state_.Bitmap;
  // An empty bitmap leaves size_ empty, which makes painting, fitting and wheel zoom skip the
  // page.
  size_ = b.IsEmpty() ? QSize() : QSize(b.Width(), b.Height());
  bilevel_ = b.PixelFormat() == ie1g;
  if (bilevel_) {
    shown_.Assign(b);
    full_ = QImage();
    fullStale_ = true;
  } else {
    shown_.FreeImage();
    full_ = BitmapToQImage(b);
    fullStale_ = false;
  }
  // Both kinds of page mark the reduced picture stale, so the next shrunk paint of a bilevel page
  // reduces again, subject to the kRedrawMs limit in Picture.
  reducedStale_ = true;
  UpdateScrollBars();
  viewport()->update();
  emit ViewChanged();
}

// Takes the smaller of the width and height ratios, so the whole page fits. For example, a 2000 ×
// 3000 page in an 800 × 600 viewport gives min(40, 20) = 20 percent. The result never drops below
// 0.01, and with no page it is 100.
double TImageView::FitZoom() const {
  if (size_.isEmpty()) return 100.0;
  QSize room = viewport()->size();
  return std::max(
      0.01, std::min(room.width() * 100.0 / size_.width(), room.height() * 100.0 / size_.height()));
}

QImage& TImageView::Picture(QSize drawnSize) {
  const int w = size_.width(), h = size_.height();
  // Each side is clamped to 1 … page size, so a request at or above full size takes the
  // full-picture branch.
  const int tw = std::clamp(drawnSize.width(), 1, w), th = std::clamp(drawnSize.height(), 1, h);
  if (tw == w && th == h) {
    // The full picture of a bilevel page is built from shown_ only when it is first drawn at 100
    // percent or more.
    if (fullStale_) full_ = BitmapToQImage(shown_);
    fullStale_ = false;
    return full_;
  }
  // The reduced picture is reused while the page is unchanged and the drawn size is the same.
  if (!reducedStale_ && reduced_.size() == QSize(tw, th)) return reduced_;
  // The page changed, but the last reduction is younger than kRedrawMs. The old picture is
  // returned and one repaint is queued for the rest of the interval: 100 ms after a reduction, the
  // timer fires after 150 ms. redrawQueued_ keeps it to one pending timer.
  if (reducedStale_ && !reduced_.isNull() && sinceReduced_.isValid() &&
      sinceReduced_.elapsed() < kRedrawMs) {
    if (!redrawQueued_) {
      redrawQueued_ = true;
      QTimer::singleShot(kRedrawMs - static_cast<int>(sinceReduced_.elapsed()), this, [this] {
        redrawQueued_ = false;
        viewport()->update();
      });
    }
    return reduced_;
  }
  reducedStale_ = false;
  sinceReduced_.start();
  // The reduced picture is 8-bit grey at exactly the drawn size. If the image cannot be allocated,
  // it stays null and no reduction is attempted.
  reduced_ = QImage(tw, th, QImage::Format_Grayscale8);
  if (!reduced_.isNull()) ReduceBilevel(shown_, tw, th, reduced_.bits(), reduced_.bytesPerLine());
  return reduced_;
}

// Fit wins over shrink-to-fit. Shrink-to-fit only caps the zoom: with zoom_ 100, a fit zoom of 40
// draws at 40 and a fit zoom of 150 draws at 100.
double TImageView::Zoom() const {
  if (fit_) return FitZoom();
  if (shrinkToFit_) return std::min(zoom_, FitZoom());
  return zoom_;
}

void TImageView::SetZoom(double percent) {
  // Limited to 0.5 … 6400 percent. The fit switch is left as it is, so while fit is on Zoom keeps
  // returning the fit zoom, and leaving fit replaces this value.
  zoom_ = std::clamp(percent, 0.5, 6400.0);
  UpdateScrollBars();
  viewport()->update();
  emit ViewChanged();
}

void TImageView::SetShrinkToFit(bool on) {
  shrinkToFit_ = on;
  // Turning shrink-to-fit on resets the zoom to 100, so large pages appear fitted and small ones
  // at their natural size.
  if (on) zoom_ = 100.0;
  UpdateScrollBars();
  viewport()->update();
}

void TImageView::SetFit(bool on) {
  // Leaving fit keeps the size the page was drawn at.
  if (fit_ && !on) zoom_ = FitZoom();
  fit_ = on;
  UpdateScrollBars();
  viewport()->update();
}

void TImageView::SetSelectionMode(bool on) {
  selectionMode_ = on;
  // The cursor is set on the viewport because that is the widget the mouse is over.
  viewport()->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TImageView::SetBackgroundColor(uint32_t color) {
  state_.BackgroundColor = color;
  viewport()->update();
}

void TImageView::UpdateScrollBars() {
  double z = Zoom() / 100.0;
  // ceil keeps the last partly covered pixel reachable by scrolling. Where the page is smaller
  // than the view, the range is 0.
  int w = static_cast<int>(std::ceil(size_.width() * z));
  int h = static_cast<int>(std::ceil(size_.height() * z));
  QSize room = viewport()->size();
  horizontalScrollBar()->setRange(0, std::max(0, w - room.width()));
  verticalScrollBar()->setRange(0, std::max(0, h - room.height()));
  horizontalScrollBar()->setPageStep(room.width());
  verticalScrollBar()->setPageStep(room.height());
  // A wheel notch moves three lines: about a seventh of the view, as
  // desktop viewers scroll.
  horizontalScrollBar()->setSingleStep(std::max(kMinLinePx, room.width() / 20));
  verticalScrollBar()->setSingleStep(std::max(kMinLinePx, room.height() / 20));
}

// On each axis, a drawn page smaller than the view is centred, otherwise it is shifted by the
// scroll value. For example, a 400-pixel-wide page at 50 percent in a 600-pixel view starts at x =
// 200.
QPointF TImageView::ImageOrigin() const {
  double z = Zoom() / 100.0;
  QSize room = viewport()->size();
  double w = size_.width() * z, h = size_.height() * z;
  double x = w < room.width() ? (room.width() - w) / 2 : -horizontalScrollBar()->value();
  double y = h < room.height() ? (room.height() - h) / 2 : -verticalScrollBar()->value();
  return {x, y};
}

// This inverts ImageOrigin and the zoom. The zoom is always positive (at least 0.01 percent), so
// the division is defined.
QPointF TImageView::ToImage(QPointF p) const {
  double z = Zoom() / 100.0;
  QPointF o = ImageOrigin();
  return {(p.x() - o.x()) / z, (p.y() - o.y()) / z};
}

QRectF TImageView::VisibleImageRect() const {
  QPointF a = ToImage(QPointF(0, 0));
  QPointF b = ToImage(QPointF(viewport()->width(), viewport()->height()));
  // Clipped to the page, so the navigator's frame never reaches beyond the page.
  return QRectF(a, b).intersected(QRectF(0, 0, size_.width(), size_.height()));
}

// The scroll bars clamp values to their ranges, so a point near the edge ends as near the centre
// as the range allows.
void TImageView::CenterOn(QPointF p) {
  double z = Zoom() / 100.0;
  horizontalScrollBar()->setValue(static_cast<int>(p.x() * z - viewport()->width() / 2.0));
  verticalScrollBar()->setValue(static_cast<int>(p.y() * z - viewport()->height() / 2.0));
}

void TImageView::ZoomAround(double percent, QPointF at) {
  // The anchor must be read before the zoom changes, because ToImage uses the current zoom.
  const QPointF anchor = ToImage(at);
  // Fit and shrink-to-fit are switched off, so Zoom returns exactly the new value.
  fit_ = false;
  shrinkToFit_ = false;
  zoom_ = std::clamp(percent, 0.5, 6400.0);
  // The ranges are widened to the new size first; otherwise the values set next would be clamped
  // to the old ranges.
  UpdateScrollBars();
  const double z = Zoom() / 100.0;
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(anchor.x() * z - at.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(anchor.y() * z - at.y())));
  viewport()->update();
  emit ViewChanged();
}

void TImageView::wheelEvent(QWheelEvent* event) {
  // Without Ctrl, or with no page, the wheel scrolls as usual.
  if (!(event->modifiers() & Qt::ControlModifier) || size_.isEmpty()) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // 120 units make one notch, and high-resolution wheels give fractions. Two notches at 100
  // percent zoom to 100 × 1.2² = 144 percent.
  const double notches = event->angleDelta().y() / 120.0;
  // A purely horizontal wheel movement gives 0 notches and changes nothing.
  if (notches == 0) return;
  ZoomAround(Zoom() * std::pow(kWheelZoomStep, notches), event->position());
  event->accept();
}

void TImageView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), ToQColor(state_.BackgroundColor));
  if (size_.isEmpty()) return;
  double z = Zoom() / 100.0;
  QPointF o = ImageOrigin();
  QRectF target(o, QSizeF(size_.width() * z, size_.height() * z));
  if (z < 1.0 && bilevel_) {
    // A bilevel page is reduced once by our own area reduction, then drawn
    // pixel for pixel: the painter would widen the whole page to 32 bits on
    // every paint, which costs a busy pass over many fax pages more than the
    // pages themselves.
    const QSize drawn(std::max(1, static_cast<int>(std::lround(target.width()))),
                      std::max(1, static_cast<int>(std::lround(target.height()))));
    const QImage& picture = Picture(drawn);
    // The last page's picture standing in may be of another size.
    painter.drawImage(picture.size() == drawn ? QRectF(o, QSizeF(drawn)) : target, picture);
  } else {
    // Smoothing is used only when shrinking; an enlarged page shows sharp pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 1.0);
    painter.drawImage(target, Picture(size_));
  }
  // The selection is drawn as solid white and then dashed black, so it shows on both light and
  // dark pages. It is scaled from image pixels.
  if (state_.HasSelection()) {
    const TRect& s = state_.Selection();
    QRectF r(o.x() + s.Left * z, o.y() + s.Top * z, s.Width() * z, s.Height() * z);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(r);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawRect(r);
  }
}

void TImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The scroll ranges and the fit zoom both depend on the viewport size.
  UpdateScrollBars();
  emit ViewChanged();
}

// ImageOrigin reads the position from the scroll bars, so a repaint is all a scroll needs.
// ViewChanged lets the navigator move its frame.
void TImageView::scrollContentsBy(int, int) {
  viewport()->update();
  emit ViewChanged();
}

// The press position, its image point and the scroll values are kept. Each move measures from
// these, not from the previous move.
void TImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  moved_ = false;
  pressPos_ = event->position().toPoint();
  dragStart_ = ToImage(event->position());
  scrollStart_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  QPoint delta = event->position().toPoint() - pressPos_;
  // A drag is a movement of more than 2 pixels in Manhattan distance. Once reached, it holds until
  // the next press, so the release emits no Clicked.
  if (delta.manhattanLength() > 2) moved_ = true;
  if (!moved_) return;
  if (selectionMode_) {
    QPointF p = ToImage(event->position());
    // The selection is rounded outward: dragging from (10.4, 5.7) to (20.2, 8.1) selects left 10,
    // top 5, right 21, bottom 9. It is not clipped to the page here.
    QRectF r = QRectF(dragStart_, p).normalized();
    state_.Select(
        TRect{static_cast<int>(std::floor(r.left())), static_cast<int>(std::floor(r.top())),
              static_cast<int>(std::ceil(r.right())), static_cast<int>(std::ceil(r.bottom()))});
    viewport()->update();
    emit SelectionChanged();
  } else {
    // The page follows the pointer: dragging 30 pixels right lowers the horizontal value by 30.
    horizontalScrollBar()->setValue(scrollStart_.x() - delta.x());
    verticalScrollBar()->setValue(scrollStart_.y() - delta.y());
  }
}

void TImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  if (!moved_) emit Clicked();
}

void TImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

TImageNavigator::TImageNavigator(TImageView& view, QWidget* parent) : QWidget(parent), view_(view) {
  // The navigator repaints on every view change so its frame follows. Its small picture is rebuilt
  // only by Update.
  connect(&view_, &TImageView::ViewChanged, this, qOverload<>(&QWidget::update));
}

void TImageNavigator::Update() {
  // The whole bitmap is converted on each call and scaled to the navigator's current size with its
  // aspect kept.
  QImage full = BitmapToQImage(view_.State().Bitmap);
  picture_ =
      full.isNull() ? QImage() : full.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  update();
}

QRectF TImageNavigator::PictureRect() const {
  if (picture_.isNull()) return {};
  // The picture is centred in the widget; with no picture the rectangle is empty.
  return QRectF((width() - picture_.width()) / 2.0, (height() - picture_.height()) / 2.0,
                picture_.width(), picture_.height());
}

void TImageNavigator::SetBackgroundColor(uint32_t color) {
  background_ = color;
  update();
}

void TImageNavigator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The navigator's own colour is used when set, otherwise the view's, read at each paint.
  uint32_t bg = background_.value_or(view_.State().BackgroundColor);
  painter.fillRect(rect(), QColor(ColorRed(bg), ColorGreen(bg), ColorBlue(bg)));
  if (picture_.isNull()) return;
  QRectF pic = PictureRect();
  painter.drawImage(pic.topLeft(), picture_);
  const TIEBitmap& b = view_.State().Bitmap;
  if (b.Width() < 1) return;
  // The scale from image to picture: a 2400-pixel-wide page in a 240-pixel-wide picture gives 0.1.
  // The aspect is kept, so the same factor serves for heights.
  double s = pic.width() / b.Width();
  QRectF v = view_.VisibleImageRect();
  painter.setPen(QPen(Qt::red, 2));
  painter.drawRect(
      QRectF(pic.left() + v.left() * s, pic.top() + v.top() * s, v.width() * s, v.height() * s));
}

void TImageNavigator::MoveTo(QPointF point) {
  QRectF pic = PictureRect();
  const TIEBitmap& b = view_.State().Bitmap;
  if (pic.isEmpty() || b.Width() < 1) return;
  // The inverse scale. With a factor of 10, a click 30 pixels right of the picture's left edge
  // centres the view on image x 300.
  double s = b.Width() / pic.width();
  view_.CenterOn(QPointF((point.x() - pic.left()) * s, (point.y() - pic.top()) * s));
}

void TImageNavigator::mousePressEvent(QMouseEvent* event) {
  MoveTo(event->position());
}

void TImageNavigator::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with the left button held keeps moving the view.
  if (event->buttons() & Qt::LeftButton) MoveTo(event->position());
}

void TImageNavigator::mouseDoubleClickEvent(QMouseEvent*) {
  emit DoubleClicked();
}

}  // namespace folivo
