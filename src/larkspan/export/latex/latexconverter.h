#pragma once

#include "utils/htmltokenizer.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// Reads fragments of stored markup into LaTeX paragraphs: headings as
// unnumbered sectioning commands, inline formats as commands, lists as
// itemize and enumerate, pictures as \includegraphics. One converter serves
// a whole export and starts afresh for every fragment.
class LatexConverter : public HtmlTokenHandler {
public:
    // Every character TeX treats specially written so that it prints as itself.
    static QString escape(const QString &text);
    // A first-line indent from a style as a LaTeX length ("18.00pt"), or
    // nothing for none, zero or a negative one.
    static std::optional<QString> textIndent(const QString &style);

    QStringList convert(const QString &html, bool includeAuthorNotes);

    void startTag(const QString &name, const HtmlAttributes &attributes) override;
    void endTag(const QString &name) override;
    void text(const QString &text) override;

private:
    struct OpenList {
        bool ordered = false;
        QStringList items;
    };

    void reset(bool includeAuthorNotes);
    void append(const QString &latex);
    void appendContent(const QString &latex);
    void closeInline();
    void finishBlock();
    void finishItem();
    void closeList();

    bool m_includeAuthorNotes = false;
    QStringList m_paragraphs;
    QString m_buffer;
    QStringList m_closing;
    QString m_blockTag = QStringLiteral("p");
    QString m_alignment;
    std::optional<QString> m_indent;
    int m_skipDepth = 0;
    bool m_skipParagraph = false;
    QList<OpenList> m_lists;
    bool m_inListItem = false;
    QStringList m_itemParts;
    // Line breaks are held back until more text follows, so a break never
    // opens or ends a paragraph (TeX stops there: no line to end).
    int m_pendingBreaks = 0;
    bool m_contentWritten = false;
};

} // namespace larkspan
