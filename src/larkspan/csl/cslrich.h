#pragma once

#include <QList>
#include <QString>

namespace larkspan {

class CslLocale;

// A formatting or display value of a piece ("italic", "small-caps",
// "block"): one of a few words, each kept once for the program's life, so
// that a piece carries a pointer where it would carry a string. Reads as
// the string it holds; empty when none was set.
class CslWord {
public:
    CslWord() = default;
    CslWord(const QString &word) : m_word(word.isEmpty() ? nullptr : kept(word)) {}
    CslWord &operator=(const QString &word) {
        m_word = word.isEmpty() ? nullptr : kept(word);
        return *this;
    }
    bool isEmpty() const { return m_word == nullptr; }
    const QString &toString() const { return m_word ? *m_word : none; }
    operator const QString &() const { return toString(); }
    friend bool operator==(const CslWord &a, QLatin1String b) { return a.m_word ? *a.m_word == b : b.isEmpty(); }
    friend bool operator!=(const CslWord &a, QLatin1String b) { return !(a == b); }
    friend bool operator==(const CslWord &a, const CslWord &b) { return a.m_word == b.m_word; }
    friend bool operator!=(const CslWord &a, const CslWord &b) { return a.m_word != b.m_word; }

private:
    // The one copy of a word; the same for every equal word.
    static const QString *kept(const QString &word);
    static const QString none;
    const QString *m_word = nullptr;
};

inline const QString CslWord::none;

// A copy of a text the style or the locale holds, made of the calling
// thread's own copy of it: every rendering thread reads those texts, and
// pieces counting their copies on the one shared string would have the
// threads write to the same memory all the time. Only for texts that stay
// where they are (an element's attribute, a term); constant and null texts
// come back as they are.
QString cslThreadText(const QString &shared);

// A piece of rendered output: a leaf text or a list of pieces, with the
// formatting, quotes and affixes of the element that made it. Kept as a tree
// until the end so nested italics flip and punctuation can be merged.
struct CslRich {
    QString text;
    QList<CslRich> kids;
    CslWord fontStyle, fontVariant, fontWeight, textDecoration, verticalAlign, display;
    QString prefix, suffix;
    bool quotes = false;
    char quoteKind = 0;    // 0 from the style, 'd' or 's' from marks in a field, 'a' in a cite's affix
    bool nocase = false;   // protected from text-case
    bool markup = false;   // prefix and suffix hold author markup
    bool fieldMarkup = false; // from tags in a field: flips inside the same formatting
    bool delimiter = false;   // a group's or list's delimiter, set between two pieces

    static CslRich leaf(const QString &t) {
        CslRich r;
        r.text = t;
        return r;
    }
    // A leaf is told at once; a list asks its pieces.
    bool isEmpty() const { return text.isEmpty() && (kids.isEmpty() || kidsEmpty()); }
    // The visible text without markup, affixes included.
    QString plain() const;
    bool kidsEmpty() const;
    void append(const CslRich &piece) {
        if (!piece.isEmpty())
            kids.append(piece);
    }
    // A piece made for the purpose is taken over, not copied.
    void append(CslRich &&piece) {
        if (!piece.isEmpty())
            kids.append(std::move(piece));
    }
};

// Joins pieces as they are rendered, as cslJoin joins a list of them: no
// list is made until a second piece shows, and the delimiters go in as
// the pieces come. The delimiter must outlive the joiner.
class CslJoiner {
public:
    CslJoiner(const QString &delimiter, qsizetype expected) : m_delimiter(delimiter), m_expected(expected) {}
    void add(CslRich &&piece);
    CslRich take();

private:
    const QString &m_delimiter;
    qsizetype m_expected;
    qsizetype m_shown = 0;
    CslRich m_first; // the only piece while one has shown
    CslRich m_joined;
};

enum class CslFormat { Text, Html };

// Renders a tree into the output format: HTML tags or plain text, localized
// quotes (inner quotes inside outer ones), punctuation moved into quotes when
// the locale asks for it, doubled punctuation at joins merged.
QString cslSerialize(const CslRich &rich, CslFormat format, const CslLocale &locale);

// Joins pieces with a delimiter, leaving out empty ones.
CslRich cslJoin(const QList<CslRich> &pieces, const QString &delimiter);
// The same, taking the pieces over rather than copying them.
CslRich cslJoin(QList<CslRich> &&pieces, const QString &delimiter);

} // namespace larkspan

// Pieces hold only implicitly shared Qt values: a list of them grows by
// moving its memory, not piece by piece.
Q_DECLARE_TYPEINFO(larkspan::CslRich, Q_RELOCATABLE_TYPE);
