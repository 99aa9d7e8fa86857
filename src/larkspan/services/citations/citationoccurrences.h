#pragma once

#include "services/citations/citationprocessor.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// One citation token found in stored markup (or in one line of plain text).
struct CitationTokenMatch {
    qsizetype start = 0; // position of "[[" in the text searched
    qsizetype end = 0;   // just past "]]"
    QString raw;         // the token's text as found
    ParsedCitation parsed;
    // 0-based paragraph of the markup it lies in, -1 outside every paragraph;
    // and its position in that paragraph's text as citationParagraphs gives it.
    int paragraphIndex = -1;
    qsizetype paragraphPosition = 0;
};

// Stored markup read once for its citations: the paragraph texts and the
// tokens in document order.
struct MarkupCitations {
    QStringList paragraphs;
    QList<CitationTokenMatch> tokens;
};

// The one rule by which every part of the program counts citation tokens in
// stored markup: the citations panel, the editor's chips and the rewriters
// (unlink, remove, retype). A token lies whole inside one run of character
// data: it never reaches across a tag, a comment or a line break, and text in
// attributes, comments, head, title, style and script elements holds none.
// So a stray "[[cite:" can never swallow the prose and tags up to a later
// token. The n-th token here is occurrence index n of its node.
MarkupCitations readMarkupCitations(const QString &markup);
QList<CitationTokenMatch> citationTokensInMarkup(const QString &markup);

// The same rule over plain text, such as one block of the markup view: no
// token reaches across a line break.
QList<CitationTokenMatch> citationTokensInText(const QString &text);

// True when the markup holds a token by that rule; stops at the first one.
bool markupHasCitationTokens(const QString &markup);

// The resolved view's chips: every token by that rule replaced by a span with
// `spanStyle` holding its escaped rendered text, or the raw token when a
// source is missing, so the problem stays visible.
QString renderMarkupCitationChips(const QString &htmlContent, const EntriesByKey &entriesByKey, const QString &style,
                                  const QString &spanStyle);

} // namespace larkspan
