#pragma once

#include "export/docx/docxdocument.h"
#include "export/exportindex.h"
#include "services/images/inlineimagematch.h"
#include "utils/htmltokenizer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace larkspan {

class ExportRun;

// Turns one fragment of stored markup (after the export pipeline) into
// Word paragraphs and runs: alignment, indents, character formats, lists,
// line breaks, rules, headings, inline pictures, and an index entry with
// its bookmark at every index hit. Made fresh for each fragment.
//
// Positions count what is written: every character but white space once,
// and every stretch of white space or block boundary between two written
// characters once. measure() runs the same reading without writing and
// returns that text, so the index terms can be matched on exactly what the
// document shows (a resolved token, a left-out note and a citation all
// change where a term stands).
class DocxMarkupConverter : private HtmlTokenHandler {
public:
    struct Options {
        bool includeAuthorNotes = false;
        QString presetFont;
        std::optional<double> presetSizePt;
        // Placement id (lower case) → its resolved picture.
        QHash<QString, InlineImageMatch> images;
        QList<ExportIndexHit> hits; // by start
        // Called right after an index entry is written into `paragraph`.
        std::function<void(DocxDocument::Node paragraph, const ExportIndexHit &hit)> onHit;
    };

    DocxMarkupConverter(DocxDocument &document, ExportRun &run, Options options);

    void convert(const QString &html);
    // The written text, one character per position; pictures stand as U+FFFC.
    QString measure(const QString &html);

    // Quotes in the term escaped with a backslash.
    static QString xeInstruction(const QString &term);

private:
    struct CharStyle {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
        bool subscript = false;
        bool superscript = false;
        std::optional<QColor> colour;
        QString font;
        std::optional<double> sizePt;
    };

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

    void markBoundary();
    void newParagraph(const QString &styleId = {});
    void pushStyle(const QString &tag, const HtmlAttributes &attributes);
    void pushCopy(const QString &tag, const std::function<void(CharStyle &)> &change);
    static CharStyle parseStyle(CharStyle base, const HtmlAttributes &attributes);
    void applyParagraphLayout(const HtmlAttributes &attributes, bool indents);
    void flushChunk(QString &chunk);
    void embedPicture(const InlineImageMatch &match);
    DocxDocument::RunFormat runFormat() const;

    DocxDocument &m_document;
    ExportRun &m_run;
    Options m_options;
    bool m_measuring = false;
    QString m_written;

    int m_skipDepth = 0;
    DocxDocument::Node m_paragraph = nullptr;
    bool m_hasParagraph = false;
    QList<CharStyle> m_styles;
    QStringList m_styledTags;
    struct OpenList {
        bool numbered;
        int numId;
    };
    QList<OpenList> m_lists;
    qsizetype m_position = 0;
    bool m_emitted = false;
    bool m_pendingBoundary = false;
    bool m_pendingSpace = false;
    bool m_skipParagraph = false;
    qsizetype m_nextHit = 0;
};

} // namespace larkspan
