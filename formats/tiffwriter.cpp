// Folivo — multi-page TIFF editor.
// TIFF writer: page preparation, tags, strips through the row codecs, insert mode, EXIF.
#include "formats/tiffwriter.h"

// Writes TIFF 6.0 baseline files plus the extensions of sections 13 (LZW),
// 14 (Predictor), 16 (CMYK), 21 (YCbCr, for JPEG) and the TIFF Technical
// Note 2 JPEG strips; Deflate as the Adobe Compression 32946 zlib stream.
// Every ASCII value carries its NUL, even when it fits in the entry: libtiff
// warns about texts without one.

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "formats/bitmap.h"
#include "formats/ccitt.h"
#include "formats/packbits.h"
#include "formats/predictor.h"
#include "formats/quantize.h"
#include "formats/rgbswap.h"
#include "formats/stream.h"
#include "formats/tiffifd.h"

namespace folivo {

namespace {

// Target size of one uncompressed strip; TiffRowsPerStrip divides the page's raw bytes by it to
// decide how many strips to cut.
constexpr int64_t kStripBytes = 524288;
// Classic TIFF stores offsets and byte counts as 32-bit values, so every file position that ends
// up in a tag must stay at or below this.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;
// Maker note entries whose value is this many bytes or more are left out of the rebuilt maker
// note.
constexpr size_t kMakerNoteDataLimit = 1024;
#ifdef JCS_EXTENSIONS
// When true, rows that are already in the bitmap's blue, green, red order can go to libjpeg
// unchanged instead of being swapped first.
constexpr bool kJpegTakesBgr = true;  // libjpeg-turbo reads blue, green, red rows
#else
constexpr bool kJpegTakesBgr = false;
#endif

// One 12-byte IFD entry before serialisation. field holds a value of up to four bytes,
// left-justified and zero-padded; a larger value's field holds its stream offset instead.
struct TEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t field[4] = {0, 0, 0, 0};
};

// Collects the entries of one IFD. Values too large for an entry go to the
// stream at once, at an even offset, so the layout follows the order in which
// tags are produced.
class TIfdBuilder {
 public:
  // Keeps a reference to the stream, so the stream must outlive the builder. Nothing is written
  // until the first out-of-entry value or WriteIfd.
  explicit TIfdBuilder(TStream& stream) : stream_(stream) {}

  // Set once any offset handed out went past 32 bits. The stored offset is then truncated, so
  // callers must check this before trusting the IFD.
  bool Overflow() const { return overflow_; }

  // TIFF requires word-aligned value and IFD offsets, so a single zero byte is written when the
  // position is odd.
  void Pad() {
    if (stream_.Position() & 1) stream_.WriteByte(0);
  }

  // bytes are the value in little-endian order, count × type size of them.
  void Add(uint16_t tag, uint16_t type, uint32_t count, const void* bytes, size_t size) {
    // A tag added twice keeps the first value and drops the later one without a word. This is why
    // metadata added earlier in WritePage overrides page tags copied afterwards.
    for (const TEntry& e : entries_)
      if (e.tag == tag) return;  // the first value of a tag wins
    TEntry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    // Values of four bytes or less live inside the entry. Larger ones are written now at the
    // current, even-padded position, and the entry records that offset.
    if (size <= 4) {
      if (size) std::memcpy(e.field, bytes, size);
    } else {
      Pad();
      PutLe32(e.field, Offset(stream_.Position()));
      stream_.Write(bytes, size);
    }
    entries_.push_back(e);
  }
  void Short(uint16_t tag, uint32_t v) {
    uint8_t b[2];
    PutLe16(b, v);
    Add(tag, ttShort, 1, b, 2);
  }
  // Two bytes per value. Three values give six bytes, so they spill out of the entry into the
  // stream.
  void Shorts(uint16_t tag, const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b;
    for (uint16_t x : v) AppendLe16(b, x);
    Add(tag, ttShort, static_cast<uint32_t>(v.size()), b.data(), b.size());
  }
  void Long(uint16_t tag, uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    Add(tag, ttLong, 1, b, 4);
  }
  void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    uint8_t b[8];
    PutLe32(b, numerator);
    PutLe32(b + 4, denominator);
    Add(tag, ttRational, 1, b, 8);
  }
  void Ascii(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    // count and size both include the terminating NUL; "abc" becomes a count of 4. An empty text
    // adds no tag at all.
    Add(tag, ttAscii, static_cast<uint32_t>(text.size() + 1), text.c_str(), text.size() + 1);
  }
  // A LONG array of count zeros to be filled in later; returns where its
  // values are (the entry's own field when count is 1).
  struct TSlot {
    // inEntry: the single value sits in the entry's field, which is still in memory. Otherwise
    // position is the stream offset of the reserved zeros.
    bool inEntry = false;
    size_t entry = 0;
    uint64_t position = 0;
  };
  // Reserves StripOffsets or StripByteCounts before the strip data exists, so the entry and its
  // offset can be fixed while the data is written after it.
  TSlot ReserveLongs(uint16_t tag, uint32_t count) {
    TSlot slot;
    if (count == 1) {
      Long(tag, 0);
      slot.inEntry = true;
      // The index stays valid because Add only appends. Later tags never move this entry before
      // WriteIfdAt sorts.
      slot.entry = entries_.size() - 1;
      return slot;
    }
    std::vector<uint8_t> zeros(size_t{count} * 4, 0);
    Add(tag, ttLong, count, zeros.data(), zeros.size());
    // Reads back the little-endian offset that Add just stored for the out-of-entry zeros.
    slot.position = entries_.back().field[0] | entries_.back().field[1] << 8 |
                    entries_.back().field[2] << 16 | uint32_t{entries_.back().field[3]} << 24;
    return slot;
  }
  // Must run before WriteIfdAt when the slot is in an entry. A stream slot is patched in place and
  // the position is restored, so writing can go on at the end.
  void Fill(const TSlot& slot, const std::vector<uint32_t>& values) {
    if (slot.inEntry) {
      PutLe32(entries_[slot.entry].field, values.empty() ? 0 : values[0]);
      return;
    }
    std::vector<uint8_t> b;
    for (uint32_t v : values) AppendLe32(b, v);
    const uint64_t back = stream_.Position();
    stream_.Seek(slot.position);
    stream_.Write(b.data(), b.size());
    stream_.Seek(back);
  }
  // Patches an entry already added. It is used for the old-JPEG interchange offset and length,
  // which are known only after the JPEG is written.
  void SetLong(uint16_t tag, uint32_t v) {
    for (TEntry& e : entries_)
      if (e.tag == tag) PutLe32(e.field, v);
  }
  // Pads, then writes the entries sorted by tag and next; returns the IFD's offset.
  uint32_t WriteIfd(uint32_t next) {
    Pad();
    const uint32_t at = Offset(stream_.Position());
    WriteIfdAt(next);
    return at;
  }
  // The IFD bytes at the stream's position.
  void WriteIfdAt(uint32_t next) {
    // TIFF requires entries in ascending tag order. The sort is stable, so the order of equal tags
    // is kept, although Add already prevents duplicates.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
    std::vector<uint8_t> b;
    // 2 bytes of count, 12 per entry, and 4 for the next pointer.
    b.reserve(6 + 12 * entries_.size());
    AppendLe16(b, static_cast<uint32_t>(entries_.size()));
    for (const TEntry& e : entries_) {
      AppendLe16(b, e.tag);
      AppendLe16(b, e.type);
      AppendLe32(b, e.count);
      b.insert(b.end(), e.field, e.field + 4);
    }
    AppendLe32(b, next);
    stream_.Write(b.data(), b.size());
  }
  // Narrows a stream position to a 32-bit offset and records the overflow instead of failing at
  // once.
  uint32_t Offset(uint64_t position) {
    if (position > kMaxOffset) overflow_ = true;
    return static_cast<uint32_t>(position);
  }
  bool Empty() const { return entries_.empty(); }

 private:
  TStream& stream_;
  std::vector<TEntry> entries_;
  bool overflow_ = false;
};

// A kept tag value whose bytes agree with its type and count.
bool UsableValue(const TTagValue& v) {
  // The byte length must equal count times the type's size. SHORT with count 3 needs exactly 6
  // bytes. An unknown type has size 0 and is rejected.
  const int size = TiffTypeSize(v.Type);
  return size != 0 && v.Count != 0 && v.Bytes.size() == uint64_t{v.Count} * size;
}

