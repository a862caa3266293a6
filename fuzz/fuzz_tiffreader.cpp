// Folivo — multi-page TIFF editor.
// Fuzz target: every page of a TIFF file loaded from memory, as the editor
// loads a document, then page 0 again in its native pixel format with alpha.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelimits.h"
#include "formats/pagelist.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folivo::InstallDefaultLzwRoutines();
  // A page that passes the data rule may still be large; the limit keeps
  // each run fast and inside the fuzzer's memory.
  folivo::SetPageMemoryLimit(64u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  {
    TByteViewStream stream(data, size);
    TPageList pages;
    TIOProgress progress;
    LoadTiffPages(pages, stream, progress);
  }
  TByteViewStream stream(data, size);
  TIEBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = true;
  std::unique_ptr<TIEBitmap> alpha;
  TIOProgress progress;
  int pageCount = 0;
  ReadTiffStream(&bitmap, stream, pageCount, false, false, false, &alpha, false, progress, &params);
  return 0;
}
