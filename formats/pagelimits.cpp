// Folivo — multi-page TIFF editor.
// The ratios follow the codecs' own limits where they have one (a PCX run of
// two bytes stands for at most 63) and are policy where they have none: Group
// 4 codes a blank row of any width in one bit, and a Deflate or LZW stream of
// zeros reaches ratios near 1000.
#include "formats/pagelimits.h"

#include <unistd.h>

#include <atomic>

namespace folivo {

namespace {

std::atomic<uint64_t> gPageMemoryLimit{0};

uint64_t CodingRatio(TPageCoding coding) {
  switch (coding) {
    case TPageCoding::Uncompressed:
      return 32;
    case TPageCoding::RunLength:
      return 64;
    case TPageCoding::Ccitt:
      return 8192;
    case TPageCoding::Other:
      return 4096;
  }
  return 1;
}

}  // namespace

uint64_t PageBytes(uint64_t widthPx, uint64_t heightPx, uint64_t bitsPerPixel) {
  if (widthPx == 0 || heightPx == 0 || bitsPerPixel == 0) return 0;
  if (bitsPerPixel > (UINT64_MAX - 31) / widthPx) return UINT64_MAX;
  const uint64_t rowBytes = (widthPx * bitsPerPixel + 31) / 32 * 4;
  if (rowBytes > UINT64_MAX / heightPx) return UINT64_MAX;
  return rowBytes * heightPx;
}

TAbortReason PageAllocationCheck(uint64_t widthPx, uint64_t heightPx, uint64_t bitsPerPixel,
                                 uint64_t dataBytes, TPageCoding coding) {
  const uint64_t bytes = PageBytes(widthPx, heightPx, bitsPerPixel);
  if (bytes == UINT64_MAX ||
      (bytes > kPageAlwaysAllowedBytes && bytes / CodingRatio(coding) > dataBytes))
    return TAbortReason::PageTooLarge;
  const uint64_t limit = PageMemoryLimit();
  if (limit != 0 && bytes > limit) return TAbortReason::MemoryLimit;
  return TAbortReason::None;
}

void SetPageMemoryLimit(uint64_t bytes) {
  gPageMemoryLimit.store(bytes, std::memory_order_relaxed);
}

uint64_t PageMemoryLimit() {
  return gPageMemoryLimit.load(std::memory_order_relaxed);
}

uint64_t DefaultPageMemoryLimit() {
  constexpr uint64_t kFloor = 256ull << 20;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kFloor;
  const uint64_t quarter = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
  return quarter > kFloor ? quarter : kFloor;
}

}  // namespace folivo
