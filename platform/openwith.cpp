// Folivo — multi-page TIFF editor.
// Desktop entries follow freedesktop's Desktop Entry format 1.5 (value
// escapes, the quoting of Exec arguments); associations its MIME
// Applications Associations rules 1.0.1; own MIME types its Shared MIME-info
// Database 0.21. Other programs' lines in mimeapps.list are kept byte for byte.
#include "platform/openwith.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace folivo {

namespace {

// Group in mimeapps.list where this code adds and removes its associations.
const QString kAdded = QStringLiteral("[Added Associations]");
// Prefix of the types made up for extensions the MIME database does not know; PackageText declares
// them, and OpenWithMimeTypes ignores them when they come back from the database.
const QString kOwnTypePrefix = QStringLiteral("image/x-folivo-");
// Desktop entry key recording which types each extension was registered with, so unregistering one
// extension knows which associations it brought.
const char kExtensionsKey[] = "X-Folivo-Extensions";

// Set by SetOpenWithProgram; when empty, the running executable is registered.
QString gProgram;

// depth counts open TOpenWithBatch objects. While it is above zero, Refresh only collects folders,
// and the last batch to close runs each tool once per folder.
struct TBatchState {
  int depth = 0;
  QSet<QString> desktopDirs;  // applications folders to index again
  QSet<QString> mimeDirs;     // MIME folders to rebuild
};
TBatchState gBatch;

// The variable is used only when it holds an absolute path; otherwise the home folder plus
// fallback is used.
QString XdgHome(const char* variable, const char* fallback) {
  QString dir = qEnvironmentVariable(variable);
  if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) dir = QDir::homePath() + fallback;
  return dir;
}
QString ApplicationsDir() {
  return XdgHome("XDG_DATA_HOME", "/.local/share") + "/applications";
}
QString MimeDir() {
  return XdgHome("XDG_DATA_HOME", "/.local/share") + "/mime";
}
QString MimeAppsPath() {
  return XdgHome("XDG_CONFIG_HOME", "/.config") + "/mimeapps.list";
}

// First 8 hex digits of the SHA-1 of the verb's UTF-8. The same verb always maps to the same
// desktop id and package file, so registering again updates those files instead of adding new
// ones.
QString VerbHash(const QString& verb) {
  return QString::fromLatin1(
      QCryptographicHash::hash(verb.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}
QString DesktopPath(const QString& verb) {
  return ApplicationsDir() + '/' + OpenWithDesktopId(verb);
}
QString PackagePath(const QString& verb) {
  return MimeDir() + "/packages/folivo-openwith-" + VerbHash(verb) + ".xml";
}

QString Program() {
  return gProgram.isEmpty() ? QCoreApplication::applicationFilePath() : gProgram;
}

// ".TIF" -> "tif"; empty when it holds anything but letters, digits, "_+-".
QString NormalExtension(const QString& extension) {
  // Example: " .TIF " is trimmed and lowered to ".tif", then loses the dot to give "tif"; "t i"
  // holds a space and gives empty.
  QString e = extension.trimmed().toLower();
  if (e.startsWith('.')) e.remove(0, 1);
  if (e.isEmpty()) return {};
  for (QChar c : e)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-'))
      return {};
  return e;
}

// Desktop entry "string" values: backslash escapes.
QString EscapeValue(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}
QString UnescapeValue(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const QChar c = text[++i];
    out += c == 'n'   ? QChar('\n')
           : c == 't' ? QChar('\t')
           : c == 'r' ? QChar('\r')
           : c == 's' ? QChar(' ')
                      : c;
  }
  return out;
}

// Creates the parent folders first. QSaveFile writes a temporary file and replaces the target only
// on commit, so a failure leaves the old file intact.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

// A file that is already absent counts as removed.
bool RemoveFile(const QString& path) {
  return !QFileInfo::exists(path) || QFile::remove(path);
}

// An unreadable file reads as empty, the same as an empty one.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Our entry: the program and the types each extension was registered with.
struct TEntry {
  QString program;
  QMap<QString, QStringList> extensions;
};

// Returns false only when the file cannot be opened; keys are read only inside [Desktop Entry].
// Exec is passed on raw because DesktopExecProgram unescapes it itself. Example:
// X-Folivo-Extensions=tif:image/tiff;xyz:image/x-folivo-xyz; gives two map entries, and items with
// no extension before ':' are skipped.
bool ReadEntry(const QString& path, TEntry& entry) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool inGroup = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith('[')) {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (!inGroup || eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = UnescapeValue(line.mid(eq + 1).trimmed());
    if (key == "Exec") {
      entry.program = DesktopExecProgram(line.mid(eq + 1).trimmed());
    } else if (key == QLatin1String(kExtensionsKey)) {
      for (const QString& item : value.split(';', Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(':');
        if (colon <= 0) continue;
        entry.extensions[item.left(colon)] = item.mid(colon + 1).split(',', Qt::SkipEmptyParts);
      }
    }
  }
  return true;
}

// The union of every extension's types without repeats, sorted so the MimeType line stays the same
// for the same registrations.
QStringList AllTypes(const TEntry& entry) {
  QStringList types;
  for (const QStringList& list : entry.extensions)
    for (const QString& t : list)
      if (!types.contains(t)) types << t;
  types.sort();
  return types;
}

// Rewrites the whole entry from TEntry; keys other than these are not kept.
bool WriteEntry(const QString& path, const QString& verb, const TEntry& entry) {
  QString extensions;
  for (auto it = entry.extensions.begin(); it != entry.extensions.end(); ++it)
    extensions += it.key() + ':' + it.value().join(',') + ';';
  QString text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + EscapeValue(verb) + '\n';
  text += "Exec=" + DesktopExecLine(entry.program) + '\n';
  text += "Terminal=false\n";
  text += "Categories=Graphics;Viewer;\n";
  text += "MimeType=" + AllTypes(entry).join(';') + ";\n";
  text += QLatin1String(kExtensionsKey) + '=' + extensions + '\n';
  return WriteFile(path, text.toUtf8());
}

// The types of our own of the registered extensions, as a MIME package; empty
// when there are none.
QByteArray PackageText(const TEntry& entry) {
  // For each registered extension with one of our own types, adds a mime-type element with glob
  // "*.ext" and comment "EXT image", so that update-mime-database learns the type.
  QString types;
  for (auto it = entry.extensions.begin(); it != entry.extensions.end(); ++it)
    for (const QString& t : it.value())
      if (t.startsWith(kOwnTypePrefix))
        types += "  <mime-type type=\"" + t + "\">\n    <comment>" + it.key().toUpper() +
                 " image</comment>\n    <glob pattern=\"*." + it.key() + "\"/>\n  </mime-type>\n";
  if (types.isEmpty()) return {};
  return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
          types + "</mime-info>\n")
      .toUtf8();
}

