// Folivo — multi-page TIFF editor.
#include "app/recentfiles.h"

#include <algorithm>
#include <cmath>

#include "app/openfilter.h"
#include "platform/inifile.h"

namespace folivo {

namespace {
const char* const kSection = "HistoryMenu";
const QDateTime kEpoch(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
constexpr double kMsPerDay = 86400000.0;
const QString kFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
}  // namespace

// Converts to local time, then relabels both that wall-clock time and the epoch as UTC so that
// msecsTo counts plain calendar milliseconds with no daylight-saving shift; noon on the day after
// kEpoch gives 1.5.
double DateTimeToDays(const QDateTime& time) {
  // Counted on the local wall clock, as such times are.
  QDateTime local = time.toLocalTime();
  QDateTime wall(local.date(), local.time(), Qt::UTC);
  QDateTime epoch(kEpoch.date(), kEpoch.time(), Qt::UTC);
  return epoch.msecsTo(wall) / kMsPerDay;
}

// Inverse of DateTimeToDays: adds the days as milliseconds to the UTC-labelled epoch, then
// relabels the result as local time, so 1.5 gives noon on the day after kEpoch.
QDateTime DaysToDateTime(double days) {
  QDateTime epoch(kEpoch.date(), kEpoch.time(), Qt::UTC);
  // Rounds to the nearest millisecond, away from zero for negative day counts, since the cast
  // alone would truncate.
  QDateTime wall = epoch.addMSecs(static_cast<qint64>(days * kMsPerDay + (days >= 0 ? 0.5 : -0.5)));
  return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

QString DaysToText(double days) {
  return DaysToDateTime(days).toString(kFormat);
}

// Returns false and leaves days untouched when the text matches none of the date formats and is
// not a finite number; a bare number is taken as a day count as it stands.
bool TextToDays(const QString& text, double& days) {
  // Ours first, then the short forms settings files brought from Windows
  // hold ("2024/3/5 14:30:15"; a time of midnight is left out there).
  static const QStringList formats = {kFormat,    "yyyy/M/d H:mm:ss", "yyyy/M/d H:mm",
                                      "yyyy/M/d", "yyyy-M-d H:mm:ss", "yyyy-M-d H:mm",
                                      "yyyy-M-d"};
  for (const QString& format : formats) {
    QDateTime t = QDateTime::fromString(text.trimmed(), format);
    if (!t.isValid()) continue;
    days = DateTimeToDays(t);
    return true;
  }
  bool ok = false;
  double v = text.trimmed().toDouble(&ok);
  if (ok && std::isfinite(v)) {
    days = v;
    return true;
  }
  return false;
}

// Names that are not image files are dropped; a name already listed, compared case-insensitively,
// keeps its first spelling and takes the later of the two times.
void TRecentFiles::Add(const QString& fileName, double time) {
  if (!IsImageFileName(fileName)) return;
  const QString upper = fileName.toUpper();
  for (HistoryFileRecord& r : items_) {
    if (r.FileName.toUpper() == upper) {
      r.Time = std::max(r.Time, time);
      return;
    }
  }
  items_.push_back({fileName, time});
}

// Times less than one millisecond apart compare as equal, and stable_sort keeps such entries in
// their existing order.
void TRecentFiles::SortNewestFirst() {
  constexpr double kMs = 1.0 / kMsPerDay;
  std::stable_sort(items_.begin(), items_.end(),
                   [](const HistoryFileRecord& a, const HistoryFileRecord& b) {
                     return a.Time - b.Time >= kMs;
                   });
}

// Reads Time0/File0, Time1/File1 and onward; an empty file name or a time that is zero or
// unreadable ends the scan, but an entry with a name and a zero time is still added before the
// loop stops.
void TRecentFiles::Load(const TIniFile& ini) {
  items_.clear();
  for (int n = 0;; ++n) {
    double time = 0;
    const std::string key = std::to_string(n);
    if (!TextToDays(QString::fromStdString(ini.ReadString(kSection, "Time" + key, "")), time))
      time = 0;
    const QString file = QString::fromStdString(ini.ReadString(kSection, "File" + key, ""));
    if (file.isEmpty())
      time = 0;
    else
      Add(file, time);
    if (time == 0) break;
  }
}

void TRecentFiles::Save(TIniFile& ini, int limit) const {
  // Erasing first keeps higher-numbered keys from an earlier, longer list from surviving; at most
  // limit entries are written, in their current order, and a negative limit writes none.
  ini.EraseSection(kSection);
  const int n = std::min<int>(static_cast<int>(items_.size()), std::max(0, limit));
  for (int i = 0; i < n; ++i) {
    ini.WriteString(kSection, "Time" + std::to_string(i), DaysToText(items_[i].Time).toStdString());
    ini.WriteString(kSection, "File" + std::to_string(i), items_[i].FileName.toStdString());
  }
}

}  // namespace folivo
