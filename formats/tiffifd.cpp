// Folivo — multi-page TIFF editor.
// TIFF 6.0 structure (sections 2 and 7 of the TIFF 6.0 document): entries,
// tag values by type in both byte orders, the header and the IFD chain.
// Files in the wild break the rules: bytes 2..3 are not checked, chains
// point back into themselves, counts and offsets point past the end; every
// read here is checked against the stream's size and nothing is allocated
// for bytes the file does not hold.
#include "formats/tiffifd.h"

#include <algorithm>
#include <cstring>

#include "formats/stream.h"

namespace folivo {

namespace {

// Texts longer than this are refused (files in the wild carry garbage counts).
constexpr uint32_t kMaxTextCount = 1048575;

}  // namespace

// Looks the element size up by type number. Index 0, and any type above 12, give 0, so callers
// that multiply count by size get 0 bytes for an unknown type. For example, type 5 (RATIONAL)
// gives 8, which is its two 32-bit halves.
int TiffTypeSize(uint16_t type) {
  static constexpr int kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type <= 12 ? kSizes[type] : 0;
}

// A linear scan in file order, so when a tag appears twice the first entry wins.
const TTiffEntry* TTiffDirectory::Find(uint16_t tag) const {
  for (const TTiffEntry& e : Entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// The stream's size is taken once here, and every bound check in this reader compares against this
// stored value.
TTiffTagReader::TTiffTagReader(TStream& stream, uint64_t baseOffset, bool bigEndian)
    : stream_(stream), base_(baseOffset), size_(stream.Size()), bigEndian_(bigEndian) {}

// Builds the value in the file's byte order. For example, bytes 0x01 0x02 give 0x0102 when
// big-endian and 0x0201 when little-endian.
uint16_t TTiffTagReader::U16(const uint8_t* p) const {
  return bigEndian_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
                    : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t TTiffTagReader::U32(const uint8_t* p) const {
  return bigEndian_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                    : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

bool TTiffTagReader::ReadAt(uint64_t offset, void* buffer, size_t count) const {
  uint64_t at = base_ + offset;
  // Testing at > size_ first keeps size_ - at from wrapping. For example, with size 100, offset 96
  // and count 8, 8 > 4 fails. Offsets are relative to base_, the position of the TIFF header, and
  // a short read also gives false.
  if (at > size_ || count > size_ - at) return false;
  stream_.Seek(at);
  return stream_.Read(buffer, count) == count;
}

// Reads the value straight from the entry's field, without looking at Count or following an
// offset. A multi-value SHORT gives its first element, and the default branch returns the four
// field bytes as a LONG, which for out-of-field values is the offset itself.
uint32_t TTiffTagReader::Int(const TTiffDirectory& dir, uint16_t tag, uint32_t defaultValue) const {
  const TTiffEntry* e = dir.Find(tag);
  if (!e) return defaultValue;
  switch (e->Type) {
    case ttByte:
      return e->Field[0];
    case ttShort:
      return U16(e->Field);
    default:
      return U32(e->Field);
  }
}

uint32_t TTiffTagReader::Element(const TTiffEntry& e, uint32_t i) const {
  int size = TiffTypeSize(e.Type);
  if ((e.Type != ttByte && e.Type != ttShort && e.Type != ttLong) || i >= e.Count) return 0;
  uint8_t buf[4] = {0, 0, 0, 0};
  // Up to 4 bytes of data live inside the field, so element i is at Field + i*size. Otherwise the
  // field holds an offset and element i lies i*size bytes past it. For example, 3 SHORTs take 6
  // bytes, so element 2 is read at offset + 4. Any failed read gives 0, the same as a stored 0.
  if (uint64_t{e.Count} * size <= 4) {
    std::memcpy(buf, e.Field + i * size, size);
  } else if (!ReadAt(uint64_t{U32(e.Field)} + uint64_t{i} * size, buf, size)) {
    return 0;
  }
  return size == 1 ? buf[0] : size == 2 ? U16(buf) : U32(buf);
}

std::vector<uint32_t> TTiffTagReader::Array(const TTiffEntry& e) const {
  std::vector<uint32_t> out;
  if (e.Type != ttByte && e.Type != ttShort && e.Type != ttLong) return out;
  const int size = TiffTypeSize(e.Type);
  // No byte cap is passed, so the length is bounded only by the count and the stream's end.
  // RawBytes has already cut the result to whole elements, so n*size equals raw.size().
  std::vector<uint8_t> raw = RawBytes(e, UINT64_MAX);
  const size_t n = raw.size() / size;
  out.resize(n);
  const uint8_t* p = raw.data();
  if (size == 1) {
    for (size_t i = 0; i < n; ++i) out[i] = p[i];
  } else if (size == 2) {
    for (size_t i = 0; i < n; ++i) out[i] = U16(p + 2 * i);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = U32(p + 4 * i);
  }
  return out;
}

std::vector<uint8_t> TTiffTagReader::RawBytes(const TTiffEntry& e, uint64_t maxBytes) const {
  std::vector<uint8_t> out;
  const int size = TiffTypeSize(e.Type);
  // An unknown type counts as 1 byte per element, so such an entry is taken as Count bytes.
  const uint64_t total = uint64_t{e.Count} * (size ? size : 1);
  if (total <= 4) {
    out.assign(e.Field, e.Field + total);
    return out;
  }
  const uint64_t at = base_ + U32(e.Field);
  if (at >= size_) return out;
  // The byte count is cut to the total, the bytes left in the stream and maxBytes, and then to
  // whole elements. For example, a LONG array of 10 elements (40 bytes) with 22 bytes left gives
  // 20 bytes, which is 5 elements. A short read shrinks the vector to what arrived.
  uint64_t n = std::min({total, size_ - at, maxBytes});
  if (size > 1) n -= n % size;
  if (n == 0) return out;
  out.resize(n);
  stream_.Seek(at);
  out.resize(stream_.Read(out.data(), n));
  return out;
}

bool TTiffTagReader::TakeMetadata(const TTiffEntry& e) const {
  const int size = TiffTypeSize(e.Type);
  const uint64_t total = uint64_t{e.Count} * (size ? size : 1);
  if (total <= 4) return true;
  const uint64_t at = base_ + U32(e.Field);
  // Only bytes that really exist are charged, so an entry with a huge count past the end costs
  // just the bytes that are there. metadataBytes_ is mutable and accumulates across calls. For
  // example, a 10 MB stream allows 10 MB + 1 MiB in total, and an entry that would pass this is
  // refused without being charged.
  const uint64_t bytes = at < size_ ? std::min(total, size_ - at) : 0;
  if (metadataBytes_ + bytes > size_ + kMetadataSlackBytes) return false;
  metadataBytes_ += bytes;
  return true;
}

std::vector<uint8_t> TTiffTagReader::LittleEndianBytes(const TTiffEntry& e) const {
  std::vector<uint8_t> out = RawBytes(e);
  if (!bigEndian_) return out;
  int unit = TiffTypeSize(e.Type);
  // RATIONAL and SRATIONAL values are swapped as two 4-byte halves, not as one 8-byte unit, so the
  // numerator stays ahead of the denominator. One-byte and unknown types come back unchanged.
  if (e.Type == ttRational || e.Type == ttSRational) unit = 4;  // two LONGs each
  if (unit <= 1) return out;
  for (size_t i = 0; i + unit <= out.size(); i += unit) std::reverse(&out[i], &out[i] + unit);
  return out;
}

double TTiffTagReader::Rational(const TTiffEntry& e, uint32_t i) const {
  if (i >= e.Count) return 0.0;
  uint8_t buf[8];
  // The offset is always followed, because an 8-byte rational never fits in the field. A zero
  // denominator counts as 1, so 300/0 reads as 300.0.
  if (!ReadAt(uint64_t{U32(e.Field)} + uint64_t{i} * 8, buf, 8)) return 0.0;
  auto num = static_cast<int32_t>(U32(buf));
  auto den = static_cast<int32_t>(U32(buf + 4));
  if (den == 0) den = 1;
  return static_cast<double>(num) / static_cast<double>(den);
}

double TTiffTagReader::Rational(const TTiffDirectory& dir, uint16_t tag, uint32_t i) const {
  const TTiffEntry* e = dir.Find(tag);
  return e ? Rational(*e, i) : 0.0;
}

std::string TTiffTagReader::Ascii(const TTiffEntry& e) const {
  // A count above kMaxTextCount gives an empty string. A longer text goes through RawBytes, so one
  // that runs past the stream's end is cut to the bytes that are there, and one whose offset lies
  // past the end is empty.
  if (e.Count > kMaxTextCount) return {};
  std::string s;
  if (e.Count <= 4) {
    s.assign(reinterpret_cast<const char*>(e.Field), e.Count);
  } else {
    std::vector<uint8_t> raw = RawBytes(e);
    s.assign(raw.begin(), raw.end());
  }
  // A short text stored in the entry carries its NUL too (TIFF requires one).
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string TTiffTagReader::Ascii(const TTiffDirectory& dir, uint16_t tag) const {
  const TTiffEntry* e = dir.Find(tag);
  return e ? Ascii(*e) : std::string();
}

bool TTiffTagReader::WideText(const TTiffEntry& e, std::u16string& text) const {
  // Unlike Ascii, a text that is not wholly inside the stream fails instead of being cut.
  // Characters are always read little-endian, whatever the file's byte order, and an odd count
  // drops its last byte. For example, a count of 7 gives 3 characters.
  if (e.Count > kMaxTextCount) return false;
  std::vector<uint8_t> raw;
  if (e.Count <= 4) {
    raw.assign(e.Field, e.Field + e.Count);
  } else {
    raw.resize(e.Count);
    if (!ReadAt(U32(e.Field), raw.data(), raw.size())) return false;
  }
  text.resize(raw.size() / 2);
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  // Windows stores the terminator in the count.
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return true;
}

bool ReadTiffDirectory(const TTiffTagReader& reader, uint32_t offset, TTiffDirectory& dir) {
  // The entries are cleared first, so every failure leaves dir empty.
  dir.Entries.clear();
  uint8_t buf[2];
  if (!reader.ReadAt(offset, buf, 2)) return false;
  const uint16_t count = reader.U16(buf);
  if (count == 0) return false;
  const uint64_t start = reader.Base() + uint64_t{offset} + 2;
  // A truncated IFD keeps the whole entries that exist.
  const uint64_t have = start < reader.StreamSize() ? reader.StreamSize() - start : 0;
  // For example, a count of 20 with only 100 bytes after the count field keeps 8 entries.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, have / 12));
  if (n == 0) return true;
  std::vector<uint8_t> raw(n * 12);
  TStream& s = reader.Stream();
  s.Seek(start);
  // A short read keeps only the whole entries that arrived.
  const size_t got = s.Read(raw.data(), raw.size()) / 12;
  dir.Entries.resize(got);
  for (size_t i = 0; i < got; ++i) {
    const uint8_t* p = &raw[i * 12];
    TTiffEntry& e = dir.Entries[i];
    e.Tag = reader.U16(p);
    e.Type = reader.U16(p + 2);
    e.Count = reader.U32(p + 4);
    std::memcpy(e.Field, p + 8, 4);
  }
  return true;
}

bool TTiffChainWalk::Next(TTiffIfdPlace& place) {
  const uint32_t offset = next_;
  // next_ is cleared before any check, so every early return ends the walk for good. An insert
  // that fails means this offset was tried before.
  next_ = 0;
  if (offset == 0 || !visited_.insert(offset).second) return false;
  uint8_t buf[4];
  if (!reader_.ReadAt(offset, buf, 2)) return false;
  const uint16_t count = reader_.U16(buf);
  if (count == 0) return false;
  place.Offset = offset;
  place.EntryCount = count;
  const uint64_t size = reader_.StreamSize();
  const uint64_t pointer = place.NextPointer();
  // The next pointer must start inside the stream; an IFD whose entries run to the end is not
  // returned.
  if (reader_.Base() + pointer >= size) return false;
  uint32_t next = 0;
  // When the 4-byte pointer cannot be read, next stays 0: this IFD is still returned, and it is
  // the last one.
  if (reader_.ReadAt(pointer, buf, 4)) next = reader_.U32(buf);
  // Reading the value as signed refuses any offset of 2^31 or more.
  if (next == offset || static_cast<int32_t>(next) < 0 || next < kTiffHeaderBytes ||
      reader_.Base() + next >= size)
    next = 0;
  next_ = next;
  return true;
}

bool ReadTiffHeader(TStream& stream, uint64_t base, bool& bigEndian, uint32_t& firstOffset) {
  uint8_t header[8];
  stream.Seek(base);
  if (stream.Read(header, 8) != 8 ||
      !((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M')))
    return false;
  bigEndian = header[0] == 'M';
  // Bytes 4..7, in the chosen order, give the first IFD offset relative to base. Whether that
  // offset lies inside the stream is not checked here.
  firstOffset = bigEndian ? (uint32_t{header[4]} << 24 | uint32_t{header[5]} << 16 |
                             uint32_t{header[6]} << 8 | header[7])
                          : (uint32_t{header[7]} << 24 | uint32_t{header[6]} << 16 |
                             uint32_t{header[5]} << 8 | header[4]);
  return true;
}

}  // namespace folivo
