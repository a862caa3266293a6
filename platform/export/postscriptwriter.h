// Folivo — multi-page TIFF editor.
// PostScript and EPS files: one page per image.
#pragma once

#include <string>

namespace folivo {

class TIEBitmap;
class TStream;

// A DSC 3.0 conforming LanguageLevel 2 document. Each page is one image
// filling a page of its own size (pixels × 72 / dpi points), with
// PageSize set per page; the samples go through RunLengthDecode and
// ASCII85Decode, so the file is 7-bit text. ie1g pages are 1-bit gray
// images, ie8g 8-bit gray, all others 8-bit RGB; alpha is not written.
//
// eps: an Encapsulated PostScript file ("EPSF-3.0", BoundingBox in the
// header, no setpagedevice). EPS holds one page: with more than one page
// the file is written as plain PostScript instead.
class TPostScriptWriter {
 public:
  TPostScriptWriter(TStream& stream, bool eps, int pageCount, std::string title);
  TPostScriptWriter(const TPostScriptWriter&) = delete;
  TPostScriptWriter& operator=(const TPostScriptWriter&) = delete;

  // False for an empty page or when pageCount pages are already in.
  // Throws TFileError when the stream refuses bytes.
  bool AddPage(const TIEBitmap& page, int dpiX, int dpiY);
  // The trailer (with the bounding box of all pages).
  void Finish();

 private:
  void WriteText(const std::string& text);
  void WriteHeader(double widthPt, double heightPt);

  TStream& stream_;
  bool eps_;
  int pageCount_;
  std::string title_;
  int pages_ = 0;
  double maxWidthPt_ = 0, maxHeightPt_ = 0;
};

}  // namespace folivo
