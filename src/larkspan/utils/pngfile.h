#pragma once

#include <QImage>
#include <QString>

namespace larkspan {

// Reads one of the program's own PNG files with Qt's built-in reader. An
// ordinary load asks every image-format plugin whether it reads "png" too,
// which maps all of them and their libraries (TIFF, WebP, MNG, JPEG) the
// first time a picture is read; the program's own icons never need them.
// A null image when the file is missing or is not a PNG.
QImage readPngFile(const QString &path);

} // namespace larkspan
