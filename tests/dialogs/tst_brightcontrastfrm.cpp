// Folivo — multi-page TIFF editor.
// The brightness, contrast and gamma dialog: texts and ranges, the value
// labels, preview only when a change is finished, reset, the page put back,
// and the adjustment equal to the engine's operations.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <vector>

#include "dialogs/brightcontrastfrm.h"
#include "platform/widgets/userprompts.h"
#include "processing/imageproc.h"
#include "processing/tone.h"
#include "processing/viewstate.h"
#include "tests/processing/fixtures.h"

using namespace folivo;

namespace {
// Turns a UTF-8 literal into a QString, so captions with non-ASCII text can be compared with the
// strings the widgets hold.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Records what the dialog does to a page view: OnChanged counts the repaints, and ShowProgress
// keeps the progress values in the order they were reported.
struct TView {
  TViewState state;
  int repaints = 0;
  std::vector<int> progress;
  // Each call rebinds state.OnChanged and hands out lambdas that capture this, so the TView must
  // stay where it is and outlive every form built from it. Calling Target again for a second form
  // installs the same counter again.
  TPreviewTarget Target() {
    state.OnChanged = [this] { ++repaints; };
    TPreviewTarget t;
    t.View = &state;
    t.ShowProgress = [this](int p) { progress.push_back(p); };
    return t;
  }
};

// The engine's brightness and contrast, then gamma on red, green and blue,
// on a copy of page.
void Expected(const TIEBitmap& page, int brightness, int contrast, double gamma, TIEBitmap& out) {
  // A private TViewState keeps the reference computation off the view under test. The engine
  // functions reach its bitmap through the TImageProc bound to it.
  TViewState v;
  v.Bitmap.Assign(page);
  TImageProc proc(v);
  proc.AutoUndo = false;
  AdjustBrightnessContrastSaturation(proc, brightness, contrast, 0);
  GammaCorrect(proc, gamma, 7);
  out.Assign(v.Bitmap);
}
}  // namespace

class TestBrightContrastForm : public QObject {
  Q_OBJECT

