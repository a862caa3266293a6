// Folivo — multi-page TIFF editor.
// Pages that remember their source: decoded when asked for, within a memory
// budget, edits kept whatever the budget drops, unedited pages saved as read
// (also over their own file), and a source changed behind the list's back
// refused by name instead of read as a wrong page.
#include "formats/pagesource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/pagelist.h"
#include "formats/pdfwriter.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "tests/formats/tifffixtures.h"

namespace folivo {
namespace {

using test::TTiffFixturePage;

// Removes any file left at the path by an earlier run, so each test starts without stale output.
std::string Fresh(const std::string& name) {
  const std::string path = test::TempPath(name);
  std::remove(path.c_str());
  return path;
}

// Writes pages with libtiff and sets the file's time into the past, so that
// any later write is seen as a change even within the clock's granularity.
std::string WriteSource(const std::string& name, const std::vector<TTiffFixturePage>& pages,
                        bool bigEndian = false) {
  const std::string path = Fresh(name);
  test::WriteFileBytes(path, test::WriteTiffWithLibtiff(pages, bigEndian));
  const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};
  utimensat(AT_FDCWD, path.c_str(), past, 0);
  return path;
}

// Bilevel 203 × 61 pages. Seven-row strips give 9 strips, the last of 5 rows. A rowsPerStrip
// larger than 61, such as 1000, gives one strip.
TTiffFixturePage G4Page(int seed, uint32_t rowsPerStrip = 7) {
  TTiffFixturePage p;
  p.width = 203;
  p.height = 61;
  p.bits = 1;
  p.photometric = 0;
  p.compression = 4;
  p.rowsPerStrip = rowsPerStrip;
  p.seed = seed;
  return p;
}

// 57 × 33 pages in five-row strips, making 7 strips with the last holding 3 rows.
TTiffFixturePage GrayLzwPage(int seed) {
  TTiffFixturePage p;
  p.width = 57;
  p.height = 33;
  p.compression = 5;
  p.rowsPerStrip = 5;
  p.seed = seed;
  return p;
}

// Every pixel byte of the rows (padding aside) and the format.
bool SamePixels(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const size_t bits = static_cast<size_t>(a.Width()) * a.BitCount();
  const size_t whole = bits / 8;
  // Bits past the width in the last byte carry no meaning.
  const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), whole) != 0) return false;
    // Runs only when the row ends mid-byte, and compares just the masked bits.
    if (bits % 8 && ((a.GetScanline(y)[whole] ^ b.GetScanline(y)[whole]) & lastMask)) return false;
  }
  return true;
}

// The pages of a file as a full load decodes them.
std::unique_ptr<TPageList> LoadEagerly(const std::string& path) {
  auto list = std::make_unique<TPageList>();
  TIOProgress progress;
  LoadTiffPages(*list, path, progress);
  EXPECT_FALSE(progress.Aborting()) << path;
  return list;
}

// The strips (or tiles) of every page of a file, as bytes.
std::vector<std::vector<std::vector<uint8_t>>> Strips(const std::string& path) {
  TFileStream stream(path, TFileStream::TMode::Read);
  const TTiffFile file(stream);
  std::vector<std::vector<std::vector<uint8_t>>> pages;
  for (int i = 0; i < file.PageCount(); ++i) {
    const TTiffTagReader& r = file.Reader();
    TTiffDirectory dir;
    EXPECT_TRUE(ReadTiffDirectory(r, file.IfdOffset(i), dir));
    const std::vector<uint32_t> offsets = r.Array(*dir.Find(kTagStripOffsets));
    const std::vector<uint32_t> counts = r.Array(*dir.Find(kTagStripByteCounts));
    std::vector<std::vector<uint8_t>> strips;
    for (size_t k = 0; k < offsets.size(); ++k) {
      std::vector<uint8_t> bytes(counts.at(k));
      EXPECT_TRUE(r.ReadAt(offsets[k], bytes.data(), bytes.size()));
      strips.push_back(std::move(bytes));
    }
    pages.push_back(std::move(strips));
  }
  return pages;
}

// Flips every bit of every row byte, so the page differs from anything its source holds.
void Invert(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.RowLength(); ++x) b.GetScanline(y)[x] ^= 0xFF;
}

