// Folivo — multi-page TIFF editor.
// Tag reading, the IFD chain and hostile files.
#include "formats/tiffreader.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "formats/stream.h"
#include "tifffixtures.h"

namespace folivo {
namespace {

using test::TTiffBuilder;
using E = TTiffBuilder::TEntry;

// Builds a page of 8 × 2 gray pixels (uncompressed) at the end of b.
std::vector<E> GrayPage(TTiffBuilder& b, std::vector<E> extra = {}) {
  // The 16 data bytes 0, 16, ..., 240 come before the IFD that Ifd writes later: two rows of 8 in
  // one strip.
  const uint32_t data = static_cast<uint32_t>(b.Size());
  for (int i = 0; i < 16; ++i) b.bytes.push_back(static_cast<uint8_t>(i * 16));
  std::vector<E> e = {{256, 3, 1, 8}, {257, 3, 1, 2}, {258, 3, 1, 8},
                      {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, data},
                      {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, 16}};
  e.insert(e.end(), extra.begin(), extra.end());
  // TIFF requires entries in ascending tag order, so extras are sorted in; an extra whose tag is
  // already present is added beside it, not put in its place.
  std::sort(e.begin(), e.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  return e;
}

// pages starts at -1 so a read that never sets it shows; reason and offset record why and where a
// read aborted.
struct TRead {
  TIEBitmap bitmap;
  TIOParamsVals params;
  int pages = -1;
  bool aborted = false;
  TAbortReason reason = TAbortReason::None;
  int64_t offset = -1;
};

// The page to read goes into params before the call, and the abort state is copied out of progress
// afterwards, since progress lives only in this call.
std::unique_ptr<TRead> Read(const std::vector<uint8_t>& bytes, int index = 0,
                            bool paramsOnly = false) {
  auto r = std::make_unique<TRead>();
  TByteViewStream s(bytes.data(), bytes.size());
  TIOProgress progress;
  r->params.SetImageIndex(index);
  ReadTiffStream(&r->bitmap, s, r->pages, false, true, false, nullptr, paramsOnly, progress,
                 &r->params);
  r->aborted = progress.Aborting();
  r->reason = progress.AbortReason();
  r->offset = progress.AbortOffset();
  return r;
}

// Chains of n pages linked in the order given by next (index of the next
// page, -1 = 0 offset, -2 = an offset past the end, -3 = the page itself).
std::vector<uint8_t> Chain(const std::vector<int>& next, bool big = false) {
  TTiffBuilder b(big);
  std::vector<size_t> at;
  // Each page gets its own GrayPage data and an IFD with link 0, so every offset is known before
  // linking.
  for (size_t i = 0; i < next.size(); ++i) at.push_back(b.Ifd(GrayPage(b), 0));
  for (size_t i = 0; i < next.size(); ++i) {
    // The link field follows the entry count and its 12-byte entries; GrayPage has 9 entries, so
    // it is at + 2 + 108. The count is read in the file's byte order, hence the two forms.
    const size_t link = at[i] + 2 + 12 * (b.bytes[at[i]] | b.bytes[at[i] + 1] << 8);
    const size_t linkBig = at[i] + 2 + 12 * (b.bytes[at[i]] << 8 | b.bytes[at[i] + 1]);
    const size_t l = big ? linkBig : link;
    uint32_t v = 0;
    if (next[i] >= 0) v = static_cast<uint32_t>(at[next[i]]);
    // 100 bytes past the end of the file.
    if (next[i] == -2) v = static_cast<uint32_t>(b.Size() + 100);
    if (next[i] == -3) v = static_cast<uint32_t>(at[i]);
    b.Put32At(l, v);
  }
  // The chain starts at page 0.
  b.Put32At(4, static_cast<uint32_t>(at[0]));
  return b.bytes;
}

TEST(TiffChain, EndsOnEveryEndCondition) {
  struct TCase {
    const char* name;
    std::vector<int> next;
    int pages;
  };
  // Each distinct IFD counts once: {1, 2, 3, 1} visits 0, 1, 2, 3 and stops when page 3 links back
  // to page 1, giving 4; in the last case page 1's link points past the end, giving 2.
  const TCase cases[] = {
      {"three", {1, 2, -1}, 3},
      {"last points to itself", {1, 2, -3}, 3},
      {"cycle through three", {1, 2, 0}, 3},
      {"cycle back to the second", {1, 2, 3, 1}, 4},
      {"next past the end", {1, -2, 0}, 2},
  };
  for (const TCase& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
      const std::vector<uint8_t> file = Chain(c.next, big);
      auto r = Read(file, 0, true);
      EXPECT_FALSE(r->aborted);
      EXPECT_EQ(r->pages, c.pages);
      EXPECT_EQ(r->params.ImageCount(), c.pages);
      // libtiff is compared only on chains whose first two links are 1 and 2, which leaves out the
      // past-the-end case.
      if (c.next[0] == 1 && c.next[1] == 2) {
        EXPECT_EQ(test::LibtiffPageCount(file), c.pages);
      }
    }
  }
}

TEST(TiffChain, PageBeyondTheChainDecodesNothingAndFailsNothing) {
  // Page index 5 in a chain of 3.
  auto r = Read(Chain({1, 2, -1}), 5);
  EXPECT_FALSE(r->aborted);
  EXPECT_EQ(r->pages, 3);
  EXPECT_TRUE(r->bitmap.IsEmpty());
}

TEST(TiffChain, PagesAreCountedWithoutParameters) {
  const std::vector<uint8_t> file = Chain({1, 2, -1});
  TByteViewStream s(file.data(), file.size());
  TIOProgress progress;
  int pages = 0;
  // Null bitmap and params: only the page count is wanted.
  ReadTiffStream(nullptr, s, pages, false, false, false, nullptr, false, progress, nullptr);
  EXPECT_EQ(pages, 3);
  EXPECT_FALSE(progress.Aborting());
}

TEST(TiffHeader, ByteOrderMarkDecidesAndVersionIsNotChecked) {
  std::vector<uint8_t> file = Chain({-1});
  // Byte 2 holds the version; only the byte-order mark decides.
  file[2] = 0x2B;  // BigTIFF's 43 and garbage alike
  auto r = Read(file);
  EXPECT_FALSE(r->aborted);
  EXPECT_EQ(r->bitmap.Width(), 8);
  file[0] = 'X';
  // An unknown byte-order mark aborts and counts 0 pages.
  EXPECT_TRUE(Read(file)->aborted);
  EXPECT_EQ(Read(file)->pages, 0);
  // A first IFD offset of 0 is no failure, and no page.
  std::vector<uint8_t> empty = {'I', 'I', 42, 0, 0, 0, 0, 0};
  r = Read(empty);
  EXPECT_FALSE(r->aborted);
  EXPECT_EQ(r->pages, 0);
}

TEST(TiffHeader, BigEndianTwinReadsTheSame) {
  test::TTiffFixturePage p;
  p.samples = 3;
  p.photometric = 2;
  p.compression = 32773;
  // PackBits pages; page 1 is read from both byte orders.
  auto le = test::DecodeWithFolivo(test::WriteTiffWithLibtiff({p, p}, false), 1);
  auto be = test::DecodeWithFolivo(test::WriteTiffWithLibtiff({p, p}, true), 1);
  ASSERT_TRUE(le->ok && be->ok);
  EXPECT_TRUE(le->params.TiffLittleEndian);
  EXPECT_FALSE(be->params.TiffLittleEndian);
  EXPECT_EQ(be->pageCount, 2);
  for (int y = 0; y < le->bitmap.Height(); ++y)
    ASSERT_EQ(0, std::memcmp(le->bitmap.GetScanline(y), be->bitmap.GetScanline(y), 3 * 67));
  EXPECT_EQ(le->params.DpiX(), be->params.DpiX());
  // 100 is the YResolution the fixtures write.
  EXPECT_EQ(be->params.DpiY(), 100);
}

TEST(TiffTags, ResolutionWithUnits) {
  struct TCase {
    const char* name;
    uint32_t num, den, unit;  // num 0: no tags
    double exact;
    int dpi;
  };
  const TCase cases[] = {{"absent", 0, 0, 2, 300.0, 300},
                         {"inch", 150, 1, 2, 150.0, 150},
                         {"centimetre", 11811, 100, 3, 299.9994, 299},
                         {"zero denominator counts as 1", 72, 0, 2, 72.0, 72},
                         {"no unit (1) as inch", 96, 1, 1, 96.0, 96}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTiffBuilder b;
    // The rational sits at offset 8, numerator then denominator, and X and Y both point at it.
    const uint32_t rat = static_cast<uint32_t>(b.Size());
    b.U32(c.num);
    b.U32(c.den);
    // ResolutionUnit is always written, even in the absent case.
    std::vector<E> extra = {{296, 3, 1, c.unit}};
    if (c.num) extra.insert(extra.end(), {{282, 5, 1, rat}, {283, 5, 1, rat}});
    b.Put32At(4, static_cast<uint32_t>(b.Ifd(GrayPage(b, extra))));
    auto r = Read(b.bytes, 0, true);
    EXPECT_NEAR(r->params.ExactDpiX(), c.exact, 1e-9);
    EXPECT_EQ(r->params.DpiX(), c.dpi);
    EXPECT_EQ(r->params.DpiY(), c.dpi);
  }
}

TEST(TiffTags, UnequalBitsPerSampleFail) {
  TTiffBuilder b;
  const uint32_t bps = static_cast<uint32_t>(b.Size());
  b.U16(8);
  b.U16(8);
  b.U16(16);
  std::vector<E> e = GrayPage(b);
  for (E& x : e) {
    // Three SHORTs 8, 8, 16 stored at bps, with SamplesPerPixel raised to 3 to match.
    if (x.tag == 258) x = {258, 3, 3, bps};
    if (x.tag == 277) x.value = 3;
  }
  b.Put32At(4, static_cast<uint32_t>(b.Ifd(e)));
  // Even a params-only read aborts, so the check happens while tags are read.
  EXPECT_TRUE(Read(b.bytes, 0, true)->aborted);
}

TEST(TiffTags, TextsPageNumberAndCompressionMapping) {
  TTiffBuilder b;
  const uint32_t name = static_cast<uint32_t>(b.Size());
  // DocumentName with its NUL, 7 bytes, stored apart.
  for (char c : std::string("Letter\0", 7)) b.bytes.push_back(static_cast<uint8_t>(c));
  const uint32_t xp = static_cast<uint32_t>(b.Size());
  // XPTitle is UTF-16 little-endian: 3 units, 6 bytes.
  for (char16_t c : std::u16string(u"标题X")) {
    b.bytes.push_back(static_cast<uint8_t>(c));
    b.bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // PageName's 3 bytes fit inline, and little-endian order gives 'P', 'g', 0; PageNumber's two
  // SHORTs inline give 2 then 9.
  b.Put32At(4, static_cast<uint32_t>(b.Ifd(GrayPage(b, {{269, 2, 7, name},
                                                        {285, 2, 3, 'P' | 'g' << 8},
                                                        {297, 3, 2, 2 | 9 << 16},
                                                        {40091, 1, 6, xp},
                                                        {266, 3, 1, 2},
                                                        {274, 3, 1, 6}}))));
  auto r = Read(b.bytes, 0, true);
  EXPECT_EQ(r->params.TiffDocumentName, "Letter");
  EXPECT_EQ(r->params.TiffPageName, "Pg");  // the NUL inside the entry is not text
  EXPECT_EQ(r->params.TiffPageNumber, 2);
  EXPECT_EQ(r->params.TiffPageCount, 9);
  EXPECT_EQ(r->params.Metadata.XPTitle, u"标题X");
  EXPECT_EQ(r->params.TiffFillOrder, 2);
  EXPECT_EQ(r->params.Orientation, 6);
  EXPECT_EQ(r->params.TiffCompression, tcNone);
  EXPECT_EQ(r->params.TiffPhotometric, tpBlackIsZero);

  // No PageNumber: both 0.
  EXPECT_EQ(Read(Chain({-1}), 0, true)->params.TiffPageNumber, 0);
}

TEST(TiffTags, BilevelRgbWithFaxCodesIsWhiteIsZero) {
  test::TTiffFixturePage p;
  p.bits = 1;
  p.photometric = 0;
  p.compression = 4;
  std::vector<uint8_t> file = test::WriteTiffWithLibtiff({p}, false);
  auto reference = test::DecodeWithFolivo(file);
  // Rewrite PhotometricInterpretation 0 → 2 in place.
  TTiffBuilder probe;
  // The first IFD, read little-endian since the fixture is written with bigEndian false.
  const uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  const int n = file[ifd] | file[ifd + 1] << 8;
  for (int i = 0; i < n; ++i) {
    uint8_t* e = &file[ifd + 2 + 12 * i];
    // e[8] is the low byte of the SHORT value in little-endian order, so 0 becomes 2.
    if ((e[0] | e[1] << 8) == 262) e[8] = 2;
  }
  auto r = test::DecodeWithFolivo(file);
  ASSERT_TRUE(r->ok);
  EXPECT_EQ(r->params.TiffPhotometric, tpWhiteIsZero);
  for (int y = 0; y < r->bitmap.Height(); ++y)
    ASSERT_EQ(0, std::memcmp(r->bitmap.GetScanline(y), reference->bitmap.GetScanline(y), 9));
}

TEST(TiffTags, ExifAndGpsFieldsAreCopied) {
  TTiffBuilder b;
  // The EXIF IFD lands at 8; its 4-byte DateTimeOriginal fits inline as 'a', 'b', 0, 0.
  const uint32_t exif =
      static_cast<uint32_t>(b.Ifd({{33434, 5, 1, 0}, {36867, 2, 4, 'a' | 'b' << 8}, {1, 3, 1, 5}}));
  const uint32_t gps =
      static_cast<uint32_t>(b.Ifd({{0, 1, 4, 0x00000302}, {5, 1, 1, 1}, {30, 3, 1, 1}}));
  b.Put32At(4,
            static_cast<uint32_t>(b.Ifd(GrayPage(b, {{34665, 4, 1, exif}, {34853, 4, 1, gps}}))));
  auto r = Read(b.bytes, 0, true);
  EXPECT_TRUE(r->params.HasExifData);
  const auto& md = r->params.Metadata;
  ASSERT_EQ(md.ExifTags.size(), 2u);  // tag 1 is not an EXIF field that is kept
  // Tag 33434 comes first in the IFD, so the date is expected at [1].
  EXPECT_EQ(md.ExifTags[1].Tag, 36867);
  EXPECT_EQ(md.ExifTags[1].Bytes, (std::vector<uint8_t>{'a', 'b', 0, 0}));
  ASSERT_EQ(md.GpsTags.size(), 2u);  // GPS tags 0..26 and 29 only
  EXPECT_EQ(md.GpsTags[0].Bytes, (std::vector<uint8_t>{2, 3, 0, 0}));
}

// EXIF entries that all point at one large value would copy it once each:
// what a page keeps stays within the file's size (plus a small allowance),
// and the first copies are kept whole.
TEST(TiffTags, EntriesSharingOneValueDoNotMultiplyIt) {
  TTiffBuilder b;
  const uint32_t blob = static_cast<uint32_t>(b.Size());
  constexpr uint32_t kBlobBytes = 200000;
  for (uint32_t i = 0; i < kBlobBytes; ++i) b.bytes.push_back(static_cast<uint8_t>(i * 7));
  std::vector<TTiffBuilder::TEntry> entries;
  // 300 entries each naming the same 200000 bytes would copy 60,000,000 bytes if each were kept
  // whole.
  for (int k = 0; k < 300; ++k) entries.push_back({37520, 7, kBlobBytes, blob});
  const uint32_t exif = static_cast<uint32_t>(b.Ifd(entries));
  b.Put32At(4, static_cast<uint32_t>(b.Ifd(GrayPage(b, {{34665, 4, 1, exif}}))));
  auto r = Read(b.bytes, 0, true);
  ASSERT_FALSE(r->aborted);
  const auto& tags = r->params.Metadata.ExifTags;
  uint64_t kept = 0;
  for (const TTagValue& t : tags) kept += t.Bytes.size();
  // The total kept is bounded by the file's size plus the reader's slack.
  EXPECT_LE(kept, b.bytes.size() + TTiffTagReader::kMetadataSlackBytes);
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(tags[0].Bytes.size(), kBlobBytes);
  // The blob's last byte, (199999 × 7) mod 256, shows the first copy is complete.
  EXPECT_EQ(tags[0].Bytes[kBlobBytes - 1], static_cast<uint8_t>((kBlobBytes - 1) * 7));
}

TEST(TiffTags, SubIfdSelection) {
  TTiffBuilder b;
  // The sub-IFD is a 4 × 1 page.
  const uint32_t data = static_cast<uint32_t>(b.Size());
  b.bytes.insert(b.bytes.end(), {1, 2, 3, 4});
  // A 4 × 1 8-bit gray page at offset 12, after its 4 data bytes.
  const uint32_t sub = static_cast<uint32_t>(b.Ifd({{256, 3, 1, 4},
                                                    {257, 3, 1, 1},
                                                    {258, 3, 1, 8},
                                                    {262, 3, 1, 1},
                                                    {273, 4, 1, data},
                                                    {279, 4, 1, 4}}));
  b.Put32At(4, static_cast<uint32_t>(b.Ifd(GrayPage(b, {{330, 4, 1, sub}}))));
  // Without TiffSubIndex the main 8 × 2 page is read.
  auto main = Read(b.bytes);
  EXPECT_EQ(main->bitmap.Width(), 8);
  auto r = std::make_unique<TRead>();
  TByteViewStream s(b.bytes.data(), b.bytes.size());
  TIOProgress progress;
  // Sub-index 0 picks the first SubIFDs entry; the page count stays 1, the main chain.
  r->params.TiffSubIndex = 0;
  ReadTiffStream(&r->bitmap, s, r->pages, false, true, false, nullptr, false, progress, &r->params);
  EXPECT_FALSE(progress.Aborting());
  EXPECT_EQ(r->pages, 1);
  EXPECT_EQ(r->bitmap.Width(), 4);
  EXPECT_EQ(r->bitmap.GetScanline(0)[6], 3);  // blue, green, red of the third pixel
}

TEST(TiffTags, LookAtMolliSixteenBitIsShiftedByFour) {
  TTiffBuilder b;
  const uint32_t data = static_cast<uint32_t>(b.Size());
  // One 16-bit sample 0x0ABC at offset 8.
  b.U16(0x0ABC);
  const uint32_t soft = static_cast<uint32_t>(b.Size());
  // These 17 characters plus the NUL are the 18 bytes of the Software entry.
  for (char c : std::string("Look@Molli v1.1 x")) b.bytes.push_back(static_cast<uint8_t>(c));
  b.bytes.push_back(0);
  b.Put32At(4, static_cast<uint32_t>(b.Ifd({{256, 3, 1, 1},
                                            {257, 3, 1, 1},
                                            {258, 3, 1, 16},
                                            {262, 3, 1, 1},
                                            {273, 4, 1, data},
                                            {279, 4, 1, 2},
                                            {305, 2, 18, soft}})));
  auto r = Read(b.bytes);
  ASSERT_FALSE(r->aborted);
  // Shifted left by four the sample is 0xABC0, whose high byte is 0xAB; the high byte of 0x0ABC
  // unshifted would be 0x0A.
  EXPECT_EQ(r->bitmap.GetScanline(0)[0], 0xAB);
}

TEST(TiffStrips, ZeroByteCountReadsToTheEndOfTheFile) {
  TTiffBuilder b;
  const uint32_t ifd = static_cast<uint32_t>(b.Size());
  // The data follows the IFD: 8 + 2 + 12 × 9 + 4 = 122. The IFD starts at 8, already even, so Ifd
  // adds no pad and this offset holds.
  const uint32_t data = ifd + 2 + 12 * 9 + 4;
  b.Ifd({{256, 3, 1, 8},
         {257, 3, 1, 2},
         {258, 3, 1, 8},
         {259, 3, 1, 1},
         {262, 3, 1, 1},
         {273, 4, 1, data},
         {277, 3, 1, 1},
         {278, 3, 1, 2},
         {279, 4, 1, 0}});
  b.Put32At(4, ifd);
  // Appended after the IFD, so the end of the file is the end of the strip.
  for (int i = 0; i < 16; ++i) b.bytes.push_back(static_cast<uint8_t>(i * 16));
  auto r = Read(b.bytes);
  ASSERT_FALSE(r->aborted);
  // Row 1, pixel 7 is data byte 15, which holds 15 × 16 = 240; the index is 3 × 7 because output
  // rows are 24-bit.
  EXPECT_EQ(r->bitmap.GetScanline(1)[3 * 7], 0xF0);
}

// Whether byte i of a little-endian libtiff file lies in its first IFD
// (libtiff puts it before or after the data).
bool InFirstIfd(const std::vector<uint8_t>& f, size_t i) {
  const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24;
  const size_t n = f[ifd] | f[ifd + 1] << 8;
  // The IFD spans 2 + 12n + 4 = 6 + 12n bytes.
  return i < 8 || (i >= ifd && i < ifd + 6 + 12 * n);
}

// Old-style JPEG: the interchange stream alone, and headers apart from the strip.
std::vector<uint8_t> EncodeJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates out with malloc, so it is released with free once copied.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(w * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Red 8x, green 8y, blue 128: at (10, 8) that is 80, 64, 128, the values checked below.
      row[3 * x] = static_cast<uint8_t>(x * 8);
      row[3 * x + 1] = static_cast<uint8_t>(y * 8);
      row[3 * x + 2] = 128;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

TEST(TiffOldJpeg, BothPathsDecode) {
  const std::vector<uint8_t> jpeg = EncodeJpeg(24, 16);
  // Where the entropy-coded data starts: after the SOS segment.
  size_t sos = 2;
  // Walks JPEG segments from after SOI: each length is big-endian and counts its own two bytes but
  // not the marker, until FF DA (SOS) is found.
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
    sos += 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  // scan is where the entropy-coded data begins, after the SOS header.
  const size_t scan = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  for (bool withStrips : {false, true}) {
    SCOPED_TRACE(withStrips ? "strips" : "interchange stream");
    TTiffBuilder b;
    const uint32_t at = static_cast<uint32_t>(b.Size());
    b.bytes.insert(b.bytes.end(), jpeg.begin(), jpeg.end());
    // Compression 6 is old-style JPEG, with photometric 6 (YCbCr) and one 16-row strip.
    std::vector<E> e = {{256, 3, 1, 24}, {257, 3, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 6},
                        {262, 3, 1, 6},  {277, 3, 1, 3},  {278, 3, 1, 16}};
    if (withStrips) {
      // With strips the strip holds only the entropy-coded data and tags 513 and 514 cover the
      // headers before it; without them 513 points at the whole interchange stream.
      e.push_back({273, 4, 1, static_cast<uint32_t>(at + scan)});
      e.push_back({279, 4, 1, static_cast<uint32_t>(jpeg.size() - scan)});
      e.push_back({513, 4, 1, at});
      e.push_back({514, 4, 1, static_cast<uint32_t>(scan)});
    } else {
      e.push_back({513, 4, 1, at});
    }
    b.Put32At(4, static_cast<uint32_t>(b.Ifd(e)));
    auto r = Read(b.bytes);
    ASSERT_FALSE(r->aborted);
    EXPECT_EQ(r->params.TiffCompression, tcOldJpeg);
    ASSERT_EQ(r->bitmap.PixelFormat(), ie24RGB);
    const uint8_t* row = r->bitmap.GetScanline(8);
    // Tolerance 6 for JPEG loss; bitmap rows are blue, green, red.
    EXPECT_NEAR(row[3 * 10 + 2], 80, 6);  // red
    EXPECT_NEAR(row[3 * 10 + 1], 64, 6);  // green
    EXPECT_NEAR(row[3 * 10], 128, 6);     // blue
  }
}

// Hostile files: every case stops or decodes what it can; none crashes, reads
// out of bounds (the sanitizer build), hangs or allocates by the tags alone.
TEST(TiffHostile, EveryPrefixOfAFileIsSafe) {
  test::TTiffFixturePage g4;
  g4.bits = 1;
  g4.photometric = 0;
  g4.compression = 4;
  test::TTiffFixturePage lzw;
  lzw.samples = 3;
  lzw.photometric = 2;
  lzw.compression = 5;
  lzw.predictor = 2;
  test::TTiffFixturePage jpeg = lzw;
  jpeg.compression = 7;
  jpeg.predictor = 1;
  jpeg.rowsPerStrip = 16;
  const std::vector<uint8_t> file = test::WriteTiffWithLibtiff({g4, lzw, jpeg}, true);
  // Every length up to 64 bytes, covering the header and first entries, then steps of 97 through
  // the rest; all three pages are read from each prefix.
  for (size_t n = 0; n <= file.size(); n += (n < 64 ? 1 : 97)) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + n);
    for (int page = 0; page < 3; ++page) Read(cut, page);
  }
}

TEST(TiffHostile, CorruptCodedDataNeverCrashes) {
  // A fixed seed makes the corruption the same on every run.
  std::mt19937 rng(7);
  for (uint16_t compression : {2, 3, 4, 5, 7, 8, 32773}) {
    test::TTiffFixturePage p;
    p.compression = compression;
    // The fax codings 2, 3 and 4 take 1-bit WhiteIsZero pages.
    if (compression <= 4) {
      p.bits = 1;
      p.photometric = 0;
    } else {
      p.samples = 3;
      p.photometric = 2;
    }
    const std::vector<uint8_t> file = test::WriteTiffWithLibtiff({p}, false);
    for (int round = 0; round < 30; ++round) {
      std::vector<uint8_t> bad = file;
      // Scribble over the coded data, sparing the directory.
      for (int k = 0; k < 12;) {
        const size_t i = rng() % bad.size();
        // The header and first IFD are spared, so the page is found and its coded data decoded.
        if (InFirstIfd(bad, i)) continue;
        bad[i] = static_cast<uint8_t>(rng());
        ++k;
      }
      Read(bad);
    }
  }
}

TEST(TiffHostile, CorruptLzwAborts) {
  test::TTiffFixturePage p;
  p.compression = 5;
  // One strip for all 45 rows.
  p.rowsPerStrip = 45;
  std::vector<uint8_t> file = test::WriteTiffWithLibtiff({p}, false);
  // Clear, then code 300 while the table holds no string yet (9-bit codes).
  ASSERT_FALSE(InFirstIfd(file, 8));
  // Bits 10000000 01001011 00000000: the first 9 are 256 (Clear), the next 9 are 100101100 = 300.
  file[8] = 0x80;
  file[9] = 0x4B;
  file[10] = 0x00;
  EXPECT_TRUE(Read(file)->aborted);
}

// Appends 9-bit LZW codes to b; returns their byte count.
uint32_t AppendLzwCodes(TTiffBuilder& b, std::initializer_list<uint32_t> codes) {
  const size_t start = b.Size();
  uint32_t bits = 0;
  int have = 0;
  for (uint32_t code : codes) {
    // Codes are packed most significant bit first; bits may lose older high bits as it shifts, but
    // only its low have bits, at most 16, are still owed.
    bits = bits << 9 | code;
    for (have += 9; have >= 8; have -= 8)
      b.bytes.push_back(static_cast<uint8_t>(bits >> (have - 8)));
  }
  // Leftover bits fill the top of a final byte, with the low bits zero.
  if (have) b.bytes.push_back(static_cast<uint8_t>(bits << (8 - have)));
  // The count returned excludes the pad byte added to keep the next offset even.
  const uint32_t size = static_cast<uint32_t>(b.Size() - start);
  if (b.Size() & 1) b.bytes.push_back(0);
  return size;
}

// A code past the next free code in the middle of a strip: the rows before
// it are decoded, then the read fails as corrupt data at that code's byte
// (it used to decode on silently).
TEST(TiffHostile, LzwCodePastTheFreeCodeAbortsAfterTheGoodRows) {
  TTiffBuilder b;
  b.Put32At(4, 0);
  const uint32_t data = static_cast<uint32_t>(b.Size());
  // Clear, a, b, c, d, 300, EOI: after Clear, b, c and d add codes 258..260, so 261 is next free
  // and 300 is past it. a b and c d fill rows 0 and 1 of the 2 × 3 page; row 2 is not reached.
  const uint32_t size = AppendLzwCodes(b, {256u, 0x61u, 0x62u, 0x63u, 0x64u, 300u, 257u});
  b.Put32At(4, static_cast<uint32_t>(b.Ifd({{256, 3, 1, 2},
                                            {257, 3, 1, 3},
                                            {258, 3, 1, 8},
                                            {259, 3, 1, 5},
                                            {262, 3, 1, 1},
                                            {273, 4, 1, data},
                                            {277, 3, 1, 1},
                                            {278, 3, 1, 3},
                                            {279, 4, 1, size}})));
  auto r = Read(b.bytes);
  EXPECT_TRUE(r->aborted);
  EXPECT_EQ(r->reason, TAbortReason::CorruptData);
  // 300 is the sixth 9-bit code, starting at bit 45, in byte 45 / 8 = 5.
  EXPECT_EQ(r->offset, data + 5);  // code 300 starts at bit 45
  // The bitmap keeps its full height; only the decoded rows are checked.
  ASSERT_EQ(r->bitmap.Height(), 3);
  EXPECT_EQ(test::BitmapRgb(r->bitmap, 0, 0), 0x616161u);
  EXPECT_EQ(test::BitmapRgb(r->bitmap, 1, 1), 0x646464u);
}

// In separate planes the fault is placed in the strip of the plane that has it.
TEST(TiffHostile, LzwFaultInTheThirdPlaneNamesThatStrip) {
  TTiffBuilder b;
  b.Put32At(4, 0);
  uint32_t offsets[3], counts[3];
  for (int p = 0; p < 3; ++p) {
    offsets[p] = static_cast<uint32_t>(b.Size());
    // Planes 0 and 1 are good; plane 2's 300 follows Clear and a, when 258 is the next free code.
    counts[p] = p < 2 ? AppendLzwCodes(b, {256u, 0x61u, 0x62u, 257u})
                      : AppendLzwCodes(b, {256u, 0x61u, 300u, 257u});
  }
  // Three offsets, three counts and three 8s for BitsPerSample are stored apart, after the strips.
  const uint32_t offsetsAt = static_cast<uint32_t>(b.Size());
  for (uint32_t o : offsets) b.U32(o);
  const uint32_t countsAt = static_cast<uint32_t>(b.Size());
  for (uint32_t c : counts) b.U32(c);
  const uint32_t bitsAt = static_cast<uint32_t>(b.Size());
  for (int i = 0; i < 3; ++i) b.U16(8);
  b.Put32At(4, static_cast<uint32_t>(b.Ifd({{256, 3, 1, 2},
                                            {257, 3, 1, 1},
                                            {258, 3, 3, bitsAt},
                                            {259, 3, 1, 5},
                                            {262, 3, 1, 2},
                                            {273, 4, 3, offsetsAt},
                                            {277, 3, 1, 3},
                                            {278, 3, 1, 1},
                                            {279, 4, 3, countsAt},
                                            {284, 3, 1, 2}})));
  auto r = Read(b.bytes);
  EXPECT_TRUE(r->aborted);
  EXPECT_EQ(r->reason, TAbortReason::CorruptData);
  // 300 is the third 9-bit code, bits 18..26, starting in byte 2 of plane 2's strip.
  EXPECT_EQ(r->offset, offsets[2] + 2);  // code 300 starts at bit 18
}

std::vector<uint8_t> PageWith(std::vector<E> changes, size_t extraBytes = 16) {
  TTiffBuilder b;
  std::vector<E> e = GrayPage(b);
  for (const E& c : changes) {
    bool found = false;
    for (E& x : e)
      if (x.tag == c.tag) x = c, found = true;
    if (!found) e.push_back(c);
  }
  std::sort(e.begin(), e.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  // Appends extraBytes zero bytes between the page data and the IFD.
  b.bytes.resize(b.Size() + extraBytes - 16 + 16, 0);
  b.Put32At(4, static_cast<uint32_t>(b.Ifd(e)));
  return b.bytes;
}

TEST(TiffHostile, TagsClaimingMoreThanTheFileHolds) {
  struct TCase {
    const char* name;
    std::vector<E> changes;
    bool aborts;
  };
  // Data past the end, huge byte counts and huge strip arrays are expected to decode what exists
  // without aborting; sizes, tiles, compressions and sample counts the reader refuses abort.
  const TCase cases[] = {
      {"strip offset beyond the end", {{273, 4, 1, 0x7FFFFFF0}}, false},
      {"byte count 2^32-1", {{279, 4, 1, 0xFFFFFFFFu}}, false},
      {"strip arrays of 2^32-1 elements",
       {{273, 4, 0xFFFFFFFFu, 8}, {279, 4, 0xFFFFFFFFu, 8}},
       false},
      {"absurd width and height", {{256, 4, 1, 0x7FFF0000}, {257, 4, 1, 0x7FFF0000}}, true},
      {"width beyond int", {{256, 4, 1, 0xFFFFFFFFu}}, true},
      {"absurd RGB page", {{256, 4, 1, 60000}, {257, 4, 1, 60000}, {277, 3, 1, 3}}, true},
      {"absurd tiles", {{322, 4, 1, 0x7FFFFFF0}, {323, 4, 1, 0x7FFFFFF0}, {324, 4, 1, 8}}, true},
      {"zero tile width", {{322, 3, 1, 0}, {323, 3, 1, 16}}, true},
      {"rows per strip 0", {{278, 3, 1, 0}}, false},
      {"unknown compression", {{259, 3, 1, 50000}}, true},
      {"bits per sample 0", {{258, 3, 1, 0}}, true},
      {"bits per sample 33", {{258, 3, 1, 33}}, true},
      {"samples 65535", {{277, 3, 1, 65535}}, true},
      {"planar tiles", {{284, 3, 1, 2}, {322, 3, 1, 16}, {323, 3, 1, 16}}, true},
      {"colour map past the end", {{262, 3, 1, 3}, {320, 3, 768, 0x7FFFFFF0}}, false},
      {"zero width", {{256, 3, 1, 0}}, true},
      // Three planes of two strips need six offsets; three are given.
      {"planar strips short of the planes",
       {{262, 3, 1, 2},
        {277, 3, 1, 3},
        {278, 3, 1, 1},
        {284, 3, 1, 2},
        {273, 4, 3, 8},
        {279, 4, 3, 8}},
       false},
      {"planar samples 2^31-1", {{277, 4, 1, 0x7FFFFFFF}, {284, 3, 1, 2}}, true},
      {"planar samples 100000000", {{262, 3, 1, 2}, {277, 4, 1, 100000000}, {284, 3, 1, 2}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(PageWith(c.changes));
    EXPECT_EQ(r->aborted, c.aborts);
    // Each case still counts one page: a page that fails does not shorten the chain.
    EXPECT_EQ(r->pages, 1);
  }
}

// Pages whose bitmap alone is small enough still decode more than their data
// can account for: the decoded samples and the tile grid count too.
TEST(TiffHostile, EveryLayoutAsksTheAllocationRule) {
  struct TCase {
    const char* name;
    std::vector<E> changes;
  };
  // 64 × 1000 × 1000 = 64,000,000 samples; 3000 × 3000 × 3 × 2 = 54,000,000 bytes of 16-bit
  // samples; and one tile column whose tiles are each 66528 × 1000 pixels.
  const TCase cases[] = {
      {"64 planar samples of 1000 x 1000",
       {{256, 4, 1, 1000}, {257, 4, 1, 1000}, {277, 3, 1, 64}, {284, 3, 1, 2}}},
      {"16-bit RGB of 3000 x 3000",
       {{256, 4, 1, 3000}, {257, 4, 1, 3000}, {258, 3, 1, 16}, {262, 3, 1, 2}, {277, 3, 1, 3}}},
      {"a tile grid 66528 wide over a page 1000 wide",
       {{256, 4, 1, 1000},
        {257, 4, 1, 1000},
        {322, 4, 1, 66528},
        {323, 4, 1, 1000},
        {324, 4, 1, 8},
        {325, 4, 1, 16}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Read(PageWith(c.changes));
    EXPECT_TRUE(r->aborted);
    EXPECT_EQ(r->reason, TAbortReason::PageTooLarge);
    // Refused before the bitmap is allocated.
    EXPECT_TRUE(r->bitmap.IsEmpty());
  }
}

TEST(TiffReader, PagesOverTheMemoryLimitAreRefusedBeforeAllocating) {
  test::TTiffFixturePage p;
  p.width = 300;
  p.height = 200;
  p.samples = 3;
  p.photometric = 2;
  const std::vector<uint8_t> file = test::WriteTiffWithLibtiff({p}, false);
  // 300 × 200 × 3 = 180000 bytes, so a limit of 180000 admits the page and 179999 refuses it; a
  // limit of 0 is expected to let it through.
  for (uint64_t limit : {uint64_t{0}, uint64_t{180000}, uint64_t{179999}}) {
    // A new scope each iteration puts the old limit back when it ends.
    test::TPageMemoryLimitScope scope(limit);
    auto r = Read(file);
    const bool over = limit == 179999;  // 300 × 3 bytes a row, 200 rows
    EXPECT_EQ(r->reason, over ? TAbortReason::MemoryLimit : TAbortReason::None) << limit;
    EXPECT_EQ(r->bitmap.IsEmpty(), over) << limit;
  }
}

TEST(TiffHostile, EntryCountOf65535) {
  TTiffBuilder b;
  b.Put32At(4, 8);
  // 65535 entries need 2 + 12 × 65535 bytes; only 400 follow.
  b.U16(65535);
  for (int i = 0; i < 100; ++i) b.U32(0x01000100);  // a few entries, then the file ends
  auto r = Read(b.bytes, 0, true);
  EXPECT_EQ(r->pages, 0);    // the IFD runs past the end: the chain ends before it
  EXPECT_FALSE(r->aborted);  // so there is no page 0 to fail on
}

// Writes tests/data/bad/ when FOLIVO_WRITE_BAD_FILES is set; each file's
// line in README.md says what is broken.
TEST(TiffHostile, BadFileGenerator) {
  // Skipped unless the variable is set, so an ordinary run never rewrites the committed files.
  if (!std::getenv("FOLIVO_WRITE_BAD_FILES"))
    GTEST_SKIP() << "set FOLIVO_WRITE_BAD_FILES to rewrite";
  const std::filesystem::path dir = std::filesystem::path(FOLIVO_TEST_DATA) / "bad";
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    test::WriteFileBytes((dir / name).string(), bytes);
  };
  write("strip_offset_beyond_end.tif", PageWith({{273, 4, 1, 0x7FFFFFF0}}));
  write("bytecount_4294967295.tif", PageWith({{279, 4, 1, 0xFFFFFFFFu}}));
  write("strip_count_4294967295.tif",
        PageWith({{273, 4, 0xFFFFFFFFu, 8}, {279, 4, 0xFFFFFFFFu, 8}}));
  write("absurd_size.tif", PageWith({{256, 4, 1, 60000}, {257, 4, 1, 60000}, {277, 3, 1, 3}}));
  write("chain_cycle_three.tif", Chain({1, 2, 0}));
  {
    TTiffBuilder b;
    b.Put32At(4, 8);
    b.U16(65535);
    for (int i = 0; i < 20; ++i) b.U32(0x01000100);
    write("entry_count_65535.tif", b.bytes);
  }
  std::vector<uint8_t> g = Chain({-1});
  // Chain({-1}) puts the IFD last, so cutting 30 bytes cuts into it.
  g.resize(g.size() - 30);
  write("truncated_ifd.tif", g);
  // A fixed seed keeps the rewritten files the same; below, every third byte from 12 on is
  // replaced unless it lies in the first IFD.
  std::mt19937 rng(11);
  for (auto [name, compression] : {std::pair{"corrupt_g4.tif", 4},
                                   {"corrupt_lzw.tif", 5},
                                   {"corrupt_deflate.tif", 8},
                                   {"corrupt_packbits.tif", 32773},
                                   {"corrupt_jpeg.tif", 7}}) {
    test::TTiffFixturePage p;
    p.width = 40;
    p.height = 12;
    p.compression = static_cast<uint16_t>(compression);
    if (compression == 4) {
      p.bits = 1;
      p.photometric = 0;
    } else {
      p.samples = 3;
      p.photometric = 2;
      p.rowsPerStrip = 16;
    }
    std::vector<uint8_t> f = test::WriteTiffWithLibtiff({p}, false);
    for (size_t i = 12; i < f.size(); i += 3)
      if (!InFirstIfd(f, i)) f[i] = static_cast<uint8_t>(rng());
    write(name, f);
  }
}

// Files found by fuzzing: each stops where it must, with its reason.
TEST(TiffHostile, FuzzFindingsStopForTheirReason) {
  struct TCase {
    const char* file;
    bool aborts;
    TAbortReason reason;
  };
  const TCase cases[] = {
      {"g4_50000000x480.tif", true, TAbortReason::PageTooLarge},
      {"planar2_samples_100000000.tif", true, TAbortReason::PageTooLarge},
      {"planar2_samples_1744830464.tif", true, TAbortReason::PageTooLarge},
      {"planar2_short_strip_offsets.tif", false, TAbortReason::None},
      {"xposition_2e9_cm.tif", false, TAbortReason::None},
      {"exif_entries_sharing_one_value_fuzzed.tif", false, TAbortReason::None},
  };
  const std::filesystem::path dir = std::filesystem::path(FOLIVO_TEST_DATA) / "bad";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Read(test::ReadFileBytes((dir / c.file).string()));
    EXPECT_EQ(r->aborted, c.aborts);
    EXPECT_EQ(r->reason, c.reason);
    // Each finding counts one page, aborted or not.
    EXPECT_EQ(r->pages, 1);
  }
}

TEST(TiffReader, PositionsBeyondIntReadAsZero) {
  struct TCase {
    const char* name;
    uint32_t numerator, unit;
    int expected;
  };
  // 2 cm is 5.08 inches, truncated to 5; 2e9 cm is 5.08e9, beyond int, so 0; 2294967296 is 2^32 −
  // 2e9 and is read as signed, giving −2e9, and −2e9 cm is below int, so 0.
  const TCase cases[] = {
      {"2 inch", 2, 2, 2},
      {"2 cm", 2, 3, 5},
      {"2e9 inch", 2000000000, 2, 2000000000},
      {"2e9 cm", 2000000000, 3, 0},
      {"-2e9 inch", 2294967296u, 2, -2000000000},
      {"-2e9 cm", 2294967296u, 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTiffBuilder b;
    const uint32_t rational = static_cast<uint32_t>(b.Size());
    b.U32(c.numerator);
    b.U32(1);
    b.Put32At(4, static_cast<uint32_t>(b.Ifd(GrayPage(
                     b, {{286, 5, 1, rational}, {287, 5, 1, rational}, {296, 3, 1, c.unit}}))));
    auto r = Read(b.bytes);
    EXPECT_FALSE(r->aborted);
    EXPECT_EQ(r->params.TiffXPos, c.expected);
    EXPECT_EQ(r->params.TiffYPos, c.expected);
  }
}

// The committed bad files each stop the read or decode what they can.
TEST(TiffHostile, CommittedBadFiles) {
  const std::filesystem::path dir = std::filesystem::path(FOLIVO_TEST_DATA) / "bad";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".tif") continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = test::ReadFileBytes(entry.path().string());
    // Pages 0..2 of every file; nothing is checked but that each read ends.
    for (int page = 0; page < 3; ++page) Read(bytes, page);
  }
  // At least 8 bad files must be present, so an empty or missing set fails.
  EXPECT_GE(files, 8);
}

}  // namespace
}  // namespace folivo
