#pragma once

#include "export/exportrun.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

struct FountainExportOptions {
    QString slugPrefix = QStringLiteral("INT./EXT.");
    // Empty writes scene headings without a time.
    QString timeSuffix = QStringLiteral("DAY");
    bool includeSections = true;
    // Only this chapter; otherwise the whole manuscript.
    std::optional<QString> scopeChapterId;
};

// Writes the manuscript as a Fountain screenplay: a title page, a scene
// heading per chapter and per titled scene, centred section titles, the
// prose as action and backgrounds as boneyard notes. Merge tokens resolve as
// in every format; citations stay as written, each named in the warnings;
// pictures are left out.
class FountainExporter {
public:
    FountainExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                     ImageService *imageService = nullptr);

    // Writes the file at `outputPath`; returns the run's warnings (unresolved
    // tokens, citations left as written).
    QStringList exportTo(const QString &outputPath, const FountainExportOptions &options = {});
    QString exportText(const FountainExportOptions &options = {}, QStringList *warnings = nullptr);

    static QString slug(const QString &title, const QString &prefix, const QString &time);

private:
    class ChapterWalk;

    ExportSources m_sources;
};

} // namespace larkspan
