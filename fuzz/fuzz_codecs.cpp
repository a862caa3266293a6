// Folivo — multi-page TIFF editor.
// Fuzz target: the row decoders on their own, as the strip decoder calls them
// (modified Huffman, Group 3 1-D and 2-D, Group 4, LZW, PackBits). The first
// four bytes choose the codec, the fill order and the row width; the rest is
// the coded data. Rows are buffers of exactly their size, so a write past a
// row's end shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/ccitt.h"
#include "formats/lzw.h"
#include "formats/packbits.h"

namespace {

constexpr int kMaxRows = 4096;

void DecodeCcitt(int codec, int fillOrder, int widthPx, const uint8_t* data, size_t size) {
  using namespace folivo;
  const size_t rowBytes = (static_cast<size_t>(widthPx) + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  std::vector<uint8_t> reference(rowBytes, 0xFF);
  uint64_t bit = 0;
  size_t pos = 0;
  for (int r = 0; r < kMaxRows; ++r) {
    if (codec == 0) {
      if (pos >= size) return;
      const size_t used = DecodeMhRow(row.data(), data + pos, size - pos, fillOrder, widthPx);
      if (used == 0) return;
      pos += used;
      continue;
    }
    if (bit >= uint64_t{size} * 8) return;
    uint64_t next = 0;
    if (codec == 1)
      next = DecodeG3Row1D(row.data(), data, size, fillOrder, bit, widthPx);
    else
      next = DecodeRow2D(row.data(), data, size, codec == 2, fillOrder, bit, reference.data(),
                         widthPx);
    if (next == bit) return;
    bit = next;
  }
}

void DecodeLzw(int rowBytes, const uint8_t* data, size_t size) {
  using namespace folivo;
  TLzwDecodeState* state = nullptr;
  for (int r = 0; r < kMaxRows; ++r) {
    const uint8_t* out = LzwDecompressor(data, size, rowBytes, state);
    if (!out) break;
    uint8_t sink = 0;
    for (int i = 0; i < rowBytes; ++i) sink ^= out[i];
    (void)sink;
    if (LzwRowDecodedBytes(state) == 0) break;
  }
  LzwDecompressor(nullptr, 0, 0, state);
}

void DecodePackBits(size_t rowBytes, const uint8_t* data, size_t size) {
  std::vector<uint8_t> row(rowBytes);
  size_t pos = 0;
  for (int r = 0; r < kMaxRows && pos < size; ++r)
    folivo::PackBitsDecodeRow(data, size, pos, row.data(), row.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int codec = data[0] % 6;
  const int fillOrder = (data[1] & 1) ? 2 : 1;
  const int widthPx = 1 + ((data[2] << 8 | data[3]) & 0x3FFF);
  data += 4;
  size -= 4;
  // The codecs read through pointers of their own: a copy of exactly size
  // bytes makes every over-read visible.
  std::vector<uint8_t> coded(data, data + size);
  const uint8_t* bytes = coded.empty() ? nullptr : coded.data();
  static const uint8_t kEmpty[1] = {0};
  if (!bytes) bytes = kEmpty;
  switch (codec) {
    case 0:
    case 1:
    case 2:
    case 3:
      DecodeCcitt(codec, fillOrder, widthPx, bytes, size);
      break;
    case 4:
      DecodeLzw(widthPx, bytes, size);
      break;
    default:
      DecodePackBits(static_cast<size_t>(widthPx), bytes, size);
      break;
  }
  return 0;
}
