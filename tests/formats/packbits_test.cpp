// Folivo — multi-page TIFF editor.
// Tests of PackBits row coding: packet choice, decoding rules, libtiff both ways.
#include "formats/packbits.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/stream.h"

namespace folivo {
namespace {

using TBytes = std::vector<uint8_t>;

// Encodes one row into a fresh memory stream and returns everything written, so each case compares
// the whole packet sequence produced for that row alone.
TBytes EncodeRow(const TBytes& row) {
  TMemoryStream stream;
  PackBitsEncodeRow(row.data(), row.size(), stream);
  return stream.Bytes();
}

TBytes Repeat(size_t count, uint8_t value) {
  return TBytes(count, value);
}

TBytes Ramp(size_t count) {
  TBytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Narrows through int8_t first so that a negative count becomes its two's-complement byte, e.g. -3
// becomes 0xFD, the form a repeat header takes in the stream.
TBytes Control(int value) {
  return {static_cast<uint8_t>(static_cast<int8_t>(value))};
}

// Copies count bytes from index from; nothing checks the bounds, so callers keep from + count
// within the vector.
TBytes Slice(const TBytes& bytes, size_t from, size_t count) {
  return TBytes(bytes.begin() + from, bytes.begin() + from + count);
}

// Pins the exact bytes the encoder picks, including where a run is too short for a repeat packet
// and where the 128-byte packet limit splits the output.
TEST(PackBitsEncoder, PacketChoice) {
  const TBytes ramp = Ramp(300);
  struct TCase {
    const char* Name;
    TBytes Row;
    TBytes Expected;
  };
  // A repeat packet holds at most 128 bytes, so 200 equal bytes become -127 (128 copies) then -71
  // (72 copies). 129 equal bytes leave one over, which goes out as literal header 0 plus the byte.
  // Runs of three stay inside the literal, so eight bytes make one literal with header 7. A
  // literal that is already full at 128 bytes forces the trailing pair into a second literal with
  // header 1.
  const std::vector<TCase> cases = {
      {"3 equal: literal", Repeat(3, 9), {2, 9, 9, 9}},
      {"4 equal: repeat", Repeat(4, 9), Join({Control(-3), {9}})},
      {"200 equal: 128 + 72", Repeat(200, 7), Join({Control(-127), {7}, Control(-71), {7}})},
      {"129 equal: 128 + literal 1", Repeat(129, 7), Join({Control(-127), {7}, {0, 7}})},
      {"300 distinct: 128 + 128 + 44", ramp,
       Join(
           {{127}, Slice(ramp, 0, 128), {127}, Slice(ramp, 128, 128), {43}, Slice(ramp, 256, 44)})},
      {"literal, run, literal",
       {1, 2, 5, 5, 5, 5, 5, 3},
       Join({{1, 1, 2}, Control(-4), {5}, {0, 3}})},
      {"short runs stay in the literal", {1, 1, 1, 2, 2, 3, 3, 3}, {7, 1, 1, 1, 2, 2, 3, 3, 3}},
      {"full literal before a short run", Join({Ramp(128), {200, 200}}),
       Join({{127}, Ramp(128), {1, 200, 200}})},
      {"empty row", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EncodeRow(c.Row), c.Expected);
  }
}

// Each case gives the source, the row length to fill, the bytes expected and where pos must stop,
// checking what the decoder consumes as well as what it produces.
TEST(PackBitsDecoder, Rules) {
  struct TCase {
    const char* Name;
    TBytes Source;
    size_t RowLength;
    TBytes Expected;  // the produced bytes
    size_t SourceEnd;
  };
  // -128 is a no-op header that consumes one byte, so pos ends at 3. The header -9 asks for 10
  // copies but fills only the 4 row bytes, and pos stops at 2, before the next packet. An
  // overshooting 6-byte literal yields 3 bytes yet consumes all six, leaving pos at 7. A repeat
  // header with nothing after it produces nothing but is still consumed.
  const std::vector<TCase> cases = {
      {"literal and repeat",
       Join({{2, 'a', 'b', 'c'}, Control(-2), {'z'}}),
       6,
       {'a', 'b', 'c', 'z', 'z', 'z'},
       6},
      {"-128 is skipped", Join({Control(-128), {0, 'q'}}), 1, {'q'}, 3},
      {"repeat overshoots the row",
       Join({Control(-9), {'x'}, {0, 'y'}}),
       4,
       {'x', 'x', 'x', 'x'},
       2},
      {"literal overshoots the row",
       {5, 'a', 'b', 'c', 'd', 'e', 'f', 0, 'g'},
       3,
       {'a', 'b', 'c'},
       7},
      {"literal cut by the data end", {5, 'a', 'b'}, 6, {'a', 'b'}, 3},
      {"repeat without its byte", Join({{0, 'a'}, Control(-3)}), 6, {'a'}, 3},
      {"no data", {}, 4, {}, 0},
      {"empty row reads nothing", {0, 'a'}, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // One guard byte of 0xEE past the row length reveals any write beyond the count the decoder
    // reports.
    TBytes row(c.RowLength + 1, 0xEE);
    size_t pos = 0;
    const size_t produced =
        PackBitsDecodeRow(c.Source.data(), c.Source.size(), pos, row.data(), c.RowLength);
    EXPECT_EQ(TBytes(row.begin(), row.begin() + produced), c.Expected);
    EXPECT_EQ(pos, c.SourceEnd);
    EXPECT_EQ(row[produced], 0xEE) << "nothing written beyond the produced bytes";
  }
}

// The packet rules applied one byte at a time, as the oracle of the encoder's word-wide scans.
TBytes ReferenceEncode(const TBytes& row) {
  TBytes out, literal;
  // Emits the pending literal with header size - 1, so 1 to 128 bytes map to 0 to 127, then
  // empties it. It returns early when the literal is empty, so it can be called before each repeat
  // and once at the end.
  auto flush = [&] {
    if (literal.empty()) return;
    out.push_back(static_cast<uint8_t>(literal.size() - 1));
    out.insert(out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  for (size_t pos = 0; pos < row.size();) {
    // Counts equal bytes from pos, capped at 128 and at the bytes left in the row.
    size_t run = 1;
    while (run < std::min<size_t>(row.size() - pos, 128) && row[pos + run] == row[pos]) ++run;
    // Only runs of 4 or more become repeat packets, with header 1 - run mapping 4..128 to
    // -3..-127. A shorter run gives up one byte to the literal; the next byte is measured again as
    // a run one shorter, so it stays literal as well.
    if (run >= 4) {
      flush();
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[pos]);
      pos += run;
    } else {
      // Flushes before a 129th byte would join, keeping literal packets at 128 bytes or fewer.
      if (literal.size() == 128) flush();
      literal.push_back(row[pos++]);
    }
  }
  flush();
  return out;
}

// The fixed seed makes every row repeatable, so a failure reported with its width, run and offset
// can be reproduced.
TEST(PackBitsEncoder, MatchesTheByteRulesAtEveryWidthAndRunPlacement) {
  // Runs of 3, 4, 5, 16, 17, 127..129, 255..257 placed at every offset within a
  // 16-byte block, in rows whose lengths are not multiples of 16 or 128.
  std::mt19937 random(11);
  const size_t runs[] = {1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 20, 127, 128, 129, 130, 255, 256, 257};
  for (size_t width : {1, 3, 4, 5, 18, 19, 20, 21, 35, 127, 128, 129, 131, 257, 1000}) {
    for (size_t run : runs) {
      for (size_t at = 0; at < 17 && at < width; ++at) {
        TBytes row(width);
        // Values 0 to 3 make chance runs of two or three common, so short runs appear next to the
        // planted run.
        for (auto& b : row) b = static_cast<uint8_t>(random() % 4);  // short chance runs too
        // Plants a run of the value 9, clipped at the row end when at + run passes the width.
        for (size_t i = at; i < std::min(width, at + run); ++i) row[i] = 9;
        SCOPED_TRACE(testing::Message() << "width " << width << " run " << run << " at " << at);
        ASSERT_EQ(EncodeRow(row), ReferenceEncode(row));
      }
    }
  }
  // Long literals of distinct neighbours, ending near the row end.
  for (size_t width : {127, 128, 129, 255, 256, 257, 300, 385}) {
    // Ramp bytes wrap at 256, but 255 is followed by 0, so no two neighbours are equal. Copying
    // the second-to-last byte into the last makes the row end in a pair that has to stay in the
    // literal.
    TBytes row = Ramp(width);
    row[width - 1] = row[width - 2];
    ASSERT_EQ(EncodeRow(row), ReferenceEncode(row)) << width;
  }
}

// Sixty rows are encoded back to back into one stream, then decoded in order with pos carried from
// call to call, so each row's packets must end exactly where the next row's begin.
TEST(PackBitsCodec, RoundTripRowByRow) {
  std::mt19937 random(5);
  TMemoryStream stream;
  std::vector<TBytes> rows;
  for (int r = 0; r < 60; ++r) {
    TBytes row(1 + random() % 700);
    // Runs of random length, some long, some single bytes.
    for (size_t i = 0; i < row.size();) {
      // Two times in three a run has length 1; otherwise it is 0 to 299, clipped to the bytes
      // left. A 0 is raised to 1 by the max below, so i always advances.
      const size_t run = std::min<size_t>(row.size() - i, random() % 3 ? 1 : random() % 300);
      std::fill(row.begin() + i, row.begin() + i + std::max<size_t>(run, 1),
                static_cast<uint8_t>(random()));
      i += std::max<size_t>(run, 1);
    }
    PackBitsEncodeRow(row.data(), row.size(), stream);
    rows.push_back(row);
  }
  const TBytes& code = stream.Bytes();
  size_t pos = 0;
  for (const auto& row : rows) {
    TBytes decoded(row.size());
    ASSERT_EQ(PackBitsDecodeRow(code.data(), code.size(), pos, decoded.data(), decoded.size()),
              row.size());
    ASSERT_EQ(decoded, row);
  }
  // After the last row, pos must equal the stream size, meaning no stray bytes were left behind.
  EXPECT_EQ(pos, code.size());
}

// ---------------------------------------------------------------------------
// libtiff as the oracle

constexpr int kWidth = 333;
constexpr int kHeight = 50;
constexpr int kRowsPerStrip = 16;

// Pixels alternate between blocks of 255 (30 columns by 7 rows) and pattern blocks. In the
// pattern, rows with y % 5 == 0 are random, and the other rows use x & 0xF0, which gives runs of
// 16 equal bytes.
TBytes GrayPage() {
  std::mt19937 random(8);
  TBytes page(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      page[y * kWidth + x] =
          (x / 30 + y / 7) % 2 ? 255 : static_cast<uint8_t>(y % 5 ? x & 0xF0 : random());
  return page;
}

// Returns nullptr when the file cannot be opened. Otherwise the caller must still write the strips
// and close the handle.
TIFF* CreateGray(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  return tif;
}

TEST(PackBitsLibtiff, LibtiffDecodesOurRows) {
  const TBytes page = GrayPage();
  const std::string path = ::testing::TempDir() + "packbits_ours.tif";
  TIFF* tif = CreateGray(path);
  ASSERT_NE(tif, nullptr);
  // Each strip is our encoding of up to 16 consecutive rows. The last strip holds only 2 rows,
  // since 50 = 3 × 16 + 2.
  for (int strip = 0, y = 0; y < kHeight; ++strip) {
    TMemoryStream stream;
    for (int r = 0; r < kRowsPerStrip && y < kHeight; ++r, ++y)
      PackBitsEncodeRow(page.data() + y * kWidth, kWidth, stream);
    ASSERT_GT(TIFFWriteRawStrip(tif, strip, stream.Bytes().data(), stream.Bytes().size()), 0);
  }
  TIFFClose(tif);

  tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // Sized for a full strip and reused for every strip. The last strip fills only 2 × 333 bytes of
  // it.
  TBytes strip(TIFFStripSize(tif));
  for (int s = 0, y = 0; y < kHeight; ++s, y += kRowsPerStrip) {
    const int rows = std::min(kRowsPerStrip, kHeight - y);
    // A size of -1 asks libtiff for the whole strip, so the result must equal rows × width
    // exactly.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, s, strip.data(), -1), rows * kWidth);
    EXPECT_TRUE(std::equal(strip.begin(), strip.begin() + rows * kWidth, page.begin() + y * kWidth))
        << "strip " << s;
  }
  TIFFClose(tif);
}

TEST(PackBitsLibtiff, WeDecodeLibtiffRows) {
  const TBytes page = GrayPage();
  const std::string path = ::testing::TempDir() + "packbits_libtiff.tif";
  TIFF* tif = CreateGray(path);
  ASSERT_NE(tif, nullptr);
  for (int s = 0, y = 0; y < kHeight; ++s, y += kRowsPerStrip) {
    const int rows = std::min(kRowsPerStrip, kHeight - y);
    ASSERT_GT(TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(page.data()) + y * kWidth,
                                    rows * kWidth),
              0);
  }
  TIFFClose(tif);

  tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // y advances only in the inner loop, one row at a time, across all strips.
  for (int s = 0, y = 0; y < kHeight; ++s) {
    TBytes raw(TIFFRawStripSize(tif, s));
    ASSERT_EQ(TIFFReadRawStrip(tif, s, raw.data(), raw.size()), static_cast<tmsize_t>(raw.size()));
    size_t pos = 0;
    for (int r = 0; r < kRowsPerStrip && y < kHeight; ++r, ++y) {
      TBytes row(kWidth);
      ASSERT_EQ(PackBitsDecodeRow(raw.data(), raw.size(), pos, row.data(), row.size()),
                static_cast<size_t>(kWidth));
      ASSERT_TRUE(std::equal(row.begin(), row.end(), page.begin() + y * kWidth)) << "row " << y;
    }
    // Each raw strip must be used up exactly by its rows.
    EXPECT_EQ(pos, raw.size());
  }
  TIFFClose(tif);
}

// Uses up to 399 random bytes and row lengths up to 299. Every call must stay inside the row and
// the source, and must move pos forward, so a caller that loops until the data ends always
// terminates.
TEST(PackBitsDecoder, RandomBytesStayInBounds) {
  std::mt19937 random(13);
  for (int i = 0; i < 500; ++i) {
    TBytes junk(random() % 400);
    for (auto& b : junk) b = static_cast<uint8_t>(random());
    const size_t rowLength = random() % 300;
    TBytes row(rowLength);
    size_t pos = 0;
    while (pos < junk.size()) {
      const size_t before = pos;
      const size_t produced =
          PackBitsDecodeRow(junk.data(), junk.size(), pos, row.data(), row.size());
      ASSERT_LE(produced, rowLength);
      ASSERT_LE(pos, junk.size());
      // A zero-length row reads nothing and leaves pos unchanged, so the loop stops here instead
      // of failing the progress check.
      if (rowLength == 0) break;
      ASSERT_GT(pos, before) << "every call consumes input";
    }
  }
}

}  // namespace
}  // namespace folivo