void AddTagValue(TIfdBuilder& ifd, const TTagValue& v) {
  if (UsableValue(v)) ifd.Add(v.Tag, v.Type, v.Count, v.Bytes.data(), v.Bytes.size());
}

// Writes the text as UTF-16LE with a 16-bit terminator, tagged as BYTE with a byte count. "Hi"
// becomes 6 bytes, count 6.
void AddWideText(TIfdBuilder& ifd, uint16_t tag, const std::u16string& text) {
  if (text.empty()) return;
  std::vector<uint8_t> b;
  for (char16_t c : text) AppendLe16(b, c);
  AppendLe16(b, 0);
  ifd.Add(tag, ttByte, static_cast<uint32_t>(b.size()), b.data(), b.size());
}

// The maker note as its own little IFD whose value offsets point into the new
// file; entries with 1024 bytes of data or more are dropped.
void AddMakerNote(TIfdBuilder& ifd, TStream& stream, const std::vector<TTagValue>& tags) {
  // Keeps pointers into tags, so tags must not change until the head is built.
  std::vector<const TTagValue*> kept;
  for (const TTagValue& v : tags)
    if (UsableValue(v) && v.Bytes.size() < kMakerNoteDataLimit) kept.push_back(&v);
  if (kept.empty()) return;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TTagValue* a, const TTagValue* b) { return a->Tag < b->Tag; });
  // The pad comes first so that base is exactly where ifd.Add will write the blob. Add pads again,
  // but at an even position that writes nothing, so the computed inner offsets hold.
  ifd.Pad();
  const uint64_t base = stream.Position();
  std::vector<uint8_t> head, data;
  // The head is always even in size (2 + 12n + 4), and data keeps each value even by padding. With
  // 3 entries the head is 42 bytes, so the first large value lands at base + 42.
  const size_t headSize = 2 + 12 * kept.size() + 4;
  AppendLe16(head, static_cast<uint32_t>(kept.size()));
  for (const TTagValue* v : kept) {
    AppendLe16(head, v->Tag);
    AppendLe16(head, v->Type);
    AppendLe32(head, v->Count);
    if (v->Bytes.size() <= 4) {
      uint8_t field[4] = {0, 0, 0, 0};
      std::memcpy(field, v->Bytes.data(), v->Bytes.size());
      head.insert(head.end(), field, field + 4);
    } else {
      if (data.size() & 1) data.push_back(0);
      // Inner offsets are absolute positions in the new file, computed before the blob is written.
      AppendLe32(head, ifd.Offset(base + headSize + data.size()));
      data.insert(data.end(), v->Bytes.begin(), v->Bytes.end());
    }
  }
  AppendLe32(head, 0);
  head.insert(head.end(), data.begin(), data.end());
  // The whole little IFD plus its data becomes one UNDEFINED value, so it is written out of the
  // entry at base.
  ifd.Add(kTagMakerNote, ttUndefined, static_cast<uint32_t>(head.size()), head.data(), head.size());
}

// ICC profiles start with their size (big-endian) and carry "acsp" at byte 36.
bool ValidIccProfile(const std::vector<uint8_t>& p) {
  // An ICC profile header is 128 bytes. A profile whose declared size differs from its length, or
  // that lacks the signature, is not embedded.
  if (p.size() < 128) return false;
  const uint32_t size = uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
  return size == p.size() && std::memcmp(p.data() + 36, "acsp", 4) == 0;
}

enum class TRowKind {
  Bilevel,       // ie1g rows as stored (1 = white)
  BilevelCcitt,  // ie1g rows inverted for the CCITT encoders (1 = black)
  AsStored,      // ie8g, ie16g, ieRGB48 samples as stored
  Rgb,           // ie24RGB to red, green, blue (plus alpha)
  RgbPredicted,  // ie24RGB differenced
  Indexed,       // ie24RGB to gray levels or palette indexes at `bits` bits
  Luminance,     // ie24RGB to 8-bit gray (JPEG gray)
  CmykFromRgb,   // ie24RGB to ink amounts
  CmykInverted,  // ieCMYK bytes inverted
};

// Everything decided before the first byte is written.
struct TPlan {
  // The bitmap rows are read from. It points at the caller's bitmap until a conversion needs copy,
  // and from then on at copy.
  const TIEBitmap* page = nullptr;
  std::unique_ptr<TIEBitmap> copy;
  TRowKind kind = TRowKind::Rgb;
  // TIFF Compression tag value. 1 is none, 2–4 CCITT, 5 LZW, 6 old JPEG, 7 JPEG, 32773 PackBits,
  // 32946 Deflate.
  int compressionTag = 1;
  bool twoD = false;
  int fillOrder = 1;
  // Horizontal differencing is used only for 8-bit RGB with LZW and no alpha, as Prepare decides.
  bool predictor = false;
  bool alpha = false;
  int photometricTag = 2;
  int bits = 8;  // per sample, as written
  int samples = 3;
  TTiffCompression compression = tcNone;
  TTiffPhotometric photometric = tpRgb;
  bool gray = false;  // Indexed: gray levels rather than a palette
  int levels = 256;   // Indexed: N
  std::unique_ptr<TColorQuantizer> quantizer;
  // Resized to exactly levels entries, so the ColorMap written has 2^bits entries per colour.
  std::vector<TColorTriple> palette;  // N entries in the palette state
  J_COLOR_SPACE jpegColorSpace = JCS_YCbCr;
  bool jpegBgr = false;  // libjpeg takes the bitmap's blue, green, red rows as they are
  int jpegComponents = 3;
  // rowBytes is not set by Prepare; TRowSource computes the row size itself.
  size_t rowBytes = 0;
};

// Copy on first need: the caller's bitmap is never changed. Every later conversion in Prepare
// works on the same copy.
TIEBitmap& MakeCopy(TPlan& plan) {
  if (!plan.copy) {
    plan.copy = std::make_unique<TIEBitmap>();
    plan.copy->SetLocation(plan.page->Location());
    plan.copy->Assign(*plan.page);
    plan.page = plan.copy.get();
  }
  return *plan.copy;
}

// Copies only when a conversion is really needed, so a page already in format costs nothing.
void ConvertCopy(TPlan& plan, TPagePixelFormat format) {
  if (plan.page->PixelFormat() != format) MakeCopy(plan).ConvertTo(format);
}

// A colour page with at most two colours becomes bilevel with the lighter one
// white; returns false when the page has more colours.
bool TwoColourBilevel(TPlan& plan) {
  // The scan stops at the third distinct colour. A page of more colours costs only the rows read
  // up to that point.
  const TIEBitmap& src = *plan.page;
  const int w = src.Width(), h = src.Height();
  uint32_t colours[2] = {0, 0};
  int found = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.GetScanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // MakeColor takes red, green, blue; the scanline stores blue, green, red, hence the reversed
      // indexes.
      const uint32_t c = MakeColor(p[2], p[1], p[0]);
      if (found > 0 && c == colours[0]) continue;
      if (found > 1 && c == colours[1]) continue;
      if (found == 2) return false;
      colours[found++] = c;
    }
  }
  auto lum = [](uint32_t c) { return Luminance(ColorRed(c), ColorGreen(c), ColorBlue(c)); };
  // One colour: white only when it is light, so a black page stays black.
  uint32_t white = colours[0];
  bool oneIsWhite = true;
  if (found == 2) {
    // Of two colours the lighter one becomes white and the other black, whatever the order in
    // which they appear.
    if (lum(colours[1]) > lum(colours[0])) white = colours[1];
  } else {
    // A single colour with luminance 128 or more gives an all-white page; a darker one gives all
    // black.
    oneIsWhite = lum(colours[0]) >= 128;
  }
  auto bits = std::make_unique<TIEBitmap>();
  bits->SetLocation(src.Location());
  bits->Allocate(w, h, ie1g);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.GetScanline(y);
    uint8_t* out = bits->GetScanline(y);
    // Clears the row first, because only white bits are set below. Bit 7 of each byte is the
    // leftmost pixel, which is the ie1g layout where 1 is white.
    std::memset(out, 0, (w + 7) / 8);
    for (int x = 0; x < w; ++x, p += 3) {
      const bool isWhite = MakeColor(p[2], p[1], p[0]) == white && oneIsWhite;
      if (isWhite) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  // Replaces any earlier copy; plan.page now points at the new 1-bit bitmap.
  plan.copy = std::move(bits);
  plan.page = plan.copy.get();
  return true;
}

bool IsCcitt(int tag) {
  return tag == 2 || tag == 3 || tag == 4;
}

