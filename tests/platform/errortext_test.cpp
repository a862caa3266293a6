// Folivo — multi-page TIFF editor.
// Core failures worded in Chinese for the windows.
#include "platform/errortext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

#include "formats/errors.h"
#include "formats/stream.h"

namespace folivo {
namespace {

std::string U8(const QString& s) {
  return s.toStdString();
}

// Each case pairs an operation with an errno; the expected text is the operation's wording, the
// path, then the errno's wording on a second line, while error 0 gives no second line and the
// English message passed in never appears.
TEST(ErrorText, FileErrorsAreWordedFromTheirOperation) {
  struct TCase {
    TFileOp op;
    int error;
    const char* expected;
  } cases[] = {
      {TFileOp::Open, ENOENT, "无法打开文件：/x/a.tif\n文件或文件夹不存在"},
      {TFileOp::Create, EACCES, "无法创建文件：/x/a.tif\n没有访问权限"},
      {TFileOp::Write, ENOSPC, "无法写入文件：/x/a.tif\n磁盘空间不足"},
      {TFileOp::Write, EFBIG, "无法写入文件：/x/a.tif\n文件太大"},
      {TFileOp::Access, 0, "文件访问失败：/x/a.tif"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(U8(ErrorText(TFileError("cannot …", "/x/a.tif", c.op, c.error))), c.expected);
}

TEST(ErrorText, AStreamThatCannotOpenSaysSoInChinese) {
  try {
    // Opening a path under a missing folder makes the stream throw a TFileError, which must read
    // like the Open and ENOENT case above.
    TFileStream s("/nonexistent-folder/page.tif", TFileStream::TMode::Read);
    FAIL() << "opened";
  } catch (const TFileError& e) {
    EXPECT_EQ(U8(ErrorText(e)), "无法打开文件：/nonexistent-folder/page.tif\n文件或文件夹不存在");
  }
}

TEST(ErrorText, OtherErrors) {
  EXPECT_EQ(U8(ErrorText(std::bad_alloc())), "内存不足，无法完成操作。");
  // The program's own messages are already Chinese.
  EXPECT_EQ(U8(ErrorText(FolivoError("无法识别的图像文件格式：a.xyz"))),
            "无法识别的图像文件格式：a.xyz");
  // An error the program does not know keeps its own what() text behind a Chinese prefix.
  EXPECT_EQ(U8(ErrorText(std::runtime_error("boom"))), "操作失败：boom");
}

TEST(ErrorText, AbortReasons) {
  // No reason gives empty text, so callers can tell nothing to show.
  EXPECT_TRUE(AbortReasonChinese(TAbortReason::None).isEmpty());
  EXPECT_EQ(U8(AbortReasonChinese(TAbortReason::PageTooLarge)), "页面尺寸与其数据不符，页面过大");
}

}  // namespace
}  // namespace folivo
