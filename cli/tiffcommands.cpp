// Folivo — multi-page TIFF editor.
// info, count, split and render: TIFF files through the core's reader.
#include <sys/stat.h>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "formats/bitmap.h"
#include "formats/errors.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"

namespace folivo::cli {

namespace {

// Implements four command-line actions on TIFF files: info prints each page's size, samples,
// photometric, compression and resolution; count prints per-file page counts and a total; split
// copies each page of one file to its own numbered file in a folder; render decodes one page to a
// binary PBM or PPM. Each Run function reads its operands from args, writes results to out and
// messages to err, and returns 0 on success, 1 on a file error or 2 for a bad page number.
bool ParsePage(const std::string& text, int& page) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  page = std::stoi(text);
  return true;
}

// Strips the folders and the last extension, so "scans/a.b.tif" gives "a.b"; a name whose only dot
// leads, such as ".tif", is kept whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void WritePnm(const TIEBitmap& b, const std::string& path) {
  TFileStream out(path, TFileStream::TMode::Create);
  const bool bilevel = b.PixelFormat() == ie1g;
  const std::string header = std::string(bilevel ? "P4\n" : "P6\n") + std::to_string(b.Width()) +
                             ' ' + std::to_string(b.Height()) + (bilevel ? "\n" : "\n255\n");
  out.Write(header.data(), header.size());
  // Bytes per row are one bit per pixel rounded up to whole bytes (width 10 takes 2), or otherwise
  // three bytes per pixel.
  const size_t bytes =
      bilevel ? (static_cast<size_t>(b.Width()) + 7) / 8 : static_cast<size_t>(b.Width()) * 3;
  std::vector<uint8_t> row(bytes);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* src = b.GetScanline(y);
    if (bilevel) {
      // PBM: 1 is black; the page bitmap has 1 for white.
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
      // Clears the padding bits after the last pixel. For width 10, 10 % 8 = 2 and 0xFF00 >> 2 =
      // 0x3FC0, whose low byte 0xC0 keeps only the two leading bits.
      if (b.Width() % 8) row[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (b.Width() % 8));
    } else {
      // The scanline holds each pixel's bytes with red last, but PPM wants red first, so the first
      // and third bytes swap.
      for (int x = 0; x < b.Width(); ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    }
    out.Write(row.data(), row.size());
  }
  out.Commit();
}

}  // namespace

std::string SplitOutputName(const std::string& folder, const std::string& source, int index) {
  char number[16];
  // Pages are numbered from 1 and padded to four digits: folder "out", source "scans/a.tif" and
  // index 0 give "out/a_0001.tif".
  std::snprintf(number, sizeof number, "%04d", index + 1);
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + BaseName(source) + '_' + number + ".tif";
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TFileStream stream(args[0], TFileStream::TMode::Read);
  const TTiffFile file(stream);
  if (!file.IsTiff()) {
    err << "error: " << args[0] << ": not a TIFF file\n";
    return 1;
  }
  out << "pages=" << file.PageCount() << '\n';
  for (int i = 0; i < file.PageCount(); ++i) {
    TIOProgress progress;
    TIOParamsVals p;
    // No bitmap is passed, and the line below is built from the parameters p alone.
    file.ReadPage(i, nullptr, true, progress, p, true);
    out << "page=" << i << " width=" << p.Width << " height=" << p.Height
        << " bits=" << p.BitsPerSample << " samples=" << p.SamplesPerPixel
        << " photometric=" << TiffPhotometricTag(p.TiffPhotometric) << " compression=\""
        << TiffCompressionText(p.TiffCompression) << "\" dpix=" << p.DpiX() << " dpiy=" << p.DpiY()
        << '\n';
  }
  return 0;
}

int RunCount(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  // The sum is kept wider than the per-file counts so that many files cannot overflow it; the exit
  // status is 0 whatever the counts.
  long long total = 0;
  for (const std::string& path : args) {
    const int n = CountTiffPages(path);
    total += n;
    out << n << '\t' << path << '\n';
  }
  out << "total\t" << total << '\n';
  return 0;
}

int RunSplit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  struct stat st {};
  // A missing folder is created along with any missing parents, while an existing path must be a
  // directory.
  if (stat(args[1].c_str(), &st) != 0) {
    std::error_code failed;
    std::filesystem::create_directories(args[1], failed);
    if (failed) {
      err << "error: " << args[1] << ": cannot create the folder: " << failed.message() << '\n';
      return 1;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    err << "error: " << args[1] << ": not a folder\n";
    return 1;
  }
  const int n = CountTiffPages(args[0]);
  if (n == 0) {
    err << "error: " << args[0] << ": no TIFF pages\n";
    return 1;
  }
  std::vector<int> pages(static_cast<size_t>(n));
  std::vector<std::string> targets(pages.size());
  for (int i = 0; i < n; ++i) {
    pages[i] = i;
    targets[i] = SplitOutputName(args[1], args[0], i);
  }
  // written counts the leading targets produced, and only those are listed. The message reports
  // written as the index of the page that failed.
  const size_t written = ExtractTiffPages(args[0], pages, targets);
  for (size_t i = 0; i < written; ++i) out << targets[i] << '\n';
  if (written < pages.size()) {
    err << "error: " << args[0] << ": page " << written << " cannot be copied\n";
    return 1;
  }
  return 0;
}

int RunRender(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
  int index = 0;
  if (!ParsePage(args[1], index)) {
    err << "usage: PAGE must be a page number from 0, not \"" << args[1] << "\"\n";
    return 2;
  }
  TFileStream stream(args[0], TFileStream::TMode::Read);
  const TTiffFile file(stream);
  TIEBitmap bitmap;
  TIOParamsVals params;
  TIOProgress progress;
  file.ReadPage(index, &bitmap, false, progress, params, true);
  if (progress.Aborting()) {
    err << "error: " << args[0] << ": page " << index << " cannot be read" << AbortDetail(progress)
        << '\n';
    return 1;
  }
  if (index >= file.PageCount() || bitmap.IsEmpty()) {
    err << "error: " << args[0] << ": no page " << index << " (" << file.PageCount() << " pages)\n";
    return 1;
  }
  // WritePnm encodes only 1-bit and 24-bit RGB bitmaps, so every other format becomes 24-bit RGB
  // first.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) bitmap.ConvertTo(ie24RGB);
  WritePnm(bitmap, args[2]);
  return 0;
}

}  // namespace folivo::cli
