// Folivo — multi-page TIFF editor.
// Thumbnails of unedited bilevel pages reduced while their rows decode, and
// undo and redo on a page whose decoded copy the document dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/pagelist.h"
#include "formats/pagesource.h"
#include "formats/stream.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "processing/imageproc.h"
#include "processing/thumbnail.h"
#include "processing/viewstate.h"

namespace folivo {
namespace {

// TempFile builds a path under TMPDIR, or /tmp when TMPDIR is unset or empty, and puts the process
// id in the name so separate test runs do not write to the same file.
std::string TempFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir && *dir ? dir : "/tmp") + "/folivo-" + std::to_string(getpid()) + "-" + name;
  // Any file already at this path is deleted, so each test starts from an empty path; if nothing
  // is there, the failed remove is ignored.
  std::remove(path.c_str());
  return path;
}

// Blobs and strokes, like text on a page.
void MakePage(TIEBitmap& page, int w, int h, unsigned seed) {
  page.Allocate(w, h, ie1g);
  // Every bit starts set, and the loop below draws marks by clearing bits, so a cleared bit is a
  // mark.
  page.Fill(1);
  std::mt19937 rng(seed);
  // One mark for every 900 pixels: a 613 x 917 page gets 624 marks and a 2000 x 1100 page gets
  // 2444.
  for (int k = 0; k < w * h / 900; ++k) {
    const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
    // Marks are 1 to 40 pixels wide and 1 to 9 high; the min in each loop bound clips those that
    // run past the right or bottom edge.
    const int bw = 1 + static_cast<int>(rng() % 40), bh = 1 + static_cast<int>(rng() % 9);
    // Pixel x lives in byte x >> 3, most significant bit first, so x = 10 is bit 0x20 of byte 1.
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x)
        page.GetScanline(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  }
}

// Pages written by our writer, each with its compression.
std::string WritePages(const std::string& name, const std::vector<TTiffCompression>& kinds, int w,
                       int h) {
  const std::string path = TempFile(name);
  TFileStream stream(path, TFileStream::TMode::Create);
  TTiffPageWriter writer(stream);
  for (size_t k = 0; k < kinds.size(); ++k) {
    TIEBitmap page;
    // The seed is k + 1, so page k can be rebuilt exactly later; page 5 is rebuilt with seed 6.
    MakePage(page, w, h, static_cast<unsigned>(k + 1));
    TIOParamsVals params;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    // With one 1-bit sample and WhiteIsZero, each page is written as a bilevel fax-style image.
    params.TiffPhotometric = tpWhiteIsZero;
    params.TiffCompression = kinds[k];
    TIOProgress progress;
    EXPECT_TRUE(writer.AddPage(page, progress, params));
  }
  // The file is only complete after every page has been added and the stream committed.
  stream.Commit();
  return path;
}

// Reference reduction from a fully decoded page, written as tw x th bytes with a row stride of tw.
std::vector<uint8_t> Reduce(const TIEBitmap& page, int tw, int th) {
  std::vector<uint8_t> out(static_cast<size_t>(tw) * th);
  ReduceBilevel(page, tw, th, out.data(), tw);
  return out;
}

TEST(EncodedThumbnail, RowByRowReductionEqualsTheReductionOfTheDecodedPage) {
  const std::vector<TTiffCompression> kinds = {tcG4Fax,    tcG3Fax2D, tcG3Fax1D, tcCcittHuffman,
                                               tcPackBits, tcLzw,     tcNone};
  // A width of 613 is not a multiple of 8, so the last byte of every row is only partly used.
  const std::string path = WritePages("thumbs.tif", kinds, 613, 917);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), static_cast<int>(kinds.size()));
  // Word-wise boxes (up to 56 pixels wide), wider boxes, one column, the page itself.
  const int sizes[][2] = {{116, 164}, {13, 17}, {1, 40}, {613, 917}};
  for (int i = 0; i < list.PageCount(); ++i) {
    TIEBitmap decoded;
    list.CopyBitmapTo(i, decoded);
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(s[0]) + "x" + std::to_string(s[1]));
      // The buffer is prefilled with 7, so any byte the row-by-row reduction leaves unwritten
      // shows up as a mismatch.
      std::vector<uint8_t> rows(static_cast<size_t>(s[0]) * s[1], 7);
      ASSERT_TRUE(ReduceEncodedBilevel(*list.Source(i), s[0], s[1], rows.data(), s[0]));
      EXPECT_EQ(rows, Reduce(decoded, s[0], s[1]));
    }
  }
  // Neither CopyBitmapTo into a separate bitmap nor the encoded reduction may leave a decoded page
  // held by the list.
  EXPECT_EQ(list.ResidentBytes(), 0);
}

