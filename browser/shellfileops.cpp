// Folivo — multi-page TIFF editor.
#include "browser/shellfileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/widgets/userprompts.h"

namespace folivo {

namespace {

constexpr int kShownFailures = 30;       // lines of the error message
constexpr int kProgressDelayMs = 500;    // the progress dialog waits this long before showing
constexpr size_t kCopyBuffer = 1 << 20;  // bytes

QString U(const char* text) {
  return QString::fromUtf8(text);
}

// Common errno values get a user text; any other value falls back to the C library's message,
// decoded in the local encoding.
QString Reason(int error) {
  switch (error) {
    case ENOENT:
      return U("文件或文件夹不存在");
    case EACCES:
    case EPERM:
      return U("没有访问权限");
    case EROFS:
      return U("只读文件系统");
    case ENOSPC:
      return U("磁盘空间不足");
    case EDQUOT:
      return U("超出磁盘配额");
    case EISDIR:
      return U("目标位置是一个文件夹");
    case ENOTDIR:
      return U("路径中有一项不是文件夹");
    case ENAMETOOLONG:
      return U("文件名太长");
    case EIO:
      return U("读写错误");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

// Keeps writing across partial writes and EINTR. It returns false on an error or on a write that
// makes no progress, and the caller then reads errno for the reason.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies source to target through a temporary file beside target, keeping
// the source's permissions and times. flush: the copy reaches the disk
// before it takes the target's name. Empty on success, else the reason.
QString CopyThroughTemporary(const QString& source, const QString& target, bool flush) {
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Reason(errno);
  struct stat st {};
  // fstat on the descriptor checks the file actually opened, so directories, devices and pipes are
  // refused before anything is created.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return U("不是普通文件");
  }
  const QFileInfo info(target);
  // The temporary is hidden by a leading dot and lies in the target's own folder, so the final
  // rename stays within one file system. mkstemp replaces the six X characters and creates the
  // file exclusively.
  QByteArray temp =
      QFile::encodeName(info.absolutePath() + "/." + info.fileName()) + QByteArray(".XXXXXX");
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Reason(error);
  }
  QString failure;
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file. A failed read or write ends the loop and records its reason.
    if (n < 0 || (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n)))) {
      failure = Reason(errno);
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  if (failure.isEmpty()) {
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (flush && ::fsync(out) != 0) failure = Reason(errno);
  }
  // close can report a delayed write error. Only the first failure is kept as the reason.
  if (::close(out) != 0 && failure.isEmpty()) failure = Reason(errno);
  if (failure.isEmpty() && ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
    failure = Reason(errno);
  // On any failure the temporary is removed and the target is left as it was.
  if (!failure.isEmpty()) ::unlink(temp.constData());
  return failure;
}

// Returns an empty string on success or a reason. A copy onto an existing target is flushed before
// the rename; a copy to a new name is not.
QString CopyOne(const QString& source, const QString& target) {
  const QFileInfo from(source);
  if (!from.exists()) return U("源文件不存在");
  if (!from.isFile()) return U("不是普通文件");
  // Onto itself: the file is already where it should be.
  if (QFileInfo(target).exists() &&
      from.canonicalFilePath() == QFileInfo(target).canonicalFilePath())
    return {};
  // A file that is replaced is flushed first, so that a crash leaves the old or the new one.
  return CopyThroughTemporary(source, target, QFileInfo(target).exists());
}

// Tries a plain rename first, which needs no copy when source and target share a file system.
QString MoveOne(const QString& source, const QString& target) {
  const QFileInfo from(source);
  if (!from.exists()) return U("源文件不存在");
  if (!from.isFile()) return U("不是普通文件");
  if (QFileInfo(target).exists() &&
      from.canonicalFilePath() == QFileInfo(target).canonicalFilePath())
    return {};
  const QByteArray src = QFile::encodeName(source), dst = QFile::encodeName(target);
  if (::rename(src.constData(), dst.constData()) == 0) return {};
  // EXDEV means the target is on another file system; any other rename error is final.
  if (errno != EXDEV) return Reason(errno);
  // Another file system: copy, flushed, and only then give up the source.
  QString failure = CopyThroughTemporary(source, target, true);
  if (!failure.isEmpty()) return failure;
  // Syncing the target folder makes the new name's entry durable before the source disappears. If
  // the folder cannot be opened, this step is skipped.
  const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // When the unlink fails, both the copy and the source remain, and the reason says so.
  if (::unlink(src.constData()) != 0)
    return U("已复制到目标文件夹，但无法删除源文件（") + Reason(errno) + U("）");
  return {};
}

void ReportFailures(QWidget* parent, const QString& heading, const QStringList& failures) {
  if (failures.isEmpty()) return;
  // Example: 45 failures show 30 lines plus one line saying 15 more failed.
  QStringList lines = failures.mid(0, kShownFailures);
  if (failures.size() > kShownFailures)
    lines << U("……另有 %1 个文件失败").arg(failures.size() - kShownFailures);
  TUserPrompts::Current().Message(parent, TPromptKind::Error, heading + "\n" + lines.join('\n'),
                                  pbOk);
}

// Runs work on every path with a progress dialog that shows once the work
// lasts; failures are "path：reason" lines. completed: false after a cancel.
QStringList RunOverFiles(const QStringList& paths, QWidget* parent, const QString& title,
                         const QString& verb, const std::function<QString(const QString&)>& work,
                         bool& completed) {
  completed = false;
  QStringList failures;
  QProgressDialog progress(QString(), U("取消"), 0, static_cast<int>(paths.size()), parent);
  progress.setWindowTitle(title);
  progress.setWindowModality(Qt::WindowModal);
  // The dialog appears only if the work is still running after 500 ms; short runs show nothing.
  progress.setMinimumDuration(kProgressDelayMs);
  // With automatic close and reset off, setting the final value neither hides nor resets the
  // dialog. It closes when it goes out of scope.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  for (int i = 0; i < paths.size(); ++i) {
    // Cancel is checked before each file. setValue on a window-modal dialog processes events,
    // which is how a click on Cancel gets through.
    if (progress.wasCanceled()) return failures;
    progress.setLabelText(verb + QFileInfo(paths[i]).fileName());
    progress.setValue(i);
    // work runs on the calling thread, between the dialog's event processing.
    const QString failure = work(paths[i]);
    if (!failure.isEmpty()) failures << paths[i] + U("：") + failure;
  }
  progress.setValue(static_cast<int>(paths.size()));
  completed = true;
  return failures;
}

}  // namespace

