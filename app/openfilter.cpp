// Folivo — multi-page TIFF editor.
#include "app/openfilter.h"

#include <QStringList>

#include "platform/cameraraw.h"

namespace folivo {

namespace {

// Descriptions and pattern lists alternate, so an even index is always a description and the next
// odd index holds its patterns; OpenFilterText relies on that pairing when it drops two entries at
// once.
QStringList FilterPairs() {
  return QStringList{
      QString::fromUtf8("一般图像文件"),
      "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*."
      "j2k;*.dcx;*.crw;*.psd",
      QString::fromUtf8("TIFF文件"),
      "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif",
      "CompuServe Bitmap (*.gif)",
      "*.gif",
      "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)",
      "*.jpg;*.jpeg;*.jpe;*.jif",
      "PaintBrush (*.pcx)",
      "*.pcx",
      "Windows Bitmap (*.bmp;*.dib;*.rle)",
      "*.bmp;*.dib;*.rle",
      "Windows Icon (*.ico)",
      "*.ico",
      "Windows Cursor (*.cur)",
      "*.cur",
      "Portable Network Graphics (*.png)",
      "*.png",
      "Windows Metafile (*.wmf)",
      "*.wmf",
      "Enhanced Windows Metafile (*.emf)",
      "*.emf",
      "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)",
      "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix",
      "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)",
      "*.pxm;*.ppm;*.pgm;*.pbm",
      "Wireless Bitmap (*.wbmp)",
      "*.wbmp",
      "JPEG2000 (*.jp2)",
      "*.jp2",
      "JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)",
      "*.j2k;*.jpc;*.j2c",
      "Multipage PCX (*.dcx)",
      "*.dcx",
      "Camera RAW",
      "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2",
      "Photoshop PSD (*.psd)",
      "*.psd",
      QString::fromUtf8("所有文件 (*.*)"),
      "*.*",
  };
}

}  // namespace

const QString& OpenFilterText() {
  // Both strings are built once, on the first call; only the choice between them is made on each
  // call, so the result follows CameraRawKnown whenever that changes.
  static const QString text = FilterPairs().join('|');
  // Once the image browser has dropped camera raw, the dialogs no longer offer it.
  static const QString withoutRaw = [] {
    QStringList pairs = FilterPairs();
    const int raw = static_cast<int>(pairs.indexOf("Camera RAW"));
    // Removes the description and its pattern list together; index 1 is the general entry's
    // pattern list, whose only raw extension is *.crw.
    pairs.remove(raw, 2);
    pairs[1].remove(";*.crw");
    return pairs.join('|');
  }();
  return CameraRawKnown() ? text : withoutRaw;
}

bool IsImageFileName(const QString& fileName) {
  // The extension is what follows the last dot of the last path component.
  const int slash = fileName.lastIndexOf('/');
  const int dot = fileName.lastIndexOf('.');
  // A dot before the last slash belongs to a folder: in "/a.b/photo" the dot is at 3 and the slash
  // at 4, so the extension is empty.
  const QString ext = dot > slash ? fileName.mid(dot) : QString();
  // Only the extension is lowered; "scan.TIF" gives "*.tif", which the lower-case patterns
  // contain.
  return OpenFilterText().contains(("*" + ext).toLower());
}

}  // namespace folivo
