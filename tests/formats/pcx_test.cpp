// Folivo — multi-page TIFF editor.
// PCX and DCX: layouts decoded to the right pixels, hostile bytes never crash.
#include "formats/pcx.h"

#include <gtest/gtest.h>

#include <random>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "tifffixtures.h"

namespace folivo {
namespace {

// Writes a 16-bit value low byte first, the byte order the header fields below use.
void Put16(std::vector<uint8_t>& b, size_t at, int v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

// A PCX file: planes[y][plane] holds bytesPerLine bytes; written with the
// format's run-length code, the 256-colour palette appended when given.
std::vector<uint8_t> MakePcx(int w, int h, int bits, int planes, int bytesPerLine,
                             const std::vector<std::vector<uint8_t>>& rows,
                             const std::vector<uint8_t>* palette256 = nullptr) {
  // The header is 128 bytes, all zero except the fields set below. Pixel data is appended straight
  // after it.
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = bits;
  // The header stores the last pixel index, so width and height go in minus one.
  Put16(b, 8, w - 1);
  Put16(b, 10, h - 1);
  // The reader takes these two fields as the resolution; the palette test below expects 200 back.
  Put16(b, 12, 200);
  Put16(b, 14, 200);
  for (int i = 0; i < 16; ++i) {  // header palette: gray ramp
    b[16 + 3 * i] = b[17 + 3 * i] = b[18 + 3 * i] = i * 17;
  }
  b[65] = planes;
  Put16(b, 66, bytesPerLine);
  Put16(b, 68, 1);
  // Rows are encoded one after another, so for several planes the caller lists each line's planes
  // in order.
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size();) {
      size_t run = 1;
      while (i + run < row.size() && row[i + run] == row[i] && run < 63) ++run;
      // A single byte of 0xC0 or above is written as a run of one, or it would read as a count.
      // For example, the row 0, 200, 255, 0 encodes as 00, C1 C8, C1 FF, 00.
      if (run > 1 || row[i] >= 0xC0) {
        b.push_back(0xC0 | run);
        b.push_back(row[i]);
      } else {
        b.push_back(row[i]);
      }
      i += run;
    }
  }
  // The 256-colour palette follows a 0x0C marker byte as 768 bytes, three per entry.
  if (palette256) {
    b.push_back(0x0C);
    b.insert(b.end(), palette256->begin(), palette256->end());
  }
  return b;
}

TEST(PcxTest, EightBitPaletteAndRgbPlanes) {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[3 * i] = i;            // red
    pal[3 * i + 1] = 255 - i;  // green
    pal[3 * i + 2] = 7;        // blue
  }
  // 3 × 2, indexes 0, 200, 255 / 1, 2, 3 (row length padded to 4).
  auto file = MakePcx(3, 2, 8, 1, 4, {{0, 200, 255, 0}, {1, 2, 3, 0}}, &pal);
  // Parameters are passed here, so the resolution from the header can be checked.
  TMemoryStream s(file);
  TIEBitmap bmp;
  TIOParamsVals params;
  TIOProgress progress;
  ReadPcxStream(s, bmp, &params, progress);
  ASSERT_FALSE(progress.Aborting());
  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  ASSERT_EQ(bmp.PixelFormat(), ie8p);
  EXPECT_EQ(bmp.GetScanline(0)[1], 200);
  EXPECT_EQ(bmp.GetScanline(1)[2], 3);
  // Entry 200 has red 200, green 255 − 200 = 55 and blue 7. The expected triple lists blue first.
  EXPECT_EQ(bmp.GetPaletteColor(200), (TColorTriple{7, 55, 200}));
  EXPECT_EQ(params.DpiX(), 200);

  // 2 × 1 in three planes: red row, green row, blue row.
  auto rgb = MakePcx(2, 1, 8, 3, 2, {{10, 20}, {30, 40}, {50, 60}});
  TMemoryStream s2(rgb);
  TIEBitmap color;
  TIOProgress p2;
  // Parameters may be null; the read still fills the bitmap.
  ReadPcxStream(s2, color, nullptr, p2);
  ASSERT_FALSE(p2.Aborting());
  ASSERT_EQ(color.PixelFormat(), ie24RGB);
  // Three planes become one 24-bit scanline stored blue, green, red per pixel. So pixel 0 is 50,
  // 30, 10, and byte 5 is pixel 1's red.
  const uint8_t* px = color.GetScanline(0);
  EXPECT_EQ(px[0], 50);  // blue of pixel 0
  EXPECT_EQ(px[1], 30);
  EXPECT_EQ(px[2], 10);
  EXPECT_EQ(px[5], 20);  // red of pixel 1
}

// Ten pixels need two bytes. The second byte's top two bits hold pixels 8 and 9, so only those
// bits are compared.
TEST(PcxTest, BilevelKeepsOneAsWhite) {
  auto file = MakePcx(10, 1, 1, 1, 2, {{0xF0, 0x40}});
  TMemoryStream s(file);
  TIEBitmap bmp;
  TIOProgress progress;
  ReadPcxStream(s, bmp, nullptr, progress);
  ASSERT_FALSE(progress.Aborting());
  ASSERT_EQ(bmp.PixelFormat(), ie1g);
  EXPECT_EQ(bmp.GetScanline(0)[0], 0xF0);
  EXPECT_EQ(bmp.GetScanline(0)[1] & 0xC0, 0x40);
}

