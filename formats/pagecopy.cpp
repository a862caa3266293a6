// Folivo — multi-page TIFF editor.
// Encoded pages copied as they are. TIFF: the IFD's entries are rewritten
// little-endian (TIFF 6.0 section 2 says which bytes of each field type form
// one number), values longer than four bytes move with the page, and strip
// and tile offsets point at the copied data. PDF: CCITTFaxDecode takes the
// T.6 data of a Group 4 strip (PDF 1.4 section 3.3.5) and DCTDecode a whole
// JPEG stream (3.3.7); a TIFF JPEG strip keeps its tables apart in
// JPEGTables (TIFF Technical Note 2), so they are put back in front of the
// strip's frame.
#include "formats/pagecopy.h"

#include <algorithm>
#include <cstring>

#include "formats/pdfwriter.h"
#include "formats/stream.h"
#include "formats/tiffwriter.h"

namespace folivo {

namespace {

constexpr uint64_t kCopyChunkBytes = 1 << 20;
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;
constexpr uint16_t kTypeIfd = 13;  // TIFF technical note 1: an IFD offset, 4 bytes
constexpr int kMaxIfdDepth = 2;    // page → EXIF → interoperability

int ElementSize(uint16_t type) {
  return type == kTypeIfd ? 4 : TiffTypeSize(type);
}

// Bytes that form one number of a type (rationals are two LONGs).
int SwapUnit(uint16_t type) {
  return type == ttRational || type == ttSRational ? 4 : ElementSize(type);
}

bool IsIfdPointer(uint16_t tag) {
  return tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd;
}

bool IsDataOffsets(uint16_t tag) {
  return tag == kTagStripOffsets || tag == kTagTileOffsets;
}

// Every entry has a known size; pointed IFDs can be read and are alike.
bool IfdCopyable(const TTiffTagReader& r, const TTiffDirectory& dir, int depth) {
  for (const TTiffEntry& e : dir.Entries) {
    if (ElementSize(e.Type) == 0) return false;
    const uint64_t size = uint64_t{e.Count} * ElementSize(e.Type);
    if (size > 4 && uint64_t{r.FieldLong(e)} + size > r.StreamSize() - r.Base()) return false;
    if (IsIfdPointer(e.Tag)) {
      TTiffDirectory sub;
      if (depth >= kMaxIfdDepth || e.Count != 1 || !ReadTiffDirectory(r, r.FieldLong(e), sub) ||
          !IfdCopyable(r, sub, depth + 1))
        return false;
    }
  }
  return true;
}

// The first entry of each tag, sorted by tag: what libtiff reads without a
// warning.
std::vector<TTiffEntry> SortedEntries(const TTiffDirectory& dir) {
  std::vector<TTiffEntry> entries;
  for (const TTiffEntry& e : dir.Entries)
    if (dir.Find(e.Tag) == &e) entries.push_back(e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
  return entries;
}

class TPageCopier {
 public:
  TPageCopier(const TTiffTagReader& source, TStream& out) : r_(source), out_(out) {}

  bool Overflow() const { return out_.Position() > kMaxOffset; }

  // Copies count bytes at offset (from the source's base) to the output.
  void CopyRange(uint64_t offset, uint64_t count) {
    TStream& in = r_.Stream();
    buffer_.resize(static_cast<size_t>(std::min(count, kCopyChunkBytes)));
    in.Seek(r_.Base() + offset);
    while (count > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer_.size()));
      const size_t got = in.Read(buffer_.data(), n);
      if (got < n) std::memset(buffer_.data() + got, 0, n - got);
      out_.Write(buffer_.data(), n);
      count -= n;
    }
  }

  // The entry's value bytes in little-endian order.
  std::vector<uint8_t> ValueLe(const TTiffEntry& e) const {
    const uint64_t size = uint64_t{e.Count} * ElementSize(e.Type);
    std::vector<uint8_t> bytes;
    if (size <= 4) {
      bytes.assign(e.Field, e.Field + size);
    } else {
      bytes.resize(static_cast<size_t>(size));
      if (!r_.ReadAt(r_.FieldLong(e), bytes.data(), bytes.size())) bytes.assign(bytes.size(), 0);
    }
    const int unit = SwapUnit(e.Type);
    if (r_.BigEndian() && unit > 1)
      for (size_t i = 0; i + unit <= bytes.size(); i += unit)
        std::reverse(bytes.begin() + i, bytes.begin() + i + unit);
    return bytes;
  }

