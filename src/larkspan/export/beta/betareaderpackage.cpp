/*
 * Writes a chosen set of chapters through the regular PDF or Word exporter while two manuscript
 * settings temporarily hold the values from the request. exportTo saves both settings, overwrites
 * them, runs the exporter and puts them back on success and on failure. The file name helpers are
 * separate: a caller passes the result of safeTitle to suggestedFileName and chooses the output
 * path itself.
 */
#include "export/beta/betareaderpackage.h"

#include "export/docx/docxexporter.h"
#include "export/pdf/pdfexporter.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

const QString SCENE_TITLES_KEY = QStringLiteral("show_scene_titles_in_derived");
const QString AUTHOR_NOTES_KEY = QStringLiteral("include_author_notes_in_derived");

} // namespace

BetaReaderPackage::BetaReaderPackage(DBHandler &dbHandler, QueryService *queryService,
                                     SettingsService *settingsService, const QString &manuscriptId,
                                     ImageService *imageService)
    : m_db(dbHandler), m_queryService(queryService), m_settings(settingsService), m_manuscriptId(manuscriptId),
      m_images(imageService) {}

QString BetaReaderPackage::extension(BetaReaderFormat format) {
    return format == BetaReaderFormat::Docx ? QStringLiteral(".docx") : QStringLiteral(".pdf");
}

QString BetaReaderPackage::safeTitle(const QString &title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("manuscript");
    QString safe;
    for (const QChar c : trimmed) {
        // isLetterOrNumber also accepts letters such as "é", so the range test is what limits it
        // to ASCII.
        const bool kept = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
                          c == QLatin1Char('_') || c == QLatin1Char(' ') || c == QLatin1Char('-');
        safe += kept ? c : QLatin1Char('_');
    }
    return safe;
}

QString BetaReaderPackage::suggestedFileName(const QString &safeTitle, BetaReaderFormat format, const QDate &date) {
    return safeTitle + QStringLiteral("_beta_") + date.toString(QStringLiteral("yyyy-MM-dd")) + extension(format);
}

QStringList BetaReaderPackage::exportTo(const QString &outputPath, const BetaReaderRequest &request) {
    if (request.chapterIds.isEmpty())
        throw InvalidValue(NO_CHAPTERS);
    if (!m_settings)
        throw InvalidState(QStringLiteral("The beta-reader package needs the manuscript's settings."));
    // Both values must be read before the first write below, or the restore would put back the
    // request's own choices.
    const OrderedJson sceneTitlesBefore = m_settings->get(SCENE_TITLES_KEY);
    const OrderedJson authorNotesBefore = m_settings->get(AUTHOR_NOTES_KEY);
    const auto restore = [&] {
        m_settings->setManuscript(SCENE_TITLES_KEY, sceneTitlesBefore);
        m_settings->setManuscript(AUTHOR_NOTES_KEY, authorNotesBefore);
    };
    m_settings->setManuscript(SCENE_TITLES_KEY, request.includeSceneTitles);
    m_settings->setManuscript(AUTHOR_NOTES_KEY, request.includeAuthorNotes);
    // Stripped here once, so a note of blanks reaches either exporter as an empty string.
    const QString coverNote = stripSpace(request.coverNote);
    QStringList warnings;
    try {
        if (request.format == BetaReaderFormat::Docx) {
            DocxExportOptions options;
            options.chapterIds = request.chapterIds;
            options.coverNote = coverNote;
            warnings = DocxExporter(m_db, m_queryService, m_settings, m_manuscriptId, m_images).exportTo(outputPath, options);
        } else {
            PdfExportOptions options;
            options.chapterIds = request.chapterIds;
            options.coverNote = coverNote;
            warnings = PdfExporter(m_db, m_settings, m_manuscriptId, m_images).exportTo(outputPath, options);
        }
    } catch (...) {
        // The two per-run values go back whatever stopped the export.
        restore();
        // Rethrows the exporter's own exception, so the caller sees its type and message
        // unchanged.
        throw;
    }
    // Kept outside the try block, so an error raised here does not run the restore a second time.
    restore();
    return warnings;
}

} // namespace larkspan
