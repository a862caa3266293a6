// Folivo — multi-page TIFF editor.
#include "browserfixtures.h"

#include <QFile>

#include "formats/bitmap.h"
#include "formats/pagelist.h"
#include "formats/tiffwriter.h"

namespace folivo::test {

// Fills a TPageList page by page, then saves every page with SaveTiffPages. After Fill(1), a
// bilevel page has every second row zeroed from row k % 2, over (w + 7) / 8 bytes (5 bytes for w =
// 40), so consecutive pages clear different rows. Gray pages are filled with 10 × k. The
// compression argument applies only to bilevel pages; gray pages are always written with tcNone.
void WriteTiff(const QString& path, int pages, int w, int h, bool bilevel,
               TTiffCompression compression) {
  TPageList list;
  for (int k = 0; k < pages; ++k) {
    const int i = list.Append();
    TIEBitmap& b = list.Bitmap(i);
    b.Allocate(w, h, bilevel ? ie1g : ie8g);
    if (bilevel) {
      b.Fill(1);
      for (int y = k % 2; y < h; y += 2) std::fill_n(b.GetScanline(y), (w + 7) / 8, 0);
    } else {
      b.Fill(10 * k);
    }
    TIOParamsVals& p = list.Params(i);
    p.BitsPerSample = bilevel ? 1 : 8;
    p.SamplesPerPixel = 1;
    p.TiffCompression = bilevel ? compression : tcNone;
  }
  TIOProgress progress;
  SaveTiffPages(list, path.toStdString(), progress);
}

void WriteBytes(const QString& path, qint64 bytes) {
  WriteFile(path, QByteArray(bytes, '\0'));
}

// If the file cannot be opened, nothing is written and no error is reported.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(content);
}

// The delay is stored low byte first (25 centiseconds gives 25, then 0), and the disposal is
// shifted left two bits. Only the first frame is given the extension.
QByteArray TinyGif(int frames, int delayCs, int disposal) {
  QByteArray b("GIF89a");
  b.append("\x01\x00\x01\x00\x80\x00\x00", 7);
  b.append("\xff\xff\xff\x00\x00\x00", 6);
  for (int i = 0; i < frames; ++i) {
    if (i == 0) {
      b.append("\x21\xf9\x04", 3);
      b.append(char(disposal << 2));
      b.append(char(delayCs & 0xFF));
      b.append(char(delayCs >> 8));
      b.append("\x00\x00", 2);
    }
    b.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    b.append("\x02\x02\x44\x01\x00", 5);
  }
  b.append(';');
  return b;
}

// The file has to be opened before its time can be set; if that fails, the call does nothing.
void SetModified(const QString& path, const QDateTime& time) {
  QFile f(path);
  if (f.open(QIODevice::ReadWrite)) f.setFileTime(time, QFileDevice::FileModificationTime);
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace folivo::test
