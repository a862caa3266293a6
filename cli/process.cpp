// Folivo — multi-page TIFF editor.
// process: image operations applied in order to every page of a TIFF file,
// written back as TIFF or PDF (by the output's extension) with each page's
// parameters.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/commands.h"
#include "formats/atomicfile.h"
#include "formats/params.h"
#include "formats/pdfoptions.h"
#include "formats/pdfwriter.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffwriter.h"
#include "processing/bwgray.h"
#include "processing/cleanup.h"
#include "processing/deskew.h"
#include "processing/fitpagesize.h"
#include "processing/imageproc.h"
#include "processing/levels.h"
#include "processing/resample.h"
#include "processing/sharpen.h"
#include "processing/tone.h"

namespace folivo::cli {

namespace {

// One parsed operation: runs on the page's processing component, may print.
using TPageOp = std::function<void(TImageProc& proc, int page, std::ostream& out)>;

// std::getline drops a trailing empty field, so one is added back: "cropborders:" gives
// {"cropborders", ""} and fails parsing, while "a::b" gives {"a", "", "b"}.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, ':')) parts.push_back(part);
  if (!text.empty() && text.back() == ':') parts.push_back("");
  return parts;
}

enum class TOutputKind { Tiff, Pdf, Unknown };

// The extension rule and case folding match convert's, with "pdf" added as the second kind of
// output.
TOutputKind OutputKind(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return TOutputKind::Unknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "tif" || ext == "tiff" || ext == "fax" || ext == "g3f" || ext == "g3n")
    return TOutputKind::Tiff;
  return ext == "pdf" ? TOutputKind::Pdf : TOutputKind::Unknown;
}

// std::stoll must consume the whole text, and values outside ±2^30 (1073741824) are refused.
// Anything stoll throws on, such as no digits or overflow, becomes false.
bool ParseInt(const std::string& text, int& value) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used);
    if (used != text.size() || v < -(1LL << 30) || v > (1LL << 30)) return false;
    value = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

// Trailing characters, infinities and NaN are refused, so every parsed value is a finite number.
bool ParseReal(const std::string& text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size() && std::isfinite(value);
  } catch (...) {
    return false;
  }
}

// Requested sizes are bounded so that a typing slip cannot ask for a page of
// terabytes or hours of resampling.
constexpr int kMaxSide = 1 << 17;
// 2^28 is 268435456 pixels, and kMaxSide is 131072, the two limits quoted in the error text below.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// The product is taken in 64 bits so it cannot overflow. For example, 20000 x 20000 is 400000000
// pixels, over the limit even though each side is well under 131072.
void CheckNewSize(int width, int height, int page) {
  if (width > kMaxSide || height > kMaxSide || int64_t{width} * height > kMaxPixels)
    throw std::runtime_error("page " + std::to_string(page) + ": " + std::to_string(width) + " x " +
                             std::to_string(height) +
                             " is too large (at most 131072 a side and 268435456 pixels)");
}

// The deskew command: a reduced scratch copy is measured, the page corrected.
void Deskew(TImageProc& proc, int page, std::ostream& out, double range, double step) {
  // The angle DeskewPage returns is printed once per page as "page=N angle=...", the only output
  // an operation writes.
  out << "page=" << page << " angle=" << FormatAngle(DeskewPage(proc, range, step)) << '\n';
}

