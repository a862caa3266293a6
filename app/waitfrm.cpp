// Folivo — multi-page TIFF editor.
#include "app/waitfrm.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <cmath>

#include "platform/widgets/fontrule.h"

namespace folivo {

namespace {
constexpr int kFrameCount = 12;
constexpr int kFrameMs = 80;
constexpr int kSpinnerPx = 32;

// Draws twelve spokes around its centre, faded by how many frames ago each one was current; frame_
// is a reference to the form's counter, so the form's member must outlive this widget.
class TSpinner : public QWidget {
 public:
  TSpinner(const int& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
    setFixedSize(kSpinnerPx, kSpinnerPx);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kSpinnerPx / 2.0, kSpinnerPx / 2.0);
    for (int i = 0; i < kFrameCount; ++i) {
      // How many steps spoke i trails the current frame: with frame 3, spoke 1 has age 2 and alpha
      // 255 - 400/12 = 222, while the oldest spoke, age 11, falls to 72.
      int age = (frame_ - i + kFrameCount) % kFrameCount;
      QColor c(0x30, 0x60, 0xC0);
      c.setAlpha(255 - age * 200 / kFrameCount);
      p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
      // Spokes sit 30 degrees apart and run from radius 7 to radius 14 inside the 32 px square.
      double a = i * 2 * M_PI / kFrameCount;
      p.drawLine(QPointF(7 * std::cos(a), 7 * std::sin(a)),
                 QPointF(14 * std::cos(a), 14 * std::sin(a)));
    }
  }

 private:
  const int& frame_;
};
}  // namespace

// A frameless tool window that stays on top; when there is an owner it is centred on the owner's
// frame.
TWaitForm::TWaitForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("WaitForm");
  ApplyFontRule(*this);
  setFixedSize(kWidth, kHeight);
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setGeometry(0, 0, kWidth, kHeight);
  auto* layout = new QHBoxLayout(panel);
  auto* spinner = new TSpinner(frame_, panel);
  label_ = new QLabel(QString::fromUtf8("请稍候，正在执行中……"), panel);
  layout->addWidget(spinner);
  layout->addWidget(label_, 1);
  timer_.setInterval(kFrameMs);
  // Every 80 ms the counter advances modulo 12 and only the spinner is repainted, so one full turn
  // takes 960 ms.
  connect(&timer_, &QTimer::timeout, this, [this, spinner] {
    frame_ = (frame_ + 1) % kFrameCount;
    spinner->update();
  });
  if (owner) {
    QRect g = owner->frameGeometry();
    move(g.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

QString TWaitForm::Text() const {
  return label_->text();
}

void TWaitForm::StartAnimation() {
  timer_.start();
}

void TWaitForm::StopAnimation() {
  timer_.stop();
}

// Fills the whole form with the palette's window brush, beneath the raised panel.
void TWaitForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
}

}  // namespace folivo
