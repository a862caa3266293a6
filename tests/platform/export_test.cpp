// Folivo — multi-page TIFF editor.
// Every export format written from colour, gray, bilevel and palette pages
// and read back by an independent reader with the page's pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/params.h"
#include "platform/export/imagefiles.h"
#include "platform/imageio.h"
#include "tests/platform/peers.h"

using namespace folivo;
using namespace folivo::test;
namespace fs = std::filesystem;

namespace {

enum class TKind { Colour, Gray, Bilevel, Palette };

// Odd sizes so that every row needs padding somewhere. The colour page has
// exactly 256 colours, so palette formats can hold it without loss.
void MakePage(TKind kind, TIEBitmap& page) {
  switch (kind) {
    case TKind::Colour:
      page.Allocate(61, 37, ie24RGB);
      for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x) {
          uint8_t* p = page.GetScanline(y) + 3 * x;
          p[2] = static_cast<uint8_t>((x % 8) * 36);            // red
          p[1] = static_cast<uint8_t>((y % 8) * 36);            // green
          p[0] = static_cast<uint8_t>(((x / 8 + y) % 4) * 85);  // blue
        }
      break;
    case TKind::Gray:
      page.Allocate(45, 29, ie8g);
      for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 45; ++x) page.GetScanline(y)[x] = static_cast<uint8_t>(x * 5 + y * 3);
      break;
    case TKind::Bilevel:
      page.Allocate(67, 23, ie1g);
      page.Fill(1);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 67; ++x)
          if ((x * x + 3 * y) % 7 < 3 || x == 66) page.GetScanline(y)[x / 8] &= ~(0x80 >> (x % 8));
      break;
    case TKind::Palette:
      page.Allocate(33, 21, ie8p);
      page.SetPaletteLength(5);
      for (int i = 0; i < 5; ++i)
        page.SetPaletteColor(i,
                             TColorTriple{uint8_t(i * 60), uint8_t(255 - i * 50), uint8_t(i * 17)});
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) page.GetScanline(y)[x] = static_cast<uint8_t>((x + 2 * y) % 5);
      break;
  }
}

const char* KindName(TKind k) {
  return k == TKind::Colour    ? "colour"
         : k == TKind::Gray    ? "gray"
         : k == TKind::Bilevel ? "bilevel"
                               : "palette";
}

// What the reader must see, given the page.
enum class TExpect { Same, Gray, Bilevel };

TRgbImage Expected(const TIEBitmap& page, TExpect expect) {
  TIEBitmap copy;
  copy.SetLocation(ieMemory);
  copy.Assign(page);
  if (expect == TExpect::Gray && copy.PixelFormat() != ie1g) copy.ConvertTo(ie8g);
  if (expect == TExpect::Bilevel) copy.ConvertTo(ie1g);
  return PageRgb(copy);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("folivo_export_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The independent reading of a written file.
TRgbImage ReadBack(const fs::path& file, const char* coder, const fs::path& scratch) {
  const std::string c = coder;
  if (c == "pcx") return PcxRead(file, scratch);
  if (c == "dcx") return DcxPageRead(file, 0, scratch);
  return MagickRead(file, coder, 0, scratch);
}

TEST_F(ExportTest, EveryLosslessTypeReadsBackWithThePagePixels) {
  struct TCase {
    const char* Name;  // file name; its extension picks the writer
    TImageFileType Type;
    const char* Coder;  // ImageMagick's coder for the file, or pcx/dcx for netpbm
    TExpect Expect;
  };
  const TCase cases[] = {
      {"page.gif", TImageFileType::Gif, "gif", TExpect::Same},
      {"page.tif", TImageFileType::Tiff, "tiff", TExpect::Same},
      {"page.pcx", TImageFileType::Pcx, "pcx", TExpect::Same},
      {"page.png", TImageFileType::Png, "png", TExpect::Same},
      {"page.bmp", TImageFileType::Bmp, "bmp", TExpect::Same},
      {"os2.bmp", TImageFileType::Os2Bmp, "bmp", TExpect::Same},
      {"page.tga", TImageFileType::Tga, "tga", TExpect::Same},
      {"page.pxm", TImageFileType::Pxm, "pnm", TExpect::Same},
      {"page.ppm", TImageFileType::Ppm, "pnm", TExpect::Same},
      {"page.pgm", TImageFileType::Pgm, "pnm", TExpect::Gray},
      {"page.pbm", TImageFileType::Pbm, "pnm", TExpect::Bilevel},
      {"page.jp2", TImageFileType::Jp2, "jp2", TExpect::Same},
      {"page.j2k", TImageFileType::J2k, "j2k", TExpect::Same},
      {"page.dcx", TImageFileType::Dcx, "dcx", TExpect::Same},
  };
  for (TKind kind : {TKind::Colour, TKind::Gray, TKind::Bilevel, TKind::Palette}) {
    TIEBitmap page;
    MakePage(kind, page);
    TIOParamsVals params;
    DescribeBitmap(page, params);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " from the " + KindName(kind) + " page");
      const fs::path file = dir_ / c.Name;
      ASSERT_EQ(ImageFileTypeOf(QString::fromStdString(file.string())),
                c.Type == TImageFileType::Os2Bmp ? TImageFileType::Bmp : c.Type);
      WriteImageFile(QString::fromStdString(file.string()), c.Type, page, params);
      EXPECT_TRUE(PixelsMatch(ReadBack(file, c.Coder, dir_), Expected(page, c.Expect)));
      fs::remove(file);
    }
  }
}

