// Folivo — multi-page TIFF editor.
// Fuzz target: the private clipboard format of page bitmaps, which other
// processes can put on the clipboard. What it accepts is serialised again; our
// own serialisation must be accepted and come back byte for byte.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/bitmap.h"
#include "platform/clipboardraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TIEBitmap bitmap;
  if (!DeserializeBitmap(bytes, bitmap)) return 0;
  const QByteArray again = SerializeBitmap(bitmap);
  TIEBitmap copy;
  if (!DeserializeBitmap(again, copy) || SerializeBitmap(copy) != again) std::abort();
  return 0;
}
