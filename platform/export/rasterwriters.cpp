// Folivo — multi-page TIFF editor.
#include "platform/export/rasterwriters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "platform/export/writerpage.h"

namespace folivo {

namespace {

// Appends the low 16 bits little-endian and drops higher bits, for example 0x1234 gives 34 12.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Appends all 32 bits little-endian, low byte first.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Output is gathered in blocks of this size before it goes to the stream.
constexpr size_t kFlushBytes = 1 << 16;

// Writes the buffer once it reaches kFlushBytes, or whatever remains when force is set. Each
// writer forces on the last row it emits, otherwise the tail of the image would never reach the
// stream.
void Flush(TStream& stream, std::vector<uint8_t>& out, bool force) {
  if (out.size() >= kFlushBytes || (force && !out.empty())) {
    stream.Write(out.data(), out.size());
    out.clear();
  }
}

// Rounds to the nearest pixel per metre, for example 300 dpi gives 11811.02 + 0.5, which truncates
// to 11811. A dpi of zero or less writes 0.
uint32_t PixelsPerMetre(int dpi) {
  return dpi > 0 ? static_cast<uint32_t>(dpi / 0.0254 + 0.5) : 0;
}

}  // namespace

bool WriteBmpStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY,
                    TBmpHeader header) {
  if (bitmap.IsEmpty()) return false;
  const bool os2 = header == TBmpHeader::Os2;
  const int w = bitmap.Width(), h = bitmap.Height();
  // The OS/2 header stores width and height in 16 bits, so larger pages are refused before
  // anything is written.
  if (os2 && (w > 65535 || h > 65535)) return false;
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  const TPagePixelFormat kind = view.Format();
  // ie8g and ie8p fall to 8 bits here, since TWriterPage leaves only four formats.
  const int bits = kind == ie1g ? 1 : kind == ie24RGB ? 24 : 8;
  // Palette entries follow the header: 2 for 1 bit, 256 for 8 bits, none for 24 bits.
  const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  const int entryBytes = os2 ? 3 : 4;
  const uint32_t infoBytes = os2 ? 12 : 40;
  // rowBytes is the stored row length including padding. The bytes past the used pixel bytes are
  // zero-filled below.
  const int64_t rowBytes = RowLengthFor(w, bits);
  const int64_t imageBytes = rowBytes * h;
  // The pixel offset counts the 14-byte file header, the info header and the palette. For example,
  // a Windows 8-bit file gives 14 + 40 + 256 × 4 = 1078, and an OS/2 1-bit file gives 14 + 12 + 2
  // × 3 = 32.
  const int64_t offBits = 14 + infoBytes + int64_t(colours) * entryBytes;
  // The file size field is 32 bits, so a larger file is refused before anything is written.
  if (offBits + imageBytes > 0xFFFFFFFFll) return false;

  std::vector<uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  // The fields are the file size, two reserved 16-bit fields written as one zero, and the offset
  // of the pixel data.
  Put32(head, static_cast<uint32_t>(offBits + imageBytes));
  Put32(head, 0);
  Put32(head, static_cast<uint32_t>(offBits));
  Put32(head, infoBytes);
  if (os2) {
    Put16(head, w);
    Put16(head, h);
    Put16(head, 1);
    Put16(head, bits);
  } else {
    Put32(head, w);
    Put32(head, h);  // positive: rows bottom-up
    Put16(head, 1);
    Put16(head, bits);
    Put32(head, 0);  // BI_RGB
    Put32(head, static_cast<uint32_t>(imageBytes));
    Put32(head, PixelsPerMetre(dpiX));
    Put32(head, PixelsPerMetre(dpiY));
    // Colours used, then 0 for "all colours important".
    Put32(head, colours);
    Put32(head, 0);
  }
  for (int i = 0; i < colours; ++i) {
    TColorTriple c;
    if (bits == 1) {
      const uint8_t v = i ? 255 : 0;  // bit 1 is white, as the page keeps it
      c = {v, v, v};
    } else if (kind == ie8g) {
      c = {uint8_t(i), uint8_t(i), uint8_t(i)};
    } else if (i < page.PaletteLength()) {
      c = page.GetPaletteColor(i);
    }
    // Entries are stored blue, green, red. The Windows header adds a fourth zero byte per entry
    // and OS/2 does not, which matches entryBytes above.
    head.push_back(c.blue);
    head.push_back(c.green);
    head.push_back(c.red);
    if (!os2) head.push_back(0);
  }
  stream.Write(head.data(), head.size());

  std::vector<uint8_t> out;
  // The reserve fits a full block plus one more row, so appending a row never reallocates before a
  // flush.
  out.reserve(kFlushBytes + rowBytes);
  // used counts the bytes that hold pixels, for example w = 10 at 1 bit gives 2 bytes, and the
  // rest of rowBytes is padding.
  const int64_t used = (int64_t(w) * bits + 7) / 8;
  // Rows go bottom-up to match the positive height, so y == 0 is the last row and forces the final
  // flush.
  for (int y = h - 1; y >= 0; --y) {
    const uint8_t* row = page.GetScanline(y);
    out.insert(out.end(), row, row + used);
    out.resize(out.size() + (rowBytes - used), 0);
    Flush(stream, out, y == 0);
  }
  return true;
}

