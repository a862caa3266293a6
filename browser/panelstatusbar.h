// Folivo — multi-page TIFF editor.
// TPanelStatusBar: a status bar of panels with fixed widths, a single-line
// mode that shows one text across them, and a progress rectangle drawn over
// the panels.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace folivo {

class TPanelStatusBar : public QWidget {
  Q_OBJECT

 public:
  // widths: the panels' widths in pixels, at design.
  explicit TPanelStatusBar(std::vector<int> widths, QWidget* parent = nullptr);

  int PanelCount() const { return static_cast<int>(texts_.size()); }
  QString PanelText(int panel) const { return texts_.at(panel); }
  int PanelWidth(int panel) const { return widths_.at(panel); }
  // Sum of the widths of panels 0 to last.
  int PanelsWidth(int last) const;
  void SetPanelText(int panel, const QString& text);
  void SetPanelWidth(int panel, int widthPx);
  // The text, with the width of its text in the bar's font plus 10 pixels,
  // times factor, rounded.
  void FitPanel(int panel, const QString& text, double factor);
  // Panel drawn without the sunken frame.
  void SetBevel(int panel, bool on);

  bool SimpleMode() const { return simple_; }
  QString SimpleText() const { return simpleText_; }
  void ShowSimpleText(const QString& text);
  void LeaveSimpleMode();

  // A filled rectangle (with an outline when outline is valid) in bar
  // coordinates, bottom and right exclusive; an empty rectangle removes it.
  void SetProgressRect(const QRect& rect, const QColor& fill, const QColor& outline = QColor());
  QRect ProgressRect() const { return progress_; }
  void ClearProgress();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QString> texts_;
  std::vector<int> widths_;
  std::vector<bool> bevel_;
  bool simple_ = false;
  QString simpleText_;
  QRect progress_;
  QColor fill_, outline_;
};

}  // namespace folivo
