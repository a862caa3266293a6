// Folivo — multi-page TIFF editor.
#include "platform/version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

namespace folivo {

// The version text comes from the FOLIVO_VERSION build macro, so it is fixed when the program is
// compiled.
QString ProgramVersion() {
  return QStringLiteral(FOLIVO_VERSION);
}

QString ProgramVersionDate() {
  QFileInfo program(QCoreApplication::applicationFilePath());
  // A missing program file gives an empty date rather than a guessed one.
  if (!program.exists()) return {};
  return program.lastModified().date().toString(QStringLiteral("MM/dd/yyyy"));
}

QString UpgradeMessage() {
  return QString::fromUtf8("1) 增加选项：可禁用皮肤");
}

QString HomePageUrl() {
  return QStringLiteral(FOLIVO_HOMEPAGE);
}

namespace {
// Adds a separating slash only when the home address lacks one, so a home "h" and a home "h/" both
// give "h/feedback/".
QString UnderHome(const char* path) {
  QString home = HomePageUrl();
  if (!home.endsWith('/')) home += '/';
  return home + QLatin1String(path);
}
}  // namespace

QString FeedbackUrl() {
  return UnderHome("feedback/");
}

QString DefaultUpdateInformationUrl() {
  return UnderHome("update/folivo.ini");
}

}  // namespace folivo