// mimeapps.list as lines, so that an edit leaves every other line as it was.
struct TMimeApps {
  QStringList lines;
  // The first line whose trimmed text is the header, or −1 when there is none.
  qsizetype Header() const {
    for (qsizetype i = 0; i < lines.size(); ++i)
      if (lines[i].trimmed() == kAdded) return i;
    return -1;
  }
  // One past the section's last line.
  qsizetype SectionEnd(qsizetype header) const {
    // The section ends at the next line starting with '[' after trimming, or at the end of the
    // file.
    qsizetype i = header + 1;
    while (i < lines.size() && !lines[i].trimmed().startsWith('[')) ++i;
    return i;
  }
  // The first line in the section whose text before '=' is the type.
  qsizetype Find(const QString& type) const {
    const qsizetype header = Header();
    if (header < 0) return -1;
    for (qsizetype i = header + 1; i < SectionEnd(header); ++i) {
      const qsizetype eq = lines[i].indexOf('=');
      if (eq > 0 && lines[i].left(eq).trimmed() == type) return i;
    }
    return -1;
  }
  static QStringList Ids(const QString& line) {
    // Takes the text after the first '=' (the whole line when there is none), trims each id and
    // drops empty ones: "a.desktop;;b.desktop" gives two ids.
    QStringList ids;
    for (const QString& id : line.mid(line.indexOf('=') + 1).split(';'))
      if (!id.trimmed().isEmpty()) ids << id.trimmed();
    return ids;
  }
  bool Has(const QString& type, const QString& id) const {
    const qsizetype i = Find(type);
    return i >= 0 && Ids(lines[i]).contains(id);
  }
  void Add(const QString& type, const QString& id) {
    if (Has(type, id)) return;
    // Example: "image/png=gimp.desktop" becomes "image/png=gimp.desktop;ours.desktop;". A trailing
    // CR and trailing spaces are removed from this line only.
    if (const qsizetype i = Find(type); i >= 0) {
      QString& line = lines[i];
      while (line.endsWith('\r') || line.endsWith(' ')) line.chop(1);
      if (!line.endsWith(';') && !line.endsWith('=')) line += ';';
      line += id + ';';
      return;
    }
    // With no section yet, the header is appended at the end of the file.
    qsizetype header = Header();
    if (header < 0) {
      lines << kAdded;
      header = lines.size() - 1;
    }
    // After the section's last non-blank line, so a blank line before the next
    // section stays where it was.
    qsizetype at = SectionEnd(header);
    while (at > header + 1 && lines[at - 1].trimmed().isEmpty()) --at;
    lines.insert(at, type + '=' + id + ';');
  }
  // When other ids remain, only this line is rebuilt from the trimmed ids. When none remain, the
  // line goes, and the header goes too if nothing at all, not even a blank line, is left under it.
  void Remove(const QString& type, const QString& id) {
    const qsizetype i = Find(type);
    if (i < 0) return;
    QStringList ids = Ids(lines[i]);
    if (!ids.removeAll(id)) return;
    if (!ids.isEmpty()) {
      lines[i] = lines[i].left(lines[i].indexOf('=') + 1) + ids.join(';') + ';';
      return;
    }
    lines.removeAt(i);
    // A section left with nothing at all goes too: it was made for this line.
    const qsizetype header = Header();
    if (SectionEnd(header) == header + 1) lines.removeAt(header);
  }
};