  void AlignEven() {
    if (out_.Position() & 1) out_.WriteByte(0);
  }

  // Writes dir's values, the IFDs it points to, then the IFD itself (next
  // pointer 0); returns the IFD's offset. dataOffsets replaces the values
  // of StripOffsets/TileOffsets.
  uint32_t WriteIfd(const TTiffDirectory& dir, int depth,
                    const std::vector<uint32_t>* dataOffsets) {
    std::vector<TTiffEntry> entries = SortedEntries(dir);
    for (TTiffEntry& e : entries) {
      std::vector<uint8_t> value;
      if (dataOffsets && IsDataOffsets(e.Tag)) {
        e.Type = ttLong;
        e.Count = static_cast<uint32_t>(dataOffsets->size());
        for (uint32_t v : *dataOffsets) AppendLe32(value, v);
      } else if (IsIfdPointer(e.Tag) && depth < kMaxIfdDepth) {
        TTiffDirectory sub;
        ReadTiffDirectory(r_, r_.FieldLong(e), sub);
        e.Type = ttLong;
        AppendLe32(value, WriteIfd(sub, depth + 1, nullptr));
      } else {
        value = ValueLe(e);
      }
      std::memset(e.Field, 0, 4);
      if (value.size() <= 4) {
        std::memcpy(e.Field, value.data(), value.size());
      } else {
        AlignEven();
        PutLe32(e.Field, static_cast<uint32_t>(out_.Position()));
        out_.Write(value.data(), value.size());
      }
    }
    AlignEven();
    const uint32_t at = static_cast<uint32_t>(out_.Position());
    std::vector<uint8_t> ifd;
    ifd.reserve(6 + kTiffEntryBytes * entries.size());
    AppendLe16(ifd, static_cast<uint32_t>(entries.size()));
    for (const TTiffEntry& e : entries) {
      AppendLe16(ifd, e.Tag);
      AppendLe16(ifd, e.Type);
      AppendLe32(ifd, e.Count);
      ifd.insert(ifd.end(), e.Field, e.Field + 4);
    }
    AppendLe32(ifd, 0);
    out_.Write(ifd.data(), ifd.size());
    return at;
  }

 private:
  const TTiffTagReader& r_;
  TStream& out_;
  std::vector<uint8_t> buffer_;
};

// The JPEG stream's frame: baseline or extended sequential, 8 bits, the
// page's size and samples. Marker segments are walked up to the frame.
bool JpegFrameMatches(const std::vector<uint8_t>& jpeg, const TTiffPageLayout& layout) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) return false;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    if (marker == 0xC0 || marker == 0xC1) {
      if (i + 10 > jpeg.size()) return false;
      const uint8_t* f = &jpeg[i + 4];
      const uint32_t height = uint32_t{f[1]} << 8 | f[2];
      const uint32_t width = uint32_t{f[3]} << 8 | f[4];
      return f[0] == 8 && width == layout.Width && height == layout.Height &&
             f[5] == layout.SamplesPerPixel;
    }
    if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xDA)
      return false;  // progressive, lossless, arithmetic, or a scan before any frame
    i += 2 + length;
  }
  return false;
}

std::unique_ptr<TIEPDFStreamObject> NewImage() {
  auto image = std::make_unique<TIEPDFStreamObject>();
  image->Dictionary.Insert(0, "Type", PdfName("XObject"));
  image->Dictionary.Insert(1, "Subtype", PdfName("Image"));
  return image;
}

}  // namespace

TTiffCompression TTiffPageLayout::Kind() const {
  return TiffCompressionFromTag(static_cast<int>(Compression), T4Options);
}

