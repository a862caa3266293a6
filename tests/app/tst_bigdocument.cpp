// Folivo — multi-page TIFF editor.
// Large documents in the main window: a 3,000-page fax opens, scrolls to its
// end and shows its last page without holding its pages decoded; a page
// whose file changed behind the window is refused in Chinese, never shown
// wrong; a damaged page ends the load as it always did.
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "app/mainfrm.h"
#include "formats/pagecopy.h"
#include "formats/pagelist.h"
#include "formats/stream.h"
#include "formats/tiffifd.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "platform/widgets/pagelistview.h"
#include "platform/widgets/userprompts.h"
#include "processing/viewstate.h"

using namespace folivo;

namespace {

QString U(const char* s) {
  return QString::fromUtf8(s);
}

constexpr int kFaxWidthPx = 1728;  // fax fine resolution
constexpr int kFaxHeightPx = 2290;

// Page k of a kind: strokes placed by the kind's seed (bit 1 = white).
void MakePage(TIEBitmap& page, int kind) {
  page.Allocate(kFaxWidthPx, kFaxHeightPx, ie1g);
  page.Fill(1);
  std::mt19937 rng(static_cast<unsigned>(kind + 1));
  for (int k = 0; k < 400; ++k) {
    const int x0 = static_cast<int>(rng() % (kFaxWidthPx - 60));
    const int y0 = static_cast<int>(rng() % (kFaxHeightPx - 20));
    for (int y = y0; y < y0 + 12; ++y)
      for (int x = x0; x < x0 + 50; ++x)
        page.GetScanline(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  }
}

// A Group 4 fax of pages pages: kinds distinct pages encoded once, then
// copied in turn (page p is kind p % kinds).
void WriteFax(const std::string& path, int pages, int kinds) {
  TMemoryStream seed;
  {
    TTiffPageWriter writer(seed);
    for (int k = 0; k < kinds; ++k) {
      TIEBitmap page;
      MakePage(page, k);
      TIOParamsVals params;
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
      params.TiffPhotometric = tpWhiteIsZero;
      params.TiffCompression = tcG4Fax;
      TIOProgress progress;
      writer.AddPage(page, progress, params);
    }
  }
  const TTiffFile file(seed);
  TFileStream out(path, TFileStream::TMode::Create);
  TTiffPageWriter writer(out);
  for (int p = 0; p < pages; ++p) CopyTiffPage(writer, file.Reader(), file.IfdOffset(p % kinds));
  out.Commit();
}

// Sets the one-value entry tag of page page's IFD to a LONG value.
bool SetLongEntry(const QString& path, int page, uint16_t tag, uint32_t value) {
  TFileStream s(path.toStdString(), TFileStream::TMode::Update);
  const TTiffFile file(s);
  TTiffDirectory dir;
  if (!ReadTiffDirectory(file.Reader(), file.IfdOffset(page), dir)) return false;
  for (size_t k = 0; k < dir.Entries.size(); ++k) {
    if (dir.Entries[k].Tag != tag) continue;
    uint8_t entry[12];
    PutLe16(entry, tag);
    PutLe16(entry + 2, ttLong);
    PutLe32(entry + 4, 1);
    PutLe32(entry + 8, value);
    s.Seek(file.IfdOffset(page) + 2 + 12 * k);
    s.Write(entry, sizeof entry);
    return true;
  }
  return false;
}

// Resident memory of this process: the peak and now (KiB).
long StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

bool SameBits(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const size_t bytes = static_cast<size_t>(a.Width()) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), bytes) != 0) return false;
  return true;
}

}  // namespace

