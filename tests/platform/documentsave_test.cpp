// Folivo — multi-page TIFF editor.
// A whole document in each multi-page format, read back page by page by
// independent readers; failed and aborted saves leave the old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <filesystem>

#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelist.h"
#include "formats/params.h"
#include "platform/export/imagefiles.h"
#include "platform/imageio.h"
#include "tests/platform/peers.h"

using namespace folivo;
using namespace folivo::test;
namespace fs = std::filesystem;

namespace {

// Three pages of different sizes, formats and resolutions: a colour page
// at 72 dpi, a bilevel page at 144 dpi, a gray page at 72 dpi.
void MakeDocument(TPageList& pages) {
  {
    TPageEntry& e = pages.Insert(0);
    e.Bitmap.Allocate(40, 30, ie24RGB);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        uint8_t* p = e.Bitmap.GetScanline(y) + 3 * x;
        p[0] = static_cast<uint8_t>((x / 5) * 36);
        p[1] = static_cast<uint8_t>((y / 5) * 50);
        p[2] = static_cast<uint8_t>(255 - (x / 10) * 60);
      }
    DescribeBitmap(e.Bitmap, e.Params);
    e.Params.SetDpiX(72);
    e.Params.SetDpiY(72);
  }
  {
    TPageEntry& e = pages.Insert(1);
    e.Bitmap.Allocate(50, 36, ie1g);
    e.Bitmap.Fill(1);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 50; ++x)
        if ((x / 6 + y / 4) % 3 == 0) e.Bitmap.GetScanline(y)[x / 8] &= ~(0x80 >> (x % 8));
    DescribeBitmap(e.Bitmap, e.Params);
    e.Params.SetDpiX(144);
    e.Params.SetDpiY(144);
  }
  {
    TPageEntry& e = pages.Insert(2);
    e.Bitmap.Allocate(24, 44, ie8g);
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 24; ++x) e.Bitmap.GetScanline(y)[x] = static_cast<uint8_t>(x * 10 + y);
    DescribeBitmap(e.Bitmap, e.Params);
    e.Params.SetDpiX(72);
    e.Params.SetDpiY(72);
  }
}

class DocumentSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("folivo_docsave_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    InstallDefaultLzwRoutines();  // as the program does at start
    MakeDocument(pages_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool Save(const fs::path& file, TIOProgress& progress) {
    return SaveDocumentFile(pages_, QString::fromStdString(file.string()), progress);
  }
  fs::path dir_;
  TPageList pages_;
};

TEST_F(DocumentSaveTest, GifAndDcxHoldEveryPage) {
  TIOProgress progress;
  const fs::path gif = dir_ / "doc.gif", dcx = dir_ / "doc.DCX";
  ASSERT_TRUE(Save(gif, progress));
  ASSERT_TRUE(Save(dcx, progress));
  EXPECT_EQ(Shell("identify -format '%n\\n' '" + gif.string() + "' | head -1").out, "3\n");
  EXPECT_EQ(Shell("identify -format '%n\\n' 'dcx:" + dcx.string() + "' | head -1").out, "3\n");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const TRgbImage want = PageRgb(pages_.Bitmap(i));
    EXPECT_TRUE(PixelsMatch(MagickRead(gif, "gif", i, dir_), want));
    EXPECT_TRUE(PixelsMatch(DcxPageRead(dcx, i, dir_), want));
  }
}

// Ghostscript renders each page at the page's own resolution: the image
// fills its page pixel for pixel; the bilevel page is a 1-bit image.
TEST_F(DocumentSaveTest, PostScriptHasOnePagePerImageAtItsResolution) {
  TIOProgress progress;
  const fs::path ps = dir_ / "doc.ps";
  ASSERT_TRUE(Save(ps, progress));
  const std::string text = SlurpFile(ps);
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0\n", 0), 0u);
  size_t oneBit = 0;
  for (size_t at = 0; (at = text.find("/BitsPerComponent 1 ", at)) != std::string::npos; ++at)
    ++oneBit;
  EXPECT_EQ(oneBit, 1u);
  EXPECT_NE(text.find("\n%%Pages: 3\n"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const fs::path out = dir_ / ("gs" + std::to_string(i) + ".ppm");
    const TShellRun run =
        Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ppmraw -r" +
              std::to_string(pages_.Params(i).DpiX()) + " -dFirstPage=" + std::to_string(i + 1) +
              " -dLastPage=" + std::to_string(i + 1) + " -o '" + out.string() + "' '" +
              ps.string() + "'");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(PixelsMatch(ReadPnmFile(out), PageRgb(pages_.Bitmap(i))));
  }
}

TEST_F(DocumentSaveTest, EpsOfOnePageIsEncapsulated) {
  TPageList one;
  TPageEntry& e = one.Insert(0);
  e.Bitmap.Assign(pages_.Bitmap(1));
  e.Params = pages_.Params(1);
  const fs::path eps = dir_ / "page.eps";
  TIOProgress progress;
  ASSERT_TRUE(SaveDocumentFile(one, QString::fromStdString(eps.string()), progress));
  const std::string text = SlurpFile(eps);
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  // 50 × 36 pixels at 144 dpi: 25 × 18 points.
  EXPECT_NE(text.find("\n%%BoundingBox: 0 0 25 18\n"), std::string::npos);
  EXPECT_EQ(text.find("setpagedevice"), std::string::npos);
  const fs::path out = dir_ / "eps.ppm";
  const TShellRun run =
      Shell("gs -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop -sDEVICE=ppmraw -r144 -o '" + out.string() +
            "' '" + eps.string() + "'");
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_TRUE(PixelsMatch(ReadPnmFile(out), PageRgb(e.Bitmap)));
}

