// Folivo — multi-page TIFF editor.
// PCX pages and multi-page DCX files (ZSoft PCX 3.0 layout, run-length coded).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TStream;

// Decodes the PCX image that starts at the stream's position. 1 bit × 1 plane
// gives ie1g (bit 1 = white, as PCX stores it), 8 bits × 1 plane ie8p with the
// 256-colour palette at the end (ie8g when it is missing), 8 bits × 3 or 4
// planes ie24RGB (the fourth plane is alpha), and the 16-colour layouts
// (1 bit × 2–4 planes, 2 or 4 bits × 1 plane) ie8p with the header palette.
// Bad input (another layout, sizes the file cannot hold, a truncated run)
// sets Aborting and leaves bitmap empty. params, when given, gets size,
// depth and resolution (300 dpi when the header has none).
void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals* params,
                   TIOProgress& progress);

// Whether the stream starts (at its position) like a PCX header; restores it.
bool IsPcxStream(TStream& stream);

// Page offsets of a DCX file: empty when the stream is not DCX. At most 1023
// pages, as the format's table holds; offsets beyond the stream are dropped.
std::vector<uint32_t> DcxPageOffsets(TStream& stream);

// Writes bitmap as one PCX image (version 5, run-length coded, runs never
// crossing a plane's line) at the stream's position: ie1g as 1 bit x 1
// plane (header palette black, white), ie8g and ie8p as 8 bits x 1 plane
// with the 256-colour palette after the data (a gray ramp for ie8g), every
// other format as 8 bits x 3 planes (24-bit colour, through a converted
// copy; alpha is not written). dpiX and dpiY go into the header (clamped to
// 1..65535). An empty bitmap, or one wider or higher than 65535 pixels,
// writes nothing and returns false. Stream failures throw TFileError.
bool WritePcxStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY);

// A DCX file written to a stream: the magic number and the table of 1024
// page offsets first (placeholders), each page after it, the table filled
// in by Finish. At most 1023 pages.
class TDcxWriter {
 public:
  static constexpr int kMaxPages = 1023;
  // Writes the magic number and the empty table at the stream's position.
  explicit TDcxWriter(TStream& stream);
  TDcxWriter(const TDcxWriter&) = delete;
  TDcxWriter& operator=(const TDcxWriter&) = delete;
  // Appends a page; false (nothing written) when the table is full or
  // WritePcxStream refuses the page.
  bool AddPage(const TIEBitmap& bitmap, int dpiX, int dpiY);
  int PageCount() const { return static_cast<int>(offsets_.size()); }
  // Writes the table; the stream is left at its end.
  void Finish();

 private:
  TStream& stream_;
  uint64_t start_;
  std::vector<uint32_t> offsets_;
};

}  // namespace folivo