// For each file, the lazy list must report the eager load's parameters without decoding anything,
// and ResidentBytes must stay 0. Then CopyBitmapTo, Prefetch and the const Bitmap must all give
// the eager pixels while the page stays unedited.
TEST(PageSource, UneditedPagesDecodeOnDemandToThePixelsOfAFullLoad) {
  struct TCase {
    const char* name;
    std::vector<TTiffFixturePage> pages;
    bool bigEndian;
  };
  TTiffFixturePage g4Fill2 = G4Page(3);
  g4Fill2.fillOrder = 2;
  TTiffFixturePage rgbJpeg;
  rgbJpeg.samples = 3;
  rgbJpeg.photometric = 6;
  rgbJpeg.compression = 7;
  rgbJpeg.rowsPerStrip = 16;
  TTiffFixturePage tiledZip;
  tiledZip.samples = 3;
  tiledZip.photometric = 2;
  tiledZip.compression = 8;
  tiledZip.tileWidth = 16;
  tiledZip.tileLength = 16;
  TTiffFixturePage rgba;
  rgba.samples = 4;
  rgba.photometric = 2;
  rgba.extraSamples = 2;
  const std::vector<TCase> cases = {
      {"g4", {G4Page(1), G4Page(2), G4Page(5, 1000)}, false},
      {"g4-fill2-big-endian", {g4Fill2, G4Page(4)}, true},
      {"lzw-gray", {GrayLzwPage(1), GrayLzwPage(2)}, false},
      {"jpeg-ycbcr-tiled-zip-rgba", {rgbJpeg, tiledZip, rgba}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        WriteSource(std::string("src-") + c.name + ".tif", c.pages, c.bigEndian);
    std::unique_ptr<TPageList> eager = LoadEagerly(path);
    TPageList lazy;
    TIOProgress progress;
    ASSERT_EQ(InsertTiffSourcePages(lazy, path, progress), static_cast<int>(c.pages.size()));
    ASSERT_FALSE(progress.Aborting());
    // Opening decodes nothing; sizes come from the parameters.
    EXPECT_EQ(lazy.ResidentBytes(), 0);
    for (int i = 0; i < lazy.PageCount(); ++i) {
      EXPECT_TRUE(lazy.Source(i));
      EXPECT_TRUE(lazy.HasPixels(i));
      EXPECT_EQ(lazy.FullWidth(i), static_cast<int>(c.pages[i].width));
      EXPECT_EQ(lazy.FullHeight(i), static_cast<int>(c.pages[i].height));
      const TIOParamsVals& a = lazy.Params(i);
      const TIOParamsVals& b = eager->Params(i);
      EXPECT_EQ(a.TiffCompression, b.TiffCompression);
      EXPECT_EQ(a.TiffPhotometric, b.TiffPhotometric);
      EXPECT_EQ(a.BitsPerSample, b.BitsPerSample);
      EXPECT_EQ(a.SamplesPerPixel, b.SamplesPerPixel);
      EXPECT_EQ(a.DpiX(), b.DpiX());
      EXPECT_EQ(a.ImageIndex(), b.ImageIndex());
      EXPECT_EQ(a.ImageCount(), b.ImageCount());
      EXPECT_EQ(a.FileType, 1);
    }
    EXPECT_EQ(lazy.ResidentBytes(), 0);
    for (int i = 0; i < lazy.PageCount(); ++i) {
      SCOPED_TRACE(i);
      TIEBitmap copy, prefetched;
      lazy.CopyBitmapTo(i, copy);
      EXPECT_TRUE(SamePixels(copy, eager->Bitmap(i)));
      EXPECT_EQ(copy.HasAlphaChannel(), eager->Bitmap(i).HasAlphaChannel());
      lazy.Prefetch(i);
      lazy.CopyBitmapTo(i, prefetched);
      EXPECT_TRUE(SamePixels(prefetched, eager->Bitmap(i)));
      // std::as_const selects the const Bitmap, which only reads. The non-const overload marks the
      // page edited, as the budget test shows.
      EXPECT_TRUE(SamePixels(std::as_const(lazy).Bitmap(i), eager->Bitmap(i)));
      // Reading keeps the page unedited.
      EXPECT_TRUE(lazy.Source(i));
    }
    EXPECT_GT(lazy.ResidentBytes(), 0);
  }
}

TEST(PageSource, TheBudgetDropsDecodedCopiesButNeverAnEdit) {
  // Pages of 2000 x 1100 bilevel pixels: 275,000 bytes each decoded.
  std::vector<TTiffFixturePage> pages;
  for (int k = 0; k < 9; ++k) {
    TTiffFixturePage p = G4Page(k, 2000);
    p.width = 2000;
    p.height = 1100;
    pages.push_back(p);
  }
  const std::string path = WriteSource("budget.tif", pages);
  std::unique_ptr<TPageList> eager = LoadEagerly(path);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 9);
  // A 2000-pixel bilevel row is 250 bytes, stored as 252, a multiple of four, times 1100 rows. The
  // budget is two such pages.
  const int64_t pageBytes = int64_t{252} * 1100;
  list.SetMemoryBudget(2 * pageBytes);

  TIEBitmap edit;
  edit.Assign(list.Bitmap(1));
  Invert(edit);
  // Replacing the pixels drops the link to the source, so this page can no longer be decoded again
  // from the file.
  list.SetBitmap(1, edit);
  EXPECT_FALSE(list.Source(1));

  // A non-const reader may change the pixels: that page counts as edited too.
  list.Bitmap(7).GetScanline(0)[0] ^= 0x80;
  EXPECT_FALSE(list.Source(7));

  // Three passes over the seven unedited pages under a two-page budget force decoded copies to be
  // dropped and decoded again. The pixels must match every time.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < list.PageCount(); ++i) {
      if (i == 1 || i == 7) continue;
      EXPECT_TRUE(SamePixels(std::as_const(list).Bitmap(i), eager->Bitmap(i))) << i;
      // The few pages used last stay; nothing else beyond the budget.
      EXPECT_LE(list.ResidentBytes(), std::max<int64_t>(2 * pageBytes, 4 * pageBytes));
    }
  // The edits were moved out of memory, not lost.
  EXPECT_EQ(std::as_const(list).Bitmap(1).ActualLocation(), ieTempFile);
  EXPECT_TRUE(SamePixels(std::as_const(list).Bitmap(1), edit));
  TIEBitmap seven;
  seven.Assign(eager->Bitmap(7));
  seven.GetScanline(0)[0] ^= 0x80;
  EXPECT_TRUE(SamePixels(std::as_const(list).Bitmap(7), seven));

  // A budget of nothing keeps only the last few pages used.
  list.SetMemoryBudget(0);
  EXPECT_LE(list.ResidentBytes(), 4 * pageBytes);
}

