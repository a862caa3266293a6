// Folivo — multi-page TIFF editor.
// The open-with entry in temporary XDG folders: round trips that leave the
// user's files as they were, shared MIME types, defaults the user chose, and
// what a freedesktop file manager (GLib's gio) then offers.
#include "platform/openwith.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/platform/qtapp.h"

using namespace folivo;

namespace {

const QString kVerb = QString::fromUtf8("用Folivo打开");
const QStringList kTiffExtensions = {".tif", ".tiff", ".fax", ".g3n", ".g3f", ".xif"};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class OpenWithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(dir_.isValid());
    // Never the real user's folders: everything below lives in dir_.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) saved_[name] = qgetenv(name);
    qputenv("XDG_DATA_HOME", Data().toUtf8());
    qputenv("XDG_CONFIG_HOME", Config().toUtf8());
    SetOpenWithProgram(QCoreApplication::applicationFilePath());
  }
  void TearDown() override {
    SetOpenWithProgram({});
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
      if (it->second.isNull())
        qunsetenv(it->first.c_str());
      else
        qputenv(it->first.c_str(), it->second);
    }
  }

  QString Data() const { return dir_.filePath("data"); }
  QString Config() const { return dir_.filePath("config"); }
  QString MimeApps() const { return Config() + "/mimeapps.list"; }
  QString Entry() const { return Data() + "/applications/" + OpenWithDesktopId(kVerb); }

  // Every file below the temporary folder with its bytes, except the caches
  // that the freedesktop tools generate from the files we write.
  std::map<QString, QByteArray> Snapshot() const {
    std::map<QString, QByteArray> files;
    QDirIterator it(dir_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString rel = QDir(dir_.path()).relativeFilePath(path);
      if (rel.endsWith("mimeinfo.cache") ||
          (rel.startsWith("data/mime/") && !rel.startsWith("data/mime/packages/")))
        continue;
      files[rel] = ReadAll(path);
    }
    return files;
  }

  // gio's view of a type, as a file manager following GLib sees it.
  QString Gio(const QString& type) const {
    QProcess gio;
    gio.start(QStandardPaths::findExecutable("gio"), {"mime", type});
    gio.waitForFinished(20000);
    return QString::fromUtf8(gio.readAllStandardOutput());
  }

  QTemporaryDir dir_;
  std::map<std::string, QByteArray> saved_;
};

TEST_F(OpenWithTest, RoundTripsLeaveTheUsersFilesAsTheyWere) {
  struct TCase {
    const char* name;
    QByteArray mimeApps;  // empty: no file
  };
  const TCase cases[] = {
      {"no list yet", {}},
      {"list without our section",
       "[Default Applications]\nimage/tiff=viewer.desktop\n\n[Removed Associations]\n"
       "image/png=old.desktop;\n"},
      {"our section in the middle, types already there",
       "[Default Applications]\nimage/png=viewer.desktop\n\n[Added Associations]\n"
       "image/tiff=viewer.desktop;editor.desktop;\nimage/png=viewer.desktop;\n\n"
       "[Removed Associations]\nimage/gif=old.desktop;\n"},
      {"blank lines at the end", "[Added Associations]\ntext/plain=edit.desktop;\n\n\n"},
  };
  const QStringList extensions = {".tif", ".TIFF", "png", ".g3f", ".jpg"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(MimeApps());
    if (!c.mimeApps.isEmpty()) WriteAll(MimeApps(), c.mimeApps);
    const auto before = Snapshot();
    {
      TOpenWithBatch batch;
      for (const QString& e : extensions)
        EXPECT_TRUE(RegisterOpenWith(e, kVerb)) << e.toStdString();
    }
    for (const QString& e : extensions)
      EXPECT_TRUE(IsOpenWithRegistered(e, kVerb)) << e.toStdString();
    const QString list = QString::fromUtf8(ReadAll(MimeApps()));
    EXPECT_TRUE(list.contains("image/tiff=") && list.contains(OpenWithDesktopId(kVerb)));
    // A second registration adds nothing twice.
    EXPECT_TRUE(RegisterOpenWith(".tif", kVerb));
    EXPECT_EQ(ReadAll(MimeApps()).count(OpenWithDesktopId(kVerb).toUtf8()),
              4);  // tiff png g3f jpeg
    if (c.mimeApps.contains("viewer.desktop;editor.desktop;")) {
      EXPECT_TRUE(list.contains("image/tiff=viewer.desktop;editor.desktop;" +
                                OpenWithDesktopId(kVerb) + ";"));
    }
    {
      TOpenWithBatch batch;
      for (const QString& e : extensions) EXPECT_TRUE(UnregisterOpenWith(e, kVerb));
    }
    for (const QString& e : extensions) EXPECT_FALSE(IsOpenWithRegistered(e, kVerb));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(QFileInfo::exists(Entry()));
  }
}

