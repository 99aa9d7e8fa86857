/*
 * Turns a stream of markup tags and text into blocks, character runs and pictures in a
 * QTextDocument. The tokenizer calls startTag, text and endTag, which share a stack of merged
 * character styles, a stack of open lists and a few flags telling whether a block is open and
 * whether content is being dropped. A paragraph, heading or list item pushes its style before it
 * starts its block, so that the block already carries it, and the closing tag pops it again. Text,
 * line breaks and pictures met outside a block open one themselves through startBlock.
 */
#include "export/pdf/pdfmarkupconverter.h"

#include "utils/textrules.h"

#include <QImage>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace larkspan {

namespace {

bool isSkippedContainer(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

bool isHeadingTag(const QString &name) {
    // The length test guards the two index reads after it. "hr" has the right length but fails the
    // digit range.
    return name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6');
}

QString trimQuotes(const QString &text) {
    // Trims before and after removing quotes, since blanks may sit outside them or inside: "'
    // Georgia '" becomes "Georgia". Text made only of quotes comes back empty, which the callers
    // take as no font name.
    QString value = text.trimmed();
    while (!value.isEmpty() && (value.front() == QLatin1Char('\'') || value.front() == QLatin1Char('"')))
        value.remove(0, 1);
    while (!value.isEmpty() && (value.back() == QLatin1Char('\'') || value.back() == QLatin1Char('"')))
        value.chop(1);
    return value.trimmed();
}

std::optional<QColor> hexColour(const QString &text) {
    // The "#" is optional because fromStyleText passes six bare digits, while a color attribute
    // may carry it. Colour names and three-digit forms give no colour.
    static const QRegularExpression pattern(QStringLiteral("^#?([0-9A-Fa-f]{6})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QColor colour(QLatin1Char('#') + match.captured(1));
    return colour.isValid() ? std::optional<QColor>(colour) : std::nullopt;
}

} // namespace

QTextCharFormat PdfCharStyle::toCharFormat() const {
    QTextCharFormat format;
    // Only a true bold is written; italic and underline are written with whichever value they
    // hold.
    if (bold.value_or(false))
        format.setFontWeight(QFont::Bold);
    if (italic)
        format.setFontItalic(*italic);
    if (underline)
        format.setFontUnderline(*underline);
    if (fontName)
        format.setFontFamilies(QStringList{*fontName});
    // A size of zero or less is not written, so the document's own size stays in force.
    if (fontSize && *fontSize > 0)
        format.setFontPointSize(*fontSize);
    if (color && color->isValid())
        format.setForeground(*color);
    return format;
}

PdfCharStyle PdfCharStyle::fromStyleText(const QString &style) {
    static const QRegularExpression bold(QStringLiteral("font-weight\\s*:\\s*(600|700|bold)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression italic(QStringLiteral("font-style\\s*:\\s*italic"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression underline(QStringLiteral("text-decoration[^;]*underline"),
                                              QRegularExpression::CaseInsensitiveOption);
    // The lookbehind keeps "background-color: #fff3cd" from being read as the text colour.
    static const QRegularExpression colour(QStringLiteral("(?<![-\\w])color\\s*:\\s*#([0-9A-Fa-f]{6})"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The capture stops at a quote or semicolon, so "font-family: 'Georgia', serif" yields Georgia
    // alone.
    static const QRegularExpression font(QStringLiteral("font-family\\s*:\\s*['\"]?([^;'\"]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Only sizes in points are taken: "12.5pt" gives 12.5, while "16px" leaves the size unset.
    static const QRegularExpression size(QStringLiteral("font-size\\s*:\\s*(\\d*\\.?\\d+)\\s*pt"),
                                         QRegularExpression::CaseInsensitiveOption);
    PdfCharStyle result;
    if (style.isEmpty())
        return result;
    // The three flags are only ever set to true here. A style that doesn't match leaves them
    // unset, and pushStyle then keeps the value of the enclosing element.
    if (bold.match(style).hasMatch())
        result.bold = true;
    if (italic.match(style).hasMatch())
        result.italic = true;
    if (underline.match(style).hasMatch())
        result.underline = true;
    if (const QRegularExpressionMatch m = colour.match(style); m.hasMatch())
        result.color = hexColour(m.captured(1));
    if (const QRegularExpressionMatch m = font.match(style); m.hasMatch()) {
        const QString name = trimQuotes(m.captured(1));
        if (!name.isEmpty())
            result.fontName = name;
    }
    if (const QRegularExpressionMatch m = size.match(style); m.hasMatch())
        result.fontSize = m.captured(1).toDouble();
    return result;
}

// The cursor is held by reference, so it must outlive the converter, and every insertion moves the
// caller's own cursor.
PdfMarkupConverter::PdfMarkupConverter(QTextCursor &cursor, Options options)
    : m_cursor(cursor), m_options(std::move(options)) {}

// No state is reset here: a second call on the same converter goes on with the styles, lists and
// flags the first one left.
void PdfMarkupConverter::convert(const QString &html) { HtmlTokenizer::tokenize(html, *this); }

bool PdfMarkupConverter::canReuseBlock(const QTextCursor &cursor) {
    const QTextBlock block = cursor.block();
    // An empty block still has length 1, because Qt counts the block separator.
    return block.isValid() && block.length() <= 1 && cursor.atBlockStart();
}

std::optional<double> PdfMarkupConverter::styleNumber(const QString &style, const QString &property) {
    // The pattern depends on the property, so it is built on each call. The unit after the number
    // is ignored: "margin-left: -12.5px" gives -12.5.
    const QRegularExpression pattern(QRegularExpression::escape(property) + QStringLiteral("\\s*:\\s*([-+]?\\d*\\.?\\d+)"),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(style);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

std::optional<Qt::Alignment> PdfMarkupConverter::alignment(const QString &alignAttribute, const QString &style) {
    // A non-empty align attribute wins over the style, even when its word is not one of the four
    // known ones; the result is then empty and the style is not consulted.
    QString word = alignAttribute.trimmed().toLower();
    if (word.isEmpty()) {
        static const QRegularExpression pattern(QStringLiteral("text-align\\s*:\\s*([A-Za-z-]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
        word = pattern.match(style).captured(1).toLower();
    }
    if (word == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (word == QLatin1String("right"))
        return Qt::AlignRight;
    if (word == QLatin1String("justify"))
        return Qt::AlignJustify;
    if (word == QLatin1String("left"))
        return Qt::AlignLeft;
    return std::nullopt;
}

QTextBlockFormat PdfMarkupConverter::paragraphFormat(const QString &style, const QString &align,
                                                     bool sideMargins) const {
    const double scale = m_options.scale;
    QTextBlockFormat format;
    // Missing top and bottom margins are written as 0. With a scale of 2, "margin-top: 12px"
    // becomes 24.
    format.setTopMargin(styleNumber(style, QStringLiteral("margin-top")).value_or(0) * scale);
    format.setBottomMargin(styleNumber(style, QStringLiteral("margin-bottom")).value_or(0) * scale);
    format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    if (sideMargins) {
        const double left = styleNumber(style, QStringLiteral("margin-left")).value_or(0);
        const double right = styleNumber(style, QStringLiteral("margin-right")).value_or(0);
        // Side margins are applied only when positive, whereas the text indent below may be
        // negative, which makes a hanging first line.
        if (left > 0)
            format.setLeftMargin(left * scale);
        if (right > 0)
            format.setRightMargin(right * scale);
    }
    if (const auto indent = styleNumber(style, QStringLiteral("text-indent")))
        format.setTextIndent(*indent * scale);
    if (const auto aligned = alignment(align, style))
        format.setAlignment(*aligned);
    return format;
}

void PdfMarkupConverter::startBlock(QTextBlockFormat blockFormat, const QTextCharFormat &charFormat) {
    // The flag makes the forced page break a one-time matter: the first block started gets it, and
    // later ones keep the policy they came with. The format is taken by value so it can be changed
    // here.
    if (m_options.pageBreakBeforeFirst && !m_firstBlockStarted) {
        blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        m_firstBlockStarted = true;
    }
    // Taking over an empty block avoids a blank line at the start of a fresh document. It also
    // means that an empty paragraph followed by another one leaves a single block.
    if (m_paragraphEmpty && canReuseBlock(m_cursor)) {
        m_cursor.setBlockFormat(blockFormat);
        m_cursor.setBlockCharFormat(charFormat);
        // The block's character format covers the block itself; this call sets the format the
        // cursor uses for what is typed next.
        m_cursor.setCharFormat(charFormat);
    } else {
        m_cursor.insertBlock(blockFormat, charFormat);
    }
    m_inParagraph = true;
    m_paragraphEmpty = true;
}

PdfCharStyle PdfMarkupConverter::tagStyle(const HtmlAttributes &attributes) const {
    // The style attribute has priority: face, color and size are read only for properties it left
    // unset.
    PdfCharStyle style = PdfCharStyle::fromStyleText(attributes.value(u"style"));
    if (!style.fontName && attributes.has(u"face")) {
        const QString face = trimQuotes(attributes.value(u"face"));
        if (!face.isEmpty())
            style.fontName = face;
    }
    if (!style.color && attributes.has(u"color"))
        style.color = hexColour(attributes.value(u"color"));
    if (!style.fontSize && attributes.has(u"size")) {
        bool ok = false;
        const double size = attributes.value(u"size").trimmed().toDouble(&ok);
        if (ok)
            style.fontSize = size;
    }
    return style;
}

void PdfMarkupConverter::pushStyle(const QString &tag, const PdfCharStyle &style) {
    // Each stack entry is a complete merge of everything around it, so currentStyle needs only the
    // last one. For a bold element inside an italic one, the entry holds both.
    PdfCharStyle merged = currentStyle();
    if (style.bold)
        merged.bold = style.bold;
    if (style.italic)
        merged.italic = style.italic;
    if (style.underline)
        merged.underline = style.underline;
    if (style.fontName)
        merged.fontName = style.fontName;
    if (style.fontSize)
        merged.fontSize = style.fontSize;
    if (style.color)
        merged.color = style.color;
    // Both lists grow together, which keeps m_styles exactly one entry longer than m_styledTags;
    // the extra one is the base style.
    m_styles.append(merged);
    m_styledTags.append(tag);
}

void PdfMarkupConverter::pushTagStyle(const QString &tag, const HtmlAttributes &attributes) {
    pushStyle(tag, tagStyle(attributes));
}

void PdfMarkupConverter::startTag(const QString &name, const HtmlAttributes &attributes) {
    // Skipped containers are counted before the depth test, so that nested ones balance with their
    // closing tags in endTag.
    if (isSkippedContainer(name)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    const QString style = attributes.value(u"style");
    if (name == QLatin1String("body")) {
        const PdfCharStyle body = tagStyle(attributes);
        // The body style goes into the base entry instead of being pushed, so it has no closing
        // tag to wait for and stays for the rest of the conversion. Entries already on the stack
        // are not updated.
        PdfCharStyle &base = m_styles.first();
        if (body.bold)
            base.bold = body.bold;
        if (body.italic)
            base.italic = body.italic;
        if (body.underline)
            base.underline = body.underline;
        if (body.fontName)
            base.fontName = body.fontName;
        if (body.fontSize)
            base.fontSize = body.fontSize;
        if (body.color)
            base.color = body.color;
    } else if (name == QLatin1String("p")) {
        // A paragraph with this colour in its style is dropped unless includeAuthorNotes is set.
        // Its style is still pushed, because the closing tag pops one entry; without the push it
        // could remove that of an enclosing element with the same name.
        if (!m_options.includeAuthorNotes && style.contains(QLatin1String("#fff3cd"), Qt::CaseInsensitive)) {
            m_skipParagraph = true;
            pushTagStyle(name, attributes);
            return;
        }
        const QTextBlockFormat format = paragraphFormat(style, attributes.value(u"align"), true);
        pushTagStyle(name, attributes);
        startBlock(format, currentStyle().toCharFormat());
    } else if (isHeadingTag(name)) {
        // Headings ignore side margins and get no size or weight from their level; their look
        // comes from their attributes and the enclosing styles.
        const QTextBlockFormat format = paragraphFormat(style, attributes.value(u"align"), false);
        pushTagStyle(name, attributes);
        startBlock(format, currentStyle().toCharFormat());
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        // Each list has its own counter, so a nested ordered list starts at 1 and the outer one
        // resumes its count afterwards.
        m_lists.append(OpenList{name == QLatin1String("ol"), 0});
    } else if (name == QLatin1String("li")) {
        QTextBlockFormat format;
        format.setTopMargin(0);
        format.setBottomMargin(0);
        format.setLeftMargin(18 * m_options.scale);
        pushTagStyle(name, attributes);
        const QTextCharFormat charFormat = currentStyle().toCharFormat();
        startBlock(format, charFormat);
        // Markers are plain text, not Qt lists. The counter is raised before use, so the first
        // ordered item reads "1. " and the second "2. "; an item outside any list gets the dash.
        QString marker = QStringLiteral("- ");
        if (!m_lists.isEmpty() && m_lists.last().ordered)
            marker = QStringLiteral("%1. ").arg(++m_lists.last().items);
        else if (!m_lists.isEmpty())
            ++m_lists.last().items;
        m_cursor.insertText(marker, charFormat);
        m_paragraphEmpty = false;
    } else if (name == QLatin1String("div") || name == QLatin1String("span") || name == QLatin1String("font")) {
        pushTagStyle(name, attributes);
    } else if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        PdfCharStyle set;
        set.bold = true;
        pushStyle(name, set);
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        PdfCharStyle set;
        set.italic = true;
        pushStyle(name, set);
    } else if (name == QLatin1String("u")) {
        PdfCharStyle set;
        set.underline = true;
        pushStyle(name, set);
    } else if (name == QLatin1String("br")) {
        if (!m_skipParagraph) {
            if (!m_inParagraph) {
                QTextBlockFormat format;
                startBlock(format, currentStyle().toCharFormat());
            }
            // U+2028 breaks the line within the same block, so the paragraph's margins and
            // first-line indent are not applied again.
            m_cursor.insertText(QString(QChar(0x2028)), currentStyle().toCharFormat());
            m_paragraphEmpty = false;
        }
    } else if (name == QLatin1String("img")) {
        if (m_skipParagraph)
            return;
        // Lower-cased to match the keys of inlineImages. A picture without an id, without an entry
        // or with an unresolved one prints nothing.
        const QString placement = attributes.value(u"lk-img-uuid").toLower();
        if (placement.isEmpty())
            return;
        const auto it = m_options.inlineImages.constFind(placement);
        if (it == m_options.inlineImages.constEnd() || it->unresolved())
            return;
        embedInlineImage(*it);
    }
}

void PdfMarkupConverter::endTag(const QString &name) {
    if (isSkippedContainer(name)) {
        // Clamped at zero: a stray closing tag would otherwise leave -1, and the next skipped
        // container would only bring the depth to 0 and let its content print.
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (name == QLatin1String("p") || isHeadingTag(name)) {
        m_skipParagraph = false;
        m_inParagraph = false;
        m_paragraphEmpty = true;
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (!m_lists.isEmpty())
            m_lists.removeLast();
    } else if (name == QLatin1String("li")) {
        m_inParagraph = false;
        m_paragraphEmpty = true;
    }
    // Pops only when the innermost styled tag has this name, so a stray closing tag, or one like
    // "ul" that pushed nothing, changes no style. The base entry has no tag and is never removed,
    // which keeps currentStyle valid.
    if (!m_styledTags.isEmpty() && m_styledTags.last() == name) {
        m_styledTags.removeLast();
        m_styles.removeLast();
    }
}

void PdfMarkupConverter::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph || text.isEmpty())
        return;
    // White space between blocks must not open a paragraph, or the gaps between tags would print
    // as empty lines.
    if (!m_inParagraph) {
        if (stripSpace(text).isEmpty())
            return;
        QTextBlockFormat format;
        format.setTopMargin(0);
        format.setBottomMargin(0);
        startBlock(format, currentStyle().toCharFormat());
    }
    // Line breaks in markup text are white space; only <br> breaks a line.
    QString written = text;
    // insertText would turn a line feed into a new block.
    written.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_cursor.insertText(written, currentStyle().toCharFormat());
    m_paragraphEmpty = false;
}

void PdfMarkupConverter::embedInlineImage(const InlineImageMatch &match) {
    const QByteArray bytes = match.imageBytes();
    if (bytes.isEmpty())
        return;
    QImage image;
    if (!image.loadFromData(bytes))
        return;
    // At least one pixel each way, because scaling to an empty size gives a null image.
    const qint64 width = std::max<qint64>(1, match.displayWidthPx().value_or(image.width()));
    const qint64 height = std::max<qint64>(1, match.displayHeightPx().value_or(image.height()));
    const QImage scaled =
        image.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return;
    // The block is opened only after the picture has loaded and scaled, so a failed one leaves no
    // empty paragraph behind.
    if (!m_inParagraph) {
        QTextBlockFormat format;
        startBlock(format, currentStyle().toCharFormat());
    }
    // The name is built from the placement, not the picture, so one picture placed twice at
    // different sizes keeps two separate resources.
    const QString name = QStringLiteral("larkspan-image:") + match.placementUuid;
    m_cursor.document()->addResource(QTextDocument::ImageResource, QUrl(name), scaled);
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(double(width));
    format.setHeight(double(height));
    m_cursor.insertImage(format);
    m_paragraphEmpty = false;
}

} // namespace larkspan
