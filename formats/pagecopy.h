// Folivo — multi-page TIFF editor.
// Pages written without decoding them: a TIFF page's strips or tiles copied
// into another TIFF, and the data of a Group 4 or baseline JPEG page put into
// a PDF as it is. A source page is a TIFF file (its tag reader) and the
// offset of the page's IFD, so a document that remembers where its pages came
// from can save them the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/params.h"
#include "formats/tiffifd.h"

namespace folivo {

class TIEPDFStreamObject;
class TTiffPageWriter;

// Where an encoded page lives: a TIFF file, the position its offsets count
// from, and the offset of its IFD.
struct TTiffPageSource {
  std::string FileName;
  uint64_t Base = 0;
  uint32_t IfdOffset = 0;
};

// What a page's IFD says about its encoded data.
struct TTiffPageLayout {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Compression = 1;
  uint32_t Photometric = 2;
  bool HasPhotometric = false;
  uint32_t BitsPerSample = 1;  // 0 when the samples differ
  uint32_t SamplesPerPixel = 1;
  uint32_t FillOrder = 1;
  uint32_t T4Options = 0;
  uint32_t PlanarConfig = 1;
  bool Tiled = false;
  std::vector<uint32_t> Offsets;     // strips or tiles
  std::vector<uint32_t> ByteCounts;  // as many as Offsets
  std::vector<uint8_t> JpegTables;   // Compression 7 only
  // CopyTiffPage can copy the page: known field types, strips or tiles with
  // byte counts inside the file, no sub-IFDs, no old-style JPEG, and in a
  // big-endian file no sample wider than a byte (the data would change
  // meaning in a little-endian file).
  bool Copyable = false;
  // The page's compression as a kind (tcG3Fax2D for Compression 3 with
  // two-dimensional coding).
  TTiffCompression Kind() const;
};

// Reads the layout of the page at ifdOffset; false when the IFD cannot be read.
bool DescribeTiffPage(const TTiffTagReader& source, uint32_t ifdOffset, TTiffPageLayout& layout);

// Appends the page at ifdOffset of source to writer's file and links it as
// the next page: every entry kept (private and unknown ones too, sorted by
// tag, the first of duplicate tags kept), its values in little-endian order,
// the strips or tiles copied byte for byte with their offsets rewritten, the
// EXIF, GPS and interoperability IFDs copied along. Returns false, having
// written nothing, when the layout is not Copyable or the file would outgrow
// 32-bit offsets. Throws TFileError when the output refuses bytes.
bool CopyTiffPage(TTiffPageWriter& writer, const TTiffTagReader& source, uint32_t ifdOffset);

// The PDF image of a TIFF page whose data a PDF filter can take as it is,
// for PdfCompression pdfCompression: a Group 4 page in one strip with fill
// order 1 and photometric 0 or 1 for 2 (CCITTFaxDecode, K -1, BlackIs1 for
// photometric 1), a baseline 8-bit JPEG page (Compression 7) in one strip,
// gray or YCbCr or RGB, its JPEGTables merged in, for 4 (DCTDecode). Returns
// nullptr when the page cannot be passed through; the caller then decodes
// and encodes it.
std::unique_ptr<TIEPDFStreamObject> PdfImageFromTiffPage(const TTiffTagReader& source,
                                                         const TTiffPageLayout& layout,
                                                         int pdfCompression);

}  // namespace folivo
