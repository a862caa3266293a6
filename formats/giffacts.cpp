// Folivo — multi-page TIFF editor.
#include "formats/giffacts.h"

#include <cstdint>
#include <cstring>

#include "formats/stream.h"

namespace folivo {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;

// Skips a chain of sub-blocks up to its zero-length terminator; false when
// the stream ends first.
bool SkipSubBlocks(TStream& s) {
  for (;;) {
    uint8_t length = 0;
    if (s.Read(&length, 1) != 1) return false;
    if (length == 0) return true;
    const uint64_t next = s.Position() + length;
    if (next > s.Size()) return false;
    s.Seek(next);
  }
}

bool SkipColorTable(TStream& s, uint8_t packed) {
  if (!(packed & 0x80)) return true;
  // The packed byte's top bit flags a colour table of 2^(n+1) three-byte entries, n being its low
  // 3 bits; n = 7 gives 2u << 7 = 256 entries, 768 bytes.
  const uint64_t next = s.Position() + 3ull * (2u << (packed & 7));
  if (next > s.Size()) return false;
  s.Seek(next);
  return true;
}

}  // namespace

bool ReadGifFacts(TStream& s, TGifFacts& facts) {
  // Cleared first, so a false return leaves default facts.
  facts = TGifFacts();
  uint8_t header[13];
  s.Seek(0);
  if (s.Read(header, sizeof header) != sizeof header || std::memcmp(header, "GIF", 3) != 0)
    return false;
  facts.Version.assign(reinterpret_cast<const char*>(header), 6);
  bool controlSeen = false;
  // Byte 10 is the screen descriptor's packed field. A table running past the end still returns
  // true, with only Version set.
  if (!SkipColorTable(s, header[10])) return true;
  for (;;) {
    uint8_t kind = 0;
    if (s.Read(&kind, 1) != 1 || kind == kTrailer) return true;
    if (kind == kExtensionIntroducer) {
      uint8_t label = 0;
      if (s.Read(&label, 1) != 1) return true;
      if (label == kGraphicControlLabel && !controlSeen) {
        // Block size 4: packed fields, delay (little-endian), transparent index.
        uint8_t block[5];
        // The position is restored after peeking, so SkipSubBlocks reads the block-size byte as
        // the first sub-block length and skips the whole extension.
        const uint64_t start = s.Position();
        if (s.Read(block, sizeof block) != sizeof block) return true;
        // A block shorter than 4 leaves controlSeen false, so a later extension can still supply
        // the facts. Packed 0x09 gives Disposal (9 >> 2) & 7 = 2.
        if (block[0] >= 4) {
          facts.Disposal = (block[1] >> 2) & 7;
          facts.DelayCs = block[2] | (block[3] << 8);
          controlSeen = true;
        }
        s.Seek(start);
      }
      if (!SkipSubBlocks(s)) return true;
    } else if (kind == kImageSeparator) {
      uint8_t descriptor[9];
      if (s.Read(descriptor, sizeof descriptor) != sizeof descriptor) return true;
      // Counted as soon as the descriptor is complete, even if its image data is cut short.
      ++facts.Frames;
      if (!SkipColorTable(s, descriptor[8])) return true;
      uint8_t minimumCodeSize = 0;
      if (s.Read(&minimumCodeSize, 1) != 1 || !SkipSubBlocks(s)) return true;
    } else {
      return true;
    }
  }
}

}  // namespace folivo