// JPEG on pages of 16-pixel blocks (whole colour-subsampled units), where
// quality 80 stays close on average (the decoder's smoothed chroma still
// differs much at block edges): a swapped channel, a flipped or shifted row
// or a wrong gray conversion would put the mean far off.
TEST_F(ExportTest, JpegKeepsThePageWithinTheLossOfItsQuality) {
  for (TKind kind : {TKind::Colour, TKind::Gray, TKind::Bilevel, TKind::Palette}) {
    SCOPED_TRACE(KindName(kind));
    TIEBitmap detail, page;
    MakePage(kind, detail);
    page.Allocate(64, 48, detail.PixelFormat());
    if (kind == TKind::Palette) {
      page.SetPaletteLength(detail.PaletteLength());
      for (int i = 0; i < detail.PaletteLength(); ++i)
        page.SetPaletteColor(i, detail.GetPaletteColor(i));
    }
    // Block (bx, by) takes the detailed page's pixel (bx * 7, by * 5).
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const int sx = (x / 16) * 7, sy = (y / 16) * 5;
        const uint8_t* src = detail.GetScanline(sy);
        uint8_t* dst = page.GetScanline(y);
        if (kind == TKind::Bilevel) {
          const bool white = (src[sx / 8] >> (7 - sx % 8)) & 1;
          if (white)
            dst[x / 8] |= 0x80 >> (x % 8);
          else
            dst[x / 8] &= ~(0x80 >> (x % 8));
        } else if (kind == TKind::Colour) {
          std::copy(src + 3 * sx, src + 3 * sx + 3, dst + 3 * x);
        } else {
          dst[x] = src[sx];
        }
      }
    TIOParamsVals params;
    DescribeBitmap(page, params);
    const fs::path file = dir_ / "page.jpg";
    WriteImageFile(QString::fromStdString(file.string()), TImageFileType::Jpeg, page, params);
    EXPECT_TRUE(PixelsMatch(MagickRead(file, "jpeg", 0, dir_), PageRgb(page), 96, 4.0));
    // Gray and bilevel pages become one-component JPEGs.
    const TShellRun space = Shell("identify -format '%[colorspace]' '" + file.string() + "'");
    EXPECT_EQ(space.out, kind == TKind::Gray || kind == TKind::Bilevel ? "Gray" : "sRGB");
  }
}

