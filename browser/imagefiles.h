// Folivo — multi-page TIFF editor.
// Image files as the browser and the batch window see them: which files are
// listed, their first image made small in the background, their facts, and
// the texts the status panels show.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>

namespace folivo {

// Whether the name's extension belongs to a format our readers take (TIFF
// and its fax names, GIF, JPEG, PNG, BMP, ICO/CUR, TGA, PNM, WBMP, WebP,
// PCX/DCX, JPEG 2000). Camera raw is never listed.
bool IsBrowsableImageFile(const QString& fileName);
// Whether the name's extension, upper-cased with its dot, occurs in
// "*.TIF;*.TIFF" as a substring: ".TIF" and ".TIFF" do (and so ".T" and
// ".TI"); a name without extension does not.
bool IsTiffListName(const QString& fileName);
// Full paths of the files directly in folder (no subfolders, no folders)
// that IsBrowsableImageFile takes, in the order the directory gives them.
QStringList ListImageFiles(const QString& folder);

// What is known of a file's first image at full size.
struct TImageFacts {
  int Width = 0;  // pixels; 0 when unknown
  int Height = 0;
  int BitsPerSample = 0;
  int SamplesPerPixel = 0;
  int Pages = 0;  // pages or frames of the file
};

// The first image of the file (first page, first frame) reduced to fit
// box, never enlarged: bilevel pages by area averaging to gray, others by
// smooth scaling. facts gets the image's full size and depth. A null image
// when no reader takes the file, it cannot be opened, it fails to decode, or
// cancel became true while it was decoded. Safe on any thread.
QImage LoadImageThumbnail(const QString& fileName, QSize box, TImageFacts& facts,
                          const std::atomic<bool>* cancel = nullptr);
// The facts alone, reading headers only; false when no reader takes the file.
bool ReadImageFacts(const QString& fileName, TImageFacts& facts);

// Panel texts.
// "2", "256" for up to 8 bits; "24b" from 9 to 31 bits; "32", "48" … from 32 on.
QString ColorText(int bitsPerPixel);
// value with thousands separators and the given decimals: 1234.5 → "1,234.50".
QString FormatNumber(double value, int decimals);
// Kilobytes (bytes ÷ 1024, truncated) below 1024: "%.0nK"; else megabytes "%.2nM".
QString FileSizeText(qint64 bytes);
// "yyyy-mm-dd hh:mm:ss".
QString FileTimeText(const QDateTime& time);
// "%d x %d x %s" of the facts, or " " when the width is unknown.
QString ImageSizeText(const TImageFacts& facts);
// For a TIFF "TIFF总页面数[n] compression of page 1", for a GIF
// "GIF速度d/100秒 帧数[n] version/disposal", else five spaces; the format is
// found from the content, without decoding pixels.
QString FormatFactsText(const QString& fileName);

}  // namespace folivo
