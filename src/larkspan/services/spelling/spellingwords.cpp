#include "services/spelling/spellingwords.h"

#include "utils/textrules.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

// The code point at `at` and the UTF-16 units it takes.
struct CodePoint {
    char32_t value = 0;
    qsizetype units = 1;
};

CodePoint codePointAt(QStringView text, qsizetype at) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[at + 1]), 2};
    return {c.unicode(), 1};
}

bool isJoiner(QChar c) {
    const char16_t u = c.unicode();
    return u == u'-' || u == u'\'' || u == u'\u2019';
}

// A letter or a digit: what may open a run. A lone accent opens nothing.
bool opensRun(QStringView text, qsizetype at) {
    const char32_t c = codePointAt(text, at).value;
    return QChar::isLetter(c) || QChar::isNumber(c);
}

// The end of the run of letters, accents and digits from `at`; `digits`
// is set when the run holds one.
qsizetype runEnd(QStringView text, qsizetype at, bool &digits) {
    const qsizetype size = text.size();
    while (at < size) {
        const CodePoint c = codePointAt(text, at);
        if (QChar::isNumber(c.value))
            digits = true;
        else if (!isWordLetter(c.value))
            break;
        at += c.units;
    }
    return at;
}

template <typename Visit> void eachWord(QStringView text, Visit &&visit) {
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        if (!opensRun(text, at)) {
            at += codePointAt(text, at).units;
            continue;
        }
        bool digits = false;
        qsizetype end = runEnd(text, at, digits);
        // A joiner belongs to the word only when a letter or digit follows it.
        while (end + 1 < size && isJoiner(text[end]) && opensRun(text, end + 1))
            end = runEnd(text, end + 1, digits);
        if (!digits && !visit(SpellingWords::Span{at, end - at}))
            return;
        at = end;
    }
}

const QRegularExpression &tokenRe() {
    static const QRegularExpression re(QStringLiteral("<<\\s*[A-Za-z0-9_]+(?:\\s*:\\s*[A-Za-z0-9_ ]+){0,3}\\s*>>"
                                                      "|\\[\\[[^\\[\\]]{0,200}\\]\\]"));
    return re;
}

} // namespace

QList<SpellingWords::Span> SpellingWords::words(QStringView text) {
    QList<Span> found;
    eachWord(text, [&found](Span span) {
        found.append(span);
        return true;
    });
    return found;
}

std::optional<SpellingWords::Span> SpellingWords::wordAt(QStringView text, qsizetype position) {
    std::optional<Span> hit;
    eachWord(text, [&hit, position](Span span) {
        if (span.start > position)
            return false;
        if (span.end() >= position) {
            hit = span;
            return false;
        }
        return true;
    });
    return hit;
}

QString SpellingWords::normalise(QStringView word) {
    QString out = word.toString();
    out.replace(QChar(0x2019), QLatin1Char('\''));
    // Hunspell's word lists are composed: "cafe" and a combining acute is "café".
    return out.normalized(QString::NormalizationForm_C);
}

QString SpellingWords::withoutPossessive(const QString &word) {
    const qsizetype size = word.size();
    if (size > 2 && (word.at(size - 1) == QLatin1Char('s') || word.at(size - 1) == QLatin1Char('S')) &&
        (word.at(size - 2) == QLatin1Char('\'') || word.at(size - 2) == QChar(0x2019)))
        return word.left(size - 2);
    return word;
}

std::optional<SpellingWords::Span> SpellingWords::findWord(QStringView text, const QString &word, bool inTokens) {
    const QString wanted = normalise(word).toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    const QList<Span> tokens = inTokens ? QList<Span>() : tokenSpans(text);
    std::optional<Span> hit;
    eachWord(text, [&](Span span) {
        if (inside(tokens, span.start) || normalise(text.mid(span.start, span.length)).toLower() != wanted)
            return true;
        hit = span;
        return false;
    });
    return hit;
}

QList<SpellingWords::Span> SpellingWords::tokenSpans(QStringView text) {
    QList<Span> spans;
    // Both shapes open with a doubled bracket: most paragraphs need no regex at all.
    if (!text.contains(QLatin1String("<<")) && !text.contains(QLatin1String("[[")))
        return spans;
    auto it = tokenRe().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        spans.append(Span{match.capturedStart(), match.capturedLength()});
    }
    return spans;
}

bool SpellingWords::inside(const QList<Span> &spans, qsizetype position) {
    for (const Span &span : spans) {
        if (span.start > position)
            return false;
        if (position < span.end())
            return true;
    }
    return false;
}

} // namespace larkspan