TEST_F(OpenWithTest, TiffItemSharesItsTypeAndGetsTypesForUnknownExtensions) {
  for (const QString& e : kTiffExtensions) ASSERT_TRUE(RegisterOpenWith(e, kVerb));
  for (const QString& e : kTiffExtensions) EXPECT_TRUE(IsOpenWithRegistered(e, kVerb));
  const QString entry = QString::fromUtf8(ReadAll(Entry()));
  EXPECT_TRUE(entry.contains("Name=" + kVerb + "\n"));
  EXPECT_TRUE(entry.contains("image/tiff;"));
  // Extensions without a type of their own in the database get ours, globbed by name.
  const QString package = QString::fromUtf8(ReadAll(
      Data() + "/mime/packages/" + QString(OpenWithDesktopId(kVerb)).replace(".desktop", ".xml")));
  for (const char* own : {"g3n", "g3f"}) {
    EXPECT_TRUE(entry.contains(QString("image/x-folivo-") + own + ";")) << own;
    EXPECT_TRUE(package.contains(QString("<glob pattern=\"*.") + own + "\"/>")) << own;
  }
  EXPECT_FALSE(package.contains("*.tif\""));

  // .tif and .tiff share image/tiff: dropping one keeps the association for the other.
  ASSERT_TRUE(UnregisterOpenWith(".tif", kVerb));
  EXPECT_FALSE(IsOpenWithRegistered(".tif", kVerb));
  EXPECT_TRUE(IsOpenWithRegistered(".tiff", kVerb));
  EXPECT_TRUE(ReadAll(MimeApps()).contains("image/tiff=" + OpenWithDesktopId(kVerb).toUtf8()));
  ASSERT_TRUE(UnregisterOpenWith(".g3f", kVerb));
  EXPECT_FALSE(QString::fromUtf8(ReadAll(Entry())).contains("x-folivo-g3f"));
  for (const QString& e : kTiffExtensions) EXPECT_TRUE(UnregisterOpenWith(e, kVerb));
  EXPECT_FALSE(QFileInfo::exists(MimeApps()));
  EXPECT_FALSE(QFileInfo::exists(Entry()));
  EXPECT_TRUE(QDir(Data() + "/mime/packages").isEmpty());
}

TEST_F(OpenWithTest, RegisteredOnlyWhileTheEntryCanWork) {
  EXPECT_FALSE(IsOpenWithRegistered(".tif", kVerb));
  // Nothing registered: unregistering succeeds and writes nothing.
  EXPECT_TRUE(UnregisterOpenWith(".tif", kVerb));
  EXPECT_TRUE(Snapshot().empty());
  for (const char* bad : {"", ".", "ti/f", "../x", "a b"}) {
    EXPECT_FALSE(RegisterOpenWith(bad, kVerb)) << bad;
    EXPECT_FALSE(IsOpenWithRegistered(bad, kVerb)) << bad;
  }
  EXPECT_TRUE(Snapshot().empty());

  // The program the entry starts has gone (a portable copy moved away).
  const QString program = dir_.filePath("bin/folivo");
  QDir().mkpath(dir_.filePath("bin"));
  ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), program));
  SetOpenWithProgram(program);
  ASSERT_TRUE(RegisterOpenWith(".png", kVerb));
  EXPECT_TRUE(IsOpenWithRegistered(".png", kVerb));
  QFile::remove(program);
  EXPECT_FALSE(IsOpenWithRegistered(".png", kVerb));
  // Registering again from where the program is now repairs it.
  SetOpenWithProgram(QCoreApplication::applicationFilePath());
  ASSERT_TRUE(RegisterOpenWith(".png", kVerb));
  EXPECT_TRUE(IsOpenWithRegistered(".png", kVerb));

  // The user took the association away in a file manager.
  QByteArray list = ReadAll(MimeApps());
  list.replace(OpenWithDesktopId(kVerb).toUtf8() + ";", "");
  WriteAll(MimeApps(), list);
  EXPECT_FALSE(IsOpenWithRegistered(".png", kVerb));
  // Another verb is another entry.
  EXPECT_NE(OpenWithDesktopId(kVerb), OpenWithDesktopId("Open"));
  EXPECT_FALSE(IsOpenWithRegistered(".png", "Open"));
}

