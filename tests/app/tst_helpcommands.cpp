// Folivo — multi-page TIFF editor.
// The Help menu on the main window: the update check by hand and the silent
// one after the first open, against a loopback server, with the right box or
// none; what this version changed; the about box; the web pages.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/commands/helpcommands.h"
#include "app/mainfrm.h"
#include "dialogs/aboutfrm.h"
#include "platform/updateclient.h"
#include "platform/version.h"
#include "platform/widgets/userprompts.h"
#include "tests/loopbackserver.h"

using namespace folivo;
using folivo::test::TLoopbackServer;

namespace {
// Turns UTF-8 source literals into QString, so the Chinese texts below compare equal to what the
// form shows.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// Box text expected when no newer version is found: the rows with the same or older version, a
// 404, or a body that is not an info file.
const QString kNoUpdate = U("没有发现新版本，当前版本已经是最新版。");
// Box text expected when the server cannot be reached: a closed port, or a server that never
// answers.
const QString kConnLost = U("无法连接主站，请检查网络状态。");

// Builds an update info file in the INI form the update client reads. The message holds a
// backslash-n escape rather than a real newline, and newerVersionIsOfferedWithItsDownload expects
// the offer box to show it as a line break.
QByteArray InfoFile(const QString& version) {
  return "[Update]\nVersion=" + version.toUtf8() +
         "\nDate=2025-03-01\nDownload=https://example.org/get/folivo.tar.gz\nMessage=" +
         QByteArray("1) 更快\\n2) 更稳") + "\n";
}

// The next version after the program's own, and the one before it.
QString Newer() {
  // Takes only the major number and adds one; for a program version "3.2.1" this gives "4", which
  // must compare as newer.
  return QString::number(ProgramVersion().section('.', 0, 0).toInt() + 1);
}
// Lower than any real program version, so the "older" row never counts as an update.
const QString kOlder = "0.0.0.1";

// Answer serves a status and body, Closed points at a port nobody listens on, and Silent leaves
// the server unanswering, so only the client's timeout ends the check.
enum class TServer { Answer, Closed, Silent };
}  // namespace

// Catches the addresses handed to the browser.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL the program asked to open, in the order it asked.
  QList<QUrl> Urls;
 public slots:
  // Must stay a slot: QDesktopServices::setUrlHandler calls it by the name "Open" through the
  // meta-object system.
  void Open(const QUrl& url) { Urls << url; }
};

// Every test builds its own TMainForm on an INI in the temporary directory, with scripted prompts
// in place of real boxes.
class TestHelpCommands : public QObject {
  Q_OBJECT