// ffprobe sees one Motion-JPEG frame per page in a frame of the largest
// page's size; ffmpeg's frames hold each page at the top-left on white.
TEST_F(DocumentSaveTest, AviHasOneMotionJpegFramePerPage) {
  TIOProgress progress;
  const fs::path avi = dir_ / "doc.avi";
  ASSERT_TRUE(Save(avi, progress));
  const TShellRun probe = Shell(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
      avi.string() + "'");
  EXPECT_EQ(probe.out, "mjpeg,50,44,3\n");
  const TShellRun frames = Shell("ffmpeg -v error -i '" + avi.string() + "' -pix_fmt rgb24 '" +
                                 (dir_ / "f%d.ppm").string() + "'");
  ASSERT_EQ(frames.code, 0) << frames.out;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const TRgbImage frame = ReadPnmFile(dir_ / ("f" + std::to_string(i + 1) + ".ppm"));
    ASSERT_EQ(frame.Width, 50);
    ASSERT_EQ(frame.Height, 44);
    // The page's corner of the frame, and the white beside it.
    const TRgbImage want = PageRgb(pages_.Bitmap(i));
    TRgbImage corner;
    corner.Width = want.Width;
    corner.Height = want.Height;
    for (int y = 0; y < want.Height; ++y)
      for (int x = 0; x < want.Width; ++x)
        corner.Rgb.insert(corner.Rgb.end(), frame.At(x, y), frame.At(x, y) + 3);
    EXPECT_TRUE(PixelsMatch(corner, want, 128, 8.0));
    if (want.Width < 50) {
      const uint8_t* p = frame.At(49, 0);
      EXPECT_GT(p[0] + p[1] + p[2], 3 * 230);
    }
  }
}

// A TIFF save keeps each page's own compression: a Group 4 page and an LZW
// page stay Group 4 and LZW.
TEST_F(DocumentSaveTest, TiffPagesKeepTheirOwnCompression) {
  pages_.Params(0).TiffCompression = tcLzw;
  pages_.Params(1).TiffCompression = tcG4Fax;
  pages_.Params(2).TiffCompression = tcPackBits;
  TIOProgress progress;
  const fs::path tif = dir_ / "doc.tiff";
  ASSERT_TRUE(Save(tif, progress));
  EXPECT_EQ(Shell("tiffinfo '" + tif.string() + "' | grep 'Compression Scheme'").out,
            "  Compression Scheme: LZW\n  Compression Scheme: CCITT Group 4\n  Compression Scheme: "
            "PackBits\n");
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(PixelsMatch(MagickRead(tif, "tiff", i, dir_), PageRgb(pages_.Bitmap(i))))
        << "page " << i;
}

// Every format through the same rule: a save that fails (the file size
// limit is hit) or is aborted leaves the previous file byte for byte, and
// no temporary file behind.
TEST_F(DocumentSaveTest, FailedOrAbortedSavesLeaveTheOldFile) {
  const std::string old = "the previous file";
  for (const char* name :
       {"doc.tif", "doc.pdf", "doc.gif", "doc.avi", "doc.ps", "doc.eps", "doc.dcx"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << old;
    {
      // Writes beyond 200 bytes fail (EFBIG) instead of killing the process.
      struct sigaction ignore {
      }, previous{};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, &previous);
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit small = saved;
      small.rlim_cur = 200;
      setrlimit(RLIMIT_FSIZE, &small);
      TIOProgress progress;
      bool threw = false;
      try {
        Save(file, progress);
      } catch (const FolivoError&) {
        threw = true;
      }
      setrlimit(RLIMIT_FSIZE, &saved);
      sigaction(SIGXFSZ, &previous, nullptr);
      EXPECT_TRUE(threw);
    }
    EXPECT_EQ(SlurpFile(file), old);
    {
      // Aborted before the second page.
      TIOProgress progress;
      progress.OnProgress = [&progress](void*, int percent) {
        if (percent > 0) progress.Abort(TAbortReason::Cancelled);
      };
      EXPECT_FALSE(Save(file, progress));
      EXPECT_TRUE(progress.Aborting());
    }
    EXPECT_EQ(SlurpFile(file), old);
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) entries += entry.path() != file;
    EXPECT_EQ(entries, 0u);
    fs::remove(file);
  }
}

// A PDF chosen as the type is a PDF whatever the name says.
TEST_F(DocumentSaveTest, AnExplicitTypeWinsOverTheExtension) {
  TIOProgress progress;
  const fs::path file = dir_ / "named.tif";
  ASSERT_TRUE(SaveDocumentFile(pages_, QString::fromStdString(file.string()),
                               TDocumentFileType::Pdf, progress));
  EXPECT_EQ(SlurpFile(file).rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_EQ(Shell("qpdf --check '" + file.string() + "' >/dev/null && pdfinfo '" + file.string() +
                  "' | grep Pages:")
                .out,
            "Pages:           3\n");
}

TEST_F(DocumentSaveTest, OtherExtensionsWriteNothing) {
  TIOProgress progress;
  for (const char* name : {"doc.png", "doc", "doc.jpg"}) {
    EXPECT_EQ(DocumentFileTypeOf(QString::fromUtf8(name)), TDocumentFileType::None);
    EXPECT_THROW(Save(dir_ / name, progress), TImageFormatError);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
