// Folivo — multi-page TIFF editor.
#include "dialogs/levelfrm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/widgets/fontrule.h"
#include "processing/viewstate.h"

namespace folivo {

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// A paint box: a plain area drawn by its owner.
class TPaintBox : public QWidget {
 public:
  // Calls the stored callback with a painter on the box at each paint event, so the form draws the
  // histogram and the gradient strip through its own methods.
  TPaintBox(QWidget* parent, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// The rule under the level map: a single sunken line along its top.
class TRule : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  // Dark on row 0 and light on row 1 give the sunken look; only those two rows of the
  // 17-pixel-high rule are drawn.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, 0, width() - 1, 0);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 1, width() - 1, 1);
  }
};

// A bevelled panel: raised inside a lowered outer edge, 2 pixels in all.
class TBevelPanel : public QFrame {
 public:
  // The one-pixel sunken frame plus the one-pixel contents margin make a 2-pixel border, which is
  // why each child is placed at (2, 2) and is 4 pixels smaller than its panel.
  explicit TBevelPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(1);
    setMidLineWidth(0);
    setContentsMargins(1, 1, 1, 1);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));  // silver
    setPalette(pal);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter p(this);
    // For a 265 x 121 panel the inner ring runs from (1, 1) to (262, 118), light on top and left
    // and dark on bottom and right, so it reads as raised.
    const QRect r = rect().adjusted(1, 1, -2, -2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }
};

// A marker: an upward triangle whose tip is the centre column, on a
// transparent 20 x 20 picture; its mouse events go to the form.
class TLevelMarker : public QWidget {
 public:
  TLevelMarker(TLevelForm* form, int tag, QColor fill)
      : QWidget(form), form_(form), tag_(tag), fill_(fill) {
    setProperty("tag", tag);
    setCursor(Qt::SizeHorCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QPoint triangle[3] = {QPoint(width() / 2, 0), QPoint(width() / 2 - 8, height() - 4),
                                QPoint(width() / 2 + 8, height() - 4)};
    p.setPen(Qt::black);
    p.setBrush(fill_);
    p.drawPolygon(triangle, 3);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Screen positions are used because the marker itself moves under the cursor during a drag,
    // and local positions would shift with it.
    form_->ImageMouseDown(tag_, e->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    form_->ImageMouseMove(tag_, e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override { form_->ImageMouseUp(tag_); }

 private:
  TLevelForm* form_;
  int tag_;
  QColor fill_;
};

// Index 0 is the composite, then R, G and B; the same index selects positions_ and kChannelColors,
// so the lists must stay aligned.
const char* const kChannelItems[] = {"RGB", "R红色通道", "G绿色通道", "B蓝色通道"};
// The strip's left colour per channel; its right end is white.
const QColor kChannelColors[] = {QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 128, 0),
                                 QColor(0, 0, 255)};
constexpr int kRuleLeft = 10, kRuleTop = 168, kRuleWidth = 263;
constexpr int kMarkerTop = 172;

}  // namespace

// Each channel's difference d is split along the direction: round(d·cos) is spread over the width
// and round(d·sin) over the height, accumulated per pixel and per row. For the strip, 261 x 13
// with p1 (0, 6) and p2 (261, 6), cos is 1 and sin 0, so black to white steps 255 / 261 ≈ 0.977 a
// pixel, pixel 260 gets 254, and every row restarts at c1.
bool DrawGradient(QPainter& canvas, const QRect& rect, QPoint p1, QPoint p2, QColor c1, QColor c2) {
  if (p1 == p2) return false;
  const int w = std::abs(rect.width()), h = std::abs(rect.height());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    if (w > screen->size().width() || h > screen->size().height()) return false;
  const int from[3] = {c1.red(), c1.green(), c1.blue()};
  const int to[3] = {c2.red(), c2.green(), c2.blue()};
  const double dx = std::abs(p2.x() - p1.x()), dy = std::abs(p2.y() - p1.y());
  const double len = std::sqrt(dx * dx + dy * dy);
  const double cosA = dx / len, sinA = dy / len;
  double hStep[3], vStep[3], rowStart[3];
  int low[3], high[3];
  for (int k = 0; k < 3; ++k) {
    const int d = to[k] - from[k];
    hStep[k] = rect.width() != 0 ? std::nearbyint(d * cosA) / rect.width() : 0;
    vStep[k] = rect.height() != 0 ? std::nearbyint(d * sinA) / rect.height() : 0;
    low[k] = std::min(from[k], to[k]);
    // Rounding and accumulated steps can overshoot; the clamp keeps each component between its two
    // end values.
    high[k] = std::max(from[k], to[k]);
    rowStart[k] = from[k];
  }
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    double v[3] = {rowStart[0], rowStart[1], rowStart[2]};
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      int c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = std::clamp(static_cast<int>(std::nearbyint(v[k])), low[k], high[k]);
      line[x] = qRgb(c[0], c[1], c[2]);
      if (p1.x() != p2.x())
        for (int k = 0; k < 3; ++k) v[k] += hStep[k];
    }
    if (p1.y() != p2.y())
      for (int k = 0; k < 3; ++k) rowStart[k] += vStep[k];
  }
  canvas.drawImage(rect.topLeft(), image);
  return true;
}

