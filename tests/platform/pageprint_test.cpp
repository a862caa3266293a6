// Folivo — multi-page TIFF editor.
// Printing: where a page lands on the sheet, and pages printed through Qt's
// PDF printer, read back with poppler.
#include "platform/widgets/pageprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPrinter>
#include <filesystem>

#include "formats/bitmap.h"
#include "platform/widgets/userprompts.h"
#include "tests/platform/peers.h"
#include "tests/platform/qtapp.h"

using namespace folivo;
using namespace folivo::test;
namespace fs = std::filesystem;

namespace {

// Area and result are in device units, at 100 per inch here. For the wide page, fit scales 4 × 2
// inches by width to 800 × 400, and centring puts y at 50 + (1000 − 400) / 2 = 350. Original 2 × 3
// is 200 × 300, so bottom right gives x = 900 − 200 = 700 and y = 1050 − 300 = 750. At 50%, 2 × 4
// becomes 100 × 200, centred at x = 100 + 700 / 2 = 450. An original larger than the area
// overhangs evenly: x = 100 + (800 − 1000) / 2 = 0.
TEST(PrintTargetTest, PositionsAndSizes) {
  const QRectF area(100, 50, 800, 1000);  // device units at 100 per inch
  struct TCase {
    const char* Name;
    TPrintPosition Position;
    TPrintSize Size;
    double Scale;
    QSizeF Inches;
    QRectF Want;
  };
  const TCase cases[] = {
      {"fit, wide page, centre",
       TPrintPosition::Centre,
       TPrintSize::Fit,
       100,
       {4, 2},
       {100, 350, 800, 400}},
      {"fit, tall page, top left",
       TPrintPosition::TopLeft,
       TPrintSize::Fit,
       100,
       {1, 5},
       {100, 50, 200, 1000}},
      {"original, bottom right",
       TPrintPosition::BottomRight,
       TPrintSize::Original,
       100,
       {2, 3},
       {700, 750, 200, 300}},
      {"half, top centre",
       TPrintPosition::TopCentre,
       TPrintSize::Scale,
       50,
       {2, 4},
       {450, 50, 100, 200}},
      {"stretch ignores the proportions",
       TPrintPosition::BottomLeft,
       TPrintSize::Stretch,
       100,
       {1, 1},
       area},
      {"original larger than the area, centre",
       TPrintPosition::Centre,
       TPrintSize::Original,
       100,
       {10, 10},
       {0, 50, 1000, 1000}},
  };
  for (const TCase& c : cases) {
    TPrintLayout layout;
    layout.Position = c.Position;
    layout.Size = c.Size;
    layout.ScalePercent = c.Scale;
    EXPECT_EQ(PrintTarget(area, c.Inches, 100, layout), c.Want) << c.Name;
  }
}

// The non-white box of a rendered page.
QRect InkBox(const TRgbImage& img) {
  // The bounds start inverted, so a page with no ink leaves x1 at −1 and returns an empty QRect.
  int x0 = img.Width, y0 = img.Height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.Height; ++y)
    for (int x = 0; x < img.Width; ++x) {
      const uint8_t* p = img.At(x, y);
      // A pixel counts as ink only when its channels average below 250, so near-white antialiased
      // edges do not widen the box.
      if (p[0] + p[1] + p[2] < 3 * 250) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Render rasterises one PDF page with pdftoppm at 72 dpi, so each pixel is one point and boxes
// compare directly with point sizes.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dir_ = fs::temp_directory_path() /
           ("folivo_print_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A wide red page with a blue band at 100 dpi (3 × 1 inch), and a tall
    // bilevel page, all black, at 200 dpi (1 × 2 inches).
    colour_.Allocate(300, 100, ie24RGB);
    // The band's bytes 255, 0, 0 render blue, and this fill renders red, so scanline bytes run
    // blue, green, red.
    colour_.Fill(0x0000FF);
    for (int y = 40; y < 60; ++y)
      for (int x = 0; x < 300; ++x) {
        uint8_t* p = colour_.GetScanline(y) + 3 * x;
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
    bilevel_.Allocate(200, 400, ie1g);
    bilevel_.Fill(0);
  }
  void TearDown() override {
    TUserPrompts::Install(nullptr);
    fs::remove_all(dir_);
  }
  TPrintSource Source() {
    // Index 0 is the colour page at 100 and every other index is the bilevel page at 200.
    return [this](int i) {
      return i == 0 ? TPrintPage{&colour_, 100, 100} : TPrintPage{&bilevel_, 200, 200};
    };
  }
  TRgbImage Render(const fs::path& pdf, int page) {
    const fs::path base = dir_ / ("r" + std::to_string(page));
    // With -singlefile, pdftoppm writes base.ppm without a page-number suffix, which is the name
    // ReadPnmFile opens.
    const TShellRun run =
        Shell("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) +
              " -singlefile '" + pdf.string() + "' '" + base.string() + "'");
    EXPECT_EQ(run.code, 0) << run.out;
    return ReadPnmFile(base.string() + ".ppm");
  }
  fs::path dir_;
  TIEBitmap colour_, bilevel_;
};

// A4 at 72 dpi is 595 × 842; 10 mm margins are 28.35 points. Fit and centre.
TEST_F(PrintTest, PagesLandWhereTheLayoutSaysOnePerSheet) {
  const fs::path pdf = dir_ / "out.pdf";
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf.string()));
  printer.setPageSize(QPageSize(QPageSize::A4));
  TPrintLayout layout;
  int reported = 0;
  ASSERT_TRUE(
      PaintPrintPages(printer, 2, Source(), layout, [&](int i) { return ++reported, true; }));
  EXPECT_EQ(reported, 2);
  EXPECT_NE(Shell("pdfinfo '" + pdf.string() + "'").out.find("Pages:           2\n"),
            std::string::npos);

