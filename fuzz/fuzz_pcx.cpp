// Folivo — multi-page TIFF editor.
// Fuzz target: a PCX image, or every page of a DCX file, read from memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/bitmap.h"
#include "formats/pagelimits.h"
#include "formats/params.h"
#include "formats/pcx.h"
#include "formats/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folivo::SetPageMemoryLimit(64u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  TByteViewStream stream(data, size);
  std::vector<uint32_t> offsets = DcxPageOffsets(stream);
  if (offsets.empty()) {
    stream.Seek(0);
    if (!IsPcxStream(stream)) return 0;
    offsets.push_back(0);
  }
  for (uint32_t offset : offsets) {
    stream.Seek(offset);
    TIEBitmap bitmap;
    TIOParamsVals params;
    TIOProgress progress;
    ReadPcxStream(stream, bitmap, &params, progress);
  }
  return 0;
}
