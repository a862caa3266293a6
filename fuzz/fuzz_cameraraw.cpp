// Folivo — multi-page TIFF editor.
// Fuzz target: what reaches libraw from our side, a camera raw file opened,
// unpacked and developed into a page bitmap.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "fuzz/tempfile.h"
#include "platform/cameraraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  const std::string& path = fuzz::TempFilePath("photo.dng");
  fuzz::WriteTempFile(path, data, size);
  try {
    TIEBitmap bitmap;
    ReadCameraRawFile(QString::fromStdString(path), bitmap);
  } catch (const FolivoError&) {
    // A file libraw rejects is reported with a message: the reader working.
  }
  return 0;
}
