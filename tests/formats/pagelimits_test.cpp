// Folivo — multi-page TIFF editor.
// The allocation rule for pages sized by a file, and the page memory limit.
#include "formats/pagelimits.h"

#include <gtest/gtest.h>

#include "tifffixtures.h"

namespace folivo {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(PageLimits, PageBytesPadsRowsAndSaturates) {
  EXPECT_EQ(PageBytes(1, 1, 1), 4u);
  EXPECT_EQ(PageBytes(33, 2, 1), 16u);  // 33 bits → two words a row
  EXPECT_EQ(PageBytes(5, 3, 24), 48u);  // 15 bytes → 16 a row
  EXPECT_EQ(PageBytes(0, 3, 24), 0u);
  EXPECT_EQ(PageBytes(1ull << 32, 1ull << 32, 1ull << 20), UINT64_MAX);
  EXPECT_EQ(PageBytes(UINT64_MAX, 1, 2), UINT64_MAX);
}

TEST(PageLimits, TheDataMustAccountForThePage) {
  struct TCase {
    const char* name;
    uint64_t width, height, bits, dataBytes;
    TPageCoding coding;
    TAbortReason expected;
  };
  // 4096 × 4096 RGB: 48 MiB.
  const uint64_t rgb = 48 * kMiB;
  const TCase cases[] = {
      {"small pages need no data", 2000, 2000, 24, 0, TPageCoding::Other, TAbortReason::None},
      {"uncompressed, backed", 4096, 4096, 24, rgb / 32, TPageCoding::Uncompressed,
       TAbortReason::None},
      {"uncompressed, a byte short", 4096, 4096, 24, rgb / 32 - 1, TPageCoding::Uncompressed,
       TAbortReason::PageTooLarge},
      {"LZW, backed", 4096, 4096, 24, rgb / 4096, TPageCoding::Other, TAbortReason::None},
      {"LZW, a byte short", 4096, 4096, 24, rgb / 4096 - 1, TPageCoding::Other,
       TAbortReason::PageTooLarge},
      {"PCX runs, a byte short", 4096, 4096, 24, rgb / 64 - 1, TPageCoding::RunLength,
       TAbortReason::PageTooLarge},
      // A blank Group 4 row costs one bit: 40000 rows of 8192 pixels in 5000 bytes.
      {"blank G4 page 8192 wide", 8192, 40000, 1, 5000, TPageCoding::Ccitt, TAbortReason::None},
      {"G4 page of 50,000,000 × 480 from 46,000 bytes", 50000000, 480, 1, 46000, TPageCoding::Ccitt,
       TAbortReason::PageTooLarge},
      {"sizes beyond 64 bits", 1ull << 32, 1ull << 32, 1ull << 20, UINT64_MAX / 2,
       TPageCoding::Uncompressed, TAbortReason::PageTooLarge},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PageAllocationCheck(c.width, c.height, c.bits, c.dataBytes, c.coding), c.expected)
        << c.name;
  }
}

TEST(PageLimits, TheMemoryLimitRefusesLargerPagesAfterTheDataRule) {
  test::TPageMemoryLimitScope limit(2 * kMiB);
  EXPECT_EQ(PageMemoryLimit(), 2 * kMiB);
  // 1024 × 512 RGB is 1.5 MiB, 1024 × 1024 RGB 3 MiB.
  EXPECT_EQ(PageAllocationCheck(1024, 512, 24, 0, TPageCoding::Other), TAbortReason::None);
  EXPECT_EQ(PageAllocationCheck(1024, 1024, 24, 3 * kMiB, TPageCoding::Uncompressed),
            TAbortReason::MemoryLimit);
  // A page the data cannot account for says so, whatever the limit.
  EXPECT_EQ(PageAllocationCheck(8192, 8192, 24, 16, TPageCoding::Other),
            TAbortReason::PageTooLarge);
}

TEST(PageLimits, NoLimitUnlessSetAndADefaultOfSomeSize) {
  EXPECT_EQ(PageMemoryLimit(), 0u);
  EXPECT_EQ(PageAllocationCheck(8192, 8192, 24, 200 * kMiB, TPageCoding::Uncompressed),
            TAbortReason::None);
  EXPECT_GE(DefaultPageMemoryLimit(), 256 * kMiB);
}

}  // namespace
}  // namespace folivo