// Maps the requested scheme to a tag. LZW falls back to 1 (none) when no LZW compressor is
// available. Zip and Deflate share tag 32946.
void ChooseCompression(TPlan& plan, const TIOParamsVals& params) {
  plan.twoD = false;
  switch (params.TiffCompression) {
    case tcCcittHuffman:
      plan.compressionTag = 2;
      break;
    case tcG3Fax1D:
      plan.compressionTag = 3;
      break;
    case tcG3Fax2D:
      plan.compressionTag = 3;
      plan.twoD = true;
      break;
    case tcG4Fax:
      plan.compressionTag = 4;
      break;
    case tcLzw:
      plan.compressionTag = params.EffectiveLzwCompressor() ? 5 : 1;
      break;
    case tcOldJpeg:
      plan.compressionTag = 6;
      break;
    case tcJpeg:
      plan.compressionTag = 7;
      break;
    case tcPackBits:
      plan.compressionTag = 32773;
      break;
    case tcZip:
    case tcDeflate:
      plan.compressionTag = 32946;
      break;
    default:
      plan.compressionTag = 1;
      break;
  }
}

// The reverse of ChooseCompression, used to report what was actually written. Tag 32946 reports
// Deflate only when Deflate was asked for, else Zip.
TTiffCompression CompressionKind(int tag, bool twoD, TTiffCompression asked) {
  switch (tag) {
    case 2:
      return tcCcittHuffman;
    case 3:
      return twoD ? tcG3Fax2D : tcG3Fax1D;
    case 4:
      return tcG4Fax;
    case 5:
      return tcLzw;
    case 6:
      return tcOldJpeg;
    case 7:
      return tcJpeg;
    case 32773:
      return tcPackBits;
    case 32946:
      return asked == tcDeflate ? tcDeflate : tcZip;
    default:
      return tcNone;
  }
}

// Prepares the page and decides what is written. false: nothing can be written.
void Prepare(TPlan& plan, const TIEBitmap& bitmap, TIOParamsVals& params, int bwConversion) {
  // params are read here and changed only by WritePage after a successful write.
  plan.page = &bitmap;
  int bps = params.BitsPerSample;
  int spp = params.SamplesPerPixel;
  const bool bilevel = bps == 1 && spp == 1;
  TPagePixelFormat format = bitmap.PixelFormat();

  // Formats written only through 24-bit colour: palette, float, CIELab, and
  // gray pages whose parameters ask for another depth.
  const bool native8 = format == ie8g && spp == 1 && bps == 8;
  const bool native16 = format == ie16g && spp == 1 && bps == 16;
  // These formats have no direct writer, so they go through a 24-bit copy. The later branches then
  // decide the stored depth from the copy.
  if (format == ie8p || format == ie32f || format == ieCIELab || (format == ie8g && !native8) ||
      (format == ie16g && !native16))
    ConvertCopy(plan, ie24RGB);
  // 48-bit RGB is kept only for multi-sample, non-JPEG, non-bilevel output. Every other request
  // takes the 24-bit path.
  if (format == ieRGB48 && (bilevel || params.TiffCompression == tcJpeg ||
                            params.TiffCompression == tcOldJpeg || spp == 1))
    ConvertCopy(plan, ie24RGB);
  if (format == ieCMYK && (bilevel || spp == 1)) ConvertCopy(plan, ie24RGB);
  // Refreshed because the conversions above may have replaced plan.page.
  format = plan.page->PixelFormat();

  // Compression is chosen after the colour conversions but before the depth checks, because those
  // checks override it per format.
  ChooseCompression(plan, params);
  plan.fillOrder = params.TiffFillOrder == 2 ? 2 : 1;

  // Depth.
  if (format == ie1g && !bilevel) {
    ConvertCopy(plan, ie24RGB);
    format = ie24RGB;
  } else if (format != ie1g && bilevel) {
    ConvertCopy(plan, ie24RGB);
    if (!TwoColourBilevel(plan)) {
      TIEBitmap& copy = MakeCopy(plan);
      if (bwConversion >= 0) copy.BWConversion = bwConversion;
      copy.ConvertTo(ie1g);
    }
    format = ie1g;
  }

  if (format == ie1g) {
    // Bilevel pages keep CCITT, LZW, PackBits or Deflate. Anything else, the JPEG schemes
    // included, becomes uncompressed.
    if (!IsCcitt(plan.compressionTag) && plan.compressionTag != 5 && plan.compressionTag != 32773 &&
        plan.compressionTag != 32946)
      plan.compressionTag = 1;  // JPEG has no 1-bit form
    // Rows wider than the CCITT codec handles are stored uncompressed.
    if (IsCcitt(plan.compressionTag) && plan.page->Width() > kCcittMaxWidthPx)
      plan.compressionTag = 1;
    const bool ccitt = IsCcitt(plan.compressionTag);
    plan.kind = ccitt ? TRowKind::BilevelCcitt : TRowKind::Bilevel;
    // CCITT rows are inverted to 1 = black, so the photometric tag says WhiteIsZero (0). The other
    // bilevel rows are stored as they are, with BlackIsZero (1).
    plan.photometricTag = ccitt ? 0 : 1;
    plan.photometric = ccitt ? tpWhiteIsZero : tpBlackIsZero;
    plan.bits = 1;
    plan.samples = 1;
    return;
  }
  // CCITT encodes only 1-bit data, so any deeper page falls back to uncompressed.
  if (IsCcitt(plan.compressionTag)) plan.compressionTag = 1;

  // Gray pages whose depth matches the parameters are written sample for sample. JPEG is dropped
  // for them as well.
  if (native8 || native16) {
    if (plan.compressionTag != 5 && plan.compressionTag != 32773 && plan.compressionTag != 32946)
      plan.compressionTag = 1;
    plan.kind = TRowKind::AsStored;
    plan.photometricTag = 1;
    plan.photometric = tpBlackIsZero;
    plan.bits = native8 ? 8 : 16;
    plan.samples = 1;
    return;
  }

  if (format == ie24RGB && spp == 1) {
    // Gray and palette pages: parameters of other depths take 8 bits.
    if (!((bps >= 2 && bps <= 8) || bps == 16)) bps = 8;
    if (plan.compressionTag != 5 && plan.compressionTag != 32773 && plan.compressionTag != 32946)
      plan.compressionTag = 1;
    // At most 256 levels. bps 4 gives 16, and bps 16 is capped at 256 because indexes are bytes.
    const int levels = std::min(1 << bps, 256);
    const TIEBitmap& page = *plan.page;
    bool gray = true;
    auto quantizer = std::make_unique<TColorQuantizer>(levels);
    for (int y = 0; y < page.Height(); ++y) {
      const uint8_t* p = page.GetScanline(y);
      // Once one non-gray pixel is seen the gray test stops, but every row still feeds the
      // quantizer, in case a palette is needed.
      if (gray)
        for (int x = 0; x < page.Width() && gray; ++x)
          gray = p[3 * x] == p[3 * x + 1] && p[3 * x] == p[3 * x + 2];
      quantizer->AddPixels(p, page.Width());
    }
    plan.kind = TRowKind::Indexed;
    plan.levels = levels;
    plan.samples = 1;
    plan.gray = gray;
    if (gray) {
      plan.photometricTag = 1;
      plan.photometric = tpBlackIsZero;
      // A gray page at bps 16 gets 16-bit samples; PackIndexed widens each 8-bit level by 257.
      plan.bits = bps;
    } else {
      quantizer->BuildPalette();
      plan.palette = quantizer->Palette();
      plan.palette.resize(levels);
      plan.quantizer = std::move(quantizer);
      plan.photometricTag = 3;
      plan.photometric = tpPalette;
      // Palette indexes are at most 8 bits, so a 16-bit request is written as 8-bit palette.
      plan.bits = bps == 16 ? 8 : bps;
    }
    return;
  }

  if (format == ieRGB48) {
    plan.kind = TRowKind::AsStored;
    plan.photometricTag = 2;
    plan.photometric = tpRgb;
    plan.bits = 16;
    plan.samples = 3;
    // RGB48 reaching here has more than one sample, so only the JPEG schemes need removing. LZW,
    // PackBits and Deflate stay.
    if (plan.compressionTag == 6 || plan.compressionTag == 7) plan.compressionTag = 1;
    return;
  }
  // CMYK pages keep every compression chosen, JPEG included, which encodes them with four
  // components.
  if (format == ieCMYK) {
    plan.kind = TRowKind::CmykInverted;
    plan.photometricTag = 5;
    plan.photometric = tpSeparated;
    plan.bits = 8;
    plan.samples = 4;
    plan.jpegColorSpace = JCS_CMYK;
    plan.jpegComponents = 4;
    return;
  }

  // ie24RGB in the RGB, CMYK or (JPEG) YCbCr and gray states.
  bool cmyk = params.TiffPhotometric == tpSeparated;
  plan.bits = 8;
  plan.samples = 3;
  plan.photometricTag = 2;
  plan.photometric = tpRgb;
  // For JPEG, TiffJpegColorSpace selects the colour space: 1 gray, 2 YCbCr, 3 CMYK, anything else
  // RGB.
  if (plan.compressionTag == 6 || plan.compressionTag == 7) {
    switch (params.TiffJpegColorSpace) {
      case 1:
        plan.kind = TRowKind::Luminance;
        plan.photometricTag = 1;
        plan.photometric = tpBlackIsZero;
        plan.samples = 1;
        plan.jpegColorSpace = JCS_GRAYSCALE;
        plan.jpegComponents = 1;
        return;
      case 2:
        plan.kind = TRowKind::Rgb;
        plan.photometricTag = 6;
        plan.photometric = tpYCbCr;
        plan.jpegColorSpace = JCS_YCbCr;
        plan.jpegBgr = kJpegTakesBgr;
        return;
      case 3:
        cmyk = true;
        break;
      default:
        cmyk = false;
        break;
    }
    if (!cmyk) {
      plan.kind = TRowKind::Rgb;
      plan.jpegColorSpace = JCS_RGB;
      plan.jpegBgr = kJpegTakesBgr;
      return;
    }
  }
  if (cmyk) {
    plan.kind = TRowKind::CmykFromRgb;
    plan.photometricTag = 5;
    plan.photometric = tpSeparated;
    plan.samples = 4;
    plan.jpegColorSpace = JCS_CMYK;
    plan.jpegComponents = 4;
    return;
  }
  const int c = plan.compressionTag;
  // Alpha is written as a fourth sample only for the row codecs and Deflate, and only when the
  // page has a non-Full alpha channel. JPEG pages lose it.
  plan.alpha = plan.page->HasAlphaChannel() && !plan.page->Full() &&
               (c == 1 || c == 5 || c == 32773 || c == 32946);
  if (plan.alpha) plan.samples = 4;
  // Predictor 2 is only added for LZW, where differencing helps the dictionary; with alpha the
  // rows are not differenced.
  plan.predictor = c == 5 && !plan.alpha;
  plan.kind = plan.predictor ? TRowKind::RgbPredicted : TRowKind::Rgb;
}

