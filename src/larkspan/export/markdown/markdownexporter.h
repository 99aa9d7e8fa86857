#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class RoundTripBlockSource;
class SettingsService;

struct MarkdownExportOptions {
    // Round trip: every title shown at base level 1, citation, merge and
    // image tokens kept as written, no reference list, and the blocks of
    // `roundTripBlocks` (or, when none is given, of the manuscript itself)
    // in fenced blocks for the importer.
    bool roundTripMetadata = false;
    RoundTripBlockSource *roundTripBlocks = nullptr;
};

// Compiles the manuscript into one CommonMark file: YAML front matter,
// headings at a chosen depth, the prose with its emphasis, lists, rules
// and image links into a folder beside the file, backgrounds as comments
// and the works cited at the bibliography chapter or at the end.
class MarkdownExporter {
public:
    MarkdownExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                     ImageService *imageService = nullptr);

    // Writes the text, then the pictures; returns the sorted distinct warnings.
    QStringList exportTo(const QString &outputPath, const MarkdownExportOptions &options = {});

private:
    DBHandler &m_db;
    SettingsService *m_settings;
    QString m_manuscriptId;
    ImageService *m_images;
};

} // namespace larkspan