TEST(EncodedThumbnail, RowsTheDataDoesNotReachAreBlackAsInTheDecodedPage) {
  const std::string path = WritePages("short.tif", {tcG4Fax}, 800, 600);
  // Half the strip's bytes: the codes end early, the rest of the page is not coded.
  {
    // This block cuts the strip byte count in half, e.g. 10000 becomes 5000; the decoder then runs
    // out of codes partway down the page.
    TFileStream s(path, TFileStream::TMode::Update);
    const TTiffFile tiff(s);
    TTiffDirectory dir;
    ASSERT_TRUE(ReadTiffDirectory(tiff.Reader(), tiff.IfdOffset(0), dir));
    const uint32_t ifd = tiff.IfdOffset(0);
    for (size_t k = 0; k < dir.Entries.size(); ++k) {
      if (dir.Entries[k].Tag != kTagStripByteCounts) continue;
      // An IFD starts with a 2-byte entry count and each entry takes 12 bytes, so entry k begins
      // at ifd + 2 + 12k and its value field is 8 bytes into it.
      const uint32_t half = tiff.Reader().FieldLong(dir.Entries[k]) / 2;
      // The halved count is written low byte first into the entry's own value field.
      uint8_t le[4] = {uint8_t(half), uint8_t(half >> 8), uint8_t(half >> 16), uint8_t(half >> 24)};
      s.Seek(ifd + 2 + 12 * k + 8);
      s.Write(le, 4);
    }
  }
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 1);
  TIEBitmap decoded;
  list.CopyBitmapTo(0, decoded);
  std::vector<uint8_t> rows(40 * 30);
  ASSERT_TRUE(ReduceEncodedBilevel(*list.Source(0), 40, 30, rows.data(), 40));
  EXPECT_EQ(rows, Reduce(decoded, 40, 30));
  // In the reference decode, rows the data never reaches are black, so the bottom-right thumbnail
  // byte is 0.
  EXPECT_EQ(rows.back(), 0);  // the bottom was not reached
}

// An 8-bit gray page is not bilevel, so the encoded reduction has to refuse it.
TEST(EncodedThumbnail, PagesThatAreNotBilevelAreLeftToAFullDecode) {
  const std::string path = TempFile("gray.tif");
  {
    TFileStream stream(path, TFileStream::TMode::Create);
    TIEBitmap page(30, 20, ie8g);
    page.Fill(90);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.TiffPhotometric = tpBlackIsZero;
    TIOProgress progress;
    ASSERT_EQ(WriteTiffStream(stream, false, page, progress, params), 1);
  }
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 1);
  std::vector<uint8_t> out(10 * 10, 7);
  // On refusal the function returns false and leaves the output untouched; the prefilled 7s must
  // all remain.
  EXPECT_FALSE(ReduceEncodedBilevel(*list.Source(0), 10, 10, out.data(), 10));
  EXPECT_EQ(out, std::vector<uint8_t>(100, 7));
}

// SameBits compares only the bits inside the width, so padding bits at the end of each row's last
// byte never cause a mismatch.
bool SameBits(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (((a.GetScanline(y)[x >> 3] ^ b.GetScanline(y)[x >> 3]) >> (7 - (x & 7))) & 1)
        return false;
  return true;
}

TEST(EncodedPages, UndoAndRedoOnAPageWhoseDecodedCopyWasDropped) {
  // 2000 x 1100 bilevel pages: 275,000 bytes each, worth a temporary file.
  const std::string path =
      WritePages("undo.tif", std::vector<TTiffCompression>(7, tcG4Fax), 2000, 1100);
  TPageList list;
  TIOProgress progress;
  ASSERT_EQ(InsertTiffSourcePages(list, path, progress), 7);
  // With a budget of 0 the list cannot keep decoded pages, so reading any page pushes the others
  // out.
  list.SetMemoryBudget(0);
  TViewState view;
  TImageProc proc(view);

  // ShowPage, the command, StorePage.
  list.CopyBitmapTo(2, view.Bitmap);
  TIEBitmap original;
  original.Assign(view.Bitmap);
  // Flipping a page full of random marks must change its bits; the assert just below checks this,
  // so a no-op flip cannot make the later checks pass by accident.
  proc.Flip(1);
  TIEBitmap flipped;
  flipped.Assign(view.Bitmap);
  ASSERT_FALSE(SameBits(flipped, original));
  // The edited page has no encoded source to decode again, so the list now has to keep it
  // somewhere itself.
  list.SetBitmap(2, view.Bitmap);

  // churn reads every other page twice, which under the zero budget evicts page 2's decoded copy;
  // std::as_const picks the const Bitmap overload.
  auto churn = [&list] {
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < list.PageCount(); ++i)
        if (i != 2) std::as_const(list).Bitmap(i);
  };
  churn();
  // After eviction the edited page 2 lives in a temporary file, not in memory.
  ASSERT_EQ(std::as_const(list).Bitmap(2).ActualLocation(), ieTempFile);

  // Undo changes only view.Bitmap, so the result has to be stored back with SetBitmap, and churn
  // is run again before the comparison reads the spilled copy.
  ASSERT_TRUE(proc.Undo());
  list.SetBitmap(2, view.Bitmap);
  churn();
  EXPECT_TRUE(SameBits(std::as_const(list).Bitmap(2), original));
  ASSERT_TRUE(proc.Redo());
  list.SetBitmap(2, view.Bitmap);
  churn();
  EXPECT_TRUE(SameBits(std::as_const(list).Bitmap(2), flipped));
  // The other pages are still the file's.
  TIEBitmap five;
  list.CopyBitmapTo(5, five);
  // Page 5 keeps its encoded source, and its pixels must match a page rebuilt from its writing
  // seed, 6.
  EXPECT_TRUE(list.Source(5));
  TIEBitmap expected;
  MakePage(expected, 2000, 1100, 6);
  EXPECT_TRUE(SameBits(five, expected));
}

}  // namespace
}  // namespace folivo