// Empty message: parsed; otherwise the usage problem.
std::string ParseOp(const std::string& text, TPageOp& op) {
  const std::vector<std::string> f = SplitFields(text);
  const std::string& name = f.empty() ? text : f[0];
  // n counts the fields after the name, so "rotate:90" has n equal to 1.
  const size_t n = f.size() - 1;
  auto bad = [&] { return "bad operation \"" + text + "\""; };
  if (name == "rotate") {
    double angle;
    // The angle is any finite real number; rotate itself is given it unchanged.
    if (n != 1 || !ParseReal(f[1], angle)) return bad();
    op = [angle](TImageProc& p, int, std::ostream&) { p.Rotate(angle); };
  } else if (name == "flip") {
    int d;
    if (n != 1 || !ParseInt(f[1], d) || (d != 0 && d != 1)) return bad();
    op = [d](TImageProc& p, int, std::ostream&) { p.Flip(d); };
  } else if (name == "resize-canvas") {
    int w, h, ha, va;
    // Width and height must be at least 1, and both alignments must be 0, 1 or 2.
    if (n != 4 || !ParseInt(f[1], w) || !ParseInt(f[2], h) || !ParseInt(f[3], ha) ||
        !ParseInt(f[4], va) || w < 1 || h < 1 || ha < 0 || ha > 2 || va < 0 || va > 2)
      return bad();
    // The size check runs when the page is processed, not at parse time, so the error can name the
    // page; its exception reaches main and exits with 1.
    op = [=](TImageProc& p, int page, std::ostream&) {
      CheckNewSize(w, h, page);
      p.ImageResize(w, h, ha, va);
    };
  } else if (name == "resample") {
    int w, h;
    TResampleFilter filter;
    if (n != 3 || !ParseInt(f[1], w) || !ParseInt(f[2], h) || !ResampleFilterFromName(f[3], filter))
      return bad();
    op = [=](TImageProc& p, int page, std::ostream&) {
      const TIEBitmap& b = p.AttachedView().Bitmap;
      int tw, th;
      // The target size is worked out from the page's current size, which earlier operations may
      // have changed, and checked before Resample allocates it.
      ResampleTargetSize(b.Width(), b.Height(), w, h, tw, th);
      CheckNewSize(tw, th, page);
      p.Resample(w, h, filter);
    };
  } else if (name == "fit") {
    int side, option, size, index;
    TResampleFilter filter;
    if (n != 4 || !ParseInt(f[1], side) || !ParseInt(f[2], option) || !ParseInt(f[3], size) ||
        !ParseInt(f[4], index) || side < 0 || side > 4 || option < 0 || option > 2 || size < 1 ||
        !FitFilterFromIndex(index, filter))
      return bad();
    op = [=](TImageProc& p, int page, std::ostream&) {
      const TIEBitmap& b = p.AttachedView().Bitmap;
      int tw, th;
      // When FitSize returns false, no size check is made, but FitPageSize still runs.
      if (FitSize(b.Width(), b.Height(), side, option, size, size, tw, th))
        CheckNewSize(tw, th, page);
      FitPageSize(p, side, option, size, size, index);
    };
  } else if (name == "deskew") {
    // The defaults are a range of 5 and a step of 0.5. SkewCandidates receives twice the range
    // rounded to the nearest integer (10 for range 5), and an empty candidate list is refused at
    // parse time rather than per page.
    double range = 5, step = 0.5;
    if (n > 2 || (n >= 1 && !ParseReal(f[1], range)) || (n == 2 && !ParseReal(f[2], step)) ||
        range <= 0 || range > 180 || step <= 0 ||
        SkewCandidates(static_cast<int>(std::nearbyint(2 * range)), step).empty())
      return bad();
    op = [=](TImageProc& p, int page, std::ostream& out) { Deskew(p, page, out, range, step); };
  } else if (name == "cropborders") {
    // The tolerance defaults to 6 and must be at least 1.
    int tol = 6;
    if (n > 1 || (n == 1 && !ParseInt(f[1], tol)) || tol < 1) return bad();
    op = [tol](TImageProc& p, int, std::ostream&) { CropBorders(p, tol); };
  } else if (name == "whitebalance" || name == "bw" || name == "gray" || name == "negative" ||
             name == "autocontrast") {
    if (n != 0) return bad();
    // The name is copied into the closure, and the matching function is chosen each time a page
    // runs.
    op = [name](TImageProc& p, int, std::ostream&) {
      if (name == "whitebalance")
        WhiteBalance_AutoWhite(p);
      else if (name == "bw")
        ConvertToBW_FloyedSteinberg(p);
      else if (name == "gray")
        ConvertToGray(p);
      else if (name == "negative")
        Negative(p);
      else
        AutoContrast(p);
    };
  } else if (name == "sharpen") {
    int intensity = 68;
    double rate = 0.035;
    // The fields are either both absent, giving the defaults 68 and 0.035, or both given; rate
    // must lie within 0..1.
    if ((n != 0 && n != 2) || (n == 2 && (!ParseInt(f[1], intensity) || !ParseReal(f[2], rate))) ||
        rate < 0 || rate > 1)
      return bad();
    op = [=](TImageProc& p, int, std::ostream&) { AutoSharp(p, intensity, rate); };
  } else if (name == "blur") {
    double radius;
    if (n != 1 || !ParseReal(f[1], radius)) return bad();
    op = [radius](TImageProc& p, int, std::ostream&) { Blur(p, radius); };
  } else if (name == "brightness") {
    int b, c;
    double gamma;
    if (n != 3 || !ParseInt(f[1], b) || !ParseInt(f[2], c) || !ParseReal(f[3], gamma) || gamma <= 0)
      return bad();
    // Saturation is passed as 0, and the gamma correction runs after the brightness and contrast
    // change, with 7 passed unchanged.
    op = [=](TImageProc& p, int, std::ostream&) {
      AdjustBrightnessContrastSaturation(p, b, c, 0);
      GammaCorrect(p, gamma, 7);
    };
  } else if (name == "levels") {
    int channel, black, white;
    double gamma;
    if (n != 4 || !ParseInt(f[1], channel) || !ParseInt(f[2], black) || !ParseReal(f[3], gamma) ||
        !ParseInt(f[4], white) || channel < 0 || channel > 3)
      return bad();
    // A fresh TLevelsClass is reset for each page, and only the chosen channel gets the black
    // point, gamma and white point.
    op = [=](TImageProc& p, int, std::ostream&) {
      TLevelsClass levels;
      levels.ResetChannels();
      levels.SetBlackPoint(channel, black);
      levels.SetGamma(channel, static_cast<float>(gamma));
      levels.SetWhitePoint(channel, white);
      ApplyLevels(p, levels);
    };
  } else {
    // An unknown name gets its own message, separate from a known name whose fields are wrong.
    return "unknown operation \"" + text + "\"";
  }
  return "";
}

}  // namespace

