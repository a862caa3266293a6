// Folivo — multi-page TIFF editor.
#include "platform/export/imagefiles.h"

#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "formats/atomicfile.h"
#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/pcx.h"
#include "formats/pdfwriter.h"
#include "formats/stream.h"
#include "formats/tiffwriter.h"
#include "platform/export/aviwriter.h"
#include "platform/export/gifwriter.h"
#include "platform/export/jpeg2000writer.h"
#include "platform/export/postscriptwriter.h"
#include "platform/export/qtwriters.h"
#include "platform/export/rasterwriters.h"
#include "platform/imageio.h"

namespace folivo {

namespace {

QString Suffix(const QString& fileName) {
  // Lowercased, so every suffix comparison in this file ignores case; a name without a dot gives
  // an empty suffix and thus None.
  return QFileInfo(fileName).suffix().toLower();
}

std::string Path(const QString& fileName) {
  return fileName.toStdString();
}

[[noreturn]] void CannotHold(const QString& fileName) {
  // Raised as TImageFormatError with the path appended; used both for empty pages and for pages a
  // writer refused.
  throw TImageFormatError("该图像无法保存为此格式（尺寸超出格式的上限）：" + Path(fileName));
}

[[noreturn]] void NoWriter(const QString& fileName) {
  throw TImageFormatError("不支持保存为此文件类型：" + Path(fileName));
}

// One page into stream; false when the format cannot hold it.
bool WritePage(TStream& stream, TImageFileType type, const TIEBitmap& page,
               const TIOParamsVals& params) {
  // The resolution is read once; the TGA, PNM, JPEG 2000 and GIF writers do not take it.
  const int dpiX = params.DpiX(), dpiY = params.DpiY();
  switch (type) {
    case TImageFileType::Jpeg:
      return WriteJpegStream(stream, page, params.TiffJpegQuality, dpiX, dpiY);
    case TImageFileType::Png:
      return WritePngStream(stream, page, dpiX, dpiY);
    case TImageFileType::Bmp:
      return WriteBmpStream(stream, page, dpiX, dpiY, TBmpHeader::Windows);
    case TImageFileType::Os2Bmp:
      return WriteBmpStream(stream, page, dpiX, dpiY, TBmpHeader::Os2);
    case TImageFileType::Tga:
      return WriteTgaStream(stream, page);
    case TImageFileType::Pxm:
      return WritePnmStream(stream, page, TPnmKind::Auto);
    case TImageFileType::Ppm:
      return WritePnmStream(stream, page, TPnmKind::Ppm);
    case TImageFileType::Pgm:
      return WritePnmStream(stream, page, TPnmKind::Pgm);
    case TImageFileType::Pbm:
      return WritePnmStream(stream, page, TPnmKind::Pbm);
    case TImageFileType::Pcx:
      return WritePcxStream(stream, page, dpiX, dpiY);
    case TImageFileType::Jp2:
      return WriteJpeg2000Stream(stream, page, TJpeg2000Container::Jp2);
    case TImageFileType::J2k:
      return WriteJpeg2000Stream(stream, page, TJpeg2000Container::CodeStream);
    case TImageFileType::Gif: {
      // GIF stores screen and image sides in 16 bits, so larger pages are refused before any byte
      // is written; the screen is exactly the page, so AddFrame cannot refuse it for size.
      if (page.Width() > 65535 || page.Height() > 65535) return false;
      // false: a single image gets no graphic control block.
      TGifWriter gif(stream, page.Width(), page.Height(), false);
      if (!gif.AddFrame(page)) return false;
      gif.Finish();
      return true;
    }
    case TImageFileType::Dcx: {
      TDcxWriter dcx(stream);
      // A one-page DCX; a refusal from AddPage means the page cannot be held.
      if (!dcx.AddPage(page, dpiX, dpiY)) return false;
      dcx.Finish();
      return true;
    }
    case TImageFileType::Tiff: {
      // WriteTiffStream takes the parameters by non-const reference, so it gets a copy and the
      // caller's params stay as they are.
      TIOParamsVals copy = params;
      // A local progress object, so the caller's callbacks play no part in a single-page save.
      TIOProgress progress;
      const int pages = WriteTiffStream(stream, false, page, progress, copy, page.BWConversion);
      // Anything other than exactly one written page, or an abort inside the writer, counts as the
      // format not holding the page.
      return pages == 1 && !progress.Aborting();
    }
    // None falls through to false; WriteImageFile rejects it before calling.
    case TImageFileType::None:
      break;
  }
  return false;
}

void Report(TIOProgress& progress, int i, int count) {
  // The product is taken in 64 bits so i × 100 cannot overflow int; truncating division gives 75
  // for i = 3 of 4 pages.
  if (progress.OnProgress)
    progress.OnProgress(progress.Sender, static_cast<int>(int64_t(i) * 100 / count));
}

}  // namespace

TImageFileType ImageFileTypeOf(const QString& fileName) {
  struct TName {
    const char* Suffix;
    TImageFileType Type;
  };
  static const TName kNames[] = {
      {"jpg", TImageFileType::Jpeg},  {"jpeg", TImageFileType::Jpeg}, {"jpe", TImageFileType::Jpeg},
      {"jfif", TImageFileType::Jpeg}, {"gif", TImageFileType::Gif},   {"tif", TImageFileType::Tiff},
      {"tiff", TImageFileType::Tiff}, {"fax", TImageFileType::Tiff},  {"g3f", TImageFileType::Tiff},
      {"g3n", TImageFileType::Tiff},  {"pcx", TImageFileType::Pcx},   {"png", TImageFileType::Png},
      {"bmp", TImageFileType::Bmp},   {"dib", TImageFileType::Bmp},   {"tga", TImageFileType::Tga},
      {"targa", TImageFileType::Tga}, {"pxm", TImageFileType::Pxm},   {"pnm", TImageFileType::Pxm},
      {"ppm", TImageFileType::Ppm},   {"pgm", TImageFileType::Pgm},   {"pbm", TImageFileType::Pbm},
      {"jp2", TImageFileType::Jp2},   {"j2k", TImageFileType::J2k},   {"j2c", TImageFileType::J2k},
      {"jpc", TImageFileType::J2k},   {"dcx", TImageFileType::Dcx},
  };
  const QString s = Suffix(fileName);
  // A linear scan of the table; no suffix maps to Os2Bmp, which is reached only by passing the
  // type explicitly.
  for (const TName& n : kNames)
    if (s == QLatin1String(n.Suffix)) return n.Type;
  return TImageFileType::None;
}

void WriteImageFile(const QString& fileName, TImageFileType type, const TIEBitmap& page,
                    const TIOParamsVals& params) {
  if (type == TImageFileType::None) NoWriter(fileName);
  // An empty page is refused before the temporary file is created.
  if (page.IsEmpty()) CannotHold(fileName);
  TAtomicFile file(Path(fileName));
  // CannotHold throws before Commit, so the temporary file never replaces fileName for a refused
  // page.
  if (!WritePage(file.Stream(), type, page, params)) CannotHold(fileName);
  file.Commit();
}

TDocumentFileType DocumentFileTypeOf(const QString& fileName) {
  const QString s = Suffix(fileName);
  if (s == "tif" || s == "tiff" || s == "fax" || s == "g3f" || s == "g3n")
    return TDocumentFileType::Tiff;
  if (s == "pdf") return TDocumentFileType::Pdf;
  if (s == "gif") return TDocumentFileType::Gif;
  if (s == "avi") return TDocumentFileType::Avi;
  if (s == "ps") return TDocumentFileType::PostScript;
  if (s == "eps") return TDocumentFileType::Eps;
  if (s == "dcx") return TDocumentFileType::Dcx;
  return TDocumentFileType::None;
}

bool SaveDocumentFile(TPageList& pages, const QString& fileName, TIOProgress& progress,
                      int bwConversion) {
  return SaveDocumentFile(pages, fileName, DocumentFileTypeOf(fileName), progress, bwConversion);
}

bool SaveDocumentFile(TPageList& pages, const QString& fileName, TDocumentFileType type,
                      TIOProgress& progress, int bwConversion) {
  if (type == TDocumentFileType::None) NoWriter(fileName);
  // A previous aborted save must not stop this one at its first page.
  progress.ResetAbort();
  const int count = pages.PageCount();
  // An empty list returns false without creating any file.
  if (count == 0) return false;
  // TIFF and PDF go to their own savers with the path, not through the stream opened below.
  if (type == TDocumentFileType::Tiff)
    return SaveTiffPages(pages, Path(fileName), progress, bwConversion);
  if (type == TDocumentFileType::Pdf) return SavePdfPages(pages, Path(fileName), progress);

  // The largest width and the largest height, taken separately, size the GIF screen and the AVI
  // frame; smaller pages sit at their top-left corner.
  int maxWidth = 0, maxHeight = 0;
  for (int i = 0; i < count; ++i) {
    maxWidth = std::max(maxWidth, pages.FullWidth(i));
    maxHeight = std::max(maxHeight, pages.FullHeight(i));
  }
  TAtomicFile file(Path(fileName));
  TStream& stream = file.Stream();
  // Pages are read, never changed: an unedited page is decoded for the moment.
  const TPageList& read = pages;
  // One scratch bitmap is reused for every page that DecodedBitmap must decode.
  TIEBitmap scratch;
  // Each format: what to do per page, and how to end.
  std::function<bool(int)> add;
  std::function<void()> finish;
  // The writers are held in this function's scope because the lambdas capture them, read and
  // scratch by reference and use them until finish has run.
  std::unique_ptr<TGifWriter> gif;
  std::unique_ptr<TAviWriter> avi;
  std::unique_ptr<TPostScriptWriter> ps;
  std::unique_ptr<TDcxWriter> dcx;
  switch (type) {
    case TDocumentFileType::Gif:
      // Checked before the writer is created, so an oversized document writes no GIF header.
      if (maxWidth > 65535 || maxHeight > 65535) CannotHold(fileName);
      // A graphic control block per frame only when there are several pages.
      gif = std::make_unique<TGifWriter>(stream, maxWidth, maxHeight, count > 1);
      add = [&](int i) { return gif->AddFrame(read.DecodedBitmap(i, scratch)); };
      finish = [&] { gif->Finish(); };
      break;
    case TDocumentFileType::Avi:
      // Frame sides above 65500 are refused before the AVI headers are written.
      if (maxWidth > 65500 || maxHeight > 65500) CannotHold(fileName);
      // One frame a second; each page's own TiffJpegQuality is passed per frame.
      avi = std::make_unique<TAviWriter>(stream, maxWidth, maxHeight, 1);
      add = [&](int i) {
        return avi->AddFrame(read.DecodedBitmap(i, scratch), pages.Params(i).TiffJpegQuality);
      };
      finish = [&] { avi->Finish(); };
      break;
    case TDocumentFileType::PostScript:
    case TDocumentFileType::Eps:
      // The EPS flag is passed as asked; the writer turns a multi-page EPS into plain PostScript.
      // The title is the file name without its directory.
      ps = std::make_unique<TPostScriptWriter>(stream, type == TDocumentFileType::Eps, count,
                                               Path(QFileInfo(fileName).fileName()));
      add = [&](int i) {
        return ps->AddPage(read.DecodedBitmap(i, scratch), pages.Params(i).DpiX(),
                           pages.Params(i).DpiY());
      };
      finish = [&] { ps->Finish(); };
      break;
    case TDocumentFileType::Dcx:
      // The DCX page limit is checked before any page is encoded.
      if (count > TDcxWriter::kMaxPages)
        throw TImageFormatError("DCX文件最多容纳" + std::to_string(TDcxWriter::kMaxPages) +
                                "个页面：" + Path(fileName));
      dcx = std::make_unique<TDcxWriter>(stream);
      add = [&](int i) {
        return dcx->AddPage(read.DecodedBitmap(i, scratch), pages.Params(i).DpiX(),
                            pages.Params(i).DpiY());
      };
      finish = [&] { dcx->Finish(); };
      break;
    default:
      NoWriter(fileName);
  }
  for (int i = 0; i < count; ++i) {
    // Progress is reported before each page, so 100 is never sent: with 4 pages the reports are 0,
    // 25, 50 and 75.
    Report(progress, i, count);
    // Returning without Commit leaves any previous file in place.
    if (progress.Aborting()) return false;
    // A page any writer refuses stops the whole save with TImageFormatError; nothing is committed.
    if (!add(i)) CannotHold(fileName);
  }
  // The trailer or index is written before Commit, so a failure there also leaves the old file.
  finish();
  file.Commit();
  return true;
}

}  // namespace folivo
