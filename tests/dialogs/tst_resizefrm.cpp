// Folivo — multi-page TIFF editor.
// The resize dialog: captions and lists, first-use defaults, settings written
// on OK only, stored values out of range, the typed size, the quick sizes.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "dialogs/resizefrm.h"
#include "platform/inifile.h"
#include "platform/widgets/spinedit.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {
QString U(const char* s) {
  return QString::fromUtf8(s);
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

QStringList U(std::initializer_list<const char*> list) {
  QStringList items;
  for (const char* s : list) items << U(s);
  return items;
}

// Truncate makes the file hold exactly these bytes, and the section header is added by the caller,
// so each data row becomes a whole Resize section.
void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}
}  // namespace

// Runs the resize dialog against a settings file in a private temporary folder, with scripted
// prompts installed so messages are recorded rather than shown.
class TestResizeForm : public QObject {
  Q_OBJECT

 private:
  // One folder serves the whole test object; init deletes the settings file before each test so
  // each test starts as a first use.
  QTemporaryDir dir_;
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }

 private slots:
  // Runs before each test function: removing the file gives first-use defaults, and the recorder
  // is reset before it is installed so Asked holds only this test's prompts.
  void init() {
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  // Uninstalls the recorder after each test so no later prompt reaches it.
  void cleanup() { TUserPrompts::Install(nullptr); }

  void captionsListsAndFirstUseDefaults() {
    TResizeForm form(Ini());
    QCOMPARE(form.windowTitle(), U("页面缩放"));
    // The dialog keeps one size: equal minimum and maximum sizes mean it cannot be resized.
    QCOMPARE(form.size(), QSize(413, 227));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QStringList groups;
    // Titles are gathered in findChildren order, so the expected list also fixes the order the two
    // boxes are found in.
    for (QGroupBox* g : form.findChildren<QGroupBox*>()) groups << g->title();
    QCOMPARE(groups, U({"设置页面的新尺寸", "选项"}));
    const struct {
      const char* name;
      const char* text;
    } labels[] = {{"Label1", "缩放以后页面图像的"},
                  {"Label2", "边长为"},
                  {"Label3", "像素"},
                  {"Label4", "重新采样方法"},
                  {"Label5", "适用条件"}};
    // Each label is found by object name; QVERIFY2 ends the test with that name if the label is
    // missing, before any use of a null pointer.
    for (const auto& l : labels) {
      auto* label = form.findChild<QLabel*>(l.name);
      QVERIFY2(label, l.name);
      QCOMPARE(label->text(), U(l.text));
    }
    QCOMPARE(form.sbQuickSize->text(), U("快速设置"));
    QCOMPARE(form.BitBtn1->text(), U("确定"));
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.BitBtn2->text(), U("取消"));
    QCOMPARE(Items(form.cbWhichSide), U({"较长的边", "较短的边", "横边", "竖边"}));
    // The list has 13 entries: index 7 is the first-use choice and 12 the last, which stored
    // settings may still select.
    QCOMPARE(Items(form.cbSample),
             U({"Hermite", "Bell", "BSpline", "Lanczos3", "Mitchell", "Nearest", "Bilinear",
                "Bicubic（高画质推荐）", "Triangle", "Linear", "FastLinear（高速度推荐）",
                "ProjectBW（黑底白字推荐）", "ProjectWB（白底黑字推荐）"}));
    QCOMPARE(Items(form.cbApplyOption),
             U({"处理所有大小的图片", "仅缩小较大尺寸的图片", "仅放大较小尺寸的图片"}));
    for (QComboBox* box : {form.cbWhichSide, form.cbSample, form.cbApplyOption})
      QVERIFY(!box->isEditable());
    // The size runs from 10 to 10000 in steps of 10; the clamping cases below use these two
    // bounds.
    QCOMPARE(form.RxToSize->minimum(), 10);
    QCOMPARE(form.RxToSize->maximum(), 10000);
    QCOMPARE(form.RxToSize->singleStep(), 10);
    // First use: the longer side, 2048 pixels, bicubic, every page.
    QCOMPARE(form.WhichSide(), 0);
    QCOMPARE(form.ToSize(), 2048);
    QCOMPARE(form.SampleMethod(), 7);
    QCOMPARE(form.ApplyOption(), 0);
  }

  void settingsRoundTripOnOkOnly() {
    {
      TResizeForm form(Ini());
      form.cbWhichSide->setCurrentIndex(3);
      form.RxToSize->setValue(1280);
      form.cbSample->setCurrentIndex(12);
      form.cbApplyOption->setCurrentIndex(2);
      // reject is the Cancel path; the check below shows that nothing was written, since no file
      // existed before.
      form.reject();
    }
    QVERIFY(!QFile::exists(Ini()));
    {
      TResizeForm form(Ini());
      form.cbWhichSide->setCurrentIndex(1);
      form.RxToSize->setValue(1280);
      form.cbSample->setCurrentIndex(10);
      form.cbApplyOption->setCurrentIndex(1);
      // accept is the OK path and writes the Resize section; the braces destroy the form before
      // the file is read.
      form.accept();
    }
    // A default of -1 makes a missing key fail the comparison instead of matching by chance.
    const TIniFile ini(Ini().toStdString());
    QCOMPARE(ini.ReadInteger("Resize", "WhichSide", -1), 1);
    QCOMPARE(ini.ReadInteger("Resize", "ToSize", -1), 1280);
    QCOMPARE(ini.ReadInteger("Resize", "SampleMethod", -1), 10);
    QCOMPARE(ini.ReadInteger("Resize", "ApplyOption", -1), 1);
    TResizeForm again(Ini());
    QCOMPARE(again.WhichSide(), 1);
    QCOMPARE(again.ToSize(), 1280);
    QCOMPARE(again.SampleMethod(), 10);
    QCOMPARE(again.ApplyOption(), 1);
  }

  // Each row stores a partial section; a value outside its range is clamped for the size but falls
  // back to the first-use default for a list index.
  void storedValuesOutOfRange_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sample");
    QTest::addColumn<int>("apply");
    // ToSize 5 is clamped up to 10, while WhichSide -1 is not clamped but reset to 0.
    QTest::newRow("too small") << QByteArray("ToSize=5\r\nWhichSide=-1\r\n") << 0 << 10 << 7 << 0;
    // 20000 becomes 10000; SampleMethod 13 is one past the last index and falls back to 7.
    QTest::newRow("too large") << QByteArray("ToSize=20000\r\nSampleMethod=13\r\n") << 0 << 10000
                               << 7 << 0;
    // Text that is no number gives the default, 2048 for the size, while the valid WhichSide 2 is
    // kept.
    QTest::newRow("not numbers") << QByteArray("ToSize=abc\r\nApplyOption=x\r\nWhichSide=2\r\n")
                                 << 2 << 2048 << 7 << 0;
    // WhichSide 4 and ApplyOption 3 are one past their lists and become 0; SampleMethod 12 is the
    // last index and stays.
    QTest::newRow("lists past their ends")
        << QByteArray("WhichSide=4\r\nApplyOption=3\r\nSampleMethod=12\r\n") << 0 << 2048 << 12
        << 0;
  }
  void storedValuesOutOfRange() {
    QFETCH(QByteArray, section);
    QFETCH(int, side);
    QFETCH(int, size);
    QFETCH(int, sample);
    QFETCH(int, apply);
    WriteAll(Ini(), "[Resize]\r\n" + section);
    TResizeForm form(Ini());
    QCOMPARE(form.WhichSide(), side);
    QCOMPARE(form.ToSize(), size);
    QCOMPARE(form.SampleMethod(), sample);
    QCOMPARE(form.ApplyOption(), apply);
  }

  // Typed text is brought into the range when the field is left; text that
  // is no number counts as the minimum.
  void typedSizeIsTakenOnLeaving_data() {
    // value is what ToSize returns after the field is left, shown is the text the edit then
    // displays.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("in range") << "1500" << 1500 << "1500";
    QTest::newRow("above") << "99999" << 10000 << "10000";
    QTest::newRow("below") << "5" << 10 << "10";
    QTest::newRow("empty") << "" << 10 << "10";
    // The letters are refused as they are typed, so only 12 reaches the field and is kept because
    // it is in range.
    QTest::newRow("letters refused") << "12ab" << 12 << "12";
    // Only five digits are taken, so 12345 remains and is then clamped to 10000.
    QTest::newRow("six digits cut to five") << "123456" << 10000 << "10000";
  }
  void typedSizeIsTakenOnLeaving() {
    QFETCH(QString, typed);
    QFETCH(int, value);
    QFETCH(QString, shown);
    TResizeForm form(Ini());
    // The form must be shown and exposed so that key events and focus changes really reach the
    // edit.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The spin edit's inner line edit gets the keys; select-all plus Delete clears the 2048
    // already there.
    QLineEdit* edit = form.RxToSize->findChild<QLineEdit*>();
    form.RxToSize->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    // Moving focus away is what makes the form take the typed text; QTRY_VERIFY waits until the
    // focus change has been processed.
    form.cbSample->setFocus();
    QTRY_VERIFY(!form.RxToSize->hasFocus());
    QCOMPARE(form.ToSize(), value);
    QCOMPARE(edit->text(), shown);
    form.accept();
  }

  void quickSizes() {
    TResizeForm form(Ini());
    const QList<QAction*> entries = form.PopupMenu1->actions();
    QStringList captions;
    QList<int> tags;
    for (QAction* a : entries) {
      captions << a->text();
      // Each entry's size comes from its tag property, not from its caption, which for 800 starts
      // with a space.
      tags << a->property("tag").toInt();
    }
    QCOMPARE(captions, U({"3508像素（A4高度）", "2480像素（A4宽度）", "2048像素", "1280像素",
                          "1024像素", " 800像素"}));
    QCOMPARE(tags, (QList<int>{3508, 2480, 2048, 1280, 1024, 800}));
    for (int i = 0; i < entries.size(); ++i) {
      // trigger runs the same action as a menu click; ToSize must follow every tag in turn, from
      // 3508 down to 800.
      entries[i]->trigger();
      QCOMPARE(form.ToSize(), tags[i]);
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.sbQuickSize, Qt::LeftButton);
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    // The menu's top-left corner must sit at the button's bottom-left corner, in global
    // coordinates.
    const QPoint below = form.sbQuickSize->mapToGlobal(QPoint(0, form.sbQuickSize->height()));
    QCOMPARE(form.PopupMenu1->pos(), below);
    form.PopupMenu1->hide();
  }

  void failedWriteIsReportedInChinese() {
    // A folder where the settings file should be: it cannot be written.
    QVERIFY(QDir().mkpath(Ini()));
    {
      TResizeForm form(Ini());
      form.accept();
    }
    // The folder is removed before the checks, so a failed comparison does not leave a folder that
    // init's QFile::remove would not delete.
    QDir(Ini()).removeRecursively();
    // Exactly one recorded prompt means the failed write is reported once, as an error.
    QCOMPARE(prompts_.Asked.size(), size_t{1});
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QVERIFY(prompts_.Asked[0].Text.startsWith(U("无法写入设置文件：")));
  }
};

QTEST_MAIN(TestResizeForm)
#include "tst_resizefrm.moc"