bool WritePnmStream(TStream& stream, const TIEBitmap& bitmap, TPnmKind kind) {
  if (bitmap.IsEmpty()) return false;
  TWriterPage view(bitmap);
  // page may be redirected to the converted bilevel copy below. The copy lives in this function,
  // so the pointer stays valid until return.
  const TIEBitmap* page = &view.Page();
  TIEBitmap bilevel;
  if (kind == TPnmKind::Auto)
    kind = view.Format() == ie1g   ? TPnmKind::Pbm
           : view.Format() == ie8g ? TPnmKind::Pgm
                                   : TPnmKind::Ppm;
  // A bilevel request on a non-ie1g page converts a memory copy to ie1g, leaving the caller's
  // bitmap unchanged.
  if (kind == TPnmKind::Pbm && view.Format() != ie1g) {
    bilevel.SetLocation(ieMemory);
    bilevel.Assign(*page);
    bilevel.ConvertTo(ie1g);
    page = &bilevel;
  }
  const int w = page->Width(), h = page->Height();
  // For example, a 640×480 colour page gives "P6\n640 480\n255\n". P4 carries no maxval line.
  const std::string head = std::string(kind == TPnmKind::Pbm   ? "P4"
                                       : kind == TPnmKind::Pgm ? "P5"
                                                               : "P6") +
                           "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                           (kind == TPnmKind::Pbm ? "" : "255\n");
  stream.Write(head.data(), head.size());
  // Output row sizes: PBM packs 8 pixels per byte (w = 10 gives 2 bytes), PGM uses one byte per
  // pixel and PPM three.
  const size_t rowOut = kind == TPnmKind::Pbm   ? (w + 7) / 8
                        : kind == TPnmKind::Pgm ? w
                                                : 3 * size_t(w);
  std::vector<uint8_t> out;
  out.reserve(kFlushBytes + rowOut);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page->GetScanline(y);
    // The row is appended in place and filled through dst, so there is no per-row temporary
    // buffer.
    const size_t at = out.size();
    out.resize(at + rowOut);
    uint8_t* dst = out.data() + at;
    if (kind == TPnmKind::Pbm) {
      // PBM's 1 is black.
      for (size_t i = 0; i < rowOut; ++i) dst[i] = static_cast<uint8_t>(~row[i]);
      // Padding bits past the last pixel were inverted to 1 as well, so they are cleared. For
      // example, w = 10 leaves w % 8 = 2, and 0xFF << 6 truncates to 0xC0, keeping the two pixel
      // bits.
      if (w % 8) dst[rowOut - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    } else {
      for (int x = 0; x < w; ++x) {
        const TColorTriple c = PixelColor(*page, row, x);
        if (kind == TPnmKind::Pgm) {
          // ie8g rows are copied directly. Other pages go through their RGB colour and Luminance,
          // so an ie1g page comes out as 0 or 255.
          dst[x] = page->PixelFormat() == ie8g
                       ? row[x]
                       : static_cast<uint8_t>(Luminance(c.red, c.green, c.blue));
        } else {
          dst[3 * x] = c.red;
          dst[3 * x + 1] = c.green;
          dst[3 * x + 2] = c.blue;
        }
      }
    }
    Flush(stream, out, y == h - 1);
  }
  return true;
}

