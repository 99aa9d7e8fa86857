#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace larkspan {

// What counts as a word for every spelling reader (the editor's underlines,
// its context menu, the spelling report and the jump to a reported word): a
// run of letters of any script (combining accents included), then any number
// of groups of one joiner (hyphen, apostrophe or U+2019) and a further run of
// letters, so "café", "naïve", "García" and "Øster" are each one word. Letters
// glued to digits ("2nd", "21st", "MP3", "COVID-19") make no word: they are
// numbers and codes, not spellings. Underscores and every other character end
// a word. Written out by hand: the highlighter runs it on every keystroke.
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
    // The word as the dictionary is asked: each U+2019 becomes "'", and a
    // decomposed accent is composed with its letter.
    static QString normalise(QStringView word);
    // The word without a final "'s" (either apostrophe), or the word itself:
    // "Vossberg's" gives "Vossberg".
    static QString withoutPossessive(const QString &word);
    // The first whole word of the text that is `word`, with letter case and
    // the two apostrophes not told apart; words inside tokens only when
    // `inTokens` says so.
    static std::optional<Span> findWord(QStringView text, const QString &word, bool inTokens = false);

    // Merge tokens ("<<" selector and up to three ":" parts ">>") and
    // double-bracket tokens ("[[" at most 200 characters without brackets
    // "]]"), whose words are never underlined.
    static QList<Span> tokenSpans(QStringView text);
    // Whether `position` lies inside one of the spans (sorted by start).
    static bool inside(const QList<Span> &spans, qsizetype position);
};

} // namespace larkspan
