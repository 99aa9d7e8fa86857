/*
 * Cuts a reference entry's HTML into its top-level divisions and puts them together again in the
 * form an output format can hold. parts does the cutting, and the other functions recurse through
 * it for nested divisions. xhtmlBlock keeps the layout as classed spans or divisions that go with
 * stylesheetRules, while paragraphs flattens it into "p" elements with the caller's styles.
 * Entries without divisions skip all this and are wrapped in one paragraph.
 */
#include "export/referenceentrylayout.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

const QRegularExpression &divTagRe() {
    // The opening tags the CSL writer makes for display blocks, any other
    // division, and closing tags.
    static const QRegularExpression re(QStringLiteral("<div(?:\\s+class=\"csl-([a-z-]+)\")?[^>]*>|</div\\s*>"));
    // Group 1 is the class name without "csl-", and is empty for other divisions and for closing
    // tags. Other divisions must match too, or their closing tags would upset the depth count in
    // parts.
    return re;
}

bool isBlock(const QString &display) {
    // True for every other name, the empty one included, so callers test for undivided text first.
    return display != QLatin1String("left-margin") && display != QLatin1String("right-inline");
}

// The entry's text with every display block taken apart into its pieces,
// `gap` after a margin and a blank between other blocks: for a place that
// can hold only inline markup.
QString inlineText(const QString &html, const QString &gap) {
    // The recursion ends because a piece without divisions comes back from parts with an empty
    // display and is copied as it is. With a tab as gap, a margin "[1]" followed by a right-inline
    // "Smith" gives "[1]", tab, "Smith" and a trailing blank, which the callers trim.
    const QList<ReferenceEntryLayout::Part> list = ReferenceEntryLayout::parts(html);
    QString out;
    for (const ReferenceEntryLayout::Part &part : list) {
        if (part.display.isEmpty()) {
            out += part.html;
            continue;
        }
        const QString inner = inlineText(part.html, gap).trimmed();
        if (inner.isEmpty())
            continue;
        // Adds a blank only where the previous piece did not already end in one or in the gap.
        if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')) && !out.endsWith(gap))
            out += QLatin1Char(' ');
        out += inner;
        out += part.display == QLatin1String("left-margin") ? gap : QStringLiteral(" ");
    }
    return out;
}

// A division tree for a "csl-entry" division: every block kept as a
// division of its class, the margin followed by a blank.
QString divisions(const QString &html) {
    QString out;
    for (const ReferenceEntryLayout::Part &part : ReferenceEntryLayout::parts(html)) {
        if (part.display.isEmpty()) {
            out += part.html;
            continue;
        }
        out += QStringLiteral("<div class=\"csl-%1\">").arg(part.display) + divisions(part.html) +
               QStringLiteral("</div>");
        if (part.display == QLatin1String("left-margin"))
            out += QLatin1Char(' ');
    }
    return out;
}

} // namespace

QList<ReferenceEntryLayout::Part> ReferenceEntryLayout::parts(const QString &entryHtml) {
    QList<Part> out;
    qsizetype textStart = 0;
    qsizetype openEnd = 0;
    // Pieces are cut only where the depth leaves or returns to 0; deeper tags stay inside the
    // piece's html. "A<div>b</div>c" gives "A" without display, "b" as "block" and "c" without
    // display.
    int depth = 0;
    QString display;
    auto it = divTagRe().globalMatch(entryHtml);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const bool closing = m.captured(0).startsWith(QLatin1String("</"));
        if (!closing) {
            if (depth == 0) {
                if (m.capturedStart() > textStart)
                    out.append({QString(), entryHtml.mid(textStart, m.capturedStart() - textStart)});
                display = m.captured(1).isEmpty() ? QStringLiteral("block") : m.captured(1);
                openEnd = m.capturedEnd();
            }
            ++depth;
            continue;
        }
        if (depth == 0)
            continue; // a stray closing tag stays in the text around it
        if (--depth == 0) {
            out.append({display, entryHtml.mid(openEnd, m.capturedStart() - openEnd)});
            textStart = m.capturedEnd();
        }
    }
    if (depth > 0) {
        // An unclosed block holds the rest.
        out.append({display, entryHtml.mid(openEnd)});
    } else if (textStart < entryHtml.size()) {
        out.append({QString(), entryHtml.mid(textStart)});
    }
    // Even empty input yields one piece, so the list is never empty.
    if (out.isEmpty())
        out.append({QString(), QString()});
    return out;
}

