// Folivo — multi-page TIFF editor.
// Image files as the browser sees them: which are listed, thumbnails of the
// first page only, the facts and the panel texts.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "browser/imagefiles.h"
#include "browserfixtures.h"
#include "formats/lzw.h"
#include "formats/params.h"

using namespace folivo;
using namespace folivo::test;

namespace {
// Several expected panel texts hold non-ASCII characters, so literals are converted as UTF-8.
QString U(const char* s) {
  return QString::fromUtf8(s);
}
}  // namespace

class TestImageFiles : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  // Paths lie in one directory shared by every test of the class, so each test writes the files it
  // needs and may overwrite earlier ones.
  QString P(const QString& name) const { return dir_.filePath(name); }

 private slots:
  // The LZW routines are installed once, before any test slot runs.
  void initTestCase() { InstallDefaultLzwRoutines(); }

  // Each file holds only "x", so listing goes by name, not content. The folder named sub.tif is
  // skipped, and case is ignored (b.JPG). Only tif, jpg, png, gif, pcx, jp2, webp and fax are
  // listed, while raw, psd, wmf, txt and extensionless names are not.
  void listsTheFormatsWeReadOnly() {
    const QString folder = P("mixed");
    QDir().mkpath(folder + "/sub.tif");
    for (const char* name : {"a.tif", "b.JPG", "c.png", "d.gif", "e.pcx", "f.jp2", "g.nef", "h.CR2",
                             "i.txt", "j", "k.psd", "l.wmf", "m.webp", "n.fax"})
      WriteFile(folder + "/" + name, "x");
    QStringList names;
    for (const QString& path : ListImageFiles(folder)) names << QFileInfo(path).fileName();
    names.sort();
    QCOMPARE(names, QStringList(
                        {"a.tif", "b.JPG", "c.png", "d.gif", "e.pcx", "f.jp2", "m.webp", "n.fax"}));
  }

  void tiffListNames() {
    const struct {
      const char* name;
      bool tiff;
    } cases[] = {{"a.tif", true},       {"a.TIFF", true}, {"a.Tif", true}, {"a.fax", false},
                 {"a.tiff.bak", false}, {"noext", false}, {"a.", true},    {"dir.tif/a", false},
                 {"a.t", true}};  // "." and ".T" occur in "*.TIF;*.TIFF"
    for (const auto& c : cases) QVERIFY2(IsTiffListName(c.name) == c.tiff, c.name);
  }

  // A 400 by 600 page in a 140 box scales by 140/600, giving 93.3, so 93 by 140. In a 240 by 60
  // box it scales by 60/600, giving 40 by 60.
  void thumbnailsComeFromTheFirstPageAndFitTheBox() {
    // Page 0 white with black rows on every other line from row 0; page 1 shifted.
    WriteTiff(P("doc.tif"), 3, 400, 600, true);
    TImageFacts facts;
    QImage thumb = LoadImageThumbnail(P("doc.tif"), QSize(140, 140), facts);
    QVERIFY(!thumb.isNull());
    QCOMPARE(thumb.size(), QSize(93, 140));
    QCOMPARE(facts.Width, 400);
    QCOMPARE(facts.Height, 600);
    // The product of bits and samples must be 1, which covers any split that describes a bilevel
    // page.
    QCOMPARE(facts.BitsPerSample * facts.SamplesPerPixel, 1);
    QCOMPARE(facts.Pages, 3);
    // Half the rows are black: mid gray after area averaging.
    const int gray = qGray(thumb.pixel(40, 70));
    QVERIFY2(gray > 100 && gray < 156, qPrintable(QString::number(gray)));
    // A custom box that is wide and low.
    thumb = LoadImageThumbnail(P("doc.tif"), QSize(240, 60), facts);
    QCOMPARE(thumb.size(), QSize(40, 60));
    // Pages that fit are not enlarged.
    WriteTiff(P("small.tif"), 1, 30, 20, false);
    QCOMPARE(LoadImageThumbnail(P("small.tif"), QSize(140, 140), facts).size(), QSize(30, 20));
  }

  // The size text is width x height x the colour text. One bit shows 2, 8 bits 256, 24 bits "24b"
  // and 32 bits 32, while pages counts TIFF pages or GIF frames.
  void factsAndColourTexts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<int>("pages");
    QTest::newRow("1-bit TIFF") << "bw.tif"
                                << "40 x 30 x 2" << 2;
    QTest::newRow("8-bit gray TIFF") << "gray.tif"
                                     << "40 x 30 x 256" << 1;
    QTest::newRow("24-bit JPEG") << "photo.jpg"
                                 << "64 x 48 x 24b" << 1;
    QTest::newRow("8-bit palette GIF") << "anim.gif"
                                       << "1 x 1 x 256" << 3;
    QTest::newRow("PNG with alpha") << "alpha.png"
                                    << "16 x 8 x 32" << 1;
  }
  void factsAndColourTexts() {
    QFETCH(QString, file);
    QFETCH(QString, sizeText);
    QFETCH(int, pages);
    // All five files are written in every row, though each row loads only its own file.
    WriteTiff(P("bw.tif"), 2, 40, 30, true);
    WriteTiff(P("gray.tif"), 1, 40, 30, false);
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(QColor(200, 100, 50));
    QVERIFY(photo.save(P("photo.jpg"), "JPEG"));
    WriteFile(P("anim.gif"), TinyGif(3, 25, 2));
    QImage alpha(16, 8, QImage::Format_ARGB32);
    alpha.fill(QColor(10, 20, 30, 100));
    QVERIFY(alpha.save(P("alpha.png"), "PNG"));
    TImageFacts facts;
    QVERIFY(!LoadImageThumbnail(P(file), QSize(140, 140), facts).isNull());
    QCOMPARE(ImageSizeText(facts), sizeText);
    QCOMPARE(facts.Pages, pages);
    TImageFacts header;
    // ReadImageFacts must yield the same size text as a full thumbnail load.
    QVERIFY(ReadImageFacts(P(file), header));
    QCOMPARE(ImageSizeText(header), sizeText);
  }

  // Garbage bytes, a zero-length file and a missing path each give a null thumbnail.
  void unreadableFilesGiveNoThumbnail() {
    WriteFile(P("text.tif"), "not an image");
    WriteFile(P("empty.png"), "");
    TImageFacts facts;
    QVERIFY(LoadImageThumbnail(P("text.tif"), QSize(140, 140), facts).isNull());
    QVERIFY(LoadImageThumbnail(P("empty.png"), QSize(140, 140), facts).isNull());
    QVERIFY(LoadImageThumbnail(P("missing.tif"), QSize(140, 140), facts).isNull());
    // After the failed loads above, the size text is a single space.
    QCOMPARE(ImageSizeText(facts), QString(" "));
  }

  // TIFF text gives the page count and compression name. GIF text gives the delay in hundredths of
  // a second, the frame count, the version and a last field that changes with TinyGif's third
  // argument. Every other case gives five spaces, and named.gif shows that a .gif name without GIF
  // content falls there too.
  void formatFactsText() {
    WriteTiff(P("g4.tif"), 3, 40, 30, true, tcG4Fax);
    WriteTiff(P("plain.tif"), 1, 40, 30, false);
    WriteFile(P("anim.gif"), TinyGif(2, 25, 2));
    WriteFile(P("still.gif"), TinyGif(1, 0, 0));
    QImage(4, 4, QImage::Format_RGB32).save(P("p.png"));
    WriteFile(P("named.gif"), "no GIF inside");
    QCOMPARE(FormatFactsText(P("g4.tif")),
             U("TIFF总页面数[3] Bilevel Group 4 CCITT compression, bidimensional"));
    QCOMPARE(FormatFactsText(P("plain.tif")), U("TIFF总页面数[1] UNCOMPRESSED"));
    QCOMPARE(FormatFactsText(P("anim.gif")), U("GIF速度25/100秒 帧数[2] GIF89a/重绘背景"));
    QCOMPARE(FormatFactsText(P("still.gif")), U("GIF速度0/100秒 帧数[1] GIF89a/None"));
    QCOMPARE(FormatFactsText(P("p.png")), QString(5, ' '));
    QCOMPARE(FormatFactsText(P("named.gif")), QString(5, ' '));
    QCOMPARE(FormatFactsText(P("missing.tif")), QString(5, ' '));
  }

  // Up to 8 bits the text is 2 to the power of bits, so 0 gives 1. From 9 to 31 bits it is the bit
  // count with "b", and 32 and 48 are plain numbers.
  void panelTexts() {
    const struct {
      int bits;
      const char* text;
    } colours[] = {{0, "1"},    {1, "2"},    {4, "16"},  {8, "256"}, {9, "9b"},
                   {24, "24b"}, {31, "31b"}, {32, "32"}, {48, "48"}};
    for (const auto& c : colours) QCOMPARE(ColorText(c.bits), QString(c.text));
    // Below 1 MiB, sizes are whole KiB truncated with comma groups: 1500/1024 is 1.46, giving 1K,
    // and 1048575 bytes give 1,023K. From 1 MiB they are MiB with two rounded decimals: 1800/1024
    // is 1.7578, giving 1.76.
    const struct {
      qint64 bytes;
      const char* text;
    } sizes[] = {{0, "0K"},
                 {1023, "0K"},
                 {1500, "1K"},
                 {1024 * 1023 + 1023, "1,023K"},
                 {1024 * 1024, "1.00M"},
                 {qint64(1800) * 1024, "1.76M"},
                 {qint64(1234567) * 1024, "1,205.63M"}};
    for (const auto& s : sizes) QCOMPARE(FileSizeText(s.bytes), QString(s.text));
    // Commas group the thousands, and the decimals are fixed and rounded, so .891 becomes .89 and
    // 0 decimals drop the point.
    QCOMPARE(FormatNumber(1234567.891, 2), QString("1,234,567.89"));
    QCOMPARE(FormatNumber(999, 0), QString("999"));
    // Every field is zero-padded, in year-month-day order with a 24-hour clock.
    QCOMPARE(FileTimeText(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))),
             QString("2024-03-05 07:08:09"));
  }
};

QTEST_MAIN(TestImageFiles)
#include "tst_imagefiles.moc"
