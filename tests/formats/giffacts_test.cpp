// Folivo — multi-page TIFF editor.
// GIF facts: version, frames, delay and disposal found by walking the blocks.
#include "formats/giffacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/stream.h"

namespace folivo {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a GIF block by block; colour tables are filled with 0x2C and 0x21 so
// that a walk that fails to skip them miscounts.
struct TGifBuilder {
  Bytes b;
  explicit TGifBuilder(const char* version, int globalTableBits = 0) {
    b.insert(b.end(), version, version + 6);
    b.insert(b.end(), {4, 0, 4, 0});
    b.push_back(globalTableBits ? uint8_t(0x80 | (globalTableBits - 1)) : 0);
    b.insert(b.end(), {0, 0});
    if (globalTableBits) Table(globalTableBits);
  }
  void Table(int bits) {
    for (int i = 0; i < 3 * (1 << bits); ++i) b.push_back(i % 2 ? 0x2C : 0x21);
  }
  TGifBuilder& Control(int disposal, int delayCs) {
    b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2), uint8_t(delayCs & 0xFF),
                       uint8_t(delayCs >> 8), 0, 0});
    return *this;
  }
  TGifBuilder& Comment(const std::string& text) {
    b.insert(b.end(), {0x21, 0xFE, uint8_t(text.size())});
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return *this;
  }
  TGifBuilder& Frame(int localTableBits = 0) {
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 4, 0, 4, 0});
    b.push_back(localTableBits ? uint8_t(0x80 | (localTableBits - 1)) : 0);
    if (localTableBits) Table(localTableBits);
    // Minimum code size, two data sub-blocks whose bytes look like separators.
    b.insert(b.end(), {2, 3, 0x2C, 0x3B, 0x21, 1, 0x2C, 0});
    return *this;
  }
  TGifBuilder& End() {
    b.push_back(0x3B);
    return *this;
  }
};

struct TCase {
  const char* name;
  Bytes bytes;
  bool isGif;
  const char* version;
  int frames, delayCs, disposal;
};

TEST(GifFacts, WalksBlocksWithoutDecoding) {
  Bytes truncated = TGifBuilder("GIF89a", 2).Control(3, 10).Frame().Frame().End().b;
  truncated.resize(truncated.size() - 12);  // cuts into the second frame's descriptor
  const std::vector<TCase> cases = {
      {"animation: first control extension counts",
       TGifBuilder("GIF89a", 3)
           .Comment("made by hand")
           .Control(2, 25)
           .Frame()
           .Control(1, 300)
           .Frame(1)
           .Control(3, 7)
           .Frame()
           .End()
           .b,
       true, "GIF89a", 3, 25, 2},
      {"still GIF87a without extension", TGifBuilder("GIF87a", 1).Frame().End().b, true, "GIF87a",
       1, 0, 0},
      {"delay above one byte", TGifBuilder("GIF89a").Control(0, 0x1234).Frame().End().b, true,
       "GIF89a", 1, 0x1234, 0},
      {"no trailer", TGifBuilder("GIF89a", 8).Frame().Frame().b, true, "GIF89a", 2, 0, 0},
      {"cut inside a descriptor", truncated, true, "GIF89a", 1, 10, 3},
      {"not a GIF", Bytes{'G', 'I', 'X', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0}, false, "", 0, 0,
       0},
      {"header only, shorter than the screen descriptor", Bytes{'G', 'I', 'F', '8', '9', 'a'},
       false, "", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream(c.bytes);
    TGifFacts facts;
    facts.Frames = 99;
    EXPECT_EQ(ReadGifFacts(stream, facts), c.isGif);
    EXPECT_EQ(facts.Version, c.version);
    EXPECT_EQ(facts.Frames, c.frames);
    EXPECT_EQ(facts.DelayCs, c.delayCs);
    EXPECT_EQ(facts.Disposal, c.disposal);
  }
}

TEST(GifFacts, HostileLengthsEndTheWalk) {
  // A colour table and a sub-block that claim more bytes than exist.
  Bytes bytes = TGifBuilder("GIF89a").Frame().b;
  bytes.insert(bytes.end(), {0x21, 0xFE, 200, 'x'});
  TMemoryStream stream(bytes);
  TGifFacts facts;
  EXPECT_TRUE(ReadGifFacts(stream, facts));
  EXPECT_EQ(facts.Frames, 1);
  Bytes table = TGifBuilder("GIF89a").b;
  table[10] = 0x87;  // a 256-entry global table that is not there
  TMemoryStream tableStream(table);
  EXPECT_TRUE(ReadGifFacts(tableStream, facts));
  EXPECT_EQ(facts.Frames, 0);
}

}  // namespace
}  // namespace folivo
