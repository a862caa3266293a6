// Folivo — multi-page TIFF editor.
// The levels dialog: layout and texts, the marker rules, the figures the
// markers give on a page, preview on release only, channels, reset, the
// page put back, progress, and the histogram and gradient pictures.
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <vector>

#include "dialogs/levelfrm.h"
#include "processing/levels.h"
#include "processing/viewstate.h"
#include "tests/processing/fixtures.h"

using namespace folivo;

namespace {
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// One row of 256 pixels, pixel x of colour (x, x, x).
void MakeRamp(TIEBitmap& page) {
  std::vector<int> row;
  for (int x = 0; x < 256; ++x) row.push_back(x);
  test::MakeGray24(page, {row, row});
}

// What the view shows at input level x, per colour (red, green, blue).
int At(const TIEBitmap& page, int x, int colour) {
  return page.GetScanline(0)[3 * x + 2 - colour];
}

// A drag of a marker by dx screen pixels, then the release.
void Drag(TLevelForm& form, int tag, int dx) {
  form.ImageMouseDown(tag, QPoint(700, 400));
  form.ImageMouseMove(tag, QPoint(700 + dx / 2, 401));
  form.ImageMouseMove(tag, QPoint(700 + dx, 402));
  form.ImageMouseUp(tag);
}

// The page view: its state, and what the window's progress display heard.
struct TView {
  TViewState state;
  int repaints = 0;
  std::vector<int> progress;
  int restores = 0;
  TPreviewTarget Target() {
    state.OnChanged = [this] { ++repaints; };
    TPreviewTarget t;
    t.View = &state;
    t.ShowProgress = [this](int p) { progress.push_back(p); };
    t.RestoreStatus = [this] { ++restores; };
    return t;
  }
};
}  // namespace

class TestLevelForm : public QObject {
  Q_OBJECT

