// Folivo — multi-page TIFF editor.
// Writes the seed corpus of every fuzz target into the folder given: small
// TIFF pages of every compression, depth and layout (written by libtiff, the
// peer), PCX and DCX files, coded rows for the row decoders, settings files
// and clipboard bitmaps. The bad files of the test suite are seeds as well;
// CMake copies them beside these.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QByteArray>

#include "formats/bitmap.h"
#include "formats/ccitt.h"
#include "formats/lzw.h"
#include "formats/packbits.h"
#include "formats/stream.h"
#include "platform/clipboardraw.h"
#include "platform/export/jpeg2000writer.h"
#include "tests/formats/tifffixtures.h"

namespace fs = std::filesystem;
using folivo::test::TTiffFixturePage;

namespace {

// Root folder of the corpus, set once by main before any generator runs; Write builds every path
// beneath it.
fs::path gRoot;

// Creates the subfolder on every call, so the generators need no setup order; a file that cannot
// be opened throws, which main turns into exit code 1.
void Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(gRoot / folder);
  std::FILE* f = std::fopen((gRoot / folder / name).c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + name);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A 19 × 9 page at four rows per strip, so each seed has three strips and the last holds a single
// row; 19 is not a multiple of 8, so one-bit rows end in padding bits.
TTiffFixturePage Small() {
  TTiffFixturePage p;
  p.width = 19;
  p.height = 9;
  p.rowsPerStrip = 4;
  return p;
}

void TiffSeeds() {
  std::vector<std::pair<std::string, TTiffFixturePage>> pages;
  for (uint16_t c : {1, 2, 3, 4}) {
    TTiffFixturePage p = Small();
    p.bits = 1;
    p.photometric = 0;
    p.compression = c;
    pages.push_back({"bilevel_c" + std::to_string(c), p});
    if (c == 3) {
      p.t4Options = 1;
      pages.push_back({"bilevel_g3_2d", p});
      p.t4Options = 5;
      pages.push_back({"bilevel_g3_2d_fill", p});
    }
    if (c == 4) {
      p.fillOrder = 2;
      pages.push_back({"bilevel_g4_fill2", p});
    }
  }
  // For each compression there is a one-sample and a three-sample page, plus predictor variants
  // only for 5 and 8, planar variants for every three-sample page except compression 7, and tiled
  // variants for all but 32773.
  for (uint16_t c : {1, 5, 7, 8, 32773, 32946}) {
    for (uint16_t samples : {1, 3}) {
      TTiffFixturePage p = Small();
      p.samples = samples;
      p.photometric = samples == 3 ? 2 : 1;
      p.compression = c;
      const std::string base = "c" + std::to_string(c) + "_s" + std::to_string(samples);
      pages.push_back({base, p});
      if (c == 5 || c == 8) {
        TTiffFixturePage q = p;
        q.predictor = 2;
        pages.push_back({base + "_predictor", q});
      }
      if (c != 7 && samples == 3) {
        TTiffFixturePage q = p;
        q.planar = 2;
        pages.push_back({base + "_planar", q});
      }
      if (c != 32773) {
        TTiffFixturePage q = p;
        q.tileWidth = 16;
        q.tileLength = 16;
        pages.push_back({base + "_tiled", q});
      }
    }
  }
  for (uint16_t bits : {2, 4, 16}) {
    TTiffFixturePage p = Small();
    p.bits = bits;
    pages.push_back({"gray_b" + std::to_string(bits), p});
  }
  {
    TTiffFixturePage p = Small();
    p.photometric = 3;
    p.compression = 5;
    pages.push_back({"palette_lzw", p});
    p.bits = 4;
    pages.push_back({"palette_4bit", p});
  }
  {
    TTiffFixturePage p = Small();
    p.samples = 4;
    p.photometric = 2;
    p.extraSamples = 2;
    pages.push_back({"rgba", p});
    p.photometric = 5;
    p.extraSamples = -1;
    pages.push_back({"cmyk", p});
  }
  {
    TTiffFixturePage p = Small();
    p.samples = 3;
    p.photometric = 6;
    p.compression = 7;
    pages.push_back({"jpeg_ycbcr", p});
  }
  for (const auto& [name, page] : pages) {
    const std::vector<uint8_t> le = folivo::test::WriteTiffWithLibtiff({page}, false);
    Write("tiff", name + ".tif", le);
  }
  // Multi-page files in both byte orders.
  std::vector<TTiffFixturePage> three = {pages[3].second, pages[8].second, pages[12].second};
  // The indices follow the list order above: 3 is bilevel_g3_2d, 8 is c1_s1_tiled and 12 is c5_s1,
  // so adding or reordering pages before them changes what these files hold.
  Write("tiff", "three_pages_le.tif", folivo::test::WriteTiffWithLibtiff(three, false));
  Write("tiff", "three_pages_be.tif", folivo::test::WriteTiffWithLibtiff(three, true));
}

// PCX with run-length coded lines.
std::vector<uint8_t> Pcx(int w, int h, int bits, int planes, bool palette256) {
  // Bytes per plane line, rounded up to an even count: width 21 at one bit gives (21 + 15) / 16 =
  // 2, times 2 = 4 bytes.
  const int bytesPerLine = ((w * bits + 15) / 16) * 2;
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = static_cast<uint8_t>(bits);
  // Only the low byte of each 16-bit little-endian header field is set, so w and h must not exceed
  // 256 and the line length must stay below 256 bytes.
  b[8] = static_cast<uint8_t>(w - 1);
  b[10] = static_cast<uint8_t>(h - 1);
  b[12] = b[14] = 200;
  for (int i = 0; i < 48; ++i) b[16 + i] = static_cast<uint8_t>(i * 5);
  b[65] = static_cast<uint8_t>(planes);
  b[66] = static_cast<uint8_t>(bytesPerLine);
  b[68] = 1;
  for (int y = 0; y < h; ++y) {
    for (int p = 0; p < planes; ++p) {
      for (int x = 0; x < bytesPerLine;) {
        // The value is the same only within a group of three bytes and differs by 37 between
        // groups, so runs here are at most three long; 63 is the largest count the six low bits of
        // a run byte can hold.
        const uint8_t v = static_cast<uint8_t>((x / 3 + y + p) * 37);
        int run = 1;
        while (x + run < bytesPerLine && run < 63 &&
               static_cast<uint8_t>(((x + run) / 3 + y + p) * 37) == v)
          ++run;
        // A single byte with both top bits set would be read as a run count, so such a value is
        // written as a run of one; other single bytes go out bare.
        if (run > 1 || v >= 0xC0) b.push_back(static_cast<uint8_t>(0xC0 | run));
        b.push_back(v);
        x += run;
      }
    }
  }
  if (palette256) {
    b.push_back(0x0C);
    for (int i = 0; i < 768; ++i) b.push_back(static_cast<uint8_t>(i));
  }
  return b;
}

void PcxSeeds() {
  const std::vector<uint8_t> mono = Pcx(21, 5, 1, 1, false);
  const std::vector<uint8_t> sixteen = Pcx(13, 4, 1, 4, false);
  const std::vector<uint8_t> nibble = Pcx(9, 3, 4, 1, false);
  const std::vector<uint8_t> indexed = Pcx(11, 4, 8, 1, true);
  const std::vector<uint8_t> rgb = Pcx(7, 5, 8, 3, false);
  const std::vector<uint8_t> rgba = Pcx(6, 3, 8, 4, false);
  Write("pcx", "mono.pcx", mono);
  Write("pcx", "sixteen.pcx", sixteen);
  Write("pcx", "nibble.pcx", nibble);
  Write("pcx", "indexed.pcx", indexed);
  Write("pcx", "rgb.pcx", rgb);
  Write("pcx", "rgba.pcx", rgba);
  // DCX: magic, offsets, a 0 ending the table, then the pages.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A};
  const std::vector<const std::vector<uint8_t>*> parts = {&mono, &rgb, &indexed};
  // The first page starts after the 4-byte magic, three 4-byte offsets and the 4-byte zero: 4 + 4
  // × 4 = 20; each later offset adds the size of the page before it.
  uint32_t at = static_cast<uint32_t>(4 + 4 * (parts.size() + 1));
  for (const auto* part : parts) {
    for (int k = 0; k < 4; ++k) dcx.push_back(static_cast<uint8_t>(at >> (8 * k)));
    at += static_cast<uint32_t>(part->size());
  }
  for (int k = 0; k < 4; ++k) dcx.push_back(0);
  for (const auto* part : parts) dcx.insert(dcx.end(), part->begin(), part->end());
  Write("pcx", "three.dcx", dcx);
}

// Rows of a small page with text-like strokes, 1 = black (the encoders' convention).
std::vector<std::vector<uint8_t>> StrokeRows(int widthPx, int rows) {
  std::vector<std::vector<uint8_t>> out;
  for (int y = 0; y < rows; ++y) {
    // Rows are packed most significant bit first: 75 pixels take (75 + 7) / 8 = 10 bytes, the last
    // five bits unused.
    std::vector<uint8_t> row((widthPx + 7) / 8, 0);
    for (int x = 0; x < widthPx; ++x)
      if ((x / 5 + y / 3) % 4 == 0 || (x + y) % 17 == 0) row[x / 8] |= 0x80 >> (x % 8);
    out.push_back(row);
  }
  return out;
}

void CodecSeeds() {
  using namespace folivo;
  const int w = 75;
  const auto rows = StrokeRows(w, 12);
  // Each codec seed starts with four bytes: the codec number, 1 when fill is 2 and else 0, then
  // width minus one as big-endian 16 bits (74 gives 0x00 0x4A); the coded bytes follow.
  auto seed = [&](int codec, int fill, const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(codec), static_cast<uint8_t>(fill == 2),
                              static_cast<uint8_t>((w - 1) >> 8), static_cast<uint8_t>(w - 1)};
    b.insert(b.end(), coded.begin(), coded.end());
    Write("codecs", "codec" + std::to_string(codec) + "_fill" + std::to_string(fill) + ".bin", b);
  };
  for (int fill : {1, 2}) {
    TMemoryStream mh, g31, g32, g4;
    TCcittPending p1, p2, p4;
    std::vector<uint8_t> ref2, ref4;
    for (const auto& r : rows) {
      // Each encoder writes its own stream and keeps its own pending record, and the 2D and G4
      // encoders their own reference row, so the four codings never share state.
      EncodeMhRow(r.data(), w, mh, fill);
      EncodeG3Row1D(r.data(), w, g31, fill, p1);
      EncodeG3Row2D(r.data(), w, g32, fill, ref2, p2);
      EncodeG4Row(r.data(), w, g4, fill, ref4, p4);
    }
    // After the last row, each encoder that has a pending record gets a null row; the MH encoder
    // keeps none and gets no such call.
    EncodeG3Row1D(nullptr, w, g31, fill, p1);
    EncodeG3Row2D(nullptr, w, g32, fill, ref2, p2);
    EncodeG4Row(nullptr, w, g4, fill, ref4, p4);
    seed(0, fill, mh.Bytes());
    seed(1, fill, g31.Bytes());
    seed(2, fill, g32.Bytes());
    seed(3, fill, g4.Bytes());
  }
  // LZW and PackBits take bytes: the row width is in bytes for them.
  TMemoryStream lzw, packbits;
  TLzwEncodeState* state = nullptr;
  for (const auto& r : rows) {
    std::vector<uint8_t> bytes(w);
    // The index is (x / 8) & 7, since / binds tighter than &, so only the first eight of each
    // row's ten bytes feed these values, offset by x / 9.
    for (int x = 0; x < w; ++x) bytes[x] = static_cast<uint8_t>(r[x / 8 & 7] + x / 9);
    // The state pointer starts null and goes to every call, so all twelve rows form one LZW
    // stream; PackBits codes each row on its own.
    LzwCompressor(bytes.data(), bytes.size(), lzw, state);
    PackBitsEncodeRow(bytes.data(), bytes.size(), packbits);
  }
  LzwCompressor(nullptr, 0, lzw, state);
  seed(4, 1, lzw.Bytes());
  seed(5, 1, packbits.Bytes());
}