class TestBigDocument : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    prompts_ = TScriptedPrompts();
    TUserPrompts::Install(&prompts_);
  }
  void cleanup() { TUserPrompts::Install(nullptr); }

  void threeThousandPagesOpenScrollToTheEndAndShowTheLastPage() {
    const int pages = 3000, kinds = 7;
    const QString path = dir_.filePath("big.tif");
    WriteFax(path.toStdString(), pages, kinds);
    TMainForm form({}, dir_.filePath("folivo.ini"));
    form.resize(1000, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const long before = StatusKib("VmRSS:");
    prompts_.MessageAnswers = {pbYes};  // more than 500 pages: go on
    form.LoadDocumentFile(path);
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(form.Pages().PageCount(), pages);
    QCOMPARE(form.DocumentName(), path);

    TPageListView& list = form.PageListView();
    TPageListModel& model = list.PageModel();
    // The list lays its cells out in batches: scroll until the end is laid out and on screen.
    QTRY_VERIFY((list.scrollTo(model.index(pages - 1)),
                 list.viewport()->rect().contains(list.CellRect(pages - 1))));
    const QRect last = list.CellRect(pages - 1);
    QTRY_VERIFY(!model.data(model.index(pages - 1), TPageListModel::ThumbnailRole)
                     .value<QImage>()
                     .isNull());
    // A click on the last cell shows the last page.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, last.center());
    QCOMPARE(form.Pages().CurrentPage(), pages - 1);
    TIEBitmap expected;
    MakePage(expected, (pages - 1) % kinds);
    QVERIFY(SameBits(form.ViewState().Bitmap, expected));
    QVERIFY(prompts_.Asked.size() == 1);  // no error on the way

    // 3,000 pages of 1728 x 2290 decode to 1.4 GiB; the document holds
    // thumbnails and a few pages. The bound is generous, not a measurement.
    const long grownKib = StatusKib("VmHWM:") - before;
    QVERIFY2(grownKib < 600 * 1024, qPrintable(QString("grew by %1 KiB").arg(grownKib)));
    form.hide();
  }

  void aPageWhoseFileChangedIsRefusedInChineseAndNotShown() {
    const QString path = dir_.filePath("changed.tif");
    WriteFax(path.toStdString(), 3, 3);
    TMainForm form({}, dir_.filePath("folivo.ini"));
    form.show();
    form.LoadDocumentFile(path);
    QCOMPARE(form.Pages().PageCount(), 3);
    QCOMPARE(form.ViewState().Bitmap.Width(), kFaxWidthPx);
    // Another program rewrites the file in place.
    {
      TFileStream s(path.toStdString(), TFileStream::TMode::Update);
      s.Seek(s.Size());
      const uint8_t junk[16] = {};
      s.Write(junk, sizeof junk);
    }
    prompts_.Asked.clear();
    prompts_.MessageAnswers = {pbOk};
    TPageListView& list = form.PageListView();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.CellRect(2).center());
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QCOMPARE(prompts_.Asked[0].Text,
             U("页面所在的文件在打开后已被修改，无法再读取其中的页面：\n") + path);
    // The view shows nothing of page 2: every pixel is the background.
    const TIEBitmap& view = form.ViewState().Bitmap;
    TIEBitmap expected;
    MakePage(expected, 2);
    QVERIFY(!SameBits(view, expected));
    TIEBitmap blank;
    blank.Assign(view);
    form.ViewState().Blank();
    QVERIFY(SameBits(view, blank));
    form.hide();
  }

  void aDamagedPageEndsTheLoadWithThePagesBeforeIt() {
    const QString path = dir_.filePath("damaged.tif");
    WriteFax(path.toStdString(), 5, 5);
    // Page 3 claims 100 million rows: far more than its data can hold, which
    // only decoding it finds out.
    QVERIFY(SetLongEntry(path, 3, kTagImageLength, 100000000));
    TMainForm form({}, dir_.filePath("folivo.ini"));
    form.show();
    prompts_.MessageAnswers = {pbOk};
    form.LoadDocumentFile(path);
    QCOMPARE(form.Pages().PageCount(), 3);
    QCOMPARE(prompts_.Asked.size(), size_t(1));
    QCOMPARE(prompts_.Asked[0].Kind, TPromptKind::Error);
    QCOMPARE(prompts_.Asked[0].Text,
             U("文件读取失败：") + path + U("\n页面尺寸与其数据不符，页面过大\n已载入 3 页"));
    QCOMPARE(form.DocumentName(), path);
    TIEBitmap expected;
    MakePage(expected, 0);
    QVERIFY(SameBits(form.ViewState().Bitmap, expected));
    form.hide();
  }

  // Pages are checked several at once: the first damaged page in the file
  // decides, whichever check ends first.
  void theFirstOfTwoDamagedPagesIsTheOneReported() {
    const QString path = dir_.filePath("damaged2.tif");
    WriteFax(path.toStdString(), 40, 4);
    // Pages 21 and 22 fail alike and at once, on two threads: page 21 counts.
    QVERIFY(SetLongEntry(path, 21, kTagImageLength, 100000000));
    QVERIFY(SetLongEntry(path, 22, kTagImageLength, 100000000));
    for (int run = 0; run < 5; ++run) {
      TMainForm form({}, dir_.filePath("folivo.ini"));
      form.show();
      prompts_.Asked.clear();
      prompts_.MessageAnswers = {pbOk};
      form.LoadDocumentFile(path);
      QCOMPARE(form.Pages().PageCount(), 21);
      QCOMPARE(prompts_.Asked.size(), size_t(1));
      QCOMPARE(prompts_.Asked[0].Text,
               U("文件读取失败：") + path + U("\n页面尺寸与其数据不符，页面过大\n已载入 21 页"));
      form.hide();
    }
  }

 private:
  QTemporaryDir dir_;
  TScriptedPrompts prompts_;
};

QTEST_MAIN(TestBigDocument)
#include "tst_bigdocument.moc"
