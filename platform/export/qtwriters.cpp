// Folivo — multi-page TIFF editor.
#include "platform/export/qtwriters.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>

#include "formats/bitmap.h"
#include "formats/stream.h"
#include "platform/export/writerpage.h"
#include "platform/qtbitmap.h"

namespace folivo {

namespace {

// Converts dots per inch to Qt's dots per metre, for example 300 / 0.0254 = 11811.02, which rounds
// to 11811. A value of zero or less leaves that axis at the image's existing setting.
void SetResolution(QImage& image, int dpiX, int dpiY) {
  if (dpiX > 0) image.setDotsPerMeterX(qRound(dpiX / 0.0254));
  if (dpiY > 0) image.setDotsPerMeterY(qRound(dpiY / 0.0254));
}

// Encodes into an in-memory QBuffer instead of the stream, so callers can reject the result before
// any byte is written. A negative quality keeps the writer's default. A failed write returns an
// empty array, which is the failure signal both writers below test for.
QByteArray Encode(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

}  // namespace

QByteArray EncodeJpeg(const TIEBitmap& bitmap, int quality, int dpiX, int dpiY, bool forceColour) {
  constexpr int kMaxJpegSide = 65500;
  // The side limit is checked before any conversion, so an oversized page costs no copy.
  if (bitmap.IsEmpty() || bitmap.Width() > kMaxJpegSide || bitmap.Height() > kMaxJpegSide)
    return {};
  TWriterPage view(bitmap);
  const TIEBitmap& page = view.Page();
  // The gray output is chosen only when the caller does not force colour. In that case the red
  // channel alone carries the value, since PixelColor gives equal channels for ie1g (0 or 255) and
  // ie8g.
  const bool gray = !forceColour && (view.Format() == ie1g || view.Format() == ie8g);
  QImage image;
  if (gray) {
    image = QImage(page.Width(), page.Height(), QImage::Format_Grayscale8);
    for (int y = 0; y < page.Height(); ++y) {
      const uint8_t* row = page.GetScanline(y);
      uint8_t* dst = image.scanLine(y);
      for (int x = 0; x < page.Width(); ++x) dst[x] = PixelColor(page, row, x).red;
    }
  } else {
    image = QImage(page.Width(), page.Height(), QImage::Format_RGB888);
    for (int y = 0; y < page.Height(); ++y) {
      const uint8_t* row = page.GetScanline(y);
      uint8_t* dst = image.scanLine(y);
      for (int x = 0; x < page.Width(); ++x) {
        const TColorTriple c = PixelColor(page, row, x);
        dst[3 * x] = c.red;
        dst[3 * x + 1] = c.green;
        dst[3 * x + 2] = c.blue;
      }
    }
  }
  SetResolution(image, dpiX, dpiY);
  // The quality is clamped so out-of-range requests still encode, for example 0 becomes 1 and 150
  // becomes 100.
  return Encode(image, "jpeg", std::clamp(quality, 1, 100));
}

// Nothing reaches the stream unless encoding succeeded, so a false result leaves the stream
// untouched.
bool WriteJpegStream(TStream& stream, const TIEBitmap& bitmap, int quality, int dpiX, int dpiY) {
  const QByteArray bytes = EncodeJpeg(bitmap, quality, dpiX, dpiY);
  if (bytes.isEmpty()) return false;
  stream.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

bool WritePngStream(TStream& stream, const TIEBitmap& bitmap, int dpiX, int dpiY) {
  if (bitmap.IsEmpty()) return false;
  // The whole conversion to a QImage is left to BitmapToQImage, and a null image is reported as
  // failure before anything is written.
  QImage image = BitmapToQImage(bitmap);
  if (image.isNull()) return false;
  SetResolution(image, dpiX, dpiY);
  const QByteArray bytes = Encode(image, "png", -1);
  if (bytes.isEmpty()) return false;
  stream.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

}  // namespace folivo
