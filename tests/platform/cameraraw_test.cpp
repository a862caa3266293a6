// Folivo — multi-page TIFF editor.
// Camera raw through libraw: a small CFA DNG developed into a 24-bit page,
// and the errors for files libraw rejects.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "formats/pagelist.h"
#include "platform/cameraraw.h"
#include "platform/imageio.h"

using namespace folivo;

namespace {

constexpr int kW = 64, kH = 48;  // libraw refuses sensors much smaller than this

// A little-endian TIFF writer for one IFD of tags with their values laid out
// after it, enough for a DNG.
class TDngWriter {
 public:
  void Short(uint16_t tag, std::vector<uint16_t> v) { Add(tag, 3, v.size(), Bytes16(v)); }
  void Long(uint16_t tag, uint32_t v) { Add(tag, 4, 1, Bytes32({v})); }
  void Byte(uint16_t tag, std::vector<uint8_t> v) {
    Add(tag, 1, v.size(), std::string(v.begin(), v.end()));
  }
  void Ascii(uint16_t tag, const std::string& s) { Add(tag, 2, s.size() + 1, s + '\0'); }
  // Rationals as numerator / 10000.
  void Rational(uint16_t tag, uint16_t type, std::vector<double> v) {
    std::vector<uint32_t> w;
    for (double d : v) {
      w.push_back(static_cast<uint32_t>(static_cast<int32_t>(d * 10000)));
      w.push_back(10000);
    }
    Add(tag, type, v.size(), Bytes32(w));
  }
  std::string Finish(const std::string& strip) {
    // Header, IFD, then the out-of-line values, then the strip.
    const uint32_t ifdSize = 2 + 12 * uint32_t(entries_.size() + 2) + 4;
    uint32_t data = 8 + ifdSize;
    std::string values;
    std::string ifd;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, const std::string& v) {
      ifd += Bytes16({tag, type}) + Bytes32({count});
      if (v.size() <= 4) {
        ifd += v + std::string(4 - v.size(), '\0');
      } else {
        ifd += Bytes32({data + uint32_t(values.size())});
        values += v;
        if (values.size() % 2) values += '\0';
      }
    };
    // Strip offset and byte count come in tag order with the rest.
    std::vector<TEntry> all = entries_;
    const uint32_t stripAt = 0;  // patched below
    all.push_back({273, 4, 1, Bytes32({stripAt})});
    all.push_back({279, 4, 1, Bytes32({uint32_t(strip.size())})});
    std::sort(all.begin(), all.end(),
              [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    for (const TEntry& e : all) entry(e.Tag, e.Type, e.Count, e.Value);
    const uint32_t stripOffset = data + uint32_t(values.size());
    // Patch the strip offset (tag 273) now that the values are placed.
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].Tag == 273) ifd.replace(12 * i + 8, 4, Bytes32({stripOffset}));
    std::string f = "II" + Bytes16({42}) + Bytes32({8}) + Bytes16({uint16_t(all.size())}) + ifd +
                    Bytes32({0}) + values + strip;
    return f;
  }

 private:
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::string Value;
  };
  void Add(uint16_t tag, uint16_t type, size_t count, std::string v) {
    entries_.push_back({tag, type, uint32_t(count), std::move(v)});
  }
  static std::string Bytes16(std::vector<uint16_t> v) {
    std::string s;
    for (uint16_t x : v) s += {char(x & 0xFF), char(x >> 8)};
    return s;
  }
  static std::string Bytes32(std::vector<uint32_t> v) {
    std::string s;
    for (uint32_t x : v)
      s += {char(x & 0xFF), char(x >> 8 & 0xFF), char(x >> 16 & 0xFF), char(x >> 24)};
    return s;
  }
  std::vector<TEntry> entries_;
};

