// Folivo — multi-page TIFF editor.
// convert: pages of TIFF inputs written as one TIFF with a chosen compression
// and depth, one page at a time; a page that keeps its compression is copied
// without decoding unless --reencode.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/commands.h"
#include "formats/atomicfile.h"
#include "formats/pagecopy.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffwriter.h"

namespace folivo::cli {

namespace {

struct TCompressionName {
  const char* name;
  TTiffCompression compression;
};

// Lookup is an exact, case-sensitive match on name. Both "zip" and "deflate" appear, and the copy
// test below treats them as the same compression.
constexpr TCompressionName kCompressions[] = {
    {"none", tcNone},         {"huffman", tcCcittHuffman},
    {"g3", tcG3Fax1D},        {"g3-2d", tcG3Fax2D},
    {"g4", tcG4Fax},          {"lzw", tcLzw},
    {"packbits", tcPackBits}, {"zip", tcZip},
    {"deflate", tcDeflate},   {"jpeg", tcJpeg},
    {"old-jpeg", tcOldJpeg},
};

// Only one to four decimal digits pass, so there is no sign or space and std::stoi cannot throw or
// overflow. For example, "100" within 1..100 is true, "0100" also yields 100, and "101" is false.
bool ParseInt(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoi(text);
  return value >= low && value <= high;
}

// The extension is the text after the last dot, and it counts only if that dot is not inside a
// directory name, so "out.d/page" fails. The comparison ignores case, so "A.TIF" passes.
bool IsTiffOutputName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "tif" || ext == "tiff" || ext == "fax" || ext == "g3f" || ext == "g3n";
}

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> files;
  bool setCompression = false, setDepth = false, setQuality = false, setZip = false;
  bool reencode = false, quiet = false;
  TTiffCompression compression = tcNone;
  int depth = 0, quality = 0, zipLevel = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Any argument not starting with "--" is a file name, so options and files may be mixed. The
    // last file name becomes the output.
    if (a.rfind("--", 0) != 0) {
      files.push_back(a);
      continue;
    }
    if (a == "--reencode" || a == "--quiet") {
      (a == "--reencode" ? reencode : quiet) = true;
      continue;
    }
    // A value option takes the next argument whatever it is, even one that starts with "--".
    if (i + 1 >= args.size()) {
      err << "usage: " << a << " needs a value\n";
      return 2;
    }
    const std::string& v = args[++i];
    if (a == "--compression") {
      auto it = std::find_if(std::begin(kCompressions), std::end(kCompressions),
                             [&v](const TCompressionName& c) { return v == c.name; });
      if (it == std::end(kCompressions)) {
        err << "usage: unknown compression \"" << v << "\"\n";
        return 2;
      }
      compression = it->compression;
      setCompression = true;
    } else if (a == "--depth") {
      // Only the exact texts "1", "8" and "24" get through, so the std::stoi below always
      // succeeds.
      if (v != "1" && v != "8" && v != "24") {
        err << "usage: --depth must be 1, 8 or 24, not \"" << v << "\"\n";
        return 2;
      }
      depth = std::stoi(v);
      setDepth = true;
    } else if (a == "--jpeg-quality") {
      if (!ParseInt(v, 1, 100, quality)) {
        err << "usage: --jpeg-quality must be 1 to 100, not \"" << v << "\"\n";
        return 2;
      }
      setQuality = true;
    } else if (a == "--zip-level") {
      if (!ParseInt(v, 0, 2, zipLevel)) {
        err << "usage: --zip-level must be 0, 1 or 2, not \"" << v << "\"\n";
        return 2;
      }
      setZip = true;
    } else {
      err << "usage: unknown option \"" << a << "\"\n";
      return 2;
    }
  }
  // Usage mistakes return 2, while read and write failures below return 1.
  if (files.size() < 2) {
    err << "usage: convert needs at least one input and an output\n";
    return 2;
  }
  const std::string output = files.back();
  files.pop_back();
  if (!IsTiffOutputName(output)) {
    err << "usage: output must end in .tif, .tiff, .fax, .g3f or .g3n: \"" << output << "\"\n";
    return 2;
  }

  // Every input is opened and counted before the output is created, so a non-TIFF or empty input
  // exits 1 before anything is written; the total also sizes the progress line.
  const int total = CountInputPages(files, err);
  if (total < 0) return 1;
  // Commit is called only after every page is written; each early return below skips it.
  TAtomicFile file(output);
  TTiffPageWriter writer(file.Stream());
  TProgressLine progressLine(total, quiet);
  for (const std::string& input : files) {
    const TTiffInput tiff(input);
    for (int j = 0; j < tiff.PageCount(); ++j) {
      TTiffPageLayout layout;
      const TTiffTagReader& reader = tiff.File().Reader();
      const uint32_t ifd = tiff.File().IfdOffset(j);
      // An untouched page that keeps its compression keeps its bytes.
      if (!reencode && !setDepth && DescribeTiffPage(reader, ifd, layout) && layout.Copyable) {
        const TTiffCompression kind = layout.Kind();
        // Zip and deflate count as the same compression in both directions, so a deflate page with
        // --compression zip is still copied. Without --compression, every copyable page qualifies.
        const bool sameCompression = !setCompression || kind == compression ||
                                     ((kind == tcZip || kind == tcDeflate) &&
                                      (compression == tcZip || compression == tcDeflate));
        // A page is decoded anyway when an option retunes its own compression: --jpeg-quality on a
        // JPEG page, or --zip-level on a zip or deflate page.
        const bool retuned =
            (setQuality && kind == tcJpeg) || (setZip && (kind == tcZip || kind == tcDeflate));
        // If CopyTiffPage fails, the page falls through to the decode path below instead of
        // failing the run.
        if (sameCompression && !retuned && CopyTiffPage(writer, reader, ifd)) {
          // writer.PageCount() counts pages written across all inputs so far, which matches the
          // progress total.
          progressLine.Step(writer.PageCount());
          continue;
        }
      }
      TIEBitmap bitmap;
      TIOParamsVals p;
      TIOProgress progress;
      // Decode path: params is filled from the page as read, and only the options given below
      // override it.
      ReadTiffDocumentPage(tiff.File(), j, bitmap, p, progress);
      if (progress.Aborting() || bitmap.IsEmpty()) {
        err << "error: " << input << ": page " << j << " cannot be read" << AbortDetail(progress)
            << '\n';
        return 1;
      }
      if (setCompression) p.TiffCompression = compression;
      if (setDepth) {
        // --depth 1 gives 1 bit and 1 sample, 8 gives 8 bits and 1 sample, and 24 gives 8 bits and
        // 3 samples. For 24, palette, separated and the two grayscale photometrics become RGB to
        // fit three samples; other photometrics are left as read.
        p.BitsPerSample = depth == 1 ? 1 : 8;
        p.SamplesPerPixel = depth == 24 ? 3 : 1;
        if (depth == 24 &&
            (p.TiffPhotometric == tpPalette || p.TiffPhotometric == tpSeparated ||
             p.TiffPhotometric == tpWhiteIsZero || p.TiffPhotometric == tpBlackIsZero))
          p.TiffPhotometric = tpRgb;
      }
      if (setQuality) p.TiffJpegQuality = quality;
      if (setZip) p.TiffZipCompression = zipLevel;
      // The output index is the count already written, so the third page written, even if it comes
      // from a second input, gets index 2.
      p.SetImageIndex(writer.PageCount());
      if (!writer.AddPage(bitmap, progress, p, 1)) {
        // PageCount() has not grown for the failing page, so the number printed is that page's
        // zero-based output index.
        err << "error: " << output << ": page " << writer.PageCount() << " could not be written\n";
        return 1;
      }
      progressLine.Step(writer.PageCount());
    }
  }
  // The output is committed only here, after every page of every input has been added.
  file.Commit();
  out << output << ": " << writer.PageCount() << " pages\n";
  return 0;
}

}  // namespace folivo::cli
