// Folivo — multi-page TIFF editor.
// Small files for the browser's tests, made in code.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "formats/params.h"

namespace folivo::test {

// A TIFF of pages pages, each w × h, written by our writer: bilevel pages in
// Group 4 when bilevel, else 8-bit gray uncompressed. Page k is filled with
// gray level 10 × k (bilevel: alternating white and black rows from page 1 on).
void WriteTiff(const QString& path, int pages, int w = 40, int h = 30, bool bilevel = true,
               TTiffCompression compression = tcG4Fax);
// A file of exactly bytes bytes (zeros).
void WriteBytes(const QString& path, qint64 bytes);
void WriteFile(const QString& path, const QByteArray& content);
// A GIF of frames frames of 1 × 1 pixel with a palette of two colours, the
// first frame with a graphic control extension of the delay and disposal.
QByteArray TinyGif(int frames, int delayCs, int disposal);
// Sets a file's modification time.
void SetModified(const QString& path, const QDateTime& time);
// The bytes of a file.
QByteArray ReadAll(const QString& path);

}  // namespace folivo::test
