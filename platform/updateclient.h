// Folivo — multi-page TIFF editor.
// TUpdateClient: asks the maker's server in the background whether a newer
// version exists. The server offers a small information file:
//
//   [Update]
//   Version=0.2.0
//   Date=2025-03-01
//   Download=https://example.org/folivo-0.2.0.tar.gz
//   Message=1) ...\n2) ...        ("\n" stands for a line break)
//
// Versions compare by number, part by part. A check ends with exactly one of
// the four outcomes, never blocks the caller, and gives up after a deadline.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace folivo {

struct TUpdateInfo {
  QString Version;
  QString Date;
  QUrl Download;  // http or https only
  QString Message;
};

// Parses an information file (UTF-8, or GB18030 when it is not valid UTF-8).
// False when it has no [Update] section, no version made of numbers and dots,
// or no http/https download address; info is then unspecified.
bool ParseUpdateInfo(const QByteArray& text, TUpdateInfo& info);

// Dotted version numbers part by part, missing parts as 0 ("0.10" > "0.9",
// "1.0" == "1"): negative, zero or positive as a is older, equal or newer.
int CompareVersions(const QString& a, const QString& b);

class TUpdateClient : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultTimeoutMs = 8000;  // whole check, connection to last byte
  static constexpr qint64 kMaxInformationBytes = 64 * 1024;

  explicit TUpdateClient(QString currentVersion, QObject* parent = nullptr);
  ~TUpdateClient() override;

  void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
  QString CurrentVersion() const { return currentVersion_; }

  // Starts a check of the information file at address; a running check is
  // aborted first. The outcome arrives as one of the signals below.
  void Start(const QUrl& address);
  // Stops a running check; an aborted check reports nothing.
  void Abort();
  bool Running() const { return reply_ != nullptr; }

 signals:
  void UpdateAvailable(const folivo::TUpdateInfo& info);
  void NoUpdateAvailable();
  // The server answered, but without a readable information file.
  void NoInformationFile();
  // The server could not be reached, or did not answer in time.
  void ConnectionLost();

 private:
  void Finished();
  void TimedOut();

  QString currentVersion_;
  int timeoutMs_ = kDefaultTimeoutMs;
  QNetworkAccessManager* manager_;
  QNetworkReply* reply_ = nullptr;
  QTimer* deadline_;
  bool timedOut_ = false;
  bool tooLarge_ = false;
};

}  // namespace folivo

Q_DECLARE_METATYPE(folivo::TUpdateInfo)
