/*
 * Splits HTML into start tags, end tags and text, and reports them to a handler while reading once
 * from front to back. Reader::run() looks for "<" and lets markupAt() decide whether markup begins
 * there; the answer is the number of characters taken, or 0 for plain text. Text is held back
 * until markup or the end of input follows, then sent with its references decoded. Start tags go
 * on to startTagAt(), which collects the attributes and, for script and style, also takes the
 * contents through rawTextEnd().
 */
#include "utils/htmltokenizer.h"

#include "utils/htmlentities.h"

namespace larkspan {

// The first match wins when a name is repeated. An empty answer can mean a missing attribute or
// one without a value; has() tells them apart. The comparison is exact, so the name must be passed
// in lower case.
QString HtmlAttributes::value(QStringView name) const {
    for (const HtmlAttribute &attribute : *this)
        if (attribute.name == name)
            return attribute.value;
    return {};
}

bool HtmlAttributes::has(QStringView name) const {
    for (const HtmlAttribute &attribute : *this)
        if (attribute.name == name)
            return true;
    return false;
}

namespace {

bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Characters that end a tag or attribute name.
bool endsName(QChar c) { return isSpace(c) || c == QLatin1Char('/') || c == QLatin1Char('>'); }

class Reader {
public:
    Reader(QStringView html, HtmlTokenHandler &handler) : m_html(html), m_handler(handler) {}

    void run() {
        const qsizetype n = m_html.size();
        // Everything from textStart up to i has been read but not yet reported. A "<" that turns
        // out to be text just stays in that stretch, so "a < b" arrives as one piece.
        qsizetype textStart = 0;
        qsizetype i = 0;
        while (i < n) {
            if (m_html[i] != QLatin1Char('<')) {
                ++i;
                continue;
            }
            const qsizetype consumed = markupAt(i, textStart);
            if (consumed == 0) {
                ++i;
                continue;
            }
            i += consumed;
            textStart = i;
        }
        flushText(textStart, n);
    }

private:
    // The stretch is decoded as a whole, so a reference is not split between two calls. Empty
    // stretches are not reported.
    void flushText(qsizetype from, qsizetype to) {
        if (to > from)
            m_handler.text(htmlUnescape(m_html.mid(from, to - from).toString()));
    }

    // Reads the markup that starts at `at` ("<"); returns how many characters
    // it took, or 0 when what follows is text after all. Text before it (from
    // `textStart`) is reported first.
    qsizetype markupAt(qsizetype at, qsizetype textStart) {
        const qsizetype n = m_html.size();
        // Each return of 0 in this method must come before flushText(): run() keeps textStart on a
        // 0, and text already flushed would be reported twice.
        if (at + 1 >= n)
            return 0;
        const QChar next = m_html[at + 1];
        if (next == QLatin1Char('!')) {
            flushText(textStart, at);
            if (m_html.mid(at, 4) == QLatin1String("<!--")) {
                const qsizetype close = m_html.indexOf(QLatin1String("-->"), at + 4);
                // A comment that is not closed takes the rest of the input with it.
                return (close < 0 ? n : close + 3) - at;
            }
            return declarationLength(at);
        }
        if (next == QLatin1Char('?')) {
            flushText(textStart, at);
            return declarationLength(at);
        }
        if (next == QLatin1Char('/')) {
            if (at + 2 >= n || !isAsciiLetter(m_html[at + 2]))
                return 0;
            flushText(textStart, at);
            qsizetype i = at + 2;
            const qsizetype nameStart = i;
            while (i < n && !endsName(m_html[i]))
                ++i;
            const QString name = m_html.mid(nameStart, i - nameStart).toString().toLower();
            // Anything between the name and the ">" is skipped, so attributes on an end tag are
            // not reported.
            const qsizetype close = m_html.indexOf(QLatin1Char('>'), i);
            m_handler.endTag(name);
            return (close < 0 ? n : close + 1) - at;
        }
        if (!isAsciiLetter(next))
            return 0;
        flushText(textStart, at);
        return startTagAt(at);
    }

    // Also used for processing instructions. The length runs through the first ">", even one
    // inside quotes, or to the end of the input.
    qsizetype declarationLength(qsizetype at) const {
        const qsizetype close = m_html.indexOf(QLatin1Char('>'), at + 2);
        return (close < 0 ? m_html.size() : close + 1) - at;
    }

