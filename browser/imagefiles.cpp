// Folivo — multi-page TIFF editor.
#include "browser/imagefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "formats/bitmap.h"
#include "formats/giffacts.h"
#include "formats/params.h"
#include "formats/pcx.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"
#include "platform/imageio.h"
#include "platform/jpeg2000.h"
#include "platform/widgets/pagelistview.h"

namespace folivo {

namespace {

// Turns an image file into a thumbnail plus its width, height, bit depth, samples per pixel and
// page count, and formats those and other file details as text. Each file is tried in a fixed
// order. TIFF goes through the program's own reader, then DCX and PCX, then JPEG 2000 by suffix.
// Anything else goes through Qt's QImageReader, which is never allowed to handle TIFF. The format
// helpers fill a TImageFacts and pass the decoded bitmap to Reduce, which scales it to fit the
// box. A std::exception ends in an empty image, empty text or false.
QString Suffix(const QString& fileName) {
  return QFileInfo(fileName).suffix().toLower();
}

bool IsJpeg2000Suffix(const QString& s) {
  return s == "jp2" || s == "j2k" || s == "jpc" || s == "j2c";
}

// The longest side of w × h once reduced to fit box; pages that fit keep theirs.
int FitSide(int w, int h, QSize box) {
  // 1000 × 500 in a 240 × 180 box: scale is min(0.24, 0.36) = 0.24, so the longer side becomes
  // 240; a 100 × 50 page keeps 100.
  if (w <= box.width() && h <= box.height()) return std::max(w, h);
  const double scale = std::min(box.width() / double(w), box.height() / double(h));
  return std::max(1, static_cast<int>(std::lround(std::max(w, h) * scale)));
}

void FactsFromParams(const TIOParamsVals& params, TImageFacts& facts) {
  facts.Width = params.Width;
  facts.Height = params.Height;
  facts.BitsPerSample = params.BitsPerSample;
  facts.SamplesPerPixel = params.SamplesPerPixel;
}

// Any format not named counts as three 8-bit samples.
void FactsFromFormat(QImage::Format format, TImageFacts& facts) {
  switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      facts.BitsPerSample = 1;
      facts.SamplesPerPixel = 1;
      break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
      facts.BitsPerSample = 8;
      facts.SamplesPerPixel = 1;
      break;
    case QImage::Format_Grayscale16:
      facts.BitsPerSample = 16;
      facts.SamplesPerPixel = 1;
      break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
      facts.BitsPerSample = 8;
      facts.SamplesPerPixel = 4;
      break;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
      facts.BitsPerSample = 16;
      facts.SamplesPerPixel = 4;
      break;
    default:
      facts.BitsPerSample = 8;
      facts.SamplesPerPixel = 3;
  }
}

// GIF pages are palette images of up to 256 colours, whatever Qt decodes them to.
void FactsFromReader(const QImageReader& reader, QImage::Format format, TImageFacts& facts) {
  if (reader.format() == "gif") {
    facts.BitsPerSample = 8;
    facts.SamplesPerPixel = 1;
  } else {
    FactsFromFormat(format, facts);
  }
}

QImage Reduce(const TIEBitmap& bitmap, QSize box) {
  if (bitmap.IsEmpty()) return {};
  return MakeThumbnail(bitmap, FitSide(bitmap.Width(), bitmap.Height(), box));
}

// The first page only: the reader walks the chain to IFD 0 and decodes that.
QImage TiffThumbnail(TStream& s, QSize box, TImageFacts& facts, const std::atomic<bool>* cancel) {
  TIEBitmap bitmap;
  TIOParamsVals params;
  params.SetImageIndex(0);
  TIOProgress progress;
  if (cancel)
    progress.OnProgress = [cancel, &progress](void*, int) {
      if (cancel->load()) progress.Abort(TAbortReason::Cancelled);
    };
  int pages = 0;
  s.Seek(0);
  ReadTiffStream(&bitmap, s, pages, false, true, false, nullptr, false, progress, &params);
  if (progress.Aborting()) return {};
  FactsFromParams(params, facts);
  facts.Pages = pages;
  return Reduce(bitmap, box);
}

// offset selects the page to decode; DCX passes its first page's offset along with its page count.
QImage PcxThumbnail(TStream& s, uint64_t offset, int pages, QSize box, TImageFacts& facts) {
  TIEBitmap bitmap;
  TIOParamsVals params;
  TIOProgress progress;
  s.Seek(offset);
  ReadPcxStream(s, bitmap, &params, progress);
  if (progress.Aborting()) return {};
  FactsFromParams(params, facts);
  facts.Pages = pages;
  return Reduce(bitmap, box);
}

QImage QtThumbnail(const QString& fileName, QSize box, TImageFacts& facts) {
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  // TIFF is ours alone; a file Qt's TIFF reader would take is one ours refused.
  if (!reader.canRead() || reader.format() == "tiff") return {};
  const QSize size = reader.size();
  // Asked before reading: handlers read the header again for it, from where the read left off.
  const QImage::Format format = reader.imageFormat();
  FactsFromReader(reader, format, facts);
  // An unknown image count (0) still counts as one page.
  facts.Pages = std::max(1, reader.imageCount());
  // Only larger images are scaled while decoding; expandedTo keeps thin ones from reaching zero:
  // 2000 × 1 in 240 × 180 gives 240 × 0, raised to 240 × 1.
  if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
    reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // The facts keep the file's own size, not that of the scaled decode, whenever the header gave
  // it.
  if (size.isValid()) {
    facts.Width = size.width();
    facts.Height = size.height();
  } else {
    facts.Width = image.width();
    facts.Height = image.height();
  }
  // A format unknown before reading is taken from the decoded image, except for GIF, whose palette
  // facts already stand.
  if (format == QImage::Format_Invalid && reader.format() != "gif")
    FactsFromFormat(image.format(), facts);
  // Covers decodes still larger than the box, such as those whose size was unknown beforehand.
  if (image.width() > box.width() || image.height() > box.height())
    image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

// Goes by suffix only, in any case, since Suffix lower-cases it.
bool IsBrowsableImageFile(const QString& fileName) {
  static const QStringList known = {
      "tif", "tiff", "fax", "g3f",  "g3n",  "xif", "gif",   "jpg", "jpeg", "jpe", "jif", "bmp",
      "dib", "rle",  "ico", "cur",  "png",  "tga", "targa", "vda", "icb",  "vst", "pix", "pxm",
      "ppm", "pgm",  "pbm", "wbmp", "webp", "pcx", "dcx",   "jp2", "j2k",  "jpc", "j2c"};
  return known.contains(Suffix(fileName));
}

bool IsTiffListName(const QString& fileName) {
  const QString name = QFileInfo(fileName).fileName();
  const int dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  // The suffix, dot included and upper-cased, is looked up in the pattern text, so .tif and .TIFF
  // match; a name without a dot never does.
  return QStringLiteral("*.TIF;*.TIFF").contains(name.mid(dot).toUpper());
}

// Lists one folder only, not its subfolders, including hidden and system files, unsorted, as full
// paths.
QStringList ListImageFiles(const QString& folder) {
  QDir dir(folder);
  QStringList out;
  const QStringList names = dir.entryList(
      QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& name : names)
    if (IsBrowsableImageFile(name)) out << dir.filePath(name);
  return out;
}

QImage LoadImageThumbnail(const QString& fileName, QSize box, TImageFacts& facts,
                          const std::atomic<bool>* cancel) {
  facts = TImageFacts();
  // The box is at least 1 × 1, so the scaling below always has a target.
  box = box.expandedTo(QSize(1, 1));
  try {
    {
      TFileStream s(fileName.toStdString(), TFileStream::TMode::Read);
      if (IsTiffStream(s)) {
        // Camera raw files in TIFF form get no thumbnail and no facts.
        if (IsTiffCameraRaw(s)) return {};
        return TiffThumbnail(s, box, facts, cancel);
      }
      s.Seek(0);
      // DCX is found by content whatever the suffix; plain PCX also needs the .pcx suffix.
      const std::vector<uint32_t> dcx = DcxPageOffsets(s);
      if (!dcx.empty())
        return PcxThumbnail(s, dcx.front(), static_cast<int>(dcx.size()), box, facts);
      s.Seek(0);
      if (Suffix(fileName) == "pcx" && IsPcxStream(s)) return PcxThumbnail(s, 0, 1, box, facts);
    }
    if (IsJpeg2000Suffix(Suffix(fileName))) {
      TIEBitmap bitmap;
      if (!ReadJpeg2000File(fileName.toStdString(), bitmap)) return {};
      TIOParamsVals params;
      DescribeBitmap(bitmap, params);
      FactsFromParams(params, facts);
      facts.Pages = 1;
      return Reduce(bitmap, box);
    }
    return QtThumbnail(fileName, box, facts);
  } catch (const std::exception&) {
    facts = TImageFacts();
    return {};
  }
}

bool ReadImageFacts(const QString& fileName, TImageFacts& facts) {
  facts = TImageFacts();
  try {
    TFileStream s(fileName.toStdString(), TFileStream::TMode::Read);
    if (IsTiffStream(s)) {
      TIOParamsVals params;
      TIOProgress progress;
      int pages = 0;
      // No bitmap is passed; success means at least one page was found.
      ReadTiffStream(nullptr, s, pages, false, true, false, nullptr, true, progress, &params);
      FactsFromParams(params, facts);
      facts.Pages = pages;
      return pages > 0;
    }
    s.Seek(0);
    const bool dcx = !DcxPageOffsets(s).empty();
    s.Seek(0);
    // PCX and DCX keep their size in the page header only: a small decode tells it.
    if (dcx || (Suffix(fileName) == "pcx" && IsPcxStream(s)))
      return !LoadImageThumbnail(fileName, QSize(1, 1), facts).isNull();
  } catch (const std::exception&) {
    return false;
  }
  // Other formats: facts from the header alone, without decoding.
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead() || reader.format() == "tiff") return false;
  const QSize size = reader.size();
  if (size.isValid()) {
    facts.Width = size.width();
    facts.Height = size.height();
  }
  FactsFromReader(reader, reader.imageFormat(), facts);
  facts.Pages = std::max(1, reader.imageCount());
  return true;
}

QString ColorText(int bits) {
  // The low 32 bits of 2 to the power bits: 0 from 32 bits on.
  const uint32_t colors = bits >= 0 && bits < 32 ? uint32_t(1) << bits : 0;
  if (colors >= 1 && colors <= 256) return QString::number(colors);
  if (colors > 256) return QString::number(bits) + "b";
  return QString::number(bits);
}

QString FormatNumber(double value, int decimals) {
  QString text = QString::number(std::fabs(value), 'f', decimals);
  const int point = text.indexOf('.');
  // Commas go every three digits leftward from the point: 1234567.5 with one decimal becomes
  // 1,234,567.5.
  for (int i = (point < 0 ? text.size() : point) - 3; i > 0; i -= 3) text.insert(i, ',');
  if (value < 0) text.prepend('-');
  return text;
}

QString FileSizeText(qint64 bytes) {
  // Truncated to whole kilobytes: 1536 bytes show as 1K; 1,572,864 bytes are 1536 K, shown as
  // 1.50M.
  const qint64 kilobytes = bytes / 1024;
  if (kilobytes < 1024) return FormatNumber(double(kilobytes), 0) + "K";
  return FormatNumber(kilobytes / 1024.0, 2) + "M";
}

QString FileTimeText(const QDateTime& time) {
  return time.toString("yyyy-MM-dd hh:mm:ss");
}

QString ImageSizeText(const TImageFacts& facts) {
  // Without a known width the text is a single space.
  if (facts.Width < 1) return " ";
  return QString("%1 x %2 x %3")
      .arg(facts.Width)
      .arg(facts.Height)
      .arg(ColorText(facts.BitsPerSample * facts.SamplesPerPixel));
}

QString FormatFactsText(const QString& fileName) {
  // Other formats and failed reads get this five-space text.
  const QString none = QStringLiteral("     ");
  try {
    TFileStream s(fileName.toStdString(), TFileStream::TMode::Read);
    if (IsTiffStream(s)) {
      TIOParamsVals params;
      TIOProgress progress;
      int pages = 0;
      ReadTiffStream(nullptr, s, pages, false, true, false, nullptr, true, progress, &params);
      if (pages < 1) return none;
      return QString::fromUtf8("TIFF总页面数[%1] %2")
          .arg(pages)
          .arg(QString::fromUtf8(TiffCompressionText(params.TiffCompression)));
    }
    TGifFacts gif;
    if (ReadGifFacts(s, gif)) {
      static const char* const kDisposal[] = {"None", "不清除", "重绘背景", "恢复前帧"};
      // A disposal code outside 0 … 3 shows as None.
      const char* disposal =
          gif.Disposal >= 0 && gif.Disposal < 4 ? kDisposal[gif.Disposal] : "None";
      return QString::fromUtf8("GIF速度%1/100秒 帧数[%2] %3/%4")
          .arg(gif.DelayCs)
          .arg(gif.Frames)
          .arg(QString::fromStdString(gif.Version).trimmed())
          .arg(QString::fromUtf8(disposal));
    }
  } catch (const std::exception&) {
  }
  return none;
}

}  // namespace folivo
