// Folivo — multi-page TIFF editor.
// Camera raw files developed through libraw.
#pragma once

#include <QString>

namespace folivo {

class TIEBitmap;

// Whether the name ends in one of the camera raw extensions of the open
// filter (".crw", ".cr2", ".nef", ".raw", ".pef", ".raf", ".x3f", ".bay",
// ".orf", ".srf", ".mrw", ".dcr", ".sr2").
bool IsCameraRawFileName(const QString& fileName);

// Camera raw is a known format until the image browser drops it: from then
// on, for the rest of the run, no camera raw file is read (the readers treat
// one as a file no reader takes). Safe on any thread.
void DropCameraRawFormat();
bool CameraRawKnown();

// Develops a camera raw file with libraw into an ie24RGB bitmap (camera white
// balance, sRGB, 8 bits). Throws TImageFormatError, naming the file and
// libraw's reason, for a file libraw rejects or fails to develop, and for an
// image beyond the size limit; TFileError when it cannot be opened.
void ReadCameraRawFile(const QString& fileName, TIEBitmap& bitmap);

}  // namespace folivo