 private slots:
  // Checks the opening state: a fixed size (minimum equals maximum), each caption's buddy slider
  // with its range and start value, and the first texts of the value labels. Gamma opens at slider
  // 100 with the one-decimal text 1.0, while later updates use two decimals, as valueLabels shows.
  void textsAndRanges() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 8, 8, ie24RGB, 1);
    TBrightContrastForm form(view.Target());
    QCOMPARE(form.windowTitle(), U("亮度/对比度/Gamma"));
    QCOMPARE(form.size(), QSize(409, 171));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    const struct {
      const char* label;
      const char* text;
      QSlider* slider;
      int low, high, start;
      QLabel* value;
      const char* shown;
    } rows[] = {
        {"Label2", "亮度(&B)", form.BrightSlider, -100, 512, 0, form.lblBright, "0"},
        {"Label3", "对比度(&C)", form.ContrastSlider, -100, 100, 0, form.lblContrast, "0"},
        {"Label4", "&Gamma值", form.GammaSlider, 10, 190, 100, form.lblGamma, "1.0"},
    };
    for (const auto& r : rows) {
      auto* label = form.findChild<QLabel*>(r.label);
      QVERIFY2(label, r.label);
      QCOMPARE(label->text(), U(r.text));
      QCOMPARE(label->buddy(), r.slider);
      QCOMPARE(r.slider->minimum(), r.low);
      QCOMPARE(r.slider->maximum(), r.high);
      QCOMPARE(r.slider->value(), r.start);
      QCOMPARE(r.slider->singleStep(), 1);
      QCOMPARE(r.slider->orientation(), Qt::Horizontal);
      QCOMPARE(r.value->text(), U(r.shown));
    }
    QCOMPARE(form.sbReset->text(), U("复位"));
    QCOMPARE(form.BitBtn1->text(), U("确定"));
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.BitBtn2->text(), U("取消"));
    // The getters give the raw slider values for brightness and contrast. For gamma they give the
    // mapped value, so slider 100 gives 1.0f.
    QCOMPARE(form.Brightness(), 0);
    QCOMPARE(form.Contrast(), 0);
    QCOMPARE(form.Gamma(), 1.0f);
  }

  // The brightness and contrast texts fit value × 100 / 255 cut toward zero: 512 gives 200.78,
  // shown as 200; -100 gives -39.2, shown as -39; contrast -3 gives -1.17, shown as -1.
  void valueLabels() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 8, 8, ie24RGB, 1);
    TBrightContrastForm form(view.Target());
    const struct {
      QSlider* slider;
      int value;
      QLabel* label;
      const char* shown;
    } cases[] = {
        {form.BrightSlider, 512, form.lblBright, "200"},
        {form.BrightSlider, -100, form.lblBright, "-39"},
        {form.BrightSlider, 1, form.lblBright, "0"},
        {form.BrightSlider, 255, form.lblBright, "100"},
        {form.ContrastSlider, 100, form.lblContrast, "39"},
        {form.ContrastSlider, -3, form.lblContrast, "-1"},
        {form.GammaSlider, 10, form.lblGamma, "10.00"},
        {form.GammaSlider, 190, form.lblGamma, "0.10"},
        {form.GammaSlider, 99, form.lblGamma, "1.01"},
        {form.GammaSlider, 101, form.lblGamma, "0.91"},
        {form.GammaSlider, 50, form.lblGamma, "2.00"},
        {form.GammaSlider, 100, form.lblGamma, "1.00"},
    };
    // The gamma texts fit 100 / v up to slider 100 and 10 / (v − 90) above it, and both give 1.00
    // at 100. So slider 50 gives 2.00, 101 gives 10 / 11 = 0.91, and 190 gives 0.10.
    for (const auto& c : cases) {
      c.slider->setValue(c.value);
      QCOMPARE(c.label->text(), U(c.shown));
    }
    // GammaFromSlider uses the same split: 110 gives 10 / 20 = 0.5, and 40 gives 100 / 40 = 2.5.
    QCOMPARE(GammaFromSlider(110), 0.5f);
    QCOMPARE(GammaFromSlider(100), 1.0f);
    QCOMPARE(GammaFromSlider(40), 2.5f);
    // The getters read the last value each slider got in the loop: gamma back at 100, brightness
    // 255 and contrast -3.
    QCOMPARE(form.Gamma(), 1.0f);
    QCOMPARE(form.Brightness(), 255);
    QCOMPARE(form.Contrast(), -3);
  }

  // A value set by the program only updates the label; the keyboard, or
  // letting the thumb go, previews from the saved page.
  void previewWhenAChangeIsFinished() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 30, 20, ie24RGB, 4);
    TIEBitmap opening;
    opening.Assign(view.state.Bitmap);
    TBrightContrastForm form(view.Target());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A value set from code must not preview: after pending events run there is still no repaint
    // and the page is unchanged.
    form.BrightSlider->setValue(40);
    QCoreApplication::processEvents();
    QCOMPARE(view.repaints, 0);
    QVERIFY(test::SamePixels(view.state.Bitmap, opening));

    form.BrightSlider->setFocus();
    // A key press counts as a finished change. QTRY_COMPARE lets the repaint arrive through the
    // event loop before the count is checked.
    QTest::keyClick(form.BrightSlider, Qt::Key_Right);
    QCOMPARE(form.Brightness(), 41);
    QTRY_COMPARE(view.repaints, 1);
    TIEBitmap expected;
    // The preview must equal the engine's result on the opening page with brightness 41, contrast
    // 0 and gamma 1.0.
    Expected(opening, 41, 0, 1.0, expected);
    QVERIFY(test::SamePixels(view.state.Bitmap, expected));

    // The gamma change made from code only updates its label. Releasing the contrast thumb then
    // previews with all three current values, so gamma 2.0 (slider 50) is part of the expected
    // page, and exactly one more repaint follows.
    form.GammaSlider->setValue(50);
    form.ContrastSlider->setSliderDown(true);
    form.ContrastSlider->setValue(30);
    form.ContrastSlider->setSliderDown(false);  // the thumb let go
    QCOMPARE(view.repaints, 2);
    Expected(opening, 41, 30, 2.0, expected);
    QVERIFY(test::SamePixels(view.state.Bitmap, expected));
    // The saved page stays the opening page: previews do not pile up.
    QVERIFY(test::SamePixels(form.SavedPage(), opening));
    QVERIFY(!view.progress.empty());
  }

  void resetPutsTheSavedPageBackWithoutPreview() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 30, 20, ie24RGB, 6);
    TIEBitmap opening;
    opening.Assign(view.state.Bitmap);
    TBrightContrastForm form(view.Target());
    form.BrightSlider->setValue(100);
    form.GammaSlider->setValue(70);
    // Calling the slot directly runs a preview with brightness 100 and gamma slider 70 (100 / 70 ≈
    // 1.43), so the page differs from the opening page before reset.
    form.BrightSliderChanged();
    QVERIFY(!test::SamePixels(view.state.Bitmap, opening));
    const size_t progressBefore = view.progress.size();
    // Reset puts the saved page back and returns the moved sliders to 0 and 100. The progress
    // count stays the same, which shows no adjustment ran.
    form.sbReset->click();
    QVERIFY(test::SamePixels(view.state.Bitmap, opening));
    QCOMPARE(view.progress.size(), progressBefore);  // no adjustment ran
    QCOMPARE(form.BrightSlider->value(), 0);
    QCOMPARE(form.GammaSlider->value(), 100);
    QCOMPARE(form.lblBright->text(), U("0"));
    QCOMPARE(form.lblGamma->text(), U("1.00"));
    // The contrast slider never moved: its label keeps its first text.
    QCOMPARE(form.lblContrast->text(), U("0"));
    // On a second form only brightness moves. Reset sets gamma to 100, which it already holds, so
    // QSlider emits no change and the label keeps its opening text 1.0 rather than 1.00.
    TBrightContrastForm untouched(view.Target());
    untouched.BrightSlider->setValue(10);
    untouched.sbReset->click();
    QCOMPARE(untouched.lblGamma->text(), U("1.0"));
  }

  void cancelPathRestoresTheOpeningPage() {
    TView view;
    // A 1-bit page: previews make it 24-bit, putting back returns the page itself.
    test::MakeBits(view.state.Bitmap, {"#..#.##.", "..##..#.", "########"});
    TIEBitmap opening;
    opening.Assign(view.state.Bitmap);
    TBrightContrastForm form(view.Target());
    // Each preview replaces the page that is shown. After the switch to 24-bit, RestorePage must
    // still give back the opening pixels.
    for (int b : {50, -20, 300}) {
      form.BrightSlider->setValue(b);
      form.BrightSliderChanged();
    }
    QCOMPARE(view.state.Bitmap.PixelFormat(), ie24RGB);
    form.RestorePage();
    QVERIFY(test::SamePixels(view.state.Bitmap, opening));
  }

  // The command's pass gives the view's own page; neutral settings still run
  // both operations (the engine's result, not a shortcut).
  void adjustmentOfTheViewsOwnPage() {
    // gammaSlider and gamma are paired by the slider mapping: 100 gives 1.0, 130 gives 10 / 40 =
    // 0.25, and 10 gives 100 / 10 = 10.0. Brightness 512 and contrast -100 are the ends of their
    // sliders.
    const struct {
      int brightness, contrast, gammaSlider;
      double gamma;
    } cases[] = {{0, 0, 100, 1.0}, {-60, 45, 130, 0.25}, {512, -100, 10, 10.0}};
    for (const auto& c : cases) {
      // Each case builds a fresh view from the same seed, so no earlier case leaves its result on
      // the page.
      TView view;
      test::MakeRandom(view.state.Bitmap, 41, 13, ie24RGB, 8);
      TIEBitmap page, expected;
      page.Assign(view.state.Bitmap);
      TBrightContrastForm form(view.Target());
      form.BrightSlider->setValue(c.brightness);
      form.ContrastSlider->setValue(c.contrast);
      form.GammaSlider->setValue(c.gammaSlider);
      // ApplyAdjustment gets the view's own bitmap, and its result must match the engine run on a
      // separate copy.
      form.ApplyAdjustment(view.state.Bitmap);
      Expected(page, c.brightness, c.contrast, c.gamma, expected);
      QVERIFY(test::SamePixels(view.state.Bitmap, expected));
    }
  }

  // A failing preview is shown and the dialog goes on.
  void previewFailuresAreShown() {
    // RunPreview reports failures through the installed prompts: bad_alloc gives a fixed message,
    // and other exceptions give the prefix plus what(). A body that returns normally raises no
    // prompt, which is why exactly two entries are expected.
    TScriptedPrompts prompts;
    TUserPrompts::Install(&prompts);
    RunPreview(nullptr, [] { throw std::bad_alloc(); });
    RunPreview(nullptr, [] { throw std::runtime_error("page too large"); });
    bool ran = false;
    RunPreview(nullptr, [&] { ran = true; });
    // The prompts are uninstalled before any check, because a failing QVERIFY returns at once and
    // would leave this stack object installed.
    TUserPrompts::Install(nullptr);
    QVERIFY(ran);
    QCOMPARE(prompts.Asked.size(), size_t{2});
    QCOMPARE(prompts.Asked[0].Kind, TPromptKind::Error);
    QCOMPARE(prompts.Asked[0].Text, U("内存不足，无法预览。"));
    QCOMPARE(prompts.Asked[1].Text, U("预览失败：page too large"));
  }
};

QTEST_MAIN(TestBrightContrastForm)
#include "tst_brightcontrastfrm.moc"
