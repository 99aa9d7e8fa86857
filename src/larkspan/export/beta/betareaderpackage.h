#pragma once

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class QueryService;
class SettingsService;

enum class BetaReaderFormat { Pdf, Docx };

struct BetaReaderRequest {
    QSet<QString> chapterIds;
    // Plain text before the first chapter; blanks only count as none.
    QString coverNote;
    BetaReaderFormat format = BetaReaderFormat::Pdf;
    // Chosen for this package only; the manuscript's values are put back.
    bool includeSceneTitles = true;
    bool includeAuthorNotes = false;
};

// The chapters an author sends to early readers, as one PDF or Word
// document opened by an optional cover note. The scene-title and
// author's-note choices hold for this export alone: the two settings are
// written for the run and restored afterwards, also when the export fails
// (so the manuscript then holds both as its own values).
class BetaReaderPackage {
public:
    BetaReaderPackage(DBHandler &dbHandler, QueryService *queryService, SettingsService *settingsService,
                      const QString &manuscriptId, ImageService *imageService = nullptr);

    // ".pdf" or ".docx".
    static QString extension(BetaReaderFormat format);
    // The manuscript title made safe for a file name: ASCII letters and
    // digits, ".", "_", space and "-" kept, anything else "_"; "manuscript"
    // when nothing is left.
    static QString safeTitle(const QString &title);
    // "My Book_beta_2026-12-15.pdf".
    static QString suggestedFileName(const QString &safeTitle, BetaReaderFormat format, const QDate &date);

    // Writes the package and returns the exporter's warnings. No chapter
    // chosen is an InvalidValue, before anything is touched.
    QStringList exportTo(const QString &outputPath, const BetaReaderRequest &request);

    static inline const QString NO_CHAPTERS = QStringLiteral("Please select at least one chapter to export.");

private:
    DBHandler &m_db;
    QueryService *m_queryService;
    SettingsService *m_settings;
    QString m_manuscriptId;
    ImageService *m_images;
};

} // namespace larkspan