TEST_F(OpenWithTest, ExecLineQuotesEveryPath) {
  struct TCase {
    const char* program;
    const char* exec;  // as written in the file
  };
  const TCase cases[] = {
      {"/usr/bin/folivo", "\"/usr/bin/folivo\" %f"},
      {"/opt/my apps/folivo", "\"/opt/my apps/folivo\" %f"},
      {"/a/\"q\"/f", "\"/a/\\\\\"q\\\\\"/f\" %f"},
      {"/x/$HOME/`y`", "\"/x/\\\\$HOME/\\\\`y\\\\`\" %f"},
      {"/p/100%/f", "\"/p/100%%/f\" %f"},
      {"/back\\slash", "\"/back\\\\\\\\slash\" %f"},
      {"/中文/程序", "\"/中文/程序\" %f"},
  };
  for (const TCase& c : cases) {
    const QString program = QString::fromUtf8(c.program);
    EXPECT_EQ(DesktopExecLine(program), QString::fromUtf8(c.exec)) << c.program;
    EXPECT_EQ(DesktopExecProgram(DesktopExecLine(program)), program) << c.program;
  }
  EXPECT_EQ(DesktopExecProgram("\"/no/end %f"), QString());
}

TEST_F(OpenWithTest, FileManagersListTheVerbAndKeepTheUsersDefault) {
  if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio is not installed";
  if (QStandardPaths::findExecutable("update-desktop-database").isEmpty())
    GTEST_SKIP() << "update-desktop-database is not installed";
  // The user chose a viewer for PNG; TIFF has no default of the user's.
  WriteAll(Data() + "/applications/viewer.desktop",
           "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\n"
           "MimeType=image/png;\n");
  const QByteArray defaults = "[Default Applications]\nimage/png=viewer.desktop\n";
  WriteAll(MimeApps(), defaults);
  // GLib only offers an entry whose program it finds: a path with a space
  // and a "$" shows that the Exec line is read back as written.
  const QString program = dir_.filePath("my programs/fo$livo");
  QDir().mkpath(QFileInfo(program).absolutePath());
  ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), program));
  SetOpenWithProgram(program);

  for (const QString& e : {QString(".png"), QString(".tif")})
    ASSERT_TRUE(RegisterOpenWith(e, kVerb));
  const QString id = OpenWithDesktopId(kVerb);
  const QString png = Gio("image/png");
  EXPECT_TRUE(png.contains(QString::fromUtf8("“image/png”: viewer.desktop"))) << png.toStdString();
  EXPECT_TRUE(png.section("Registered applications:", 1).contains(id)) << png.toStdString();
  const QString tiff = Gio("image/tiff");
  EXPECT_TRUE(tiff.section("Registered applications:", 1).contains(id)) << tiff.toStdString();
  EXPECT_TRUE(QString::fromUtf8(ReadAll(Data() + "/applications/mimeinfo.cache"))
                  .contains("image/tiff=" + id));
  EXPECT_TRUE(ReadAll(MimeApps()).startsWith(defaults));

  for (const QString& e : {QString(".png"), QString(".tif")})
    ASSERT_TRUE(UnregisterOpenWith(e, kVerb));
  EXPECT_EQ(ReadAll(MimeApps()), defaults);
  EXPECT_FALSE(Gio("image/tiff").contains(id));
  EXPECT_FALSE(Gio("image/png").contains(id));
}

TEST_F(OpenWithTest, MimeTypesOfExtensions) {
  struct TCase {
    const char* extension;
    QStringList types;
  };
  const TCase cases[] = {
      {".tif", {"image/tiff"}},
      {"TIFF", {"image/tiff"}},
      {".jpe", {"image/jpeg"}},
      // The database also knows .vst as a Visio template: only the image type counts.
      {".vst", {"image/x-tga"}},
      {".g3n", {"image/x-folivo-g3n"}},
      {".iev", {"image/x-folivo-iev"}},
      {".a/b", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(OpenWithMimeTypes(c.extension), c.types) << c.extension;
}

}  // namespace
