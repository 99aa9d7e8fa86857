/*
 * Turns an HTML fragment into a list of LaTeX strings for paragraphs, headings, lists and rules.
 * convert() clears the state and passes itself to the tokenizer, which calls back startTag, text
 * and endTag in document order. Those gather text in m_buffer and keep the braces still owed in
 * m_closing. finishBlock and finishItem move the gathered text on, to m_paragraphs or to the
 * innermost list in m_lists, and closeList turns a finished list into text. Anything still in the
 * buffer when the fragment ends is not returned.
 */
#include "export/latex/latexconverter.h"

#include "export/exportrun.h"
#include "utils/textrules.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

bool isSkippedContainer(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

// The length test comes first, so name[1] is read on two-character names only. "h3" passes, while
// "hr" fails because "r" lies outside "1" to "6".
bool isBlockTag(const QString &name) {
    if (name == QLatin1String("p"))
        return true;
    return name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6');
}

// startTag must push exactly one entry onto m_closing for each name listed here, even an empty
// one, because endTag pops one entry per closing tag without comparing names. A tag added here
// alone would make its closing tag take the brace of the tag around it.
bool isInlineTag(const QString &name) {
    static const QStringList tags{QStringLiteral("a"),   QStringLiteral("b"),      QStringLiteral("i"),
                                  QStringLiteral("s"),   QStringLiteral("u"),      QStringLiteral("em"),
                                  QStringLiteral("del"), QStringLiteral("sub"),    QStringLiteral("sup"),
                                  QStringLiteral("span"), QStringLiteral("strike"), QStringLiteral("strong")};
    return tags.contains(name);
}

// Reads the second character, so the tag must be "h1" to "h6"; finishBlock calls it only when the
// block is not a "p". The last two commands carry no star because the book class by default
// numbers nothing below the subsection. Both h5 and h6 end as subparagraph.
QString headingCommand(const QString &tag) {
    switch (tag[1].unicode()) {
    case '1':
        return QStringLiteral("section*");
    case '2':
        return QStringLiteral("subsection*");
    case '3':
        return QStringLiteral("subsubsection*");
    case '4':
        return QStringLiteral("paragraph");
    default:
        return QStringLiteral("subparagraph");
    }
}

// Returns the value in lower case, or an empty string when the style names no alignment:
// "Text-Align: Center" gives "center". Values that the caller does not use, such as "justify", are
// returned too.
QString styleAlignment(const QString &style) {
    static const QRegularExpression pattern(QStringLiteral("text-align\\s*:\\s*([A-Za-z-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(style);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The style's own inline commands for a span, in a fixed order.
QStringList spanCommands(const QString &style) {
    static const QRegularExpression bold(QStringLiteral("font-weight\\s*:\\s*(600|700|bold)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression italic(QStringLiteral("font-style\\s*:\\s*italic"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The [^;]* lets the keyword stand anywhere in the declaration but not beyond its semicolon.
    // "text-decoration: underline line-through" therefore matches both this pattern and the next.
    static const QRegularExpression underline(QStringLiteral("text-decoration\\s*:[^;]*underline"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression strike(QStringLiteral("text-decoration\\s*:[^;]*line-through"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Each entry opens exactly one brace, and startTag counts the entries to know how many braces
    // the span's end has to write.
    QStringList commands;
    if (bold.match(style).hasMatch())
        commands << QStringLiteral("\\textbf{");
    if (italic.match(style).hasMatch())
        commands << QStringLiteral("\\textit{");
    if (underline.match(style).hasMatch())
        commands << QStringLiteral("\\underline{");
    if (strike.match(style).hasMatch())
        commands << QStringLiteral("\\sout{");
    return commands;
}

} // namespace

// Works through the source characters once, so the backslashes and braces it adds are not escaped
// again: "a_b\c" becomes "a\_b\textbackslash{}c". The empty braces end a command's name, or
// letters after it would be read as part of that name.
QString LatexConverter::escape(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\textbackslash{}");
            break;
        case '{':
        case '}':
        case '$':
        case '&':
        case '#':
        case '_':
        case '%':
            out += QLatin1Char('\\');
            out += c;
            break;
        case '^':
            out += QLatin1String("\\^{}");
            break;
        case '~':
            out += QLatin1String("\\textasciitilde{}");
            break;
        default:
            // Control characters have no glyph and stop TeX ("invalid character").
            if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
                break;
            out += c;
        }
    }
    return out;
}

std::optional<QString> LatexConverter::textIndent(const QString &style) {
    static const QRegularExpression pattern(QStringLiteral("text-indent\\s*:\\s*([-+]?\\d*\\.?\\d+)\\s*(px|pt|em)?"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(style);
    if (!match.hasMatch())
        return std::nullopt;
    double value = match.captured(1).toDouble();
    QString unit = match.captured(2).toLower();
    if (unit.isEmpty())
        unit = QStringLiteral("pt");
    if (unit == QLatin1String("px")) {
        value *= 0.75;
        unit = QStringLiteral("pt");
    }
    if (value <= 0)
        return std::nullopt;
    return QString::number(value, 'f', 2) + unit;
}

// The reset has to come first because the same converter object reads many fragments. The swap
// hands the result over and leaves the member list empty.
QStringList LatexConverter::convert(const QString &html, bool includeAuthorNotes) {
    reset(includeAuthorNotes);
    HtmlTokenizer::tokenize(html, *this);
    QStringList paragraphs;
    paragraphs.swap(m_paragraphs);
    return paragraphs;
}

// State that a callback changes belongs here as well, since a fragment may end with tags still
// open. An unclosed <style>, for example, leaves m_skipDepth at 1, and without the reset the whole
// next fragment would be skipped.
void LatexConverter::reset(bool includeAuthorNotes) {
    m_includeAuthorNotes = includeAuthorNotes;
    m_paragraphs.clear();
    m_buffer.clear();
    m_closing.clear();
    m_blockTag = QStringLiteral("p");
    m_alignment.clear();
    m_indent.reset();
    m_skipDepth = 0;
    m_skipParagraph = false;
    m_lists.clear();
    m_inListItem = false;
    m_itemParts.clear();
    m_pendingBreaks = 0;
    m_contentWritten = false;
}

// Adds text without releasing held line breaks and without setting m_contentWritten. Command
// openers and bare spaces come this way, so they do not count as content.
void LatexConverter::append(const QString &latex) { m_buffer += latex; }

// Writes the held breaks just before the content that justifies them. "a<br><br>b" becomes the
// three lines "a\\", "\mbox{}\\" and "b". The newline alone would not shield a following "[" from
// the last "\\", because TeX skips spaces while it looks for an optional argument.
void LatexConverter::appendContent(const QString &latex) {
    if (m_pendingBreaks > 0) {
        // A blank line inside a paragraph needs something on it to end.
        m_buffer += QLatin1String("\\\\");
        for (int i = 1; i < m_pendingBreaks; ++i)
            m_buffer += QLatin1String("\n\\mbox{}\\\\");
        m_buffer += QLatin1Char('\n');
        // "\\" would read a following "[" or "*" as its own argument.
        if (latex.startsWith(QLatin1Char('[')) || latex.startsWith(QLatin1Char('*')))
            m_buffer += QLatin1String("{}");
        m_pendingBreaks = 0;
    }
    m_buffer += latex;
    m_contentWritten = true;
}

// Closes the innermost command first, so braces balance even where the markup left a tag open:
// "<p><b>x</p>" still gives "\textbf{x}".
void LatexConverter::closeInline() {
    while (!m_closing.isEmpty())
        m_buffer += m_closing.takeLast();
}

void LatexConverter::startTag(const QString &name, const HtmlAttributes &attributes) {
    // Containers are counted even while skipping, so nested ones need as many closing tags before
    // text is read again.
    if (isSkippedContainer(name)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    // Starting a block discards what the buffer holds, such as the space that comes from the line
    // break in "</p>\n<p>". Formatting left open before it is dropped as well.
    if (isBlockTag(name)) {
        m_buffer.clear();
        m_closing.clear();
        m_blockTag = name;
        m_alignment.clear();
        m_indent.reset();
        m_pendingBreaks = 0;
        m_contentWritten = false;
        const QString style = attributes.value(u"style");
        // Only a "p" outside a list item can be left out as an author's note. The flag then mutes
        // text and inline tags until finishBlock clears it.
        if (name == QLatin1String("p") && !m_includeAuthorNotes && !m_inListItem &&
            ExportRun::isAuthorNoteStyle(style, false)) {
            m_skipParagraph = true;
            return;
        }
        // The style wins over the align attribute, which is read only when the style names no
        // alignment; "text-align: left" with align="right" thus stays left. Other values than
        // center and right leave m_alignment empty, which means an ordinary paragraph.
        QString alignment = styleAlignment(style);
        if (alignment.isEmpty()) {
            const QString align = attributes.value(u"align").trimmed().toLower();
            if (align == QLatin1String("center") || align == QLatin1String("right"))
                alignment = align;
        }
        if (alignment == QLatin1String("center") || alignment == QLatin1String("right"))
            m_alignment = alignment;
        m_indent = textIndent(style);
        return;
    }
    if (m_skipParagraph)
        return;
    if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        append(QStringLiteral("\\textbf{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        append(QStringLiteral("\\textit{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("u")) {
        append(QStringLiteral("\\underline{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("s") || name == QLatin1String("del") || name == QLatin1String("strike")) {
        append(QStringLiteral("\\sout{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("sub")) {
        append(QStringLiteral("\\textsubscript{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("sup")) {
        append(QStringLiteral("\\textsuperscript{"));
        m_closing << QStringLiteral("}");
    } else if (name == QLatin1String("a")) {
        // A link without an href writes no command but still pushes an empty closer. Otherwise its
        // </a> would pop the brace of an enclosing tag.
        if (attributes.has(u"href")) {
            append(QStringLiteral("\\href{") + escape(attributes.value(u"href")) + QStringLiteral("}{"));
            m_closing << QStringLiteral("}");
        } else {
            m_closing << QString();
        }
    } else if (name == QLatin1String("span")) {
        // A bold italic span opens two commands and pushes "}}" as one entry, so that a single
        // </span> closes both. A span without known styles pushes an empty string for the same
        // reason.
        const QStringList commands = spanCommands(attributes.value(u"style"));
        append(commands.join(QString()));
        m_closing << QString(commands.size(), QLatin1Char('}'));
    } else if (name == QLatin1String("br")) {
        if (m_contentWritten)
            ++m_pendingBreaks;
    } else if (name == QLatin1String("hr")) {
        m_paragraphs << QStringLiteral("\\vspace{1em}\\noindent\\rule{\\linewidth}{0.4pt}\\vspace{1em}");
    } else if (name == QLatin1String("img")) {
        // LatexExporter::imageElement writes this attribute on the pictures it has collected. An
        // img without it is dropped.
        if (!attributes.has(u"lk-img-uuid"))
            return;
        // The path and sizes go into the source unescaped: markup that only
        // looks like an exported picture must not carry TeX code in.
        static const QRegularExpression safePath(QStringLiteral("^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$"));
        // Matches the form that pointsText in the exporter produces, such as "150.00pt". A size in
        // another form is left out, while the picture stays.
        static const QRegularExpression safeLength(QStringLiteral("^\\d+(\\.\\d+)?pt$"));
        const QString src = attributes.value(u"src");
        if (!safePath.match(src).hasMatch())
            return;
        // With just one of the two sizes, graphicx scales the other in proportion; with neither,
        // the picture keeps its natural size.
        QStringList options;
        const QString width = attributes.value(u"data-width-pt");
        const QString height = attributes.value(u"data-height-pt");
        if (safeLength.match(width).hasMatch())
            options << QStringLiteral("width=") + width;
        if (safeLength.match(height).hasMatch())
            options << QStringLiteral("height=") + height;
        QString command = QStringLiteral("\\includegraphics");
        if (!options.isEmpty())
            command += QLatin1Char('[') + options.join(QLatin1Char(',')) + QLatin1Char(']');
        // A picture counts as content, so held breaks come out before it and a <br> after it is
        // remembered.
        appendContent(command + QLatin1Char('{') + src + QLatin1Char('}'));
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        // A list inside an item ends the item's own text first; the inner
        // list then attaches to that item.
        if (m_inListItem)
            finishItem();
        // m_lists is a stack with the innermost list last. When an inner list has interrupted an
        // item, that item's own </li> later finds nothing gathered and adds no second entry.
        m_lists.append(OpenList{name == QLatin1String("ol"), {}});
    } else if (name == QLatin1String("li")) {
        m_inListItem = true;
        m_itemParts.clear();
        m_buffer.clear();
        m_closing.clear();
        m_skipParagraph = false;
        m_pendingBreaks = 0;
        m_contentWritten = false;
    }
}

// Sends the block's text to one place, and the first matching case wins: list item, heading,
// centred, right-aligned, indented, plain. A heading therefore ignores alignment, and an aligned
// paragraph ignores its indent. An empty "p" outside lists becomes vertical space, while an empty
// heading gives nothing.
void LatexConverter::finishBlock() {
    if (!m_skipParagraph) {
        // Has to run before the buffer is read, or the text would lack its closing braces.
        closeInline();
        const QString text = stripSpace(m_buffer);
        if (!text.isEmpty()) {
            if (m_inListItem) {
                m_itemParts << text;
            } else if (m_blockTag != QLatin1String("p")) {
                m_paragraphs << QLatin1Char('\\') + headingCommand(m_blockTag) + QLatin1Char('{') + text +
                                    QLatin1Char('}');
            } else if (m_alignment == QLatin1String("center")) {
                m_paragraphs << QStringLiteral("\\begin{center}\n") + text + QStringLiteral("\n\\end{center}");
            } else if (m_alignment == QLatin1String("right")) {
                m_paragraphs << QStringLiteral("\\begin{flushright}\n") + text + QStringLiteral("\n\\end{flushright}");
            } else if (m_indent) {
                m_paragraphs << QStringLiteral("\\hspace{") + *m_indent + QLatin1Char('}') + text;
            } else {
                m_paragraphs << text;
            }
        } else if (m_blockTag == QLatin1String("p") && !m_inListItem && m_lists.isEmpty()) {
            // The author's blank line between paragraphs.
            m_paragraphs << QStringLiteral("\\vspace{\\baselineskip}");
        }
    }
    // These resets also run for a skipped paragraph, which is how the muting ends.
    m_skipParagraph = false;
    m_buffer.clear();
    m_closing.clear();
    m_alignment.clear();
    m_indent.reset();
    m_blockTag = QStringLiteral("p");
    m_pendingBreaks = 0;
    m_contentWritten = false;
}

// Paragraphs inside an item arrive as separate parts and are joined by a space:
// "<li><p>a</p><p>b</p></li>" gives "\item a b". An empty item is not written, nor is one that
// stands outside any list.
void LatexConverter::finishItem() {
    closeInline();
    const QString rest = stripSpace(m_buffer);
    if (!rest.isEmpty())
        m_itemParts << rest;
    const QString item = stripSpace(m_itemParts.join(QLatin1Char(' ')));
    if (!item.isEmpty() && !m_lists.isEmpty()) {
        // "\item [" would take the bracket as the item's label.
        const bool guard = item.startsWith(QLatin1Char('['));
        m_lists.last().items << QStringLiteral("\\item ") + (guard ? QStringLiteral("{}") : QString()) + item;
    }
    m_inListItem = false;
    m_itemParts.clear();
    m_buffer.clear();
    m_pendingBreaks = 0;
    m_contentWritten = false;
}

// Takes the innermost list off the stack before looking for a parent, so what remains last is the
// enclosing list. The kind comes from the opening tag, not from the closing one. A list without
// items is dropped, because LaTeX reports an error for a list environment with no \item.
void LatexConverter::closeList() {
    if (m_lists.isEmpty())
        return;
    const OpenList list = m_lists.takeLast();
    if (list.items.isEmpty())
        return;
    const QString environment = list.ordered ? QStringLiteral("enumerate") : QStringLiteral("itemize");
    const QString text = QStringLiteral("\\begin{") + environment + QStringLiteral("}\n") +
                         list.items.join(QLatin1Char('\n')) + QStringLiteral("\n\\end{") + environment +
                         QLatin1Char('}');
    // A nested list becomes part of its parent's last item. If the parent has no item yet, the
    // inner list gets an \item of its own.
    if (!m_lists.isEmpty()) {
        QStringList &items = m_lists.last().items;
        if (items.isEmpty())
            items << QStringLiteral("\\item ") + text;
        else
            items.last() += QLatin1Char('\n') + text;
    } else {
        m_paragraphs << text;
    }
}

void LatexConverter::endTag(const QString &name) {
    if (isSkippedContainer(name)) {
        // The lower bound keeps a stray closing tag from making the depth negative, which would
        // let the next container's content through.
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    // Must stay ahead of the m_skipParagraph test. The closing tag of a skipped note has to reach
    // finishBlock, or the rest of the fragment would stay muted.
    if (name == m_blockTag) {
        finishBlock();
        return;
    }
    if (m_skipParagraph)
        return;
    // Pops the latest closer whichever tag is ending, so overlapping tags such as
    // "<b><i>x</b></i>" still give nested, balanced braces.
    if (isInlineTag(name)) {
        if (!m_closing.isEmpty())
            m_buffer += m_closing.takeLast();
    } else if (name == QLatin1String("li")) {
        finishItem();
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        closeList();
    }
}

void LatexConverter::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph || text.isEmpty())
        return;
    // A blank line in the source would end the paragraph inside an open
    // command; only <br> breaks a line.
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flowing.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString escaped = escape(flowing);
    // Spaces alone are kept as the gap between neighbouring words, but they neither release a held
    // break nor make a later <br> count.
    if (stripSpace(escaped).isEmpty())
        append(escaped);
    else
        appendContent(escaped);
}

} // namespace larkspan
