// Folivo — multi-page TIFF editor.
// Writing pages to files by extension: one page in any export format, or a
// whole document in the multi-page formats.
#pragma once

#include <QString>
#include <cstdint>

#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TPageList;

enum class TImageFileType : uint8_t {
  None,
  Jpeg,
  Gif,
  Tiff,
  Pcx,
  Png,
  Bmp,     // Windows header
  Os2Bmp,  // OS/2 1.x header
  Tga,
  Pxm,  // PBM, PGM or PPM by the page's format
  Ppm,
  Pgm,
  Pbm,
  Jp2,
  J2k,
  Dcx,
};

// By the name's extension, without regard to case: jpg jpeg jpe jfif, gif,
// tif tiff fax g3f g3n, pcx, png, bmp dib (Windows), tga targa, pxm pnm,
// ppm, pgm, pbm, jp2, j2k j2c jpc, dcx. None for any other name.
TImageFileType ImageFileTypeOf(const QString& fileName);

// Writes page to fileName in the given format, through a temporary file
// beside it that replaces fileName only when the page was written whole.
// params gives the resolution, the JPEG quality (TiffJpegQuality) and, for
// TIFF, the page's compression and photometric as the TIFF writer takes
// them (a copy is adjusted, params is not changed). Throws TImageFormatError
// for None and for a page the format cannot hold (too large for it),
// TFileError when the file cannot be written.
void WriteImageFile(const QString& fileName, TImageFileType type, const TIEBitmap& page,
                    const TIOParamsVals& params);

enum class TDocumentFileType : uint8_t { None, Tiff, Pdf, Gif, Avi, PostScript, Eps, Dcx };

// tif tiff fax g3f g3n, pdf, gif, avi, ps, eps, dcx (any case); None otherwise.
TDocumentFileType DocumentFileTypeOf(const QString& fileName);

// Every page of pages, in list order, into one file at fileName in the
// format its extension names: TIFF with each page's own parameters
// (SaveTiffPages), PDF with each page's PDF fields (SavePdfPages), GIF
// (one frame a page), AVI (one Motion-JPEG frame a page at one frame a
// second, each page's TiffJpegQuality), PostScript or EPS (one page an
// image), DCX (one PCX a page, at most 1023). Written through a temporary
// file that replaces fileName only when every page is in: a failure or an
// abort leaves any previous file as it was. Progress gets Trunc(i × 100 /
// count) before page i. Returns true when the file was replaced; false
// when the list is empty or the save was aborted (Aborting set). Throws
// TImageFormatError for an extension of no multi-page format (nothing is
// written) and for pages the format cannot hold, TFileError when the file
// cannot be created or written.
bool SaveDocumentFile(TPageList& pages, const QString& fileName, TIOProgress& progress,
                      int bwConversion = 1);
// The same in the given format whatever the name's extension (a PDF saved
// under the name "scan.tif" is a PDF); None throws TImageFormatError.
bool SaveDocumentFile(TPageList& pages, const QString& fileName, TDocumentFileType type,
                      TIOProgress& progress, int bwConversion = 1);

}  // namespace folivo
