// Folivo — multi-page TIFF editor.
// The AVI RIFF layout of Microsoft's Video for Windows (AVI 1.0): "hdrl"
// with the main header and one "strl" (stream header "vids"/"MJPG", format
// BITMAPINFOHEADER), "movi" with "00dc" chunks, "idx1" with offsets from
// the "movi" list type, as players and ffmpeg read them.
#include "platform/export/aviwriter.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <string>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "formats/stream.h"
#include "platform/export/qtwriters.h"
#include "platform/export/writerpage.h"

namespace folivo {

namespace {

void Put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Offsets of the fields Finish fills in, from the file's start.
constexpr uint64_t kRiffSize = 4;
constexpr uint64_t kMaxBytesPerSec = 32 + 4;
constexpr uint64_t kTotalFrames = 32 + 16;
constexpr uint64_t kSuggestedBuffer = 32 + 28;
constexpr uint64_t kStreamLength = 32 + 56 + 12 + 8 + 32;
constexpr uint64_t kStreamBuffer = kStreamLength + 4;
constexpr uint64_t kRiffLimit = 0xFFFFFFF0u;

}  // namespace

TAviWriter::TAviWriter(TStream& stream, int frameWidth, int frameHeight, int framesPerSecond)
    : stream_(stream),
      start_(stream.Position()),
      width_(frameWidth),
      height_(frameHeight),
      fps_(framesPerSecond > 0 ? framesPerSecond : 1) {
  std::string h;
  h += "RIFF";
  Put32(h, 0);
  h += "AVI ";
  h += "LIST";
  Put32(h, 4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + 40);
  h += "hdrl";
  h += "avih";
  Put32(h, 56);
  Put32(h, 1000000 / fps_);  // microseconds per frame
  Put32(h, 0);               // max bytes per second
  Put32(h, 0);               // padding granularity
  Put32(h, 0x10);            // AVIF_HASINDEX
  Put32(h, 0);               // total frames
  Put32(h, 0);               // initial frames
  Put32(h, 1);               // streams
  Put32(h, 0);               // suggested buffer size
  Put32(h, width_);
  Put32(h, height_);
  for (int i = 0; i < 4; ++i) Put32(h, 0);
  h += "LIST";
  Put32(h, 4 + 8 + 56 + 8 + 40);
  h += "strl";
  h += "strh";
  Put32(h, 56);
  h += "vids";
  h += "MJPG";
  Put32(h, 0);  // flags
  Put16(h, 0);  // priority
  Put16(h, 0);  // language
  Put32(h, 0);  // initial frames
  Put32(h, 1);  // scale
  Put32(h, fps_);
  Put32(h, 0);            // start
  Put32(h, 0);            // length in frames
  Put32(h, 0);            // suggested buffer size
  Put32(h, 0xFFFFFFFFu);  // quality: default
  Put32(h, 0);            // sample size: varies
  Put16(h, 0);
  Put16(h, 0);
  Put16(h, width_);
  Put16(h, height_);
  h += "strf";
  Put32(h, 40);
  Put32(h, 40);
  Put32(h, width_);
  Put32(h, height_);
  Put16(h, 1);
  Put16(h, 24);
  h += "MJPG";
  Put32(h, static_cast<uint32_t>(uint64_t(width_) * height_ * 3));
  for (int i = 0; i < 4; ++i) Put32(h, 0);
  h += "LIST";
  Put32(h, 0);
  moviAt_ = start_ + h.size();
  h += "movi";
  stream_.Write(h.data(), h.size());
}

void TAviWriter::Put32At(uint64_t position, uint32_t value) {
  std::string b;
  Put32(b, value);
  stream_.Seek(start_ + position);
  stream_.Write(b.data(), 4);
}

bool TAviWriter::AddFrame(const TIEBitmap& page, int quality) {
  if (page.IsEmpty() || page.Width() > width_ || page.Height() > height_) return false;
  QByteArray jpeg;
  if (page.Width() == width_ && page.Height() == height_) {
    jpeg = EncodeJpeg(page, quality, 0, 0, true);
  } else {
    TWriterPage view(page);
    TIEBitmap frame;
    frame.Allocate(width_, height_, ie24RGB);
    frame.Fill(0xFFFFFF);
    for (int y = 0; y < page.Height(); ++y) {
      const uint8_t* row = view.Page().GetScanline(y);
      uint8_t* dst = frame.GetScanline(y);
      for (int x = 0; x < page.Width(); ++x) {
        const TColorTriple c = PixelColor(view.Page(), row, x);
        dst[3 * x] = c.blue;
        dst[3 * x + 1] = c.green;
        dst[3 * x + 2] = c.red;
      }
    }
    jpeg = EncodeJpeg(frame, quality, 0, 0, true);
  }
  if (jpeg.isEmpty()) return false;
  const uint32_t size = static_cast<uint32_t>(jpeg.size());
  const uint64_t end = stream_.Size();
  // The chunk, its pad byte, and its index entry must all fit below the limit.
  if (end - start_ + 8 + size + 1 + 16 * (index_.size() + 1) + 8 > kRiffLimit)
    throw FolivoError("AVI文件超过4GB的上限");
  stream_.Seek(end);
  std::string head = "00dc";
  Put32(head, size);
  stream_.Write(head.data(), head.size());
  stream_.Write(jpeg.constData(), size);
  if (size & 1) stream_.WriteByte(0);
  index_.push_back({static_cast<uint32_t>(end - moviAt_), size});
  largest_ = std::max(largest_, size);
  return true;
}

void TAviWriter::Finish() {
  const uint64_t moviEnd = stream_.Size();
  stream_.Seek(moviEnd);
  std::string idx = "idx1";
  Put32(idx, static_cast<uint32_t>(16 * index_.size()));
  for (const TEntry& e : index_) {
    idx += "00dc";
    Put32(idx, 0x10);  // AVIIF_KEYFRAME
    Put32(idx, e.Offset);
    Put32(idx, e.Size);
  }
  stream_.Write(idx.data(), idx.size());
  const uint64_t end = stream_.Size();
  const uint32_t frames = static_cast<uint32_t>(index_.size());
  Put32At(kRiffSize, static_cast<uint32_t>(end - start_ - 8));
  Put32At(moviAt_ - start_ - 4, static_cast<uint32_t>(moviEnd - moviAt_));
  const uint64_t bytesPerSec = frames ? (moviEnd - moviAt_) / frames * fps_ : 0;
  Put32At(kMaxBytesPerSec, static_cast<uint32_t>(std::min<uint64_t>(bytesPerSec, 0xFFFFFFFFu)));
  Put32At(kTotalFrames, frames);
  Put32At(kSuggestedBuffer, largest_ + 8);
  Put32At(kStreamLength, frames);
  Put32At(kStreamBuffer, largest_ + 8);
  stream_.Seek(end);
}

}  // namespace folivo
