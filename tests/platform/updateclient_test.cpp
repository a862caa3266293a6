// Folivo — multi-page TIFF editor.
// The update check against a loopback server: every outcome, a closed port, a
// server that never answers, and aborted checks that report nothing.
#include "platform/updateclient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>
#include <memory>
#include <vector>

#include "tests/loopbackserver.h"
#include "tests/platform/qtapp.h"

using namespace folivo;
using folivo::test::TLoopbackServer;

namespace {

// None is what Only() reports when zero or several outcomes were recorded, so neither silence nor
// a double report can pass as a real result.
enum class TOutcome { None, Update, NoUpdate, NoFile, ConnLost };

// Indexes the array by enumerator value, so the names must stay in the enum's order. Comparing
// names with EXPECT_STREQ makes a failure print readable outcomes.
const char* Name(TOutcome o) {
  static const char* const names[] = {"none", "update", "no update", "no file", "connection lost"};
  return names[static_cast<int>(o)];
}

// Records every outcome the client reports.
struct TRecorder {
  // Each lambda captures this, so the recorder must stay alive, at the same address, for as long
  // as the client can emit.
  explicit TRecorder(TUpdateClient& client) {
    QObject::connect(&client, &TUpdateClient::UpdateAvailable, [this](const TUpdateInfo& i) {
      outcomes.push_back(TOutcome::Update);
      // Only the most recent Update's details are kept.
      info = i;
    });
    QObject::connect(&client, &TUpdateClient::NoUpdateAvailable,
                     [this] { outcomes.push_back(TOutcome::NoUpdate); });
    QObject::connect(&client, &TUpdateClient::NoInformationFile,
                     [this] { outcomes.push_back(TOutcome::NoFile); });
    QObject::connect(&client, &TUpdateClient::ConnectionLost,
                     [this] { outcomes.push_back(TOutcome::ConnLost); });
  }
  // Runs the event loop until the client is done (and a little longer, so a
  // second, unwanted outcome would show), or until the guard expires.
  void Wait(TUpdateClient& client, int guardMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    // WaitForMoreEvents blocks for at most 50 ms, so Running() and the guard are rechecked
    // regularly without spinning; the guard bounds a client that never finishes.
    while (client.Running() && clock.elapsed() < guardMs)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Measured before the settle pause, so it covers only the time until Running() turned false;
    // the timeout test bounds it against a 500 ms timeout.
    elapsedMs = clock.elapsed();
    // The extra 200 ms lets signals that are already queued arrive; a late second report would
    // then make outcomes hold two entries.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
  }
  TOutcome Only() const { return outcomes.size() == 1 ? outcomes[0] : TOutcome::None; }
  std::vector<TOutcome> outcomes;
  TUpdateInfo info;
  qint64 elapsedMs = 0;
};

// The Message value holds a literal backslash followed by n (the C++ "\\n"); the test of the
// "newer" case expects the client to turn it into a real line break.
QByteArray InfoFile(const char* version, const char* download = "https://example.org/f.tar.gz") {
  return QByteArray("[Update]\nVersion=") + version + "\nDate=2025-03-01\nDownload=" + download +
         "\nMessage=1) 新功能\\n2) 修正\n";
}

class UpdateClientTest : public ::testing::Test {
 protected:
  // With no proxy, requests to the loopback address reach the local server directly.
  void SetUp() override {
    EnsureQtApp();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  }
};

TEST_F(UpdateClientTest, OutcomesFromALoopbackServer) {
  struct TCase {
    const char* name;
    int status;
    QByteArray body;
    TOutcome expected;
  };
  // The client's own version is 0.1.0. Parts compare as numbers with missing parts as zero, so
  // 0.1.10 is newer and 0.1 equals it. A 500 status yields NoFile even with a valid body, and 100
  // KiB of padding makes an otherwise valid file too large.
  const TCase cases[] = {
      {"newer", 200, InfoFile("0.2.0"), TOutcome::Update},
      {"newer by a two-digit part", 200, InfoFile("0.1.10"), TOutcome::Update},
      {"same", 200, InfoFile("0.1.0"), TOutcome::NoUpdate},
      {"same, shorter", 200, InfoFile("0.1"), TOutcome::NoUpdate},
      {"older", 200, InfoFile("0.0.9"), TOutcome::NoUpdate},
      {"missing file", 404, "<html>not found</html>", TOutcome::NoFile},
      {"server error", 500, InfoFile("0.2.0"), TOutcome::NoFile},
      {"not an information file", 200, "<html><body>hello</body></html>", TOutcome::NoFile},
      {"empty", 200, "", TOutcome::NoFile},
      {"no version", 200, "[Update]\nDownload=https://example.org/\n", TOutcome::NoFile},
      {"download not a web page", 200, InfoFile("0.2.0", "file:///etc/passwd"), TOutcome::NoFile},
      {"too large", 200, InfoFile("0.2.0") + QByteArray(100 * 1024, '#'), TOutcome::NoFile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server, client and recorder for each case, so no reply or signal carries over
    // between cases.
    TLoopbackServer server;
    server.Serve(c.status, c.body);
    TUpdateClient client("0.1.0");
    TRecorder recorder(client);
    client.Start(server.Url());
    // The check runs asynchronously: Start returns while it is still in progress.
    EXPECT_TRUE(client.Running());
    recorder.Wait(client);
    EXPECT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_STREQ(Name(recorder.Only()), Name(c.expected));
    // Whatever the outcome, the client must have sent a GET for /update/folivo.ini.
    EXPECT_TRUE(server.Request().startsWith("GET /update/folivo.ini HTTP/1.1\r\n"));
    // Only the "newer" case has its parsed fields checked.
    if (c.expected == TOutcome::Update && QByteArray(c.name) == "newer") {
      EXPECT_EQ(recorder.info.Version, "0.2.0");
      EXPECT_EQ(recorder.info.Date, "2025-03-01");
      EXPECT_EQ(recorder.info.Download, QUrl("https://example.org/f.tar.gz"));
      EXPECT_EQ(recorder.info.Message, QString::fromUtf8("1) 新功能\n2) 修正"));
    }
  }
}

TEST_F(UpdateClientTest, ClosedPortAndSilentServerEndAsConnectionLost) {
  // The server's URL is kept after the server itself is destroyed, so connecting to it is refused.
  QUrl closed;
  {
    TLoopbackServer gone;
    closed = gone.Url();
  }  // the port is free again: nothing listens there
  TUpdateClient client("0.1.0");
  TRecorder refused(client);
  client.Start(closed);
  refused.Wait(client);
  EXPECT_STREQ(Name(refused.Only()), Name(TOutcome::ConnLost));

  TLoopbackServer silent;
  // A silent server accepts the connection but never replies; with a 500 ms timeout the check must
  // give up between 400 and 5000 ms, after exactly one connection.
  silent.Silent();
  TUpdateClient waiting("0.1.0");
  waiting.SetTimeout(500);
  TRecorder timedOut(waiting);
  waiting.Start(silent.Url());
  timedOut.Wait(waiting);
  EXPECT_STREQ(Name(timedOut.Only()), Name(TOutcome::ConnLost));
  EXPECT_EQ(silent.Connections(), 1);
  EXPECT_GE(timedOut.elapsedMs, 400);
  EXPECT_LT(timedOut.elapsedMs, 5000);
}

TEST_F(UpdateClientTest, AbortedChecksReportNothing) {
  TLoopbackServer silent;
  silent.Silent();
  TLoopbackServer good;
  good.Serve(200, InfoFile("0.1.0"));
  TUpdateClient client("0.1.0");
  client.SetTimeout(300);
  TRecorder recorder(client);

  client.Start(silent.Url());
  // Abort takes effect at once: Running() is already false, so the Wait that follows returns
  // immediately, apart from its settle pause.
  client.Abort();
  EXPECT_FALSE(client.Running());
  recorder.Wait(client, 1000);
  // Past the first check's deadline: still nothing.
  QEventLoop later;
  // Together with Wait's 200 ms, this runs well past the 300 ms timeout, so a timer left over from
  // the aborted check would have reported by now.
  QTimer::singleShot(500, &later, &QEventLoop::quit);
  later.exec();
  EXPECT_TRUE(recorder.outcomes.empty());

  // A new check while one runs replaces it: one outcome, the second's.
  client.Start(silent.Url());
  // Replaces the silent check before it can time out; the recorder must see only the good server's
  // NoUpdate.
  client.Start(good.Url());
  recorder.Wait(client);
  // The same event loop is run again; quit only ended its earlier exec.
  QTimer::singleShot(500, &later, &QEventLoop::quit);
  later.exec();
  EXPECT_EQ(recorder.outcomes.size(), 1u);
  EXPECT_STREQ(Name(recorder.Only()), Name(TOutcome::NoUpdate));
}

// When parsing succeeds, only Version is compared; the case name labels any failure.
TEST(UpdateInfoTest, ParsesTheInformationFile) {
  struct TCase {
    const char* name;
    QByteArray text;
    bool ok;
    const char* version;
  };
  const TCase cases[] = {
      {"plain", InfoFile("1.2.3"), true, "1.2.3"},
      {"CR LF, BOM, spaces, any case",
       "\xEF\xBB\xBF[update]\r\n VERSION = 2.0 \r\ndownload=http://example.org/x\r\n", true, "2.0"},
      {"other sections ignored",
       "[Other]\nVersion=9\n[Update]\nVersion=3\nDownload=https://e.org/\n", true, "3"},
      {"no section", "Version=3\nDownload=https://e.org/\n", false, ""},
      {"version with letters", InfoFile("2.0-beta"), false, ""},
      {"javascript address", InfoFile("2.0", "javascript:alert(1)"), false, ""},
      {"no host", InfoFile("2.0", "https://"), false, ""},
  };
  for (const TCase& c : cases) {
    TUpdateInfo info;
    EXPECT_EQ(ParseUpdateInfo(c.text, info), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(info.Version, c.version) << c.name;
    }
  }
  // Files written on Chinese Windows come in GB18030.
  TUpdateInfo info;
  // Version and Download parse as usual while Message arrives in a non-UTF-8 encoding.
  ASSERT_TRUE(ParseUpdateInfo(
      "[Update]\nVersion=1\nDownload=https://e.org/\nMessage=\xD0\xC2\xB9\xA6\xC4\xDC\n", info));
  EXPECT_EQ(info.Message, QString::fromUtf8("新功能"));
}

// The cases show numeric, part-by-part comparison: "2" is below "10", missing parts count as zero,
// and an empty string equals "0".
TEST(UpdateInfoTest, ComparesVersionsByNumber) {
  struct TCase {
    const char* a;
    const char* b;
    int sign;
  };
  const TCase cases[] = {
      {"0.10", "0.9", 1}, {"1.0", "1", 0},      {"1.0.1", "1", 1}, {"0.6", "0.6.0", 0},
      {"2", "10", -1},    {"0.1.0", "0.2", -1}, {"", "0", 0},
  };
  for (const TCase& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    // CompareVersions may return any magnitude, so only its sign is compared; the next line checks
    // that swapping the arguments flips the sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((CompareVersions(c.b, c.a) > 0) - (CompareVersions(c.b, c.a) < 0), -c.sign);
  }
}

}  // namespace