TEST(PageSource, SavesUneditedPagesFromTwoFilesAsTheirBytesAndEncodesTheRest) {
  const std::string a = WriteSource("mix-a.tif", {G4Page(1), G4Page(2)});
  const std::string b = WriteSource("mix-b.tif", {GrayLzwPage(3), GrayLzwPage(4)});
  const auto stripsA = Strips(a);
  const auto stripsB = Strips(b);
  TPageList list;
  TIOProgress progress;
  // Each insert goes before the current page. Setting page 0 current places A's pages ahead of
  // B's.
  InsertTiffSourcePages(list, b, progress);  // B0 B1
  list.SetCurrentPage(0);
  InsertTiffSourcePages(list, a, progress);  // A0 A1 B0 B1
  list.Move(2, 0);                           // B0 A0 A1 B1
  TIEBitmap edited;
  // Index 2 is A1 after the move.
  list.CopyBitmapTo(2, edited);  // A1
  Invert(edited);
  list.SetBitmap(2, edited);
  // Asked for another compression: encoded, though unedited.
  list.Params(3).TiffCompression = tcPackBits;

  const std::string out = Fresh("mix-out.tif");
  ASSERT_TRUE(SaveTiffPages(list, out, progress));
  const auto saved = Strips(out);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0], stripsB[0]);
  EXPECT_EQ(saved[1], stripsA[0]);
  EXPECT_GT(saved[1].size(), 1u);  // the source's 7-row strips, not the writer's one strip
  EXPECT_NE(saved[2], stripsA[1]);
  EXPECT_NE(saved[3], stripsB[1]);

  std::unique_ptr<TPageList> back = LoadEagerly(out);
  EXPECT_TRUE(SamePixels(back->Bitmap(2), edited));
  EXPECT_EQ(back->Params(2).TiffCompression, tcG4Fax);
  EXPECT_EQ(back->Params(3).TiffCompression, tcPackBits);
  // The unedited page re-encoded as PackBits must still decode to the source's own pixels.
  std::unique_ptr<TPageList> original = LoadEagerly(b);
  EXPECT_TRUE(SamePixels(back->Bitmap(3), original->Bitmap(1)));
  EXPECT_TRUE(SamePixels(back->Bitmap(0), original->Bitmap(0)));
}

