// Folivo — multi-page TIFF editor.
// Files in the wild often end a run in the middle of the next row (runs cross
// row ends) and pad rows to an even byte count: both are accepted.
#include "formats/pcx.h"

#include <algorithm>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "formats/stream.h"

namespace folivo {

namespace {

// Compared with the file's first four bytes read little-endian; the page offset table follows
// them.
constexpr uint32_t kDcxMagic = 987654321;
// Upper bound on the number of table slots read; the table also ends at a zero entry.
constexpr int kDcxMaxPages = 1023;
constexpr int kHeaderBytes = 128;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Accepts marker byte 0x0A, version up to 5, encoding 0 or 1 and 1, 2, 4 or 8 bits per plane;
// nothing else in the header is checked here.
bool PlausibleHeader(const uint8_t* h) {
  return h[0] == 0x0A && h[1] <= 5 && h[2] <= 1 &&
         (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}

// Run-length decoder reading through a small buffer.
class TRunReader {
 public:
  // run_ and value_ survive between Fill calls, so a run left unfinished at the end of one line
  // continues into the next.
  explicit TRunReader(TStream& s) : s_(s) {}
  // Fills count bytes; false when the data ends first.
  bool Fill(uint8_t* out, size_t count) {
    while (count > 0) {
      if (run_ == 0) {
        int b = Next();
        if (b < 0) return false;
        // A byte with both top bits set is a count in its low six bits followed by the value byte;
        // e.g. 0xC3 0x55 gives three 0x55 bytes.
        if ((b & 0xC0) == 0xC0) {
          run_ = b & 0x3F;
          int v = Next();
          if (v < 0) return false;
          value_ = static_cast<uint8_t>(v);
        } else {
          run_ = 1;
          value_ = static_cast<uint8_t>(b);
        }
        // A count of 0 (byte 0xC0) has already consumed its value byte and yields nothing, so
        // decoding moves on to the next code.
        if (run_ == 0) continue;
      }
      size_t n = std::min<size_t>(run_, count);
      std::memset(out, value_, n);
      out += n;
      count -= n;
      run_ -= static_cast<int>(n);
    }
    return true;
  }

 private:
  // Reads the stream in 4096-byte blocks; returns -1 once a read returns nothing.
  int Next() {
    if (pos_ == len_) {
      len_ = s_.Read(buf_, sizeof buf_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return buf_[pos_++];
  }
  TStream& s_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  int run_ = 0;
  uint8_t value_ = 0;
};

}  // namespace

bool IsPcxStream(TStream& stream) {
  // The whole 128-byte header must be readable; the position is restored whether or not it is
  // plausible.
  const uint64_t at = stream.Position();
  uint8_t h[kHeaderBytes];
  bool ok = stream.Read(h, sizeof h) == sizeof h && PlausibleHeader(h);
  stream.Seek(at);
  return ok;
}

std::vector<uint32_t> DcxPageOffsets(TStream& stream) {
  std::vector<uint32_t> offsets;
  // Always starts at offset 0, so the table is looked for at the start of the stream.
  stream.Seek(0);
  uint8_t b[4];
  if (stream.Read(b, 4) != 4 || U32(b) != kDcxMagic) return offsets;
  const uint64_t size = stream.Size();
  for (int i = 0; i < kDcxMaxPages; ++i) {
    if (stream.Read(b, 4) != 4) break;
    uint32_t off = U32(b);
    if (off == 0) break;
    // An offset whose header would run past the end is skipped without ending the walk, so result
    // positions need not match table slots.
    if (off + uint64_t(kHeaderBytes) <= size) offsets.push_back(off);
  }
  return offsets;
}

void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals* params,
                   TIOProgress& progress) {
  // Freed first, so every failure path below returns with an empty bitmap.
  bitmap.FreeImage();
  const uint64_t start = stream.Position();
  uint8_t h[kHeaderBytes];
  if (stream.Read(h, sizeof h) != sizeof h || !PlausibleHeader(h)) {
    progress.Abort(TAbortReason::NotRecognised, static_cast<int64_t>(start));
    return;
  }
  const int bits = h[3];
  const int planes = h[65];
  const int bytesPerLine = U16(h + 66);
  // The window bounds are inclusive: xmin 0 and xmax 99 give a width of 100.
  const int xmin = U16(h + 4), ymin = U16(h + 6), xmax = U16(h + 8), ymax = U16(h + 10);
  if (xmax < xmin || ymax < ymin || planes < 1) {
    progress.Abort(TAbortReason::BadStructure, static_cast<int64_t>(start));
    return;
  }
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;
  const bool mono = bits == 1 && planes == 1;
  // These 16-colour layouts (1 bit in 2 to 4 planes, or packed 2 or 4 bits) are expanded to one
  // palette index byte per pixel.
  const bool sixteen =
      (bits == 1 && planes >= 2 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1);
  const bool indexed = bits == 8 && planes == 1;
  const bool rgb = bits == 8 && (planes == 3 || planes == 4);
  if (!(mono || sixteen || indexed || rgb)) {
    progress.Abort(TAbortReason::Unsupported, static_cast<int64_t>(start));
    return;
  }
  // One plane's line must hold width × bits bits: width 100 at 1 bit needs 13 bytes (104 bits), so
  // 12 is refused.
  if (int64_t(bytesPerLine) * 8 < int64_t(width) * bits) {
    progress.Abort(TAbortReason::BadStructure, static_cast<int64_t>(start));
    return;
  }
  const uint64_t lineBytes = uint64_t(bytesPerLine) * planes;
  const uint64_t available =
      stream.Size() > start + kHeaderBytes ? stream.Size() - start - kHeaderBytes : 0;
  // The coded lines count when they are wider than the stored pixels.
  const uint64_t pixelBits = mono ? 1 : rgb ? (planes == 4 ? 32 : 24) : 8;
  // Coded bits per pixel, rounded up: width 100 with three planes of 102 bytes gives 306 bytes,
  // 2448 bits, 25 bits per pixel, which exceeds the 24 stored and is used for the check.
  const uint64_t lineBits = (lineBytes * 8 + uint64_t(width) - 1) / uint64_t(width);
  if (const TAbortReason refused =
          PageAllocationCheck(uint64_t(width), uint64_t(height), std::max(pixelBits, lineBits),
                              available, TPageCoding::RunLength);
      refused != TAbortReason::None) {
    progress.Abort(refused, static_cast<int64_t>(start));
    return;
  }

  // The 256-colour palette sits in the file's last 769 bytes.
  TColorTriple palette[256];
  bool hasPalette256 = false;
  // The tail is taken from the end of the stream, not of this page; the triple is built in the
  // reverse of the file's red, green, blue order, as the writer stores it.
  if (indexed && stream.Size() >= start + kHeaderBytes + 769) {
    uint8_t tail[769];
    stream.Seek(stream.Size() - 769);
    if (stream.Read(tail, 769) == 769 && tail[0] == 0x0C) {
      hasPalette256 = true;
      for (int i = 0; i < 256; ++i)
        palette[i] = TColorTriple{tail[1 + 3 * i + 2], tail[1 + 3 * i + 1], tail[1 + 3 * i]};
    }
    // Returns to the coded data just after the header, which the tail read moved away from.
    stream.Seek(start + kHeaderBytes);
  }

  // 8-bit data without a trailing palette is read as gray; the 16-colour layouts become ie8p with
  // the header's palette.
  TPagePixelFormat format = mono ? ie1g : rgb ? ie24RGB : (indexed && !hasPalette256) ? ie8g : ie8p;
  bitmap.Allocate(width, height, format);
  if (format == ie8p) {
    bitmap.SetPaletteLength(256);
    if (indexed) {
      for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, palette[i]);
    } else {
      for (int i = 0; i < 16; ++i)
        bitmap.SetPaletteColor(i,
                               TColorTriple{h[16 + 3 * i + 2], h[16 + 3 * i + 1], h[16 + 3 * i]});
      // The header holds 16 triples from byte 16, so the length set to 256 above is cut back to
      // 16.
      bitmap.SetPaletteLength(16);
    }
  }
  // The fourth plane of a 32-bit file fills the alpha channel.
  TIEBitmap* alpha = rgb && planes == 4 ? bitmap.AlphaChannel() : nullptr;

  TRunReader runs(stream);
  std::vector<uint8_t> line(lineBytes);
  for (int y = 0; y < height; ++y) {
    if (progress.Aborting() || !runs.Fill(line.data(), line.size())) {
      // The offset reported is the stream position, which can lie past the bytes actually decoded
      // because the run reader reads ahead.
      progress.Abort(TAbortReason::Truncated, static_cast<int64_t>(stream.Position()));
      bitmap.FreeImage();
      return;
    }
    uint8_t* row = bitmap.GetScanline(y);
    if (mono) {
      // Copies only the bytes the row uses; padding bytes of the coded line are dropped.
      std::memcpy(row, line.data(), std::min<size_t>(bitmap.RowLength(), (width + 7) / 8));
    } else if (indexed) {
      std::memcpy(row, line.data(), width);
    } else if (rgb) {
      // The planes of one line follow each other, red then green then blue (then alpha), each
      // bytesPerLine long, and are stored in the row as blue, green, red.
      const uint8_t* r = line.data();
      const uint8_t* g = r + bytesPerLine;
      const uint8_t* b = g + bytesPerLine;
      for (int x = 0; x < width; ++x) {
        row[3 * x] = b[x];
        row[3 * x + 1] = g[x];
        row[3 * x + 2] = r[x];
      }
      if (alpha) std::memcpy(alpha->GetScanline(y), b + bytesPerLine, width);
    } else {
      for (int x = 0; x < width; ++x) {
        int index = 0;
        if (bits == 1) {
          for (int p = 0; p < planes; ++p)
            index |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p;
        } else {
          const int perByte = 8 / bits;
          index = (line[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
        }
        row[x] = static_cast<uint8_t>(index);
      }
    }
    // Bits past the width are set to 1; e.g. width 10 ORs 0x3F into byte 1.
    if (mono && width % 8) row[width / 8] |= static_cast<uint8_t>(0xFF >> (width % 8));
  }
  if (params) {
    params->Width = width;
    params->Height = height;
    // The 16-colour layouts report bits × planes, e.g. 1 bit in 4 planes gives 4.
    params->BitsPerSample = rgb ? 8 : mono ? 1 : indexed ? 8 : bits * planes;
    params->SamplesPerPixel = rgb ? planes : 1;
    const int dx = U16(h + 12), dy = U16(h + 14);
    // A resolution field of 0 or 1 is taken as 300 dpi.
    params->SetDpiX(dx > 1 ? dx : 300);
    params->SetDpiY(dy > 1 ? dy : 300);
  }
}

}  // namespace folivo

namespace folivo {

namespace {

void Put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Appends count bytes of line, run-length coded: runs of up to 63 equal
// bytes, and single bytes below 0xC0 as themselves.
void EncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 63 && line[i + run] == line[i]) ++run;
    // A single byte of 0xC0 or above would be read back as a count, so it gets a count of one:
    // 0xC5 is written as 0xC1 0xC5.
    if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
}

}  // namespace

bool WritePcxStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY) {
  const int width = bitmap.Width(), height = bitmap.Height();
  // Limits follow from the 16-bit window fields; the function refuses before writing anything, so
  // a refused page leaves the stream untouched.
  if (bitmap.IsEmpty() || width > 65535 || height > 65535) return false;
  const TIEBitmap* page = &bitmap;
  TIEBitmap converted;
  const TPagePixelFormat format = bitmap.PixelFormat();
  if (format != ie1g && format != ie8g && format != ie8p && format != ie24RGB) {
    converted.SetLocation(ieMemory);
    // Any other format is copied to a bitmap in memory and converted to ie24RGB, leaving the
    // caller's bitmap unchanged.
    converted.Assign(bitmap);
    converted.ConvertTo(ie24RGB);
    page = &converted;
  }
  const TPagePixelFormat kind = page->PixelFormat();
  const bool mono = kind == ie1g;
  const bool indexed = kind == ie8g || kind == ie8p;
  const int planes = mono || indexed ? 1 : 3;
  const int bits = mono ? 1 : 8;
  // Lines hold an even number of bytes.
  const int usedBytes = mono ? (width + 7) / 8 : width;
  // A mono width of 101 uses 13 bytes, padded to 14.
  const int bytesPerLine = usedBytes + (usedBytes & 1);

  uint8_t h[kHeaderBytes] = {};
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<uint8_t>(bits);
  // xmin and ymin stay 0, so the window spans 0 to width − 1 and the reader gets the same size
  // back.
  Put16(h + 8, width - 1);
  Put16(h + 10, height - 1);
  Put16(h + 12, std::clamp(dpiX, 1, 65535));
  Put16(h + 14, std::clamp(dpiY, 1, 65535));
  if (mono) std::memset(h + 19, 0xFF, 3);  // entry 0 black, entry 1 white
  h[65] = static_cast<uint8_t>(planes);
  Put16(h + 66, bytesPerLine);
  // The value written at byte 68 is 2 for ie8g pages and 1 for all others.
  Put16(h + 68, kind == ie8g ? 2 : 1);
  stream.Write(h, sizeof h);

  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * planes, 0);
  std::vector<uint8_t> out;
  out.reserve(line.size() * 2 + 64);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = page->GetScanline(y);
    if (mono) {
      std::memcpy(line.data(), row, usedBytes);
      // Padding bits and the padding byte are written as 1, matching what the reader stores beyond
      // the width.
      if (width % 8) line[usedBytes - 1] |= static_cast<uint8_t>(0xFF >> (width % 8));
      if (bytesPerLine > usedBytes) line[usedBytes] = 0xFF;
    } else if (indexed) {
      std::memcpy(line.data(), row, width);
    } else {
      uint8_t* r = line.data();
      uint8_t* g = r + bytesPerLine;
      uint8_t* b = g + bytesPerLine;
      for (int x = 0; x < width; ++x) {
        b[x] = row[3 * x];
        g[x] = row[3 * x + 1];
        r[x] = row[3 * x + 2];
      }
    }
    for (int p = 0; p < planes; ++p)
      EncodeLine(line.data() + static_cast<size_t>(p) * bytesPerLine, bytesPerLine, out);
    // Coded lines are gathered and written once they reach 64 KiB or at the last row, which keeps
    // the buffer bounded.
    if (out.size() >= 65536 || y == height - 1) {
      stream.Write(out.data(), out.size());
      out.clear();
    }
  }
  if (indexed) {
    uint8_t tail[769];
    tail[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
      // Gray pages get an identity ramp; ie8p entries beyond the palette length are written as
      // zero triples.
      TColorTriple c = kind == ie8g ? TColorTriple{uint8_t(i), uint8_t(i), uint8_t(i)}
                                    : page->GetPaletteColor(i);
      if (kind == ie8p && i >= page->PaletteLength()) c = TColorTriple{};
      tail[1 + 3 * i] = c.red;
      tail[2 + 3 * i] = c.green;
      tail[3 + 3 * i] = c.blue;
    }
    stream.Write(tail, sizeof tail);
  }
  return true;
}

