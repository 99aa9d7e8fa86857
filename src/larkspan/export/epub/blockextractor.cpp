/*
 * Turns stored chapter HTML into a list of finished block strings: paragraphs, headings, lists and
 * rules, in reading order. The tokenizer drives startTag, endTag and text, which gather escaped
 * text and inline tags in m_pieces while m_closing holds the end tags still owed. When a block
 * ends, that buffer becomes an entry in the result or, inside a list item, a part of the item.
 * Lists nest through the m_lists stack, which also keeps the item each list interrupted. finish
 * closes what the input left open, so it has to come after the last token.
 */
#include "export/epub/blockextractor.h"

#include "export/epub/blockstyle.h"
#include "export/exportrun.h"
#include "utils/htmlentities.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

// Headings run from "h1" to "h6". "hr" also has two letters and begins with h, but its r falls
// outside '1' to '6', so it goes on to the rule handling in startTag.
bool isBlockTag(const QString &name) {
    return name == QLatin1String("p") ||
           (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6'));
}

bool isSkippedTag(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

// These are the tags for which startTag pushes exactly one entry on m_closing, so endTag may pop
// one for each. A tag added to one side alone would shift the pairing of those around it. "br" and
// "img" push nothing and are absent for that reason.
bool isInlineEnd(const QString &name) {
    static const QSet<QString> names{QStringLiteral("a"),    QStringLiteral("b"),      QStringLiteral("i"),
                                     QStringLiteral("s"),    QStringLiteral("u"),      QStringLiteral("em"),
                                     QStringLiteral("del"),  QStringLiteral("sub"),    QStringLiteral("sup"),
                                     QStringLiteral("span"), QStringLiteral("strike"), QStringLiteral("strong")};
    return names.contains(name);
}

// Accepts one to six ASCII digits and nothing else: "120" passes, while "50%", "120px" and an
// empty value do not.
bool isWholeNumber(const QString &text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    return digits.match(text).hasMatch();
}

} // namespace

// The set of image sources is kept as a bare pointer, so it must outlive the extractor. With a
// null pointer no image is written.
BlockExtractor::BlockExtractor(Flavour flavour, bool includeAuthorNotes, const QSet<QString> *imageSources)
    : m_flavour(flavour), m_includeAuthorNotes(includeAuthorNotes), m_imageSources(imageSources) {}

QStringList BlockExtractor::extract(const QString &html, Flavour flavour, bool includeAuthorNotes,
                                    const QSet<QString> *imageSources) {
    BlockExtractor extractor(flavour, includeAuthorNotes, imageSources);
    HtmlTokenizer::tokenize(html, extractor);
    return extractor.finish();
}

// Resets only what belongs to the current block. m_inBlock, m_skipParagraph and the list state are
// left to the callers, which change them at different moments.
void BlockExtractor::clearBlock() {
    m_pieces.clear();
    m_closing.clear();
    m_blockTag = QStringLiteral("p");
    m_indent.clear();
    m_align.clear();
    m_colour.clear();
}

// Supplies the end tags still owed, innermost first, so a block cut short is still balanced:
// "<strong><em>x" becomes "<strong><em>x</em></strong>". Trimming comes after the join, so spaces
// between pieces survive. Both buffers are left empty, and a second call returns an empty string.
QString BlockExtractor::takeBlockText() {
    for (auto it = m_closing.crbegin(); it != m_closing.crend(); ++it)
        m_pieces << *it;
    QString text = m_pieces.join(QString()).trimmed();
    m_pieces.clear();
    m_closing.clear();
    return text;
}

void BlockExtractor::appendBlock(const QString &block) { m_blocks << block; }

// Wraps text found outside any block in a plain paragraph. Inside a block or an item the buffer
// belongs to that element and is left alone; whitespace between blocks trims to nothing and adds
// no paragraph.
void BlockExtractor::flushLooseText() {
    if (m_inBlock || m_itemOpen)
        return;
    const QString text = takeBlockText();
    if (!text.isEmpty())
        appendBlock(QLatin1String("<p>") + text + QLatin1String("</p>"));
}

// Inside an item only the text is kept, without the paragraph's or heading's own tag and style.
// Outside, a heading keeps its alignment alone, while a paragraph may also carry indent and, in
// XHTML, colour.
void BlockExtractor::endBlock() {
    // The text of a skipped note is never taken; the clearBlock below discards whatever was
    // gathered.
    if (!m_skipParagraph) {
        const QString text = takeBlockText();
        if (!text.isEmpty()) {
            if (m_itemOpen) {
                m_itemParts << text;
            } else if (m_blockTag != QLatin1String("p")) {
                const QString style = m_align.isEmpty()
                                          ? QString()
                                          : QStringLiteral(" style=\"text-align: %1\"").arg(m_align);
                appendBlock(QLatin1Char('<') + m_blockTag + style + QLatin1Char('>') + text + QLatin1String("</") +
                            m_blockTag + QLatin1Char('>'));
            } else {
                QStringList declarations;
                if (!m_indent.isEmpty())
                    declarations << QLatin1String("text-indent: ") + m_indent;
                if (!m_align.isEmpty())
                    declarations << QLatin1String("text-align: ") + m_align;
                if (xhtml() && !m_colour.isEmpty())
                    declarations << QLatin1String("color: ") + m_colour;
                const QString style =
                    declarations.isEmpty()
                        ? QString()
                        : QLatin1String(" style=\"") + blockstyle::attributeText(declarations.join(QLatin1String("; "))) +
                              QLatin1Char('"');
                appendBlock(QLatin1String("<p") + style + QLatin1Char('>') + text + QLatin1String("</p>"));
            }
        }
    }
    m_skipParagraph = false;
    m_inBlock = false;
    clearBlock();
}

// Joins the parts with spaces, so "<li><p>A</p><p>B</p></li>" gives "<li>A B</li>". An empty item
// leaves no trace, and an item outside any list becomes a paragraph.
void BlockExtractor::endItem() {
    const QString rest = takeBlockText();
    if (!rest.isEmpty())
        m_itemParts << rest;
    const QString item = m_itemParts.join(QLatin1Char(' ')).trimmed();
    m_itemParts.clear();
    m_itemOpen = false;
    m_inBlock = false;
    clearBlock();
    if (item.isEmpty())
        return;
    if (!m_lists.isEmpty())
        m_lists.last().items << QLatin1String("<li>") + item + QLatin1String("</li>");
    else
        appendBlock(QLatin1String("<p>") + item + QLatin1String("</p>"));
}

// Needs at least one open list, which both callers check. The inner block and item are closed
// before the list is taken off the stack, because endItem adds its result to the last list there.
void BlockExtractor::endList() {
    if (m_inBlock)
        endBlock();
    if (m_itemOpen)
        endItem();
    OpenList list = m_lists.takeLast();
    // The interrupted item is restored even when the list turns out empty, so the text that
    // preceded the list is not lost.
    m_itemOpen = list.enclosingItemOpen;
    m_itemParts = list.enclosingItemParts;
    if (list.items.isEmpty())
        return;
    const QString block = QLatin1Char('<') + list.type + QLatin1String(">\n  ") + list.items.join(QLatin1String("\n  ")) +
                          QLatin1String("\n</") + list.type + QLatin1Char('>');
    if (m_itemOpen) {
        m_itemParts << block;
    } else if (!m_lists.isEmpty()) {
        // A list nested in a list belongs to the item before it, so the
        // reading order stays as the author wrote it.
        QStringList &items = m_lists.last().items;
        // sizeof counts the terminating zero, so the offset is 5, the length of "</li>". The
        // nested list lands just inside the end of the last item: "<li>A</li>" becomes "<li>A" +
        // list + "</li>".
        if (items.isEmpty())
            items << QLatin1String("<li>") + block + QLatin1String("</li>");
        else
            items.last().insert(items.last().size() - int(sizeof("</li>") - 1), block);
    } else {
        appendBlock(block);
    }
}

// One span may open several elements, yet its closing tags are pushed as a single entry, since a
// single "</span>" will pop them. Each closing tag is prepended to mirror the opening order: bold
// italic opens "<strong><em>" and closes "</em></strong>". A span with no usable style pushes an
// empty entry. Font family, size and colour survive only in XHTML.
QString BlockExtractor::spanOpening(const QString &style) {
    static const auto anyCase = QRegularExpression::CaseInsensitiveOption;
    static const QRegularExpression bold(QStringLiteral(R"(font-weight\s*:\s*(600|700|bold))"), anyCase);
    static const QRegularExpression italic(QStringLiteral(R"(font-style\s*:\s*italic)"), anyCase);
    // The match stops at a semicolon, so the word must stand in the same declaration. "underline
    // line-through" satisfies both this pattern and the next, and yields two elements.
    static const QRegularExpression underline(QStringLiteral(R"(text-decoration\s*:[^;]*underline)"), anyCase);
    static const QRegularExpression strike(QStringLiteral(R"(text-decoration\s*:[^;]*line-through)"), anyCase);
    QString opening;
    QString closing;
    if (xhtml()) {
        QStringList declarations;
        const QString family = blockstyle::fontFamily(style);
        if (!family.isEmpty())
            declarations << QLatin1String("font-family: ") + blockstyle::quotedFamily(family);
        if (const std::optional<double> size = blockstyle::fontSizePt(style))
            declarations << QLatin1String("font-size: ") + blockstyle::decimal(*size) + QLatin1String("pt");
        const QString colour = blockstyle::colour(style);
        if (!colour.isEmpty())
            declarations << QLatin1String("color: ") + colour;
        if (!declarations.isEmpty()) {
            opening += QLatin1String("<span style=\"") + blockstyle::attributeText(declarations.join(QLatin1String("; "))) +
                       QLatin1String("\">");
            closing.prepend(QLatin1String("</span>"));
        }
    }
    const std::pair<const QRegularExpression *, const char *> marks[] = {
        {&bold, "strong"}, {&italic, "em"}, {&underline, "u"}, {&strike, "s"}};
    for (const auto &[re, tag] : marks) {
        if (!re->match(style).hasMatch())
            continue;
        opening += QStringLiteral("<%1>").arg(QLatin1String(tag));
        closing.prepend(QStringLiteral("</%1>").arg(QLatin1String(tag)));
    }
    m_closing << closing;
    return opening;
}

// An image is written only if it carries the marker attribute and its source is in the given set;
// otherwise the result is empty and the surrounding text continues without it.
QString BlockExtractor::imageElement(const HtmlAttributes &attributes) const {
    const QString source = attributes.value(u"src");
    if (!attributes.has(IMAGE_MARKER) || !m_imageSources || !m_imageSources->contains(source))
        return {};
    QString element = QLatin1String("<img src=\"") + htmlEscape(source) + QLatin1String("\" alt=\"") +
                      htmlEscape(attributes.value(u"alt")) + QLatin1Char('"');
    for (const char16_t *name : {u"width", u"height"}) {
        const QString value = attributes.value(name).trimmed();
        if (isWholeNumber(value))
            element += QLatin1Char(' ') + QString::fromUtf16(name) + QLatin1String("=\"") + value + QLatin1Char('"');
    }
    return element + (xhtml() ? QLatin1String("/>") : QLatin1String(">"));
}

void BlockExtractor::startTag(const QString &name, const HtmlAttributes &attributes) {
    if (isSkippedTag(name)) {
        // Counts depth rather than setting a flag, so that content stays suppressed until the
        // outermost skipped element closes.
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (isBlockTag(name)) {
        // A new block tag ends the one before it, so a missing "</p>" does not merge two
        // paragraphs. This runs even while a note is being skipped, which is how an unclosed note
        // ends. Loose text is saved first, because clearBlock would drop it.
        if (m_inBlock) {
            endBlock();
        } else if (m_itemOpen) {
            const QString loose = takeBlockText();
            if (!loose.isEmpty())
                m_itemParts << loose;
        } else {
            flushLooseText();
        }
        clearBlock();
        m_inBlock = true;
        m_blockTag = name;
        const QString style = attributes.value(u"style");
        if (name == QLatin1String("p")) {
            // Only a "p" outside a list item can be skipped as an author's note. m_inBlock is
            // already set, so the matching end tag or the next block tag finishes the skip through
            // endBlock.
            if (!m_includeAuthorNotes && !m_itemOpen && ExportRun::isAuthorNoteStyle(style, false)) {
                m_skipParagraph = true;
                return;
            }
            m_indent = blockstyle::textIndent(style);
            if (xhtml())
                m_colour = blockstyle::colour(style);
        }
        m_align = blockstyle::textAlign(style, attributes.value(u"align"));
        return;
    }
    if (m_skipParagraph)
        return;

    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        m_pieces << QStringLiteral("<strong>");
        m_closing << QStringLiteral("</strong>");
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        m_pieces << QStringLiteral("<em>");
        m_closing << QStringLiteral("</em>");
    } else if (name == QLatin1String("u")) {
        m_pieces << QStringLiteral("<u>");
        m_closing << QStringLiteral("</u>");
    } else if (name == QLatin1String("s") || name == QLatin1String("del") || name == QLatin1String("strike")) {
        m_pieces << QStringLiteral("<s>");
        m_closing << QStringLiteral("</s>");
    } else if (name == QLatin1String("sub") || name == QLatin1String("sup")) {
        m_pieces << QLatin1Char('<') + name + QLatin1Char('>');
        m_closing << QLatin1String("</") + name + QLatin1Char('>');
    } else if (name == QLatin1String("a")) {
        QString target = blockstyle::safeLinkTarget(attributes.value(u"href"));
        // Each EPUB chapter is a document of its own and no element in it
        // carries an id, so a fragment would point nowhere (and checkers
        // reject the book): the text stays, the link goes.
        if (xhtml() && target.startsWith(QLatin1Char('#')))
            target.clear();
        // The empty entry stands for the dropped link. Without it, in "<b><a>x</a>y</b>" the
        // "</a>" would pop "</strong>" and leave y unmarked.
        if (target.isEmpty()) {
            m_closing << QString();
        } else {
            m_pieces << QLatin1String("<a href=\"") + htmlEscape(target) + QLatin1String("\">");
            m_closing << QStringLiteral("</a>");
        }
    } else if (name == QLatin1String("span")) {
        m_pieces << spanOpening(attributes.value(u"style"));
    } else if (name == QLatin1String("br")) {
        m_pieces << (xhtml() ? QStringLiteral("<br/>") : QStringLiteral("<br>"));
    } else if (name == QLatin1String("hr")) {
        // Inside an item the rule stays in the item's text; elsewhere it is a block of its own. In
        // "<p>one<hr>two</p>" the text after the rule becomes a new paragraph without the first
        // one's style.
        const QString rule = xhtml() ? QStringLiteral("<hr/>") : QStringLiteral("<hr>");
        if (m_itemOpen) {
            m_pieces << rule;
            return;
        }
        // A rule inside an open paragraph splits it, so the order stays.
        if (m_inBlock)
            endBlock();
        else
            flushLooseText();
        appendBlock(rule);
    } else if (name == QLatin1String("img")) {
        m_pieces << imageElement(attributes);
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (m_itemOpen) {
            const QString text = takeBlockText();
            if (!text.isEmpty())
                m_itemParts << text;
        } else if (m_inBlock) {
            endBlock();
        } else {
            flushLooseText();
        }
        // The item's text so far is saved with the list, and the item is then marked closed.
        // Otherwise the first "li" of the inner list would end the outer item. endList puts both
        // values back.
        m_lists.append(OpenList{name, {}, m_itemOpen, m_itemParts});
        m_itemOpen = false;
        m_itemParts.clear();
        m_inBlock = false;
        clearBlock();
    } else if (name == QLatin1String("li")) {
        // An item still open here belongs to the same list, so a missing "</li>" is made good
        // before the next item starts.
        if (m_itemOpen)
            endItem();
        else if (m_inBlock)
            endBlock();
        else
            flushLooseText();
        m_itemOpen = true;
        m_itemParts.clear();
        m_skipParagraph = false;
        m_inBlock = false;
        clearBlock();
    }
}

void BlockExtractor::endTag(const QString &name) {
    if (isSkippedTag(name)) {
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (isBlockTag(name)) {
        // An end tag that does not match the open block is ignored. Outside a block m_blockTag is
        // "p", so a stray "</p>" turns the loose text before it into a paragraph.
        if (name == m_blockTag)
            endBlock();
        return;
    }
    if (m_skipParagraph)
        return;
    if (isInlineEnd(name)) {
        // The newest entry is popped whatever the tag's name, so crossed tags come out nested:
        // "<b><i>x</b></i>" gives "<strong><em>x</em></strong>". An end tag whose partner was
        // already closed by a block's end finds the stack empty and adds nothing.
        if (!m_closing.isEmpty())
            m_pieces << m_closing.takeLast();
    } else if (name == QLatin1String("li")) {
        if (m_itemOpen)
            endItem();
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (!m_lists.isEmpty())
            endList();
    }
}

void BlockExtractor::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph)
        return;
    // Text is escaped on entry because m_pieces holds finished markup and is joined without
    // further escaping.
    m_pieces << htmlEscape(text);
}

QStringList BlockExtractor::finish() {
    // Works from the inside out: the open block, then the lists from the innermost, then an item
    // that had no list around it. Closing a list can reopen such an item, so that check follows
    // the loop. flushLooseText comes last, as it does nothing while a block or item is open. If a
    // skipped element never closed, only the blocks already finished are returned.
    if (m_skipDepth == 0) {
        if (m_inBlock)
            endBlock();
        while (!m_lists.isEmpty())
            endList();
        if (m_itemOpen)
            endItem();
        flushLooseText();
    }
    return m_blocks;
}

} // namespace larkspan