// A one-strip Group 4 file whose strips end in fill bytes after the end of
// the codes: a decoder ignores them, only a copy keeps them.
std::string WriteMarkedG4(const std::string& name, int pages,
                          std::vector<std::vector<uint8_t>>& strips) {
  // Page k gets a single libtiff Group 4 strip with sixteen bytes of 0xA0 + k appended. Each strip
  // is therefore unique, and only a byte copy, never a re-encode, can contain it.
  std::vector<TTiffFixturePage> plain;
  for (int k = 0; k < pages; ++k) plain.push_back(G4Page(10 + k, 1000));
  const auto encoded = Strips(WriteSource(name + ".plain.tif", plain));
  const std::string path = Fresh(name);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  strips.clear();
  for (int k = 0; k < pages; ++k) {
    std::vector<uint8_t> strip = encoded[k][0];
    for (int j = 0; j < 16; ++j) strip.push_back(static_cast<uint8_t>(0xA0 + k));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, plain[k].width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, plain[k].height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, plain[k].height);
    TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFWriteDirectory(t);
    strips.push_back(strip);
  }
  TIFFClose(t);
  return path;
}

size_t Occurrences(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  size_t n = 0;
  // Resumes one byte past each match start, so overlapping matches are counted too.
  for (auto it = haystack.begin();
       (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
    ++n;
  return n;
}

// Unedited pages 0 and 2 must appear in the PDF exactly once, trailing bytes included. The edited
// page 1 is encoded from its pixels and must not appear.
TEST(PageSource, PdfTakesUneditedGroup4DataAsItIs) {
  std::vector<std::vector<uint8_t>> strips;
  const std::string src = WriteMarkedG4("marked.tif", 3, strips);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, src, progress), 3);
  TIEBitmap page;
  list.CopyBitmapTo(1, page);
  Invert(page);
  list.SetBitmap(1, page);
  const std::string out = Fresh("marked.pdf");
  ASSERT_TRUE(SavePdfPages(list, out, progress));
  const std::vector<uint8_t> pdf = test::ReadFileBytes(out);
  EXPECT_EQ(Occurrences(pdf, strips[0]), 1u);
  EXPECT_EQ(Occurrences(pdf, strips[1]), 0u);  // edited: encoded from its pixels
  EXPECT_EQ(Occurrences(pdf, strips[2]), 1u);
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_NE(text.find("/Count 3"), std::string::npos);
}

// The file is saved over twice. The second round overwrites a file this list wrote itself, yet
// unedited pages must keep their original strips.
TEST(PageSource, SavingOverTheSourceFileKeepsTheOpenPagesAndTheirBytes) {
  const std::string path = WriteSource("over.tif", {G4Page(1), G4Page(2), G4Page(3)});
  const auto strips = Strips(path);
  std::unique_ptr<TPageList> original = LoadEagerly(path);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 3);
  TIEBitmap edited;
  list.CopyBitmapTo(1, edited);
  Invert(edited);
  list.SetBitmap(1, edited);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(SaveTiffPages(list, path, progress));
    const auto saved = Strips(path);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0], strips[0]);
    EXPECT_EQ(saved[2], strips[2]);
    // The document still reads its pages as they were read.
    list.SetMemoryBudget(0);
    for (int i : {0, 2}) {
      TIEBitmap page;
      list.CopyBitmapTo(i, page);
      EXPECT_TRUE(SamePixels(page, original->Bitmap(i))) << i;
    }
    std::unique_ptr<TPageList> back = LoadEagerly(path);
    EXPECT_TRUE(SamePixels(back->Bitmap(1), edited));
  }
  // Removed behind the list's back: the open file still gives the pages.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  TIEBitmap page;
  list.CopyBitmapTo(2, page);
  EXPECT_TRUE(SamePixels(page, original->Bitmap(2)));
}

