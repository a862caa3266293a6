// Folivo — multi-page TIFF editor.
// The TIFF vocabulary shared by the reader, the writer and the page copies:
// tag numbers, field types and their sizes, the 12-byte entry, tag values
// by type in both byte orders, and the one walk of the IFD chain.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace folivo {

class TStream;

// Tag numbers (TIFF 6.0, its technical notes, EXIF and the private tags we keep).
enum TTiffTag : uint16_t {
  kTagNewSubfileType = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagDocumentName = 269,
  kTagImageDescription = 270,
  kTagMake = 271,
  kTagModel = 272,
  kTagStripOffsets = 273,
  kTagOrientation = 274,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfig = 284,
  kTagPageName = 285,
  kTagXPosition = 286,
  kTagYPosition = 287,
  kTagT4Options = 292,
  kTagT6Options = 293,
  kTagResolutionUnit = 296,
  kTagPageNumber = 297,
  kTagTransferFunction = 301,
  kTagSoftware = 305,
  kTagDateTime = 306,
  kTagArtist = 315,
  kTagPredictor = 317,
  kTagWhitePoint = 318,
  kTagPrimaryChromaticities = 319,
  kTagColorMap = 320,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagTileOffsets = 324,
  kTagTileByteCounts = 325,
  kTagCleanFaxData = 327,
  kTagSubIfds = 330,
  kTagInkSet = 332,
  kTagNumberOfInks = 334,
  kTagDotRange = 336,
  kTagExtraSamples = 338,
  kTagSampleFormat = 339,
  kTagJpegTables = 347,
  kTagJpegProc = 512,
  kTagJpegIf = 513,
  kTagJpegIfLength = 514,
  kTagJpegRestart = 515,
  kTagJpegLosslessPredictors = 517,
  kTagJpegPointTransforms = 518,
  kTagJpegQTables = 519,
  kTagJpegDCTables = 520,
  kTagJpegACTables = 521,
  kTagYCbCrCoefficients = 529,
  kTagYCbCrSubSampling = 530,
  kTagYCbCrPositioning = 531,
  kTagReferenceBlackWhite = 532,
  kTagXmp = 700,
  kTagAnnotations = 32932,
  kTagCopyright = 33432,
  kTagIptc = 33723,
  kTagExifIfd = 34665,
  kTagIccProfile = 34675,
  kTagGpsIfd = 34853,
  kTagTiffEpStandardId = 37398,
  kTagMakerNote = 37500,
  kTagUserComment = 37510,
  kTagXPTitle = 40091,
  kTagXPComment = 40092,
  kTagXPAuthor = 40093,
  kTagXPKeywords = 40094,
  kTagXPSubject = 40095,
  kTagInteropIfd = 40965,
  kTagDngVersion = 50706,
};

// TIFF 6.0 field types.
enum TTiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
};

// Bytes of one element of a type (1..12); 0 for types outside the table.
int TiffTypeSize(uint16_t type);

// Bytes of one IFD entry, and of an IFD's count and next pointer around them.
constexpr uint64_t kTiffEntryBytes = 12;
constexpr uint64_t kTiffHeaderBytes = 8;

// One 12-byte directory entry; Field holds the value-or-offset bytes as they
// stand in the file.
struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Field[4] = {0, 0, 0, 0};
};

// The entries of one IFD, in file order.
struct TTiffDirectory {
  std::vector<TTiffEntry> Entries;
  // The first entry with that tag, or nullptr.
  const TTiffEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
};

// Little-endian numbers into a byte buffer (every file we write is "II").
inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendLe16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads entry values of one file: byte order, base offset and the stream.
// Every read is checked against the stream's size; what lies beyond it reads
// as absent.
class TTiffTagReader {
 public:
  TTiffTagReader(TStream& stream, uint64_t baseOffset, bool bigEndian);

  bool BigEndian() const { return bigEndian_; }
  uint64_t Base() const { return base_; }
  uint64_t StreamSize() const { return size_; }
  TStream& Stream() const { return stream_; }

  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  // The whole value field as one LONG.
  uint32_t FieldLong(const TTiffEntry& e) const { return U32(e.Field); }

