// Folivo — multi-page TIFF editor.
// The about box: texts and sizes, the real version, and the home-page link.
#include <QDesktopServices>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include "dialogs/aboutfrm.h"
#include "platform/version.h"

using namespace folivo;

// Catches the addresses handed to the browser.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Tests the about box: its title, size and fonts; label texts against the build's version
  // functions; that each label fits inside the shown form at its preferred width; and that
  // clicking the link label hands exactly the home-page address to a registered https handler, so
  // no browser opens. Urls collects the addresses received.
  QList<QUrl> Urls;
 public slots:
  // Called by name through QDesktopServices::setUrlHandler, so it must stay a slot taking a QUrl.
  void Open(const QUrl& url) { Urls << url; }
};

class TestAboutForm : public QObject {
  Q_OBJECT

 private slots:
  void textsAndSizes() {
    TAboutForm form;
    QCOMPARE(form.windowTitle(), QString::fromUtf8("关于"));
    QCOMPARE(form.size(), QSize(272, 115));
    QCOMPARE(form.lblTitle->text(), QString("Folivo"));
    QVERIFY(form.lblTitle->font().bold());
    QCOMPARE(form.lblTitle->font().pixelSize(), 24);
    QCOMPARE(form.lblVersion->text(), "ver " + ProgramVersion());
    QCOMPARE(form.lblDate->text(), ProgramVersionDate());
    QCOMPARE(form.Label4->text(), HomePageUrl());
    QCOMPARE(form.Label4->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(form.Image1->pixmap().size(), QSize(32, 32));
    // Every text fits the box.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Label geometry is settled only after the window is exposed, hence the wait before these
    // checks.
    for (QLabel* label : {form.lblTitle, form.lblVersion, form.lblDate, form.Label4}) {
      QVERIFY2(form.rect().contains(label->geometry()), qPrintable(label->text()));
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
  }

  void versionComesFromTheBuild() {
    QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(ProgramVersion()).hasMatch());
    // The date must read as two digits, two digits and four digits separated by slashes.
    QVERIFY(QRegularExpression("^\\d\\d/\\d\\d/\\d{4}$").match(ProgramVersionDate()).hasMatch());
    QVERIFY(HomePageUrl().startsWith("https://"));
  }

  void linkOpensTheHomePage() {
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    TAboutForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.Label4, Qt::LeftButton);
    // Unregistered before comparing, so a failing QCOMPARE cannot leave the handler pointing at
    // the destroyed catcher.
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.Urls, QList<QUrl>{QUrl(HomePageUrl())});
  }
};

QTEST_MAIN(TestAboutForm)
#include "tst_aboutfrm.moc"
