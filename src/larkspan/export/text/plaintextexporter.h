#pragma once

#include "export/exportrun.h"

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

// Writes the manuscript's prose as a UTF-8 text file: titles and paragraphs
// as lines, chapters parted by the chosen separator, pictures and page
// backgrounds as bracketed placeholders and the works cited as a plain list.
class PlainTextExporter {
public:
    PlainTextExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                      ImageService *imageService = nullptr);

    // Writes the file at `outputPath` and returns the sorted distinct warnings.
    QStringList exportTo(const QString &outputPath);
    // The text the file would hold, with "\n" line breaks.
    QString exportText(QStringList *warnings = nullptr);

private:
    class ChapterWalk;

    ExportSources m_sources;
};

} // namespace larkspan
