// Folivo — multi-page TIFF editor.
#include "browser/panelstatusbar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace folivo {

// texts_ is sized from widths before widths_ takes it by move, and bevel_ is sized from widths_
// afterwards; this works only because the members are declared in the order texts_, widths_,
// bevel_. Every panel starts with its frame on.
TPanelStatusBar::TPanelStatusBar(std::vector<int> widths, QWidget* parent)
    : QWidget(parent),
      texts_(widths.size()),
      widths_(std::move(widths)),
      bevel_(widths_.size(), true) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TPanelStatusBar::sizeHint() const {
  // At least 24 pixels high, else the font height plus 8 pixels of padding. The width of 400 is
  // only a hint, since the size policy lets the bar stretch sideways.
  return QSize(400, std::max(24, fontMetrics().height() + 8));
}

int TPanelStatusBar::PanelsWidth(int last) const {
  int sum = 0;
  // A last beyond the final panel stops at the panel count; a negative last gives 0.
  for (int i = 0; i <= last && i < PanelCount(); ++i) sum += widths_[i];
  return sum;
}

void TPanelStatusBar::SetPanelText(int panel, const QString& text) {
  texts_.at(panel) = text;
  update();
}

void TPanelStatusBar::SetPanelWidth(int panel, int widthPx) {
  // Negative widths become 0, so the running x in paintEvent never steps backwards.
  widths_.at(panel) = std::max(0, widthPx);
  update();
}

void TPanelStatusBar::FitPanel(int panel, const QString& text, double factor) {
  const int textWidth = fontMetrics().horizontalAdvance(text);
  // Example: text 90 pixels wide with factor 1.2 gives (90 + 10) × 1.2 = 120 pixels.
  SetPanelWidth(panel, static_cast<int>(std::nearbyint((textWidth + 10) * factor)));
  SetPanelText(panel, text);
}

void TPanelStatusBar::SetBevel(int panel, bool on) {
  bevel_.at(panel) = on;
  update();
}

void TPanelStatusBar::ShowSimpleText(const QString& text) {
  simple_ = true;
  simpleText_ = text;
  update();
}

void TPanelStatusBar::LeaveSimpleMode() {
  if (!simple_) return;
  simple_ = false;
  update();
}

void TPanelStatusBar::SetProgressRect(const QRect& rect, const QColor& fill,
                                      const QColor& outline) {
  progress_ = rect;
  fill_ = fill;
  outline_ = outline;
  update();
}

void TPanelStatusBar::ClearProgress() {
  progress_ = QRect();
  update();
}

void TPanelStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (simple_) {
    p.setPen(palette().windowText().color());
    p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, simpleText_);
    return;
  }
  int x = 0;
  for (int i = 0; i < PanelCount(); ++i) {
    // The last panel takes whatever room is left in the bar, but is never drawn narrower than its
    // own width.
    const int w = i == PanelCount() - 1 ? std::max(widths_[i], width() - x) : widths_[i];
    // The cell is one pixel narrower than its panel, which leaves a gap between neighbours, and
    // keeps a one-pixel margin at top and bottom.
    const QRect cell(x, 1, w - 1, height() - 2);
    if (bevel_[i]) {
      p.setPen(palette().mid().color());
      p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
    p.setPen(palette().windowText().color());
    p.drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(texts_[i], Qt::ElideRight, std::max(0, cell.width() - 4)));
    x += w;
  }
  if (!progress_.isEmpty()) {
    // Without a valid outline there is no pen and the full rectangle is filled. With a pen, the
    // rectangle shrinks by one pixel so the outline stays inside the exclusive bottom and right
    // edges.
    p.setPen(outline_.isValid() ? QPen(outline_, 1) : QPen(Qt::NoPen));
    p.setBrush(fill_);
    p.drawRect(outline_.isValid() ? progress_.adjusted(0, 0, -1, -1) : progress_);
  }
}

}  // namespace folivo