QString ShellFileList(const QStringList& paths) {
  QString list;
  // Example: ["a", "b"] gives "a\0b\0\0".
  for (const QString& path : paths) list += path + QChar(0);
  return list + QChar(0);
}

bool SplitShellFileList(const QString& list, QStringList& paths) {
  paths.clear();
  if (!list.endsWith(QChar(0))) return false;
  // Each path ends in one NUL and the list in one more: the last piece is the empty one.
  QStringList pieces = list.split(QChar(0));
  // "a\0b\0\0" splits into "a", "b", "", "". Dropping the last piece must leave an empty piece at
  // the end, which is the doubled NUL. "a\0" leaves "a" and is refused, while "\0" gives an empty
  // list and is accepted.
  pieces.removeLast();
  if (pieces.isEmpty() || !pieces.back().isEmpty()) return false;
  pieces.removeLast();
  paths = pieces;
  return true;
}

bool ShellCopyMove(const QString& fileList, const QString& folder, bool move, QWidget* parent) {
  QStringList paths;
  if (!SplitShellFileList(fileList, paths)) return false;
  // An empty list succeeds at once, without creating the folder.
  if (paths.isEmpty()) return true;
  const QString heading = move ? U("以下文件没有移动成功：") : U("以下文件没有复制成功：");
  // cleanPath drops a trailing slash, so joining with "/" below gives exactly one separator.
  QString target = QDir::cleanPath(folder);
  // mkpath also succeeds for an existing folder. The isDir check refuses a path that turns out not
  // to be a folder.
  if (!QDir().mkpath(target) || !QFileInfo(target).isDir()) {
    ReportFailures(parent, heading, {target + U("：无法创建目标文件夹")});
    return false;
  }
  bool completed = false;
  const QStringList failures = RunOverFiles(
      paths, parent, move ? U("移动文件") : U("复制文件"), move ? U("正在移动：") : U("正在复制："),
      [&](const QString& source) {
        // Each file keeps its own name in the target. Two sources with the same name go to one
        // target, and the later replaces the earlier.
        const QString to = target + "/" + QFileInfo(source).fileName();
        return move ? MoveOne(source, to) : CopyOne(source, to);
      },
      completed);
  ReportFailures(parent, heading, failures);
  // A cancel gives false even when no file failed.
  return completed && failures.isEmpty();
}

bool ShellDelete(const QString& fileList, QWidget* parent) {
  QStringList paths;
  if (!SplitShellFileList(fileList, paths)) return false;
  bool completed = false;
  const QStringList failures = RunOverFiles(
      paths, parent, U("删除文件"), U("正在删除："),
      [](const QString& path) {
        const QFileInfo info(path);
        // exists() follows links, so a dangling symbolic link reads as missing. isSymLink still
        // lets it go to the trash.
        if (!info.exists() && !info.isSymLink()) return U("文件不存在");
        QFile file(path);
        return file.moveToTrash() ? QString()
                                  : U("无法移到回收站（") + file.errorString() + U("）");
      },
      completed);
  ReportFailures(parent, U("以下文件没有移到回收站："), failures);
  return completed && failures.isEmpty();
}

}  // namespace folivo