// An RGGB sensor of kW x kH 16-bit samples lit by a red scene: red sites near
// white, green and blue sites dark. The colour matrix is sRGB's, so the
// developed page is red.
std::string RedDng() {
  std::string strip;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool red = y % 2 == 0 && x % 2 == 0;
      const uint16_t v = red ? 50000 : 3000;
      strip += {char(v & 0xFF), char(v >> 8)};
    }
  TDngWriter w;
  w.Long(254, 0);
  w.Long(256, kW);
  w.Long(257, kH);
  w.Short(258, {16});
  w.Short(259, {1});
  w.Short(262, {32803});  // CFA
  w.Ascii(271, "Folivo");
  w.Ascii(272, "Test sensor");
  w.Short(274, {1});
  w.Short(277, {1});
  w.Long(278, kH);
  w.Short(284, {1});
  w.Short(33421, {2, 2});
  w.Byte(33422, {0, 1, 1, 2});
  w.Byte(50706, {1, 4, 0, 0});
  w.Byte(50707, {1, 1, 0, 0});
  w.Ascii(50708, "Folivo Test sensor");
  w.Short(50714, {0});
  w.Long(50717, 65535);
  // XYZ (D65) to linear sRGB.
  w.Rational(50721, 10,
             {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570});
  w.Rational(50728, 5, {1, 1, 1});
  w.Short(50778, {21});  // D65
  return w.Finish(strip);
}

void Write(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), qint64(bytes.size()));
}

}  // namespace

TEST(CameraRaw, DngDevelopsIntoATwentyFourBitPage) {
  QTemporaryDir dir;
  // By content: the same file under a raw name of the open filter and as .dng.
  for (const char* name : {"red.nef", "red.dng"}) {
    const QString path = dir.filePath(name);
    Write(path, RedDng());
    TPageList pages;
    TIOProgress progress;
    ASSERT_EQ(LoadImageFilePages(pages, path, progress), 1) << name;
    const TIEBitmap& page = pages.Bitmap(0);
    EXPECT_EQ(page.PixelFormat(), ie24RGB);
    EXPECT_EQ(page.Width(), kW);
    EXPECT_EQ(page.Height(), kH);
    EXPECT_EQ(pages.Params(0).BitsPerSample * pages.Params(0).SamplesPerPixel, 24);
    const uint8_t* px = page.GetScanline(kH / 2) + 3 * (kW / 2);
    const int b = px[0], g = px[1], r = px[2];
    EXPECT_GT(r, 150) << name;
    EXPECT_LT(g, r / 2) << name;
    EXPECT_LT(b, r / 2) << name;
  }
}

TEST(CameraRaw, FilesLibrawRejectsGiveAClearError) {
  QTemporaryDir dir;
  const std::string dng = RedDng();
  struct TCase {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"noise.cr2", std::string(4096, '\x5A')},
      {"empty.orf", std::string()},
      // A DNG whose sensor data stops after a few rows.
      {"cut.dng", dng.substr(0, dng.size() - kW * kH)},
  };
  for (const TCase& c : cases) {
    const QString path = dir.filePath(c.Name);
    Write(path, c.Bytes);
    TPageList pages;
    TIOProgress progress;
    try {
      LoadImageFilePages(pages, path, progress);
      ADD_FAILURE() << c.Name << " was accepted";
    } catch (const TImageFormatError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("相机RAW"), std::string::npos) << text;
      EXPECT_NE(text.find(path.toStdString()), std::string::npos) << text;
    }
    EXPECT_EQ(pages.PageCount(), 0) << c.Name;
  }
}

// Developing asks the allocation rule first: under a page memory limit below
// what the sensor needs, the same DNG is refused with libraw's "too big".
TEST(CameraRaw, DevelopingAsksTheAllocationRule) {
  QTemporaryDir dir;
  const QString path = dir.filePath("red.dng");
  Write(path, RedDng());
  const uint64_t previous = PageMemoryLimit();
  for (uint64_t limit : {uint64_t{0}, uint64_t{64 * 1024}, uint64_t{16 * 1024}}) {
    SetPageMemoryLimit(limit);
    TIEBitmap page;
    bool refused = false;
    try {
      ReadCameraRawFile(path, page);
    } catch (const TImageFormatError&) {
      refused = true;
    }
    // 64 × 48 sensor sites at 80 bits: 30,720 bytes.
    EXPECT_EQ(refused, limit == 16 * 1024) << limit;
    EXPECT_EQ(page.IsEmpty(), refused) << limit;
  }
  SetPageMemoryLimit(previous);
}
