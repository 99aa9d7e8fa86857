/*
 * Turns a stream of HTML tokens into a list of Markdown blocks. The tag and text callbacks collect
 * escaped text and raw markers as pieces, next to a stack of open marks that tells how to close
 * them. When a block ends, its pieces are joined and cleared, and the result goes to the finished
 * blocks or to the open list item. Lists have a stack of their own, and starting one puts the
 * state of the enclosing item aside until it ends. finish() has to come after the last token,
 * because it closes whatever is still open.
 */
#include "export/markdown/markdownconverter.h"

#include "export/epub/blockextractor.h"
#include "export/epub/blockstyle.h"
#include "export/exportrun.h"
#include "export/markdown/markdowntext.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

bool isBlockTag(const QString &name) {
    return name == QLatin1String("p") ||
           (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6'));
}

bool isSkippedTag(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

// The width varies with the number: "9. " takes three characters and "10. " four. Nested lines are
// indented by that width.
QString marker(const QString &type, int number) {
    return type == QLatin1String("ol") ? QString::number(number) + QLatin1String(". ") : QStringLiteral("- ");
}

QStringList indented(const QStringList &lines, int width) {
    QStringList out;
    const QString pad(width, QLatin1Char(' '));
    for (const QString &line : lines)
        out << pad + line;
    return out;
}

} // namespace

MarkdownConverter::MarkdownConverter(bool includeAuthorNotes, const QSet<QString> *imageSources)
    : m_includeAuthorNotes(includeAuthorNotes), m_imageSources(imageSources) {}

QStringList MarkdownConverter::convert(const QString &html, bool includeAuthorNotes, const QSet<QString> *imageSources) {
    MarkdownConverter converter(includeAuthorNotes, imageSources);
    HtmlTokenizer::tokenize(html, converter);
    return converter.finish();
}

// The mark is pushed even without markers, so that the closing tag pops its own entry and not that
// of an outer element.
void MarkdownConverter::open(Kind kind, const QStringList &markers) {
    m_pieces << markers.join(QString());
    m_marks.append(Mark{kind, markers});
}

// Markers are written in reverse so that they nest: a span that opened ** and then * closes with *
// and then **. A link has no markers, as its brackets can only be built once its text is complete.
void MarkdownConverter::closeMark(const Mark &mark) {
    if (mark.kind == Kind::Link) {
        endLink();
        return;
    }
    for (auto it = mark.markers.crbegin(); it != mark.markers.crend(); ++it)
        m_pieces << *it;
}

// Goes from the innermost mark outwards, so marks opened inside a link add their closing markers
// before the link's pieces are gathered.
void MarkdownConverter::closeAll() {
    while (!m_marks.isEmpty())
        closeMark(m_marks.takeLast());
}

// Folds the pieces from m_linkStart on into one. With a start of 4 and 7 pieces, pieces 4 to 6 are
// removed and a single [text](target) takes their place. Without a target the text stays as it is,
// and a link around blank text leaves nothing.
void MarkdownConverter::endLink() {
    if (m_linkStart < 0)
        return;
    const qsizetype start = std::min(m_linkStart, m_pieces.size());
    QString text;
    for (qsizetype i = start; i < m_pieces.size(); ++i)
        text += m_pieces[i];
    m_pieces.remove(start, m_pieces.size() - start);
    text = text.trimmed();
    if (!text.isEmpty()) {
        if (!m_linkTarget.isEmpty())
            m_pieces << QLatin1Char('[') + text + QLatin1String("](") + markdowntext::destination(m_linkTarget) +
                            QLatin1Char(')');
        else
            m_pieces << text;
    }
    m_linkTarget.clear();
    m_linkStart = -1;
}

// Open marks are closed before joining, so that the markers of a block balance. Trimming also
// removes the line break that a trailing br would leave.
QString MarkdownConverter::takeBlockText() {
    closeAll();
    QString text = m_pieces.join(QString()).trimmed();
    m_pieces.clear();
    return text;
}

// Text outside blocks and items becomes a paragraph. Inside them this does nothing, because there
// the pieces belong to endBlock() or endItem().
void MarkdownConverter::flushLooseText() {
    if (m_inBlock || m_itemOpen)
        return;
    const QString text = takeBlockText();
    if (!text.isEmpty())
        m_blocks << markdowntext::escapeLineStarts(text);
}

// In an open item the text becomes one of the item's parts whatever the tag, so a heading there
// loses its level. Elsewhere the digit in the tag gives the number of hashes: h3 around Storm
// becomes "### Storm". The state is reset for a skipped paragraph too, or the next block would be
// skipped with it.
void MarkdownConverter::endBlock() {
    if (!m_skipParagraph) {
        const QString text = takeBlockText();
        if (!text.isEmpty()) {
            if (m_itemOpen)
                m_itemParts << text;
            else if (m_blockTag != QLatin1String("p"))
                m_blocks << QString(m_blockTag.mid(1).toInt(), QLatin1Char('#')) + QLatin1Char(' ') + text;
            else
                m_blocks << markdowntext::escapeLineStarts(text);
        }
    }
    m_pieces.clear();
    m_marks.clear();
    m_skipParagraph = false;
    m_inBlock = false;
    m_blockTag = QStringLiteral("p");
}

// Puts the item's text first and its nested lists below, even if some of the text came after them.
// In an ordered list whose first item is One with a bullet Two inside, the marker "1. " is three
// wide, which gives "1. One" and "   - Two".
void MarkdownConverter::endItem() {
    const QString rest = takeBlockText();
    if (!rest.isEmpty())
        m_itemParts << rest;
    const QString text = m_itemParts.join(QLatin1Char(' ')).trimmed();
    const QStringList nested = m_itemNested;
    m_itemParts.clear();
    m_itemNested.clear();
    m_itemOpen = false;
    m_inBlock = false;
    // An li outside a list has no marker to take, so its text becomes a plain paragraph and its
    // nested lines a block of their own.
    if (m_lists.isEmpty()) {
        if (!text.isEmpty())
            m_blocks << markdowntext::escapeLineStarts(text);
        if (!nested.isEmpty())
            m_blocks << nested.join(QLatin1Char('\n'));
        return;
    }
    OpenList &list = m_lists.last();
    if (!text.isEmpty()) {
        // The counter moves only for items with text: A, an empty item and B give "1. A" and "2.
        // B".
        const QString mark = marker(list.type, ++list.counter);
        list.lastMarkerWidth = int(mark.size());
        list.lines << mark + markdowntext::escapeLineStarts(text);
        list.lines += indented(nested, list.lastMarkerWidth);
    } else {
        // No marker is written here. The nested lines line up with the text of the last item that
        // had one, or stay at column zero if there was none.
        list.lines += indented(nested, list.lastMarkerWidth);
    }
}

// Needs an open list. Its last block and item must end first, as they still write into this list.
// Only then is the enclosing item restored, which has to happen for an empty list as well.
void MarkdownConverter::endList() {
    if (m_inBlock)
        endBlock();
    if (m_itemOpen)
        endItem();
    OpenList list = m_lists.takeLast();
    m_itemOpen = list.enclosingItemOpen;
    m_itemParts = list.enclosingItemParts;
    m_itemNested = list.enclosingItemNested;
    if (list.lines.isEmpty())
        return;
    if (m_itemOpen) {
        // The lines wait here because the marker of the enclosing item, and so their indent, is
        // not known before endItem().
        m_itemNested += list.lines;
    } else if (!m_lists.isEmpty()) {
        // Under the item before it, indented to that item's text, so the
        // list stays nested and in the order written.
        OpenList &enclosing = m_lists.last();
        enclosing.lines += indented(list.lines, enclosing.lastMarkerWidth);
    } else {
        m_blocks << list.lines.join(QLatin1Char('\n'));
    }
}

void MarkdownConverter::startTag(const QString &name, const HtmlAttributes &attributes) {
    if (isSkippedTag(name)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (isBlockTag(name)) {
        // A new block tag ends the running text, so a paragraph without a closing tag still
        // becomes a block of its own.
        if (m_inBlock) {
            endBlock();
        } else if (m_itemOpen) {
            const QString loose = takeBlockText();
            if (!loose.isEmpty())
                m_itemParts << loose;
        } else {
            flushLooseText();
        }
        m_pieces.clear();
        m_marks.clear();
        m_inBlock = true;
        m_blockTag = name;
        // Paragraphs inside list items are not tested for the author-note style. While the flag is
        // set, text and inline tags are ignored.
        if (name == QLatin1String("p") && !m_includeAuthorNotes && !m_itemOpen &&
            ExportRun::isAuthorNoteStyle(attributes.value(u"style"), false))
            m_skipParagraph = true;
        return;
    }
    if (m_skipParagraph)
        return;

    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        open(Kind::Bold, {QStringLiteral("**")});
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        open(Kind::Italic, {QStringLiteral("*")});
    } else if (name == QLatin1String("u")) {
        open(Kind::Underline, {QStringLiteral("__")});
    } else if (name == QLatin1String("s") || name == QLatin1String("del") || name == QLatin1String("strike")) {
        open(Kind::Strike, {QStringLiteral("~~")});
    } else if (name == QLatin1String("sub") || name == QLatin1String("sup")) {
        open(Kind::None, {});
    } else if (name == QLatin1String("a")) {
        // A link inside a link keeps only the outer one.
        if (m_linkStart >= 0) {
            // This empty mark is what the inner closing tag pops, so the outer link stays open
            // until its own closing tag.
            open(Kind::None, {});
            return;
        }
        m_linkTarget = blockstyle::safeLinkTarget(attributes.value(u"href"));
        m_linkStart = m_pieces.size();
        m_marks.append(Mark{Kind::Link, {}});
    } else if (name == QLatin1String("span")) {
        static const auto anyCase = QRegularExpression::CaseInsensitiveOption;
        static const QRegularExpression bold(QStringLiteral(R"(font-weight\s*:\s*(600|700|bold))"), anyCase);
        static const QRegularExpression italic(QStringLiteral(R"(font-style\s*:\s*italic)"), anyCase);
        static const QRegularExpression underline(QStringLiteral(R"(text-decoration\s*:[^;]*underline)"), anyCase);
        static const QRegularExpression strike(QStringLiteral(R"(text-decoration\s*:[^;]*line-through)"), anyCase);
        const QString style = attributes.value(u"style");
        QStringList markers;
        if (bold.match(style).hasMatch())
            markers << QStringLiteral("**");
        if (italic.match(style).hasMatch())
            markers << QStringLiteral("*");
        if (underline.match(style).hasMatch())
            markers << QStringLiteral("__");
        if (strike.match(style).hasMatch())
            markers << QStringLiteral("~~");
        open(markers.isEmpty() ? Kind::None : Kind::Span, markers);
    } else if (name == QLatin1String("br")) {
        m_pieces << QStringLiteral("  \n");
    } else if (name == QLatin1String("hr")) {
        // A rule inside an item is dropped and the item stays open. Elsewhere the running text is
        // ended first, which keeps the rule in its place.
        if (m_itemOpen)
            return;
        if (m_inBlock)
            endBlock();
        else
            flushLooseText();
        m_blocks << QStringLiteral("---");
    } else if (name == QLatin1String("img")) {
        const QString source = attributes.value(u"src");
        // An image needs both the marker attribute and a source in the set. Without a set, every
        // image is dropped.
        if (!attributes.has(BlockExtractor::IMAGE_MARKER) || !m_imageSources || !m_imageSources->contains(source))
            return;
        const QString title = attributes.value(u"title");
        m_pieces << QLatin1String("![") + markdowntext::bracketText(attributes.value(u"alt")) + QLatin1String("](") +
                        markdowntext::destination(source) +
                        (title.isEmpty() ? QString() : QLatin1String(" \"") + markdowntext::titleText(title) + QLatin1Char('"')) +
                        QLatin1Char(')');
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        // The text before a nested list must join m_itemParts now, since the parts are copied into
        // the new list below and the pieces are then cleared.
        if (m_itemOpen) {
            const QString text = takeBlockText();
            if (!text.isEmpty())
                m_itemParts << text;
        } else if (m_inBlock) {
            endBlock();
        } else {
            flushLooseText();
        }
        OpenList list;
        list.type = name;
        list.enclosingItemOpen = m_itemOpen;
        list.enclosingItemParts = m_itemParts;
        list.enclosingItemNested = m_itemNested;
        m_lists.append(list);
        m_itemOpen = false;
        m_itemParts.clear();
        m_itemNested.clear();
        m_inBlock = false;
        m_pieces.clear();
        m_marks.clear();
    } else if (name == QLatin1String("li")) {
        if (m_itemOpen)
            endItem();
        else if (m_inBlock)
            endBlock();
        else
            flushLooseText();
        m_itemOpen = true;
        m_itemParts.clear();
        m_itemNested.clear();
        m_skipParagraph = false;
        m_inBlock = false;
        m_pieces.clear();
        m_marks.clear();
    }
}

void MarkdownConverter::endTag(const QString &name) {
    if (isSkippedTag(name)) {
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (isBlockTag(name)) {
        // A closing tag that does not match m_blockTag is ignored. endBlock() sets that tag back
        // to p, so a stray closing p ends loose text as a paragraph.
        if (name == m_blockTag)
            endBlock();
        return;
    }
    if (m_skipParagraph)
        return;
    // Only the topmost mark can close. If b and i open in that order around x but b closes first,
    // the closing b finds italic on top and is ignored, the closing i adds its marker, and bold
    // closes with the block: ***x***.
    const auto closeTop = [this](std::initializer_list<Kind> kinds) {
        if (m_marks.isEmpty())
            return;
        for (Kind kind : kinds)
            if (m_marks.last().kind == kind) {
                closeMark(m_marks.takeLast());
                return;
            }
    };
    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        closeTop({Kind::Bold});
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        closeTop({Kind::Italic});
    } else if (name == QLatin1String("u")) {
        closeTop({Kind::Underline});
    } else if (name == QLatin1String("s") || name == QLatin1String("del") || name == QLatin1String("strike")) {
        closeTop({Kind::Strike});
    } else if (name == QLatin1String("sub") || name == QLatin1String("sup")) {
        closeTop({Kind::None});
    } else if (name == QLatin1String("a")) {
        closeTop({Kind::Link, Kind::None});
    } else if (name == QLatin1String("span")) {
        if (!m_marks.isEmpty())
            closeMark(m_marks.takeLast());
    } else if (name == QLatin1String("li")) {
        if (m_itemOpen)
            endItem();
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (!m_lists.isEmpty())
            endList();
    }
}

void MarkdownConverter::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph)
        return;
    m_pieces << markdowntext::escape(text);
}

// The order matters: a block ends before the item that holds it, and lists end from the innermost
// outwards, each handing its lines to what encloses it. An item still open after that stood
// outside any list.
QStringList MarkdownConverter::finish() {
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
