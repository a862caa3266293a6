// Folivo — multi-page TIFF editor.
// Printing pages: where a page lands on the sheet, the painting of pages on
// a printer, and the print preview with printer, margins, position and size.
#pragma once

#include <QDialog>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QPrinter;
class QPrintPreviewWidget;
class QPushButton;

namespace folivo {

class TIEBitmap;

// Where on the printable area the page goes.
enum class TPrintPosition {
  TopLeft,
  TopCentre,
  TopRight,
  CentreLeft,
  Centre,
  CentreRight,
  BottomLeft,
  BottomCentre,
  BottomRight
};

// How large it is printed.
enum class TPrintSize {
  Fit,       // as large as the area allows, keeping the proportions
  Stretch,   // the whole area, proportions given up
  Original,  // its own size: pixels / the page's resolution
  Scale,     // the original size times ScalePercent / 100
};

struct TPrintLayout {
  QMarginsF MarginsMm{10, 10, 10, 10};  // millimetres inside the paper's edge
  TPrintPosition Position = TPrintPosition::Centre;
  TPrintSize Size = TPrintSize::Fit;
  double ScalePercent = 100;
};

// The rectangle a page of imageInches (its size in inches) takes inside
// area (device units, dpi device units per inch). A page larger than the
// area at Original or Scale size is not shrunk: it is clipped by the paper.
QRectF PrintTarget(const QRectF& area, const QSizeF& imageInches, double dpi,
                   const TPrintLayout& layout);

struct TPrintPage {
  const TIEBitmap* Bitmap = nullptr;
  int DpiX = 300, DpiY = 300;
};
// Page `index` of the pages to print (0 .. count - 1).
using TPrintSource = std::function<TPrintPage(int index)>;

// Paints count pages on printer, one per sheet, with the layout's margins
// (the printer's own margins are set to zero). progress(i) runs before
// page i; returning false stops. False when the painter cannot begin on the
// printer (an unusable printer or output file) or progress stopped it.
bool PaintPrintPages(QPrinter& printer, int count, const TPrintSource& source,
                     const TPrintLayout& layout, const std::function<bool(int)>& progress = {});

// The print preview: the sheets as they will print, beside the printer
// choice (the system's printers and a PDF file), the paper, the
// orientation, the margins, the position and the size; the preview follows every change.
// "打印" prints to the chosen printer (a PDF file asks for its name through
// TUserPrompts) and closes with Accepted; "关闭" closes with Rejected.
class TPrintPreviewForm : public QDialog {
  Q_OBJECT

 public:
  // jobName becomes the printer's document name (empty: Qt's default).
  TPrintPreviewForm(int count, TPrintSource source, const QString& jobName,
                    QWidget* parent = nullptr);
  ~TPrintPreviewForm() override;

  QPrinter& Printer() { return *printer_; }
  TPrintLayout Layout() const;
  void SetLayout(const TPrintLayout& layout);
  // Prints with the current choices; false when the printer refused or the
  // PDF file name was not given.
  bool Print();
  // Runs before each page Print paints (0-based); false stops the job.
  std::function<bool(int)> PrintProgress;

  QComboBox* cbPrinter;
  QComboBox* cbPaper;
  QComboBox* cbOrientation;
  QDoubleSpinBox* edMarginLeft;
  QDoubleSpinBox* edMarginTop;
  QDoubleSpinBox* edMarginRight;
  QDoubleSpinBox* edMarginBottom;
  QComboBox* cbPosition;
  QComboBox* cbSize;
  QDoubleSpinBox* edScale;
  QPrintPreviewWidget* Preview;
  QPushButton* bbPrint;
  QPushButton* bbClose;

 private:
  void ChoosePrinter(int index);
  void Refresh();

  int count_;
  TPrintSource source_;
  std::unique_ptr<QPrinter> printer_;
  QString pdfFile_;
};

}  // namespace folivo
