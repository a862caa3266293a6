// Folivo — multi-page TIFF editor.
// folivo-tool as a user runs it: output lines, files written, exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/toolfixture.h"

namespace {

using namespace folivo::clitest;

// Adds nothing to TToolTest; dir_, Write, Tool, Read and MakeTiff come from the fixture.
class TCli : public TToolTest {};

// Each page is width, height, bits, samples, photometric, as the info output below shows: a 1-bit
// page, an 8-bit three-sample page and an 8-bit gray page.
const std::vector<TPage> kThreePages = {{10, 4, 1, 1, 0}, {5, 3, 8, 3, 2}, {7, 2, 8, 1, 1}};

TEST_F(TCli, InfoListsEveryPage) {
  const std::string f = Write("doc.tif", MakeTiff(kThreePages));
  const TRun r = Tool("info " + f, dir_);
  EXPECT_EQ(r.code, 0) << r.err;
  // One pages line, then one line per page; these pages are uncompressed at 200 dpi.
  EXPECT_EQ(r.out,
            "pages=3\n"
            "page=0 width=10 height=4 bits=1 samples=1 photometric=0 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n"
            "page=1 width=5 height=3 bits=8 samples=3 photometric=2 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n"
            "page=2 width=7 height=2 bits=8 samples=1 photometric=1 compression=\"UNCOMPRESSED\" "
            "dpix=200 dpiy=200\n");
}

TEST_F(TCli, CountPrintsPerFileAndTotal) {
  const std::string a = Write("a.tif", MakeTiff(kThreePages));
  const std::string b = Write("b.tif", MakeTiff({kThreePages[1]}));
  // c.txt is not a TIFF: count prints 0 for it and still exits 0, so the total is 3 + 1 + 0 = 4.
  const std::string c = Write("c.txt", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r'});
  const TRun r = Tool("count " + a + " " + b + " " + c, dir_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "3\t" + a + "\n1\t" + b + "\n0\t" + c + "\ntotal\t4\n");
}

TEST_F(TCli, SplitWritesOneFilePerPageThatRendersTheSame) {
  const std::string f = Write("scan.tif", MakeTiff(kThreePages));
  fs::create_directories(dir_ / "out");
  const TRun r = Tool("split " + f + " " + (dir_ / "out").string(), dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string expected;
  for (int i = 1; i <= 3; ++i)
    expected += (dir_ / "out" / ("scan_000" + std::to_string(i) + ".tif")).string() + "\n";
  EXPECT_EQ(r.out, expected);
  for (int i = 0; i < 3; ++i) {
    const std::string part =
        (dir_ / "out" / ("scan_000" + std::to_string(i + 1) + ".tif")).string();
    // Page 0 of each part and page i of the source are both rendered to PNM and compared byte for
    // byte, so the check is on pixels rather than on file layout.
    ASSERT_EQ(Tool("render " + part + " 0 " + (dir_ / "a.pnm").string(), dir_).code, 0);
    ASSERT_EQ(
        Tool("render " + f + " " + std::to_string(i) + " " + (dir_ / "b.pnm").string(), dir_).code,
        0);
    EXPECT_EQ(Read(dir_ / "a.pnm"), Read(dir_ / "b.pnm")) << "page " << i;
  }
}

// A missing folder is made; an existing page file is replaced, a new one
// written straight to its name (no temporary file is left either way).
TEST_F(TCli, SplitMakesTheFolderAndReplacesOldPages) {
  const std::string f = Write("scan.tif", MakeTiff(kThreePages));
  const fs::path out = dir_ / "new" / "deeper";
  ASSERT_EQ(Tool("split " + f + " " + out.string(), dir_).code, 0);
  ASSERT_TRUE(fs::exists(out / "scan_0003.tif"));
  const std::string older = Write("older.tif", MakeTiff({kThreePages[1]}));
  // A different one-page file takes scan_0001.tif's place, so the second split must replace it.
  fs::copy_file(older, out / "scan_0001.tif", fs::copy_options::overwrite_existing);
  const TRun r = Tool("split " + f + " " + out.string(), dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(
      Tool("render " + (out / "scan_0001.tif").string() + " 0 " + (dir_ / "a.pnm").string(), dir_)
          .code,
      0);
  ASSERT_EQ(Tool("render " + f + " 0 " + (dir_ / "b.pnm").string(), dir_).code, 0);
  EXPECT_EQ(Read(dir_ / "a.pnm"), Read(dir_ / "b.pnm"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
  // Exactly three regular files: no temporary file is left beside the pages.
  EXPECT_EQ(files, 3);
}

TEST_F(TCli, RenderWritesPbmAndPpm) {
  const std::string f = Write("doc.tif", MakeTiff(kThreePages));
  ASSERT_EQ(Tool("render " + f + " 0 " + (dir_ / "p.pbm").string(), dir_).code, 0);
  // WhiteIsZero data: a 1 bit in the file is black, as in PBM; padding bits are 0.
  std::vector<uint8_t> pbm = Read(dir_ / "p.pbm");
  const std::vector<uint8_t> data = PageData(kThreePages[0]);
  std::string header = "P4\n10 4\n";
  ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + header.size()), header);
  for (size_t i = 0; i < data.size(); ++i)
    EXPECT_EQ(pbm[header.size() + i], (i % 2) ? (data[i] & 0xC0) : data[i]) << i;

  ASSERT_EQ(Tool("render " + f + " 1 " + (dir_ / "p.ppm").string(), dir_).code, 0);
  std::vector<uint8_t> ppm = Read(dir_ / "p.ppm");
  header = "P6\n5 3\n255\n";
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  // The 8-bit three-sample data is the P6 body unchanged.
  EXPECT_EQ(std::vector<uint8_t>(ppm.begin() + header.size(), ppm.end()), PageData(kThreePages[1]));

  // Gray becomes equal red, green and blue.
  ASSERT_EQ(Tool("render " + f + " 2 " + (dir_ / "g.ppm").string(), dir_).code, 0);
  ppm = Read(dir_ / "g.ppm");
  const std::vector<uint8_t> gray = PageData(kThreePages[2]);
  // Length of the P6 header of the 7 x 2 page; gray byte i appears three times from h + 3 * i.
  const size_t h = std::string("P6\n7 2\n255\n").size();
  for (size_t i = 0; i < gray.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(ppm[h + 3 * i + k], gray[i]);
}

TEST_F(TCli, FailuresAndUsage) {
  const std::string f = Write("doc.tif", MakeTiff(kThreePages));
  std::vector<uint8_t> cut = MakeTiff(kThreePages);
  // The header bytes are overwritten, so bad.tif is refused.
  cut[3] = 42;
  cut[0] = cut[1] = 'X';
  const std::string bad = Write("bad.tif", cut);
  struct TCase {
    std::string args;
    int code;
  };
  // Code 2 is a usage error: no command, an unknown one, too few or too many arguments, a page
  // that is not a number. Code 1 is a failure at run time: a page out of range, an unreadable or
  // missing file, a split target that is a file.
  const TCase cases[] = {
      {"", 2},
      {"frobnicate x", 2},
      {"info", 2},
      {"info a b", 2},
      {"render " + f + " 1", 2},
      {"render " + f + " one out.pnm", 2},
      {"render " + f + " 3 " + (dir_ / "o.pnm").string(), 1},
      {"render " + bad + " 0 " + (dir_ / "o.pnm").string(), 1},
      {"info " + bad, 1},
      {"info " + (dir_ / "missing.tif").string(), 1},
      {"split " + f + " " + f, 1},  // not a folder
  };
  for (const TCase& c : cases) {
    const TRun r = Tool(c.args, dir_);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    if (c.code == 1) {
      // rfind with position 0 returns 0 only when err starts with "error: ".
      EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << c.args << ": " << r.err;
    }
  }
}

// A valid header whose only IFD is cut short holds no page: info says so and
// succeeds, like count; only a header that is not TIFF is "not a TIFF file".
TEST_F(TCli, InfoOfAFileWithoutPagesAndOfAFileThatIsNotTiff) {
  std::vector<uint8_t> cut = MakeTiff({kThreePages[0]});
  // The first IFD offset, read from bytes 4 and 5 with the low byte first.
  const size_t ifd = cut[4] | cut[5] << 8;
  // Two bytes of entry count and one 12-byte entry: the IFD ends after its first entry.
  cut.resize(ifd + 2 + 12);  // only ImageWidth is left
  const std::string noPages = Write("cut.tif", cut);
  TRun r = Tool("info " + noPages, dir_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "pages=0\n");
  EXPECT_EQ(Tool("count " + noPages, dir_).out, "0\t" + noPages + "\ntotal\t0\n");

  // The same file with a broken header fails with code 1 and the not-a-TIFF message.
  cut[0] = cut[1] = 'X';
  r = Tool("info " + Write("x.tif", cut), dir_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not a TIFF file"), std::string::npos) << r.err;
}

// A read that fails names its reason on the error line, whichever command read it.
TEST_F(TCli, ReadFailuresSayWhy) {
  // A test data file whose page is too large for its data; each command that reads it gives the
  // same reason.
  const std::string large = std::string(FOLIVO_TEST_DATA) + "/bad/absurd_size.tif";
  // LZW pages with their data at byte 8, made LZW by hand.
  auto lzwPage = [this](const char* name, TPage page) {
    std::vector<uint8_t> bytes = MakeTiff({page});
    const uint8_t compression[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    auto at =
        std::search(bytes.begin(), bytes.end(), std::begin(compression), std::end(compression));
    EXPECT_NE(at, bytes.end());
    // at[8] is the last byte matched, the low byte of the entry's value.
    if (at != bytes.end()) at[8] = 5;
    return Write(name, bytes);
  };
  // Clear, then code 300 while the table is empty: the code begins at byte 9.
  const std::string lzw = lzwPage("lzw.tif", {8, 1, 8, 1, 1, {0x80, 0x4B, 0x00, 0, 0, 0, 0, 0}});
  // Clear, a, b, c, d, then 300, past the next free code, in the third row: byte 13.
  const std::string lzwMid =
      lzwPage("lzwmid.tif", {2, 3, 8, 1, 1, {0x80, 0x18, 0x4C, 0x46, 0x33, 0x24, 0xB2, 0x02}});
  // One stem for every output, with the extension each command needs.
  const std::string out = (dir_ / "out").string();
  struct TCase {
    std::string args;
    std::string reason;
  };
  const TCase cases[] = {
      {"render " + large + " 0 " + out + ".pnm", "page too large for its data"},
      {"convert " + large + " " + out + ".tif --reencode", "page too large for its data"},
      {"process " + large + " " + out + ".tif gray", "page too large for its data"},
      {"pdf " + large + " " + out + ".pdf", "page too large for its data"},
      {"render " + lzw + " 0 " + out + ".pnm",
       "page 0 cannot be read: corrupt image data (at byte 9)"},
      {"render " + lzwMid + " 0 " + out + ".pnm",
       "page 0 cannot be read: corrupt image data (at byte 13)"},
      {"convert " + lzwMid + " " + out + ".tif --compression none",
       "page 0 cannot be read: corrupt image data (at byte 13)"},
      {"pdf " + lzwMid + " " + out + ".pdf",
       "page 0 cannot be read: corrupt image data (at byte 13)"},
      {"process " + lzwMid + " " + out + ".tif negative",
       "page 0 cannot be read: corrupt image data (at byte 13)"},
  };
  for (const TCase& c : cases) {
    const TRun r = Tool(c.args, dir_);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << c.args << ": " << r.err;
    // The reason must follow ": " on the error line, whichever command read the file.
    EXPECT_NE(r.err.find(": " + c.reason), std::string::npos) << c.args << ": " << r.err;
  }
}

// A page that decodes to more than --max-page-memory is refused with a clear
// error; the flag goes with any command.
TEST_F(TCli, PagesOverTheMemoryLimitAreRefused) {
  // 1100 × 1000 gray, read as 24-bit: 3.15 MiB decoded.
  const std::string f = Write("big.tif", MakeTiff({{1100, 1000, 8, 1, 1}}));
  const std::string out = (dir_ / "out").string();
  struct TCase {
    std::string args;
    int code;
  };
  // The flag may stand before or after the arguments; 3.15 MiB decoded is over 3 and under 4, and
  // 0 lifts the limit. A missing value or one that is not a whole number is a usage error.
  const TCase cases[] = {
      {"render " + f + " 0 " + out + ".pnm --max-page-memory 3", 1},
      {"render --max-page-memory 4 " + f + " 0 " + out + ".pnm", 0},
      {"render " + f + " 0 " + out + ".pnm --max-page-memory 0", 0},
      {"process " + f + " " + out + ".tif gray --max-page-memory 3", 1},
      {"pdf --max-page-memory 3 --reencode " + f + " " + out + ".pdf", 1},
      {"render " + f + " 0 " + out + ".pnm --max-page-memory", 2},
      {"render " + f + " 0 " + out + ".pnm --max-page-memory 1.5", 2},
  };
  for (const TCase& c : cases) {
    const TRun r = Tool(c.args, dir_);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    if (c.code == 1) {
      // The error names the limit in MiB and the flag.
      EXPECT_NE(r.err.find("page larger than the memory limit of 3 MiB (--max-page-memory)"),
                std::string::npos)
          << c.args << ": " << r.err;
    }
  }
}

TEST_F(TCli, ConvertWritesEveryPageOfEveryInputWithTheChosenCompression) {
  const std::string a = Write("a.tif", MakeTiff(kThreePages));
  const std::string b = Write("b.tif", MakeTiff({kThreePages[1]}));
  // Lossless compressions keep every page's pixels; the pages keep their depth.
  for (const char* compression : {"none", "lzw", "packbits", "zip", "deflate"}) {
    SCOPED_TRACE(compression);
    const std::string out = (dir_ / "out.tif").string();
    const TRun r = Tool(
        "convert " + a + " " + b + " " + out + " --compression " + compression + " --zip-level 2",
        dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    // Three pages from a and one from b make four.
    EXPECT_EQ(r.out, out + ": 4 pages\n");
    const TRun info = Tool("info " + out, dir_);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.out.substr(0, 8), "pages=4\n");
    EXPECT_NE(info.out.find("page=3 width=5 height=3 bits=8 samples=3 photometric=2"),
              std::string::npos)
        << info.out;
    // Where each output page came from: a's pages 0 to 2, then b's page 0.
    const std::string sources[] = {a, a, a, b};
    const int indexes[] = {0, 1, 2, 0};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(
          Tool("render " + out + " " + std::to_string(i) + " " + (dir_ / "x.pnm").string(), dir_)
              .code,
          0);
      ASSERT_EQ(Tool("render " + sources[i] + " " + std::to_string(indexes[i]) + " " +
                         (dir_ / "y.pnm").string(),
                     dir_)
                    .code,
                0);
      EXPECT_EQ(Read(dir_ / "x.pnm"), Read(dir_ / "y.pnm")) << "page " << i;
    }
  }
  // --depth 1 with G4 makes every page a fax page that libtiff's tools accept.
  const std::string fax = (dir_ / "out.g3f").string();
  // --depth 1 with g4 turns the three-sample and gray pages into 1-bit pages with photometric 0.
  ASSERT_EQ(Tool("convert " + a + " " + fax + " --depth 1 --compression g4", dir_).code, 0);
  const TRun info = Tool("info " + fax, dir_);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(info.out.find("page=" + std::to_string(i) +
                            " width=" + std::to_string(kThreePages[i].width) +
                            " height=" + std::to_string(kThreePages[i].height) +
                            " bits=1 samples=1 photometric=0"),
              std::string::npos)
        << info.out;
  // tiffinfo -D also reads each page's data; exit code 0 and an empty stderr file mean it found
  // nothing to complain of.
  EXPECT_EQ(
      std::system(("tiffinfo -D " + fax + " >/dev/null 2>" + (dir_ / "e.txt").string()).c_str()),
      0);
  EXPECT_TRUE(Read(dir_ / "e.txt").empty());
}

TEST_F(TCli, ConvertFailuresLeaveTheOutputAlone) {
  const std::string a = Write("a.tif", MakeTiff(kThreePages));
  const std::string text = Write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  // out.tif already holds "old", so each case can check that a failed convert left it alone.
  const std::string out = Write("out.tif", {'o', 'l', 'd'});
  struct TCase {
    std::string args;
    int code;
  };
  // Code 2 for arguments the tool refuses before reading (no output, an output that is not .tif,
  // an unknown compression, a depth, JPEG quality or zip level it does not accept, a flag without
  // its value); code 1 when an input is not a TIFF or is missing.
  const TCase cases[] = {
      {"convert " + a, 2},
      {"convert " + a + " " + (dir_ / "out.png").string(), 2},
      {"convert " + a + " " + out + " --compression lzma", 2},
      {"convert " + a + " " + out + " --depth 4", 2},
      {"convert " + a + " " + out + " --jpeg-quality 0", 2},
      {"convert " + a + " " + out + " --zip-level 3", 2},
      {"convert " + a + " " + out + " --depth", 2},
      {"convert " + a + " " + text + " " + out, 1},
      {"convert " + (dir_ / "missing.tif").string() + " " + out, 1},
  };
  for (const TCase& c : cases) {
    const TRun r = Tool(c.args, dir_);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    if (c.code == 1) {
      EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << c.args << ": " << r.err;
    }
    // The old output survives every case, the run-time failures included.
    EXPECT_EQ(Read(dir_ / "out.tif"), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.args;
  }
  EXPECT_NE(Tool("convert " + a + " " + text + " " + out, dir_).err.find("not a TIFF file"),
            std::string::npos);
}

}  // namespace
