// Folivo — multi-page TIFF editor.
// PDF writer: object text forms, file layout byte for byte, and whole files
// checked by qpdf and rendered by poppler and mupdf.
#include "formats/pdfwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/pdfoptions.h"
#include "formats/stream.h"
#include "tests/shell.h"

namespace folivo {
namespace {

namespace fs = std::filesystem;

// Serializes one object into a memory stream and returns its exact bytes, so each expectation
// below compares the literal text the writer produces, including spaces and newlines.
std::string Text(TIEPDFObject& object) {
  TMemoryStream s;
  object.Write(s);
  return std::string(s.Bytes().begin(), s.Bytes().end());
}

// Reads the whole file in binary mode into a string; the PNM reader and the save test both depend
// on getting every byte unchanged.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates a fresh directory under the system temp path and deletes it, with everything inside,
// when the object goes out of scope; mkdtemp fills in the XXXXXX in place, which is why it gets
// the string's writable buffer.
struct TTempDir {
  fs::path path;
  TTempDir() {
    std::string t = (fs::temp_directory_path() / "folivo-pdf-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TTempDir() { fs::remove_all(path); }
};

// Passed to the writer as the creation time so the output bytes do not depend on the clock;
// std::tm counts years from 1900 and months from zero, so tm_mon = 2 becomes the "03" in the
// CreationDate string the layout test expects.
const std::tm kFixedTime = [] {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  return t;
}();

// Whole values are written with no decimal point, 1/3 is cut to 15 significant digits, and very
// large or very small values are spelled out in full instead of using an exponent; negative zero,
// NaN and infinity all come out as 0.
TEST(PdfObjects, NumbersAreShortDecimalsWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {595, "595"},
      {-3, "-3"},
      {0.5, "0.5"},
      {1.0 / 3, "0.333333333333333"},
      {841.63, "841.63"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  // The value is streamed on failure so a mismatch shows which input produced it.
  for (const auto& c : cases) {
    TIEPDFNumericObject n(c.value);
    EXPECT_EQ(Text(n), c.text) << c.value;
  }
}

// Only parentheses, backslash and the five listed control characters are escaped; multibyte UTF-8
// and an embedded NUL pass through as raw bytes, and the empty string still gets its delimiters.
TEST(PdfObjects, StringsEscapeTheDelimitersAndControlsOnly) {
  const struct {
    std::string value, text;
  } cases[] = {
      {"plain", "(plain)"},
      {"a(b)c\\", "(a\\(b\\)c\\\\)"},
      {"\b\t\n\f\r", "(\\b\\t\\n\\f\\r)"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "(\xE4\xB8\xAD\xE6\x96\x87)"},  // 中文 as raw bytes
      {std::string("a\0b", 3), std::string("(a\0b)", 5)},
      {"", "()"},
  };
  for (const auto& c : cases) {
    TIEPDFStringObject s(c.value);
    EXPECT_EQ(Text(s), c.text);
  }
}

// Space, '#', '/', parentheses and bytes from 0x7F up become '#' followed by two uppercase hex
// digits, while other printable characters such as '~' and '!' are kept as they are.
TEST(PdfObjects, NamesEscapeBytesThatWouldEndOrChangeThem) {
  const struct {
    std::string value, text;
  } cases[] = {
      {"DeviceGray", "/DeviceGray"}, {"A B", "/A#20B"},       {"a#b", "/a#23b"},
      {"a/b(c)", "/a#2Fb#28c#29"},   {"\x7F\xE4", "/#7F#E4"}, {"~!", "/~!"},
  };
  for (const auto& c : cases) {
    TIEPDFNameObject n(c.value);
    EXPECT_EQ(Text(n), c.text);
  }
}

// Every array element is followed by a space, so "[0 0 595 842 ]" has a space before the bracket,
// and an empty array is "[]". Dictionaries write one "/Key value" per line in insertion order,
// Insert(0, ...) moves its key to the front, and an empty dictionary is "<< >>".
TEST(PdfObjects, ContainersKeepOrderAndTrailingSpaces) {
  TIEPDFArrayObject empty;
  EXPECT_EQ(Text(empty), "[]");
  TIEPDFArrayObject box;
  for (int v : {0, 0, 595, 842}) box.Add(PdfNumber(v));
  EXPECT_EQ(Text(box), "[0 0 595 842 ]");

  TIEPDFDictionaryObject d;
  d.Add("Zeta", PdfNumber(1));
  d.Add("Alpha", std::make_unique<TIEPDFBooleanObject>(false));
  d.Insert(0, "First", PdfRef(7));
  d.Add("Sub", std::make_unique<TIEPDFDictionaryObject>());
  EXPECT_EQ(Text(d), "<< /First 7 0 R\n/Zeta 1\n/Alpha false\n/Sub << >>\n>>");

  // A stream writes /Length, taken from the size of Data, ahead of its own entries. The newline
  // before "endstream" is not counted in that length.
  TIEPDFStreamObject s;
  s.Dictionary.Add("Filter", PdfName("LZWDecode"));
  s.Data = {'a', 'b', 'c'};
  EXPECT_EQ(Text(s), "<< /Length 3\n/Filter /LZWDecode\n>>\nstream\nabc\nendstream");
}

// Reference decoder used to check the encoder. A length byte n below 128 copies the next n+1
// bytes. A byte above 128 repeats the following byte 257-n times, so 254 followed by 7 gives three
// 7s. The value 128 ends the data.
std::vector<uint8_t> RunLengthDecode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size() && in[i] != 128) {
    const int n = in[i++];
    if (n < 128) {
      out.insert(out.end(), in.begin() + i, in.begin() + i + n + 1);
      i += n + 1;
    } else {
      out.insert(out.end(), 257 - n, in[i++]);
    }
  }
  // The end marker has to be the last byte; any trailing data, or a missing marker, fails here.
  EXPECT_EQ(i + 1, in.size()) << "128 ends the block and nothing follows";
  return out;
}

// Empty input still gets the 128 end marker. In {1,2,2,3} the pair of 2s is split: it is written
// as two 2-byte literals (count 1) instead of a repeat record. In {1,2,2,2} the first 2 joins the
// literal and the other two become the repeat 255, meaning 257-255 = 2 copies.
TEST(PdfRunLength, RecordsAsDescribed) {
  const struct {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{}, {128}},
      {{5}, {0, 5, 128}},
      {{7, 7, 7}, {254, 7, 128}},
      // The first byte of a pair stays in the literal.
      {{1, 2, 2, 3}, {1, 1, 2, 1, 2, 3, 128}},
      {{1, 2, 2, 2}, {1, 1, 2, 255, 2, 128}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    PdfRunLengthEncode(c.in.data(), c.in.size(), out);
    EXPECT_EQ(out, c.out);
  }
}

// 300 equal bytes produce repeat records of 128, 128 and 44. These are encoded as 129, 129 and
// 213, and because each record is two bytes long they sit at offsets 0, 2 and 4. The literal and
// mixed parts that follow are checked by decoding the whole output back.
TEST(PdfRunLength, LongRunsAndLiteralsSplitAt128AndDecodeBack) {
  std::vector<uint8_t> data(300, 9);                                      // 128 + 128 + 44
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(i));  // literals
  for (int i = 0; i < 500; ++i) data.push_back(static_cast<uint8_t>((i * i) % 3));
  std::vector<uint8_t> out;
  PdfRunLengthEncode(data.data(), data.size(), out);
  EXPECT_EQ(out[0], 129);
  EXPECT_EQ(out[2], 129);
  EXPECT_EQ(out[4], 257 - 44);
  EXPECT_EQ(RunLengthDecode(out), data);
}

// A document written to memory with a fixed creation date.
std::string WriteDocument(TPageList& pages) {
  TMemoryStream s;
  TIOProgress progress;
  // A failed write is reported by the expectation, but the bytes written so far are still returned
  // for the caller to inspect.
  EXPECT_TRUE(WritePdfPages(pages, s, progress, &kFixedTime));
  return std::string(s.Bytes().begin(), s.Bytes().end());
}

// Appends an all-white page in the given pixel format and sets its compression code and its paper
// size in points. Returns the new page's index for further changes.
int AddPage(TPageList& pages, int w, int h, TPagePixelFormat format, uint8_t compression,
            int paperW, int paperH) {
  const int i = pages.Append();
  pages.Bitmap(i).Allocate(w, h, format);
  pages.Bitmap(i).Fill(0xFFFFFF);
  pages.Params(i).PdfCompression = compression;
  pages.Params(i).PdfPaperWidth = paperW;
  pages.Params(i).PdfPaperHeight = paperH;
  return i;
}

// Every object's xref offset must point at its "n 0 obj" line, and
// startxref at the table.
void CheckCrossReferences(const std::string& file, int objects) {
  // The search includes the leading newline so it cannot match inside "startxref". The +1 then
  // moves the result onto the 'x', which is the offset that startxref has to name.
  const size_t xref = file.rfind("\nxref\n") + 1;
  ASSERT_NE(xref, std::string::npos);
  // The number is parsed right after the 10 characters of "startxref\n".
  const size_t start = file.find("startxref\n");
  EXPECT_EQ(std::stoul(file.substr(start + 10)), xref);
  // The table is one subsection starting at object 0 with objects+1 entries; entry 0 is the
  // free-list head with generation 65535.
  const std::string head = "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
  ASSERT_EQ(file.compare(xref, head.size(), head), 0);
  // Each entry is exactly 20 bytes: a 10-digit offset followed by " 00000 n \n". Entry n therefore
  // starts at head.size() + 20*(n-1).
  for (int n = 1; n <= objects; ++n) {
    const std::string entry = file.substr(xref + head.size() + 20 * (n - 1), 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
    const size_t offset = std::stoul(entry.substr(0, 10));
    const std::string frame = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(file.compare(offset, frame.size(), frame), 0) << "object " << n;
  }
}

// Objects are expected in this order: catalog 1, shared resources 2, image 3, page content 4, page
// 5, page tree 6, info 7. The image /Length cannot be known in advance, so the test reads it from
// the file and checks the stream ends exactly that many bytes later. Compression code 2 on a 1-bit
// page gives CCITT with K -1.
TEST(PdfFile, OneA4G4PageLayoutByteForByte) {
  TPageList pages;
  const int i = AddPage(pages, 2480, 3508, ie1g, 2, 595, 842);
  pages.Params(i).PdfTitle = "Scan (1)";
  pages.Params(i).PdfAuthor = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三
  pages.Params(i).PdfProducer = "Folivo";
  const std::string f = WriteDocument(pages);

  // The header is 15 bytes: "%PDF-1.4\n" followed by a comment line of four high bytes.
  EXPECT_EQ(f.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  EXPECT_NE(f.find("1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>\nendobj\n"), std::string::npos);
  EXPECT_NE(
      f.find("2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>\nendobj\n"),
      std::string::npos);
  const std::string imageHead = "3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length ";
  const size_t image = f.find(imageHead);
  ASSERT_NE(image, std::string::npos);
  const std::string imageTail =
      "\n/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 2480\n"
      "/Rows 3508\n/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n"
      "/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 2480\n"
      "/Height 3508\n>>\nstream\n";
  const size_t lengthAt = image + imageHead.size();
  const size_t length = std::stoul(f.substr(lengthAt));
  const size_t dataAt = f.find(imageTail, lengthAt) + imageTail.size();
  // The image dictionary's tail has to start right after the length digits, so nothing else can
  // appear between /Length and the rest of the entries.
  ASSERT_EQ(f.find(imageTail, lengthAt), lengthAt + std::to_string(length).size());
  EXPECT_EQ(f.substr(dataAt + length, 18), "\nendstream\nendobj\n");
  // The content is 30 bytes: "q\n595 0 0 841 0 1 cm\n/lm1 Do\nQ", with the final newline falling
  // outside /Length. The 3508-row image scaled to 595 wide is 841 points high and is raised by 1
  // so it touches the top of the 842-point page.
  EXPECT_NE(f.find("4 0 obj\n<< /Length 30\n>>\nstream\nq\n595 0 0 841 0 1 cm\n/lm1 Do\nQ\n"
                   "endstream\nendobj\n"),
            std::string::npos);
  EXPECT_NE(f.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n"
                   "/Contents 4 0 R\n/Parent 6 0 R\n>>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(f.find("6 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>\nendobj\n"),
            std::string::npos);
  // The title's parentheses are escaped. The non-ASCII author is re-encoded instead of being
  // copied as its UTF-8 bytes. The info dictionary is the last object, so "xref" follows it
  // directly.
  EXPECT_NE(f.find("7 0 obj\n<< /Title (Scan \\(1\\))\n/Author (\xFE\xFF_ N\\t)\n"
                   "/Producer (Folivo)\n/CreationDate (D:20240305070809)\n>>\nendobj\nxref\n"),
            std::string::npos);
  CheckCrossReferences(f, 7);
  // /Size counts the free entry 0 as well, so 7 objects give 8. The startxref value has to match
  // the table offset that CheckCrossReferences found.
  const std::string trailer = "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" +
                              std::to_string(f.rfind("\nxref\n") + 1) + "\n%%EOF\n";
  EXPECT_EQ(f.substr(f.size() - trailer.size()), trailer);
  // The writer stores the depth and channel count it actually wrote back into the page's
  // parameters.
  EXPECT_EQ(pages.Params(i).BitsPerSample, 1);
  EXPECT_EQ(pages.Params(i).SamplesPerPixel, 1);
}

// The writer that streams page by page and the builder that keeps the whole
// document in memory write the same bytes.
TEST(PdfFile, StreamedAndBuiltDocumentsAreTheSameBytes) {
  // Page two uses compression code 5, which is LZW and needs the LZW routines installed.
  InstallDefaultLzwRoutines();
  TPageList pages;
  AddPage(pages, 40, 30, ie1g, 2, 595, 842);
  AddPage(pages, 25, 50, ie24RGB, 5, 612, 792);
  AddPage(pages, 33, 17, ie8g, 4, 100, 100);
  AddPage(pages, 16, 16, ie1g, 1, 16, 16);
  pages.Params(0).PdfTitle = "t";
  // Each row's first byte depends on the row and the page, so swapped or misplaced image data
  // would change the output bytes.
  for (int i = 0; i < pages.PageCount(); ++i)
    for (int y = 0; y < pages.Bitmap(i).Height(); ++y)
      pages.Bitmap(i).GetScanline(y)[0] = static_cast<uint8_t>(y * 37 + i);
  std::unique_ptr<TPdfBuilder> builder = CreatePdfBuilder();
  TIOProgress progress;
  for (int i = 0; i < pages.PageCount(); ++i) {
    // A copy is passed, so whatever AddPdfPage changes in the parameters does not reach pages
    // before WriteDocument reads them.
    TIOParamsVals params = pages.Params(i);
    ASSERT_TRUE(AddPdfPage(*builder, pages.Bitmap(i), params, progress));
  }
  TMemoryStream built;
  // The document info comes from the first page's parameters, the same as in the streamed path.
  WritePdf(*builder, built, pages.Params(0), &kFixedTime);
  EXPECT_EQ(WriteDocument(pages), std::string(built.Bytes().begin(), built.Bytes().end()));

  // Finishing with a page missing is refused.
  TMemoryStream s;
  // The writer is told to expect two pages but gets only one, so Finish has to fail.
  TPdfWriter writer(s, 2);
  ASSERT_TRUE(writer.AddPage(pages.Bitmap(0), pages.Params(0), progress));
  EXPECT_FALSE(writer.Finish(pages.Params(0), &kFixedTime));
}

// Each page takes three objects: image, content and page. Page one uses 3 to 5 and page two uses 6
// to 8, which leaves 9 for the page tree and 10 for the info dictionary. Object 2 is the single
// resource dictionary, and it lists both images.
TEST(PdfFile, PagesShareOneResourceDictionary) {
  TPageList pages;
  AddPage(pages, 40, 30, ie1g, 5, 40, 30);
  AddPage(pages, 20, 50, ie24RGB, 0, 20, 50);
  const std::string f = WriteDocument(pages);
  EXPECT_NE(f.find("2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n/lm2 6 0 R\n"
                   ">>\n>>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(f.find("/Contents 7 0 R\n/Parent 9 0 R\n"), std::string::npos);
  EXPECT_NE(f.find("9 0 obj\n<< /Type /Pages\n/Kids [5 0 R 8 0 R ]\n/Count 2\n>>"),
            std::string::npos);
  // Automatic paper: the image fills the page exactly.
  EXPECT_NE(f.find("stream\nq\n40 0 0 30 0 0 cm\n/lm1 Do\nQ\nendstream"), std::string::npos);
  EXPECT_NE(f.find("stream\nq\n20 0 0 50 0 0 cm\n/lm2 Do\nQ\nendstream"), std::string::npos);
  EXPECT_NE(f.find("/Info 10 0 R"), std::string::npos);
  CheckCrossReferences(f, 10);
}

// The image is scaled to the paper width and its height is truncated. For example, 3508 by 2480 on
// 595 by 842 gives a height of 2480*595/3508 = 420.6, which becomes 420, placed at 842-420 = 422
// so it sits against the top. A 10000 by 1 strip would work out to 0.06 points and is raised to 1.
TEST(PdfFile, PlacementFitsOneSideAndSitsTopLeft) {
  const struct {
    int w, h, paperW, paperH;
    const char* cm;
  } cases[] = {
      {2480, 3508, 595, 842, "595 0 0 841 0 1 cm"},
      {3508, 2480, 595, 842, "595 0 0 420 0 422 cm"},
      {100, 100, 595, 842, "595 0 0 595 0 247 cm"},
      {10000, 1, 595, 842, "595 0 0 1 0 841 cm"},  // at least one point high
  };
  for (const auto& c : cases) {
    TPageList pages;
    AddPage(pages, c.w, c.h, ie1g, 0, c.paperW, c.paperH);
    EXPECT_NE(WriteDocument(pages).find(std::string("q\n") + c.cm + "\n"), std::string::npos)
        << c.cm;
  }
}

// Codes the format cannot use are replaced and recorded in the parameters. On a 1-bit page, 4
// becomes 3 (CCITT K 1), and 1 gives run-length as a one-element filter array. On other formats, 2
// and 3 write raw samples: 3x2 RGB is 18 bytes and 3x2 gray is 6. Palette pages are written as
// RGB, and 16-bit gray is reduced to 8 bits.
TEST(PdfFile, CompressionFollowsThePageFormat) {
  const struct {
    TPagePixelFormat format;
    uint8_t compression, after;
    const char* entries;
    int bits, samples;
  } cases[] = {
      {ie1g, 4, 3, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", 1, 1},
      {ie1g, 1, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 1,
       1},
      {ie24RGB, 2, 2, "/Length 18\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 8, 3},
      {ie24RGB, 4, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n", 8, 3},
      {ie24RGB, 5, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n", 8, 3},
      {ie8g, 3, 3, "/Length 6\n/ColorSpace /DeviceGray\n/BitsPerComponent 8\n", 8, 1},
      {ie8p, 0, 0, "/Length 18\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 8, 3},
      {ie16g, 0, 0, "/Length 6\n/ColorSpace /DeviceGray\n/BitsPerComponent 8\n", 8, 1},
  };
  for (const auto& c : cases) {
    TPageList pages;
    const int i = AddPage(pages, 3, 2, c.format, c.compression, 3, 2);
    const std::string f = WriteDocument(pages);
    EXPECT_NE(f.find(c.entries), std::string::npos) << c.entries;
    EXPECT_EQ(pages.Params(i).PdfCompression, c.after);
    EXPECT_EQ(pages.Params(i).BitsPerSample, c.bits);
    EXPECT_EQ(pages.Params(i).SamplesPerPixel, c.samples);
  }
}

// The bitmap holds each RGB pixel as blue, green, red. The PDF needs red, green, blue, so the
// stored bytes 1,2,3 appear in the stream as 3,2,1. On the JPEG page, TiffJpegColorSpace set to 1
// makes the writer declare DeviceGray.
TEST(PdfFile, RgbSamplesAreReorderedAndGrayJpegSaysGray) {
  TPageList pages;
  int i = AddPage(pages, 1, 1, ie24RGB, 0, 1, 1);
  uint8_t* p = pages.Bitmap(i).GetScanline(0);
  p[0] = 1, p[1] = 2, p[2] = 3;  // blue, green, red
  i = AddPage(pages, 8, 8, ie24RGB, 4, 8, 8);
  pages.Params(i).TiffJpegColorSpace = 1;
  const std::string f = WriteDocument(pages);
  EXPECT_NE(f.find("/Height 1\n>>\nstream\n\x03\x02\x01\nendstream"), std::string::npos);
  EXPECT_NE(f.find("/Filter /DCTDecode\n/ColorSpace /DeviceGray\n"), std::string::npos);
}

// An empty page list fails before writing anything.
TEST(PdfFile, FailuresFinishNothing) {
  TPageList none;
  TMemoryStream s;
  TIOProgress progress;
  EXPECT_FALSE(WritePdfPages(none, s, progress));
  EXPECT_EQ(s.Size(), 0u);

  // An empty second page, a zero paper and missing LZW routines each stop the save.
  for (int kind = 0; kind < 3; ++kind) {
    TPageList pages;
    AddPage(pages, 8, 8, ie1g, 2, 8, 8);
    const int i = pages.Append();
    pages.Params(i).PdfCompression = 5;
    if (kind != 0) pages.Bitmap(i).Allocate(8, 8, ie24RGB);
    if (kind == 1) pages.Params(i).PdfPaperHeight = 0;
    // The process-wide LZW routines are saved and restored after the call, so later tests still
    // have them.
    const TLzwDecompressorFn d = DefaultLzwDecompressor();
    const TLzwCompressorFn c = DefaultLzwCompressor();
    if (kind == 2) SetDefaultLzwRoutines(nullptr, nullptr);
    TMemoryStream out;
    TIOProgress p;
    EXPECT_FALSE(WritePdfPages(pages, out, p)) << kind;
    SetDefaultLzwRoutines(d, c);
    // A failed write leaves the progress object in its aborting state.
    EXPECT_TRUE(p.Aborting());
    // Pages are written as they come: what was written has no trailer, and a
    // file save (below) drops it.
    const std::string written(out.Bytes().begin(), out.Bytes().end());
    EXPECT_EQ(written.find("trailer"), std::string::npos) << kind;
  }
}

// A file named "old" is already at the target, and four pages are written. Progress is reported
// once per page at its start as 100*i/4, which gives 0, 25, 50 and 75; no 100 follows.
TEST(PdfSave, ReplacesOnlyOnSuccessAndReportsProgress) {
  InstallDefaultLzwRoutines();
  TTempDir dir;
  const fs::path target = dir.path / "doc.pdf";
  { std::ofstream(target) << "old"; }
  TPageList pages;
  for (int i = 0; i < 4; ++i) AddPage(pages, 16, 16, ie1g, 2, 16, 16);

  // The user aborts after the second page: the old file stays, nothing else appears.
  TIOProgress aborted;
  std::vector<int> seen;
  aborted.OnProgress = [&](void*, int percent) {
    seen.push_back(percent);
    // Aborting in the second callback stops the save during page two.
    if (seen.size() == 2) aborted.Abort(TAbortReason::Cancelled);
  };
  EXPECT_FALSE(SavePdfPages(pages, target.string(), aborted));
  EXPECT_EQ(seen, (std::vector<int>{0, 25}));
  EXPECT_EQ(Slurp(target), "old");
  // The directory still holds only the old file, so nothing left over from the failed save
  // remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  TIOProgress progress;
  seen.clear();
  progress.OnProgress = [&](void*, int percent) { seen.push_back(percent); };
  EXPECT_TRUE(SavePdfPages(pages, target.string(), progress));
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_EQ(Slurp(target).substr(0, 8), "%PDF-1.4");
  // After a successful save the target is replaced and the directory still holds exactly one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  TPageList empty;
  EXPECT_FALSE(SavePdfPages(empty, (dir.path / "new.pdf").string(), progress));
  EXPECT_FALSE(fs::exists(dir.path / "new.pdf"));
}

// ---- peers -------------------------------------------------------------

bool HaveTool(const char* name) {
  // The shell's "command -v" exits with 0 only when the program can be found.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

using folivo::test::Shell;
using TRun = folivo::test::TShellRun;

// Samples are stored row by row with channels interleaved; channels is 1 for gray and 3 for RGB.
struct TImage {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

// P5 or P6 with maxval 255, as pdftoppm and mutool write them.
TImage ReadPnm(const fs::path& path) {
  TImage image;
  const std::string b = Slurp(path);
  std::istringstream in(b);
  std::string magic;
  int maxval = 0;
  in >> magic >> image.width >> image.height >> maxval;
  // Skips the single whitespace byte that ends the header. Skipping more could swallow sample
  // bytes whose values look like whitespace.
  in.get();
  if ((magic != "P5" && magic != "P6") || maxval != 255) return TImage();
  image.channels = magic == "P5" ? 1 : 3;
  const size_t size = static_cast<size_t>(image.width) * image.height * image.channels;
  const size_t at = static_cast<size_t>(in.tellg());
  if (b.size() < at + size) return TImage();
  image.pixels.assign(b.begin() + at, b.begin() + at + size);
  return image;
}

// The page as the renderers should show it: gray for 1-bit and gray pages, RGB else.
TImage Expected(const TIEBitmap& page) {
  // For 1-bit pages the bits are read most significant first, with a set bit as white (255). RGB
  // pixels are reversed from their stored blue, green, red order.
  TImage image;
  image.width = page.Width();
  image.height = page.Height();
  image.channels = page.PixelFormat() == ie24RGB ? 3 : 1;
  for (int y = 0; y < page.Height(); ++y) {
    const uint8_t* row = page.GetScanline(y);
    for (int x = 0; x < page.Width(); ++x) {
      if (page.PixelFormat() == ie1g) {
        image.pixels.push_back((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
      } else if (page.PixelFormat() == ie8g) {
        image.pixels.push_back(row[x]);
      } else {
        image.pixels.insert(image.pixels.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  return image;
}

// Pages with detail and long runs; 1-bit widths not a multiple of 8.
void Paint(TIEBitmap& b) {
  // The 1-bit pattern mixes stripes, scattered dots and a solid block. Black clears a bit and
  // white sets it, which matches how Expected reads them back. Gray and RGB values wrap modulo 256
  // through the casts.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.GetScanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      switch (b.PixelFormat()) {
        case ie1g: {
          const bool black = ((x / 5 + y / 3) % 3 == 0) || (x * 7 + y * 13) % 29 == 0 ||
                             (x > 60 && y > 20 && y < 40);
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
          row[x / 8] = black ? row[x / 8] & ~bit : row[x / 8] | bit;
          break;
        }
        case ie8g:
          row[x] = static_cast<uint8_t>(x * 3 + y * 2);
          break;
        default:
          row[3 * x] = static_cast<uint8_t>(x * 4);
          row[3 * x + 1] = static_cast<uint8_t>(y * 3 + x);
          row[3 * x + 2] = static_cast<uint8_t>(200 - y * 2);
      }
    }
  }
}

// Largest and mean absolute sample difference; -1 when the sizes differ.
std::pair<int, double> Difference(const TImage& a, const TImage& b) {
  // Empty pixels also count as a mismatch, so a failed PNM read can never pass as a perfect match.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.pixels.size() != b.pixels.size() || a.pixels.empty())
    return {-1, -1};
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(a.pixels[i] - b.pixels[i]);
    worst = std::max(worst, d);
    sum += d;
  }
  return {worst, sum / static_cast<double>(a.pixels.size())};
}

// Every 4th pixel of a 4x rendering: poppler smooths images drawn at less
// than four times their size, so it is asked for 4x and sampled back.
TImage Downsample4(const TImage& big) {
  // Output pixel (x, y) takes the big pixel at (4x+1, 4y+1), one sample inside its 4x4 block.
  TImage small;
  small.width = big.width / 4;
  small.height = big.height / 4;
  small.channels = big.channels;
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x)
      for (int c = 0; c < big.channels; ++c)
        small.pixels.push_back(
            big.pixels[(static_cast<size_t>(4 * y + 1) * big.width + 4 * x + 1) * big.channels +
                       c]);
  return small;
}

// The test runs 3 kinds, 6 compression codes and 3 paper settings, 54 files in all. Each is
// checked by qpdf, listed by pdfimages and pdfinfo, and on the automatic size rendered by poppler
// and mupdf and compared with the bitmap.
TEST(PdfPeers, EveryPageKindAndCompressionChecksAndRendersBack) {
  if (!HaveTool("qpdf") || !HaveTool("pdftoppm") || !HaveTool("pdfimages") || !HaveTool("mutool") ||
      !HaveTool("pdfinfo"))
    GTEST_SKIP() << "qpdf, poppler-utils and mupdf-tools are needed";
  InstallDefaultLzwRoutines();
  TTempDir dir;
  const struct {
    const char* name;
    TPagePixelFormat format;
    int w, h;
  } kinds[] = {{"bilevel", ie1g, 93, 61}, {"rgb", ie24RGB, 50, 37}, {"gray", ie8g, 41, 29}};
  // These are the encoding names pdfimages reports, indexed by compression code, before the
  // corrections that depend on the format below.
  const char* const filters[] = {"image", "image", "ccitt", "ccitt", "jpeg", "image"};
  for (const auto& kind : kinds) {
    for (int compression = 0; compression < 6; ++compression) {
      for (int paper : {kPdfAutoPageSize, 4, 10}) {
        const std::string name = std::string(kind.name) + "-" + std::to_string(compression) + "-" +
                                 std::to_string(paper);
        SCOPED_TRACE(name);
        TPageList pages;
        const int i = pages.Append();
        pages.Bitmap(i).Allocate(kind.w, kind.h, kind.format);
        Paint(pages.Bitmap(i));
        TPdfOptions options;
        options.Compression = compression;
        options.PageSize = paper;
        options.Title = "T(" + name + ")";
        ApplyPdfOptions(options, pages);
        const int paperW = pages.Params(i).PdfPaperWidth, paperH = pages.Params(i).PdfPaperHeight;
        const fs::path pdf = dir.path / (name + ".pdf");
        TIOProgress progress;
        ASSERT_TRUE(SavePdfPages(pages, pdf.string(), progress));

        const TRun check = Shell("qpdf --check '" + pdf.string() + "'");
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

        const bool bilevel = kind.format == ie1g;
        const char* filter = filters[compression];
        // CCITT is only for 1-bit pages, so codes 2 and 3 on other formats give raw samples. On a
        // 1-bit page, code 4 becomes CCITT, as CompressionFollowsThePageFormat shows.
        if (!bilevel && (compression == 2 || compression == 3)) filter = "image";
        if (bilevel && compression == 4) filter = "ccitt";
        const TRun list = Shell("pdfimages -list '" + pdf.string() + "'");
        // This matches the pdfimages row for page 1, image 0, capturing width, height, color, bits
        // per component and encoding, and skipping the component count.
        const std::regex row(R"(\n\s+1\s+0\s+image\s+(\d+)\s+(\d+)\s+(\w+)\s+\d+\s+(\d+)\s+(\w+))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(list.out, m, row)) << list.out;
        EXPECT_EQ(m[1], std::to_string(kind.w));
        EXPECT_EQ(m[2], std::to_string(kind.h));
        EXPECT_EQ(m[3], kind.format == ie24RGB ? "rgb" : "gray");
        EXPECT_EQ(m[4], bilevel ? "1" : "8");
        EXPECT_EQ(m[5], filter);
        EXPECT_EQ(list.out.find("\n   2 "), std::string::npos) << "one image only";

        // The page size that pdfinfo reports has to equal the paper size ApplyPdfOptions chose for
        // the page.
        const TRun info = Shell("pdfinfo '" + pdf.string() + "'");
        EXPECT_TRUE(
            std::regex_search(info.out, std::regex("\nPage size:\\s+" + std::to_string(paperW) +
                                                   " x " + std::to_string(paperH) + " pts")))
            << info.out;
        EXPECT_NE(info.out.find("T(" + name + ")\n"), std::string::npos) << info.out;
        EXPECT_TRUE(std::regex_search(info.out, std::regex("\nProducer:\\s+Folivo\n")));
        // Rendered pixels are compared only at the automatic size, where the page is exactly the
        // image.
        if (paper != kPdfAutoPageSize) continue;

        // One pixel, one point: rendered at 72 dpi the page is the image.
        const TImage want = Expected(pages.Bitmap(i));
        const std::string mode = want.channels == 1 ? " -gray" : "";
        const fs::path base = dir.path / name;
        // 288 dpi is four times 72. This is the rendering that Downsample4 samples back.
        Shell("pdftoppm -r 288" + mode + " '" + pdf.string() + "' '" + base.string() + "p'");
        const TImage poppler =
            Downsample4(ReadPnm(base.string() + "p-1." + (want.channels == 1 ? "pgm" : "ppm")));
        const fs::path mu = base.string() + (want.channels == 1 ? "m.pgm" : "m.ppm");
        Shell("mutool draw -q -r 72 -c " + std::string(want.channels == 1 ? "gray" : "rgb") +
              " -o '" + mu.string() + "' '" + pdf.string() + "'");
        const TImage mupdf = ReadPnm(mu);
        // Only JPEG on a non-1-bit page is lossy; it is allowed a largest error of 40 and a mean
        // of 3. Every other case has to render exactly.
        const bool lossy = compression == 4 && !bilevel;
        for (const TImage* got : {&poppler, &mupdf}) {
          const auto [worst, mean] = Difference(want, *got);
          ASSERT_GE(worst, 0) << (got == &poppler ? "pdftoppm" : "mutool") << " size";
          if (lossy) {
            EXPECT_LE(worst, 40);
            EXPECT_LE(mean, 3.0);
          } else {
            EXPECT_EQ(worst, 0) << (got == &poppler ? "pdftoppm" : "mutool");
          }
        }
      }
    }
  }
}

// The second page, 300 by 200, is wider than tall; under the default auto-rotate it comes out as
// 842 by 595. The other pages are portrait A4.
TEST(PdfPeers, MixedDocumentKeepsPageOrderAndSizes) {
  if (!HaveTool("qpdf") || !HaveTool("pdfinfo")) GTEST_SKIP() << "qpdf and pdfinfo are needed";
  TTempDir dir;
  TPageList pages;
  const TPagePixelFormat formats[] = {ie1g, ie24RGB, ie8g};
  const int sizes[][2] = {{2480, 3508}, {300, 200}, {120, 120}};
  for (int k = 0; k < 3; ++k) {
    const int i = pages.Append();
    pages.Bitmap(i).Allocate(sizes[k][0], sizes[k][1], formats[k]);
    Paint(pages.Bitmap(i));
  }
  TPdfOptions options;                          // first-use defaults: A4, auto-rotate, LZW
  options.Author = "\xE4\xBD\x9C\xE8\x80\x85";  // 作者
  ApplyPdfOptions(options, pages);
  const fs::path pdf = dir.path / "mixed.pdf";
  TIOProgress progress;
  ASSERT_TRUE(SavePdfPages(pages, pdf.string(), progress));
  const TRun check = Shell("qpdf --check '" + pdf.string() + "'");
  EXPECT_EQ(check.code, 0) << check.out;
  // The -f and -l options make pdfinfo print a size line for each of pages 1 to 3.
  const TRun info = Shell("pdfinfo -f 1 -l 3 '" + pdf.string() + "'");
  for (const char* line :
       {R"(\nPages:\s+3\n)", R"(\nPage\s+1 size:\s+595 x 842 pts)",
        R"(\nPage\s+2 size:\s+842 x 595 pts)", R"(\nPage\s+3 size:\s+595 x 842 pts)",
        "(^|\n)Author:\\s+\xE4\xBD\x9C\xE8\x80\x85\n"})
    EXPECT_TRUE(std::regex_search(info.out, std::regex(line))) << line << "\n" << info.out;
}

}  // namespace
}  // namespace folivo
