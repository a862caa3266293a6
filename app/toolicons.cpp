// Folivo — multi-page TIFF editor.
#include "app/toolicons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace folivo {

namespace {

// Maps a tool button's control name to a standard style pixmap; any name not in the table gets
// SP_FileIcon.
QStyle::StandardPixmap GlyphFor(const QString& name) {
  static const QHash<QString, QStyle::StandardPixmap> glyphs = {
      {"sbBrowse", QStyle::SP_DirIcon},
      {"sbOpenFile", QStyle::SP_DialogOpenButton},
      {"sbSaveAs", QStyle::SP_DialogSaveButton},
      {"sbAcquire", QStyle::SP_DriveCDIcon},
      {"sbPrint", QStyle::SP_FileDialogDetailedView},
      {"sbExportPage", QStyle::SP_FileDialogNewFolder},
      {"sbRotateDropDown", QStyle::SP_BrowserReload},
      {"sbResize", QStyle::SP_TitleBarMaxButton},
      {"sbNegative", QStyle::SP_DialogResetButton},
      {"sbCorrect", QStyle::SP_FileDialogListView},
      {"sbAE", QStyle::SP_DialogApplyButton},
      {"sbLevel", QStyle::SP_FileDialogContentsView},
      {"sbMoveUp", QStyle::SP_ArrowUp},
      {"sbMoveDown", QStyle::SP_ArrowDown},
      {"SpeedButton8", QStyle::SP_FileIcon},
      {"sbDelete", QStyle::SP_DialogDiscardButton},
      {"sbEmptyAll", QStyle::SP_TrashIcon},
      {"sbNavigator", QStyle::SP_FileDialogInfoView},
      {"sbCropPage", QStyle::SP_DialogYesButton},
      {"SpeedButton1", QStyle::SP_DialogHelpButton},
      {"sbUndo", QStyle::SP_ArrowBack},
      {"sbRedo", QStyle::SP_ArrowForward},
      {"sbPrevPage", QStyle::SP_MediaSeekBackward},
      {"sbNextPage", QStyle::SP_MediaSeekForward},
  };
  return glyphs.value(name, QStyle::SP_FileIcon);
}

// The mark drawn inside the magnifier's lens: a plus, a minus, a square for fit, or the text
// "1:1".
enum class TZoomMark { Plus, Minus, Fit, Actual };

// A magnifying glass with its mark, so that zoom never looks like moving a page.
QIcon Magnifier(TZoomMark mark) {
  QIcon icon;
  // Each size is painted from one drawing laid out in 16-unit coordinates, and the icon holds all
  // three so that Qt can pick the nearest size.
  for (int side : {16, 24, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At 32 px the factor is 2, so the lens centre at (6.5, 6.5) lands at (13, 13) and pen widths
    // double too.
    p.scale(side / 16.0, side / 16.0);
    p.setPen(QPen(QColor(0x60, 0x40, 0x20), 2.2, Qt::SolidLine, Qt::RoundCap));
    // The handle is drawn before the lens, so the filled lens covers the handle's inner end.
    p.drawLine(QPointF(10.2, 10.2), QPointF(14.5, 14.5));
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.3));
    p.setBrush(QColor(0xDD, 0xEE, 0xFF));
    p.drawEllipse(QPointF(6.5, 6.5), 5.2, 5.2);
    p.setPen(QPen(QColor(0x10, 0x50, 0xA0), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (mark) {
      case TZoomMark::Plus:
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
        // Plus draws its vertical stroke here, then falls through to share the horizontal stroke
        // with Minus.
        [[fallthrough]];
      case TZoomMark::Minus:
        p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
        break;
      case TZoomMark::Fit:
        p.drawRect(QRectF(4.2, 4.2, 4.6, 4.6));
        break;
      case TZoomMark::Actual: {
        QFont f;
        // The pixel size is in design units, so it scales with the painter: the text is 10 px tall
        // on the 32 px icon.
        f.setPixelSize(5);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(1.5, 1.5, 10, 10), Qt::AlignCenter, "1:1");
        break;
      }
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

// The four zoom buttons get a painted magnifier; every other name gets the style's standard icon
// for the pixmap GlyphFor chooses.
QIcon ToolIcon(const QString& controlName, const QStyle& style) {
  static const QHash<QString, TZoomMark> zoom = {{"sbZoomIn", TZoomMark::Plus},
                                                 {"SpeedButton4", TZoomMark::Minus},
                                                 {"sbZoomToBest", TZoomMark::Fit},
                                                 {"sbZoomTo100", TZoomMark::Actual}};
  if (zoom.contains(controlName)) return Magnifier(zoom.value(controlName));
  return style.standardIcon(GlyphFor(controlName));
}

}  // namespace folivo
