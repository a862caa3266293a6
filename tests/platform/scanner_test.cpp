// Folivo — multi-page TIFF editor.
// Scanning from SANE's own "test" backend through a private configuration
// folder: the page has the pixels SANE's scanimage reads from the same
// device and settings.
#include "platform/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "formats/bitmap.h"
#include "platform/widgets/scansourcefrm.h"
#include "tests/platform/peers.h"
#include "tests/platform/qtapp.h"

using namespace folivo;
using namespace folivo::test;
namespace fs = std::filesystem;

namespace {

// The test backend's settings, as SANE ships them; a line given later wins.
constexpr const char* kTestConf =
    "number_of_devices 2\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\n"
    "three-pass-order RGB\nresolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\n"
    "resolution 50.0\ntest-picture \"Solid black\"\nread-limit false\nread-delay false\n"
    "fuzzy-parameters false\nppl-loss 0\nnon-blocking false\nselect-fd false\n"
    "enable-test-options false\ngeometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
    "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";

class ScannerTest : public ::testing::Test {
 protected:
  // SANE takes its configuration folder once per process: one folder for
  // every test, its files rewritten for each case (the backend reads them
  // at every start).
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("folivo_sane_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("SANE_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only the test backend, with these lines after its usual settings.
  void Configure(const std::string& testConf) {
    std::ofstream(dir_ / "dll.conf") << "test\n";
    std::ofstream(dir_ / "test.conf") << kTestConf << testConf;
  }
  // scanimage's reading of the same device, at 8 bits.
  TRgbImage Peer(const std::string& options) {
    const fs::path raw = dir_ / "peer.pnm", out = dir_ / "peer.ppm";
    const TShellRun run =
        Shell("SANE_CONFIG_DIR='" + dir_.string() + "' scanimage -d test:0 --format=pnm " +
              options + " > '" + raw.string() + "'");
    if (run.code != 0) ADD_FAILURE() << "scanimage: " << run.out;
    Shell("convert 'pnm:" + raw.string() + "' -depth 8 'ppm:" + out.string() + "'");
    return ReadPnmFile(out);
  }
  fs::path dir_;
};

TEST_F(ScannerTest, ListsTheTestDevicesAndTheirChoices) {
  Configure("");
  TScanner scanner;
  const std::vector<TScanDevice> devices = scanner.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Name, "test:0");
  EXPECT_EQ(devices[1].Name, "test:1");
  const TScanChoices choices = scanner.Choices("test:0");
  EXPECT_EQ(choices.Modes, (std::vector<std::string>{"Gray", "Color"}));
  EXPECT_EQ(choices.Mode, "Gray");
  EXPECT_EQ(choices.Resolution, 50);  // the backend's default, offered among the usual steps
  EXPECT_EQ(choices.Resolutions,
            (std::vector<int>{50, 75, 100, 150, 200, 240, 300, 400, 600, 1200}));
}

TEST_F(ScannerTest, PagesHaveThePixelsScanimageReads) {
  struct TCase {
    const char* Name;
    const char* Conf;  // backend defaults (depth, three-pass, picture)
    const char* Mode;
    int Resolution;
    TPagePixelFormat Format;
    int MaxError;  // 16-bit samples: our high byte against a rounding peer
  };
  const TCase cases[] = {
      {"colour pattern", "test-picture \"Color pattern\"\n", "Color", 50, ie24RGB, 0},
      {"three-pass colour", "test-picture \"Color pattern\"\nthree-pass true\n", "Color", 40,
       ie24RGB, 0},
      {"gray grid", "test-picture \"Grid\"\n", "Gray", 60, ie8g, 0},
      {"gray pattern, 16 bits", "test-picture \"Color pattern\"\ndepth 16\n", "Gray", 50, ie8g, 1},
      {"lineart grid", "test-picture \"Grid\"\ndepth 1\n", "Gray", 75, ie1g, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Configure(c.Conf);
    TIEBitmap page;
    int dpi = 0;
    {
      TScanner scanner;
      ASSERT_TRUE(scanner.Scan({"test:0", c.Mode, c.Resolution}, page, dpi));
    }
    EXPECT_EQ(dpi, c.Resolution);
    EXPECT_EQ(page.PixelFormat(), c.Format);
    // 80 × 100 mm at the resolution.
    EXPECT_NEAR(page.Width(), 80 / 25.4 * c.Resolution, 1.0);
    EXPECT_NEAR(page.Height(), 100 / 25.4 * c.Resolution, 1.0);
    const TRgbImage peer =
        Peer(std::string("--mode ") + c.Mode + " --resolution " + std::to_string(c.Resolution));
    EXPECT_TRUE(PixelsMatch(PageRgb(page), peer, c.MaxError));
  }
}

TEST_F(ScannerTest, ACancelledScanLeavesNoPage) {
  Configure("test-picture \"Color pattern\"\n");
  TScanner scanner;
  TIEBitmap page;
  int dpi = 0;
  int calls = 0;
  EXPECT_FALSE(
      scanner.Scan({"test:0", "Color", 300}, page, dpi, [&calls](int) { return ++calls < 2; }));
  EXPECT_TRUE(page.IsEmpty());
  EXPECT_EQ(calls, 2);
}

TEST_F(ScannerTest, UnknownDevicesAndRefusedSettingsAreErrors) {
  Configure("");
  TScanner scanner;
  TIEBitmap page;
  int dpi = 0;
  EXPECT_THROW(scanner.Scan({"nosuch:0", "", 0}, page, dpi), TScanError);
  EXPECT_THROW(scanner.Scan({"test:0", "Infrared", 0}, page, dpi), TScanError);
  EXPECT_TRUE(page.IsEmpty());
}

// The source choice lists the devices with their modes in Chinese, starts on
// the device's own settings and hands over what was chosen.
TEST_F(ScannerTest, TheSourceChoiceListsDevicesAndTheirSettings) {
  EnsureQtApp();
  Configure("");
  TScanner scanner;
  TScanSourceForm form(scanner, scanner.Devices());
  ASSERT_EQ(form.lbDevices->count(), 2);
  EXPECT_EQ(form.lbDevices->currentRow(), 0);
  ASSERT_EQ(form.cbMode->count(), 2);
  EXPECT_EQ(form.cbMode->itemText(0), QString::fromUtf8("灰度"));
  EXPECT_EQ(form.cbMode->itemText(1), QString::fromUtf8("彩色"));
  EXPECT_EQ(form.cbResolution->currentText(), "50 dpi");
  EXPECT_TRUE(form.bbScan->isEnabled());
  ASSERT_TRUE(form.SelectDevice("test:1"));
  form.cbMode->setCurrentIndex(1);
  form.cbResolution->setCurrentIndex(form.cbResolution->findText("150 dpi"));
  const TScanRequest r = form.Request();
  EXPECT_EQ(r.Device, "test:1");
  EXPECT_EQ(r.Mode, "Color");
  EXPECT_EQ(r.Resolution, 150);
  EXPECT_FALSE(form.SelectDevice("nosuch:0"));
}

}  // namespace
