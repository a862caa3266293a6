// Folivo — multi-page TIFF editor.
// TLevelForm: the levels dialog — a histogram of the page shown, three
// draggable markers (black point, gamma, white point) per channel and a
// gradient strip; the page view previews when a marker is let go. The
// command applies the same settings to every selected page on OK and puts
// the page back on anything else.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <array>

#include "dialogs/previewtarget.h"
#include "formats/bitmap.h"
#include "processing/levels.h"

class QComboBox;
class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QToolButton;

namespace folivo {

// Fills rect with a linear gradient from c1 (left and top) to c2 along the
// direction p1 to p2. False, nothing drawn, when p1 equals p2 or the
// rectangle is larger than the screen.
bool DrawGradient(QPainter& canvas, const QRect& rect, QPoint p1, QPoint p2, QColor c1, QColor c2);

// The histogram of one channel of levels, drawn at 256 x 256 on the button
// face colour and stretched into rect; nothing before the histogram is
// counted or for a channel outside 0..3.
void DrawHistogram(const TLevelsClass& levels, QPainter& canvas, const QRect& rect, int channel,
                   QColor face);

class TLevelForm : public QDialog {
  Q_OBJECT

 public:
  // Counts the histogram of the page the target's view shows now and saves
  // a copy of it.
  explicit TLevelForm(const TPreviewTarget& target, QWidget* parent = nullptr);

  // The levels of every channel's markers applied to a copy of source; the
  // view's bitmap becomes the result and is repainted. source may be the
  // view's own bitmap. No undo entry.
  void ApplyLevels(const TIEBitmap& source);
  // The view's bitmap becomes a copy of the saved page, repainted.
  void RestorePage();
  const TIEBitmap& SavedPage() const { return savedPage_; }
  const TLevelsClass& Levels() const { return levels_; }

  // Marker handlers; tag 0 black, 1 gamma, 2 white; positions on the screen.
  void ImageMouseDown(int tag, QPoint screen);
  void ImageMouseMove(int tag, QPoint screen);
  void ImageMouseUp(int tag);
  void cbChannelChange();
  void sbResetClick();

  // Stored left edges (form pixels) of channel's black, gamma and white marker.
  std::array<int, 3> MarkerPositions(int channel) const { return positions_[channel]; }
  float CurrentGamma() const { return currentGamma_; }
  int Leftmost() const { return leftmost_; }
  int Rightmost() const { return rightmost_; }

  QLabel* lblChannel;
  QComboBox* cbChannel;
  QToolButton* sbReset;
  QFrame* Panel11;
  QWidget* pbLevelMap;
  QFrame* bvRule;
  QWidget* imgLow;
  QWidget* imgGamma;
  QWidget* imgHigh;
  QFrame* Panel2;
  QWidget* pbHorGradient;
  QPushButton* BitBtn1;  // 确定
  QPushButton* BitBtn2;  // 取消

 private:
  void FormCreate();
  void ResetMarkers();
  void ShowChannelMarkers();
  void pbLevelMapPaint(QPainter& canvas);
  void pbHorGradientPaint(QPainter& canvas);
  QWidget* Marker(int tag) const;

  TPreviewTarget target_;
  TLevelsClass levels_;
  TIEBitmap savedPage_;
  std::array<std::array<int, 3>, 4> positions_{};
  int currentBlack_ = 0, currentGammaPos_ = 0, currentWhite_ = 0;
  float currentGamma_ = 1.0f;
  int markerWidth_ = 20, markerHeight_ = 20;
  int leftmost_ = 0, rightmost_ = 0;
  int lastX_ = 0, lastY_ = 0;
  bool dragging_ = false;
};

}  // namespace folivo