// Produces the rows of the page in the file's sample layout.
class TRowSource {
 public:
  // Holds a reference to plan, so the plan must outlive the source and must not change while rows
  // are produced.
  explicit TRowSource(const TPlan& plan) : plan_(plan) {
    const int64_t w = plan.page->Width();
    switch (plan.kind) {
      case TRowKind::Bilevel:
      case TRowKind::BilevelCcitt:
        bytes_ = (w + 7) / 8;
        break;
      case TRowKind::AsStored:
        // Rows are copied at the page's own depth: 1 byte per pixel for ie8g, 2 for ie16g, 6 for
        // ieRGB48.
        bytes_ = w * (plan.page->BitCount() / 8);
        break;
      case TRowKind::Indexed:
        // Packed indexes: 10 pixels at 4 bits take 5 bytes, and at 16 bits take 20.
        bytes_ = (w * plan.bits + 7) / 8;
        break;
      default:
        bytes_ = w * plan.samples;
        break;
    }
    // At least one byte, so data() is never null even for a zero-width row.
    buffer_.resize(std::max<size_t>(bytes_, 1));
    if (plan.kind == TRowKind::Indexed) indexes_.resize(std::max<int64_t>(w, 1));
  }
  size_t Bytes() const { return bytes_; }

  // True when rows are the page's own rows, unchanged.
  bool AsStored() const {
    // These kinds need no conversion. The bitmap's scanline can be handed to the encoders
    // directly, with no copy.
    return plan_.kind == TRowKind::Bilevel || plan_.kind == TRowKind::AsStored ||
           (plan_.kind == TRowKind::Rgb && !plan_.alpha && plan_.jpegBgr);
  }

  // Row y in the file's layout; valid until the next call.
  const uint8_t* Row(int y) {
    // The returned pointer is either the page's scanline or the shared buffer. The next call
    // overwrites the buffer.
    if (AsStored()) return plan_.page->GetScanline(y);
    RowTo(y, buffer_.data());
    return buffer_.data();
  }

  // Row y in the file's layout into out (Bytes() bytes).
  void RowTo(int y, uint8_t* out) {
    const TIEBitmap& page = *plan_.page;
    const uint8_t* src = page.GetScanline(y);
    const int w = page.Width();
    // A direct copy for kinds that need no conversion; this lets WriteStrips fill reserved output
    // bytes for any kind.
    if (AsStored()) {
      std::memcpy(out, src, bytes_);
      return;
    }
    switch (plan_.kind) {
      case TRowKind::Bilevel:
      case TRowKind::AsStored:
        break;
      case TRowKind::BilevelCcitt:
        // ie1g stores 1 as white; the CCITT encoders take 1 as black.
        for (size_t i = 0; i < bytes_; ++i) out[i] = static_cast<uint8_t>(~src[i]);
        break;
      case TRowKind::RgbPredicted:
        PredictorEncodeRow(src, w, out);
        break;
      case TRowKind::Rgb:
        // With alpha each pixel becomes red, green, blue, alpha, taken from the alpha channel's
        // row y. This assumes the channel has the page's size.
        if (plan_.alpha) {
          const uint8_t* a = page.AlphaChannelIfAny()->GetScanline(y);
          for (int x = 0; x < w; ++x, src += 3, out += 4) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
            out[3] = a[x];
          }
        } else {
          SwapRedBlue(src, out, w);
        }
        break;
      case TRowKind::Luminance:
        for (int x = 0; x < w; ++x, src += 3)
          out[x] = static_cast<uint8_t>(Luminance(src[2], src[1], src[0]));
        break;
      case TRowKind::CmykFromRgb:
        for (int x = 0; x < w; ++x, src += 3, out += 4) {
          // Inks are scaled by the brightest component m, with k = 255 − m. Red 200, green 100,
          // blue 50 give 0, 128, 192 and 55.
          const int r = src[2], g = src[1], b = src[0];
          int m = std::max({r, g, b});
          const int k = 255 - m;
          // Pure black would divide by zero, so m becomes 1 and black comes out as 255 in all four
          // inks.
          if (m == 0) m = 1;
          out[0] = static_cast<uint8_t>(255 - r * 255 / m);
          out[1] = static_cast<uint8_t>(255 - g * 255 / m);
          out[2] = static_cast<uint8_t>(255 - b * 255 / m);
          out[3] = static_cast<uint8_t>(k);
        }
        break;
      case TRowKind::CmykInverted:
        // ieCMYK bytes are inverted before writing.
        for (size_t i = 0; i < bytes_; ++i) out[i] = static_cast<uint8_t>(~src[i]);
        break;
      case TRowKind::Indexed:
        PackIndexed(src, w, out);
        break;
    }
  }

 private:
  void PackIndexed(const uint8_t* src, int w, uint8_t* out) {
    uint8_t* idx = indexes_.data();
    if (plan_.gray) {
      // Gray level by scaling: with 16 levels a value of 200 gives 200 × 16 / 256 = 12.
      for (int x = 0; x < w; ++x) idx[x] = static_cast<uint8_t>(src[3 * x] * plan_.levels / 256);
    } else {
      plan_.quantizer->MapPixels(src, w, idx);
    }
    const int bits = plan_.bits;
    if (bits == 8) {
      std::memcpy(out, idx, static_cast<size_t>(w));
    } else if (bits == 16) {
      // Only 256 levels exist here. The index is widened to 16 bits by ×257, so 255 becomes 65535.
      for (int x = 0; x < w; ++x) PutLe16(out + 2 * x, idx[x] * 257u);
    } else {
      // Packs indexes most significant bit first. At 4 bits, indexes 1, 2, 3 give bytes 0x12 and
      // 0x30, the last one padded with zero bits.
      uint32_t acc = 0;
      int have = 0;
      size_t o = 0;
      for (int x = 0; x < w; ++x) {
        acc = (acc << bits) | idx[x];
        have += bits;
        while (have >= 8) {
          have -= 8;
          out[o++] = static_cast<uint8_t>(acc >> have);
        }
      }
      if (have) out[o++] = static_cast<uint8_t>(acc << (8 - have));
    }
  }

  const TPlan& plan_;
  size_t bytes_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> indexes_;
};