int RunProcess(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The command table requires at least three arguments for process, so args[0] and args[1] always
  // exist.
  const std::string& in = args[0];
  const std::string& target = args[1];
  std::vector<TPageOp> ops;
  bool quiet = false;
  // Every operation is parsed before any file is opened, so a usage mistake exits with 2 before
  // reading anything.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--quiet") {
      quiet = true;
      continue;
    }
    TPageOp op;
    const std::string problem = ParseOp(args[i], op);
    if (!problem.empty()) {
      err << "usage: " << problem
          << " (rotate:ANGLE, flip:0|1, resize-canvas:W:H:HALIGN:VALIGN, resample:W:H:FILTER, "
             "fit:SIDE:OPTION:SIZE:FILTERINDEX, deskew[:RANGE[:STEP]], cropborders[:TOL], "
             "whitebalance, bw, gray, negative, autocontrast, sharpen[:INTENSITY:RATE], "
             "blur:RADIUS, brightness:B:C:GAMMA, levels:CHANNEL:BLACK:GAMMA:WHITE)\n";
      return 2;
    }
    ops.push_back(std::move(op));
  }
  const TOutputKind kind = OutputKind(target);
  if (kind == TOutputKind::Unknown) {
    err << "usage: output must end in .tif, .tiff, .fax, .g3f, .g3n or .pdf: \"" << target
        << "\"\n";
    return 2;
  }
  // A page that cannot be read fails the whole file: writing the others
  // back would lose it.
  const int total = CountInputPages({in}, err);
  // Only the failure matters here; the page count used below comes from reopening the input.
  if (total < 0) return 1;
  const TTiffInput tiff(in);
  TAtomicFile file(target);
  std::unique_ptr<TTiffPageWriter> tiffWriter;
  std::unique_ptr<TPdfWriter> pdfWriter;
  // The extension picks exactly one writer. The PDF writer is told the page count up front, which
  // is right because every page is written or the run fails.
  if (kind == TOutputKind::Pdf)
    pdfWriter = std::make_unique<TPdfWriter>(file.Stream(), tiff.PageCount());
  else
    tiffWriter = std::make_unique<TTiffPageWriter>(file.Stream());
  TProgressLine progressLine(tiff.PageCount(), quiet);
  TIOParamsVals first;
  for (int i = 0; i < tiff.PageCount(); ++i) {
    // Each page gets its own view, and the operations work on the bitmap inside it.
    TViewState view;
    TIOParamsVals params;
    TIOProgress progress;
    ReadTiffDocumentPage(tiff.File(), i, view.Bitmap, params, progress);
    if (progress.Aborting() || view.Bitmap.IsEmpty()) {
      err << "error: " << in << ": page " << i << " cannot be read" << AbortDetail(progress)
          << '\n';
      return 1;
    }
    // Every page is written in order, so each output index equals its input index.
    params.SetImageIndex(i);
    {
      // The block ends the processor's life before the bitmap is handed to a writer.
      TImageProc proc(view);
      proc.AutoUndo = false;  // nobody can undo in a batch
      // Operations run in command-line order on each page, so "rotate:90 resample:..." resamples
      // the rotated page.
      for (const TPageOp& op : ops) op(proc, i, out);
    }
    bool written;
    if (pdfWriter) {
      // The PDF fields follow each page's new size; the rest of its parameters stay.
      ApplyPdfOptions(TPdfOptions{}, view.Bitmap.Width(), view.Bitmap.Height(), params);
      written = pdfWriter->AddPage(view.Bitmap, params, progress);
    } else {
      written = tiffWriter->AddPage(view.Bitmap, progress, params, 1);
    }
    if (!written) {
      err << "error: " << target << ": not written\n";
      return 1;
    }
    // Page 0's parameters go to the PDF writer's Finish; the TIFF path never uses them.
    if (i == 0) first = params;
    progressLine.Step(i + 1);
  }
  // Only the PDF output needs a final Finish step before the commit.
  if (pdfWriter && !pdfWriter->Finish(first)) {
    err << "error: " << target << ": not written\n";
    return 1;
  }
  // The target is committed only after every page has been written without an error.
  file.Commit();
  return 0;
}

}  // namespace folivo::cli