// Column i is blackened from row 255 up to row 256 − height: a height of 100 fills rows 156 to
// 255, a height of 256 or more fills the whole column, and 0 fills nothing. The 256 x 256 picture
// is then stretched into rect.
void DrawHistogram(const TLevelsClass& levels, QPainter& canvas, const QRect& rect, int channel,
                   QColor face) {
  std::array<int, 256> heights;
  if (!levels.HistogramColumns(channel, heights)) return;
  QImage picture(256, 256, QImage::Format_RGB32);
  picture.fill(face);
  const QRgb black = qRgb(0, 0, 0);
  for (int i = 0; i < 256; ++i)
    for (int row = 255; row >= std::max(0, 256 - heights[i]); --row)
      reinterpret_cast<QRgb*>(picture.scanLine(row))[i] = black;
  canvas.drawImage(rect, picture);
}

// The markers are children of the form, not of a panel, so they can sit over the rule between the
// panels; FormCreate runs last because it moves and fills these widgets.
TLevelForm::TLevelForm(const TPreviewTarget& target, QWidget* parent)
    : QDialog(parent), target_(target) {
  setWindowTitle(U("色阶调整"));
  lblChannel = new QLabel(U("通道(&C):"), this);
  lblChannel->move(8, 12);
  cbChannel = new QComboBox(this);
  for (const char* item : kChannelItems) cbChannel->addItem(U(item));
  cbChannel->setGeometry(64, 10, 209, cbChannel->sizeHint().height());
  lblChannel->setBuddy(cbChannel);
  sbReset = new QToolButton(this);
  sbReset->setText(U("复位"));
  sbReset->setAutoRaise(true);
  sbReset->setGeometry(288, 10, 86, 22);

  Panel11 = new TBevelPanel(this);
  Panel11->setGeometry(8, 40, 265, 121);
  pbLevelMap = new TPaintBox(Panel11, [this](QPainter& p) { pbLevelMapPaint(p); });
  pbLevelMap->setGeometry(2, 2, 261, 117);
  bvRule = new TRule(this);
  bvRule->setGeometry(kRuleLeft, kRuleTop, kRuleWidth, 17);
  Panel2 = new TBevelPanel(this);
  Panel2->setGeometry(8, 195, 265, 17);
  pbHorGradient = new TPaintBox(Panel2, [this](QPainter& p) { pbHorGradientPaint(p); });
  pbHorGradient->setProperty("tag", 1);
  pbHorGradient->setGeometry(2, 2, 261, 13);

  imgLow = new TLevelMarker(this, 0, Qt::black);
  imgGamma = new TLevelMarker(this, 1, QColor(128, 128, 128));
  imgHigh = new TLevelMarker(this, 2, Qt::white);

  BitBtn1 = new QPushButton(U("确定"), this);
  BitBtn1->setGeometry(291, 151, 86, 25);
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(U("取消"), this);
  BitBtn2->setGeometry(291, 183, 86, 25);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(sbReset, &QToolButton::clicked, this, &TLevelForm::sbResetClick);
  connect(cbChannel, &QComboBox::currentIndexChanged, this, &TLevelForm::cbChannelChange);
  setFixedSize(384, 216);
  FormCreate();
}

// Order matters here. The histogram counts the page shown now, and the marker limits must be set
// before ResetMarkers reads them. The saved copy is where every later preview starts, so previews
// never stack. With 20-pixel markers leftmost_ is 10 − 10 = 0 and rightmost_ is 10 + 263 − 10 =
// 263.
void TLevelForm::FormCreate() {
  ApplyFontRule(*this);
  cbChannel->setCurrentIndex(0);
  target_.Restore();
  levels_.ComputeHistogram(target_.View->Bitmap);
  markerWidth_ = 20;
  markerHeight_ = 20;
  leftmost_ = kRuleLeft - markerWidth_ / 2;
  rightmost_ = kRuleLeft + kRuleWidth - markerWidth_ / 2;
  ResetMarkers();
  for (QWidget* m : {imgLow, imgGamma, imgHigh}) m->resize(markerWidth_, markerHeight_);
  ShowChannelMarkers();
  savedPage_.SetLocation(target_.View->Bitmap.Location());
  savedPage_.Assign(target_.View->Bitmap);
}

QWidget* TLevelForm::Marker(int tag) const {
  return tag == 0 ? imgLow : tag == 1 ? imgGamma : imgHigh;
}

// Resets all four channels, not only the shown one: black at 0, gamma at (0 + 263) / 2 = 131,
// white at 263.
void TLevelForm::ResetMarkers() {
  for (auto& p : positions_) p = {leftmost_, (leftmost_ + rightmost_) / 2, rightmost_};
  currentGamma_ = 1.0f;
}