// Strip bytes on their way to the stream. A memory stream that is written at
// its end gets them in place, so rows are produced straight into the file's
// bytes; any other stream gets them in blocks, not one write per row.
class TStripOutput {
 public:
  // The memory stream is detected once; a memory stream uses the direct path only while it is
  // written at its end.
  explicit TStripOutput(TStream& stream)
      : stream_(stream), memory_(dynamic_cast<TMemoryStream*>(&stream)) {}
  TStripOutput(const TStripOutput&) = delete;
  TStripOutput& operator=(const TStripOutput&) = delete;

  // A memory stream grown row by row would move the whole file at every
  // doubling; a strip run of known size is given its room at once.
  void Expect(size_t n) {
    // This only raises capacity, so no bytes are added. Positions not at the end, or other
    // streams, skip it.
    if (!memory_ || memory_->Position() != memory_->Size()) return;
    std::vector<uint8_t>& bytes = memory_->Bytes();
    if (bytes.capacity() - bytes.size() < n) bytes.reserve(bytes.size() + n);
  }
  // Room for up to n bytes; Commit says how many were used.
  uint8_t* Reserve(size_t n) {
    // Direct mode grows the file's own vector by n and returns a pointer into it. The caller must
    // Commit before any other call, because a later resize can move the bytes.
    if (memory_ && fill_ == 0 && memory_->Position() == memory_->Size()) {
      std::vector<uint8_t>& bytes = memory_->Bytes();
      base_ = bytes.size();
      bytes.resize(base_ + n);
      direct_ = true;
      return bytes.data() + base_;
    }
    direct_ = false;
    // A request that does not fit the block flushes it first. A request larger than the block
    // grows the block to at least 128 KiB.
    if (fill_ + n > block_.size()) {
      Flush();
      if (n > block_.size()) block_.resize(std::max(n, kBlockBytes));
    }
    return block_.data() + fill_;
  }
  void Commit(size_t n) {
    if (direct_) {
      // Direct mode trims the worst-case reservation to the n bytes used, and moves the stream's
      // position past them.
      memory_->Bytes().resize(base_ + n);
      memory_->Seek(base_ + n);
    } else {
      fill_ += n;
    }
  }
  void Write(const uint8_t* data, size_t n) {
    // With nothing buffered, a memory stream takes the bytes directly. Otherwise they go through
    // the block, so earlier buffered bytes keep their order.
    if (memory_ && fill_ == 0) {
      stream_.Write(data, n);
      return;
    }
    std::memcpy(Reserve(n), data, n);
    Commit(n);
  }
  // Everything to the stream, so that its position is the strip's end.
  void Flush() {
    // Must run before the stream's position is read as the strip's end, or buffered bytes would be
    // missed.
    if (fill_ != 0) stream_.Write(block_.data(), fill_);
    fill_ = 0;
  }

 private:
  static constexpr size_t kBlockBytes = 128 * 1024;
  TStream& stream_;
  TMemoryStream* memory_;
  std::vector<uint8_t> block_;
  size_t fill_ = 0;
  size_t base_ = 0;
  bool direct_ = false;
};

// Row progress and the abort check; false when the page must end.
bool RowDone(TIOProgress& progress, int y, int h) {
  // The percentage is computed before row y is counted: row 50 of 200 reports 25.
  if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int>(y * (100.0 / h)));
  return !progress.Aborting();
}

// Strips of rows through the row codecs (Compression 1 to 5, 32773), each
// encoded straight into the stream.
bool WriteStrips(TStream& out, TPlan& plan, TRowSource& rows, const TIOParamsVals& params,
                 int rowsPerStrip, TIOProgress& progress, std::vector<uint32_t>& offsets,
                 std::vector<uint32_t>& counts) {
  // Strips cover rows y0 to y1 − 1. Every strip except possibly the last has rowsPerStrip rows.
  const TIEBitmap& page = *plan.page;
  const int w = page.Width(), h = page.Height();
  TCcittPending pending;
  std::vector<uint8_t> reference;
  const TLzwCompressorFn lzw = params.EffectiveLzwCompressor();
  const int c = plan.compressionTag;
  TStripOutput block(out);
  const size_t rowBytes = rows.Bytes();
  // Uncompressed output has a known size of rowBytes × h, so a memory stream gets all its room up
  // front.
  if (c == 1) block.Expect(rowBytes * static_cast<size_t>(h));
  for (int y0 = 0; y0 < h; y0 += rowsPerStrip) {
    const int y1 = std::min(h, y0 + rowsPerStrip);
    // The strip's offset is taken before any byte of it, and its count is the position difference
    // after Flush and the end code.
    const uint64_t at = out.Position();
    TLzwEncodeState* state = nullptr;
    // A write that throws must not leak the encoder's state.
    struct TLzwGuard {
      TLzwCompressorFn fn;
      TLzwEncodeState*& state;
      // state still set means the LZW stream of this strip was never finished. Finishing it into a
      // discarded memory stream releases it.
      ~TLzwGuard() {
        if (state) {
          TMemoryStream sink;
          fn(nullptr, 0, sink, state);
        }
      }
    } guard{lzw, state};
    bool stop = false;
    for (int y = y0; y < y1 && !stop; ++y) {
      if (c == 1) {
        // Rows that need no conversion are written from the bitmap itself; others are converted
        // straight into reserved output bytes.
        if (rows.AsStored()) {
          block.Write(page.GetScanline(y), rowBytes);
        } else {
          rows.RowTo(y, block.Reserve(rowBytes));
          block.Commit(rowBytes);
        }
        stop = !RowDone(progress, y, h);
        continue;
      }
      const uint8_t* row = rows.Row(y);
      if (c == 2) {
        EncodeMhRow(row, w, out, plan.fillOrder);
      } else if (c == 3 && plan.twoD) {
        EncodeG3Row2D(row, w, out, plan.fillOrder, reference, pending);
      } else if (c == 3) {
        EncodeG3Row1D(row, w, out, plan.fillOrder, pending);
      } else if (c == 4) {
        EncodeG4Row(row, w, out, plan.fillOrder, reference, pending);
      } else if (c == 5) {
        lzw(row, rows.Bytes(), out, state);
      } else if (c == 32773) {
        // Reserves the worst-case PackBits size of a row, then commits only the bytes actually
        // produced.
        block.Commit(
            PackBitsEncodeRowTo(row, rowBytes, block.Reserve(PackBitsMaxEncodedBytes(rowBytes))));
      }
      stop = !RowDone(progress, y, h);
    }
    block.Flush();
    // Every strip ends its code stream, so the next starts afresh.
    if (c == 3 && plan.twoD) EncodeG3Row2D(nullptr, w, out, plan.fillOrder, reference, pending);
    if (c == 3 && !plan.twoD) EncodeG3Row1D(nullptr, w, out, plan.fillOrder, pending);
    if (c == 4) EncodeG4Row(nullptr, w, out, plan.fillOrder, reference, pending);
    if (c == 5) lzw(nullptr, 0, out, state);
    // Strip offsets are 32-bit; a strip that ends past 4 GiB, or an abort, makes the whole page
    // fail.
    if (stop || out.Position() > kMaxOffset) return false;
    offsets.push_back(static_cast<uint32_t>(at));
    counts.push_back(static_cast<uint32_t>(out.Position() - at));
  }
  return true;
}

