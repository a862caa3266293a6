// Folivo — multi-page TIFF editor.
// A document written whole: SaveTiffPages (tiffwriter.h), WritePdfPages and
// SavePdfPages (pdfwriter.h). An unedited page whose parameters still ask
// for what it was read as is written by copying its encoded bytes from its
// source file (pagecopy.h); every other page is encoded from its pixels,
// decoded for the moment when the page has only its source. Sources are
// read through their open descriptors, so a save over one of them reads the
// file as it was read, never the one being written, and the new file is
// renamed into place only when complete.
#include <map>
#include <memory>
#include <utility>

#include "formats/atomicfile.h"
#include "formats/pagecopy.h"
#include "formats/pagelist.h"
#include "formats/pagesource.h"
#include "formats/pdfwriter.h"
#include "formats/tiffwriter.h"

namespace folivo {

namespace {

// One reader per source file for the whole save.
class TSourceReaders {
 public:
  const TTiffTagReader& For(const TEncodedPage& page) {
    std::unique_ptr<TOpen>& open = open_[{page.File.get(), page.Base}];
    if (!open) open = std::make_unique<TOpen>(page);
    return open->Reader;
  }

 private:
  struct TOpen {
    TSourceStream Stream;
    TTiffTagReader Reader;
    explicit TOpen(const TEncodedPage& page)
        : Stream(page.File), Reader(Stream, page.Base, page.BigEndian) {}
  };
  std::map<std::pair<const TSourceFile*, uint64_t>, std::unique_ptr<TOpen>> open_;
};

// Copies page index into writer when it is unedited and its parameters ask
// for what it was read as; false when it must be encoded instead.
bool CopyUneditedPage(TTiffPageWriter& writer, const TPageList& pages, int index,
                      TSourceReaders& readers) {
  const std::shared_ptr<const TEncodedPage>& source = pages.Source(index);
  if (!source) return false;
  const TIOParamsVals& params = pages.Params(index);
  if (TiffWriteFingerprint(params) != source->ReadAs) return false;
  source->File->RequireUnchanged();
  const TTiffTagReader& reader = readers.For(*source);
  TTiffPageLayout layout;
  if (!DescribeTiffPage(reader, source->IfdOffset, layout) || !layout.Copyable ||
      layout.Kind() != params.TiffCompression)
    return false;
  if (!CopyTiffPage(writer, reader, source->IfdOffset)) return false;
  // The bytes copied must be the ones read when the document was opened.
  source->File->RequireUnchanged();
  return true;
}

// The unedited page's data as a PDF image for its PdfCompression, or nullptr.
std::unique_ptr<TIEPDFStreamObject> PdfImageOfUneditedPage(const TPageList& pages, int index,
                                                           TSourceReaders& readers,
                                                           TTiffPageLayout& layout) {
  const std::shared_ptr<const TEncodedPage>& source = pages.Source(index);
  if (!source) return nullptr;
  source->File->RequireUnchanged();
  const TTiffTagReader& reader = readers.For(*source);
  if (!DescribeTiffPage(reader, source->IfdOffset, layout)) return nullptr;
  std::unique_ptr<TIEPDFStreamObject> image =
      PdfImageFromTiffPage(reader, layout, pages.Params(index).PdfCompression);
  if (image) source->File->RequireUnchanged();
  return image;
}

}  // namespace

bool SaveTiffPages(TPageList& pages, const std::string& fileName, TIOProgress& progress,
                   int bwConversion) {
  const int count = pages.PageCount();
  if (count == 0) return false;
  progress.ResetAbort();
  TAtomicFile file(fileName);
  TTiffPageWriter writer(file.Stream());
  TIOProgress pageProgress;
  pageProgress.ShareAbortWith(progress);
  TSourceReaders readers;
  const TPageList& read = pages;
  for (int i = 0; i < count; ++i) {
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, static_cast<int>(i * (100.0 / count)));
    TIOParamsVals& params = pages.Params(i);
    params.SetImageIndex(i);
    if (CopyUneditedPage(writer, read, i, readers)) continue;
    TIEBitmap scratch;
    writer.AddPage(read.DecodedBitmap(i, scratch), pageProgress, params, bwConversion);
    if (progress.Aborting()) return false;
  }
  file.Commit();
  return true;
}

bool WritePdfPages(TPageList& pages, TStream& stream, TIOProgress& progress,
                   const std::tm* creationTime) {
  const int count = pages.PageCount();
  if (count == 0) return false;
  TPdfWriter writer(stream, count);
  TSourceReaders readers;
  const TPageList& read = pages;
  for (int i = 0; i < count; ++i) {
    if (progress.Aborting()) return false;
    TTiffPageLayout layout;
    if (std::unique_ptr<TIEPDFStreamObject> image =
            PdfImageOfUneditedPage(read, i, readers, layout)) {
      if (!writer.AddImage(std::move(image), static_cast<int>(layout.Width),
                           static_cast<int>(layout.Height), pages.Params(i)))
        return false;
    } else {
      TIEBitmap scratch;
      if (!writer.AddPage(read.DecodedBitmap(i, scratch), pages.Params(i), progress)) return false;
    }
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, static_cast<int>(int64_t{i} * 100 / count));
  }
  if (progress.Aborting()) return false;
  return writer.Finish(pages.Params(0), creationTime);
}

bool SavePdfPages(TPageList& pages, const std::string& fileName, TIOProgress& progress) {
  if (pages.PageCount() == 0) return false;
  TAtomicFile file(fileName);
  if (!WritePdfPages(pages, file.Stream(), progress)) return false;
  file.Commit();
  return true;
}

}  // namespace folivo
