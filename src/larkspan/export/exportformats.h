#pragma once

#include "utils/jsontext.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

class CompilePresetService;
class DBHandler;
struct CompilePreset;
class SettingsService;

// What one export of a format needs beyond the manuscript: the format's key
// and, for Fountain, its own arguments.
struct ExportFormatRequest {
    QString format; // docx, pdf, plain_text, markdown, html, epub3, latex, fountain
    QString fountainSlugPrefix;
    QString fountainTimeSuffix;
    bool fountainIncludeSections = true;
    QString fountainScopeChapterId; // empty: the whole manuscript
};

// The one place an export of a format is made: the export dialog's job and
// the command-line export build every exporter here, over the same services
// and citation processor, and start from the same preset, so a book compiles
// the same from either.
class ExportFormats {
public:
    // The formats, in the export dialog's order.
    static const QStringList &keys();
    static bool canExport(const QString &format);
    // HTML, Markdown and LaTeX write a folder of pictures beside the file.
    static bool writesPictureFolder(const QString &format);

    // The program's own CSL processor, which renders citations in every
    // export; registered once per process before any export runs.
    static void registerCitationProcessor();

    // Builds the format's exporter over the handler's open manuscript (with
    // its settings, query and image services) and writes `outputPath`;
    // returns the warnings. Throws what the exporter throws, and
    // InvalidState for an unknown format.
    static QStringList exportTo(const ExportFormatRequest &request, DBHandler &db, const QString &manuscriptId,
                                const QString &outputPath);

    // The preset an export starts from: the manuscript's default preset,
    // else the profile's default (the starter presets made first); nothing
    // when neither is marked.
    static std::optional<CompilePreset> startingPreset(CompilePresetService &presets, const QString &manuscriptId);
    // Stores a chosen preset's settings as the manuscript's, as an export
    // with that preset does; its format and its check are not settings.
    static void writePresetSettings(SettingsService &settings, const OrderedJson &presetSettings);

    // The keys of the compile settings DOCX and PDF write before they run.
    static const QStringList &compileKeys();
    // Those settings as the export's compile panel shows them for these
    // values (missing ones at the panel's defaults).
    static OrderedJson compileSettings(const OrderedJson &values);
    // The compile settings the manuscript has now, one per key.
    static OrderedJson currentCompileSettings(const SettingsService &settings);
};

} // namespace larkspan