bool DescribeTiffPage(const TTiffTagReader& r, uint32_t ifdOffset, TTiffPageLayout& layout) {
  layout = TTiffPageLayout();
  TTiffDirectory dir;
  if (!ReadTiffDirectory(r, ifdOffset, dir)) return false;
  layout.Width = r.Int(dir, kTagImageWidth, 0);
  layout.Height = r.Int(dir, kTagImageLength, 0);
  layout.Compression = r.Int(dir, kTagCompression, 1);
  layout.HasPhotometric = dir.Has(kTagPhotometric);
  layout.Photometric = r.Int(dir, kTagPhotometric, 2);
  layout.SamplesPerPixel = r.Int(dir, kTagSamplesPerPixel, 1);
  layout.FillOrder = r.Int(dir, kTagFillOrder, 1);
  layout.T4Options = r.Int(dir, kTagT4Options, 0);
  layout.PlanarConfig = r.Int(dir, kTagPlanarConfig, 1);
  if (const TTiffEntry* e = dir.Find(kTagBitsPerSample)) {
    layout.BitsPerSample = r.Element(*e, 0);
    if (e->Type == ttLong && e->Count == 1) layout.BitsPerSample = r.FieldLong(*e);
    for (uint32_t i = 1; i < std::min<uint32_t>(e->Count, 64); ++i)
      if (r.Element(*e, i) != layout.BitsPerSample) layout.BitsPerSample = 0;
  }
  layout.Tiled = dir.Has(kTagTileWidth) || dir.Has(kTagTileLength);
  const TTiffEntry* offsets = dir.Find(layout.Tiled ? kTagTileOffsets : kTagStripOffsets);
  const TTiffEntry* counts = dir.Find(layout.Tiled ? kTagTileByteCounts : kTagStripByteCounts);
  if (offsets) layout.Offsets = r.Array(*offsets);
  if (const TTiffEntry* e = dir.Find(kTagJpegTables); e && layout.Compression == 7)
    layout.JpegTables = r.RawBytes(*e);
  if (counts) layout.ByteCounts = r.Array(*counts);

  bool copyable = offsets && counts && !layout.Offsets.empty() &&
                  layout.Offsets.size() == offsets->Count &&
                  layout.ByteCounts.size() == layout.Offsets.size() &&
                  !dir.Has(layout.Tiled ? kTagStripOffsets : kTagTileOffsets) &&
                  !dir.Has(kTagSubIfds) && !dir.Has(kTagJpegIf) && layout.Compression != 6;
  const uint64_t available = r.StreamSize() - r.Base();
  uint64_t total = 0;
  for (size_t k = 0; copyable && k < layout.Offsets.size(); ++k) {
    copyable = uint64_t{layout.Offsets[k]} + layout.ByteCounts[k] <= available;
    total += layout.ByteCounts[k];
  }
  if (r.BigEndian() && (layout.BitsPerSample == 0 || layout.BitsPerSample > 8)) copyable = false;
  layout.Copyable = copyable && total <= kMaxOffset && IfdCopyable(r, dir, 0);
  return true;
}

bool CopyTiffPage(TTiffPageWriter& writer, const TTiffTagReader& source, uint32_t ifdOffset) {
  TTiffPageLayout layout;
  if (!DescribeTiffPage(source, ifdOffset, layout) || !layout.Copyable) return false;
  TStream& out = writer.Stream();
  // Nothing may be written for a page that cannot fit: check the sizes first.
  const uint64_t end = out.Size();
  uint64_t data = 0;
  for (uint32_t n : layout.ByteCounts) data += n;
  if (end + data + (1u << 20) > kMaxOffset) return false;

  TTiffDirectory dir;
  ReadTiffDirectory(source, ifdOffset, dir);
  if (writer.PageCount() == 0) {
    out.Seek(writer.Start());
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    out.Write(header, sizeof header);
  } else {
    out.Seek(end);
  }
  TPageCopier copier(source, out);
  std::vector<uint32_t> moved(layout.Offsets.size());
  // Runs of data that lie one after another in the source are copied in one go.
  for (size_t k = 0; k < layout.Offsets.size();) {
    size_t j = k + 1;
    uint64_t run = layout.ByteCounts[k];
    while (j < layout.Offsets.size() && uint64_t{layout.Offsets[k]} + run == layout.Offsets[j]) {
      run += layout.ByteCounts[j];
      ++j;
    }
    uint64_t at = out.Position();
    for (size_t m = k; m < j; ++m) {
      moved[m] = static_cast<uint32_t>(at);
      at += layout.ByteCounts[m];
    }
    copier.CopyRange(layout.Offsets[k], run);
    k = j;
  }
  const uint32_t ifd = copier.WriteIfd(dir, 0, &moved);
  const uint64_t after = out.Position();
  if (after > kMaxOffset) return false;
  const uint64_t link = writer.LastPointer();
  uint8_t b[4];
  PutLe32(b, ifd);
  out.Seek(link);
  out.Write(b, 4);
  out.Seek(after);
  writer.PageLinked(after - 4);
  return true;
}

