// Folivo — multi-page TIFF editor.
// AVI files of Motion-JPEG frames, one frame per page.
#pragma once

#include <cstdint>
#include <vector>

namespace folivo {

class TIEBitmap;
class TStream;

// A RIFF AVI 1.0 file with one video stream of JPEG frames ("MJPG"), an
// index ("idx1") and framesPerSecond frames a second. Every frame has the
// size given at the start; a smaller page sits at the top-left corner of a
// white frame. Files stay below 4 GiB, as RIFF's 32-bit sizes require.
class TAviWriter {
 public:
  // Writes the headers (completed by Finish). Throws TFileError.
  TAviWriter(TStream& stream, int frameWidth, int frameHeight, int framesPerSecond);
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;

  // Encodes page as a colour JPEG of the given quality. False for an empty
  // page or one larger than the frame. Throws FolivoError when the file
  // would pass 4 GiB, TFileError when the stream refuses bytes.
  bool AddFrame(const TIEBitmap& page, int quality);
  // Writes the index and completes the headers. Throws TFileError.
  void Finish();

 private:
  void Put32At(uint64_t position, uint32_t value);

  TStream& stream_;
  uint64_t start_;
  int width_, height_, fps_;
  uint64_t moviAt_ = 0;  // position of the "movi" list type
  uint32_t largest_ = 0;
  struct TEntry {
    uint32_t Offset, Size;
  };
  std::vector<TEntry> index_;
};

}  // namespace folivo