  // Integer value: BYTE the first byte, SHORT the first 16-bit value, other
  // types the 32-bit field.
  uint32_t Int(const TTiffDirectory& dir, uint16_t tag, uint32_t defaultValue) const;
  // Element i of a BYTE/SHORT/LONG array; other types, and elements past the
  // count or the end of the stream, read as 0.
  uint32_t Element(const TTiffEntry& e, uint32_t i) const;
  // Every element of a BYTE/SHORT/LONG array. An array that would reach past
  // the end of the stream is cut to the elements that exist.
  std::vector<uint32_t> Array(const TTiffEntry& e) const;
  // Rational element i; zero denominators count as 1; absent → 0.0.
  double Rational(const TTiffDirectory& dir, uint16_t tag, uint32_t i = 0) const;
  double Rational(const TTiffEntry& e, uint32_t i) const;
  std::string Ascii(const TTiffEntry& e) const;
  std::string Ascii(const TTiffDirectory& dir, uint16_t tag) const;
  // UTF-16LE text of count ÷ 2 characters; false when the tag is too long
  // or lies outside the stream.
  bool WideText(const TTiffEntry& e, std::u16string& text) const;
  // The entry's count × type-size bytes (in the field or at the offset), at
  // most maxBytes and never past the stream's end.
  std::vector<uint8_t> RawBytes(const TTiffEntry& e, uint64_t maxBytes = 1u << 26) const;
  // Like RawBytes, with every 16/32/64-bit element converted to little-endian.
  std::vector<uint8_t> LittleEndianBytes(const TTiffEntry& e) const;

  // Reads count bytes at base + offset; false when they do not all exist.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) const;

  // Tag values kept with the pages (metadata) share one allowance over the
  // reader's life: the stream's size plus kMetadataSlackBytes. Entries that
  // all point at the same bytes cannot multiply them. True, the entry's bytes
  // counted, when they still fit; values inside the entry cost nothing.
  static constexpr uint64_t kMetadataSlackBytes = 1u << 20;
  bool TakeMetadata(const TTiffEntry& e) const;

 private:
  TStream& stream_;
  uint64_t base_;
  uint64_t size_;
  bool bigEndian_;
  mutable uint64_t metadataBytes_ = 0;
};

// Loads one IFD at offset; false when its count cannot be read or is 0. A
// truncated IFD keeps the whole entries that exist.
bool ReadTiffDirectory(const TTiffTagReader& reader, uint32_t offset, TTiffDirectory& dir);

// One IFD of a chain: where it is, its entry count, and where its next
// pointer lies (relative to the base, like every offset).
struct TTiffIfdPlace {
  uint32_t Offset = 0;
  uint16_t EntryCount = 0;
  uint64_t NextPointer() const { return uint64_t{Offset} + 2 + kTiffEntryBytes * EntryCount; }
};

// The walk of an IFD chain, one IFD per Next. The chain ends at an IFD of 0
// entries, an IFD whose entries reach the end of the stream (neither is
// counted), an offset visited before (so cycles through several IFDs end
// too), and after an IFD whose next offset is 0, itself, negative as a
// signed number, below 8 or at or past the end of the stream.
class TTiffChainWalk {
 public:
  TTiffChainWalk(const TTiffTagReader& reader, uint32_t firstOffset)
      : reader_(reader), next_(firstOffset) {}
  // The next IFD of the chain; false when the chain has ended.
  bool Next(TTiffIfdPlace& place);

 private:
  const TTiffTagReader& reader_;
  uint32_t next_;
  std::unordered_set<uint32_t> visited_;
};

// A TIFF header at base: byte order and first IFD offset; false when the
// stream does not start with "II" or "MM" (bytes 2 and 3 are not examined).
bool ReadTiffHeader(TStream& stream, uint64_t base, bool& bigEndian, uint32_t& firstOffset);

}  // namespace folivo
