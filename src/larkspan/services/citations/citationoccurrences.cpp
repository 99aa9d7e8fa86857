/*
 * Finds citation tokens in stored markup or plain text and can replace them with rendered spans.
 * readMarkupCitations is the core: one pass splits the content into tags and runs of character
 * data, searches each run for tokens, and builds the decoded paragraph texts alongside. The other
 * markup functions build on its token list, so they agree on which tokens exist and in what order.
 * Offsets in that list refer to the original markup, which is what lets renderMarkupCitationChips
 * copy the text between tokens unchanged.
 */
#include "services/citations/citationoccurrences.h"

#include "services/citations/citationformatter.h"
#include "services/citations/cslstyles.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QSet>
#include <optional>

namespace larkspan {

namespace {

// The token grammar with no tag bracket and no line break anywhere inside:
// blanks are spaces and tabs only.
const QRegularExpression &boundedTokenRe() {
    // The groups are numbered as in citationTokenRe (kind, head, tail), so parseCitationToken can
    // read a match of either pattern. A change to the groups here has to be made there too.
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("\\[\\[[ \\t]*(cite-in|cite-sec|cite-name|cite)[ \\t]*:[ \\t]*"
                       "([^\\]|<>\\r\\n\\x{2028}\\x{2029}\\x{0085}]+?)[ \\t]*"
                       "(?:\\|[ \\t]*([^\\]<>\\r\\n\\x{2028}\\x{2029}\\x{0085}]*?)[ \\t]*)?\\]\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isBlockTag(const QString &name) {
    // Only these tags open or close a paragraph. Other tags, such as b or span, end a run of text
    // but leave the paragraph open.
    static const QSet<QString> blocks{"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "div", "blockquote"};
    return blocks.contains(name);
}

bool isHiddenTag(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("title") ||
           name == QLatin1String("script");
}

// Stops at a slash as well as at white space and ">", so "br/" gives "br". The result is lower
// case, as isBlockTag and isHiddenTag compare exactly.
QString tagNameAt(const QString &s, qsizetype pos) {
    qsizetype end = pos;
    while (end < s.size()) {
        const QChar c = s.at(end);
        if (c.isSpace() || c == QLatin1Char('>') || c == QLatin1Char('/'))
            break;
        ++end;
    }
    return s.mid(pos, end - pos).toLower();
}

// The ">" that closes a tag opened at `pos`, quotes respected; -1 when none.
qsizetype tagEnd(const QString &s, qsizetype pos) {
    // A null QChar means the scan is outside quotes. Inside them a ">" is skipped, so a title
    // attribute such as "x>y" doesn't end the tag early.
    QChar quote;
    for (qsizetype i = pos; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

// The parse of a token found in raw markup reads its decoded text, as the
// author typed it; character references never hold "[" or "]", so the
// decoded text is still one token.
ParsedCitation parseDecoded(const QString &raw) {
    // Decoding has to come before parsing because ";" separates keys: raw "a&amp;b" would split
    // into "a&amp" and "b", while the decoded "a&b" stays one key. The decoded reading counts only
    // when one match covers it completely; otherwise the raw text is parsed.
    const QString decoded = raw.contains(QLatin1Char('&')) ? htmlUnescape(raw) : raw;
    const QRegularExpressionMatch m = citationTokenRe().match(decoded);
    if (m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == decoded.size())
        return parseCitationToken(m);
    return parseCitationToken(citationTokenRe().match(raw));
}

} // namespace

QList<CitationTokenMatch> citationTokensInText(const QString &text) {
    QList<CitationTokenMatch> out;
    if (!text.contains(QLatin1String("[[")))
        return out;
    auto it = boundedTokenRe().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        CitationTokenMatch token;
        token.start = m.capturedStart();
        token.end = m.capturedEnd();
        token.raw = m.captured(0);
        token.parsed = parseCitationToken(m);
        token.paragraphIndex = 0;
        token.paragraphPosition = token.start;
        out.append(token);
    }
    return out;
}

MarkupCitations readMarkupCitations(const QString &content) {
    MarkupCitations out;
    if (content.isEmpty())
        return out;
    if (!content.contains(QLatin1Char('<'))) {
        // Older plain-text content is one paragraph.
        out.paragraphs = {content};
        out.tokens = citationTokensInText(content);
        return out;
    }
    // A depth and not a flag, because hidden elements nest: a title inside head raises it to 2,
    // and text counts again only when both are closed.
    int hiddenDepth = 0;
    std::optional<QString> open;
    QString run;
    qsizetype runStart = 0;
    // Ends the current run: its tokens are recorded and its decoded text joins the open paragraph.
    // Under a hidden element the run is simply dropped. It must be called before the paragraph or
    // the hidden depth changes, or the text would be credited to the wrong place.
    auto flushRun = [&] {
        if (!run.isEmpty() && hiddenDepth == 0) {
            qsizetype consumed = 0;
            for (CitationTokenMatch token : citationTokensInText(run)) {
                if (open) {
                    *open += htmlUnescape(run.mid(consumed, token.start - consumed));
                    // The open paragraph is not in the list yet, so the list's size is the index
                    // it will get when close appends it.
                    token.paragraphIndex = int(out.paragraphs.size());
                    // Measured in decoded text, unlike start and end. In "<p>A &amp; b
                    // [[cite:k]]</p>" the token starts at 10 in its run and 13 in the markup, but
                    // its paragraph position is 6, after "A & b ".
                    token.paragraphPosition = open->size();
                    *open += htmlUnescape(token.raw);
                } else {
                    token.paragraphIndex = -1;
                    token.paragraphPosition = 0;
                }
                consumed = token.end;
                token.parsed = parseDecoded(token.raw);
                // Matches are relative to the run. A run is an unbroken copy of the markup from
                // runStart on, so one addition gives positions in the whole content.
                token.start += runStart;
                token.end += runStart;
                out.tokens.append(token);
            }
            if (open)
                *open += htmlUnescape(run.mid(consumed));
        }
        run.clear();
    };
    auto close = [&] {
        if (open)
            out.paragraphs.append(*open);
        open.reset();
    };
    const qsizetype n = content.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = content.at(i);
        if (c != QLatin1Char('<')) {
            if (run.isEmpty())
                runStart = i;
            run += c;
            ++i;
            continue;
        }
        if (QStringView(content).mid(i, 4) == QLatin1String("<!--")) {
            flushRun();
            // An unclosed comment reaches to the end of the content, so nothing after it is read.
            const qsizetype end = content.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const bool closing = i + 1 < n && content.at(i + 1) == QLatin1Char('/');
        const qsizetype nameStart = i + (closing ? 2 : 1);
        // A "<" starts markup only before a letter, "!" or "?", or as "</" before a letter. The
        // one in "a < b" stays text.
        const bool markup =
            nameStart < n && (content.at(nameStart).isLetter() ||
                              (!closing && (content.at(nameStart) == QLatin1Char('!') ||
                                            content.at(nameStart) == QLatin1Char('?'))));
        const qsizetype end = markup ? tagEnd(content, nameStart) : -1;
        if (!markup || end < 0) {
            // A lone "<" is text; it still ends any token (the grammar refuses it).
            if (run.isEmpty())
                runStart = i;
            run += c;
            ++i;
            continue;
        }
        flushRun();
        const QString name = tagNameAt(content, nameStart);
        const bool selfClosing = !closing && end > i && content.at(end - 1) == QLatin1Char('/');
        i = end + 1;
        // Declarations and processing instructions end the run but touch neither the paragraph nor
        // the hidden depth.
        if (name.startsWith(QLatin1Char('!')) || name.startsWith(QLatin1Char('?')))
            continue;
        if (closing) {
            if (isHiddenTag(name))
                hiddenDepth = std::max(0, hiddenDepth - 1);
            else if (hiddenDepth == 0 && isBlockTag(name))
                close();
            continue;
        }
        if (isHiddenTag(name)) {
            // A self-closed hidden tag has no end tag to lower the depth again, so it must not
            // raise it.
            if (selfClosing)
                continue;
            ++hiddenDepth;
            // Script and style hold raw text up to their end tag.
            if (name == QLatin1String("script") || name == QLatin1String("style")) {
                // Jumps straight to the end tag, since a "<" or a quote in a script could
                // otherwise be taken for a tag. The end tag itself is left for the loop, which
                // lowers the depth there.
                const qsizetype endTag = content.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
                i = endTag < 0 ? n : endTag;
            }
            continue;
        }
        if (hiddenDepth == 0 && isBlockTag(name)) {
            // Paragraphs don't nest: a new block ends the one before. "<div><p>x</p></div>"
            // therefore gives two paragraphs, an empty one for the div and "x", and paragraphIndex
            // counts both.
            close();
            open = QString();
            if (selfClosing)
                close();
        }
    }
    // Content may end in plain text or with a paragraph still open; both are completed here, text
    // first.
    flushRun();
    close();
    return out;
}

QList<CitationTokenMatch> citationTokensInMarkup(const QString &markup) {
    if (!markup.contains(QLatin1String("[[")))
        return {};
    return readMarkupCitations(markup).tokens;
}

bool markupHasCitationTokens(const QString &markup) {
    // The cheap test first: most saves hold no token at all.
    if (markup.isEmpty() || !markup.contains(QLatin1String("[[")) || !boundedTokenRe().match(markup).hasMatch())
        return false;
    // The quick match may lie in an attribute, a comment or a script, so only the full reading
    // decides.
    return !citationTokensInMarkup(markup).isEmpty();
}

QString renderMarkupCitationChips(const QString &htmlContent, const EntriesByKey &entriesByKey, const QString &style,
                                  const QString &spanStyle) {
    const QList<CitationTokenMatch> tokens = citationTokensInMarkup(htmlContent);
    if (tokens.isEmpty())
        return htmlContent;
    QString effective = normalizeStyleId(style);
    if (!isCslStyle(effective) && !validStyles().contains(effective))
        effective = CHICAGO;
    // Copied once and shared by all tokens, because a CSL session is reused only for the same map
    // object.
    const auto entries = std::make_shared<const EntriesByKey>(entriesByKey);
    QString out;
    qsizetype last = 0;
    for (const CitationTokenMatch &token : tokens) {
        out += QStringView(htmlContent).mid(last, token.start - last);
        const std::optional<QString> rendered = renderCitationText(token.parsed, entries, effective);
        // The raw token is markup already; a rendering is text to escape.
        out += QStringLiteral("<span style=\"") + spanStyle + QStringLiteral("\">") +
               (rendered ? htmlEscape(*rendered, true) : token.raw) + QStringLiteral("</span>");
        last = token.end;
    }
    out += QStringView(htmlContent).mid(last);
    return out;
}

} // namespace larkspan
