// Folivo — multi-page TIFF editor.
// The browser's options: the 4 : 3 sample and its slider, the two pages, the
// folder edit, the switches acting at once, and what OK writes.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "browser/browserfrm.h"
#include "browser/browseroptionfrm.h"
#include "fakehost.h"
#include "platform/inifile.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;
using namespace folivo::test;

class TestBrowserOptionForm : public QObject {
  Q_OBJECT

 private:
  // Holds the settings file for the whole class; the directory is shared by every test, so init
  // deletes the file rather than relying on a fresh directory.
  QTemporaryDir dir_;
  // Answers folder requests in the order of its FolderAnswers queue.
  TScriptedPrompts prompts_;
  TFakeHost host_;

 private slots:
  // Each test starts with no settings file and an empty prompt script, so anything read back was
  // written by that test alone.
  void init() {
    host_.Settings = dir_.filePath("folivo.ini");
    QFile::remove(host_.Settings);
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Removes the global prompt hook so it never points at prompts_ outside a test.
  void cleanup() { TUserPrompts::Install(nullptr); }

  // The sample is slider percent of 240 wide, truncated, and three quarters of that high, kept
  // centred on about (172, 110). For example, 33 gives 79.2, so 79 wide and 59 high at left 132.
  void sliderAndSample_data() {
    QTest::addColumn<int>("slider");
    QTest::addColumn<QRect>("sample");  // in the sample's group
    QTest::newRow("50") << 50 << QRect(112, 65, 120, 90);
    QTest::newRow("33") << 33 << QRect(132, 80, 79, 59);
    QTest::newRow("20, the smallest") << 20 << QRect(148, 92, 48, 36);
    QTest::newRow("100, the largest") << 100 << QRect(52, 20, 240, 180);
  }
  // The inner scope destroys the form before the settings are read, and OK stores the sample's
  // width and height rather than the slider value, so both are compared against the expected
  // rectangle.
  void sliderAndSample() {
    QFETCH(int, slider);
    QFETCH(QRect, sample);
    TBrowserForm browser(host_);
    {
      TBrowserOptionForm options(browser, TBrowserOptionForm::ThumbnailPage);
      options.Slider()->setValue(slider);
      QCOMPARE(options.SampleGeometry(), sample);
      options.accept();
    }
    TIniFile ini(host_.Settings.toStdString());
    QCOMPARE(ini.ReadInteger("BrowserForm", "CusThumbWidth", 0), sample.width());
    QCOMPARE(ini.ReadInteger("BrowserForm", "CusThumbHeight", 0), sample.height());
  }

  // The slider starts at the stored width times 100 over 240, rounded half to even and clamped to
  // 20..100. So 120 gives 50, 150 gives 62.5 then 62, and 300 gives 125 then 100.
  void theSliderStartsFromTheCustomWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("slider");
    QTest::newRow("300 is more than the largest") << 300 << 100;
    QTest::newRow("240") << 240 << 100;
    QTest::newRow("120") << 120 << 50;
    QTest::newRow("150: 62.5 rounds to even") << 150 << 62;
    QTest::newRow("30 is less than the smallest") << 30 << 20;
  }
  void theSliderStartsFromTheCustomWidth() {
    QFETCH(int, width);
    QFETCH(int, slider);
    {
      TIniFile ini(host_.Settings.toStdString());
      ini.WriteInteger("BrowserForm", "CusThumbWidth", width);
      ini.WriteInteger("BrowserForm", "CusThumbHeight", 50);
    }
    TBrowserForm browser(host_);
    TBrowserOptionForm options(browser, TBrowserOptionForm::ThumbnailPage);
    QCOMPARE(options.Slider()->value(), slider);
    // The stored height of 50 is ignored, because the sample keeps its 4 : 3 shape from the width
    // alone.
    QCOMPARE(options.SampleWidth() * 3 / 4, options.SampleHeight());
  }

