// Folivo — multi-page TIFF editor.
// PackBits run-length coding of TIFF rows (TIFF 6.0 section 9).
//
// Packets: control n in 0..127 is followed by n + 1 literal bytes; n in
// -127..-1 by one byte repeated 1 - n times; -128 is a no-op. The encoder
// leaves runs shorter than 4 in literals, where a repeat packet would not
// save anything and would split the literal.
#include "formats/packbits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "formats/stream.h"

namespace folivo {

namespace {

constexpr size_t kMaxPacketBytes = 128;

// The first i >= from where four equal bytes start, or count when there is none.
inline size_t FindRepeat(const uint8_t* row, size_t from, size_t count) {
  size_t i = from;
#ifdef __SSE2__
  // Sixteen start positions a step: bytes i..i+18 compared with their three right neighbours.
  for (; i + 19 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 2));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 3));
    const __m128i equal = _mm_and_si128(_mm_cmpeq_epi8(a, b),
                                        _mm_and_si128(_mm_cmpeq_epi8(b, c), _mm_cmpeq_epi8(c, d)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(equal));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i + 4 <= count; ++i)
    if (row[i] == row[i + 1] && row[i] == row[i + 2] && row[i] == row[i + 3]) return i;
  return count;
}

// Length of the run of row[at] from at, at most limit (at least 1).
inline size_t RunLength(const uint8_t* row, size_t at, size_t limit) {
  const uint8_t value = row[at];
  size_t run = 1;
#ifdef __SSE2__
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (; run + 16 <= limit; run += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + run));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, v)));
    if (mask != 0xFFFF) return run + static_cast<size_t>(__builtin_ctz(~mask));
  }
#endif
  while (run < limit && row[at + run] == value) ++run;
  return run;
}

}  // namespace

size_t PackBitsEncodeRowTo(const uint8_t* row, size_t count, uint8_t* out) {
  uint8_t* put = out;
  size_t pos = 0;
  while (pos < count) {
    // Runs shorter than 4 stay in the literal, so the literal reaches the next
    // run of 4; it goes out in packets of 128 from its start.
    const size_t repeat = FindRepeat(row, pos, count);
    while (pos < repeat) {
      const size_t n = std::min(repeat - pos, kMaxPacketBytes);
      *put++ = static_cast<uint8_t>(n - 1);
      std::memcpy(put, row + pos, n);
      put += n;
      pos += n;
    }
    if (repeat == count) break;
    const size_t run = RunLength(row, repeat, std::min(count - repeat, kMaxPacketBytes));
    *put++ = static_cast<uint8_t>(1 - static_cast<int>(run));
    *put++ = row[repeat];
    pos = repeat + run;
  }
  return static_cast<size_t>(put - out);
}

void PackBitsEncodeRow(const uint8_t* row, size_t count, TStream& stream) {
  if (count == 0) return;
  // One buffer per thread for all rows: an allocation per row shows in the writer's time.
  thread_local std::vector<uint8_t> out;
  out.resize(PackBitsMaxEncodedBytes(count));
  stream.Write(out.data(), PackBitsEncodeRowTo(row, count, out.data()));
}

namespace {

// Copies and fills of up to 128 bytes in 16-byte blocks, the last block
// overlapping the one before, so that nothing outside [0, n) is read or
// written: a library call per packet costs more than the packet.
inline void CopyPacket(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) __builtin_memcpy(d + i, s + i, 16);
    if (i < n) __builtin_memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    __builtin_memcpy(d, s, 8);
    __builtin_memcpy(d + n - 8, s + n - 8, 8);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

inline void FillPacket(uint8_t* d, uint8_t value, size_t n) {
  if (n >= 16) {
    uint8_t block[16];
    __builtin_memset(block, value, 16);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) __builtin_memcpy(d + i, block, 16);
    if (i < n) __builtin_memcpy(d + n - 16, block, 16);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = value;
  }
}

}  // namespace

size_t PackBitsDecodeRow(const uint8_t* src, size_t srcLength, size_t& srcPos, uint8_t* dst,
                         size_t dstLength) {
  size_t produced = 0;
  size_t pos = srcPos;
  while (produced < dstLength && pos < srcLength) {
    const int control = static_cast<int8_t>(src[pos++]);
    if (control >= 0) {
      const size_t length = std::min<size_t>(control + 1, srcLength - pos);
      const size_t kept = std::min(length, dstLength - produced);
      CopyPacket(dst + produced, src + pos, kept);
      produced += kept;
      pos += length;
    } else if (control != -128) {
      if (pos >= srcLength) break;
      const size_t kept = std::min<size_t>(1 - control, dstLength - produced);
      FillPacket(dst + produced, src[pos++], kept);
      produced += kept;
    }
  }
  srcPos = pos;
  return produced;
}

}  // namespace folivo
