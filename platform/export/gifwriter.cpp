// Folivo — multi-page TIFF editor.
// GIF89a (CompuServe's format of 1990) written with giflib's
// encoder; giflib never sees our exceptions: the output function keeps them
// and the writer rethrows them once giflib has returned.
#include "platform/export/gifwriter.h"

#include <gif_lib.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "formats/quantize.h"
#include "formats/stream.h"
#include "platform/export/writerpage.h"

namespace folivo {

// Holds giflib's handle; Finish sets it to null after closing, which tells the destructor not to
// close the file again.
struct TGifWriter::TGif {
  GifFileType* File = nullptr;
};

namespace {

// Given to giflib as the file's user data so the output callback reaches the stream and the
// writer's error_; created in the constructor and deleted by Finish or the destructor after the
// file is closed.
struct TSink {
  TStream* Stream;
  std::exception_ptr* Error;
};

int WriteBytes(GifFileType* file, const GifByteType* bytes, int count) {
  auto* sink = static_cast<TSink*>(file->UserData);
  // Once one write has failed, every later write is refused too, so giflib reports an error and
  // stops instead of writing past the gap.
  if (*sink->Error) return 0;
  try {
    sink->Stream->Write(bytes, static_cast<size_t>(count));
    return count;
  } catch (...) {
    *sink->Error = std::current_exception();
    // Returning fewer bytes than asked makes giflib fail the call with GIF_ERROR; Check then
    // rethrows the stored exception instead of giflib's message.
    return 0;
  }
}

struct TMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using TColorMap = std::unique_ptr<ColorMapObject, TMapDeleter>;

// A colour table of at least `count` entries, rounded up to a power of two.
TColorMap MakeMap(const std::vector<TColorTriple>& colours) {
  // At least two entries, since a GIF colour table cannot be smaller; GifBitSize rounds up to
  // whole bits, so 3 colours give a 4-entry table whose extra entry stays zero (black).
  const int count = std::max<int>(2, static_cast<int>(colours.size()));
  std::vector<GifColorType> entries(static_cast<size_t>(1) << GifBitSize(count));
  // The bound on entries.size() keeps a palette longer than the table from overrunning it.
  for (size_t i = 0; i < colours.size() && i < entries.size(); ++i)
    entries[i] = GifColorType{colours[i].red, colours[i].green, colours[i].blue};
  return TColorMap(GifMakeMapObject(static_cast<int>(entries.size()), entries.data()));
}

}  // namespace

TGifWriter::TGifWriter(TStream& stream, int screenWidth, int screenHeight, bool severalPages)
    : gif_(new TGif),
      stream_(stream),
      screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      severalPages_(severalPages) {
  auto* sink = new TSink{&stream_, &error_};
  int code = 0;
  gif_->File = EGifOpen(sink, WriteBytes, &code);
  if (!gif_->File) {
    delete sink;
    delete gif_;
    throw std::bad_alloc();
  }
  // Marks the file as GIF89a, the version that carries the graphic control extension written per
  // frame.
  EGifSetGifVersion(gif_->File, true);
  // 8 bits of colour resolution, background index 0 and no global colour table: each frame brings
  // its own local table.
  Check(EGifPutScreenDesc(gif_->File, screenWidth, screenHeight, 8, 0, nullptr));
}

TGifWriter::~TGifWriter() {
  if (!gif_) return;
  if (gif_->File) {
    auto* sink = static_cast<TSink*>(gif_->File->UserData);
    int code = 0;
    // Closing writes the trailer: harmless on a temporary file that is dropped.
    EGifCloseFile(gif_->File, &code);
    delete sink;
  }
  delete gif_;
}

void TGifWriter::Check(int status) {
  // A stored stream exception goes first, because giflib's own error then only says that a write
  // fell short.
  if (error_) std::rethrow_exception(error_);
  if (status == GIF_ERROR) {
    const int code = gif_->File ? gif_->File->Error : 0;
    throw FolivoError(std::string("GIF encoder: ") +
                      (GifErrorString(code) ? GifErrorString(code) : "error"));
  }
}

bool TGifWriter::AddFrame(const TIEBitmap& bitmap) {
  if (bitmap.IsEmpty() || bitmap.Width() > screenWidth_ || bitmap.Height() > screenHeight_)
    return false;
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  const int w = page.Width(), h = page.Height();
  std::vector<TColorTriple> colours;
  std::unique_ptr<TColorQuantizer> quantizer;
  switch (view.Format()) {
    case ie1g:
      // Index 0 is black and 1 is white, matching the bit values taken unchanged from the packed
      // rows below.
      colours = {TColorTriple{0, 0, 0}, TColorTriple{255, 255, 255}};
      break;
    case ie8g:
      for (int i = 0; i < 256; ++i)
        colours.push_back(TColorTriple{uint8_t(i), uint8_t(i), uint8_t(i)});
      break;
    case ie8p:
      // At least one entry is read even from an empty palette; MakeMap pads the table to two.
      for (int i = 0; i < std::max(1, page.PaletteLength()); ++i)
        colours.push_back(page.GetPaletteColor(i));
      break;
    default:
      // The quantiser sees every row before BuildPalette, and the same object later maps each row
      // to indices, so it must outlive the output loop.
      quantizer = std::make_unique<TColorQuantizer>(256);
      for (int y = 0; y < h; ++y) quantizer->AddPixels(page.GetScanline(y), w);
      quantizer->BuildPalette();
      colours = quantizer->Palette();
  }
  TColorMap map = MakeMap(colours);
  if (!map) throw std::bad_alloc();
  if (severalPages_) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;
    // 100 hundredths is one second per frame; restoring to background clears a frame's area before
    // the next one, so a smaller next page leaves no remnants.
    gcb.DelayTime = 100;  // hundredths of a second
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType block[4];
    EGifGCBToExtension(&gcb, block);
    Check(EGifPutExtension(gif_->File, GRAPHICS_EXT_FUNC_CODE, 4, block));
  }
  // Placed at 0,0, not interlaced, with the frame's own colour table.
  Check(EGifPutImageDesc(gif_->File, 0, 0, w, h, false, map.get()));
  std::vector<GifPixelType> line(w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page.GetScanline(y);
    switch (view.Format()) {
      case ie1g:
        // Bits are packed most significant first: x = 10 is bit 5 of byte 1.
        for (int x = 0; x < w; ++x) line[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case ie8g:
      case ie8p:
        std::copy(row, row + w, line.begin());
        break;
      default:
        // Only this branch uses quantizer, which the default case above created.
        quantizer->MapPixels(row, w, line.data());
    }
    Check(EGifPutLine(gif_->File, line.data(), w));
  }
  return true;
}

void TGifWriter::Finish() {
  auto* sink = static_cast<TSink*>(gif_->File->UserData);
  int code = 0;
  // The handle is cleared before anything can throw, so the destructor never closes the file a
  // second time.
  const int status = EGifCloseFile(gif_->File, &code);
  gif_->File = nullptr;
  delete sink;
  if (error_) std::rethrow_exception(error_);
  if (status == GIF_ERROR)
    throw FolivoError(std::string("GIF encoder: ") +
                      (GifErrorString(code) ? GifErrorString(code) : "error"));
}

}  // namespace folivo