    // Reports the tag and returns the characters taken from "<" on. Input that ends inside the tag
    // still produces a start tag with the attributes read so far.
    qsizetype startTagAt(qsizetype at) {
        const qsizetype n = m_html.size();
        qsizetype i = at + 1;
        const qsizetype nameStart = i;
        while (i < n && !endsName(m_html[i]))
            ++i;
        const QString name = m_html.mid(nameStart, i - nameStart).toString().toLower();
        HtmlAttributes attributes;
        bool selfClosing = false;
        // Each pass either leaves the loop or takes at least one character, so odd input cannot
        // hold it in place.
        while (i < n) {
            while (i < n && isSpace(m_html[i]))
                ++i;
            if (i >= n)
                break;
            if (m_html[i] == QLatin1Char('>')) {
                ++i;
                break;
            }
            // Only "/" directly followed by ">" closes the element. Any other slash separates like
            // a space: "<a/b>" is a tag a with an attribute b.
            if (m_html[i] == QLatin1Char('/')) {
                ++i;
                if (i < n && m_html[i] == QLatin1Char('>')) {
                    selfClosing = true;
                    ++i;
                    break;
                }
                continue;
            }
            const qsizetype attrStart = i;
            // The first character may be "=", as the HTML rules allow.
            ++i;
            while (i < n && !endsName(m_html[i]) && m_html[i] != QLatin1Char('='))
                ++i;
            HtmlAttribute attribute{m_html.mid(attrStart, i - attrStart).toString().toLower(), {}};
            // j looks ahead over white space for a "=", so "a = 1" is one attribute. If there is
            // none, i stays behind the name and the attribute keeps its empty value.
            qsizetype j = i;
            while (j < n && isSpace(m_html[j]))
                ++j;
            if (j < n && m_html[j] == QLatin1Char('=')) {
                ++j;
                while (j < n && isSpace(m_html[j]))
                    ++j;
                if (j < n && (m_html[j] == QLatin1Char('"') || m_html[j] == QLatin1Char('\''))) {
                    const QChar quote = m_html[j];
                    // A quoted value may contain ">" and white space. Without a closing quote it
                    // runs to the end of the input.
                    const qsizetype close = m_html.indexOf(quote, j + 1);
                    const qsizetype end = close < 0 ? n : close;
                    attribute.value = htmlUnescape(m_html.mid(j + 1, end - j - 1).toString());
                    i = close < 0 ? n : close + 1;
                } else {
                    const qsizetype valueStart = j;
                    // A slash does not end an unquoted value: "<a href=x/>" gives the value "x/"
                    // and no self-closing tag.
                    while (j < n && !isSpace(m_html[j]) && m_html[j] != QLatin1Char('>'))
                        ++j;
                    attribute.value = htmlUnescape(m_html.mid(valueStart, j - valueStart).toString());
                    i = j;
                }
            }
            attributes.append(std::move(attribute));
        }
        m_handler.startTag(name, attributes);
        // Returning here keeps a self-closed script or style from being read as raw text, which
        // would take in the markup after it.
        if (selfClosing) {
            m_handler.endTag(name);
            return i - at;
        }
        // The length returned covers the contents and the end tag, both already reported by
        // rawTextEnd(), so run() does not see them again.
        if (name == QLatin1String("script") || name == QLatin1String("style"))
            return (rawTextEnd(name, i) - at);
        return i - at;
    }

    // Script and style hold text up to their own end tag, markup or not.
    qsizetype rawTextEnd(const QString &name, qsizetype from) {
        const qsizetype n = m_html.size();
        const QString closing = QLatin1String("</") + name;
        qsizetype search = from;
        while (true) {
            const qsizetype close = m_html.indexOf(closing, search, Qt::CaseInsensitive);
            // Without an end tag the rest of the input is text, and no endTag() call follows.
            if (close < 0) {
                flushText(from, n);
                return n;
            }
            const qsizetype after = close + closing.size();
            // The name must really end here: "</scripts>" inside a script is part of its text, and
            // the search goes on behind the match.
            if (after < n && !endsName(m_html[after])) {
                search = after;
                continue;
            }
            flushText(from, close);
            m_handler.endTag(name);
            const qsizetype gt = m_html.indexOf(QLatin1Char('>'), after);
            return gt < 0 ? n : gt + 1;
        }
    }

    // Neither the input nor the handler is owned. Both must outlive the tokenize() call, and the
    // handler must not change the text being read.
    QStringView m_html;
    HtmlTokenHandler &m_handler;
};

} // namespace

void HtmlTokenizer::tokenize(QStringView html, HtmlTokenHandler &handler) { Reader(html, handler).run(); }

} // namespace larkspan
