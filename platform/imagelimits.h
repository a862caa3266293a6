// Folivo — multi-page TIFF editor.
// Bounds on images decoded through the libraries of platform/: refused
// before any pixel is allocated.
#pragma once

#include <cstdint>

namespace folivo {

constexpr int64_t kMaxImagePixels = int64_t(1) << 28;  // 268 Mpx
constexpr int kMaxImageSide = 65535;                   // pixels

}  // namespace folivo