namespace {

// Appends the run-length packets of one row of count pixels of size bytes each.
void TgaPackets(const uint8_t* pixels, int count, int size, std::vector<uint8_t>& out) {
  // Two pixels are equal when all size bytes match.
  auto same = [&](int a, int b) {
    return std::memcmp(pixels + a * size, pixels + b * size, size) == 0;
  };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    // A run packet is the header 0x80 | (run − 1) followed by one pixel, for example five equal
    // pixels give 0x84 and one pixel.
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), pixels + i * size, pixels + (i + 1) * size);
      i += run;
      continue;
    }
    // A raw packet ends where two equal pixels begin.
    int raw = 1;
    // Tracing pixels A B C C: the run at A is 1. The raw packet grows to include B, then stops
    // because C equals the next C. This emits 0x01 A B, and the next pass emits 0x81 C.
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1)))
      ++raw;
    out.push_back(static_cast<uint8_t>(raw - 1));
    out.insert(out.end(), pixels + i * size, pixels + (i + raw) * size);
    i += raw;
  }
}

}  // namespace

bool WriteTgaStream(TStream& stream, const TIEBitmap& bitmap) {
  if (bitmap.IsEmpty() || bitmap.Width() > 65535 || bitmap.Height() > 65535) return false;
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  const TIEBitmap* alpha = view.Alpha();
  const TPagePixelFormat kind = view.Format();
  const bool gray = kind == ie1g || kind == ie8g;
  const bool mapped = kind == ie8p;
  // Bytes per pixel: 1 for gray and palette indices, 4 with alpha worth writing, otherwise 3.
  const int size = gray || mapped ? 1 : alpha ? 4 : 3;
  const int w = page.Width(), h = page.Height();

  std::vector<uint8_t> head;
  head.push_back(0);               // no image id
  head.push_back(mapped ? 1 : 0);  // colour map present
  // The run-length image types: 11 for gray, 9 for colour-mapped, 10 for true colour.
  head.push_back(gray ? 11 : mapped ? 9 : 10);
  Put16(head, 0);                   // first map entry
  Put16(head, mapped ? 256 : 0);    // map length
  head.push_back(mapped ? 24 : 0);  // bits per map entry
  // The x and y origin are both zero.
  Put16(head, 0);
  Put16(head, 0);
  Put16(head, w);
  Put16(head, h);
  // The pixel depth is 8, 24 or 32 bits.
  head.push_back(static_cast<uint8_t>(8 * size));
  // Bit 0x20 puts the origin at the top left, so rows go out from y = 0 downward. The 8 declares
  // the alpha bits of a 32-bit pixel.
  head.push_back(static_cast<uint8_t>(0x20 | (size == 4 ? 8 : 0)));  // top-left origin, alpha bits
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      // Missing palette entries are written as black, and the full 256-entry map is stored blue,
      // green, red.
      const TColorTriple c = i < page.PaletteLength() ? page.GetPaletteColor(i) : TColorTriple{};
      head.push_back(c.blue);
      head.push_back(c.green);
      head.push_back(c.red);
    }
  }
  stream.Write(head.data(), head.size());

  // line holds one row in output layout, because TgaPackets compares whole pixels of size bytes.
  std::vector<uint8_t> line(size_t(w) * size);
  std::vector<uint8_t> out;
  // The reserve adds twice a row, since raw packets add one header byte per 128 pixels on top of
  // the row.
  out.reserve(kFlushBytes + 2 * line.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page.GetScanline(y);
    if (kind == ie1g) {
      // ie1g bits expand to 0 or 255 to fit the 8-bit gray type.
      for (int x = 0; x < w; ++x) line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    } else if (size == 1) {
      std::memcpy(line.data(), row, w);
    } else if (size == 3) {
      std::memcpy(line.data(), row, size_t(w) * 3);
    } else {
      // Each colour pixel is followed by the alpha byte at the same position in the alpha
      // scanline.
      const uint8_t* a = alpha->GetScanline(y);
      for (int x = 0; x < w; ++x) {
        std::memcpy(&line[4 * size_t(x)], row + 3 * size_t(x), 3);
        line[4 * size_t(x) + 3] = a[x];
      }
    }
    TgaPackets(line.data(), w, size, out);
    Flush(stream, out, y == h - 1);
  }
  // The footer has zero extension and developer-area offsets, then the signature and its
  // terminating NUL, 26 bytes in all.
  static const uint8_t footer[26] = {0,   0,   0,   0,   0,   0,   0,   0,   'T',
                                     'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N',
                                     '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
  stream.Write(footer, sizeof footer);
  return true;
}

}  // namespace folivo
