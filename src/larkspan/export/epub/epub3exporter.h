#pragma once

#include "export/epub/epubpackage.h"

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

// Compiles the manuscript into an EPUB 3 book: one document per chapter
// (numbered by the chapter's place in the book, so a skipped contents or
// index chapter leaves a gap), the works cited at the bibliography chapter
// or in a last document, the pictures inside the archive and each node's
// background as a class of the stylesheet. A book with nothing to export
// still gets one document, a title page, so every reading system opens it.
class Epub3Exporter {
public:
    Epub3Exporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                  ImageService *imageService = nullptr);

    // Writes the book at `outputPath` once it is whole and returns the
    // sorted distinct warnings.
    QStringList exportTo(const QString &outputPath);

private:
    DBHandler &m_db;
    SettingsService *m_settings;
    QString m_manuscriptId;
    ImageService *m_images;
};

} // namespace larkspan
