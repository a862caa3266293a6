// Folivo — multi-page TIFF editor.
// Copy, move and delete of file lists: replacing, creating the folder, moving
// across file systems without losing the source early, the trash, and every
// failure reported.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "browser/shellfileops.h"
#include "browserfixtures.h"
#include "platform/widgets/userprompts.h"

using namespace folivo;
using namespace folivo::test;

namespace {
// Builds a QString from UTF-8 bytes, so expected messages written as UTF-8 literals compare equal
// to the text the prompts received.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
}  // namespace

class TestShellFileOps : public QObject {
  Q_OBJECT

 private:
  // One temporary folder serves every test function; init deletes and recreates it before each
  // one, so no file from one test reaches the next.
  QTemporaryDir dir_;
  // Installed as the global prompt handler in init, it records each question in Asked instead of
  // showing it; cleanup uninstalls it so nothing keeps a pointer to it after the test.
  TScriptedPrompts prompts_;
  QString P(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void init() {
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
    // A fresh script clears Asked and any queued answers, so checks such as Asked.size() == 1 see
    // only the current test's questions.
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  // A list is each path followed by one NUL, then one more NUL to end it; the empty list is that
  // final NUL alone and still splits to no paths.
  void listsEndInTwoNuls() {
    const QString list = ShellFileList({"/a/x.tif", "/b/y.png"});
    QCOMPARE(list, QString("/a/x.tif") + QChar(0) + "/b/y.png" + QChar(0) + QChar(0));
    QStringList paths;
    QVERIFY(SplitShellFileList(list, paths));
    QCOMPARE(paths, QStringList({"/a/x.tif", "/b/y.png"}));
    QVERIFY(SplitShellFileList(ShellFileList({}), paths));
    QVERIFY(paths.isEmpty());
    // Without the extra NUL it is no list, and nothing is done with it.
    WriteFile(P("src.tif"), "one");
    // One path with a single NUL lacks the closing NUL, so it is not a list: the split fails, and
    // copy and delete both return false without touching the file.
    QVERIFY(!SplitShellFileList(P("src.tif") + QChar(0), paths));
    QVERIFY(!ShellCopyMove(P("src.tif") + QChar(0), P("out"), false));
    QVERIFY(!QFileInfo::exists(P("out/src.tif")));
    QVERIFY(!ShellDelete(P("src.tif") + QChar(0)));
    QVERIFY(QFileInfo::exists(P("src.tif")));
  }

  void copyAndMoveReplaceAndCreateTheFolder_data() {
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("copy over an existing file") << false << true;
    QTest::newRow("copy into a folder that is made") << false << false;
    QTest::newRow("move over an existing file") << true << true;
    QTest::newRow("move into a folder that is made") << true << false;
  }
  void copyAndMoveReplaceAndCreateTheFolder() {
    QFETCH(bool, move);
    QFETCH(bool, targetExists);
    WriteFile(P("a.tif"), "new content A");
    WriteFile(P("b.png"), "new content B");
    // The source's modification time; the copy or move must carry it to the target, as checked
    // below.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1500000000);
    SetModified(P("a.tif"), stamp);
    // With no existing target the folder is three levels deep, so every missing level must be
    // created, not just the last.
    const QString target = targetExists ? P("t") : P("t/deeper/still");
    if (targetExists) {
      QDir().mkpath(target);
      // The old content is longer than the new, so a replace that wrote in place without cutting
      // the file short would leave old bytes at the end and fail the ReadAll check.
      WriteFile(target + "/a.tif", "old content, longer than the new one");
    }
    QVERIFY(ShellCopyMove(ShellFileList({P("a.tif"), P("b.png")}), target, move));
    QCOMPARE(ReadAll(target + "/a.tif"), QByteArray("new content A"));
    QCOMPARE(ReadAll(target + "/b.png"), QByteArray("new content B"));
    QCOMPARE(QFileInfo(target + "/a.tif").lastModified(), stamp);
    QCOMPARE(QFileInfo::exists(P("a.tif")), !move);
    QCOMPARE(QFileInfo::exists(P("b.png")), !move);
    // Replacing an existing file raises no question.
    QVERIFY(prompts_.Asked.empty());
    // No temporary file is left beside the targets.
    QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 2);
  }

  void moveAcrossFileSystemsCopiesFirst() {
    // The test needs the source on another device; the st_dev check below skips it when both
    // folders share one, since a rename would then succeed and the copy path would go untested.
    QTemporaryDir other(QStringLiteral("/dev/shm/folivo-move-XXXXXX"));
    if (!other.isValid()) QSKIP("no second file system at /dev/shm");
    struct stat a {
    }, b{};
    if (stat(QFile::encodeName(other.path()).constData(), &a) != 0 ||
        stat(QFile::encodeName(dir_.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
      QSKIP("/dev/shm is on the same file system");
    const QString source = other.filePath("scan.tif");
    WriteTiff(source, 3);
    // The bytes are read before the move so the copy can be compared after the source is gone.
    const QByteArray bytes = ReadAll(source);
    QVERIFY(ShellCopyMove(ShellFileList({source}), P("out"), true));
    QCOMPARE(ReadAll(P("out/scan.tif")), bytes);
    // The source is removed only once the copy is complete.
    QVERIFY(!QFileInfo::exists(source));
  }

  // Three cases in one list: a missing source, a plain move, and a target name already taken by a
  // folder; only good.tif moves, and both failures arrive in one error prompt.
  void everyFailureIsReportedAndLosesNothing() {
    WriteFile(P("good.tif"), "good");
    WriteFile(P("kept.tif"), "kept");
    // The target folder has a folder where kept.tif would go.
    QDir().mkpath(P("t/kept.tif"));
    const QString list = ShellFileList({P("missing.tif"), P("good.tif"), P("kept.tif")});
    // The call returns false because some items failed, even though good.tif was moved.
    QVERIFY(!ShellCopyMove(list, P("t"), true));
    QCOMPARE(ReadAll(P("t/good.tif")), QByteArray("good"));
    // A failed move leaves kept.tif at its source, and the blocking folder stays a folder.
    QCOMPARE(ReadAll(P("kept.tif")), QByteArray("kept"));
    QVERIFY(QFileInfo(P("t/kept.tif")).isDir());
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    const TScriptedPrompts::TAsked& asked = prompts_.Asked.front();
    QCOMPARE(asked.Kind, TPromptKind::Error);
    QVERIFY(asked.Text.startsWith(U("以下文件没有移动成功：\n")));
    QVERIFY(asked.Text.contains(P("missing.tif") + U("：源文件不存在")));
    QVERIFY(asked.Text.contains(P("kept.tif") + U("：目标位置是一个文件夹")));
    // The message lists failures only.
    QVERIFY(!asked.Text.contains(P("good.tif")));
  }

  void aTargetThatIsAFileIsReported() {
    WriteFile(P("a.tif"), "a");
    WriteFile(P("plain"), "not a folder");
    // The target path is a regular file, so the folder cannot be made; nothing moves and the file
    // keeps its content.
    QVERIFY(!ShellCopyMove(ShellFileList({P("a.tif")}), P("plain"), true));
    QCOMPARE(ReadAll(P("a.tif")), QByteArray("a"));
    QCOMPARE(ReadAll(P("plain")), QByteArray("not a folder"));
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QVERIFY(prompts_.Asked.front().Text.contains(U("无法创建目标文件夹")));
  }

  // Source and target are the same file; both copy and move succeed and the file keeps its
  // content.
  void copyOntoItselfKeepsTheFile() {
    WriteFile(P("a.tif"), "a");
    QVERIFY(ShellCopyMove(ShellFileList({P("a.tif")}), dir_.path(), false));
    QVERIFY(ShellCopyMove(ShellFileList({P("a.tif")}), dir_.path(), true));
    QCOMPARE(ReadAll(P("a.tif")), QByteArray("a"));
  }

  void deleteMovesToTheTrash() {
    // The trash is redirected through XDG_DATA_HOME into dir_; the old value is restored straight
    // after the call, before any check can return early.
    const QString data = P("xdg-data");
    QDir().mkpath(data);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    WriteFile(P("gone.tif"), "to the trash");
    const bool done = ShellDelete(ShellFileList({P("gone.tif"), P("never.tif")}));
    if (saved.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", saved);
    // False because never.tif does not exist; gone.tif is trashed all the same.
    QVERIFY(!done);
    QVERIFY(!QFileInfo::exists(P("gone.tif")));
    // The trashed file goes under Trash/files, and a .trashinfo record with Path and DeletionDate
    // goes under Trash/info, as the freedesktop trash layout has it.
    QCOMPARE(ReadAll(data + "/Trash/files/gone.tif"), QByteArray("to the trash"));
    const QByteArray info = ReadAll(data + "/Trash/info/gone.tif.trashinfo");
    QVERIFY(info.startsWith("[Trash Info]"));
    QVERIFY(info.contains("Path=") && info.contains("gone.tif"));
    QVERIFY(info.contains("DeletionDate="));
    // The missing file is the one failure reported.
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QVERIFY(prompts_.Asked.front().Text.contains(P("never.tif") + U("：文件不存在")));
    QVERIFY(!prompts_.Asked.front().Text.contains(P("gone.tif")));
  }
};

QTEST_MAIN(TestShellFileOps)
#include "tst_shellfileops.moc"
