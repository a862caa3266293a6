// Folivo — multi-page TIFF editor.
#include "platform/widgets/pageprint.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "formats/bitmap.h"
#include "platform/qtbitmap.h"
#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

// Converts the layout's margins from millimetres to device pixels: with the 10 mm default at 1200
// dpi, each margin is 10 × 1200 / 25.4 ≈ 472.4 pixels.
constexpr double kMmPerInch = 25.4;

struct TPaper {
  const char* Name;
  QPageSize::PageSizeId Id;
};
// Listed in the same order as the paper combo's items, so the combo index selects the entry
// directly.
const TPaper kPapers[] = {{"A4", QPageSize::A4},         {"A3", QPageSize::A3},
                          {"A5", QPageSize::A5},         {"B5", QPageSize::B5},
                          {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal}};

// Index i here is cast to TPrintPosition i by Layout(), so the nine labels must keep the enum's
// order: row by row from the top, left to right.
const char* const kPositions[] = {"左上", "上中", "右上", "左中", "居中",
                                  "右中", "左下", "下中", "右下"};
// Same rule for TPrintSize: Fit, Stretch, Original, Scale.
const char* const kSizes[] = {"适合页面", "拉伸充满页面", "原始大小", "按比例缩放"};

QString U(const char* s) {
  return QString::fromUtf8(s);
}

// One of the four margin editors: 0 to 100 mm in steps of 0.1 mm.
QDoubleSpinBox* MarginBox(QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0, 100);
  box->setDecimals(1);
  box->setSuffix(" mm");
  return box;
}

}  // namespace

// Starts from the page's size at the device resolution and resizes it as the layout's Size asks.
// For example, a 4 × 5 inch page at 300 dpi is 1200 × 1500 pixels. In a 2000 × 3000 area, Fit
// scales it by min(1.667, 2), which gives 2000 × 2500. A page with no size returns an empty
// rectangle under Fit only.
QRectF PrintTarget(const QRectF& area, const QSizeF& imageInches, double dpi,
                   const TPrintLayout& layout) {
  const QSizeF natural(imageInches.width() * dpi, imageInches.height() * dpi);
  QSizeF size = natural;
  switch (layout.Size) {
    case TPrintSize::Fit: {
      if (natural.width() <= 0 || natural.height() <= 0) return {};
      const double scale =
          std::min(area.width() / natural.width(), area.height() / natural.height());
      size = natural * scale;
      break;
    }
    case TPrintSize::Stretch:
      size = area.size();
      break;
    case TPrintSize::Original:
      break;
    case TPrintSize::Scale:
      size = natural * (layout.ScalePercent / 100.0);
      break;
  }
  // The position index is split into a column (p % 3) and a row (p / 3), each turned into 0, 0.5
  // or 1 of the leftover space. For Centre, p = 4 gives hx = hy = 0.5. In the example above, the
  // page is then placed 0 pixels from the left and 250 pixels from the top of the area.
  const int p = static_cast<int>(layout.Position);
  const double hx = (p % 3) / 2.0, hy = (p / 3) / 2.0;
  return QRectF(area.left() + (area.width() - size.width()) * hx,
                area.top() + (area.height() - size.height()) * hy, size.width(), size.height());
}

// Full-page mode is set before the painter begins. Device coordinates then start at the paper's
// corner, and paperRect covers the whole sheet, so only the layout's margins shrink the area.
bool PaintPrintPages(QPrinter& printer, int count, const TPrintSource& source,
                     const TPrintLayout& layout, const std::function<bool(int)>& progress) {
  printer.setFullPage(true);
  QPainter painter;
  if (count < 1 || !painter.begin(&printer)) return false;
  const double dpi = printer.resolution();
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QMarginsF m = layout.MarginsMm * (dpi / kMmPerInch);
  const QRectF area = paper.marginsRemoved(m);
  // progress is checked before each page, so a stop at page i leaves pages 0 .. i - 1 painted. The
  // painter is ended there as well, so the job is closed before returning false.
  for (int i = 0; i < count; ++i) {
    if (progress && !progress(i)) {
      painter.end();
      return false;
    }
    // A new sheet is started only between pages, so no blank sheet trails the last one. A page
    // with no bitmap still uses its sheet, which keeps sheet i for page i.
    if (i > 0) printer.newPage();
    const TPrintPage page = source(i);
    if (!page.Bitmap || page.Bitmap->IsEmpty()) continue;
    // A page's size in inches comes from its pixels and its own resolution, with 300 dpi taken
    // when a resolution is zero or negative. For example, 2480 pixels at 300 dpi is about 8.27
    // inches.
    const QSizeF inches(page.Bitmap->Width() / double(page.DpiX > 0 ? page.DpiX : 300),
                        page.Bitmap->Height() / double(page.DpiY > 0 ? page.DpiY : 300));
    painter.save();
    // Original and Scale sizes can exceed the area, so drawing is clipped to the paper. The
    // painter state is saved and restored so the clip does not carry over to the next page.
    painter.setClipRect(paper);
    painter.drawImage(PrintTarget(area, inches, dpi, layout), BitmapToQImage(*page.Bitmap));
    painter.restore();
  }
  return painter.end();
}

