// Folivo — multi-page TIFF editor.
#include "platform/cameraraw.h"

#include <libraw.h>

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <memory>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "platform/imageio.h"
#include "platform/imagelimits.h"

namespace folivo {

namespace {

// Starts true and only DropCameraRawFormat changes it, to false, so once dropped camera raw stays
// refused; the atomic lets any thread read or drop it.
std::atomic<bool> gRawKnown{true};

// Every refusal throws TImageFormatError carrying the file name and libraw's text for the code.
[[noreturn]] void RawRefused(const QString& fileName, int code) {
  throw TImageFormatError("无法解码相机RAW文件：" + fileName.toStdString() + "（" +
                          libraw_strerror(code) + "）");
}

}  // namespace

void DropCameraRawFormat() {
  gRawKnown.store(false);
}

bool CameraRawKnown() {
  return gRawKnown.load();
}

bool IsCameraRawFileName(const QString& fileName) {
  static const QStringList raw = {"crw", "cr2", "nef", "raw", "pef", "raf", "x3f",
                                  "bay", "orf", "srf", "mrw", "dcr", "sr2"};
  // Compares the text after the last dot, lower-cased, so "IMG.CR2" matches and "a.tar.nef"
  // matches through "nef".
  return raw.contains(QFileInfo(fileName).suffix().toLower());
}

void ReadCameraRawFile(const QString& fileName, TIEBitmap& bitmap) {
  // Freed first, so the bitmap is left empty whenever a later step throws.
  bitmap.FreeImage();
  RequireReadableFile(fileName);
  if (!CameraRawKnown())
    throw TImageFormatError("无法识别的图像文件格式：" + fileName.toStdString());
  // libraw_close runs on every exit, including each throw below.
  std::unique_ptr<libraw_data_t, decltype(&libraw_close)> raw(libraw_init(0), &libraw_close);
  if (!raw) throw std::bad_alloc();
  int rc = libraw_open_file(raw.get(), fileName.toStdString().c_str());
  if (rc != LIBRAW_SUCCESS) RawRefused(fileName, rc);
  const int64_t w = raw->sizes.width, h = raw->sizes.height;
  // The sides are 64-bit before multiplying, so w × h cannot overflow the check.
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels)
    RawRefused(fileName, LIBRAW_TOO_BIG);
  // Unpacking keeps the sensor's 16-bit samples and developing four 16-bit
  // channels a pixel: both must be backed by the file's bytes.
  const uint64_t sensorW = std::max<uint64_t>(raw->sizes.raw_width, uint64_t(w));
  const uint64_t sensorH = std::max<uint64_t>(raw->sizes.raw_height, uint64_t(h));
  // The larger of sensor and output size in each direction is checked, at 80 bits a pixel.
  if (PageAllocationCheck(sensorW, sensorH, 16 + 64, QFileInfo(fileName).size(),
                          TPageCoding::Other) != TAbortReason::None)
    RawRefused(fileName, LIBRAW_TOO_BIG);
  // These are set after opening and before unpacking and processing, which use them.
  raw->params.use_camera_wb = 1;
  raw->params.output_color = 1;  // sRGB
  raw->params.output_bps = 8;
  if ((rc = libraw_unpack(raw.get())) != LIBRAW_SUCCESS) RawRefused(fileName, rc);
  if ((rc = libraw_dcraw_process(raw.get())) != LIBRAW_SUCCESS) RawRefused(fileName, rc);
  std::unique_ptr<libraw_processed_image_t, decltype(&libraw_dcraw_clear_mem)> image(
      libraw_dcraw_make_mem_image(raw.get(), &rc), &libraw_dcraw_clear_mem);
  if (!image) RawRefused(fileName, rc);
  const int iw = image->width, ih = image->height, colors = image->colors;
  const bool usable = image->type == LIBRAW_IMAGE_BITMAP && image->bits == 8 &&
                      (colors == 1 || colors == 3) && iw >= 1 && ih >= 1 && iw <= kMaxImageSide &&
                      ih <= kMaxImageSide && int64_t(iw) * ih * colors <= image->data_size;
  if (!usable) RawRefused(fileName, LIBRAW_DATA_ERROR);
  bitmap.Allocate(iw, ih, ie24RGB);
  const uint8_t* src = image->data;
  for (int y = 0; y < ih; ++y) {
    uint8_t* row = bitmap.GetScanline(y);
    for (int x = 0; x < iw; ++x, src += colors) {
      // The page stores blue, green, red.
      row[3 * x] = src[colors == 3 ? 2 : 0];
      row[3 * x + 1] = src[colors == 3 ? 1 : 0];
      row[3 * x + 2] = src[0];
    }
  }
}

}  // namespace folivo
