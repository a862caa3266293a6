// Folivo — multi-page TIFF editor.
// folivo-tool pdf: options, defaults, the files written and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/toolfixture.h"
#include "tests/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace folivo::clitest;

using folivo::test::Shell;

// Each listed program must be found on the PATH; tests that call this skip otherwise.
bool HaveTools() {
  return std::system(
             "command -v qpdf >/dev/null && command -v pdfinfo >/dev/null && "
             "command -v pdfimages >/dev/null && command -v mutool >/dev/null") == 0;
}

// 1-bit WhiteIsZero (1 = black) and 8-bit RGB pages.
TPage Bilevel(uint16_t width, uint16_t height) {
  // The fields are width, height, bits per sample, samples per pixel and photometric.
  return {width, height, 1, 1, 0};
}
// Photometric 2 is RGB: three 8-bit samples per pixel.
TPage Rgb(uint16_t width, uint16_t height) {
  return {width, height, 8, 3, 2};
}

class TPdfCli : public TToolTest {
 protected:
  // Prefixes every call with the pdf command and runs it in the test folder. Inside the fixture
  // this hides the free Tool function.
  TRun Tool(const std::string& args) { return folivo::clitest::Tool("pdf " + args, dir_); }
};

// Matches anywhere in text, so a pattern need not cover a whole line.
bool Has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST_F(TPdfCli, WritesEveryPageOfEveryInputWithTheOptions) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils and mupdf-tools are needed";
  const std::string a = Write("a.tif", MakeTiff({Bilevel(90, 40)}));
  const std::string b = Write("b.tif", MakeTiff({Rgb(30, 50), Rgb(60, 20)}));
  const std::string out = (dir_ / "out.pdf").string();
  // Quotes keep the title and the keywords one shell argument each. The parentheses in the title
  // must reach the PDF and come back out of pdfinfo.
  const TRun r = Tool(a + " " + b + " " + out +
                      " --compression g4 --paper letter --title 'My (scan)' --author Ann "
                      "--subject S --keywords 'k w' --creator C");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pages=3\n");
  EXPECT_EQ(Shell("qpdf --check " + out).code, 0);
  const std::string info = Shell("pdfinfo -f 1 -l 3 " + out).out;
  // Letter paper is 612 x 792 points. Pages 1 and 3 are wider than tall and get it turned to 792 x
  // 612.
  for (const char* line : {"Title:\\s+My \\(scan\\)\\n", "Author:\\s+Ann\\n", "Subject:\\s+S\\n",
                           "Keywords:\\s+k w\\n", "Creator:\\s+C\\n", "Producer:\\s+Folivo\\n",
                           "Pages:\\s+3\\n", "Page\\s+1 size:\\s+792 x 612 pts",
                           "Page\\s+2 size:\\s+612 x 792 pts", "Page\\s+3 size:\\s+792 x 612 pts"})
    EXPECT_TRUE(Has(info, line)) << line << "\n" << info;
  const std::string images = Shell("pdfimages -list " + out).out;
  // The columns are page, image number, type, width, height, colour, components, bits per
  // component and encoding. Only the 1-bit page comes out as ccitt; the RGB pages are stored
  // another way.
  EXPECT_TRUE(Has(images, "\\n\\s+1\\s+0\\s+image\\s+90\\s+40\\s+gray\\s+1\\s+1\\s+ccitt"))
      << images;
  EXPECT_TRUE(Has(images, "\\n\\s+2\\s+1\\s+image\\s+30\\s+50\\s+rgb\\s+3\\s+8\\s+image"))
      << images;
  EXPECT_TRUE(Has(images, "\\n\\s+3\\s+2\\s+image\\s+60\\s+20\\s+rgb\\s+3\\s+8\\s+image"))
      << images;
}