// The whole page as one zlib stream, written as it is produced.
bool WriteDeflate(TStream& out, TRowSource& rows, int h, int level, TIOProgress& progress,
                  uint64_t& size) {
  z_stream z{};
  // Returns false without writing when zlib cannot be set up.
  if (deflateInit(&z, level) != Z_OK) return false;
  std::vector<uint8_t> buffer(1 << 16);
  const uint64_t start = out.Position();
  bool ok = true;
  auto drain = [&](int flush) {
    int rc = Z_OK;
    // deflate is called until it leaves room in the output buffer. With Z_FINISH it stops at
    // Z_STREAM_END, so all compressed bytes reach the stream.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      const size_t made = buffer.size() - z.avail_out;
      if (made) out.Write(buffer.data(), made);
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
    return rc;
  };
  try {
    for (int y = 0; y < h && ok; ++y) {
      // zlib takes a non-const pointer but only reads the input.
      z.next_in = const_cast<Bytef*>(rows.Row(y));
      z.avail_in = static_cast<uInt>(rows.Bytes());
      drain(Z_NO_FLUSH);
      ok = RowDone(progress, y, h);
    }
    if (ok) ok = drain(Z_FINISH) == Z_STREAM_END;
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  // size is measured from stream positions, so it counts exactly the bytes written.
  size = out.Position() - start;
  return ok;
}

// libjpeg's error exit: back to the setjmp of the encode.
struct TJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
void JpegErrorExit(j_common_ptr cinfo) {
  // Jumps back to the setjmp in EncodeJpeg instead of letting libjpeg exit; err is the first
  // member, so the cast holds.
  std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}
// Warnings and traces are dropped.
void JpegSilent(j_common_ptr, int) {}

// Destination: either a TStream (written as the buffer fills) or memory.
struct TJpegDestination {
  jpeg_destination_mgr pub;
  TStream* stream = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  std::vector<uint8_t> buffer;
  // An exception caught in a libjpeg callback, kept here because throwing through libjpeg's C
  // frames is not allowed. RunJpeg rethrows it.
  std::exception_ptr failure;
};
void JpegInitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
}
bool JpegFlush(TJpegDestination* d, size_t count) {
  // Writes either append to the memory vector or go to the stream; any exception is stored and
  // reported as false.
  try {
    if (d->memory)
      d->memory->insert(d->memory->end(), d->buffer.data(), d->buffer.data() + count);
    else
      d->stream->Write(d->buffer.data(), count);
  } catch (...) {
    d->failure = std::current_exception();
    return false;
  }
  return true;
}
boolean JpegEmptyBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDestination*>(cinfo->dest);
  // A failed write jumps out through the error path, and RunJpeg rethrows the stored exception.
  if (!JpegFlush(d, d->buffer.size()))
    std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
  d->pub.next_output_byte = d->buffer.data();
  d->pub.free_in_buffer = d->buffer.size();
  return TRUE;
}
void JpegTermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDestination*>(cinfo->dest);
  // Writes the bytes still in the buffer: its size minus what is still free.
  if (!JpegFlush(d, d->buffer.size() - d->pub.free_in_buffer))
    std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}

struct TJpegJob {
  TRowSource* rows;
  const TPlan* plan;
  int quality;
  TIOProgress* progress;
  // Set only when the user aborted, not on a libjpeg error.
  bool aborted = false;
};

// Only plain data lives in this frame, so the longjmp skips no destructor.
bool EncodeJpeg(TJpegJob& job, TJpegDestination& dest) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegSilent;
  // Both libjpeg errors and failed writes land here; the compressor is destroyed and false
  // returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = JpegInitDestination;
  dest.pub.empty_output_buffer = JpegEmptyBuffer;
  dest.pub.term_destination = JpegTermDestination;
  cinfo.dest = &dest.pub;
  const TPlan& plan = *job.plan;
  cinfo.image_width = static_cast<JDIMENSION>(plan.page->Width());
  cinfo.image_height = static_cast<JDIMENSION>(plan.page->Height());
  cinfo.input_components = plan.jpegComponents;
  // The input space follows the component count, so gray, CMYK and RGB rows all match TRowSource's
  // layout.
  cinfo.in_color_space = plan.jpegComponents == 1   ? JCS_GRAYSCALE
                         : plan.jpegComponents == 4 ? JCS_CMYK
                                                    : JCS_RGB;
#ifdef JCS_EXTENSIONS
  if (plan.jpegBgr) cinfo.in_color_space = JCS_EXT_BGR;