// Splits on LF only, so CRs stay inside the lines and are written back unchanged. A missing or
// empty file gives no lines.
TMimeApps ReadMimeApps() {
  TMimeApps apps;
  const QByteArray bytes = ReadFile(MimeAppsPath());
  if (bytes.isEmpty()) return apps;
  apps.lines = QString::fromUtf8(bytes).split('\n');
  if (apps.lines.last().isEmpty()) apps.lines.removeLast();  // the final line end
  return apps;
}

// A file with only blank lines is removed. Unchanged bytes are not written, which leaves the file
// untouched.
bool WriteMimeApps(const TMimeApps& apps) {
  const QString path = MimeAppsPath();
  bool blank = true;
  for (const QString& line : apps.lines)
    if (!line.trimmed().isEmpty()) blank = false;
  if (blank) return RemoveFile(path);
  const QByteArray bytes = (apps.lines.join('\n') + '\n').toUtf8();
  if (bytes == ReadFile(path)) return true;
  return WriteFile(path, bytes);
}

// The tool is found on the search path, and nothing runs when it or the folder is missing. Output
// is discarded, the wait is bounded at 5 s to start and 30 s to finish, and the result is ignored.
void RunTool(const QString& tool, const QString& dir) {
  const QString exe = QStandardPaths::findExecutable(tool);
  if (exe.isEmpty() || !QFileInfo(dir).isDir()) return;
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(exe, {dir});
  if (process.waitForStarted(5000)) process.waitForFinished(30000);
}

// All desktop folders are indexed first, then the MIME folders are rebuilt, then both sets are
// emptied.
void RefreshNow() {
  for (const QString& dir : std::as_const(gBatch.desktopDirs))
    RunTool("update-desktop-database", dir);
  for (const QString& dir : std::as_const(gBatch.mimeDirs)) RunTool("update-mime-database", dir);
  gBatch.desktopDirs.clear();
  gBatch.mimeDirs.clear();
}

void Refresh(bool mimeChanged) {
  gBatch.desktopDirs.insert(ApplicationsDir());
  // The MIME database is rebuilt only when a package file changed.
  if (mimeChanged) gBatch.mimeDirs.insert(MimeDir());
  if (gBatch.depth == 0) RefreshNow();
}

// Writes or removes the MIME package; true when that worked. changed tells
// whether the file is now different.
bool UpdatePackage(const QString& verb, const TEntry& entry, bool& changed) {
  // changed is also true for an empty package text while the file exists. A missing file reads as
  // empty, so an empty text with no file means no change.
  const QString path = PackagePath(verb);
  const QByteArray text = PackageText(entry);
  const QByteArray old = ReadFile(path);
  changed = text != old || (text.isEmpty() && QFileInfo::exists(path));
  if (!changed) return true;
  return text.isEmpty() ? RemoveFile(path) : WriteFile(path, text);
}

}  // namespace

void SetOpenWithProgram(const QString& path) {
  gProgram = path;
}

QString OpenWithDesktopId(const QString& verb) {
  return "folivo-openwith-" + VerbHash(verb) + ".desktop";
}

QStringList OpenWithMimeTypes(const QString& extension) {
  // Asks the database about the name "file.ext". Image types win, otherwise any other types,
  // otherwise a made-up type such as image/x-folivo-xyz.
  const QString e = NormalExtension(extension);
  if (e.isEmpty()) return {};
  QStringList image, other;
  for (const QMimeType& type : QMimeDatabase().mimeTypesForFileName("file." + e)) {
    // Our own types, once installed, come back from the database: they are no answer.
    if (type.name().startsWith(kOwnTypePrefix)) continue;
    (type.name().startsWith("image/") ? image : other) << type.name();
  }
  if (!image.isEmpty()) return image;
  if (!other.isEmpty()) return other;
  return {kOwnTypePrefix + e};
}

