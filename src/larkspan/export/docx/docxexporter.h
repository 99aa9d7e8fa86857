#pragma once

#include "export/docx/docxdocument.h"
#include "export/exportindex.h"
#include "export/exportrun.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace larkspan {

class DBHandler;
class ImageService;
class QueryService;
class RoundTripBlockSource;
class SettingsService;

struct DocxExportOptions {
    // Only these chapters, in reading order (the beta-reader package).
    std::optional<QSet<QString>> chapterIds;
    // Plain text written before the first chapter.
    QString coverNote;
    // Round trip: every title shown, citation, merge and image tokens kept
    // as written, and
    // the blocks of `roundTripBlocks` (or, when none is given, of the
    // manuscript itself) after each node's prose.
    bool roundTripMetadata = false;
    RoundTripBlockSource *roundTripBlocks = nullptr;
};

// Compiles the manuscript into one Word document. Each chapter is a section
// of its own (its own footer with the page number, its own header that can
// carry a full-page background), chapters, scenes and sections are
// bookmarked headings, the contents chapter is a TOC field, the index
// chapter an INDEX field over the XE entries written at every index hit
// plus a generated index for word processors that do not build one, and
// the works cited are listed at the bibliography chapter or at the end.
// Runs without a window; an export never changes the manuscript.
class DocxExporter {
public:
    DocxExporter(DBHandler &dbHandler, QueryService *queryService, SettingsService *settingsService,
                 const QString &manuscriptId, ImageService *imageService = nullptr);
    ~DocxExporter();

    // Writes the document at `outputPath` (replacing a file there only once
    // the whole document is built) and returns the sorted distinct warnings.
    QStringList exportTo(const QString &outputPath, const DocxExportOptions &options = {});

    // Letters, digits and "_" only, lower case, starting with a letter, at
    // most 40 characters; normalising twice changes nothing.
    static QString normalizeBookmarkName(const QString &rawName, int counter);
    // `index_column_count` as 1 or 2.
    static int indexColumnCount(const OrderedJson &value);
    // Where the page numbers of the generated index line up, in twips.
    static qint64 indexTabPositionTwips(const DocxDocument::Section &section);

private:
    class ProseWriter;

    void writeChapter(const ExportNode &chapter, int index, const QString &previousSpecial, bool continueFirst);
    void writeBlankPage();
    void configureFooter(int footer, bool pageNumbers);
    DocxDocument::Node addBookmarkedHeading(const QString &styleId, const QString &title, const QString &bookmark);
    DocxDocument::Node addUntitledHeading(const QString &styleId, const QString &bookmark);
    void addBookmark(DocxDocument::Node paragraph, const QString &rawName);
    void addHtmlContent(const QString &content, const QString &nodeType, const QString &nodeId);
    bool appendBibliography();
    void writeContents();
    void writeIndex(const ExportNode &chapter);
    void writeGeneratedIndex();
    void addRoundTripBlock(const QString &text);
    void roundTripNodeBlock(const ExportNode &node);
    void roundTripHeadingMark(const ExportNode &node);
    void onIndexHit(DocxDocument::Node paragraph, const ExportIndexHit &hit);

    ExportSources m_sources;
    QueryService *m_queryService;
    int m_nextBookmarkId = 1;

    // Per run.
    std::unique_ptr<ExportRun> m_run;
    std::unique_ptr<DocxDocument> m_document;
    DocxExportOptions m_options;
    QString m_presetFont;
    std::optional<double> m_presetSize;
    bool m_referencesWritten = false;
    bool m_numberedSectionSeen = false;
    QSet<QString> m_bookmarkNames;
    QHash<QString, QStringList> m_hitBookmarksByTerm;
};

} // namespace larkspan
