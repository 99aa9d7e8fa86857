/*
 * Decodes a file strictly as PNG and never guesses another format.
 */
#include "utils/pngfile.h"

#include <QImageReader>

namespace larkspan {

QImage readPngFile(const QString &path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace larkspan