void IniSeeds() {
  auto text = [](const std::string& name, const std::string& s) {
    Write("ini", name, std::vector<uint8_t>(s.begin(), s.end()));
  };
  text("settings.ini",
       "[Parameter]\r\nLastDir=/home/user/scans\r\nSkinEnable=1\r\nZoom=$64\r\n"
       "Width=-12\r\n\r\n[HistoryMenu]\r\nFile0=/tmp/a.tif\r\nFile1=/tmp/b.tif\r\n");
  text("pdf.ini", "[PDF]\nPaper=4\nCompression=2\nTitle=扫描文件\nAuthor=\n[Resize]\nW=0x10\n");
  // "扫描" in GB18030: a file brought from Windows.
  text("gb18030.ini", std::string("[Parameter]\nLastDir=\xC9\xA8\xC3\xE8\n"));
  // Malformed lines: a key before any section, spaces around names and values, an unclosed
  // bracket, a line of only =, an empty section name and a key without =.
  text("odd.ini", "no section=1\n[ spaced ]\n key = value \n[Parameter\n=\n[]\nk\n");
}

void ClipboardSeeds() {
  using namespace folivo;
  auto seed = [](const std::string& name, TIEBitmap& b) {
    const QByteArray bytes = SerializeBitmap(b);
    Write("clipboard", name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  for (TPagePixelFormat f : {ie1g, ie8g, ie8p, ie24RGB}) {
    TIEBitmap b(7, 3, f);
    b.Fill(0x5A);
    if (f == ie8p) b.SetPaletteLength(4);
    seed(std::string(PixelFormatName(f)) + ".raw", b);
  }
  TIEBitmap alpha(5, 2, ie24RGB);
  alpha.Fill(0x33);
  alpha.AlphaChannel()->Fill(0x80);
  seed("ie24RGB_alpha.raw", alpha);
}

void Jpeg2000Seeds() {
  using namespace folivo;
  for (TPagePixelFormat f : {ie1g, ie8g, ie24RGB}) {
    TIEBitmap b(13, 7, f);
    for (int y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.GetScanline(y);
      for (int i = 0; i < b.RowLength(); ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 7);
    }
    if (f == ie24RGB) b.AlphaChannel()->Fill(0x40);
    for (auto container : {TJpeg2000Container::Jp2, TJpeg2000Container::CodeStream}) {
      TMemoryStream s;
      if (!WriteJpeg2000Stream(s, b, container)) throw std::runtime_error("JPEG 2000 seed");
      Write("jpeg2000",
            std::string(PixelFormatName(f)) +
                (container == TJpeg2000Container::Jp2 ? ".jp2" : ".j2k"),
            s.Bytes());
    }
  }
}

// A DNG of 32 × 32 16-bit sensor samples behind an RGGB colour filter
// (libraw takes nothing under 22 pixels a side).
void CameraRawSeeds() {
  using E = folivo::test::TTiffBuilder::TEntry;
  for (bool big : {false, true}) {
    folivo::test::TTiffBuilder b(big);
    // The strip starts where the builder's bytes end, so its offset entry points straight at the
    // samples pushed next.
    const uint32_t data = static_cast<uint32_t>(b.Size());
    for (int i = 0; i < 32 * 32; ++i) {
      // Sample values run from 1000 to 3999; sample 31 is 1000 + 3007 mod 3000 = 1007. Each is
      // stored in the file's byte order.
      const uint16_t v = static_cast<uint16_t>(1000 + (i * 97) % 3000);
      if (big) {
        b.bytes.push_back(static_cast<uint8_t>(v >> 8));
        b.bytes.push_back(static_cast<uint8_t>(v));
      } else {
        b.bytes.push_back(static_cast<uint8_t>(v));
        b.bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
    const uint32_t make = static_cast<uint32_t>(b.Size());
    for (char c : std::string("Folivo\0")) b.bytes.push_back(static_cast<uint8_t>(c));
    // Inline arrays are laid out as the file's byte order reads them.
    auto bytes4 = [big](uint8_t a, uint8_t c, uint8_t d, uint8_t e) {
      // Either way the bytes land in the file as a, c, d, e: big-endian writes the high byte
      // first, little-endian the low byte first.
      return big ? uint32_t{a} << 24 | uint32_t{c} << 16 | uint32_t{d} << 8 | e
                 : uint32_t{e} << 24 | uint32_t{d} << 16 | uint32_t{c} << 8 | a;
    };
    const uint32_t twoByTwo = big ? (2u << 16 | 2u) : (2u << 16 | 2u);
    // The strip byte count 2048 is 32 × 32 samples of two bytes each; both string entries point at
    // the same bytes at make.
    std::vector<E> e = {{254, 4, 1, 0},
                        {256, 3, 1, 32},
                        {257, 3, 1, 32},
                        {258, 3, 1, 16},
                        {259, 3, 1, 1},
                        {262, 3, 1, 32803},
                        {271, 2, 7, make},
                        {273, 4, 1, data},
                        {277, 3, 1, 1},
                        {278, 3, 1, 32},
                        {279, 4, 1, 2048},
                        {33421, 3, 2, twoByTwo},
                        {33422, 1, 4, bytes4(0, 1, 1, 2)},
                        {50706, 1, 4, bytes4(1, 4, 0, 0)},
                        {50708, 2, 7, make}};
    b.Put32At(4, static_cast<uint32_t>(b.Ifd(e)));
    Write("cameraraw", big ? "rggb_be.dng" : "rggb_le.dng", b.bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  gRoot = argv[1];
  // Generators run in a fixed order and stop at the first exception; a wrong argument count exits
  // with 2, any std::exception with 1 after printing its message.
  try {
    TiffSeeds();
    PcxSeeds();
    CodecSeeds();
    IniSeeds();
    ClipboardSeeds();
    Jpeg2000Seeds();
    CameraRawSeeds();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