// Three ways to change the file after opening: cutting it to 300 bytes, flipping bytes from offset
// 200 onward at the same size, and appending one byte. Even page 0, decoded before the change,
// must then throw Changed, naming the path.
TEST(PageSource, ASourceChangedAfterOpeningIsRefusedByName) {
  struct TCase {
    const char* name;
    void (*change)(const std::string& path);
  };
  const TCase cases[] = {
      {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 300), 0); }},
      {"rewritten, same size",
       [](const std::string& p) {
         std::vector<uint8_t> bytes = test::ReadFileBytes(p);
         for (size_t i = 200; i < bytes.size(); ++i) bytes[i] ^= 0x5A;
         // Update mode writes from the start, so the whole file is replaced at its original
         // length.
         TFileStream s(p, TFileStream::TMode::Update);
         s.Write(bytes.data(), bytes.size());
       }},
      {"appended to",
       [](const std::string& p) {
         TFileStream s(p, TFileStream::TMode::Update);
         s.Seek(s.Size());
         s.WriteByte(0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteSource("changed.tif", {G4Page(1), GrayLzwPage(2)});
    TPageList list;
    TIOProgress progress;
    ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 2);
    TIEBitmap shown;
    list.CopyBitmapTo(0, shown);  // decoded while the file was sound
    c.change(path);
    for (int i = 0; i < 2; ++i) {
      TIEBitmap target;
      try {
        list.CopyBitmapTo(i, target);
        ADD_FAILURE() << "page " << i << " was read from a changed file";
      } catch (const TPageSourceError& e) {
        EXPECT_EQ(e.Kind(), TPageSourceError::TKind::Changed);
        EXPECT_EQ(e.Path(), path);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
      }
    }
    EXPECT_THROW(list.Bitmap(1), TPageSourceError);
    // A save that needs the file fails and leaves the previous file as it was.
    const std::string out = Fresh("changed-out.tif");
    // The output already exists with known content, so a failed save can be checked for leaving it
    // untouched, for both TIFF and PDF.
    test::WriteFileBytes(out, {'k', 'e', 'e', 'p'});
    EXPECT_THROW(SaveTiffPages(list, out, progress), TPageSourceError);
    EXPECT_EQ(test::ReadFileBytes(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_THROW(SavePdfPages(list, out, progress), TPageSourceError);
    EXPECT_EQ(test::ReadFileBytes(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  }
}

TEST(PageSource, DescriptionStopsAtAPageWithoutTagsAndDamageShowsWhenDecoding) {
  std::vector<TTiffFixturePage> pages = {GrayLzwPage(1), GrayLzwPage(2), GrayLzwPage(3)};
  // Four 0xFF bytes at the start of each of page 1's strips damage only its pixel data. The tags
  // are untouched, so opening still counts three pages.
  std::vector<uint8_t> file = test::WriteTiffWithLibtiff(pages, false);
  // Page 1's strips become LZW codes past the next free code.
  {
    TMemoryStream s(file);
    const TTiffFile tiff(s);
    TTiffDirectory dir;
    ASSERT_TRUE(ReadTiffDirectory(tiff.Reader(), tiff.IfdOffset(1), dir));
    for (uint32_t at : tiff.Reader().Array(*dir.Find(kTagStripOffsets)))
      for (int k = 0; k < 4; ++k) file[at + k] = 0xFF;
  }
  const std::string damaged = Fresh("damaged.tif");
  test::WriteFileBytes(damaged, file);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, damaged, progress), 3);
  TIEBitmap page;
  list.CopyBitmapTo(0, page);
  try {
    list.CopyBitmapTo(1, page);
    ADD_FAILURE() << "a damaged page decoded";
  } catch (const TPageSourceError& e) {
    EXPECT_EQ(e.Kind(), TPageSourceError::TKind::Damaged);
    // Damage is found only at decode time, as a Damaged error whose message ends in the file's
    // path.
    EXPECT_EQ(std::string(e.what()), "文件读取失败：" + damaged);
  }

  // Width 0 in page 2's IFD: the description ends before it.
  {
    TMemoryStream s(file);
    const TTiffFile tiff(s);
    TTiffDirectory dir;
    ASSERT_TRUE(ReadTiffDirectory(tiff.Reader(), tiff.IfdOffset(2), dir));
    const uint32_t ifd = tiff.IfdOffset(2);
    for (size_t k = 0; k < dir.Entries.size(); ++k)
      if (dir.Entries[k].Tag == kTagImageWidth) {
        // An IFD begins with a two-byte entry count, followed by 12-byte entries whose value field
        // starts 8 bytes in. This zeroes page 2's width in place.
        uint8_t* value = &file[ifd + 2 + 12 * k + 8];
        std::memset(value, 0, 4);
      }
  }
  const std::string noWidth = Fresh("nowidth.tif");
  test::WriteFileBytes(noWidth, file);
  TPageList two;
  // Describing the file stops before the page with zero width: the two earlier pages are inserted
  // and progress is marked as aborting.
  EXPECT_EQ(InsertTiffSourcePages(two, noWidth, progress), 2);
  EXPECT_TRUE(progress.Aborting());
  EXPECT_EQ(two.PageCount(), 2);

  TPageList none;
  const std::string text = Fresh("text.tif");
  // Bytes that are not a TIFF header give no pages and NotRecognised. A missing file instead
  // throws TFileError.
  test::WriteFileBytes(text, {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0});
  EXPECT_EQ(InsertTiffSourcePages(none, text, progress), 0);
  EXPECT_EQ(progress.AbortReason(), TAbortReason::NotRecognised);
  EXPECT_THROW(InsertTiffSourcePages(none, Fresh("missing.tif"), progress), TFileError);
}

}  // namespace
}  // namespace folivo
