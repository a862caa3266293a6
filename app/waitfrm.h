// Folivo — multi-page TIFF editor.
// TWaitForm: the busy window shown over the main window during long
// commands (TBusyGuard in editor.h shows it for the life of a scope).
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

namespace folivo {

class TWaitForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 289;  // pixels
  static constexpr int kHeight = 71;  // pixels
  explicit TWaitForm(QWidget* owner);

  QString Text() const;
  void StartAnimation();
  void StopAnimation();
  bool Animating() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QTimer timer_;
  int frame_ = 0;
};

}  // namespace folivo