TDcxWriter::TDcxWriter(TStream& stream) : stream_(stream), start_(stream.Position()) {
  // Reserves the magic plus kMaxPages + 1 zero slots, so even a full table keeps a zero entry
  // after it; offsets are counted from start_.
  std::vector<uint8_t> head(4 + 4 * (kMaxPages + 1), 0);
  head[0] = kDcxMagic & 0xFF;
  head[1] = (kDcxMagic >> 8) & 0xFF;
  head[2] = (kDcxMagic >> 16) & 0xFF;
  head[3] = (kDcxMagic >> 24) & 0xFF;
  stream_.Write(head.data(), head.size());
}

bool TDcxWriter::AddPage(const TIEBitmap& bitmap, int dpiX, int dpiY) {
  if (PageCount() >= kMaxPages) return false;
  // Each page is appended at the current end of the stream, whatever the stream's position was.
  const uint64_t at = stream_.Size();
  // Offsets are 32-bit: a page must start below 4 GiB.
  if (at - start_ > 0xFFFFFFFFu) return false;
  stream_.Seek(at);
  if (!WritePcxStream(stream_, bitmap, dpiX, dpiY)) return false;
  // The offset is recorded only after the page has been written, so a refused page takes no table
  // slot.
  offsets_.push_back(static_cast<uint32_t>(at - start_));
  return true;
}

void TDcxWriter::Finish() {
  const uint64_t end = stream_.Size();
  std::vector<uint8_t> table(4 * offsets_.size());
  for (size_t i = 0; i < offsets_.size(); ++i)
    for (int k = 0; k < 4; ++k) table[4 * i + k] = static_cast<uint8_t>(offsets_[i] >> (8 * k));
  // Fills the slots after the magic in page order; the unused slots keep their zeros and end the
  // table. The position goes back to the end so that more data can follow.
  stream_.Seek(start_ + 4);
  if (!table.empty()) stream_.Write(table.data(), table.size());
  stream_.Seek(end);
}

}  // namespace folivo
