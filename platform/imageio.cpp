// Folivo — multi-page TIFF editor.
#include "platform/imageio.h"

#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <memory>
#include <utility>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/pcx.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "platform/cameraraw.h"
#include "platform/jpeg2000.h"
#include "platform/qtbitmap.h"

namespace folivo {

namespace {

// This value replaces any resolution of 1 dpi or less that a reader reports.
constexpr int kDefaultDpi = 300;

// Only the part after the last dot is taken, lowercased, so "Scan.TIF" gives "tif".
QString Suffix(const QString& fileName) {
  return QFileInfo(fileName).suffix().toLower();
}

std::string Path(const QString& fileName) {
  return fileName.toStdString();
}

}  // namespace

// A directory fails isFile, so it throws here like a missing file.
void RequireReadableFile(const QString& fileName) {
  QFileInfo info(fileName);
  if (!info.exists() || !info.isFile() || !info.isReadable())
    throw TFileError("无法打开文件：" + Path(fileName), Path(fileName));
}

namespace {

// Being [[noreturn]] lets callers rely on control never continuing past the call.
[[noreturn]] void Unsupported(const QString& fileName) {
  throw TImageFormatError("无法识别的图像文件格式：" + Path(fileName));
}

enum class TReader { None, Tiff, Jpeg2000, Pcx, Dcx, Raw, Qt };

// The probe order decides ties. DCX is tested before PCX, TIFF content before any name-based raw
// test, and every TIFF is claimed before Qt can see it. A .pcx name is only a hint; the last test
// catches PCX under any name. Opening failures throw from the first line.
TReader ChooseReader(const QString& fileName) {
  RequireReadableFile(fileName);
  if (IsJpeg2000File(Path(fileName))) return TReader::Jpeg2000;
  {
    // This stream is scoped so the file is closed before QImageReader opens it.
    TFileStream s(Path(fileName), TFileStream::TMode::Read);
    if (!DcxPageOffsets(s).empty()) return TReader::Dcx;
    // Each probe reads from the stream, so it is rewound before the next one.
    s.Seek(0);
    if (Suffix(fileName) == "pcx" && IsPcxStream(s)) return TReader::Pcx;
    s.Seek(0);
    // Many camera raw files are TIFF-structured: they are raw whatever their name.
    // A dropped format is one no reader takes.
    if (IsTiffStream(s))
      return IsTiffCameraRaw(s) ? (CameraRawKnown() ? TReader::Raw : TReader::None) : TReader::Tiff;
  }
  // Non-TIFF raw is recognised by name only.
  if (IsCameraRawFileName(fileName)) return CameraRawKnown() ? TReader::Raw : TReader::None;
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  // TIFF is ours alone: Qt's TIFF plugin is another library's reader.
  if (reader.canRead() && reader.format() != "tiff") return TReader::Qt;
  TFileStream s(Path(fileName), TFileStream::TMode::Read);
  if (IsPcxStream(s)) return TReader::Pcx;
  return TReader::None;
}

}  // namespace

bool IsTiffFileName(const QString& fileName) {
  static const QStringList tiff = {"tif", "tiff", "fax", "g3f", "g3n", "xif"};
  return tiff.contains(Suffix(fileName));
}

bool IsTiffDocumentFile(const QString& fileName) {
  try {
    // Any error, such as an unreadable file, counts as "not ours" rather than propagating.
    return ChooseReader(fileName) == TReader::Tiff;
  } catch (const FolivoError&) {
    return false;
  }
}

int CountImageFilePages(const QString& fileName) {
  try {
    // JPEG 2000, PCX and raw fall to the default of one page.
    switch (ChooseReader(fileName)) {
      case TReader::None:
        return 0;
      case TReader::Tiff:
        return CountTiffPages(Path(fileName));
      case TReader::Dcx: {
        TFileStream s(Path(fileName), TFileStream::TMode::Read);
        return static_cast<int>(DcxPageOffsets(s).size());
      }
      case TReader::Qt: {
        QImageReader reader(fileName);
        reader.setDecideFormatFromContent(true);
        // The count is at least 1, because some handlers report 0 or less when they do not know
        // it.
        return std::max(1, reader.imageCount());
      }
      default:
        return 1;
    }
  } catch (const FolivoError&) {
    return 0;
  }
}

int LoadImageFilePages(TPageList& pages, const QString& fileName, TIOProgress& progress) {
  // The abort flag is cleared first, so an earlier cancelled load does not stop this one at its
  // first check.
  progress.ResetAbort();
  const TReader kind = ChooseReader(fileName);
  if (kind == TReader::None) Unsupported(fileName);
  if (kind == TReader::Tiff) return LoadTiffPages(pages, Path(fileName), progress);

  // Pages go at the current index, and inserted moves each frame after the previous one. For
  // example, with page 3 current, three frames land at 3, 4 and 5.
  int at = pages.CurrentPage() >= 0 ? pages.CurrentPage() : pages.PageCount();
  int inserted = 0;
  // Decodes into a scratch bitmap first so that a failing frame leaves no entry.
  auto add = [&](TIEBitmap& bitmap, const TIOParamsVals* described, int dpiX, int dpiY) {
    TPageEntry& entry = pages.Insert(at + inserted);
    entry.Bitmap.Assign(bitmap);
    // A decoder's own description supplies size and depth. Otherwise they are read back from the
    // bitmap itself.
    if (described) {
      entry.Params.Width = described->Width;
      entry.Params.Height = described->Height;
      entry.Params.BitsPerSample = described->BitsPerSample;
      entry.Params.SamplesPerPixel = described->SamplesPerPixel;
    } else {
      DescribeBitmap(entry.Bitmap, entry.Params);
    }
    // Both axes fall back to kDefaultDpi independently.
    entry.Params.SetDpiX(dpiX > 1 ? dpiX : kDefaultDpi);
    entry.Params.SetDpiY(dpiY > 1 ? dpiY : kDefaultDpi);
    entry.Params.SetImageIndex(at + inserted);
    pages.NotifyChanged(at + inserted);
    ++inserted;
  };

  switch (kind) {
    case TReader::Raw: {
      TIEBitmap bitmap;
      ReadCameraRawFile(fileName, bitmap);
      add(bitmap, nullptr, 0, 0);
      break;
    }
    case TReader::Jpeg2000: {
      TIEBitmap bitmap;
      // A failed decode reports corrupt data and returns before anything is inserted.
      if (!ReadJpeg2000File(Path(fileName), bitmap)) {
        progress.Abort(TAbortReason::CorruptData);
        return 0;
      }
      add(bitmap, nullptr, 0, 0);
      break;
    }
    case TReader::Pcx:
    case TReader::Dcx: {
      TFileStream s(Path(fileName), TFileStream::TMode::Read);
      std::vector<uint32_t> offsets =
          kind == TReader::Dcx ? DcxPageOffsets(s) : std::vector<uint32_t>{0};
      for (size_t i = 0; i < offsets.size(); ++i) {
        s.Seek(offsets[i]);
        TIEBitmap bitmap;
        TIOParamsVals params;
        ReadPcxStream(s, bitmap, &params, progress);
        // The check comes before add, so a frame that fails leaves no page. Earlier frames stay.
        if (progress.Aborting()) break;
        add(bitmap, &params, params.DpiX(), params.DpiY());
        if (progress.OnProgress)
          progress.OnProgress(progress.Sender, static_cast<int>((i + 1) * 100 / offsets.size()));
      }
      break;
    }
    case TReader::Qt: {
      QImageReader reader(fileName);
      reader.setDecideFormatFromContent(true);
      const int count = std::max(1, reader.imageCount());
      for (int i = 0; i < count; ++i) {
        // Handlers differ: some advance on read (GIF), some only on a jump (ICO).
        if (i > 0) reader.jumpToNextImage();
        QImage image = reader.read();
        if (image.isNull()) {
          // Some readers report no count and simply run out of frames.
          if (i == 0)
            progress.Abort(reader.error() == QImageReader::UnsupportedFormatError
                               ? TAbortReason::Unsupported
                               : TAbortReason::CorruptData);
          break;
        }
        TIEBitmap bitmap;
        QImageToBitmap(image, bitmap);
        // Dots per metre are converted back to dpi, for example 11811 × 0.0254 = 299.999, which
        // rounds to 300.
        add(bitmap, nullptr, qRound(image.dotsPerMeterX() * 0.0254),
            qRound(image.dotsPerMeterY() * 0.0254));
        if (progress.OnProgress) progress.OnProgress(progress.Sender, (i + 1) * 100 / count);
      }
      break;
    }
    default:
      break;
  }
  return inserted;
}

bool ReadImageFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params) {
  // The file is loaded into a scratch list, so the caller's pages are never touched.
  TPageList scratch;
  TIOProgress progress;
  LoadImageFilePages(scratch, fileName, progress);
  if (scratch.PageCount() < 1) return false;
  // std::as_const selects the const Bitmap overload.
  bitmap.Assign(std::as_const(scratch).Bitmap(0));
  params = scratch.Params(0);
  // At this point scratch holds at least one page, so the result is true even when a later frame
  // aborted.
  return !progress.Aborting() || scratch.PageCount() > 0;
}

}  // namespace folivo
