#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace larkspan {

// Title case for headings: major words capitalised, short function words
// inside the title lower-cased, acronyms left alone. The result always has
// exactly as many UTF-16 units as the text, each character in its place, so
// an editor can re-case a paragraph character by character and keep every
// format, image and token where it was.
class TitleCase {
public:
    // The small words kept lower case inside a title (never first or last).
    static const QStringList &smallWords();

    static QString apply(const QString &text);
    // The same, with the characters inside each span [start, end) restored
    // from the untreated text (merge, citation and image tokens).
    static QString applyPreservingSpans(const QString &text, const QList<std::pair<int, int>> &spans);
};

} // namespace larkspan
