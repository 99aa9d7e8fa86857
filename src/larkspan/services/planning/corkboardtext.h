#pragma once

#include <QString>

namespace larkspan {

// The plain text the corkboard and the smart collections read out of stored
// markup: style and script blocks dropped, every other tag a blank, white
// space collapsed. Character references stay as written, so "&amp;" is a
// word of its own, as it is for the collections' keyword test.
class CorkboardText {
public:
    static QString stripHtml(const QString &html);
    // Words of stripHtml(html), counted without building the text.
    static qsizetype wordCount(const QString &html);
    // The trimmed text when it fits; otherwise cut at the last blank within
    // `maxChars` (or at `maxChars` when there is none) and "…" appended.
    static QString excerpt(const QString &text, qsizetype maxChars = 150);
};

} // namespace larkspan
