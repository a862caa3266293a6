// Folivo — multi-page TIFF editor.
// Reading any image file into pages: the reader is chosen once, by content,
// for counting and loading alike — our TIFF, PCX and DCX readers, openjpeg
// for JPEG 2000 (jpeg2000.h), libraw for camera raw (cameraraw.h), and Qt's
// image readers (with the image-format plugins) for the rest.
#pragma once

#include <QString>

#include "formats/errors.h"
#include "formats/params.h"

namespace folivo {

class TIEBitmap;
class TPageList;

// No reader of ours takes the file.
class TImageFormatError : public FolivoError {
 public:
  using FolivoError::FolivoError;
};

// Whether the name ends in one of the TIFF extensions the document loader
// hands to the TIFF reader (".tif", ".tiff", ".fax", ".g3f", ".g3n", ".xif").
bool IsTiffFileName(const QString& fileName);

// Whether the file is one that LoadImageFilePages reads with our TIFF reader
// (by content, whatever its name); false when it cannot be opened.
bool IsTiffDocumentFile(const QString& fileName);

// Images in the file without decoding pixels: frames of GIF, ICO/CUR and
// DCX, 1 for other readable images, 0 when no reader takes the file or it
// cannot be opened.
int CountImageFilePages(const QString& fileName);

// Camera raw files (the raw names above, and TIFF-structured raw such as
// DNG under any name) are developed by libraw into one ie24RGB page: camera
// white balance, sRGB, 8 bits.
// Inserts every image of the file (every frame of GIF, ICO/CUR and DCX)
// before the current page, or at the end when none is current, each with
// default parameters apart from size, depth and resolution. A frame that
// fails to decode sets Aborting and ends the load; frames before it stay.
// Returns the pages inserted. Throws TImageFormatError when no reader takes
// the file and TFileError when it cannot be opened.
int LoadImageFilePages(TPageList& pages, const QString& fileName, TIOProgress& progress);

// Throws TFileError naming the file when it is missing or not readable.
void RequireReadableFile(const QString& fileName);

// One image (the first frame) into bitmap, for callers outside the page list.
// Throws as LoadImageFilePages; false when the image fails to decode.
bool ReadImageFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params);

}  // namespace folivo