// The header a reader sees decides the depth: bilevel pages stay 1-bit
// where the format has 1 bit, and the OS/2 file carries the 12-byte core
// header; the resolution travels where the format keeps it.
TEST_F(ExportTest, BilevelPagesStayOneBitAndKeepTheirResolution) {
  TIEBitmap page;
  MakePage(TKind::Bilevel, page);
  TIOParamsVals params;
  DescribeBitmap(page, params);
  params.SetDpiX(200);
  params.SetDpiY(100);
  struct TCase {
    const char* Name;
    TImageFileType Type;
    size_t At;  // a header byte …
    int Value;  // … and what it must hold
    bool Resolution;
  };
  const TCase cases[] = {
      {"a.bmp", TImageFileType::Bmp, 28, 1, true},       // biBitCount
      {"b.bmp", TImageFileType::Os2Bmp, 24, 1, false},   // bcBitCount
      {"c.bmp", TImageFileType::Os2Bmp, 14, 12, false},  // bcSize
      {"a.pcx", TImageFileType::Pcx, 3, 1, true},        // bits per pixel
      {"b.pcx", TImageFileType::Pcx, 65, 1, false},      // planes
      {"a.png", TImageFileType::Png, 24, 1, true},       // IHDR bit depth
      {"a.pxm", TImageFileType::Pxm, 1, '4', false},     // P4
      {"a.tga", TImageFileType::Tga, 16, 8, false},      // 8-bit gray: Targa has no 1-bit type
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path file = dir_ / c.Name;
    WriteImageFile(QString::fromStdString(file.string()), c.Type, page, params);
    const std::string bytes = SlurpFile(file);
    ASSERT_GT(bytes.size(), c.At);
    EXPECT_EQ(static_cast<unsigned char>(bytes[c.At]), c.Value);
    EXPECT_EQ(Shell("identify -format '%[type]' '" + file.string() + "'").out, "Bilevel");
    if (c.Resolution) {
      EXPECT_EQ(Shell("identify -units PixelsPerInch -format '%[fx:round(resolution.x)] "
                      "%[fx:round(resolution.y)]' '" +
                      file.string() + "'")
                    .out,
                "200 100");
    }
  }
  const fs::path tif = dir_ / "a.tif";
  WriteImageFile(QString::fromStdString(tif.string()), TImageFileType::Tiff, page, params);
  EXPECT_EQ(Shell("tiffinfo '" + tif.string() + "' | grep -c 'Bits/Sample: 1'").out, "1\n");
}

// A lossless colour format of a page with more than 256 colours: GIF must
// quantise (within a small error), the others keep every colour.
TEST_F(ExportTest, ManyColoursQuantiseOnlyForGif) {
  TIEBitmap page;
  page.Allocate(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = page.GetScanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>(255 - (x + y) * 2);
    }
  TIOParamsVals params;
  DescribeBitmap(page, params);
  const fs::path gif = dir_ / "many.gif", tga = dir_ / "many.tga";
  WriteImageFile(QString::fromStdString(gif.string()), TImageFileType::Gif, page, params);
  WriteImageFile(QString::fromStdString(tga.string()), TImageFileType::Tga, page, params);
  EXPECT_TRUE(PixelsMatch(MagickRead(gif, "gif", 0, dir_), PageRgb(page), 40, 4.0));
  EXPECT_TRUE(PixelsMatch(MagickRead(tga, "tga", 0, dir_), PageRgb(page)));
}

// Formats with an alpha channel keep a page's transparency.
TEST_F(ExportTest, PngAndTargaKeepAlpha) {
  TIEBitmap page;
  MakePage(TKind::Colour, page);
  TIEBitmap* alpha = page.AlphaChannel();
  for (int y = 0; y < page.Height(); ++y)
    for (int x = 0; x < page.Width(); ++x) alpha->GetScanline(y)[x] = static_cast<uint8_t>(x * 4);
  TIOParamsVals params;
  DescribeBitmap(page, params);
  for (const char* name : {"alpha.png", "alpha.tga"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    WriteImageFile(QString::fromStdString(file.string()), ImageFileTypeOf(QString::fromUtf8(name)),
                   page, params);
    // The alpha of pixel (10, 3) and (60, 30), as ImageMagick reads them.
    const TShellRun a = Shell(
        "convert '" + file.string() +
        "' -alpha extract -format '%[fx:round(255*p{10,3})] %[fx:round(255*p{60,30})]' info:");
    EXPECT_EQ(a.out, "40 240");
  }
}

TEST_F(ExportTest, UnknownTypesAndOversizedPagesAreRefusedWithoutAFile) {
  TIEBitmap page;
  MakePage(TKind::Gray, page);
  TIOParamsVals params;
  const fs::path file = dir_ / "page.xyz";
  EXPECT_EQ(ImageFileTypeOf("page.xyz"), TImageFileType::None);
  EXPECT_THROW(
      WriteImageFile(QString::fromStdString(file.string()), TImageFileType::None, page, params),
      TImageFormatError);
  EXPECT_FALSE(fs::exists(file));
  // OS/2 sizes are 16-bit.
  TIEBitmap wide;
  wide.Allocate(70000, 1, ie1g);
  wide.Fill(1);
  const fs::path os2 = dir_ / "wide.bmp";
  EXPECT_THROW(
      WriteImageFile(QString::fromStdString(os2.string()), TImageFileType::Os2Bmp, wide, params),
      TImageFormatError);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
