// Folivo — multi-page TIFF editor.
// pdf: TIFF pages into one PDF with the options of the PDF output dialog,
// one page at a time; Group 4 and JPEG pages keep their data when the chosen
// compression is theirs, unless --reencode.
#include <ostream>
#include <string>

#include "cli/batch.h"
#include "cli/commands.h"
#include "formats/atomicfile.h"
#include "formats/pagecopy.h"
#include "formats/params.h"
#include "formats/pdfoptions.h"
#include "formats/pdfwriter.h"
#include "formats/tiffpages.h"

namespace folivo::cli {

int RunPdf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TPdfOptions options;
  std::vector<std::string> files;
  bool reencode = false, quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      files.push_back(a);
      continue;
    }
    // --no-autorotate is a flag and takes no value.
    if (a == "--no-autorotate") {
      options.AutoRotate = false;
      continue;
    }
    if (a == "--reencode" || a == "--quiet") {
      (a == "--reencode" ? reencode : quiet) = true;
      continue;
    }
    // The five metadata options each point at the string field they fill; every other option
    // leaves text null.
    std::string* text = a == "--title"      ? &options.Title
                        : a == "--author"   ? &options.Author
                        : a == "--subject"  ? &options.Subject
                        : a == "--keywords" ? &options.Keywords
                        : a == "--creator"  ? &options.Creator
                                            : nullptr;
    // Unknown options are rejected before the value check, so an unknown last argument is reported
    // as unknown, not as missing a value.
    const bool known = text != nullptr || a == "--compression" || a == "--paper";
    if (!known) {
      err << "usage: unknown option \"" << a << "\"\n";
      return 2;
    }
    if (i + 1 >= args.size()) {
      err << "usage: " << a << " needs a value\n";
      return 2;
    }
    const std::string& value = args[++i];
    if (text != nullptr) {
      *text = value;
    } else if (a == "--compression" ? !PdfCompressionFromName(value, options.Compression)
                                    : !PdfPageSizeFromName(value, options.PageSize)) {
      err << "usage: " << a << " does not take \"" << value << "\"\n";
      return 2;
    }
  }
  // The last file name is the target; unlike convert, its extension is not checked.
  if (files.size() < 2) {
    err << "usage: folivo-tool pdf IN... OUT.pdf [options]\n";
    return 2;
  }
  const std::string target = files.back();
  files.pop_back();

  const int total = CountInputPages(files, err);
  if (total < 0) return 1;
  TAtomicFile file(target);
  // The writer is given the page total counted in advance, which includes every page of every
  // input.
  TPdfWriter writer(file.Stream(), total);
  TProgressLine progressLine(total, quiet);
  // first receives the parameters of the first page added and is handed to Finish at the end.
  TIOParamsVals first;
  for (const std::string& input : files) {
    const TTiffInput tiff(input);
    for (int j = 0; j < tiff.PageCount(); ++j) {
      TIOParamsVals params;
      bool added = false;
      TTiffPageLayout layout;
      // A Group 4 or JPEG page goes in as it is when that is the chosen filter.
      if (!reencode && DescribeTiffPage(tiff.File().Reader(), tiff.File().IfdOffset(j), layout)) {
        ApplyPdfOptions(options, static_cast<int>(layout.Width), static_cast<int>(layout.Height),
                        params);
        std::unique_ptr<TIEPDFStreamObject> image =
            PdfImageFromTiffPage(tiff.File().Reader(), layout, params.PdfCompression);
        if (image) {
          params.BitsPerSample = layout.BitsPerSample;
          params.SamplesPerPixel = static_cast<int>(layout.SamplesPerPixel);
          added = writer.AddImage(std::move(image), static_cast<int>(layout.Width),
                                  static_cast<int>(layout.Height), params);
        }
      }
      if (!added) {
        TIEBitmap bitmap;
        TIOProgress progress;
        // params is reset so that nothing set during the direct attempt mixes with the parameters
        // read from the decoded page.
        params = TIOParamsVals();
        ReadTiffDocumentPage(tiff.File(), j, bitmap, params, progress);
        if (progress.Aborting() || bitmap.IsEmpty()) {
          err << "error: " << input << ": page " << j << " cannot be read" << AbortDetail(progress)
              << '\n';
          return 1;
        }
        ApplyPdfOptions(options, bitmap.Width(), bitmap.Height(), params);
        if (!writer.AddPage(bitmap, params, progress)) {
          err << "error: " << target << ": the PDF could not be written\n";
          return 1;
        }
      }
      // PagesAdded() is 1 right after the first page goes in by either path, so only that page's
      // params are kept.
      if (writer.PagesAdded() == 1) first = params;
      progressLine.Step(writer.PagesAdded());
    }
  }
  // Finish receives the first page's parameters; on failure the target is not committed.
  if (!writer.Finish(first)) {
    err << "error: " << target << ": the PDF could not be written\n";
    return 1;
  }
  file.Commit();
  out << "pages=" << writer.PagesAdded() << '\n';
  return 0;
}

}  // namespace folivo::cli