std::unique_ptr<TIEPDFStreamObject> PdfImageFromTiffPage(const TTiffTagReader& r,
                                                         const TTiffPageLayout& layout,
                                                         int pdfCompression) {
  if (layout.Tiled || layout.Offsets.size() != 1 || layout.ByteCounts.size() != 1 ||
      layout.Width == 0 || layout.Height == 0 || layout.PlanarConfig != 1 ||
      layout.ByteCounts[0] == 0)
    return nullptr;
  const uint64_t size = layout.ByteCounts[0];
  if (uint64_t{layout.Offsets[0]} + size > r.StreamSize() - r.Base()) return nullptr;
  const bool g4 = pdfCompression == 2 && layout.Compression == 4 && layout.BitsPerSample == 1 &&
                  layout.SamplesPerPixel == 1 && layout.FillOrder == 1 &&
                  (layout.Photometric == 0 || layout.Photometric == 1 ||
                   (layout.Photometric == 2 && !layout.HasPhotometric));
  const bool jpeg =
      pdfCompression == 4 && layout.Compression == 7 && layout.BitsPerSample == 8 &&
      ((layout.SamplesPerPixel == 1 && layout.Photometric == 1) ||
       (layout.SamplesPerPixel == 3 && (layout.Photometric == 2 || layout.Photometric == 6)));
  if (!g4 && !jpeg) return nullptr;

  std::unique_ptr<TIEPDFStreamObject> image = NewImage();
  std::vector<uint8_t>& data = image->Data;
  data.resize(static_cast<size_t>(size));
  if (!r.ReadAt(layout.Offsets[0], data.data(), data.size())) return nullptr;
  TIEPDFDictionaryObject& d = image->Dictionary;
  if (g4) {
    d.Add("Filter", PdfName("CCITTFaxDecode"));
    auto parms = std::make_unique<TIEPDFDictionaryObject>();
    parms->Add("K", PdfNumber(-1));
    // The codes name runs of 1 bits; with BlackIsZero those are the white ones.
    parms->Add("BlackIs1", std::make_unique<TIEPDFBooleanObject>(layout.Photometric == 1));
    parms->Add("Columns", PdfNumber(layout.Width));
    parms->Add("Rows", PdfNumber(layout.Height));
    parms->Add("EndOfLine", std::make_unique<TIEPDFBooleanObject>(false));
    parms->Add("EncodedByteAlign", std::make_unique<TIEPDFBooleanObject>(false));
    parms->Add("EndOfBlock", std::make_unique<TIEPDFBooleanObject>(false));
    d.Add("DecodeParms", std::move(parms));
    d.Add("ColorSpace", PdfName("DeviceGray"));
    d.Add("BitsPerComponent", PdfNumber(1));
  } else {
    if (!layout.JpegTables.empty()) {
      // The tables stream is SOI, tables, EOI: its middle goes after the strip's SOI.
      const std::vector<uint8_t>& t = layout.JpegTables;
      if (t.size() < 4 || t[0] != 0xFF || t[1] != 0xD8 || data.size() < 2 || data[0] != 0xFF ||
          data[1] != 0xD8)
        return nullptr;
      size_t tablesEnd = t.size();
      if (t[tablesEnd - 2] == 0xFF && t[tablesEnd - 1] == 0xD9) tablesEnd -= 2;
      std::vector<uint8_t> merged;
      merged.reserve(tablesEnd + data.size());
      merged.insert(merged.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(tablesEnd));
      merged.insert(merged.end(), data.begin() + 2, data.end());
      data.swap(merged);
    }
    if (!JpegFrameMatches(data, layout)) return nullptr;
    d.Add("Filter", PdfName("DCTDecode"));
    if (layout.Photometric == 2) {
      auto parms = std::make_unique<TIEPDFDictionaryObject>();
      parms->Add("ColorTransform", PdfNumber(0));
      d.Add("DecodeParms", std::move(parms));
    }
    d.Add("ColorSpace", PdfName(layout.SamplesPerPixel == 1 ? "DeviceGray" : "DeviceRGB"));
    d.Add("BitsPerComponent", PdfNumber(8));
  }
  d.Add("Width", PdfNumber(layout.Width));
  d.Add("Height", PdfNumber(layout.Height));
  return image;
}

}  // namespace folivo