QString DesktopExecLine(const QString& program) {
  // Example: /opt/a$b is quoted to "/opt/a\$b", with the quote, backtick, dollar sign and
  // backslash backslashed and % doubled. EscapeValue then doubles the backslash to give
  // "/opt/a\\$b", and %f passes one file.
  QString quoted = "\"";
  for (QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return EscapeValue(quoted) + " %f";
}

QString DesktopExecProgram(const QString& execLine) {
  // Reverses DesktopExecLine: "/opt/a\\$b" %f unescapes to "/opt/a\$b" %f, which yields /opt/a$b.
  // An unquoted line gives its first space-separated word.
  const QString line = UnescapeValue(execLine);
  if (!line.startsWith('"')) return line.section(' ', 0, 0);
  QString program;
  for (qsizetype i = 1; i < line.size(); ++i) {
    QChar c = line[i];
    if (c == '"') return program;
    if (c == '\\' && i + 1 < line.size())
      c = line[++i];
    else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%')
      ++i;
    program += c;
  }
  return {};  // no closing quote
}

bool RegisterOpenWith(const QString& extension, const QString& verb) {
  const QString e = NormalExtension(extension);
  if (e.isEmpty() || verb.trimmed().isEmpty()) return false;
  const QStringList types = OpenWithMimeTypes(e);
  const QString path = DesktopPath(verb);
  TEntry entry;
  // Reading the existing entry keeps the verb's other extensions; a missing file just leaves it
  // empty.
  ReadEntry(path, entry);
  // The program is always set to the current absolute path, so registering again repoints an entry
  // whose program moved.
  entry.program = QFileInfo(Program()).absoluteFilePath();
  entry.extensions[e] = types;
  bool ok = WriteEntry(path, verb, entry);
  bool packageChanged = false;
  // The call comes before && ok so that each step runs even after an earlier one failed.
  ok = UpdatePackage(verb, entry, packageChanged) && ok;
  TMimeApps apps = ReadMimeApps();
  for (const QString& type : types) apps.Add(type, OpenWithDesktopId(verb));
  ok = WriteMimeApps(apps) && ok;
  Refresh(packageChanged);
  return ok;
}

bool UnregisterOpenWith(const QString& extension, const QString& verb) {
  const QString e = NormalExtension(extension);
  if (e.isEmpty()) return true;  // such an extension was never registered
  const QString path = DesktopPath(verb);
  TEntry entry;
  if (!ReadEntry(path, entry) || !entry.extensions.contains(e)) return true;
  const QStringList types = entry.extensions.take(e);
  // Types another extension of the same verb still uses stay in mimeapps.list.
  const QStringList stillNeeded = AllTypes(entry);
  TMimeApps apps = ReadMimeApps();
  for (const QString& type : types)
    if (!stillNeeded.contains(type)) apps.Remove(type, OpenWithDesktopId(verb));
  bool ok = WriteMimeApps(apps);
  // The entry file goes with its last extension; otherwise it is rewritten without this one. The
  // package is then rebuilt from the reduced entry.
  ok = (entry.extensions.isEmpty() ? RemoveFile(path) : WriteEntry(path, verb, entry)) && ok;
  bool packageChanged = false;
  ok = UpdatePackage(verb, entry, packageChanged) && ok;
  Refresh(packageChanged);
  return ok;
}

// All of these must hold: the entry lists the extension, its recorded program is executable, and
// each of its types has our id under Added Associations.
bool IsOpenWithRegistered(const QString& extension, const QString& verb) {
  const QString e = NormalExtension(extension);
  if (e.isEmpty()) return false;
  TEntry entry;
  if (!ReadEntry(DesktopPath(verb), entry)) return false;
  const QStringList types = entry.extensions.value(e);
  if (types.isEmpty() || !QFileInfo(entry.program).isExecutable()) return false;
  const TMimeApps apps = ReadMimeApps();
  for (const QString& type : types)
    if (!apps.Has(type, OpenWithDesktopId(verb))) return false;
  return true;
}

TOpenWithBatch::TOpenWithBatch() {
  ++gBatch.depth;
}

TOpenWithBatch::~TOpenWithBatch() {
  // Only the outermost batch runs the tools; nested ones just decrement.
  if (--gBatch.depth == 0) RefreshNow();
}

}  // namespace folivo
