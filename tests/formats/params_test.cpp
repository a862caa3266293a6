// Folivo — multi-page TIFF editor.
// Image parameters: defaults, linked fields, deep copy, reset before a read; progress record.
#include "formats/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <vector>

namespace folivo {
namespace {

// A fresh TIOParamsVals starts with zero size, an empty file name, no colour map and index and
// count at 0. Sub index, page number and page count start at -1. The write settings start at the
// non-zero values checked below.
TEST(ParamsTest, Defaults) {
  const TIOParamsVals p;
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.ExactDpiX(), 300.0);
  EXPECT_EQ(p.ExactDpiY(), 300.0);
  EXPECT_TRUE(p.FileName.empty());
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.ImageIndex(), 0);
  EXPECT_EQ(p.ImageCount(), 0);
  EXPECT_TRUE(p.ColorMap.empty());
  EXPECT_FALSE(p.NativePixelFormat);
  EXPECT_EQ(p.TiffCompression, tcNone);
  EXPECT_EQ(p.TiffPhotometric, tpRgb);
  EXPECT_EQ(p.TiffPlanarConfig, 1);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.TiffXPos, 0);
  EXPECT_EQ(p.TiffYPos, 0);
  EXPECT_TRUE(p.TiffDocumentName.empty());
  EXPECT_TRUE(p.TiffImageDescription.empty());
  EXPECT_TRUE(p.TiffPageName.empty());
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffPageCount, -1);
  EXPECT_EQ(p.Orientation, 1);
  EXPECT_FALSE(p.AdjustOrientation);
  EXPECT_EQ(p.TiffFillOrder, 1);
  EXPECT_TRUE(p.TiffLittleEndian);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.TiffZipCompression, 1);
  EXPECT_EQ(p.TiffJpegColorSpace, 2);
  EXPECT_EQ(p.TiffImageIndex(), 0);
  EXPECT_EQ(p.TiffImageCount(), 0);
  EXPECT_FALSE(p.HasExifData);
  EXPECT_EQ(p.PdfPaperWidth, 595);
  EXPECT_EQ(p.PdfPaperHeight, 842);
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_TRUE(p.PdfTitle.empty() && p.PdfAuthor.empty() && p.PdfSubject.empty() &&
              p.PdfKeywords.empty() && p.PdfCreator.empty() && p.PdfProducer.empty());
}

// Each setter is checked through the getter of its twin, in both directions, so the plain and
// Tiff-prefixed index and count read back the same value.
TEST(ParamsTest, IndexAndCountAreLinked) {
  TIOParamsVals p;
  p.SetImageIndex(3);
  EXPECT_EQ(p.TiffImageIndex(), 3);
  p.SetTiffImageIndex(5);
  EXPECT_EQ(p.ImageIndex(), 5);
  p.SetImageCount(9);
  EXPECT_EQ(p.TiffImageCount(), 9);
  p.SetTiffImageCount(2);
  EXPECT_EQ(p.ImageCount(), 2);
}

