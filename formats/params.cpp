// Folivo — multi-page TIFF editor.
#include "formats/params.h"

namespace folivo {

namespace {
// Both process-wide defaults stay null until SetDefaultLzwRoutines is called; the Effective*
// methods of TIOParamsVals fall back to them only when a record holds no routine of its own.
TLzwDecompressorFn gDefaultDecompressor = nullptr;
TLzwCompressorFn gDefaultCompressor = nullptr;

// One row per TTiffCompression value, in enum order: tag is the Compression tag value written for
// that kind, text is what TiffCompressionText shows.
struct TCompressionRow {
  int tag;
  const char* text;
};
// Indexed by TTiffCompression.
constexpr TCompressionRow kCompressions[] = {
    {1, "UNCOMPRESSED"},
    {2, "Bilevel Huffman compression"},
    {3, "Bilevel Group 3 CCITT compression, monodimensional"},
    {3, "Bilevel Group 3 CCITT compression, bidimensional"},
    {4, "Bilevel Group 4 CCITT compression, bidimensional"},
    {5, "LZW compression"},
    {6, "Ver.6.0 jpeg compression"},
    {7, "Jpeg compression"},
    {32773, "RLE compression"},
    {32946, "ZIP compression"},
    {8, "Adobe ZIP compression"},
    {0, "Unknown"},
};
}  // namespace

const char* TiffCompressionText(TTiffCompression compression) {
  // A value past tcUnknown falls back to the tcUnknown row instead of reading past the table; e.g.
  // tcG3Fax2D (3) gives row 3, the bidimensional text with tag 3.
  return compression <= tcUnknown ? kCompressions[compression].text : kCompressions[tcUnknown].text;
}

int TiffCompressionTag(TTiffCompression compression) {
  return compression <= tcUnknown ? kCompressions[compression].tag : 0;
}

TTiffCompression TiffCompressionFromTag(int tagValue, uint32_t t4Options) {
  switch (tagValue) {
    case 1:
      return tcNone;
    case 2:
      return tcCcittHuffman;
    case 3:
      // Tag 3 alone does not tell 1-D from 2-D coding: bit 0 of T4Options does, so options 5 give
      // tcG3Fax2D and options 4 give tcG3Fax1D.
      return (t4Options & 1) ? tcG3Fax2D : tcG3Fax1D;
    case 4:
      return tcG4Fax;
    case 5:
      return tcLzw;
    case 6:
      return tcOldJpeg;
    case 7:
      return tcJpeg;
    case 8:
      return tcDeflate;
    case 32773:
      return tcPackBits;
    case 32946:
      return tcZip;
    default:
      return tcUnknown;
  }
}

int TiffPhotometricTag(TTiffPhotometric photometric) {
  // Enum values 0 to 6 equal their tag values; only tpCieLab differs, 7 in the enum but tag 8.
  return photometric == tpCieLab ? 8 : static_cast<int>(photometric);
}

bool TiffPhotometricFromTag(int tagValue, TTiffPhotometric& photometric) {
  // Tag 7 falls through both tests and returns false, leaving photometric as it was.
  if (tagValue >= 0 && tagValue <= 6) {
    photometric = static_cast<TTiffPhotometric>(tagValue);
    return true;
  }
  if (tagValue == 8) {
    photometric = tpCieLab;
    return true;
  }
  return false;
}

TLzwDecompressorFn DefaultLzwDecompressor() {
  return gDefaultDecompressor;
}
TLzwCompressorFn DefaultLzwCompressor() {
  return gDefaultCompressor;
}
void SetDefaultLzwRoutines(TLzwDecompressorFn decompressor, TLzwCompressorFn compressor) {
  gDefaultDecompressor = decompressor;
  gDefaultCompressor = compressor;
}

int TruncToInt(double value) {
  // Written as a negated range test so that NaN fails it and gives 0; e.g. 2147483647.9 truncates
  // to 2147483647, while 2147483648.0 gives 0.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<int>(value);
}

const char* AbortReasonText(TAbortReason reason) {
  switch (reason) {
    case TAbortReason::None:
      return "no failure";
    case TAbortReason::NotRecognised:
      return "not a file of this format";
    case TAbortReason::Truncated:
      return "the file ends inside its data";
    case TAbortReason::BadStructure:
      return "invalid file structure";
    case TAbortReason::PageTooLarge:
      return "page too large for its data";
    case TAbortReason::MemoryLimit:
      return "page larger than the memory limit";
    case TAbortReason::CorruptData:
      return "corrupt image data";
    case TAbortReason::UnsupportedCompression:
      return "unsupported compression";
    case TAbortReason::Unsupported:
      return "unsupported image layout";
    case TAbortReason::EmptyPage:
      return "empty page";
    case TAbortReason::WriteFailed:
      return "the page cannot be written";
    case TAbortReason::Cancelled:
      return "cancelled";
  }
  return "unknown failure";
}

void TIOParamsVals::SetExactDpiX(double dpi) {
  exactDpiX_ = dpi;
  // Keeps the real value for exact writing and its truncated integer for DpiX(); e.g. 299.7 gives
  // 299.
  dpiX_ = TruncToInt(dpi);
}

void TIOParamsVals::SetExactDpiY(double dpi) {
  exactDpiY_ = dpi;
  dpiY_ = TruncToInt(dpi);
}

TLzwDecompressorFn TIOParamsVals::EffectiveLzwDecompressor() const {
  return LzwDecompressor ? LzwDecompressor : gDefaultDecompressor;
}

TLzwCompressorFn TIOParamsVals::EffectiveLzwCompressor() const {
  return LzwCompressor ? LzwCompressor : gDefaultCompressor;
}

// Width, Height, resolution, colour map and compression fields are left as they are; only the
// texts, the metadata block and the EXIF flag are cleared.
void TIOParamsVals::ResetForRead() {
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  Metadata.Clear();
  HasExifData = false;
}

}  // namespace folivo
