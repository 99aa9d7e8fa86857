/*
 * Maps a format key to the exporter that writes it, and handles the presets and compile settings
 * an export starts from. exportTo creates the services afresh for each call and returns the
 * exporter's warnings. The preset functions work in sequence: one finds the starting preset,
 * another copies its settings into the manuscript, where exporters given the same database can
 * read them. The compile functions share one key list, whose order carries meaning.
 */
#include "export/exportformats.h"

#include "database/dbhandler.h"
#include "export/docx/docxexporter.h"
#include "export/epub/epub3exporter.h"
#include "export/fountain/fountainexporter.h"
#include "export/html/htmlexporter.h"
#include "export/latex/latexexporter.h"
#include "export/markdown/markdownexporter.h"
#include "export/pdf/pdfexporter.h"
#include "export/text/plaintextexporter.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslciteprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/compile/compilepresetservice.h"
#include "services/images/imageservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"
#include "utils/perftimer.h"

#include "utils/jsontext.h"

#include <algorithm>

namespace larkspan {

namespace {

} // namespace

// canExport looks only at this list, while exportTo has its own chain of branches. A key added
// here without a branch there passes the check and then ends in InvalidState.
const QStringList &ExportFormats::keys() {
    static const QStringList built{QStringLiteral("docx"),     QStringLiteral("pdf"),  QStringLiteral("plain_text"),
                                   QStringLiteral("markdown"), QStringLiteral("html"), QStringLiteral("epub3"),
                                   QStringLiteral("latex"),    QStringLiteral("fountain")};
    return built;
}

bool ExportFormats::canExport(const QString &format) { return keys().contains(format); }

// EPUB is not among these because its pictures go inside the archive.
bool ExportFormats::writesPictureFolder(const QString &format) {
    return format == QLatin1String("html") || format == QLatin1String("markdown") || format == QLatin1String("latex");
}

void ExportFormats::registerCitationProcessor() {
    if (!citeprocAvailable)
        setCiteprocEngine(CslCiteprocSession::factory());
}

QStringList ExportFormats::exportTo(const ExportFormatRequest &request, DBHandler &db, const QString &manuscriptId,
                                    const QString &outputPath) {
    // The exporters receive pointers to these local services, so the services must outlive them.
    // That holds because each exporter is created and finished within its own branch. The settings
    // come first since the other two services point to them.
    SettingsService settings(db);
    QueryService query(db, manuscriptId, &settings);
    ImageService images(db, &settings);
    if (request.format == QLatin1String("docx")) {
        PerfTimer timer(QStringLiteral("export DOCX"));
        DocxExporter exporter(db, &query, &settings, manuscriptId, &images);
        return exporter.exportTo(outputPath);
    }
    if (request.format == QLatin1String("pdf")) {
        PerfTimer timer(QStringLiteral("export PDF"));
        return PdfExporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("plain_text")) {
        PerfTimer timer(QStringLiteral("export plain text"));
        return PlainTextExporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("epub3")) {
        PerfTimer timer(QStringLiteral("export EPUB"));
        return Epub3Exporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("html")) {
        PerfTimer timer(QStringLiteral("export HTML"));
        return HtmlExporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("markdown")) {
        PerfTimer timer(QStringLiteral("export Markdown"));
        return MarkdownExporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("latex")) {
        PerfTimer timer(QStringLiteral("export LaTeX"));
        return LatexExporter(db, &settings, manuscriptId, &images).exportTo(outputPath);
    }
    if (request.format == QLatin1String("fountain")) {
        PerfTimer timer(QStringLiteral("export Fountain"));
        FountainExportOptions options;
        // An empty prefix means "not given" and keeps the option's own default. The time suffix on
        // the next line is taken over even when empty.
        options.slugPrefix = request.fountainSlugPrefix.isEmpty() ? options.slugPrefix : request.fountainSlugPrefix;
        options.timeSuffix = request.fountainTimeSuffix;
        options.includeSections = request.fountainIncludeSections;
        // Without a chapter id the scope option is left untouched, which exports the whole
        // manuscript.
        if (!request.fountainScopeChapterId.isEmpty())
            options.scopeChapterId = request.fountainScopeChapterId;
        return FountainExporter(db, &settings, manuscriptId, &images).exportTo(outputPath, options);
    }
    throw InvalidState(QStringLiteral("This build cannot export %1 files yet.").arg(request.format));
}

// The ensure calls come before the lookups so that a preset they add can already be found as the
// default. The manuscript's own default wins over the global one.
std::optional<CompilePreset> ExportFormats::startingPreset(CompilePresetService &presets, const QString &manuscriptId) {
    presets.ensureStarterPresets(manuscriptId);
    presets.ensurePublisherPresets(manuscriptId);
    presets.ensureGlobalStarterPresets();
    if (auto preset = presets.getDefaultPreset(manuscriptId))
        return preset;
    return presets.getDefaultGlobalPreset();
}

void ExportFormats::writePresetSettings(SettingsService &settings, const OrderedJson &presetSettings) {
    // Anything but a JSON object, null included, leaves the manuscript's settings as they were.
    if (!presetSettings.is_object())
        return;
    // Only keys present in the preset are written. A setting the preset does not mention keeps its
    // present value, so this is an overlay and not a reset.
    for (const auto &[key, value] : presetSettings.items())
        if (key != "output_format" && key != "submission_check")
            settings.setManuscript(QString::fromStdString(key), value);
}

// The first six keys are switches and the last two are numbers. compileSettings pairs the switches
// with their defaults by position, so reordering or inserting a key here means changing the
// defaults and the loop bound there.
const QStringList &ExportFormats::compileKeys() {
    static const QStringList keys{QStringLiteral("show_chapter_titles_in_derived"),
                                  QStringLiteral("show_scene_titles_in_derived"),
                                  QStringLiteral("show_section_titles_in_derived"),
                                  QStringLiteral("include_author_notes_in_derived"),
                                  QStringLiteral("include_special_in_contents"),
                                  QStringLiteral("contents_use_node_title"),
                                  QStringLiteral("index_column_count"),
                                  QStringLiteral("page_margin_mm")};
    return keys;
}

OrderedJson ExportFormats::compileSettings(const OrderedJson &values) {
    // One default for each of the first six compile keys, in the same order: chapter titles, for
    // example, are on and scene titles off.
    static const bool checkDefaults[] = {true, false, false, false, true, true};
    OrderedJson out = OrderedJson::object();
    for (int i = 0; i < 6; ++i) {
        const std::string key = compileKeys()[i].toStdString();
        // The default applies only when no switch value can be read; a stored false stays false.
        out[key] = jsonSwitchAt(values, key).value_or(checkDefaults[i]);
    }
    const int columns = jsonWholeNumberAt(values, "index_column_count");
    // Zero counts as unset and becomes 2 before the limits apply. Otherwise the number is pulled
    // into 1 to 3: 5 gives 3 and -4 gives 1.
    out["index_column_count"] = std::clamp(columns == 0 ? 2 : columns, 1, 3);
    const int margin = jsonWholeNumberAt(values, "page_margin_mm");
    static const QList<int> margins{5, 10, 15, 20, 25};
    // A margin outside the list falls back to 5 and is not rounded to the nearest choice: 20 stays
    // 20, but 12 becomes 5.
    out["page_margin_mm"] = margins.contains(margin) ? margin : 5;
    return out;
}

// Values are passed on as the settings return them, without the defaults and limits that
// compileSettings applies.
OrderedJson ExportFormats::currentCompileSettings(const SettingsService &settings) {
    OrderedJson values = OrderedJson::object();
    for (const QString &key : compileKeys())
        values[key.toStdString()] = settings.get(key);
    return values;
}

} // namespace larkspan