TEST_F(TPdfCli, DefaultsAreTheDialogsFirstUse) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils and mupdf-tools are needed";
  const std::string in = Write("wide.tif", MakeTiff({Rgb(80, 30)}));
  // The page is 80 x 30, wider than tall. By default it gets A4 turned to 842 x 595 points,
  // --no-autorotate keeps A4 upright at 595 x 842, and --paper auto gives the PDF page the page's
  // own size.
  const struct {
    const char* options;
    const char* size;
  } cases[] = {{"", "842 x 595"}, {"--no-autorotate", "595 x 842"}, {"--paper auto", "80 x 30"}};
  for (const auto& c : cases) {
    const std::string out = (dir_ / "d.pdf").string();
    ASSERT_EQ(Tool(in + " " + out + " " + c.options).code, 0) << c.options;
    EXPECT_TRUE(Has(Shell("pdfinfo " + out).out, std::string("Page size:\\s+") + c.size))
        << c.options;
    EXPECT_TRUE(Has(Shell("pdfimages -list " + out).out, "rgb\\s+3\\s+8\\s+image")) << "LZW";
    // LZW is the default compression, so object 3 of the file must carry the LZWDecode filter.
    EXPECT_TRUE(Has(Shell("qpdf --show-object=3 " + out).out, "/LZWDecode")) << c.options;
  }
}

TEST_F(TPdfCli, BilevelPageRendersBackBitForBit) {
  if (!HaveTools()) GTEST_SKIP() << "qpdf, poppler-utils and mupdf-tools are needed";
  const TPage page = Bilevel(37, 9);
  // 37 pixels need 5 bytes per row, which is why bits is read at y * 5 + x / 8. A set bit is black
  // in this WhiteIsZero page.
  const std::vector<uint8_t> bits = PageData(page);
  const std::string in = Write("bw.tif", MakeTiff({page}));
  for (const char* compression : {"none", "rle", "g4", "g3", "jpeg", "lzw"}) {
    const std::string out = (dir_ / "bw.pdf").string(), pgm = (dir_ / "bw.pgm").string();
    // --paper auto at 72 dpi makes mutool's render 37 x 9 pixels, one per source pixel, as the
    // header check below requires.
    ASSERT_EQ(Tool(in + " " + out + " --paper auto --compression " + compression).code, 0);
    ASSERT_EQ(Shell("mutool draw -q -r 72 -c gray -o " + pgm + " " + out).code, 0);
    std::ifstream f(pgm, std::ios::binary);
    const std::string b(std::istreambuf_iterator<char>(f), {});
    const std::string header = "P5\n37 9\n255\n";
    ASSERT_EQ(b.substr(0, header.size()), header) << compression;
    int wrong = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const bool black = (bits[y * 5 + x / 8] >> (7 - x % 8)) & 1;
        // Black must render as exactly 0 and white as exactly 255, for every compression in the
        // list, jpeg included.
        wrong += static_cast<uint8_t>(b[header.size() + y * page.width + x]) != (black ? 0 : 255);
      }
    EXPECT_EQ(wrong, 0) << compression;
  }
}

TEST_F(TPdfCli, FailuresLeaveTheTargetAlone) {
  const std::string in = Write("a.tif", MakeTiff({Bilevel(8, 8)}));
  // Eight bytes of text that do not form a TIFF header.
  const std::string bad = Write("bad.tif", {'n', 'o', 't', ' ', 't', 'i', 'f', 'f'});
  const std::string out = Write("keep.pdf", {'o', 'l', 'd'});
  // Exit code 1 is for unreadable inputs; 2 is for unknown values, unknown options, an option
  // missing its value, or too few arguments.
  const struct {
    std::string args;
    int code;
  } cases[] = {
      {in + " " + (dir_ / "missing.tif").string() + " " + out, 1},
      {in + " " + bad + " " + out, 1},
      {in + " " + out + " --compression zip", 2},
      {in + " " + out + " --paper a7", 2},
      {in + " " + out + " --colour red", 2},
      {in + " " + out + " --title", 2},
      {out, 2},
  };
  for (const auto& c : cases) {
    const TRun r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    // Every failure must also explain itself on standard error.
    EXPECT_NE(r.err, "") << c.args;
    std::ifstream f(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "old") << c.args;
  }
  // The inputs, the old target and the tool's captured output: nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

}  // namespace