// At 8 bits and one plane the header claims 3.6e9 bytes of pixels against a few bytes of data. The
// read must abort with PageTooLarge before allocating and leave the bitmap empty.
TEST(PcxTest, RefusesSizesTheFileCannotHold) {
  // A header claiming 60000 × 60000 with a few bytes of data.
  auto file = MakePcx(60000, 60000, 8, 1, 60000, {{1, 2, 3}});
  TMemoryStream s(file);
  TIEBitmap bmp;
  TIOProgress progress;
  ReadPcxStream(s, bmp, nullptr, progress);
  EXPECT_TRUE(progress.Aborting());
  EXPECT_EQ(progress.AbortReason(), TAbortReason::PageTooLarge);
  EXPECT_TRUE(bmp.IsEmpty());
}

TEST(PcxTest, PagesOverTheMemoryLimitAreRefused) {
  std::vector<std::vector<uint8_t>> rows(200, std::vector<uint8_t>(300, 7));
  auto file = MakePcx(300, 200, 8, 1, 300, rows);
  // The page needs 300 × 200 = 60000 bytes. A limit of exactly 60000 still fits, 59999 is refused
  // with MemoryLimit, and 0 is expected to refuse nothing.
  for (uint64_t limit : {uint64_t{0}, uint64_t{60000}, uint64_t{59999}}) {
    test::TPageMemoryLimitScope scope(limit);
    TMemoryStream s(file);
    TIEBitmap bmp;
    TIOProgress progress;
    ReadPcxStream(s, bmp, nullptr, progress);
    const bool over = limit == 59999;  // the page takes 300 × 200 bytes
    EXPECT_EQ(progress.AbortReason(), over ? TAbortReason::MemoryLimit : TAbortReason::None)
        << limit;
    EXPECT_EQ(bmp.IsEmpty(), over) << limit;
  }
}

TEST(PcxTest, DcxTableGivesThePages) {
  auto page = MakePcx(2, 1, 8, 3, 2, {{1, 2}, {3, 4}, {5, 6}});
  // A 4-byte identifier is followed by a table of 4-byte little-endian page offsets. The table is
  // zero-filled, and the first page starts right after it.
  std::vector<uint8_t> dcx(4 * 1024 + 8, 0);
  dcx[0] = 0xB1;
  dcx[1] = 0x68;
  dcx[2] = 0xDE;
  dcx[3] = 0x3A;  // 987654321
  uint32_t first = static_cast<uint32_t>(dcx.size());
  uint32_t second = first + static_cast<uint32_t>(page.size());
  for (int i = 0; i < 4; ++i) {
    dcx[4 + i] = (first >> (8 * i)) & 0xFF;
    dcx[8 + i] = (second >> (8 * i)) & 0xFF;
  }
  // These bytes form the offset 0x7F0000FF, far past the end of the file.
  dcx[12] = 0xFF;  // a third offset beyond the file: dropped
  dcx[15] = 0x7F;
  dcx.insert(dcx.end(), page.begin(), page.end());
  dcx.insert(dcx.end(), page.begin(), page.end());
  TMemoryStream s(dcx);
  EXPECT_EQ(DcxPageOffsets(s), (std::vector<uint32_t>{first, second}));
}

// Every read must either abort or yield a non-empty bitmap, whatever the bytes.
TEST(PcxTest, MutatedFilesNeverCrash) {
  std::vector<uint8_t> pal(768, 9);
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 40; ++y) {
    std::vector<uint8_t> r(40);
    for (int x = 0; x < 40; ++x) r[x] = static_cast<uint8_t>((x * y) ^ (x + y));
    rows.push_back(r);
  }
  // The seeds cover 8-bit with palette, 1-bit and 4-bit, where 320 and 80 pixels both fill 40
  // bytes per line. The last seed has three planes over 13 lines, using 39 rows.
  const auto seeds = {MakePcx(40, 40, 8, 1, 40, rows, &pal), MakePcx(320, 40, 1, 1, 40, rows),
                      MakePcx(80, 40, 4, 1, 40, rows),
                      MakePcx(40, 13, 8, 3, 40, std::vector(rows.begin(), rows.begin() + 39))};
  // A fixed seed makes every run mutate the same bytes, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> file = seed;
      int changes = 1 + rng() % 8;
      for (int i = 0; i < changes; ++i) {
        // Half of the changes land in the 128-byte header, where sizes and layout are read.
        size_t at = (rng() % 2) ? rng() % 128 : rng() % file.size();
        file[at] = static_cast<uint8_t>(rng());
      }
      // One file in five is also cut short at a random length.
      if (rng() % 5 == 0) file.resize(rng() % file.size());
      TMemoryStream s(file);
      TIEBitmap bmp;
      TIOProgress progress;
      ReadPcxStream(s, bmp, nullptr, progress);
      if (!progress.Aborting()) {
        EXPECT_FALSE(bmp.IsEmpty());
      }
    }
  }
}