// Copies the channel's stored positions into the current* fields that the drag works on;
// currentGamma_ is not touched here. The clamp turns an index of −1 into 0.
void TLevelForm::ShowChannelMarkers() {
  const std::array<int, 3>& p = positions_[std::clamp(cbChannel->currentIndex(), 0, 3)];
  currentBlack_ = p[0];
  currentGammaPos_ = p[1];
  currentWhite_ = p[2];
  imgLow->move(currentBlack_, kMarkerTop);
  imgGamma->move(currentGammaPos_, kMarkerTop);
  imgHigh->move(currentWhite_, kMarkerTop);
}

void TLevelForm::cbChannelChange() {
  pbLevelMap->update();
  pbHorGradient->update();
  ShowChannelMarkers();
  // Taken from the newly shown markers, so later black or white drags keep this channel's gamma
  // rather than the previous one's.
  currentGamma_ = GammaFromPositions(currentBlack_, currentGammaPos_, currentWhite_);
}

void TLevelForm::ImageMouseDown(int, QPoint screen) {
  lastX_ = screen.x();
  lastY_ = screen.y();
  dragging_ = true;
}

void TLevelForm::ImageMouseMove(int tag, QPoint screen) {
  if (!dragging_) return;
  QWidget* marker = Marker(tag);
  // lastX_ is refreshed after every move, so each event adds only the new screen delta to the
  // marker's left edge.
  const int candidate = marker->x() + screen.x() - lastX_;
  if (tag == 1) {
    // Gamma stays at least 2 pixels inside black and white: with black at 0 and white at 263, a
    // candidate of 300 becomes 261.
    currentGammaPos_ = std::max(std::min(candidate, currentWhite_ - 2), currentBlack_ + 2);
    imgGamma->move(currentGammaPos_, kMarkerTop);
    currentGamma_ = GammaFromPositions(currentBlack_, currentGammaPos_, currentWhite_);
  } else {
    if (tag == 0) {
      currentBlack_ = std::max(std::min(candidate, currentWhite_ - 2), leftmost_);
      imgLow->move(currentBlack_, kMarkerTop);
    } else {
      currentWhite_ = std::max(std::min(candidate, rightmost_), currentBlack_ + 2);
      imgHigh->move(currentWhite_, kMarkerTop);
    }
    // The gamma value is kept, and its marker is placed where PositionFromGamma puts it between
    // the new ends.
    currentGammaPos_ = PositionFromGamma(currentBlack_, currentWhite_, currentGamma_);
    imgGamma->move(currentGammaPos_, kMarkerTop);
  }
  lastX_ = screen.x();
  lastY_ = screen.y();
}

void TLevelForm::ImageMouseUp(int) {
  const int channel = std::clamp(cbChannel->currentIndex(), 0, 3);
  // Stored from the widgets' x, so the channel keeps exactly what is shown; the preview runs only
  // on release and always starts from the page as it was opened.
  positions_[channel] = {imgLow->x(), imgGamma->x(), imgHigh->x()};
  dragging_ = false;
  RunPreview(this, [this] { ApplyLevels(savedPage_); });
}

void TLevelForm::sbResetClick() {
  ResetMarkers();
  ShowChannelMarkers();
  RunPreview(this, [this] { ApplyLevels(savedPage_); });
}

void TLevelForm::pbLevelMapPaint(QPainter& canvas) {
  DrawHistogram(levels_, canvas, pbLevelMap->rect(), cbChannel->currentIndex(),
                palette().color(QPalette::Button));
}

void TLevelForm::pbHorGradientPaint(QPainter& canvas) {
  const QRect r = pbHorGradient->rect();
  const int w = r.width(), h = r.height();
  // The left colour depends on the channel and the right end is white; drawing the outline at w −
  // 1 and h − 1 keeps its one-pixel line inside the box.
  DrawGradient(canvas, r, QPoint(0, h / 2), QPoint(w, h / 2),
               kChannelColors[std::clamp(cbChannel->currentIndex(), 0, 3)], Qt::white);
  canvas.setPen(QPen(Qt::black, 1));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(0, 0, w - 1, h - 1);
}

// All four channels are set on each call, so the composite and per-channel settings apply
// together; positions become levels through LevelFromPosition against leftmost_ and rightmost_.
void TLevelForm::ApplyLevels(const TIEBitmap& source) {
  for (int c = 0; c < 4; ++c) {
    const std::array<int, 3>& p = positions_[c];
    levels_.SetBlackPoint(c, LevelFromPosition(p[0], leftmost_, rightmost_));
    levels_.SetGamma(c, GammaFromPositions(p[0], p[1], p[2]));
    levels_.SetWhitePoint(c, LevelFromPosition(p[2], leftmost_, rightmost_));
  }
  TViewState& view = *target_.View;
  TIOProgress progress;
  // 100 is not forwarded; above 98 the status display is already cleared by
  // TPreviewTarget::Progress.
  progress.OnProgress = [this](void*, int percent) {
    if (percent < 100) target_.Progress(percent);
  };
  target_.Restore();
  // Straight from the source into the view: no copy of an A4 page first.
  levels_.ApplyToBitmap(source, view.Bitmap, &progress);
  target_.Restore();
  target_.Repaint();
}

void TLevelForm::RestorePage() {
  target_.View->Bitmap.Assign(savedPage_);
  target_.Repaint();
}

}  // namespace folivo
