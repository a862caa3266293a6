// Folivo — multi-page TIFF editor.
// Untouched pages keep their encoded bytes (convert, pdf), a forced re-encode
// writes what a whole-document save writes, and a streamed convert holds
// about one page in memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"
#include "formats/tiffwriter.h"
#include "tests/cli/toolfixture.h"
#include "tests/shell.h"

namespace folivo {
namespace {

using namespace clitest;
using test::Shell;

// Each listed program must be on the PATH. std::system returns 0 only when the whole && chain
// succeeds, and the tests that call this skip otherwise.
bool HaveTools() {
  return std::system(
             "command -v tiffcp >/dev/null && command -v tiffinfo >/dev/null && "
             "command -v qpdf >/dev/null && command -v pdfimages >/dev/null && "
             "command -v pdftoppm >/dev/null && command -v mutool >/dev/null") == 0;
}

// A page as its file holds it: entries (first of each tag, by tag) and data.
struct TFilePage {
  // One directory entry as the file holds it. The value bytes are kept little-endian, so entries
  // read from files of either byte order compare byte for byte.
  struct TValue {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;  // little-endian
  };
  // ReadPages sorts these by tag, so two pages compare entry by entry at the same index.
  std::vector<TValue> values;
  // One block per strip or tile, in the order of the offset array, each read with its matching
  // byte count.
  std::vector<std::vector<uint8_t>> data;  // strips or tiles
};

// Reads every page's directory and pixel blocks so that pages from different files can be
// compared. The offset arrays are left out of values because they are positions in this particular
// file; the byte counts are kept and compared.
std::vector<TFilePage> ReadPages(const std::string& path) {
  TFileStream stream(path, TFileStream::TMode::Read);
  const TTiffFile file(stream);
  std::vector<TFilePage> pages;
  for (int i = 0; i < file.PageCount(); ++i) {
    const TTiffTagReader& r = file.Reader();
    TTiffDirectory dir;
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros return from the enclosing
    // function and compile only in functions returning void.
    EXPECT_TRUE(ReadTiffDirectory(r, file.IfdOffset(i), dir));
    TFilePage page;
    std::vector<uint32_t> offsets, counts;
    for (const TTiffEntry& e : dir.Entries) {
      // A tag that occurs twice keeps only the entry Find returns; any other entry with that tag
      // is skipped.
      if (dir.Find(e.Tag) != &e) continue;
      if (e.Tag == kTagStripOffsets || e.Tag == kTagTileOffsets) {
        offsets = r.Array(e);
        continue;
      }
      // There is no continue here, so byte counts go into values as well as into counts. A copy
      // whose blocks change size therefore also fails the entry comparison.
      if (e.Tag == kTagStripByteCounts || e.Tag == kTagTileByteCounts) counts = r.Array(e);
      page.values.push_back({e.Tag, e.Type, e.Count, r.LittleEndianBytes(e)});
    }
    // With duplicates dropped, each tag appears once, so the order std::sort gives is fully
    // determined.
    std::sort(page.values.begin(), page.values.end(),
              [](const TFilePage::TValue& a, const TFilePage::TValue& b) { return a.tag < b.tag; });
    // Offsets and counts are paired index by index, up to the shorter of the two arrays.
    for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
      std::vector<uint8_t> bytes(counts[k]);
      EXPECT_TRUE(r.ReadAt(offsets[k], bytes.data(), bytes.size()));
      page.data.push_back(std::move(bytes));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// The sizes are asserted first so the loop can index both pages. The what argument names the page
// in every failure message, and each entry mismatch also names its tag.
void ExpectSamePage(const TFilePage& a, const TFilePage& b, const std::string& what) {
  ASSERT_EQ(a.values.size(), b.values.size()) << what;
  for (size_t i = 0; i < a.values.size(); ++i) {
    EXPECT_EQ(a.values[i].tag, b.values[i].tag) << what;
    EXPECT_EQ(a.values[i].type, b.values[i].type) << what << " tag " << a.values[i].tag;
    EXPECT_EQ(a.values[i].count, b.values[i].count) << what << " tag " << a.values[i].tag;
    EXPECT_EQ(a.values[i].bytes, b.values[i].bytes) << what << " tag " << a.values[i].tag;
  }
  EXPECT_EQ(a.data, b.data) << what;
}

class TPassThrough : public TToolTest {
 protected:
  // Sources: our own uncompressed file (one page with a private tag), and
  // libtiff's Group 4 (WhiteIsZero and BlackIsZero), LZW, and JPEG with
  // JPEGTables in one strip.
  void MakeSources() {
    // The fields are width, height, bits per sample, samples per pixel and photometric: 0 is
    // WhiteIsZero, 1 BlackIsZero, 2 RGB.
    TPage bilevel{64, 40, 1, 1, 0};
    TPage bilevelBlackIsZero{48, 24, 1, 1, 1};
    TPage rgb{32, 32, 8, 3, 2};
    TPage gray{20, 16, 8, 1, 1};
    // The text is stored under a private tag. The convert test later looks for it in tiffdump's
    // output as tag 65000 with 19 ASCII bytes: the 18 characters and a terminating NUL.
    gray.privateText = "kept by every copy";
    plain_ = Write("plain.tif", MakeTiff({bilevel, gray, rgb}));
    // These two files are only inputs for tiffcp, which makes the compressed sources from them.
    Write("bilevel.tif", MakeTiff({bilevel, bilevelBlackIsZero}));
    Write("rgb.tif", MakeTiff({rgb}));
    g4_ = (dir_ / "g4.tif").string();
    lzw_ = (dir_ / "lzw.tif").string();
    jpeg_ = (dir_ / "jpeg.tif").string();
    ASSERT_EQ(Shell("tiffcp -c g4 " + (dir_ / "bilevel.tif").string() + " " + g4_).code, 0);
    // lzw:2 asks tiffcp for LZW with the horizontal-differencing predictor.
    ASSERT_EQ(Shell("tiffcp -c lzw:2 " + (dir_ / "rgb.tif").string() + " " + lzw_).code, 0);
    // -r 32 sets 32 rows per strip, so the 32-row page becomes a single JPEG strip.
    ASSERT_EQ(Shell("tiffcp -c jpeg:90 -r 32 " + (dir_ / "rgb.tif").string() + " " + jpeg_).code,
              0);
  }
  // Renders one page with the tool's render command into the test folder and returns the file's
  // bytes. Reusing a name overwrites the earlier render.
  std::string Pnm(const std::string& file, int page, const std::string& name) {
    const std::string out = (dir_ / name).string();
    EXPECT_EQ(Tool("render " + file + " " + std::to_string(page) + " " + out, dir_).code, 0);
    return Slurp(out);
  }
  // Paths of the three compressed sources and the plain file; they stay empty until MakeSources
  // runs.
  std::string plain_, g4_, lzw_, jpeg_;
};

TEST_F(TPassThrough, ConvertCopiesEveryTagAndTheDataOfUntouchedPages) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff-tools, qpdf, poppler-utils and mupdf-tools are needed";
  MakeSources();
  const std::string out = (dir_ / "out.tif").string();
  // plain has three pages, g4 two, and lzw and jpeg one each, so the copy holds 3 + 2 + 1 + 1 = 7
  // pages.
  const TRun r = Tool("convert " + plain_ + " " + g4_ + " " + lzw_ + " " + jpeg_ + " " + out, dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, out + ": 7 pages\n");
  std::vector<TFilePage> sources;
  // Source pages are gathered in the order the inputs were given, so source page i must match
  // output page i.
  for (const std::string& f : {plain_, g4_, lzw_, jpeg_})
    for (TFilePage& p : ReadPages(f)) sources.push_back(std::move(p));
  const std::vector<TFilePage> copied = ReadPages(out);
  ASSERT_EQ(copied.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i)
    ExpectSamePage(sources[i], copied[i], "page " + std::to_string(i));

  // The private tag is there, and every page decodes as its source does.
  EXPECT_NE(Shell("tiffdump " + out).out.find("65000 (0xfde8) ASCII (2) 19<kept by every copy"),
            std::string::npos);
  // page counts across the whole output, while j restarts at 0 for each input.
  int page = 0;
  for (const std::string& f : {plain_, g4_, lzw_, jpeg_})
    for (int j = 0; j < static_cast<int>(ReadPages(f).size()); ++j, ++page)
      EXPECT_EQ(Pnm(f, j, "a.pnm"), Pnm(out, page, "b.pnm")) << "page " << page;

  // Without private tags libtiff reads the copy without a word.
  const std::string clean = (dir_ / "clean.tif").string();
  // Same inputs without plain_, so the copy carries no private tag.
  ASSERT_EQ(Tool("convert " + g4_ + " " + lzw_ + " " + jpeg_ + " " + clean, dir_).code, 0);
  // Standard output goes to /dev/null. The test then expects exit 0 and an empty captured out
  // while tiffinfo reads every strip's data (-D).
  const test::TShellRun info = Shell("tiffinfo -D " + clean + " >/dev/null");
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.out, "");

  // A page whose compression changes is encoded anew.
  ASSERT_EQ(Tool("convert " + g4_ + " " + clean + " --compression lzw", dir_).code, 0);
  EXPECT_NE(Shell("tiffinfo " + clean).out.find("Compression Scheme: LZW"), std::string::npos);
  // Page 1 is the BlackIsZero page, so its pixels must survive the change of compression and of
  // photometric handling.
  EXPECT_EQ(Pnm(g4_, 1, "a.pnm"), Pnm(clean, 1, "b.pnm"));
}

// --reencode writes what loading the whole document and saving it wrote.
TEST_F(TPassThrough, ForcedReencodeGivesTheBytesOfAWholeDocumentSave) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff-tools are needed";
  MakeSources();
  InstallDefaultLzwRoutines();  // as the tool does
  // One pass keeps each page's own compression; the other forces every page to LZW.
  for (const std::string& options : {std::string(), std::string(" --compression lzw")}) {
    const std::string out = (dir_ / "out.tif").string();
    ASSERT_EQ(
        Tool("convert " + plain_ + " " + g4_ + " " + out + " --reencode" + options, dir_).code, 0);
    TPageList pages;
    TIOProgress progress;
    for (const std::string& f : {plain_, g4_}) {
      // The same list receives both files, so the expected document holds plain's pages followed
      // by g4's, the order given to convert.
      pages.SetCurrentPage(-1);
      LoadTiffPages(pages, f, progress);
    }
    // Mirrors --compression lzw by setting every loaded page's compression parameter.
    if (!options.empty())
      for (int i = 0; i < pages.PageCount(); ++i) pages.Params(i).TiffCompression = tcLzw;
    const std::string expected = (dir_ / "expected.tif").string();
    ASSERT_TRUE(SaveTiffPages(pages, expected, progress));
    // The two files must be equal byte for byte, not merely decode alike.
    EXPECT_EQ(Read(out), Read(expected)) << options;
  }
}

TEST_F(TPassThrough, PdfTakesGroup4AndJpegDataAsTheyAre) {
  if (!HaveTools()) GTEST_SKIP() << "libtiff-tools, qpdf, poppler-utils and mupdf-tools are needed";
  MakeSources();
  const std::vector<TFilePage> g4 = ReadPages(g4_);
  const std::vector<TFilePage> jpeg = ReadPages(jpeg_);

  const std::string pdf = (dir_ / "g4.pdf").string();
  // The source is two pages of Group 4 data, one WhiteIsZero and one BlackIsZero.
  ASSERT_EQ(Tool("pdf " + g4_ + " " + pdf + " --compression g4 --paper auto", dir_).code, 0);
  EXPECT_EQ(Shell("qpdf --check " + pdf).code, 0);
  // -ccitt writes each CCITT image as raw data, named g-000.ccitt, g-001.ccitt and so on.
  ASSERT_EQ(Shell("cd " + dir_.string() + " && pdfimages -ccitt " + pdf + " g").code, 0);
  for (int i = 0; i < 2; ++i) {
    // The file name is built as "g-00" plus the index, which holds for the two pages here.
    const std::string raw = Slurp(dir_ / ("g-00" + std::to_string(i) + ".ccitt"));
    // The extracted stream must equal the source page's first strip, showing that the Group 4 data
    // went into the PDF unchanged.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), g4[i].data[0]) << "page " << i;
    // mupdf draws the source's pixels (WhiteIsZero and BlackIsZero alike).
    const std::string drawn = (dir_ / "m.pbm").string();
    ASSERT_EQ(
        Shell("mutool draw -q -r 72 -c mono -o " + drawn + " " + pdf + " " + std::to_string(i + 1))
            .code,
        0);
    EXPECT_EQ(Slurp(drawn), Pnm(g4_, i, "s.pbm")) << "page " << i;
  }
  // poppler draws it as it draws the same page encoded anew.
  const std::string again = (dir_ / "again.pdf").string();
  // The same pages are written with --reencode so that pdftoppm's renders of the two PDFs can be
  // compared.
  ASSERT_EQ(
      Tool("pdf " + g4_ + " " + again + " --compression g4 --paper auto --reencode", dir_).code, 0);
  // pdftoppm names its pages prefix-1.pgm and prefix-2.pgm, which the loop below reads.
  ASSERT_EQ(Shell("pdftoppm -r 72 -gray " + pdf + " " + (dir_ / "p").string()).code, 0);
  ASSERT_EQ(Shell("pdftoppm -r 72 -gray " + again + " " + (dir_ / "q").string()).code, 0);
  for (const char* n : {"-1.pgm", "-2.pgm"})
    EXPECT_EQ(Slurp(dir_ / (std::string("p") + n)), Slurp(dir_ / (std::string("q") + n))) << n;

  const std::string jpdf = (dir_ / "jpeg.pdf").string();
  ASSERT_EQ(Tool("pdf " + jpeg_ + " " + jpdf + " --compression jpeg --paper auto", dir_).code, 0);
  EXPECT_EQ(Shell("qpdf --check " + jpdf).code, 0);
  // " jpeg " in pdfimages' list means the image is stored as DCT data.
  EXPECT_NE(Shell("pdfimages -list " + jpdf).out.find(" jpeg "), std::string::npos);
  ASSERT_EQ(Shell("cd " + dir_.string() + " && pdfimages -j " + jpdf + " j").code, 0);
  const std::string dct = Slurp(dir_ / "j-000.jpg");
  // The strip's frame and scan follow the tables from JPEGTables.
  const std::vector<uint8_t>& strip = jpeg[0].data[0];
  // A strictly greater size also keeps the iterator end() minus (N - 2) inside dct.
  ASSERT_GT(dct.size(), strip.size());
  EXPECT_EQ(std::vector<uint8_t>(dct.end() - static_cast<long>(strip.size() - 2), dct.end()),
            std::vector<uint8_t>(strip.begin() + 2, strip.end()));
  const std::string drawn = (dir_ / "m.ppm").string();
  ASSERT_EQ(Shell("mutool draw -q -r 72 -c rgb -o " + drawn + " " + jpdf + " 1").code, 0);
  const std::string ours = Pnm(jpeg_, 0, "s.ppm"), theirs = Slurp(drawn);
  ASSERT_EQ(ours.size(), theirs.size());
  // worst becomes the largest absolute difference over every byte of the two PPM files, headers
  // included.
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst =
        std::max(worst, std::abs(static_cast<uint8_t>(ours[i]) - static_cast<uint8_t>(theirs[i])));
  EXPECT_LE(worst, 3) << "JPEG decoders may round apart by a little, no more";
}

// Peak memory of the tool as one child, in KiB.
long PeakKib(const std::string& command) {
  // fork duplicates the test process. The child runs the command, and the parent waits and
  // collects the child's resource use.
  const pid_t pid = fork();
  if (pid == 0) {
    // exec makes the shell replace itself with the command, so the recorded peak belongs to the
    // tool rather than to sh. All output is discarded.
    execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null 2>&1").c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the copied process's exit handlers
    // or flushing its buffers.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 also fills in the child's usage. Any wait failure, death by signal or non-zero exit
  // gives -1, which callers reject with ASSERT_GT.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  // On Linux, ru_maxrss is the peak resident set size in KiB.
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // freed memory stays in quarantine
#else
constexpr bool kSanitized = false;
#endif

TEST_F(TPassThrough, StreamedConvertHoldsAboutOnePage) {
  if (kSanitized) GTEST_SKIP() << "peak memory means nothing under AddressSanitizer";
  constexpr int kPages = 8;
  const TPage page{1200, 1200, 8, 3, 2};
  // 1200 * 1200 * 3 / 1024 = 4218 KiB of pixels per page. All eight pages together would be about
  // 33750 KiB.
  const long pageKib = 1200L * 1200 * 3 / 1024;
  const std::string in = Write("big.tif", MakeTiff(std::vector<TPage>(kPages, page)));
  const std::string tool = FOLIVO_TOOL;
  // count opens the file without converting it. Its peak is the baseline subtracted from every
  // later measurement.
  const long idle = PeakKib(tool + " count " + in);
  ASSERT_GT(idle, 0);
  // The three runs are a forced LZW re-encode, a PackBits re-encode and the default copy.
  for (const char* options : {" --reencode --compression lzw", " --compression packbits", ""}) {
    const long peak = PeakKib(tool + " convert " + in + " " + (dir_ / "o.tif").string() + options);
    ASSERT_GT(peak, 0) << options;
    // Each run may grow by less than 3 * 4218 = 12654 KiB over the baseline, far below the eight
    // pages together.
    EXPECT_LT(peak - idle, 3 * pageKib) << options << ": " << peak << " KiB against " << idle;
  }
  const long pdf =
      PeakKib(tool + " pdf " + in + " " + (dir_ / "o.pdf").string() + " --compression lzw");
  EXPECT_LT(pdf - idle, 3 * pageKib) << pdf << " KiB against " << idle;
}

}  // namespace
}  // namespace folivo