TPrintPreviewForm::TPrintPreviewForm(int count, TPrintSource source, const QString& jobName,
                                     QWidget* parent)
    : QDialog(parent),
      count_(count),
      source_(std::move(source)),
      printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  setWindowTitle(U("打印预览"));
  if (!jobName.isEmpty()) printer_->setDocName(jobName);

  Preview = new QPrintPreviewWidget(printer_.get(), this);
  Preview->setZoomMode(QPrintPreviewWidget::FitInView);
  // The preview repaints every page through the same routine as real printing, with the current
  // form values and no progress callback.
  connect(Preview, &QPrintPreviewWidget::paintRequested, this,
          [this](QPrinter* printer) { PaintPrintPages(*printer, count_, source_, Layout()); });

  auto* side = new QWidget(this);
  auto* form = new QFormLayout(side);
  cbPrinter = new QComboBox(side);
  // Each printer's name is kept as item data. The last item carries an empty string, and that
  // empty data marks PDF output in ChoosePrinter and Print.
  for (const QString& name : QPrinterInfo::availablePrinterNames()) cbPrinter->addItem(name, name);
  cbPrinter->addItem(U("PDF文件"), QString());
  form->addRow(U("打印机(&P)："), cbPrinter);
  cbPaper = new QComboBox(side);
  for (const TPaper& p : kPapers) cbPaper->addItem(QString::fromLatin1(p.Name));
  form->addRow(U("纸张(&Z)："), cbPaper);
  cbOrientation = new QComboBox(side);
  cbOrientation->addItems({U("纵向"), U("横向")});
  form->addRow(U("方向(&O)："), cbOrientation);

  auto* margins = new QGroupBox(U("页边距"), side);
  auto* marginForm = new QFormLayout(margins);
  edMarginLeft = MarginBox(margins);
  edMarginTop = MarginBox(margins);
  edMarginRight = MarginBox(margins);
  edMarginBottom = MarginBox(margins);
  marginForm->addRow(U("左(&L)："), edMarginLeft);
  marginForm->addRow(U("上(&T)："), edMarginTop);
  marginForm->addRow(U("右(&R)："), edMarginRight);
  marginForm->addRow(U("下(&B)："), edMarginBottom);
  form->addRow(margins);

  cbPosition = new QComboBox(side);
  for (const char* p : kPositions) cbPosition->addItem(U(p));
  form->addRow(U("位置(&I)："), cbPosition);
  cbSize = new QComboBox(side);
  for (const char* s : kSizes) cbSize->addItem(U(s));
  form->addRow(U("大小(&S)："), cbSize);
  edScale = new QDoubleSpinBox(side);
  edScale->setRange(1, 1000);
  edScale->setDecimals(0);
  edScale->setSuffix(" %");
  form->addRow(U("比例(&C)："), edScale);

  bbPrint = new QPushButton(U("打印"), side);
  bbPrint->setDefault(true);
  bbClose = new QPushButton(U("关闭"), side);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(bbPrint);
  buttons->addWidget(bbClose);
  form->addRow(buttons);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(Preview, 1);
  layout->addWidget(side);
  resize(900, 640);

  // Fills the controls with the default layout before any change handlers are connected.
  SetLayout(TPrintLayout());
  const QString preferred = QPrinterInfo::defaultPrinterName();
  const int at = preferred.isEmpty() ? -1 : cbPrinter->findData(preferred);
  // Picks the system's default printer when it is listed; otherwise it picks the last item, the
  // PDF entry.
  cbPrinter->setCurrentIndex(at >= 0 ? at : cbPrinter->count() - 1);
  // Called directly because the index-change handler is connected only below, so setting the index
  // above configured nothing.
  ChoosePrinter(cbPrinter->currentIndex());

  connect(cbPrinter, &QComboBox::currentIndexChanged, this, [this](int i) {
    ChoosePrinter(i);
    Refresh();
  });
  connect(cbPaper, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The index is clamped into the table so that -1, for example, cannot read outside it.
    printer_->setPageSize(QPageSize(kPapers[std::clamp(i, 0, int(std::size(kPapers)) - 1)].Id));
    Refresh();
  });
  connect(cbOrientation, &QComboBox::currentIndexChanged, this, [this](int i) {
    printer_->setPageOrientation(i == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    Refresh();
  });
  for (QDoubleSpinBox* box : {edMarginLeft, edMarginTop, edMarginRight, edMarginBottom, edScale})
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { Refresh(); });
  for (QComboBox* box : {cbPosition, cbSize})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(bbPrint, &QPushButton::clicked, this, [this] {
    if (Print()) accept();
  });
  connect(bbClose, &QPushButton::clicked, this, &QDialog::reject);
}