  // Tab 0 is the thumbnail page and tab 1 the interface page. The page not asked for is hidden,
  // and the asked-for page becomes current.
  void onlyThePageAskedForShows() {
    TBrowserForm browser(host_);
    TBrowserOptionForm thumbs(browser, TBrowserOptionForm::ThumbnailPage);
    QVERIFY(thumbs.Pages()->isTabVisible(0) && !thumbs.Pages()->isTabVisible(1));
    TBrowserOptionForm ui(browser, TBrowserOptionForm::InterfacePage);
    QVERIFY(!ui.Pages()->isTabVisible(0) && ui.Pages()->isTabVisible(1));
    QCOMPARE(ui.Pages()->currentIndex(), 1);
  }

  // StartDirIndex 1 checks radio 1 with the folder edit disabled. Only radio 2 enables the edit
  // and its browse button.
  void theFolderEditFollowsTheChoice() {
    {
      TIniFile ini(host_.Settings.toStdString());
      ini.WriteInteger("BrowserForm", "StartDirIndex", 1);
      ini.WriteString("BrowserForm", "StartDirectory", "/data/in");
    }
    TBrowserForm browser(host_);
    {
      TBrowserOptionForm options(browser, TBrowserOptionForm::InterfacePage);
      QVERIFY(options.Radio(1)->isChecked());
      QCOMPARE(options.FolderEdit()->text(), QString("/data/in"));
      QVERIFY(!options.FolderEdit()->isEnabled());
      options.Radio(2)->setChecked(true);
      QVERIFY(options.FolderEdit()->isEnabled() && options.FolderButton()->isEnabled());
      // The answer must be queued before the click, since the button asks the installed prompts
      // for a folder and puts the reply in the edit.
      prompts_.FolderAnswers.push_back("/data/picked");
      options.FolderButton()->click();
      QCOMPARE(options.FolderEdit()->text(), QString("/data/picked"));
      options.Radio(0)->setChecked(true);
      QVERIFY(!options.FolderEdit()->isEnabled());
      options.ShowTextBox()->setChecked(false);
      options.accept();
    }
    // The text is stored whatever the choice.
    TIniFile ini(host_.Settings.toStdString());
    QCOMPARE(ini.ReadString("BrowserForm", "StartDirectory", ""), std::string("/data/picked"));
    QCOMPARE(ini.ReadInteger("BrowserForm", "StartDirIndex", -1), 0);
    QVERIFY(!ini.ReadBool("BrowserForm", "ShowText", true));
    // ShowPreview was never touched, yet it reads back true against a false default, so OK writes
    // this switch as well.
    QVERIFY(ini.ReadBool("BrowserForm", "ShowPreview", false));
  }

  // Init deleted the settings file, so missing keys after reject show that cancel writes neither
  // this page's values nor the thumbnail page's.
  void cancelWritesNothing() {
    TBrowserForm browser(host_);
    {
      TBrowserOptionForm options(browser, TBrowserOptionForm::InterfacePage);
      options.Radio(2)->setChecked(true);
      options.reject();
    }
    TIniFile ini(host_.Settings.toStdString());
    QVERIFY(!ini.ValueExists("BrowserForm", "StartDirIndex"));
    QVERIFY(!ini.ValueExists("BrowserForm", "CusThumbWidth"));
  }

  // The picture has the largest sample size, 240 by 180. It must contain many mid-gray hatch
  // pixels and more than 200 white pixels from row 55 down.
  void samplePictureIsHatchedWithText() {
    const QImage picture = TBrowserOptionForm::SamplePicture(QFont());
    QCOMPARE(picture.size(), QSize(240, 180));
    int hatch = 0, white = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 240; ++x) {
        const QRgb c = picture.pixel(x, y);
        if (c == qRgb(128, 128, 128)) ++hatch;
        if (c == qRgb(255, 255, 255) && y >= 55) ++white;
      }
    QVERIFY(hatch > 1000);
    QVERIFY(white > 200);
  }
};

QTEST_MAIN(TestBrowserOptionForm)
#include "tst_browseroptionfrm.moc"
