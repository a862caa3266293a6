// Folivo — multi-page TIFF editor.
// TIFF reading: one page from its IFD into a bitmap and its parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/colors.h"
#include "formats/params.h"
#include "formats/tiffifd.h"

namespace folivo {

class TStream;

// The working record of the page being read.
struct TTIFFVars {
  uint32_t ImageWidth = 0;
  uint32_t ImageLength = 0;
  uint32_t SamplesPerPixel = 1;
  uint32_t BitsPerSample = 1;
  uint32_t RowsPerStrip = 0;
  uint32_t TileWidth = 0;   // 0: absent
  uint32_t TileLength = 0;  // 0: absent
  bool HasTileTags = false;
  uint32_t Photometric = 2;
  uint32_t PlanarConfig = 1;
  uint32_t Orientation = 1;
  uint32_t Compression = 1;
  uint32_t Predictor = 1;
  uint32_t ResolutionUnit = 2;
  double XResolution = 0;
  double YResolution = 0;
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  uint32_t FillOrder = 1;
  double XPosition = 0;
  double YPosition = 0;
  std::string DocumentName, ImageDescription, PageName, Software, Artist;
  bool HasPageNumber = false;
  uint32_t PageNumber[2] = {0, 0};
  uint32_t InkSet = 1;
  uint32_t NumberOfInks = 4;
  uint32_t DotRange[8] = {};
  uint32_t JpegProc = 0;
  uint32_t JpegIfOffset = 0;
  uint32_t JpegIfByteCount = 0;
  uint32_t JpegRestartInterval = 0;
  std::vector<uint32_t> JpegQTables, JpegDCTables, JpegACTables;  // 519..521
  uint32_t JpegLosslessPredictors = 0, JpegPointTransforms = 0;   // 517, 518
  uint32_t ExtraSamples = 0;
  uint32_t YCbCrSubSampling[2] = {2, 2};
  std::vector<uint32_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<uint8_t> JpegTables;
  std::vector<TColorTriple> ColorMap;
  std::vector<uint16_t> TransferFunction;

  // The file and how to decode it.
  TStream* Stream = nullptr;
  uint64_t Base = 0;
  uint64_t StreamSize = 0;
  bool BigEndian = false;
  bool NativePixelFormat = false;
  bool IgnoreAlpha = false;
  TIEBitmap* AlphaMask = nullptr;  // filled with the page's alpha, when present
  TLzwDecompressorFn Lzw = nullptr;
};

// The page bitmap's pixel format for a page's depth, samples, photometric.
TPagePixelFormat TiffPixelFormat(const TTIFFVars& vars);

// Reads one page (params->ImageIndex(), or sub-IFD params->TiffSubIndex) into
// bitmap and params; with params == nullptr only counts pages. Failures set
// progress's Aborting flag; the bitmap keeps what was decoded. pageCount gets
// the number of IFDs in the main chain once the header was accepted (else 0).
// alphaMask: created (8-bit, 255) when the page carries alpha and ignoreAlpha
// is false; an existing mask is reused.
void ReadTiffStream(TIEBitmap* bitmap, TStream& stream, int& pageCount, bool thumbnail,
                    bool ignoreAlpha, bool relativeToPosition,
                    std::unique_ptr<TIEBitmap>* alphaMask, bool paramsOnly, TIOProgress& progress,
                    TIOParamsVals* params);

// Reads the page whose IFD lies at ifdOffset (relative to reader's base):
// what ReadTiffStream does once the chain has led to the page, with
// pageCount given by the caller for params.ImageCount.
void ReadTiffPage(TIEBitmap* bitmap, const TTiffTagReader& reader, uint32_t ifdOffset,
                  int pageCount, bool thumbnail, bool ignoreAlpha,
                  std::unique_ptr<TIEBitmap>* alphaMask, bool paramsOnly, TIOProgress& progress,
                  TIOParamsVals& params);

// The page at ifdOffset read as ReadTiffPage reads it, its rows handed to
// sink one at a time (row index, ie1g layout) instead of filling a bitmap, so
// that the page is never held whole. Only for bilevel pages in strips that
// are not JPEG: for any other page it returns false having decoded nothing
// (params may be filled). Otherwise true; failures set Aborting as
// ReadTiffPage does, and rows the data does not reach are given last, black.
bool ReadTiffPageRows(const TTiffTagReader& reader, uint32_t ifdOffset, int pageCount,
                      TIOProgress& progress, TIOParamsVals& params,
                      const std::function<void(int y, const uint8_t* row)>& sink);

// A TIFF document opened once: its header read and its main chain walked a
// single time, so that counting and reading any page cost no further walk.
// The stream must outlive the object and not change size meanwhile.
class TTiffFile {
 public:
  // Reads the header at base (offsets count from there) and walks the chain.
  explicit TTiffFile(TStream& stream, uint64_t base = 0);
  TTiffFile(const TTiffFile&) = delete;
  TTiffFile& operator=(const TTiffFile&) = delete;

  // The header is "II" or "MM".
  bool IsTiff() const { return reader_.has_value(); }
  int PageCount() const { return static_cast<int>(ifds_.size()); }
  // Offset of page's IFD (relative to the base); page must be in range.
  uint32_t IfdOffset(int page) const { return ifds_.at(static_cast<size_t>(page)).Offset; }
  const TTiffIfdPlace& Place(int page) const { return ifds_.at(static_cast<size_t>(page)); }
  // Valid only when IsTiff().
  const TTiffTagReader& Reader() const { return *reader_; }

  // ReadTiffStream of one page (not a thumbnail): a page outside the chain
  // reads nothing and reports nothing; a stream that is not TIFF sets
  // Aborting.
  void ReadPage(int page, TIEBitmap* bitmap, bool paramsOnly, TIOProgress& progress,
                TIOParamsVals& params, bool ignoreAlpha = false,
                std::unique_ptr<TIEBitmap>* alphaMask = nullptr) const;

 private:
  std::optional<TTiffTagReader> reader_;
  std::vector<TTiffIfdPlace> ifds_;
};

}  // namespace folivo