 private:
  // Holds the INI file; it is removed in init so each test starts from the defaults.
  QTemporaryDir dir_;
  // Records each box asked for and gives the scripted answers; reset and installed before every
  // test.
  TScriptedPrompts prompts_;
  TUrlCatcher browser_;
  // The INI path every TMainForm in these tests is opened with.
  QString Ini() const { return dir_.filePath("folivo.ini"); }
  // Truncates the INI so the only setting left is the update address. A failed open stops this
  // helper, not the calling test.
  void PointAt(const QUrl& address) {
    QFile f(Ini());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Parameter]\nUpdateUrl=" + address.toString().toUtf8() + "\n");
  }
  // Until the check is over, and a little longer so a second box would show.
  static void Settle(TMainForm& form) {
    // Waits at most 15 seconds, 50 ms per round, so a hung check fails the count checks instead of
    // blocking the run.
    QElapsedTimer clock;
    clock.start();
    while (form.HelpCommands().AutoUpgrader().Running() && clock.elapsed() < 15000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Gives a late second box 200 ms to appear before the boxes are counted.
    QTest::qWait(200);
  }

 private slots:
  void initTestCase() {
    // Keeps loopback requests off any system proxy, which could answer in the server's place.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Sends https addresses to browser_ instead of a real browser, so the tests can check which
    // pages were opened.
    QDesktopServices::setUrlHandler("https", &browser_, "Open");
  }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }
  void init() {
    // No INI left from the previous test may change this one's defaults.
    QFile::remove(Ini());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
    browser_.Urls.clear();
  }
  // Uninstalls the prompts so nothing outside a test reaches prompts_.
  void cleanup() { TUserPrompts::Install(nullptr); }

  void checkByHand_data() {
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");  // TPromptKind of the one box, -1 for none
    QTest::addColumn<QString>("text");
    const int info = int(TPromptKind::Information), error = int(TPromptKind::Error);
    const int answer = int(TServer::Answer);
    QTest::newRow("same") << answer << 200 << InfoFile(ProgramVersion()) << info << kNoUpdate;
    QTest::newRow("older") << answer << 200 << InfoFile(kOlder) << info << kNoUpdate;
    QTest::newRow("missing") << answer << 404 << QByteArray("gone") << info << kNoUpdate;
    QTest::newRow("unreadable") << answer << 200 << QByteArray("<html></html>") << info
                                << kNoUpdate;
    QTest::newRow("closed port") << int(TServer::Closed) << 0 << QByteArray() << error << kConnLost;
    QTest::newRow("no answer") << int(TServer::Silent) << 0 << QByteArray() << error << kConnLost;
  }
  void checkByHand() {
    QFETCH(int, server);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, text);
    // Started in every row, but only used for the Answer and Silent rows.
    TLoopbackServer loopback;
    QUrl address = loopback.Url();
    // A second server made only to get a port, then destroyed, so the Closed row gets an address
    // that refuses connections.
    std::unique_ptr<TLoopbackServer> gone(new TLoopbackServer);
    if (server == int(TServer::Closed)) address = gone->Url();
    gone.reset();  // nothing listens on its port now
    if (server == int(TServer::Silent)) loopback.Silent();
    if (server == int(TServer::Answer)) loopback.Serve(status, body);
    PointAt(address);
    TMainForm form({}, Ini());
    // Short timeout so the Silent row ends in half a second rather than at the client's default.
    form.HelpCommands().AutoUpgrader().SetTimeout(500);
    QVERIFY(form.RunCommand("mnCheckUpdateClick"));
    // Counts as a manual check while the request is still running.
    QVERIFY(form.HelpCommands().ManualUpdateCheck());
    Settle(form);
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(int(prompts_.Asked[0].Kind), kind);
    QCOMPARE(prompts_.Asked[0].Text, text);
    QCOMPARE(prompts_.Asked[0].Buttons, int(pbOk));
    // The flag is cleared once the check has ended.
    QVERIFY(!form.HelpCommands().ManualUpdateCheck());
    QVERIFY(browser_.Urls.isEmpty());
  }

  void newerVersionIsOfferedWithItsDownload() {
    TLoopbackServer loopback;
    loopback.Serve(200, InfoFile(Newer()));
    PointAt(loopback.Url());
    TMainForm form({}, Ini());
    // Answers are used in order: No for the first offer, Yes for the second.
    prompts_.MessageAnswers = {pbNo, pbYes};
    form.RunCommand("mnCheckUpdateClick");
    Settle(form);
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Confirmation);
    QCOMPARE(prompts_.Asked[0].Buttons, int(pbYes | pbNo));
    const QString text = prompts_.Asked[0].Text;
    QVERIFY2(text.contains(Newer()) && text.contains(ProgramVersion()) &&
                 text.contains(U("1) 更快\n2) 更稳")),
             qPrintable(text));
    QVERIFY(browser_.Urls.isEmpty());  // "No"
    form.RunCommand("mnCheckUpdateClick");
    Settle(form);
    // Only the Yes answer opens the download address from the info file.
    QCOMPARE(browser_.Urls, QList<QUrl>{QUrl("https://example.org/get/folivo.tar.gz")});
  }

  void silentCheckOnTheFirstOpenOnly_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("offered");
    QTest::newRow("same") << InfoFile(ProgramVersion()) << 200 << false;
    QTest::newRow("missing") << QByteArray() << 404 << false;
    QTest::newRow("newer") << InfoFile(Newer()) << 200 << true;
  }
  void silentCheckOnTheFirstOpenOnly() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, offered);
    TLoopbackServer loopback;
    loopback.Serve(status, body);
    PointAt(loopback.Url());
    TMainForm form({}, Ini());
    // Three opens, one connection: only the first open starts the silent check.
    for (int i = 0; i < 3; ++i) {
      QVERIFY(form.RunCommand("mnOpenFileClick"));  // the file dialog is cancelled
      Settle(form);
    }
    QCOMPARE(loopback.Connections(), 1);
    QCOMPARE(int(prompts_.Asked.size()), offered ? 1 : 0);
    if (offered) {
      QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Confirmation);
    }
  }

  void silentCheckWithoutNetworkSaysNothing() {
    // Same trick as in checkByHand: the server is destroyed, so its address refuses connections.
    std::unique_ptr<TLoopbackServer> gone(new TLoopbackServer);
    PointAt(gone->Url());
    gone.reset();
    TMainForm form({}, Ini());
    form.RunCommand("mnOpenFileClick");
    Settle(form);
    QVERIFY(prompts_.Asked.empty());
    // A check by hand afterwards still speaks.
    form.RunCommand("mnCheckUpdateClick");
    Settle(form);
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Text, kConnLost);
  }

  void secondCheckByHandReplacesTheFirst() {
    TLoopbackServer loopback;
    loopback.Serve(200, InfoFile(ProgramVersion()), 300);
    PointAt(loopback.Url());
    TMainForm form({}, Ini());
    form.RunCommand("mnCheckUpdateClick");
    // With the first request still open, the second click must replace it.
    QTest::qWait(100);  // the first request is at the server
    form.RunCommand("mnCheckUpdateClick");
    Settle(form);
    // Extra time for the replaced check to answer, so any second box would be counted.
    QTest::qWait(500);
    // Both requests reached the server, but only one box appears.
    QCOMPARE(loopback.Connections(), 2);
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Text, kNoUpdate);
  }

  void whatThisVersionChanged() {
    TMainForm form({}, Ini());
    // Runs the command named U1Click, whose box lists what this version changed.
    QVERIFY(form.RunCommand("U1Click"));
    QCOMPARE(int(prompts_.Asked.size()), 1);
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Information);
    QCOMPARE(prompts_.Asked[0].Text,
             U("软件版本 - ") + ProgramVersion() + U(" 更新内容：\n\n1) 增加选项：可禁用皮肤"));
  }

  void webPagesAndTheirHints() {
    TMainForm form({}, Ini());
    // The status tip of each web entry is its address.
    QCOMPARE(form.Action("mnHomePage")->statusTip(), HomePageUrl());
    QCOMPARE(form.Action("mnFeedback")->statusTip(), FeedbackUrl());
    QVERIFY(form.Action("mnHomePage")->isEnabled());
    form.Action("mnHomePage")->trigger();
    form.Action("mnFeedback")->trigger();
    QCOMPARE(browser_.Urls, (QList<QUrl>{QUrl(HomePageUrl()), QUrl(FeedbackUrl())}));
    // Keeps the order check above meaningful: two equal addresses would prove nothing.
    QVERIFY(HomePageUrl() != FeedbackUrl());
  }

  void aboutBoxIsModal() {
    TMainForm form({}, Ini());
    QString title;
    // Runs inside the about box's modal event loop, because trigger blocks until the box closes.
    // If the box never shows, the title stays empty and the check below fails.
    QTimer::singleShot(0, [&] {
      if (auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget())) {
        title = about->windowTitle();
        about->reject();
      }
    });
    QVERIFY(form.Action("mnAbout")->isEnabled());
    form.Action("mnAbout")->trigger();
    QCOMPARE(title, U("关于"));
  }
};

// Creates the QApplication that the forms and timers need, then runs every private slot as a test.
QTEST_MAIN(TestHelpCommands)
#include "tst_helpcommands.moc"
