// Folivo — multi-page TIFF editor.
// Fuzz target: page counting, TIFF and camera raw recognition, and the
// extraction of every page (up to eight) into single-page files in memory,
// each then read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/bitmap.h"
#include "formats/lzw.h"
#include "formats/pagelimits.h"
#include "formats/params.h"
#include "formats/stream.h"
#include "formats/tiffpages.h"
#include "formats/tiffreader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folivo::InstallDefaultLzwRoutines();
  folivo::SetPageMemoryLimit(64u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace folivo;
  TByteViewStream source(data, size);
  IsTiffStream(source);
  IsTiffCameraRaw(source);
  const int count = CountTiffPages(source);
  const int wanted = count < 8 ? count : 8;
  std::vector<int> pages;
  std::vector<std::unique_ptr<TMemoryStream>> outputs;
  std::vector<TStream*> targets;
  for (int i = 0; i < wanted; ++i) {
    pages.push_back(i);
    outputs.push_back(std::make_unique<TMemoryStream>());
    targets.push_back(outputs.back().get());
  }
  // One page past the last gives a header without pages.
  pages.push_back(count);
  outputs.push_back(std::make_unique<TMemoryStream>());
  targets.push_back(outputs.back().get());
  source.Seek(0);
  const size_t written = ExtractTiffPages(source, pages, targets);
  for (size_t i = 0; i < written && i < outputs.size(); ++i) {
    TMemoryStream& one = *outputs[i];
    one.Seek(0);
    TIEBitmap bitmap;
    TIOParamsVals params;
    TIOProgress progress;
    int n = 0;
    ReadTiffStream(&bitmap, one, n, false, true, false, nullptr, false, progress, &params);
  }
  return 0;
}