#endif
  jpeg_set_defaults(&cinfo);
  // The stored space, such as YCbCr or RGB, is set after jpeg_set_defaults so the defaults do not
  // reset it.
  jpeg_set_colorspace(&cinfo, plan.jpegColorSpace);
  jpeg_set_quality(&cinfo, std::clamp(job.quality, 1, 100), TRUE);
  // No JFIF APP0 marker is written into the strip data.
  cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const int h = plan.page->Height();
  for (int y = 0; y < h; ++y) {
    // libjpeg reads rows but takes a non-const pointer; the row is valid until the next Row call.
    JSAMPROW row = const_cast<JSAMPROW>(job.rows->Row(y));
    jpeg_write_scanlines(&cinfo, &row, 1);
    if (!RowDone(*job.progress, y, h)) {
      job.aborted = true;
      jpeg_destroy_compress(&cinfo);
      return false;
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool RunJpeg(TJpegJob& job, TStream* stream, std::vector<uint8_t>* memory) {
  TJpegDestination dest{};
  dest.stream = stream;
  dest.memory = memory;
  dest.buffer.resize(1 << 16);
  const bool ok = EncodeJpeg(job, dest);
  // A stream exception caught during encoding is thrown again here, once libjpeg's state is gone.
  if (dest.failure) std::rethrow_exception(dest.failure);
  return ok;
}

// Insert mode's chain walk (the reader's walk, offsets absolute). Returns the
// IFD count + 1, 0 for a stream that is not little-endian TIFF; link gets the
// pointer to rewrite and its old value. An IFD whose next pointer is not
// wholly inside the stream ends the chain before it: that pointer could not
// be rewritten.
int WalkForInsert(TStream& s, uint64_t start, int index, uint64_t& linkPosition,
                  uint32_t& linkValue) {
  uint8_t head[8];
  s.Seek(start);
  // Only little-endian TIFF is accepted for insertion, since this writer only writes little-endian
  // values.
  if (s.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I' || head[2] != 42 || head[3] != 0)
    return 0;
  const TTiffTagReader reader(s, 0, false);
  const uint64_t size = reader.StreamSize();
  // head + 4 holds the first IFD's offset. pointer starts at the header's own offset field, so a
  // new first page is linked from the header.
  TTiffChainWalk walk(reader, reader.U32(head + 4));
  TTiffIfdPlace place;
  uint64_t pointer = start + 4;
  int i = 0;
  for (;; ++i) {
    uint32_t v = 0;
    // A chain that ends, or whose next pointer would pass the stream's end, gives v = 0 and stops
    // the walk.
    if (walk.Next(place) && place.NextPointer() + 4 <= size) v = place.Offset;
    // At i == index the pointer to IFD index is taken; the new page goes before that IFD. An index
    // past the chain takes the last, zero pointer, which appends the page.
    if (i == index || (v == 0 && i < index)) {
      linkPosition = pointer;
      linkValue = v;
    }
    if (v == 0) break;
    pointer = place.NextPointer();
  }
  // i is the number of IFDs walked, so the result is that count plus the new page.
  return i + 1;
}

}  // namespace

// Height 3000 with 7500-byte rows is 22,500,000 bytes, or 42 parts of 512 KiB. That gives 3000 /
// 42 = 71 rows per strip, which makes 43 strips.
int TiffRowsPerStrip(int heightPx, int64_t rowLength) {
  // Zero or negative heights and rows still give at least one row per strip.
  if (heightPx <= 0) return 1;
  const int64_t parts =
      std::max<int64_t>(int64_t{heightPx} * std::max<int64_t>(rowLength, 0) / kStripBytes, 1);
  return static_cast<int>(std::max<int64_t>(heightPx / parts, 1));
}

namespace {

// How a page joins the file: create mode writes the header at start; append
// mode puts the page at the stream's end and points linkPosition at it, the
// new IFD's next pointer taking linkValue.
struct TPageLink {
  bool create = true;
  uint64_t start = 0;
  uint64_t linkPosition = 0;
  // Becomes the new IFD's next pointer: the IFD it is inserted before, or 0 to end the chain.
  uint32_t linkValue = 0;
};

// One page as WriteTiffStream writes it; nextPointer gets the position of
// the new IFD's next pointer. False (Aborting set) when the page failed.
bool WritePage(TStream& stream, const TPageLink& link, const TIEBitmap& bitmap,
               TIOProgress& progress, TIOParamsVals& params, int bwConversion,
               uint64_t& nextPointer) {
  TPlan plan;
  // Prepare may replace the page with a converted copy owned by plan, so page below refers into
  // plan.
  Prepare(plan, bitmap, params, bwConversion);
  const TIEBitmap& page = *plan.page;
  const int w = page.Width(), h = page.Height();
  TRowSource rows(plan);
  // JPEG and Deflate are written as a single strip covering the whole page.
  const bool oneStrip =
      plan.compressionTag == 7 || plan.compressionTag == 6 || plan.compressionTag == 32946;
  const int rowsPerStrip = oneStrip ? h : TiffRowsPerStrip(h, page.RowLength());
  // Rounds up, so the last strip may be shorter; 3000 rows at 71 per strip give 43 strips.
  const uint32_t strips = static_cast<uint32_t>((int64_t{h} + rowsPerStrip - 1) / rowsPerStrip);
  // Classic TIFF offsets are 32-bit: refuse what cannot fit even uncompressed
  // before any byte is written.
  const uint64_t rawSize = uint64_t{rows.Bytes()} * h;
  // Raw data over twice the 32-bit range is refused at once. Smaller pages are still checked after
  // writing.
  if (rawSize / 2 > kMaxOffset) {
    progress.Abort(TAbortReason::WriteFailed);
    return false;
  }

  const bool insert = !link.create;
  const uint64_t start = link.start;
  if (insert) {
    // Insert and append both add the page at the stream's end; only the link is rewritten in
    // place.
    stream.Seek(stream.Size());
  } else {
    stream.Seek(start);
    // A zero header keeps the values' offsets right. It is replaced at the end, once the IFD's
    // offset is known.
    const uint8_t placeholder[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    stream.Write(placeholder, 8);
  }

  TIfdBuilder ifd(stream);
  const TPageMetadata& md = params.Metadata;
  if (!params.HasExifData) {
    ifd.Ascii(kTagImageDescription, params.TiffImageDescription);
    // Whole dots per inch, at least 1.
    ifd.Rational(kTagXResolution, static_cast<uint32_t>(std::max(params.DpiX(), 1)), 1);
    ifd.Rational(kTagYResolution, static_cast<uint32_t>(std::max(params.DpiY(), 1)), 1);
    ifd.Short(kTagResolutionUnit, 2);
  } else {
    ifd.Ascii(kTagImageDescription, params.TiffImageDescription);
    // The exact resolution is truncated to whole dpi. A value below 1 or at the 32-bit limit gives
    // 0, and the tag is then left out.
    auto dpi = [](double v) { return v >= 1 && v < 4294967295.0 ? static_cast<uint32_t>(v) : 0u; };
    if (dpi(params.ExactDpiX())) ifd.Rational(kTagXResolution, dpi(params.ExactDpiX()), 1);
    if (dpi(params.ExactDpiY())) ifd.Rational(kTagYResolution, dpi(params.ExactDpiY()), 1);
    ifd.Short(kTagOrientation, static_cast<uint32_t>(std::clamp(params.Orientation, 1, 8)));
    ifd.Short(kTagResolutionUnit, 2);
    ifd.Ascii(kTagMake, md.Make);
    ifd.Ascii(kTagModel, md.Model);
    ifd.Ascii(kTagSoftware, md.Software);
    ifd.Ascii(kTagDateTime, md.DateTime);
    ifd.Ascii(kTagArtist, md.Artist);
    ifd.Ascii(kTagCopyright, md.Copyright);
    // These are added after the fixed tags, so an earlier tag of the same number wins over a
    // copied one.
    for (const TTagValue& v : md.PageTags) AddTagValue(ifd, v);
    const std::u16string* xp[] = {&md.XPTitle, &md.XPComment, &md.XPAuthor, &md.XPKeywords,
                                  &md.XPSubject};
    for (int i = 0; i < 5; ++i) AddWideText(ifd, static_cast<uint16_t>(kTagXPTitle + i), *xp[i]);

    // The EXIF sub-IFD is written completely, values and IFD, before the main IFD. It shares the
    // stream, so its offset is known when the main entry is added.
    TIfdBuilder exif(stream);
    for (const TTagValue& v : md.ExifTags) {
      if (v.Tag == kTagUserComment && !md.UserCommentPrefix.empty()) {
        TTagValue c = v;
        // The prefix goes before the comment's bytes and the count becomes the new length, so the
        // value still passes UsableValue.
        c.Bytes.insert(c.Bytes.begin(), md.UserCommentPrefix.begin(), md.UserCommentPrefix.end());
        c.Count = static_cast<uint32_t>(c.Bytes.size());
        AddTagValue(exif, c);
      } else {
        AddTagValue(exif, v);
      }
    }
    AddMakerNote(exif, stream, md.MakerNoteTags);
    if (!exif.Empty()) ifd.Long(kTagExifIfd, exif.WriteIfd(0));
    // A GPS IFD is written only when tag 0 is present and usable; otherwise every GPS tag is
    // dropped.
    const bool gpsVersion =
        std::any_of(md.GpsTags.begin(), md.GpsTags.end(),
                    [](const TTagValue& v) { return v.Tag == 0 && UsableValue(v); });
    if (gpsVersion) {
      TIfdBuilder gps(stream);
      for (const TTagValue& v : md.GpsTags) AddTagValue(gps, v);
      ifd.Long(kTagGpsIfd, gps.WriteIfd(0));
    }
    // Only the EXIF builder's overflow is checked here; the main builder's is checked before the
    // strips.
    if (exif.Overflow()) progress.Abort(TAbortReason::WriteFailed);
  }

  ifd.Long(kTagImageWidth, static_cast<uint32_t>(w));
  ifd.Long(kTagImageLength, static_cast<uint32_t>(h));
  {
    std::vector<uint16_t> bits(plan.samples, static_cast<uint16_t>(plan.bits));
    // One sample uses a single SHORT in the entry; more samples use an array, such as 8, 8, 8 for
    // RGB.
    if (plan.samples == 1)
      ifd.Short(kTagBitsPerSample, bits[0]);
    else
      ifd.Shorts(kTagBitsPerSample, bits);
  }
  ifd.Short(kTagCompression, static_cast<uint32_t>(plan.compressionTag));
  ifd.Short(kTagPhotometric, static_cast<uint32_t>(plan.photometricTag));
  ifd.Ascii(kTagDocumentName, params.TiffDocumentName);
  // Fill order, planar configuration and CleanFaxData are written only for CCITT pages.
  if (IsCcitt(plan.compressionTag)) {
    ifd.Short(kTagFillOrder, static_cast<uint32_t>(plan.fillOrder));
    ifd.Short(kTagPlanarConfig, 1);
    ifd.Short(kTagCleanFaxData, 0);
  }
  // strips is at least 1 because h > 0. A single strip keeps its offset and count inside the
  // entries.
  const TIfdBuilder::TSlot offsetSlot = ifd.ReserveLongs(kTagStripOffsets, strips);
  const TIfdBuilder::TSlot countSlot = ifd.ReserveLongs(kTagStripByteCounts, strips);
  ifd.Long(kTagRowsPerStrip, static_cast<uint32_t>(rowsPerStrip));
  if (plan.compressionTag == 6) {
    // Placeholders for the JPEG interchange offset and length; SetLong patches them after the JPEG
    // is written.
    ifd.Long(kTagJpegIf, 0);
    ifd.Long(kTagJpegIfLength, 0);
    ifd.Short(kTagJpegProc, 1);
    ifd.Shorts(kTagYCbCrSubSampling, {2, 2});
  }
  ifd.Short(kTagSamplesPerPixel, static_cast<uint32_t>(plan.samples));
  // ExtraSamples 1 marks the fourth sample as associated alpha in TIFF's terms.
  if (plan.alpha) ifd.Short(kTagExtraSamples, 1);
  if (plan.predictor) ifd.Short(kTagPredictor, 2);
  ifd.Ascii(kTagPageName, params.TiffPageName);
  auto position = [](int v) {
    // Positions are stored in units of 1/10000. 300 becomes 3,000,000/10000; a value whose product
    // passes 32 bits is stored as v/1.
    const uint64_t n = static_cast<uint64_t>(v) * 10000;
    return n <= kMaxOffset ? std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(n), 10000)
                           : std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(v), 1);
  };
  if (params.TiffXPos > 0)
    ifd.Rational(kTagXPosition, position(params.TiffXPos).first, position(params.TiffXPos).second);
  if (params.TiffYPos > 0)
    ifd.Rational(kTagYPosition, position(params.TiffYPos).first, position(params.TiffYPos).second);
  // Each option tag only with its own scheme: libtiff warns about the other.
  if (plan.compressionTag == 3) ifd.Long(kTagT4Options, plan.twoD ? 1 : 0);
  if (plan.compressionTag == 4) ifd.Long(kTagT6Options, 0);
  ifd.Long(kTagNewSubfileType, 0);
  // Written when either value is given; a negative one is stored as 0, and values above 65535 as
  // 65535.
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0)
    ifd.Shorts(kTagPageNumber, {static_cast<uint16_t>(std::clamp(params.TiffPageNumber, 0, 65535)),
                                static_cast<uint16_t>(std::clamp(params.TiffPageCount, 0, 65535))});
  if (!md.Iptc.empty()) {
    std::vector<uint8_t> iptc = md.Iptc;
    // IPTC is stored as LONGs, so it is zero-padded to a multiple of 4 bytes: 10 bytes become 12,
    // count 3.
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    ifd.Add(kTagIptc, ttLong, static_cast<uint32_t>(iptc.size() / 4), iptc.data(), iptc.size());
  }
  if (!md.Xmp.empty())
    ifd.Add(kTagXmp, ttByte, static_cast<uint32_t>(md.Xmp.size()), md.Xmp.data(), md.Xmp.size());
  if (ValidIccProfile(md.IccProfile))
    ifd.Add(kTagIccProfile, ttUndefined, static_cast<uint32_t>(md.IccProfile.size()),
            md.IccProfile.data(), md.IccProfile.size());
  if (!md.Annotations.empty())
    ifd.Add(kTagAnnotations, ttByte, static_cast<uint32_t>(md.Annotations.size()),
            md.Annotations.data(), md.Annotations.size());
  if (plan.photometricTag == 3) {
    // The ColorMap holds all reds, then all greens, then all blues. Each 8-bit value is widened by
    // 257, so 255 becomes 65535.
    std::vector<uint16_t> map(3 * plan.palette.size());
    const size_t n = plan.palette.size();
    for (size_t k = 0; k < n; ++k) {
      map[k] = static_cast<uint16_t>(plan.palette[k].red * 257);
      map[n + k] = static_cast<uint16_t>(plan.palette[k].green * 257);
      map[2 * n + k] = static_cast<uint16_t>(plan.palette[k].blue * 257);
    }
    ifd.Shorts(kTagColorMap, map);
  }

  // Strip data.
  std::vector<uint32_t> offsets, counts;
  // Strip data follows every tag value, so an overflow or abort in the tags stops before any pixel
  // is written.
  bool ok = !ifd.Overflow() && !progress.Aborting();
  if (ok && plan.compressionTag == 32946) {
    static constexpr int kLevels[3] = {1, Z_DEFAULT_COMPRESSION, 9};
    // TiffZipCompression 0, 1, 2 select fastest, default and best; other values are clamped into
    // that range.
    const int level = kLevels[std::clamp(params.TiffZipCompression, 0, 2)];
    const uint64_t at = stream.Position();
    uint64_t size = 0;
    ok = WriteDeflate(stream, rows, h, level, progress, size) && at + size <= kMaxOffset;
    offsets.push_back(static_cast<uint32_t>(at));
    counts.push_back(static_cast<uint32_t>(size));
  } else if (ok && plan.compressionTag == 7) {
    TJpegJob job{&rows, &plan, params.TiffJpegQuality, &progress};
    const uint64_t at = stream.Position();
    ok = RunJpeg(job, &stream, nullptr) && stream.Position() <= kMaxOffset;
    offsets.push_back(static_cast<uint32_t>(at));
    counts.push_back(static_cast<uint32_t>(stream.Position() - at));
  } else if (ok && plan.compressionTag == 6) {
    TJpegJob job{&rows, &plan, params.TiffJpegQuality, &progress};
    std::vector<uint8_t> jpeg;
    ok = RunJpeg(job, nullptr, &jpeg);
    size_t sos = 0;
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
    const uint64_t at = stream.Position();
    // A JPEG without the marker, or one that would end past 32 bits, is not written.
    ok = ok && sos + 1 < jpeg.size() && at + jpeg.size() <= kMaxOffset;
    if (ok) {
      stream.Write(jpeg.data(), jpeg.size());
      ifd.SetLong(kTagJpegIf, static_cast<uint32_t>(at));
      ifd.SetLong(kTagJpegIfLength, static_cast<uint32_t>(jpeg.size()));
      offsets.push_back(static_cast<uint32_t>(at + sos));
      counts.push_back(static_cast<uint32_t>(jpeg.size() - sos));
    }
  } else if (ok) {
    ok = WriteStrips(stream, plan, rows, params, rowsPerStrip, progress, offsets, counts);
  }
  // Room is left after the data for an IFD of 64 entries plus its count and next pointer. A strip
  // count that differs from the reserved slots also fails.
  if (!ok || offsets.size() != strips || stream.Position() > kMaxOffset - 8 - 12 * 64) {
    progress.Abort(TAbortReason::WriteFailed);
    return false;
  }
  // Patches the slots reserved before the data. A one-strip slot is in the entry, so this must run
  // before the IFD is written.
  ifd.Fill(offsetSlot, offsets);
  ifd.Fill(countSlot, counts);

  // Finishing: the IFD, then the pointer that names it.
  ifd.Pad();
  const uint32_t ifdOffset = static_cast<uint32_t>(stream.Position());
  // Inserted pages point on to the IFD they were put before; a new file's only page ends the
  // chain.
  ifd.WriteIfdAt(insert ? link.linkValue : 0);
  // The last four bytes of the IFD; TTiffPageWriter links the next page from here.
  nextPointer = stream.Position() - 4;
  const uint64_t end = stream.Position();
  if (insert) {
    uint8_t b[4];
    PutLe32(b, ifdOffset);
    // The old link is rewritten only after the page is complete. A failed page leaves the existing
    // chain unchanged.
    stream.Seek(link.linkPosition);
    stream.Write(b, 4);
  } else {
    // "II" and 42 mark little-endian TIFF; the 4 bytes after them name the first IFD.
    uint8_t header[8] = {'I', 'I', 42, 0};
    PutLe32(header + 4, ifdOffset);
    stream.Seek(start);
    stream.Write(header, 8);
  }
  // The stream ends positioned after the page, not after the patched link.
  stream.Seek(end);

  // params report what was actually written, which may differ from what was asked, such as a
  // depth, photometric or compression that was overridden.
  params.Width = w;
  params.Height = h;
  params.BitsPerSample = plan.bits;
  params.SamplesPerPixel = plan.samples;
  params.TiffPhotometric = plan.photometric;
  params.TiffCompression = CompressionKind(plan.compressionTag, plan.twoD, params.TiffCompression);
  params.TiffFillOrder = plan.fillOrder;
  if (plan.photometricTag == 3) params.ColorMap = plan.palette;
  return true;
}

}  // namespace