TPrintPreviewForm::~TPrintPreviewForm() = default;

// Reads the layout from the controls each time it is asked for. The clamps keep the enum casts in
// range: with no current item, the index -1 becomes 0, which is TopLeft or Fit.
TPrintLayout TPrintPreviewForm::Layout() const {
  TPrintLayout l;
  l.MarginsMm = QMarginsF(edMarginLeft->value(), edMarginTop->value(), edMarginRight->value(),
                          edMarginBottom->value());
  l.Position = static_cast<TPrintPosition>(std::clamp(cbPosition->currentIndex(), 0, 8));
  l.Size = static_cast<TPrintSize>(std::clamp(cbSize->currentIndex(), 0, 3));
  l.ScalePercent = edScale->value();
  return l;
}

void TPrintPreviewForm::SetLayout(const TPrintLayout& l) {
  // Blocking the change signals stops every setValue from repainting the preview; a single Refresh
  // runs at the end. The paper and orientation combos are not touched here.
  const QSignalBlocker a(edMarginLeft), b(edMarginTop), c(edMarginRight), d(edMarginBottom),
      e(cbPosition), f(cbSize), g(edScale);
  edMarginLeft->setValue(l.MarginsMm.left());
  edMarginTop->setValue(l.MarginsMm.top());
  edMarginRight->setValue(l.MarginsMm.right());
  edMarginBottom->setValue(l.MarginsMm.bottom());
  cbPosition->setCurrentIndex(static_cast<int>(l.Position));
  cbSize->setCurrentIndex(static_cast<int>(l.Size));
  edScale->setValue(l.ScalePercent);
  edScale->setEnabled(l.Size == TPrintSize::Scale);
  Refresh();
}

void TPrintPreviewForm::ChoosePrinter(int index) {
  const QString name = cbPrinter->itemData(index).toString();
  // Empty item data stands for the PDF entry.
  if (name.isEmpty()) {
    printer_->setOutputFormat(QPrinter::PdfFormat);
  } else {
    printer_->setOutputFormat(QPrinter::NativeFormat);
    printer_->setPrinterName(name);
  }
}

void TPrintPreviewForm::Refresh() {
  // The scale box is usable only while the Scale size is chosen.
  edScale->setEnabled(cbSize->currentIndex() == static_cast<int>(TPrintSize::Scale));
  Preview->updatePreview();
}

// For PDF output, a file name is asked for before anything is painted, starting in the folder of
// the last PDF written. Cancelling returns false without printing.
bool TPrintPreviewForm::Print() {
  const bool toPdf = cbPrinter->currentData().toString().isEmpty();
  if (toPdf) {
    TFileDialogRequest request;
    request.Title = U("打印到PDF文件");
    request.Filter = U("PDF文件 (*.pdf)|*.pdf");
    request.StartFolder = pdfFile_.isEmpty() ? QString() : QFileInfo(pdfFile_).absolutePath();
    int type = 1;
    QString file = TUserPrompts::Current().SaveFile(this, request, type);
    if (file.isEmpty()) return false;
    // A name given without an extension gets ".pdf" appended.
    if (QFileInfo(file).suffix().isEmpty()) file += ".pdf";
    pdfFile_ = file;
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(file);
  }
  const bool ok = PaintPrintPages(*printer_, count_, source_, Layout(), PrintProgress);
  // The output file name is cleared after the job, so the printer does not keep pointing at this
  // file.
  if (toPdf) printer_->setOutputFileName(QString());
  return ok;
}

}  // namespace folivo
