#pragma once

#include "services/images/inlineimagematch.h"
#include "utils/htmltokenizer.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <optional>

namespace larkspan {

// Character properties one element of stored markup sets; unset ones leave
// the document's default.
struct PdfCharStyle {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<QString> fontName;
    std::optional<double> fontSize; // points
    std::optional<QColor> color;

    QTextCharFormat toCharFormat() const;
    // The properties of a style attribute.
    static PdfCharStyle fromStyleText(const QString &style);
};

// Writes one fragment of stored markup into the print document at the
// build's cursor: blocks with their margins, indents and alignment, text
// with its character formats, list items with their markers, line breaks
// and pictures. Every element is mapped by hand (the toolkit's own HTML
// import is not used), so what prints is what the exporter chose; anything
// unknown is ignored. Pixel lengths of the markup are multiplied by `scale`
// so that they keep their screen size on paper.
class PdfMarkupConverter : public HtmlTokenHandler {
public:
    struct Options {
        bool includeAuthorNotes = false;
        double scale = 1.0;
        bool pageBreakBeforeFirst = false;
        QHash<QString, InlineImageMatch> inlineImages; // placement id (lower case)
    };

    PdfMarkupConverter(QTextCursor &cursor, Options options);
    void convert(const QString &html);

    // Whether the cursor's block can take the next block's formats instead
    // of a new block (an empty block with the cursor at its start).
    static bool canReuseBlock(const QTextCursor &cursor);
    // The first number after "<property>:" in a style, in its own units.
    static std::optional<double> styleNumber(const QString &style, const QString &property);
    static std::optional<Qt::Alignment> alignment(const QString &alignAttribute, const QString &style);

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

private:
    struct OpenList {
        bool ordered = false;
        int items = 0;
    };

    void startBlock(QTextBlockFormat blockFormat, const QTextCharFormat &charFormat);
    void pushTagStyle(const QString &tag, const HtmlAttributes &attributes);
    void pushStyle(const QString &tag, const PdfCharStyle &style);
    PdfCharStyle tagStyle(const HtmlAttributes &attributes) const;
    const PdfCharStyle &currentStyle() const { return m_styles.last(); }
    void embedInlineImage(const InlineImageMatch &match);
    QTextBlockFormat paragraphFormat(const QString &style, const QString &align, bool sideMargins) const;

    QTextCursor &m_cursor;
    Options m_options;
    int m_skipDepth = 0;
    QList<PdfCharStyle> m_styles{PdfCharStyle{}};
    QStringList m_styledTags;
    QList<OpenList> m_lists;
    bool m_inParagraph = false;
    bool m_paragraphEmpty = true;
    bool m_skipParagraph = false;
    bool m_firstBlockStarted = false;
};

} // namespace larkspan
