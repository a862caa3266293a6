// Folivo — multi-page TIFF editor.
// ISO/IEC 15444-1 through openjpeg. openjpeg never sees our exceptions: the
// stream callbacks keep them, and they are rethrown once openjpeg returned.
#include "platform/export/jpeg2000writer.h"

#include <openjpeg.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "platform/export/writerpage.h"

namespace folivo {

namespace {

// User data for openjpeg's stream callbacks; Start is where the code stream begins, so openjpeg's
// positions are counted from it and the output need not begin at offset 0.
struct TSink {
  TStream* Stream;
  uint64_t Start;
  std::exception_ptr Error;
};

OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* data) {
  auto* sink = static_cast<TSink*>(data);
  // After a failed write every later write fails too; (OPJ_SIZE_T)-1 tells openjpeg the write
  // failed.
  if (sink->Error) return static_cast<OPJ_SIZE_T>(-1);
  try {
    sink->Stream->Write(buffer, count);
    return count;
  } catch (...) {
    sink->Error = std::current_exception();
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* data) {
  auto* sink = static_cast<TSink*>(data);
  const uint64_t at = sink->Stream->Position();
  // A backward skip that would land before Start is refused; forward skips may move past the
  // written end.
  if (count < 0 && uint64_t(-count) > at - sink->Start) return -1;
  sink->Stream->Seek(at + count);
  return count;
}

OPJ_BOOL SeekTo(OPJ_OFF_T position, void* data) {
  auto* sink = static_cast<TSink*>(data);
  if (position < 0) return OPJ_FALSE;
  // Positions from openjpeg are relative to Start.
  sink->Stream->Seek(sink->Start + static_cast<uint64_t>(position));
  return OPJ_TRUE;
}

// Discards openjpeg's messages; failures reach the caller only as a false return.
void Quiet(const char*, void*) {}

}  // namespace

bool WriteJpeg2000Stream(TStream& stream, const TIEBitmap& bitmap, TJpeg2000Container container) {
  if (bitmap.IsEmpty()) return false;
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  const TIEBitmap* alpha = view.Alpha();
  const TPagePixelFormat kind = view.Format();
  const int w = page.Width(), h = page.Height();
  const bool gray = kind == ie1g || kind == ie8g;
  // 1 component for gray pages, 4 when the view gives an alpha plane, otherwise 3.
  const int comps = gray ? 1 : alpha ? 4 : 3;

  opj_image_cmptparm_t parms[4] = {};
  for (int c = 0; c < comps; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = static_cast<OPJ_UINT32>(w);
    parms[c].h = static_cast<OPJ_UINT32>(h);
    // 1-bit precision keeps bilevel pages at one bit a sample.
    parms[c].prec = kind == ie1g ? 1 : 8;
    parms[c].sgnd = 0;
  }
  std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
      opj_image_create(comps, parms, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB), &opj_image_destroy);
  if (!image) throw std::bad_alloc();
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(w);
  image->y1 = static_cast<OPJ_UINT32>(h);
  // Flagging the fourth component as alpha makes it opacity rather than a colour channel.
  if (comps == 4) image->comps[3].alpha = 1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = page.GetScanline(y);
    // Each component is one row-major plane, so row y starts at y × w.
    const size_t at = size_t(y) * w;
    if (kind == ie1g) {
      OPJ_INT32* d = image->comps[0].data + at;
      // Bits are unpacked most significant first, as they sit in the packed scanline.
      for (int x = 0; x < w; ++x) d[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (kind == ie8g) {
      OPJ_INT32* d = image->comps[0].data + at;
      for (int x = 0; x < w; ++x) d[x] = row[x];
    } else {
      OPJ_INT32* r = image->comps[0].data + at;
      OPJ_INT32* g = image->comps[1].data + at;
      OPJ_INT32* b = image->comps[2].data + at;
      for (int x = 0; x < w; ++x) {
        // PixelColor turns palette and other formats into red, green and blue.
        const TColorTriple c = PixelColor(page, row, x);
        r[x] = c.red;
        g[x] = c.green;
        b[x] = c.blue;
      }
      if (comps == 4) {
        const uint8_t* a = alpha->GetScanline(y);
        OPJ_INT32* d = image->comps[3].data + at;
        for (int x = 0; x < w; ++x) d[x] = a[x];
      }
    }
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  // Rate 0 for the single layer asks for no truncation; with irreversible = 0 the reversible
  // wavelet keeps the encoding lossless.
  parameters.tcp_rates[0] = 0;  // lossless
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = 0;
  // The colour transform needs three components, so gray pages get none.
  parameters.tcp_mct = gray ? 0 : 1;
  // Every resolution level needs at least one sample per side.
  int levels = 1;
  while (levels < 6 && (std::min(w, h) >> levels) >= 1) ++levels;
  parameters.numresolution = levels;

  std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
      opj_create_compress(container == TJpeg2000Container::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K),
      &opj_destroy_codec);
  if (!codec) throw std::bad_alloc();
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  // A rejected parameter set is reported as false before anything is written.
  if (!opj_setup_encoder(codec.get(), &parameters, image.get())) return false;

  // The sink outlives the openjpeg stream, which is declared after it and so destroyed first.
  TSink sink{&stream, stream.Position(), nullptr};
  std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> out(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE), &opj_stream_destroy);
  if (!out) throw std::bad_alloc();
  // No free function is given: the sink lives on this stack frame.
  opj_stream_set_user_data(out.get(), &sink, nullptr);
  opj_stream_set_write_function(out.get(), WriteBytes);
  opj_stream_set_skip_function(out.get(), SkipBytes);
  opj_stream_set_seek_function(out.get(), SeekTo);
  // Encoding and ending run only while the previous step succeeded.
  const bool ok = opj_start_compress(codec.get(), image.get(), out.get()) &&
                  opj_encode(codec.get(), out.get()) && opj_end_compress(codec.get(), out.get());
  // A stored stream exception takes precedence over the false result it caused.
  if (sink.Error) std::rethrow_exception(sink.Error);
  return ok;
}

}  // namespace folivo
