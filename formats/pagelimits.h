// Folivo — multi-page TIFF editor.
// Allocation discipline for page memory whose size comes from a file: one
// rule decides whether a page of W × H pixels at some bits per pixel may be
// allocated for the bytes of data the file really holds for it, and a
// process-wide memory limit on one page (the batch tool sets it).
#pragma once

#include <cstdint>

#include "formats/params.h"

namespace folivo {

// How the page's data is coded; each kind has its own bound on the decoded
// bytes one byte of data can stand for.
enum class TPageCoding : uint8_t {
  Uncompressed,  // samples as they are: 32 (a few bits may become a 32-bit pixel)
  RunLength,     // PCX runs: 64 (a two-byte run stands for up to 63 bytes, 16-colour pixels double)
  Ccitt,         // CCITT Huffman, Group 3, Group 4: 8192 (a blank row costs one bit at any width)
  Other,         // LZW, PackBits, Deflate, JPEG, JPEG 2000, camera raw: 4096
};

// Pages up to this size (bytes) are always allowed by the data rule.
inline constexpr uint64_t kPageAlwaysAllowedBytes = 32ull << 20;

// The bytes a page of widthPx × heightPx at bitsPerPixel takes with rows
// padded to 4 bytes; UINT64_MAX when that does not fit in 64 bits.
uint64_t PageBytes(uint64_t widthPx, uint64_t heightPx, uint64_t bitsPerPixel);

// Whether a page of widthPx × heightPx at bitsPerPixel (the larger of the
// decoded samples and the stored pixel, alpha included) may be allocated when
// the file holds dataBytes of data for it, coded as coding. None when it may;
// PageTooLarge when the data cannot account for it (past
// kPageAlwaysAllowedBytes); MemoryLimit when it exceeds PageMemoryLimit().
// Every path that allocates page memory from sizes read from a file asks this
// first.
TAbortReason PageAllocationCheck(uint64_t widthPx, uint64_t heightPx, uint64_t bitsPerPixel,
                                 uint64_t dataBytes, TPageCoding coding);

// The largest page (bytes, as PageBytes counts) any reader may allocate in
// this process; 0 (the default) for no limit. Thread-safe.
void SetPageMemoryLimit(uint64_t bytes);
uint64_t PageMemoryLimit();
// A quarter of the machine's physical memory, at least 256 MiB: a default for
// tools that read untrusted files.
uint64_t DefaultPageMemoryLimit();

}  // namespace folivo