// Our writer through our reader: every layout comes back with the same
// pixels; runs longer than 63 bytes and bytes of 0xC0 and above (which must
// be written as runs) are in every row.
TEST(PcxTest, WrittenPagesReadBack) {
  // Each case pairs a pixel format with a width that is odd or not a multiple of 8, so partial
  // bytes and padding are exercised.
  struct TCase {
    const char* Name;
    TPagePixelFormat Format;
    int Width;
  };
  const TCase cases[] = {{"bilevel, odd width", ie1g, 77},
                         {"gray", ie8g, 130},
                         {"palette", ie8p, 67},
                         {"colour", ie24RGB, 131},
                         {"16-bit gray as colour", ie16g, 9}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIEBitmap page;
    page.Allocate(c.Width, 5, c.Format);
    if (c.Format == ie8p) {
      page.SetPaletteLength(256);
      for (int i = 0; i < 256; ++i)
        page.SetPaletteColor(i, TColorTriple{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    }
    for (int y = 0; y < 5; ++y) {
      uint8_t* row = page.GetScanline(y);
      // The first 70 bytes of each row are one value of 0xC5 or above, which forces a run longer
      // than 63 of bytes that must be encoded as runs.
      for (int i = 0; i < page.RowLength(); ++i)
        row[i] = static_cast<uint8_t>(i < 70 ? 0xC5 + y : i * 37 + y);
    }
    TMemoryStream stream;
    ASSERT_TRUE(WritePcxStream(stream, page, 150, 75));
    stream.Seek(0);
    TIEBitmap back;
    TIOParamsVals params;
    TIOProgress progress;
    ReadPcxStream(stream, back, &params, progress);
    ASSERT_FALSE(progress.Aborting());
    EXPECT_EQ(params.DpiX(), 150);
    EXPECT_EQ(params.DpiY(), 75);
    TIEBitmap want;
    want.Assign(page);
    // A 16-bit gray page is written as colour, so it is compared with its 24-bit conversion.
    if (c.Format == ie16g) want.ConvertTo(ie24RGB);
    if (c.Format == ie8g) {
      ASSERT_EQ(back.PixelFormat(), ie8p);  // the gray ramp comes back as a palette
      back.ConvertTo(ie8g);
    }
    ASSERT_EQ(back.PixelFormat(), want.PixelFormat());
    ASSERT_EQ(back.Width(), c.Width);
    // Only the bytes holding pixels are compared. For example, 77 bilevel pixels use (77 + 7) / 8
    // = 10 bytes.
    const size_t used = (size_t(c.Width) * want.BitCount() + 7) / 8;
    for (int y = 0; y < 5; ++y) {
      std::vector<uint8_t> a(want.GetScanline(y), want.GetScanline(y) + used);
      std::vector<uint8_t> b(back.GetScanline(y), back.GetScanline(y) + used);
      if (c.Format == ie1g) {  // pad bits of the last byte are white in the file
        // With width 77, 77 % 8 = 5 real bits remain in the last byte, and 0xFF >> 5 sets the
        // other three bits on both sides.
        a.back() |= static_cast<uint8_t>(0xFF >> (c.Width % 8));
        b.back() |= static_cast<uint8_t>(0xFF >> (c.Width % 8));
      }
      EXPECT_EQ(a, b) << "row " << y;
    }
    if (c.Format == ie8p) EXPECT_EQ(back.GetPaletteColor(200), page.GetPaletteColor(200));
  }
}

// The writer puts a DCX header and page table ahead of the pages, then fills in each page's
// offset. Reading the table back must give both pages.
TEST(PcxTest, DcxWriterFillsTheTable) {
  TMemoryStream stream;
  TDcxWriter dcx(stream);
  TIEBitmap a, b;
  a.Allocate(10, 4, ie1g);
  a.Fill(0);
  b.Allocate(3, 2, ie24RGB);
  b.Fill(0x123456);
  ASSERT_TRUE(dcx.AddPage(a, 200, 200));
  ASSERT_TRUE(dcx.AddPage(b, 300, 300));
  dcx.Finish();
  const std::vector<uint32_t> offsets = DcxPageOffsets(stream);
  ASSERT_EQ(offsets.size(), 2u);
  // The first page starts after the 4-byte identifier and the 1024 four-byte table entries.
  EXPECT_EQ(offsets[0], 4u + 4 * 1024);
  for (size_t i = 0; i < 2; ++i) {
    stream.Seek(offsets[i]);
    TIEBitmap page;
    TIOProgress progress;
    ReadPcxStream(stream, page, nullptr, progress);
    ASSERT_FALSE(progress.Aborting());
    EXPECT_EQ(page.Width(), i == 0 ? 10 : 3);
  }
  TIEBitmap empty;
  // A bitmap with nothing allocated is refused with false rather than written as a page.
  EXPECT_FALSE(dcx.AddPage(empty, 1, 1));
}

}  // namespace
}  // namespace folivo
