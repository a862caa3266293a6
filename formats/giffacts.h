// Folivo — multi-page TIFF editor.
// The facts of a GIF file that the image browser shows, read without
// decoding: version, frame count, delay and disposal of the first frame.
#pragma once

#include <string>

namespace folivo {

class TStream;

struct TGifFacts {
  std::string Version;  // "GIF87a" or "GIF89a" as the header says
  int Frames = 0;       // image descriptors found
  int DelayCs = 0;      // hundredths of a second, of the first graphic control extension
  int Disposal = 0;     // 0..7, of the same extension
};

// Walks the blocks of the GIF at the stream's start (GIF89a, section 17 on):
// header, screen descriptor, colour tables skipped, extensions and image data
// skipped by their sub-block lengths. False, with facts cleared, when the
// stream does not begin with a GIF header. A file cut short counts the frames
// whose descriptors are complete; a block of unknown type ends the walk.
bool ReadGifFacts(TStream& stream, TGifFacts& facts);

}  // namespace folivo
