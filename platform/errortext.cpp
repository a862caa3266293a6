// Folivo — multi-page TIFF editor.
#include "platform/errortext.h"

#include <cerrno>
#include <new>

#include "formats/errors.h"
#include "formats/pagesource.h"

namespace folivo {

namespace {

// Every literal here is UTF-8 source text, converted through this helper.
QString U(const char* text) {
  return QString::fromUtf8(text);
}

QString ErrnoChinese(int error) {
  switch (error) {
    case 0:
      // No error number gives an empty reason, so ErrorText adds no second line.
      return {};
    case ENOENT:
      return U("文件或文件夹不存在");
    case EACCES:
    case EPERM:
      return U("没有访问权限");
    case EROFS:
      return U("磁盘为只读");
    case ENOSPC:
    case EDQUOT:
      return U("磁盘空间不足");
    case EFBIG:
      return U("文件太大");
    case EISDIR:
      return U("这是一个文件夹");
    case ENOTDIR:
      return U("路径中的文件夹不存在");
    case ENAMETOOLONG:
      return U("文件名太长");
    case EMFILE:
    case ENFILE:
      return U("打开的文件太多");
    case EIO:
      return U("磁盘读写错误");
    case ENOMEM:
      return U("内存不足");
    default:
      // Unlisted numbers are shown by value in the general wording.
      return U("系统错误 %1").arg(error);
  }
}

// Texts of the program's own messages start with a Chinese character.
bool IsChinese(const QString& text) {
  // Only the first character is tested: code point 0x2E80 or above counts, so a message starting
  // with a Latin letter or digit does not.
  return !text.isEmpty() && text.front().unicode() >= 0x2E80;
}

}  // namespace

QString AbortReasonChinese(TAbortReason reason) {
  switch (reason) {
    case TAbortReason::None:
      return {};
    case TAbortReason::NotRecognised:
      return U("不是可识别的图像文件");
    case TAbortReason::Truncated:
      return U("文件不完整，数据在结尾前中断");
    case TAbortReason::BadStructure:
      return U("文件结构错误");
    case TAbortReason::PageTooLarge:
      return U("页面尺寸与其数据不符，页面过大");
    case TAbortReason::MemoryLimit:
      return U("页面太大，超出内存限制");
    case TAbortReason::CorruptData:
      return U("图像数据已损坏");
    case TAbortReason::UnsupportedCompression:
      return U("不支持的压缩方式");
    case TAbortReason::Unsupported:
      return U("不支持的图像格式");
    case TAbortReason::EmptyPage:
      return U("页面为空");
    case TAbortReason::WriteFailed:
      return U("无法写入页面");
    case TAbortReason::Cancelled:
      return U("操作已取消");
  }
  // Reached only for a value outside the listed enumerators; it yields an empty reason.
  return {};
}

QString ErrorText(const std::exception& error) {
  // Checks run from the most specific type: allocation failure, page source error, file error,
  // then any other exception.
  if (dynamic_cast<const std::bad_alloc*>(&error)) return U("内存不足，无法完成操作。");
  if (auto* source = dynamic_cast<const TPageSourceError*>(&error)) {
    const QString reason = AbortReasonChinese(source->Reason());
    // The page source message is kept, and its reason, when not None, goes on a second line.
    return QString::fromUtf8(source->what()) + (reason.isEmpty() ? QString() : "\n" + reason);
  }
  if (auto* file = dynamic_cast<const TFileError*>(&error)) {
    const QString what = QString::fromUtf8(file->what());
    // A file error whose message is already Chinese is shown as is; otherwise the text is rebuilt
    // from operation, path and error number, not from what().
    if (IsChinese(what)) return what;
    const QString path = QString::fromStdString(file->Path());
    QString text;
    switch (file->Operation()) {
      case TFileOp::Open:
        text = U("无法打开文件：");
        break;
      case TFileOp::Create:
        text = U("无法创建文件：");
        break;
      case TFileOp::Write:
      // Seek failures share the write wording.
      case TFileOp::Seek:
        text = U("无法写入文件：");
        break;
      case TFileOp::Access:
        text = U("文件访问失败：");
        break;
    }
    text += path;
    const QString why = ErrnoChinese(file->ErrorNumber());
    if (!why.isEmpty()) text += "\n" + why;
    return text;
  }
  const QString what = QString::fromUtf8(error.what());
  if (IsChinese(what)) return what;
  return U("操作失败：") + what;
}

}  // namespace folivo
