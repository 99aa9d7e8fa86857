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
// prose as action and backgrounds as boneyard notes. Tokens are written as
// they stand; pictures are left out.
class FountainExporter {
public:
    FountainExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                     ImageService *imageService = nullptr);

    // Writes the file at `outputPath`; a screenplay has no warnings, so the
    // list is always empty.
    QStringList exportTo(const QString &outputPath, const FountainExportOptions &options = {});
    QString exportText(const FountainExportOptions &options = {});

    static QString slug(const QString &title, const QString &prefix, const QString &time);

private:
    class ChapterWalk;

    ExportSources m_sources;
};

} // namespace larkspan
