// Folivo — multi-page TIFF editor.
// The deskew dialog: captions, defaults, the precision steps, settings and
// the skip flag on OK only, stored values out of range.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/correctfrm.h"
#include "platform/inifile.h"
#include "platform/widgets/spinedit.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;

namespace {
// Turns a UTF-8 literal into a QString, so the non-ASCII captions can be compared with widget
// texts.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Writes the exact bytes, CRLF included, so tests can seed the ini with values the dialog itself
// would never store.
void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Gives an empty array when the file is missing, so the contains() checks then fail instead of
// erroring.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestCorrectForm : public QObject {
  Q_OBJECT

 private:
  // One temporary directory serves every slot. init deletes the ini, so each test starts with no
  // stored settings.
  QTemporaryDir dir_;
  // Reset and installed before each test and uninstalled after it, so no test sees prompts
  // recorded by another.
  TScriptedPrompts prompts_;
  QString Ini() const { return dir_.filePath("folivo.ini"); }

 private slots:
  // Qt Test runs this before every test function and before every data row.
  void init() {
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  // With no ini the dialog opens at Range 5 and precision index 1, whose step is 0.5. The window
  // is fixed-size, since its minimum equals its maximum.
  void captionsAndDefaults() {
    bool skip = false;
    TCorrectForm form(Ini(), skip);
    QCOMPARE(form.windowTitle(), U("倾斜校正"));
    QCOMPARE(form.size(), QSize(473, 183));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.findChild<QGroupBox*>()->title(), U("参数"));
    const struct {
      const char* name;
      const char* text;
    } labels[] = {
        {"Label1", "本功能可以把扫描倾斜的图像加以识别后，自动旋转并裁剪，以实现自动的角度校正。"},
        {"Label2", "识别的最大角度 （±）"},
        {"Label3", "注：如果倾斜角度较大，可调增此参数以扩大识别范围，但会影响速度。"},
        {"Label4", "识别精度"}};
    for (const auto& l : labels) {
      auto* label = form.findChild<QLabel*>(l.name);
      QVERIFY2(label, l.name);
      QCOMPARE(label->text(), U(l.text));
    }
    QCOMPARE(form.cbDontPrompt->text(), U("本次运行不再提示此参数窗口"));
    QVERIFY(!form.cbDontPrompt->isChecked());
    QCOMPARE(form.BitBtn1->text(), U("确定"));
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.BitBtn2->text(), U("取消"));
    QStringList items;
    for (int i = 0; i < form.cbPrecision->count(); ++i) items << form.cbPrecision->itemText(i);
    QCOMPARE(items, (QStringList{U("高 （较慢）"), U("中"), U("低 （较快）")}));
    QVERIFY(!form.cbPrecision->isEditable());
    // These bounds, 3 to 30, are the limits that stored and typed values are clamped to in the
    // tests below.
    QCOMPARE(form.rseRange->minimum(), 3);
    QCOMPARE(form.rseRange->maximum(), 30);
    QCOMPARE(form.Range(), 5);
    QCOMPARE(form.Precision(), 1);
    QCOMPARE(form.Step(), 0.5);
  }

  // Combo index 0, 1 and 2 map to steps 0.1, 0.5 and 1.0, so the first entry is the finest search.
  void precisionSteps() {
    bool skip = false;
    TCorrectForm form(Ini(), skip);
    const double steps[] = {0.1, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
      form.cbPrecision->setCurrentIndex(i);
      QCOMPARE(form.Step(), steps[i]);
    }
  }

  // Each scope destroys its form before the checks run. Cancel writes nothing and leaves skip
  // false even with the box ticked. OK stores Range and the precision index, and skip turns true
  // only on OK with the box ticked.
  void settingsAndSkipFlagOnOkOnly() {
    bool skip = false;
    {
      TCorrectForm form(Ini(), skip);
      form.rseRange->setValue(12);
      form.cbPrecision->setCurrentIndex(0);
      form.cbDontPrompt->setChecked(true);
      form.reject();
    }
    QVERIFY(!skip);
    QVERIFY(!QFile::exists(Ini()));
    {
      TCorrectForm form(Ini(), skip);
      form.rseRange->setValue(12);
      form.cbPrecision->setCurrentIndex(2);
      form.accept();
    }
    QVERIFY(!skip);  // not ticked
    const QByteArray written = ReadAll(Ini());
    QVERIFY2(written.contains("Precision=2"), written);  // the index, not the text
    QVERIFY2(written.contains("Range=12"), written);
    {
      TCorrectForm form(Ini(), skip);
      QCOMPARE(form.Range(), 12);
      QCOMPARE(form.Precision(), 2);
      form.cbDontPrompt->setChecked(true);
      form.accept();
    }
    QVERIFY(skip);
    // The flag is never written.
    QVERIFY(!ReadAll(Ini()).contains("DontPrompt"));
    // The section holds exactly two keys, Range and Precision.
    QCOMPARE(TIniFile(Ini().toStdString()).ReadSection("Correct").size(), size_t{2});
  }

  // With the flag set the command marks the dialog OK without showing it:
  // the settings confirmed last are written back unchanged.
  void unshownOkWritesTheSettingsAsLoaded() {
    // The stored Range 44 is clamped to 30 on load, and precision 0 gives step 0.1.
    WriteAll(Ini(), "[Correct]\r\nRange=44\r\nPrecision=0\r\n");
    bool skip = true;
    {
      TCorrectForm form(Ini(), skip);
      // setResult marks the dialog OK without calling accept(). The clamped 30 is still what the
      // file holds once the form is destroyed, so the stored values do not depend on the dialog
      // being shown.
      form.setResult(QDialog::Accepted);
      QCOMPARE(form.Range(), 30);
      QCOMPARE(form.Step(), 0.1);
    }
    QVERIFY(skip);
    const TIniFile ini(Ini().toStdString());
    QCOMPARE(ini.ReadInteger("Correct", "Range", -1), 30);
    QCOMPARE(ini.ReadInteger("Correct", "Precision", -1), 0);
  }

  // Each bad key falls back on its own. Range clamps into 3..30, or defaults to 5 when it is not a
  // number. Precision outside 0..2, or not a number, gives 1. The negative-precision row keeps
  // Range 7, so one bad key does not reset the other.
  void storedValuesOutOfRange_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("precision");
    QTest::newRow("range below") << QByteArray("Range=1\r\n") << 3 << 1;
    QTest::newRow("range above") << QByteArray("Range=99\r\n") << 30 << 1;
    QTest::newRow("precision past the list") << QByteArray("Precision=3\r\n") << 5 << 1;
    QTest::newRow("precision negative") << QByteArray("Precision=-1\r\nRange=7\r\n") << 7 << 1;
    QTest::newRow("not numbers") << QByteArray("Precision=high\r\nRange=x\r\n") << 5 << 1;
  }
  void storedValuesOutOfRange() {
    QFETCH(QByteArray, section);
    QFETCH(int, range);
    QFETCH(int, precision);
    WriteAll(Ini(), "[Correct]\r\n" + section);
    bool skip = false;
    TCorrectForm form(Ini(), skip);
    QCOMPARE(form.Range(), range);
    QCOMPARE(form.Precision(), precision);
    // The combo's selected index must agree with Precision() after a bad stored value.
    QCOMPARE(form.cbPrecision->currentIndex(), precision);
  }

  // Typed text is taken and clamped when focus leaves the spin edit: 45 gives 30, and both 2 and
  // empty text give 3, the minimum rather than the default 5. The edit is then rewritten with the
  // result.
  void typedRangeIsTakenOnLeaving() {
    const struct {
      const char* typed;
      int value;
    } cases[] = {{"45", 30}, {"2", 3}, {"", 3}, {"17", 17}};
    for (const auto& c : cases) {
      bool skip = false;
      TCorrectForm form(Ini(), skip);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      // The keys go to the spin edit's inner QLineEdit, where select-all and Delete clear it
      // before the new text is typed.
      QLineEdit* edit = form.rseRange->findChild<QLineEdit*>();
      form.rseRange->setFocus();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, QString::fromLatin1(c.typed));
      form.cbPrecision->setFocus();
      // QTRY_VERIFY waits until the focus change has been delivered before Range is read.
      QTRY_VERIFY(!form.rseRange->hasFocus());
      QVERIFY2(form.Range() == c.value, c.typed);
      QCOMPARE(edit->text(), QString::number(c.value));
    }
  }
};

QTEST_MAIN(TestCorrectForm)
#include "tst_correctfrm.moc"
