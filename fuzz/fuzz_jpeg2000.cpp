// Folivo — multi-page TIFF editor.
// Fuzz target: what reaches openjpeg from our side, a JPEG 2000 file (JP2
// boxes or a raw code stream) decoded into a page bitmap.
#include <cstddef>
#include <cstdint>

#include "formats/bitmap.h"
#include "formats/errors.h"
#include "fuzz/tempfile.h"
#include "platform/jpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  const std::string& path = fuzz::TempFilePath("page.jp2");
  fuzz::WriteTempFile(path, data, size);
  try {
    if (!IsJpeg2000File(path)) return 0;
    TIEBitmap bitmap;
    ReadJpeg2000File(path, bitmap);
  } catch (const FolivoError&) {
    // A file refused with a message is the reader working.
  }
  return 0;
}