bool ReferenceEntryLayout::hasDisplayBlocks(const QString &entryHtml) {
    // The plain substring test spares most entries without divisions the regular expression.
    return entryHtml.contains(QLatin1String("<div")) && divTagRe().match(entryHtml).hasMatch();
}

QString ReferenceEntryLayout::xhtmlBlock(const QString &entryHtml) {
    if (!hasDisplayBlocks(entryHtml))
        return QStringLiteral("<p>") + entryHtml + QStringLiteral("</p>");
    const QList<Part> list = parts(entryHtml);
    bool inlineOnly = true;
    // HTML allows no division inside a paragraph, so one block-level piece or one nested division
    // is enough to require the division form.
    for (const Part &part : list)
        if (!part.display.isEmpty() && (isBlock(part.display) || hasDisplayBlocks(part.html)))
            inlineOnly = false;
    if (!inlineOnly)
        return QStringLiteral("<div class=\"csl-entry\">") + divisions(entryHtml) + QStringLiteral("</div>");
    QString out = QStringLiteral("<p class=\"csl-entry\">");
    for (const Part &part : list) {
        if (part.display.isEmpty()) {
            out += part.html;
            continue;
        }
        out += QStringLiteral("<span class=\"csl-%1\">").arg(part.display) + part.html + QStringLiteral("</span>");
        if (part.display == QLatin1String("left-margin"))
            out += QLatin1Char(' ');
    }
    return out + QStringLiteral("</p>");
}

QString ReferenceEntryLayout::paragraphs(const QString &entryHtml, const QString &gap, const QString &hangingStyle,
                                         const QString &indentStyle) {
    if (!hasDisplayBlocks(entryHtml))
        return QStringLiteral("<p>") + entryHtml + QStringLiteral("</p>");
    QString out;
    QString current;
    bool hanging = false;
    // Closes the paragraph being gathered. One holding only white space is dropped, so line breaks
    // between divisions make no empty paragraphs, and the hanging style is reset for the next.
    const auto flush = [&] {
        if (!current.trimmed().isEmpty())
            out += (hanging ? QStringLiteral("<p style=\"%1\">").arg(hangingStyle) : QStringLiteral("<p>")) + current +
                   QStringLiteral("</p>");
        current.clear();
        hanging = false;
    };
    for (const Part &part : parts(entryHtml)) {
        if (part.display.isEmpty()) {
            current += part.html;
        } else if (part.display == QLatin1String("left-margin")) {
            // A margin starts a new paragraph, and the right-inline text after it joins the same
            // one: "[1]", the gap and "Smith" end up in one hanging paragraph.
            flush();
            current += inlineText(part.html, gap).trimmed() + gap;
            hanging = true;
        } else if (part.display == QLatin1String("right-inline")) {
            current += inlineText(part.html, gap).trimmed();
        } else {
            // What was gathered so far must be written first, or the block would come out ahead of
            // the text before it.
            flush();
            const QString inner = inlineText(part.html, gap).trimmed();
            if (!inner.isEmpty())
                out += (part.display == QLatin1String("indent") ? QStringLiteral("<p style=\"%1\">").arg(indentStyle)
                                                                : QStringLiteral("<p>")) +
                       inner + QStringLiteral("</p>");
        }
    }
    flush();
    return out;
}

QString ReferenceEntryLayout::stylesheetRules() {
    // In the paragraph form the padding and the negative indent cancel out on the first line, and
    // the margin's minimum width of 2.5em brings the text level with the lines below. The margin
    // resets text-indent because that property is inherited. The division form gets the same
    // column from a float and a left margin, so the 2.5em values must change together.
    return QStringLiteral(".csl-entry { margin: 0.3em 0; }\n"
                          "p.csl-entry { padding-left: 2.5em; text-indent: -2.5em; }\n"
                          ".csl-left-margin { display: inline-block; min-width: 2.5em; text-indent: 0; }\n"
                          "div.csl-left-margin { float: left; }\n"
                          "div.csl-right-inline { margin-left: 2.5em; }\n"
                          ".csl-indent { margin-left: 2em; }\n");
}

} // namespace larkspan