  // The printable area in points is the A4 sheet less the 10 mm margins on each side.
  const double area[4] = {28.35, 28.35, 595.28 - 28.35, 841.89 - 28.35};
  const double w = area[2] - area[0];
  {
    // The wide page fills the width: 538.6 × 179.5, centred vertically.
    const TRgbImage page = Render(pdf, 1);
    ASSERT_EQ(page.Width, 595);
    const QRect box = InkBox(page);
    EXPECT_NEAR(box.left(), area[0], 1.5);
    EXPECT_NEAR(box.right() + 1, area[2], 1.5);
    // The wide page is 3:1, so its height is a third of the area width: 538.58 / 3 ≈ 179.5.
    EXPECT_NEAR(box.height(), w / 3, 1.5);
    EXPECT_NEAR(box.center().y(), 841.89 / 2, 1.5);
    // top + 10 lies in the red part above the band, and the box centre lies in the band.
    const uint8_t* red = page.At(box.center().x(), box.top() + 10);
    const uint8_t* blue = page.At(box.center().x(), box.center().y());
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 60);
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0], 60);
  }
  {
    // The tall page fills the height: 392.6 × 785.2, centred horizontally.
    const QRect box = InkBox(Render(pdf, 2));
    EXPECT_NEAR(box.top(), area[1], 1.5);
    EXPECT_NEAR(box.bottom() + 1, area[3], 1.5);
    // The tall page is 1:2, so its width is half the area height: 785.19 / 2 ≈ 392.6.
    EXPECT_NEAR(box.width(), (area[3] - area[1]) / 2, 1.5);
    EXPECT_NEAR(box.center().x(), 595.28 / 2, 1.5);
  }
  // Original size at the bottom right, without margins: 3 × 1 inch is 216 × 72 points.
  layout.MarginsMm = QMarginsF();
  layout.Size = TPrintSize::Original;
  layout.Position = TPrintPosition::BottomRight;
  // The same printer writes the same file again, so page 1 of this output is the colour page under
  // the new layout.
  ASSERT_TRUE(PaintPrintPages(printer, 1, Source(), layout));
  const QRect box = InkBox(Render(pdf, 1));
  EXPECT_NEAR(box.width(), 216, 1.5);
  EXPECT_NEAR(box.height(), 72, 1.5);
  // QRect's right and bottom are inclusive, hence the + 1 when comparing to the sheet edge.
  EXPECT_NEAR(box.right() + 1, 595.28, 1.5);
  EXPECT_NEAR(box.bottom() + 1, 841.89, 1.5);
}

TEST_F(PrintTest, ThePreviewPrintsToAPdfFileNamedByScript) {
  TScriptedPrompts prompts;
  TUserPrompts::Install(&prompts);
  TPrintPreviewForm form(2, Source(), "scan.tif Folivo");
  ASSERT_EQ(form.cbPrinter->currentData().toString(),
            form.cbPrinter->itemData(form.cbPrinter->count() - 1).toString())
      << "without system printers the PDF file is chosen";
  form.cbPrinter->setCurrentIndex(form.cbPrinter->count() - 1);
  // A cancelled file dialog prints nothing.
  EXPECT_FALSE(form.Print());
  const fs::path pdf = dir_ / "printed";
  prompts.FileAnswers.push_back({QString::fromStdString(pdf.string())});
  // Index 1 selects landscape, as the 842 × 595 page size checked below shows.
  form.cbOrientation->setCurrentIndex(1);
  ASSERT_TRUE(form.Print());
  ASSERT_EQ(prompts.FileRequests.size(), 2u);
  EXPECT_EQ(prompts.FileRequests[1].Title, QString::fromUtf8("打印到PDF文件"));
  // Print adds .pdf to the chosen name printed.
  const std::string info = Shell("pdfinfo '" + pdf.string() + ".pdf'").out;
  EXPECT_NE(info.find("Title:           scan.tif Folivo\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("842 x 595 pts"), std::string::npos) << info;  // landscape A4
}

}  // namespace
