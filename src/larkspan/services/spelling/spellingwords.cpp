#include "services/spelling/spellingwords.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isJoiner(QChar c) {
    const char16_t u = c.unicode();
    return u == u'-' || u == u'\'' || u == u'\u2019';
}

// The end of the word that starts at `start` (a letter).
qsizetype wordEnd(QStringView text, qsizetype start) {
    const qsizetype size = text.size();
    qsizetype at = start;
    while (at < size && isAsciiLetter(text[at]))
        ++at;
    // A joiner belongs to the word only when a letter follows it.
    while (at + 1 < size && isJoiner(text[at]) && isAsciiLetter(text[at + 1])) {
        at += 2;
        while (at < size && isAsciiLetter(text[at]))
            ++at;
    }
    return at;
}

template <typename Visit> void eachWord(QStringView text, Visit &&visit) {
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        if (!isAsciiLetter(text[at])) {
            ++at;
            continue;
        }
        const qsizetype end = wordEnd(text, at);
        if (!visit(SpellingWords::Span{at, end - at}))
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
    return out;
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
