// Folivo — multi-page TIFF editor.
// A multi-page A4 Group 4 fax made with libtiff: the one page is encoded
// once and every page of the file carries that strip, so a file of 500
// pages costs no 500 encodings.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchutil.h"

namespace folivo::bench {

// bits: kA4WidthPx x kA4HeightPx, rows of whole bytes, bit 1 = black.
inline bool WriteRepeatedFax(const std::string& path, int pageCount,
                             const std::vector<uint8_t>& bits) {
  const std::string one = path + ".one.tif";
  const size_t rowBytes = (kA4WidthPx + 7) / 8;
  auto header = [](TIFF* t) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kA4WidthPx);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kA4HeightPx);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kA4HeightPx);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  };
  TIFF* t = TIFFOpen(one.c_str(), "w");
  if (!t) return false;
  header(t);
  for (uint32_t y = 0; y < kA4HeightPx; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t*>(&bits[y * rowBytes]), y, 0);
  TIFFClose(t);
  t = TIFFOpen(one.c_str(), "r");
  if (!t) return false;
  std::vector<uint8_t> strip(TIFFRawStripSize(t, 0));
  TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(t);
  std::remove(one.c_str());

  t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (int p = 0; p < pageCount; ++p) {
    header(t);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pageCount);
    TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

}  // namespace folivo::bench