int WriteTiffStream(TStream& stream, bool insert, const TIEBitmap& bitmap, TIOProgress& progress,
                    TIOParamsVals& params, int bwConversion) {
  // An empty page is refused before any byte is written.
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Abort(TAbortReason::EmptyPage);
    return 0;
  }
  TPageLink link;
  link.start = stream.Position();
  int pages = 1;
  if (insert) {
    link.create = false;
    // TiffImageIndex selects the position the page is inserted at; pages is the chain's length
    // including the new page.
    pages = WalkForInsert(stream, link.start, params.TiffImageIndex(), link.linkPosition,
                          link.linkValue);
    if (pages == 0) {
      progress.Abort(TAbortReason::NotRecognised);
      return 0;
    }
  }
  uint64_t nextPointer = 0;
  // Returns the page count, or 0 when the page failed and Aborting is set.
  return WritePage(stream, link, bitmap, progress, params, bwConversion, nextPointer) ? pages : 0;
}

// All pages of this writer are laid out from the stream's position at construction; the header
// goes there.
TTiffPageWriter::TTiffPageWriter(TStream& stream) : stream_(stream), start_(stream.Position()) {}

bool TTiffPageWriter::AddPage(const TIEBitmap& bitmap, TIOProgress& progress, TIOParamsVals& params,
                              int bwConversion) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Abort(TAbortReason::EmptyPage);
    return false;
  }
  TPageLink link;
  // The first page creates the header at start_. Later ones are appended and linked from the
  // previous page's next pointer, with linkValue 0 so that each ends the chain.
  link.create = pages_ == 0;
  link.start = start_;
  link.linkPosition = lastPointer_;
  if (link.create) stream_.Seek(start_);
  uint64_t nextPointer = 0;
  if (!WritePage(stream_, link, bitmap, progress, params, bwConversion, nextPointer)) return false;
  // Updated only on success, so a failed page leaves the chain ending at the last good page.
  lastPointer_ = nextPointer;
  ++pages_;
  return true;
}

}  // namespace folivo
