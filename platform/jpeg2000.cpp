// Folivo — multi-page TIFF editor.
#include "platform/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <memory>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "formats/pagelimits.h"
#include "formats/stream.h"
#include "platform/imagelimits.h"

namespace folivo {

namespace {

int Scale(int v, int prec) {
  if (prec == 8) return std::clamp(v, 0, 255);
  if (prec > 8) return std::clamp(v >> (prec - 8), 0, 255);
  return std::clamp(v * 255 / ((1 << prec) - 1), 0, 255);
}

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where the code stream starts: 0 for a bare code stream, the content of the
// first 'jp2c' box of a JP2 file (ISO/IEC 15444-1 annex I); false when none.
bool FindCodeStream(TStream& s, bool jp2, uint64_t& at) {
  at = 0;
  if (!jp2) return true;
  const uint64_t size = s.Size();
  uint64_t box = 0;
  for (int boxes = 0; boxes < 4096 && box + 8 <= size; ++boxes) {
    uint8_t h[16];
    s.Seek(box);
    if (s.Read(h, 8) != 8) return false;
    uint64_t length = Big32(h);
    uint64_t header = 8;
    if (length == 1) {
      if (s.Read(h + 8, 8) != 8) return false;
      length = uint64_t{Big32(h + 8)} << 32 | Big32(h + 12);
      header = 16;
    } else if (length == 0) {
      length = size - box;
    }
    if (std::equal(h + 4, h + 8, "jp2c")) {
      at = box + header;
      return true;
    }
    if (length < header || length > size - box) return false;
    box += length;
  }
  return false;
}

// Whether the tile grid the code stream's SIZ marker declares can be backed
// by the file: openjpeg sets up every tile and tile-component when it reads
// the main header, before anything else can be checked, so 133 bytes could
// otherwise ask for hundreds of megabytes. Every tile needs a tile-part (SOT
// and SOD: 14 bytes), every tile-component at least one packet header bit.
// True when there is no SIZ to judge (openjpeg then refuses the file).
bool TileGridBacked(TStream& s, bool jp2) {
  uint64_t at = 0;
  if (!FindCodeStream(s, jp2, at)) return true;
  uint8_t m[42];
  s.Seek(at);
  if (s.Read(m, sizeof m) != sizeof m || m[0] != 0xFF || m[1] != 0x4F || m[2] != 0xFF ||
      m[3] != 0x51)
    return true;
  const uint64_t width = Big32(m + 8), height = Big32(m + 12);
  const uint64_t tileWidth = Big32(m + 24), tileHeight = Big32(m + 28);
  const uint64_t tileX = Big32(m + 32), tileY = Big32(m + 36);
  const uint64_t components = uint64_t{m[40]} << 8 | m[41];
  if (tileWidth == 0 || tileHeight == 0 || width <= tileX || height <= tileY) return false;
  const uint64_t tiles = ((width - tileX + tileWidth - 1) / tileWidth) *
                         ((height - tileY + tileHeight - 1) / tileHeight);
  const uint64_t bytes = s.Size() - std::min(at, s.Size());
  return tiles <= bytes / 14 && tiles * std::max<uint64_t>(components, 1) <= bytes * 8;
}

}  // namespace

bool IsJpeg2000File(const std::string& fileName) {
  TFileStream s(fileName, TFileStream::TMode::Read);
  uint8_t b[12] = {};
  size_t n = s.Read(b, sizeof b);
  static const uint8_t jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (n == 12 && std::equal(b, b + 12, jp2)) return true;
  return n >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
}

bool ReadJpeg2000File(const std::string& fileName, TIEBitmap& bitmap) {
  bitmap.FreeImage();
  OPJ_CODEC_FORMAT format = OPJ_CODEC_J2K;
  uint64_t fileBytes = 0;
  {
    TFileStream s(fileName, TFileStream::TMode::Read);
    fileBytes = s.Size();
    uint8_t b[4] = {};
    if (s.Read(b, 4) == 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 12)
      format = OPJ_CODEC_JP2;
    if (!TileGridBacked(s, format == OPJ_CODEC_JP2)) return false;
  }
  std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(
      opj_stream_create_default_file_stream(fileName.c_str(), OPJ_TRUE), &opj_stream_destroy);
  if (!stream) throw TFileError("无法打开文件：" + fileName, fileName);
  std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(opj_create_decompress(format),
                                                                   &opj_destroy_codec);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!codec || !opj_setup_decoder(codec.get(), &parameters)) return false;
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw) || !raw) return false;
  std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(raw, &opj_image_destroy);
  const int64_t w = int64_t(image->x1) - image->x0, h = int64_t(image->y1) - image->y0;
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels ||
      image->numcomps < 1)
    return false;
  // openjpeg holds every sample of every component as a 32-bit integer.
  if (PageAllocationCheck(uint64_t(w), uint64_t(h), 32ull * image->numcomps, fileBytes,
                          TPageCoding::Other) != TAbortReason::None)
    return false;
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return false;
  const int comps = image->numcomps >= 3 ? 3 : 1;
  for (int c = 0; c < comps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.dx == 0 || comp.dy == 0 || comp.prec < 1 || comp.prec > 31) return false;
  }
  bitmap.Allocate(static_cast<int>(w), static_cast<int>(h), comps == 3 ? ie24RGB : ie8g);
  TIEBitmap* alpha = image->numcomps >= 4 && image->comps[3].data ? bitmap.AlphaChannel() : nullptr;
  auto sample = [&](int c, int x, int y) {
    const opj_image_comp_t& comp = image->comps[c];
    // Subsampled components are read at their own grid.
    int cx = std::min<int>(x / comp.dx, comp.w - 1), cy = std::min<int>(y / comp.dy, comp.h - 1);
    if (cx < 0 || cy < 0) return 0;
    int v = comp.data[int64_t(cy) * comp.w + cx];
    if (comp.sgnd) v += 1 << (comp.prec - 1);
    return Scale(v, comp.prec);
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap.GetScanline(y);
    for (int x = 0; x < w; ++x) {
      if (comps == 3) {
        row[3 * x] = static_cast<uint8_t>(sample(2, x, y));
        row[3 * x + 1] = static_cast<uint8_t>(sample(1, x, y));
        row[3 * x + 2] = static_cast<uint8_t>(sample(0, x, y));
      } else {
        row[x] = static_cast<uint8_t>(sample(0, x, y));
      }
    }
    if (alpha) {
      uint8_t* a = alpha->GetScanline(y);
      for (int x = 0; x < w; ++x) a[x] = static_cast<uint8_t>(sample(3, x, y));
    }
  }
  return true;
}

}  // namespace folivo