TEST(ParamsTest, ResolutionFieldsAreLinked) {
  struct Case {
    double exact;
    int truncated;
  };
  // Setting the exact resolution cuts the integer resolution toward zero rather than flooring it,
  // so -1.7 gives -1. Values outside int range, such as 1e300, and NaN give 0.
  const Case cases[] = {{299.99, 299},
                        {72.0, 72},
                        {0.5, 0},
                        {-1.7, -1},
                        {1200.4, 1200},
                        {1e300, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.SetExactDpiX(c.exact);
    p.SetExactDpiY(c.exact);
    EXPECT_EQ(p.DpiX(), c.truncated) << c.exact;
    EXPECT_EQ(p.DpiY(), c.truncated) << c.exact;
    // NaN compares unequal to itself, so the exact value is read back only for the cases where
    // equality is meaningful.
    if (c.exact == c.exact) {
      EXPECT_EQ(p.ExactDpiX(), c.exact);
    }
  }
  // In the other direction, the integer setters give an exact resolution equal to the whole
  // number.
  TIOParamsVals p;
  p.SetDpiX(150);
  p.SetDpiY(96);
  EXPECT_EQ(p.ExactDpiX(), 150.0);
  EXPECT_EQ(p.ExactDpiY(), 96.0);
}

// Both copy construction and assignment are checked. Overwriting and then growing the source's map
// must leave both copies with the original two entries.
TEST(ParamsTest, CopyOwnsItsColorMap) {
  TIOParamsVals a;
  a.ColorMap = {{1, 2, 3}, {4, 5, 6}};
  TIOParamsVals b(a);
  TIOParamsVals c;
  c = a;
  a.ColorMap[0] = TColorTriple{9, 9, 9};
  a.ColorMap.push_back({});
  EXPECT_EQ(b.ColorMap, (std::vector<TColorTriple>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(c.ColorMap, (std::vector<TColorTriple>{{1, 2, 3}, {4, 5, 6}}));
}

// Do-nothing routines with the LZW signatures; the tests below compare only their addresses.
const uint8_t* FakeDecompressor(const uint8_t*, size_t, int, TLzwDecodeState*&) {
  return nullptr;
}
void FakeCompressor(const uint8_t*, size_t, TStream&, TLzwEncodeState*&) {}

// Fields filled in from a file are set alongside fields that steer the read and the writers, so
// one call can show which group is cleared and which survives.
TEST(ParamsTest, ResetForReadClearsTextsAndKeepsSteering) {
  TIOParamsVals p;
  p.TiffDocumentName = "doc";
  p.TiffImageDescription = "desc";
  p.TiffPageName = "page";
  p.Metadata.Make = "maker";
  p.Metadata.XPTitle = u"title";
  p.Metadata.Iptc = {1, 2};
  p.Metadata.Xmp = "<x/>";
  p.Metadata.IccProfile = {3};
  p.Metadata.ExifTags.push_back(TTagValue{33434, 5, 1, {1, 0, 0, 0, 2, 0, 0, 0}});
  p.HasExifData = true;
  p.SetImageIndex(4);
  p.TiffSubIndex = 1;
  p.NativePixelFormat = true;
  p.TiffJpegQuality = 55;
  p.TiffJpegColorSpace = 1;
  p.PdfCompression = 4;
  p.PdfPaperWidth = 612;
  p.PdfTitle = "kept";
  p.LzwDecompressor = FakeDecompressor;
  p.LzwCompressor = FakeCompressor;

  // After the call, only the text and metadata taken from a file are expected to be empty. The
  // image index, sub index, format choices, write settings and LZW routines must survive.
  p.ResetForRead();
  EXPECT_TRUE(p.TiffDocumentName.empty());
  EXPECT_TRUE(p.TiffImageDescription.empty());
  EXPECT_TRUE(p.TiffPageName.empty());
  EXPECT_TRUE(p.Metadata.Make.empty());
  EXPECT_TRUE(p.Metadata.XPTitle.empty());
  EXPECT_TRUE(p.Metadata.Iptc.empty());
  EXPECT_TRUE(p.Metadata.Xmp.empty());
  EXPECT_TRUE(p.Metadata.IccProfile.empty());
  EXPECT_TRUE(p.Metadata.ExifTags.empty());
  EXPECT_FALSE(p.HasExifData);

  EXPECT_EQ(p.ImageIndex(), 4);
  // The linked Tiff-prefixed index still reads 4, so the reset keeps the two views of the index in
  // step.
  EXPECT_EQ(p.TiffImageIndex(), 4);
  EXPECT_EQ(p.TiffSubIndex, 1);
  EXPECT_TRUE(p.NativePixelFormat);
  EXPECT_EQ(p.TiffJpegQuality, 55);
  EXPECT_EQ(p.TiffJpegColorSpace, 1);
  EXPECT_EQ(p.PdfCompression, 4);
  EXPECT_EQ(p.PdfPaperWidth, 612);
  EXPECT_EQ(p.PdfTitle, "kept");
  EXPECT_EQ(p.LzwDecompressor, &FakeDecompressor);
  EXPECT_EQ(p.LzwCompressor, &FakeCompressor);
}

// The effective routine is the one set on the parameters, or else the process default, or else
// nullptr.
TEST(ParamsTest, LzwRoutinesFallBackToTheProcessDefault) {
  // The process defaults are shared by every test in the process, so they are saved here and
  // restored at the end.
  const TLzwDecompressorFn savedD = DefaultLzwDecompressor();
  const TLzwCompressorFn savedC = DefaultLzwCompressor();
  SetDefaultLzwRoutines(nullptr, nullptr);
  TIOParamsVals p;
  EXPECT_EQ(p.EffectiveLzwDecompressor(), nullptr) << "no routine anywhere: unavailable";
  SetDefaultLzwRoutines(FakeDecompressor, FakeCompressor);
  EXPECT_EQ(p.EffectiveLzwDecompressor(), &FakeDecompressor);
  EXPECT_EQ(p.EffectiveLzwCompressor(), &FakeCompressor);
  // With no defaults, setting only the decompressor on the parameters leaves the compressor
  // unresolved. Each routine falls back on its own.
  SetDefaultLzwRoutines(nullptr, nullptr);
  p.LzwDecompressor = FakeDecompressor;
  EXPECT_EQ(p.EffectiveLzwDecompressor(), &FakeDecompressor);
  EXPECT_EQ(p.EffectiveLzwCompressor(), nullptr);
  SetDefaultLzwRoutines(savedD, savedC);
}

// Each row is checked three ways: name text, tag from kind, and kind back from tag plus T4
// options. Tag 3 is the one tag that maps to two kinds, told apart by the options.
TEST(ParamsTest, CompressionTable) {
  struct Case {
    TTiffCompression kind;
    int tag;
    uint32_t t4Options;
    const char* text;
  };
  const Case cases[] = {
      {tcNone, 1, 0, "UNCOMPRESSED"},
      {tcCcittHuffman, 2, 0, "Bilevel Huffman compression"},
      {tcG3Fax1D, 3, 0, "Bilevel Group 3 CCITT compression, monodimensional"},
      {tcG3Fax2D, 3, 1, "Bilevel Group 3 CCITT compression, bidimensional"},
      {tcG4Fax, 4, 0, "Bilevel Group 4 CCITT compression, bidimensional"},
      {tcLzw, 5, 0, "LZW compression"},
      {tcOldJpeg, 6, 0, "Ver.6.0 jpeg compression"},
      {tcJpeg, 7, 0, "Jpeg compression"},
      {tcPackBits, 32773, 0, "RLE compression"},
      {tcZip, 32946, 0, "ZIP compression"},
      {tcDeflate, 8, 0, "Adobe ZIP compression"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(TiffCompressionText(c.kind), c.text);
    EXPECT_EQ(TiffCompressionTag(c.kind), c.tag) << c.text;
    EXPECT_EQ(TiffCompressionFromTag(c.tag, c.t4Options), c.kind) << c.text;
  }
  // The options value has every bit set except bit 0, so the result must be the one-dimensional
  // kind.
  EXPECT_EQ(TiffCompressionFromTag(3, 0xFFFFFFFE), tcG3Fax1D) << "only bit 0 counts";
  EXPECT_EQ(TiffCompressionFromTag(34712, 0), tcUnknown);
  EXPECT_STREQ(TiffCompressionText(tcUnknown), "Unknown");
  // A value outside the enumeration gets the same text as tcUnknown instead of reading past the
  // table.
  EXPECT_STREQ(TiffCompressionText(static_cast<TTiffCompression>(200)), "Unknown");
}

TEST(ParamsTest, PhotometricTable) {
  const std::pair<int, TTiffPhotometric> known[] = {
      {0, tpWhiteIsZero},      {1, tpBlackIsZero}, {2, tpRgb},   {3, tpPalette},
      {4, tpTransparencyMask}, {5, tpSeparated},   {6, tpYCbCr}, {8, tpCieLab},
  };
  for (const auto& [tag, kind] : known) {
    // The output starts at tpRgb, so every known tag except 2 proves that the call really writes
    // it.
    TTiffPhotometric p = tpRgb;
    EXPECT_TRUE(TiffPhotometricFromTag(tag, p)) << tag;
    EXPECT_EQ(p, kind) << tag;
    EXPECT_EQ(TiffPhotometricTag(kind), tag);
  }
  for (int tag : {7, 9, 32844, -1}) {
    // The output is only written on success. A failed lookup returns false and leaves the caller's
    // tpPalette as it was.
    TTiffPhotometric p = tpPalette;
    EXPECT_FALSE(TiffPhotometricFromTag(tag, p)) << tag;
    EXPECT_EQ(p, tpPalette) << "unchanged for " << tag;
  }
}

// The progress record is bound to an outside flag. Abort sets that flag, and Aborting reads it
// back, so clearing it from outside lifts the abort.
TEST(ProgressTest, SharedAbortAndReport) {
  bool aborting = false;
  TIOProgress progress(aborting);
  EXPECT_FALSE(progress.Aborting());
  progress.Abort(TAbortReason::Cancelled);
  EXPECT_TRUE(aborting);
  aborting = false;
  EXPECT_FALSE(progress.Aborting());

  std::vector<int> reports;
  progress.Report(1.0);  // no event: nothing happens
  progress.OnProgress = [&](void*, int percent) { reports.push_back(percent); };
  progress.RowStep = 100.0 / 3;
  progress.Done = 2;
  progress.Report(progress.RowStep);
  // The expected 66 equals 2 × 100/3 = 66.67 with the fraction dropped.
  EXPECT_EQ(reports, std::vector<int>{66}) << "truncated, not rounded";
}

}  // namespace
}  // namespace folivo

namespace folivo {
namespace {

// Only the first Abort is recorded. The later PageTooLarge and its offset 99 are ignored until
// ResetAbort.
TEST(ProgressTest, TheFirstFailureKeepsItsReasonAndOffset) {
  TIOProgress progress;
  EXPECT_EQ(progress.AbortReason(), TAbortReason::None);
  EXPECT_EQ(progress.AbortOffset(), -1);
  progress.Abort(TAbortReason::CorruptData, 1234);
  progress.Abort(TAbortReason::PageTooLarge, 99);
  EXPECT_TRUE(progress.Aborting());
  EXPECT_EQ(progress.AbortReason(), TAbortReason::CorruptData);
  EXPECT_EQ(progress.AbortOffset(), 1234);

  progress.ResetAbort();
  EXPECT_FALSE(progress.Aborting());
  EXPECT_EQ(progress.AbortReason(), TAbortReason::None);
  // An Abort without an offset records -1, the same value a fresh record reports.
  progress.Abort(TAbortReason::Truncated);
  EXPECT_EQ(progress.AbortReason(), TAbortReason::Truncated);
  EXPECT_EQ(progress.AbortOffset(), -1);
}

// Setting the bound flag to true without any Abort call is reported as Cancelled.
TEST(ProgressTest, AFlagSetFromOutsideReadsAsCancelled) {
  bool aborting = false;
  TIOProgress progress(aborting);
  aborting = true;
  EXPECT_EQ(progress.AbortReason(), TAbortReason::Cancelled);
  // Cleared from outside, the next failure is recorded as its own.
  aborting = false;
  progress.Abort(TAbortReason::NotRecognised, 0);
  EXPECT_EQ(progress.AbortReason(), TAbortReason::NotRecognised);
  // An offset of 0 is kept as a real offset, distinct from the -1 that means none.
  EXPECT_EQ(progress.AbortOffset(), 0);
}

// ShareAbortWith routes the part's abort into the whole job. The reason and offset stay on the
// whole after the part is destroyed.
TEST(ProgressTest, APartReportsIntoTheWholeJob) {
  TIOProgress whole;
  {
    TIOProgress part;
    part.ShareAbortWith(whole);
    part.Abort(TAbortReason::WriteFailed, 8);
    EXPECT_TRUE(part.Aborting());
  }
  EXPECT_TRUE(whole.Aborting());
  EXPECT_EQ(whole.AbortReason(), TAbortReason::WriteFailed);
  EXPECT_EQ(whole.AbortOffset(), 8);
}

TEST(ProgressTest, EveryReasonHasItsOwnText) {
  std::set<std::string> texts;
  // Every value from None to Cancelled is walked as consecutive integers. std::set::insert returns
  // false on a repeat, which flags two reasons sharing one text.
  for (int r = static_cast<int>(TAbortReason::None); r <= static_cast<int>(TAbortReason::Cancelled);
       ++r) {
    const std::string text = AbortReasonText(static_cast<TAbortReason>(r));
    EXPECT_FALSE(text.empty()) << r;
    EXPECT_TRUE(texts.insert(text).second) << "duplicate: " << text;
  }
  EXPECT_STREQ(AbortReasonText(TAbortReason::PageTooLarge), "page too large for its data");
}

// Values inside int range are cut toward zero, down to INT32_MIN and up to 2147483647. Anything
// beyond that range, infinity and NaN give 0 instead of being clamped to the nearest limit. For
// example, 2e9 × 2.54 = 5.08e9 gives 0.
TEST(TruncToIntTest, RealsFromFilesNeverOverflow) {
  struct TCase {
    double value;
    int expected;
  };
  const TCase cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {2147483647.9, 2147483647},
      {-2147483648.9, INT32_MIN},
      {2147483648.0, 0},
      {-2147483649.0, 0},
      {2e9 * 2.54, 0},
      {1e300, 0},
      {-1e300, 0},
      {std::nan(""), 0},
      {HUGE_VAL, 0},
  };
  // Each case's input is streamed with any failure so the failing value is visible.
  for (const TCase& c : cases) EXPECT_EQ(TruncToInt(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace folivo
