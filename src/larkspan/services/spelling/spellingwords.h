#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace larkspan {

// What counts as a word for every spelling reader (the editor's underlines,
// its context menu and the spelling report): a run of ASCII letters, then
// any number of groups of one joiner (hyphen, apostrophe or U+2019) and a
// further run of letters, as "[A-Za-z]+(?:[-'’][A-Za-z]+)*" would match.
// Digits, underscores and letters outside A to Z end a word, so "café" gives
// "caf". Written out by hand: the highlighter runs it on every keystroke.
class SpellingWords {
public:
    struct Span {
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype end() const { return start + length; }
    };

    // Every word of the text, in order.
    static QList<Span> words(QStringView text);
    // The first word that starts at or before `position` and ends at or
    // after it (a click just behind the last letter still takes the word).
    static std::optional<Span> wordAt(QStringView text, qsizetype position);
    // The word as the dictionary is asked: each U+2019 becomes "'".
    static QString normalise(QStringView word);

    // Merge tokens ("<<" selector and up to three ":" parts ">>") and
    // double-bracket tokens ("[[" at most 200 characters without brackets
    // "]]"), whose words are never underlined.
    static QList<Span> tokenSpans(QStringView text);
    // Whether `position` lies inside one of the spans (sorted by start).
    static bool inside(const QList<Span> &spans, qsizetype position);
};

} // namespace larkspan