 private slots:
  void layoutAndTexts() {
    TView view;
    MakeRamp(view.state.Bitmap);
    TLevelForm form(view.Target());
    QCOMPARE(form.windowTitle(), U("色阶调整"));
    QCOMPARE(form.size(), QSize(384, 216));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.lblChannel->text(), U("通道(&C):"));
    QCOMPARE(form.lblChannel->buddy(), form.cbChannel);
    QStringList items;
    for (int i = 0; i < form.cbChannel->count(); ++i) items << form.cbChannel->itemText(i);
    QCOMPARE(items, (QStringList{"RGB", U("R红色通道"), U("G绿色通道"), U("B蓝色通道")}));
    QVERIFY(!form.cbChannel->isEditable());
    QCOMPARE(form.cbChannel->currentIndex(), 0);
    QCOMPARE(form.sbReset->text(), U("复位"));
    QCOMPARE(form.sbReset->geometry(), QRect(288, 10, 86, 22));
    QCOMPARE(form.BitBtn1->text(), U("确定"));
    QVERIFY(form.BitBtn1->isDefault());
    QCOMPARE(form.BitBtn1->geometry(), QRect(291, 151, 86, 25));
    QCOMPARE(form.BitBtn2->text(), U("取消"));
    QCOMPARE(form.BitBtn2->geometry(), QRect(291, 183, 86, 25));
    QCOMPARE(form.Panel11->geometry(), QRect(8, 40, 265, 121));
    QCOMPARE(form.pbLevelMap->size(), QSize(261, 117));
    QCOMPARE(form.bvRule->geometry(), QRect(10, 168, 263, 17));
    QCOMPARE(form.Panel2->geometry(), QRect(8, 195, 265, 17));
    QCOMPARE(form.pbHorGradient->size(), QSize(261, 13));
    QCOMPARE(form.Leftmost(), 0);
    QCOMPARE(form.Rightmost(), 263);
    QCOMPARE(form.imgLow->geometry(), QRect(0, 172, 20, 20));
    QCOMPARE(form.imgGamma->geometry(), QRect(131, 172, 20, 20));
    QCOMPARE(form.imgHigh->geometry(), QRect(263, 172, 20, 20));
    QCOMPARE(form.imgGamma->property("tag").toInt(), 1);
    // Opening counts the histogram and changes nothing on the page.
    QVERIFY(form.Levels().HistogramReady);
    QCOMPARE(form.Levels().Channels[1].Counts[7], 2);
    QCOMPARE(view.repaints, 0);
  }

  // Where each marker may go, and the gamma marker keeping its gamma when
  // the black or white marker moves.
  void markerRules() {
    const struct {
      const char* name;
      std::vector<std::pair<int, int>> drags;  // (tag, dx) in order
      std::array<int, 3> positions;
      float gamma;
    } cases[] = {
        {"black stops 2 before white", {{0, 400}}, {261, 262, 263}, 1.0f},
        {"black stops at the left end", {{0, -50}}, {0, 131, 263}, 1.0f},
        {"white stops 2 after black", {{2, -400}}, {0, 1, 2}, 1.0f},
        {"white stops at the right end", {{2, 50}}, {0, 131, 263}, 1.0f},
        {"gamma stops 2 after black", {{1, -400}}, {0, 2, 263}, 100.0f / 11},
        {"gamma stops 2 before white", {{1, 400}}, {0, 261, 263}, 10.0f / 98},
        {"gamma within a pixel of the middle", {{1, 1}}, {0, 132, 263}, 1.0f},
        {"gamma two left of the middle", {{1, -2}}, {0, 129, 263}, 100.0f / 98},
        {"gamma two right of the middle", {{1, 2}}, {0, 133, 263}, 10.0f / 11},
        {"gamma follows black", {{1, -81}, {0, 20}}, {20, 65, 263}, 100.0f / 44},
        {"gamma follows white", {{1, -81}, {2, -63}}, {0, 37, 200}, 100.0f / 44},
    };
    for (const auto& c : cases) {
      TView view;
      MakeRamp(view.state.Bitmap);
      TLevelForm form(view.Target());
      for (auto [tag, dx] : c.drags) Drag(form, tag, dx);
      QVERIFY2(form.MarkerPositions(0) == c.positions, c.name);
      QVERIFY2(form.imgLow->x() == c.positions[0] && form.imgGamma->x() == c.positions[1] &&
                   form.imgHigh->x() == c.positions[2],
               c.name);
      QVERIFY2(qFuzzyCompare(form.CurrentGamma(), c.gamma), c.name);
    }
  }

  // The levels the markers stand for, seen on the page after the release.
  void figuresOnThePage() {
    const struct {
      const char* name;
      int channel;
      std::vector<std::pair<int, int>> drags;
      std::vector<std::array<int, 4>> map;  // input, red, green, blue out
    } cases[] = {
        {"black marker at 20: black point 19",
         0,
         {{0, 20}},
         {{0, 0, 0, 0},
          {19, 0, 0, 0},
          {20, 1, 1, 1},
          {21, 2, 2, 2},
          {128, 118, 118, 118},
          {255, 255, 255, 255}}},
        {"gamma marker at 50: gamma 100/44",
         0,
         {{1, -81}},
         {{1, 22, 22, 22}, {64, 139, 139, 139}, {128, 188, 188, 188}, {192, 225, 225, 225}}},
        {"red black point 50 only",
         1,
         {{0, 52}},
         {{50, 0, 50, 50}, {51, 1, 51, 51}, {128, 97, 128, 128}, {255, 255, 255, 255}}},
        {"white marker at 261: white point 253",
         0,
         {{2, -2}},
         {{253, 255, 255, 255}, {126, 127, 127, 127}, {0, 0, 0, 0}}},
        {"every marker in its place changes nothing",
         0,
         {{0, 0}, {1, 0}, {2, 0}},
         {{0, 0, 0, 0}, {77, 77, 77, 77}, {200, 200, 200, 200}}},
    };
    for (const auto& c : cases) {
      TView view;
      MakeRamp(view.state.Bitmap);
      TLevelForm form(view.Target());
      form.cbChannel->setCurrentIndex(c.channel);
      for (auto [tag, dx] : c.drags) Drag(form, tag, dx);
      for (const auto& m : c.map)
        for (int colour = 0; colour < 3; ++colour)
          QVERIFY2(At(view.state.Bitmap, m[0], colour) == m[1 + colour],
                   qPrintable(QString("%1: input %2 colour %3 gives %4")
                                  .arg(c.name)
                                  .arg(m[0])
                                  .arg(colour)
                                  .arg(At(view.state.Bitmap, m[0], colour))));
    }
  }

  void previewOnReleaseOnly() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 40, 30, ie24RGB, 5);
    TIEBitmap opening;
    opening.Assign(view.state.Bitmap);
    TLevelForm form(view.Target());
    form.ImageMouseDown(0, QPoint(10, 10));
    form.ImageMouseMove(0, QPoint(60, 10));
    QCOMPARE(form.imgLow->x(), 50);
    QVERIFY(test::SamePixels(view.state.Bitmap, opening));
    QCOMPARE(view.repaints, 0);
    form.ImageMouseUp(0);
    QCOMPARE(view.repaints, 1);
    QVERIFY(!test::SamePixels(view.state.Bitmap, opening));
    QVERIFY(test::SamePixels(form.SavedPage(), opening));
    // A move without a press drags nothing.
    form.ImageMouseMove(2, QPoint(0, 10));
    QCOMPARE(form.imgHigh->x(), 263);
    // Switching channels shows that channel's markers but computes nothing.
    form.cbChannel->setCurrentIndex(2);
    QCOMPARE(form.imgLow->x(), 0);
    QCOMPARE(view.repaints, 1);
    // A click without movement previews again.
    form.ImageMouseDown(1, QPoint(5, 5));
    form.ImageMouseUp(1);
    QCOMPARE(view.repaints, 2);
  }

  // The real mouse reaches the markers: press, move with the button down, release.
  void mouseDragsAMarker() {
    TView view;
    MakeRamp(view.state.Bitmap);
    TLevelForm form(view.Target());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* marker = form.imgLow;
    const QPoint local(10, 10);
    QTest::mousePress(marker, Qt::LeftButton, Qt::NoModifier, local);
    const QPoint to = local + QPoint(20, 3);
    QMouseEvent move(QEvent::MouseMove, to, marker->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(marker, &move);
    QCOMPARE(marker->x(), 20);
    QTest::mouseRelease(marker, Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(form.MarkerPositions(0)[0], 20);
    QCOMPARE(At(view.state.Bitmap, 20, 0), 1);
  }

  // Every channel keeps its markers, and all four apply together.
  void channelsKeepTheirMarkers() {
    TView view;
    MakeRamp(view.state.Bitmap);
    TLevelForm form(view.Target());
    form.cbChannel->setCurrentIndex(1);
    Drag(form, 0, 52);  // red black point 50
    form.cbChannel->setCurrentIndex(3);
    QCOMPARE(form.imgLow->x(), 0);
    Drag(form, 2, -131);  // blue white point 127
    QCOMPARE(form.MarkerPositions(3)[2], 132);
    form.cbChannel->setCurrentIndex(1);
    QCOMPARE(form.imgLow->x(), 52);
    QCOMPARE(form.imgHigh->x(), 263);
    QCOMPARE(At(view.state.Bitmap, 128, 0), 97);
    QCOMPARE(At(view.state.Bitmap, 128, 1), 128);
    QCOMPARE(At(view.state.Bitmap, 64, 2), 129);  // 64 x 255 / 127 = 128.5
    QCOMPARE(At(view.state.Bitmap, 200, 2), 255);
  }

  void resetAndRestore() {
    TView view;
    // A 1-bit page: the preview works on 24 bits, putting back returns the page itself.
    test::MakeBits(view.state.Bitmap, {"#..#.##.", "..##..#."});
    TIEBitmap opening;
    opening.Assign(view.state.Bitmap);
    TLevelForm form(view.Target());
    form.cbChannel->setCurrentIndex(2);
    Drag(form, 2, -200);
    form.cbChannel->setCurrentIndex(0);
    Drag(form, 0, 100);
    QCOMPARE(view.state.Bitmap.PixelFormat(), ie24RGB);
    form.sbReset->click();
    for (int c = 0; c < 4; ++c)
      QVERIFY(form.MarkerPositions(c) == (std::array<int, 3>{0, 131, 263}));
    QCOMPARE(form.CurrentGamma(), 1.0f);
    // Neutral levels: the page's own values, on 24 bits.
    TIEBitmap gray;
    gray.Assign(opening);
    gray.ConvertTo(ie24RGB);
    QVERIFY(test::SamePixels(view.state.Bitmap, gray));
    Drag(form, 1, 40);
    form.RestorePage();
    QVERIFY(test::SamePixels(view.state.Bitmap, opening));
  }

  // The command's pass gives the view's own page as the source.
  void applyToTheViewsOwnPage() {
    TView view;
    test::MakeRandom(view.state.Bitmap, 33, 17, ie24RGB, 9);
    TLevelForm form(view.Target());
    Drag(form, 0, 30);
    Drag(form, 1, 25);
    TIEBitmap fromSaved;
    fromSaved.Assign(view.state.Bitmap);
    test::MakeRandom(view.state.Bitmap, 33, 17, ie24RGB, 9);
    form.ApplyLevels(view.state.Bitmap);
    QVERIFY(test::SamePixels(view.state.Bitmap, fromSaved));
  }

  void progressIsShownAndCleared() {
    TView view;
    // Small enough for one thread, so every row reports.
    test::MakeRandom(view.state.Bitmap, 500, 400, ie24RGB, 3);
    TLevelForm form(view.Target());
    const int restoresAtOpening = view.restores;
    QVERIFY(restoresAtOpening >= 1);
    Drag(form, 0, 10);
    QCOMPARE(view.progress.size(), size_t{100});
    for (size_t i = 1; i < view.progress.size(); ++i)
      QVERIFY(view.progress[i] > view.progress[i - 1]);
    QVERIFY(view.progress.back() < 100);
    QVERIFY(view.restores >= restoresAtOpening + 2);
  }

  void histogramPicture() {
    // 4096 pixels: red mean 16, so columns are cut at 64 samples.
    std::vector<int> values;
    values.insert(values.end(), 4000, 200);
    values.insert(values.end(), 32, 10);
    values.insert(values.end(), 64, 20);
    std::vector<std::vector<int>> rows;
    for (size_t i = 0; i < values.size(); i += 64)
      rows.emplace_back(values.begin() + i, values.begin() + i + 64);
    TIEBitmap page;
    test::MakeGray24(page, rows);
    TLevelsClass levels;
    levels.ComputeHistogram(page);
    const QColor face(212, 208, 200);
    QImage picture(256, 256, QImage::Format_RGB32);
    picture.fill(Qt::red);
    {
      QPainter p(&picture);
      DrawHistogram(levels, p, picture.rect(), 1, face);
    }
    const QRgb black = qRgb(0, 0, 0);
    QCOMPARE(picture.pixel(200, 0), black);  // cut at the top
    QCOMPARE(picture.pixel(200, 255), black);
    QCOMPARE(picture.pixel(10, 127), face.rgb());
    QCOMPARE(picture.pixel(10, 128), black);
    QCOMPARE(picture.pixel(20, 0), face.rgb());
    QCOMPARE(picture.pixel(20, 1), black);
    QCOMPARE(picture.pixel(5, 255), face.rgb());
    // Nothing is drawn before the histogram is counted.
    TLevelsClass fresh;
    picture.fill(Qt::red);
    {
      QPainter p(&picture);
      DrawHistogram(fresh, p, picture.rect(), 1, face);
    }
    QCOMPARE(picture.pixel(128, 128), QColor(Qt::red).rgb());
  }

  void gradient() {
    QImage strip(261, 13, QImage::Format_RGB32);
    strip.fill(Qt::blue);
    QPainter p(&strip);
    QVERIFY(!DrawGradient(p, strip.rect(), QPoint(5, 5), QPoint(5, 5), Qt::black, Qt::white));
    QCOMPARE(strip.pixel(100, 6), QColor(Qt::blue).rgb());
    // Horizontal, black to white: the step is 255 / 261 a pixel.
    QVERIFY(DrawGradient(p, strip.rect(), QPoint(0, 6), QPoint(261, 6), Qt::black, Qt::white));
    const struct { int x, value; } along[] = {{0, 0}, {1, 1}, {130, 127}, {260, 254}};
    for (auto a : along)
      for (int y : {0, 12}) QCOMPARE(strip.pixel(a.x, y), qRgb(a.value, a.value, a.value));
    // Red to white keeps red at 255.
    QVERIFY(
        DrawGradient(p, strip.rect(), QPoint(0, 6), QPoint(261, 6), QColor(255, 0, 0), Qt::white));
    QCOMPARE(strip.pixel(130, 3), qRgb(255, 127, 127));
    // Vertical, on part of the strip: rows change, columns do not.
    QVERIFY(
        DrawGradient(p, QRect(10, 0, 10, 13), QPoint(0, 0), QPoint(0, 13), Qt::black, Qt::white));
    QCOMPARE(strip.pixel(10, 0), qRgb(0, 0, 0));
    QCOMPARE(strip.pixel(19, 12), qRgb(235, 235, 235));  // 12 x 255 / 13
    QCOMPARE(strip.pixel(20, 12), qRgb(255, 20, 20));    // outside: the red gradient
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QVERIFY(!DrawGradient(p, QRect(0, 0, screen.width() + 1, 5), QPoint(0, 0), QPoint(9, 0),
                          Qt::black, Qt::white));
  }

  // The strip under the rule follows the channel, framed in black.
  void gradientStripOfEachChannel() {
    TView view;
    MakeRamp(view.state.Bitmap);
    TLevelForm form(view.Target());
    const struct {
      int channel;
      QRgb left;
    } cases[] = {
        {0, qRgb(0, 0, 0)}, {1, qRgb(255, 0, 0)}, {2, qRgb(0, 128, 0)}, {3, qRgb(0, 0, 255)}};
    for (auto c : cases) {
      form.cbChannel->setCurrentIndex(c.channel);
      const QImage shot = form.pbHorGradient->grab().toImage();
      QCOMPARE(shot.pixel(0, 0), qRgb(0, 0, 0));
      QCOMPARE(shot.pixel(260, 12), qRgb(0, 0, 0));
      QCOMPARE(shot.pixel(1, 6), DrawnAt1(c.left));
    }
  }

 private:
  // The gradient's second column for a start colour, ending in white.
  static QRgb DrawnAt1(QRgb left) {
    auto step = [](int from) {
      const double s = std::nearbyint(255.0 - from) / 261;
      return static_cast<int>(std::nearbyint(from + s));
    };
    return qRgb(step(qRed(left)), step(qGreen(left)), step(qBlue(left)));
  }
};

QTEST_MAIN(TestLevelForm)
#include "tst_levelfrm.moc"
