// Folivo — multi-page TIFF editor.
#include "platform/updateclient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <utility>

#include "platform/inifile.h"
#include "platform/version.h"

namespace folivo {

namespace {

// Bytes that are not valid UTF-8 are read as GB18030.
QString DecodeText(const QByteArray& bytes) {
  const std::string raw(bytes.constData(), static_cast<size_t>(bytes.size()));
  return QString::fromStdString(IsValidUtf8(raw) ? raw : Gb18030ToUtf8(raw));
}

// The server was never reached or stopped answering: a fault of the way
// there, not of the file.
bool IsConnectionError(QNetworkReply::NetworkError error) {
  // The connection-level codes from refused to background-not-allowed (cancelled among them), the
  // unknown network error and the proxy codes count; a content error such as 404 does not.
  return (error >= QNetworkReply::ConnectionRefusedError &&
          error <= QNetworkReply::BackgroundRequestNotAllowedError) ||
         error == QNetworkReply::UnknownNetworkError ||
         (error >= QNetworkReply::ProxyConnectionRefusedError &&
          error <= QNetworkReply::UnknownProxyError);
}

}  // namespace

// Only keys of [Update] sections count, section name and keys in any case; lines with no key
// before '=' are skipped. info is reset first and may be left partly filled when false is
// returned.
bool ParseUpdateInfo(const QByteArray& text, TUpdateInfo& info) {
  info = TUpdateInfo();
  QString body = DecodeText(text);
  if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
  bool inSection = false, sawSection = false;
  QString download;
  for (QString line : body.split('\n')) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      inSection = line.compare("[Update]", Qt::CaseInsensitive) == 0;
      sawSection = sawSection || inSection;
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (!inSection || eq <= 0) continue;
    const QString key = line.left(eq).trimmed().toLower();
    // In message, a literal backslash-n becomes a line break.
    const QString value = line.mid(eq + 1).trimmed();
    if (key == "version")
      info.Version = value;
    else if (key == "date")
      info.Date = value;
    else if (key == "download")
      download = value;
    else if (key == "message")
      info.Message = QString(value).replace("\\n", "\n");
  }
  // Dotted numbers of 1–9 digits each, which keeps every part within qlonglong: 1.10.3 passes,
  // 1..2 and v1.2 fail.
  static const QRegularExpression kVersion(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
  if (!sawSection || !kVersion.match(info.Version).hasMatch()) return false;
  // An address from the network is opened in the browser: only web pages.
  info.Download = QUrl(download, QUrl::StrictMode);
  const QString scheme = info.Download.scheme().toLower();
  return info.Download.isValid() && (scheme == "http" || scheme == "https") &&
         !info.Download.host().isEmpty();
}

// Parts compare as numbers, a missing part as 0: 1.10 is newer than 1.9, and 1.2 equals 1.2.0.
int CompareVersions(const QString& a, const QString& b) {
  const QStringList pa = a.split('.'), pb = b.split('.');
  for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const qlonglong x = i < pa.size() ? pa[i].toLongLong() : 0;
    const qlonglong y = i < pb.size() ? pb[i].toLongLong() : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

TUpdateClient::TUpdateClient(QString currentVersion, QObject* parent)
    : QObject(parent),
      currentVersion_(std::move(currentVersion)),
      manager_(new QNetworkAccessManager(this)),
      deadline_(new QTimer(this)) {
  deadline_->setSingleShot(true);
  connect(deadline_, &QTimer::timeout, this, &TUpdateClient::TimedOut);
}

TUpdateClient::~TUpdateClient() {
  Abort();
}

void TUpdateClient::Start(const QUrl& address) {
  Abort();
  timedOut_ = false;
  tooLarge_ = false;
  QNetworkRequest request(address);
  request.setMaximumRedirectsAllowed(5);
  // AlwaysNetwork bypasses the cache, so each check fetches the file anew.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setHeader(QNetworkRequest::UserAgentHeader, "Folivo/" + ProgramVersion());
  reply_ = manager_->get(request);
  connect(reply_, &QNetworkReply::finished, this, &TUpdateClient::Finished);
  // Nothing reads the reply before it finishes, so bytesAvailable is the whole body so far; the
  // abort finishes the reply and Finished reports it through tooLarge_.
  connect(reply_, &QNetworkReply::readyRead, this, [this] {
    // An information file is a few lines; anything bigger is not one.
    if (reply_ && reply_->bytesAvailable() > kMaxInformationBytes) {
      tooLarge_ = true;
      reply_->abort();
    }
  });
  deadline_->start(timeoutMs_);
}

void TUpdateClient::Abort() {
  deadline_->stop();
  if (!reply_) return;
  QNetworkReply* reply = std::exchange(reply_, nullptr);
  // Disconnecting before abort() keeps the finished signal it causes from reaching Finished;
  // deleteLater, since the reply may be inside one of its own signals.
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
}

void TUpdateClient::TimedOut() {
  if (!reply_) return;
  timedOut_ = true;
  reply_->abort();  // finishes the reply: Finished reports it
}

void TUpdateClient::Finished() {
  // Taking reply_ first makes a second call do nothing.
  QNetworkReply* reply = std::exchange(reply_, nullptr);
  if (!reply) return;
  deadline_->stop();
  reply->deleteLater();
  reply->disconnect(this);
  const QNetworkReply::NetworkError error = reply->error();
  // The signals come last: a receiver may start the next check or delete us.
  if (timedOut_) {
    emit ConnectionLost();
    return;
  }
  if (tooLarge_) {
    emit NoInformationFile();
    return;
  }
  if (error != QNetworkReply::NoError) {
    if (IsConnectionError(error))
      emit ConnectionLost();
    else
      emit NoInformationFile();
    return;
  }
  // A reply with no HTTP status passes; an HTTP status outside 2xx means no information file.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // One byte over the limit is read, so an oversized body is refused rather than cut short.
  const QByteArray bytes = reply->read(kMaxInformationBytes + 1);
  TUpdateInfo info;
  if ((status.isValid() && status.toInt() / 100 != 2) || bytes.size() > kMaxInformationBytes ||
      !ParseUpdateInfo(bytes, info)) {
    emit NoInformationFile();
    return;
  }
  // Only a strictly newer version is an update.
  if (CompareVersions(info.Version, currentVersion_) > 0)
    emit UpdateAvailable(info);
  else
    emit NoUpdateAvailable();
}

}  // namespace folivo
