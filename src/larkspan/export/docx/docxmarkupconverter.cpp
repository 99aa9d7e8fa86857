/*
 * Walks stored HTML token by token and writes it into a Word document as paragraphs, runs, fields
 * and pictures. Tags open paragraphs and stack character formats, and text becomes runs in the
 * format on top of the stack. A position counter advances with the visible characters, and an
 * index entry goes in where the counter meets the start of the next hit. measure() drives the same
 * callbacks without writing and then puts the state back, so it may run before convert() on one
 * object. Both passes must count positions alike, or hits found on the measured text land in the
 * wrong place.
 */
#include "export/docx/docxmarkupconverter.h"

#include "export/exportrun.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

// The key is the address of the literal, not its text, so callers must pass string literals. The
// case option counts only when a pattern is first compiled. Use the returned reference at once,
// because a later insert may move the entries of the hash.
const QRegularExpression &re(const char *pattern, bool caseInsensitive) {
    // One compiled pattern per literal, kept for the program's life.
    static thread_local QHash<const char *, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, QRegularExpression(QString::fromLatin1(pattern),
                                                      caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                                      : QRegularExpression::NoPatternOption));
    return *it;
}

// The patterns below capture digits and dots loosely, so a text such as "1.2.3" can arrive here;
// it fails to convert and counts as not set.
std::optional<double> number(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Accepts six hex digits with or without one leading "#". Short forms such as "#fff" and colour
// names give nothing, which leaves the colour unset.
std::optional<QColor> hexColour(QString text) {
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{6}$"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return QColor(QLatin1Char('#') + text);
}

QString trimQuotes(QString text) {
    text = text.trimmed();
    while (!text.isEmpty() && (text.front() == QLatin1Char('\'') || text.front() == QLatin1Char('"')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char('\'') || text.back() == QLatin1Char('"')))
        text.chop(1);
    return text.trimmed();
}

bool isHeadingTag(const QString &name) {
    return name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6');
}

// Word calls justified text "both". A value outside these four gives an empty string, which the
// callers take as "no alignment set".
QString wordAlignment(const QString &value) {
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("center"))
        return QStringLiteral("center");
    if (v == QLatin1String("right"))
        return QStringLiteral("right");
    if (v == QLatin1String("justify"))
        return QStringLiteral("both");
    if (v == QLatin1String("left"))
        return QStringLiteral("left");
    return {};
}

} // namespace

// The document and the run are held by reference and must outlive the converter.
DocxMarkupConverter::DocxMarkupConverter(DocxDocument &document, ExportRun &run, Options options)
    : m_document(document), m_run(run), m_options(std::move(options)) {}

// The term a"b gives the instruction XE "a\"b"; without the backslash the quote inside the term
// would end it early.
QString DocxMarkupConverter::xeInstruction(const QString &term) {
    QString escaped = term;
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("XE \"%1\"").arg(escaped);
}

// Resets the style stack but not the position, the next hit or the open lists. Those must be in
// their starting state, either from construction or from the reset at the end of measure().
void DocxMarkupConverter::convert(const QString &html) {
    m_measuring = false;
    m_styles = {CharStyle{}};
    HtmlTokenizer::tokenize(html, *this);
}

QString DocxMarkupConverter::measure(const QString &html) {
    m_measuring = true;
    m_written.clear();
    m_styles = {CharStyle{}};
    // The hits are set aside while measuring. With an empty list the loop in text() never reaches
    // the code that writes index fields, which would otherwise touch the document.
    const QList<ExportIndexHit> hits = std::exchange(m_options.hits, {});
    HtmlTokenizer::tokenize(html, *this);
    m_options.hits = hits;
    // Back to the start, so convert() can follow on the same object.
    m_skipDepth = 0;
    m_paragraph = nullptr;
    m_hasParagraph = false;
    m_styledTags.clear();
    m_lists.clear();
    m_position = 0;
    m_emitted = m_pendingBoundary = m_pendingSpace = m_skipParagraph = false;
    m_nextHit = 0;
    m_measuring = false;
    return m_written;
}

// Before the first written character a boundary counts for nothing, so the text starts at position
// 0 however many empty blocks come first.
void DocxMarkupConverter::markBoundary() {
    if (m_emitted)
        m_pendingBoundary = true;
}

// While measuring there is no node to write to, so m_hasParagraph, not m_paragraph, tells whether
// a paragraph is open. Code that uses m_paragraph has to be kept out of the measuring pass.
void DocxMarkupConverter::newParagraph(const QString &styleId) {
    m_hasParagraph = true;
    m_paragraph = m_measuring ? nullptr : m_document.addParagraph(styleId);
}

namespace {

// What one style attribute says about characters. Stored markup repeats a
// few style texts thousands of times, so each is read once.
struct StyleEffect {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<QColor> colour;
    QString font;
    std::optional<double> sizePt;
};

// The flags can only switch a format on. "font-weight: normal" sets nothing here, and parseStyle()
// ORs the flags into the inherited style.
StyleEffect readStyle(const QString &style) {
    StyleEffect effect;
    if (re(R"(font-weight\s*:\s*(600|700|bold))", true).match(style).hasMatch())
        effect.bold = true;
    if (re(R"(font-style\s*:\s*italic)", true).match(style).hasMatch())
        effect.italic = true;
    if (re(R"(text-decoration[^;]*underline)", true).match(style).hasMatch())
        effect.underline = true;
    if (re(R"(text-decoration[^;]*line-through)", true).match(style).hasMatch())
        effect.strike = true;
    // "color" on its own, never the tail of background-color.
    const QRegularExpressionMatch colour = re(R"((?<![\w-])color\s*:\s*#([0-9a-fA-F]{6}))", false).match(style);
    if (colour.hasMatch())
        effect.colour = QColor(QLatin1Char('#') + colour.captured(1));
    const QRegularExpressionMatch family = re(R"(font-family\s*:\s*'?([^;'"]+)'?)", false).match(style);
    if (family.hasMatch() && !trimQuotes(family.captured(1)).isEmpty())
        effect.font = trimQuotes(family.captured(1));
    // Only sizes in points are read: "font-size: 12pt" gives 12, while a size in px leaves the
    // font size unset.
    const QRegularExpressionMatch size = re(R"(font-size\s*:\s*([\d.]+)pt)", false).match(style);
    if (size.hasMatch())
        if (const auto points = number(size.captured(1)); points && *points > 0)
            effect.sizePt = points;
    return effect;
}

// The reference points into the cache and holds until the next insert or clear, so parseStyle()
// copies what it needs before another style is looked up. The cache is emptied once it holds more
// than 4096 texts, which bounds its memory.
const StyleEffect &styleEffect(const QString &style) {
    static thread_local QHash<QString, StyleEffect> cache;
    auto it = cache.constFind(style);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() > 4096)
        cache.clear();
    return *cache.insert(style, readStyle(style));
}

// What one paragraph style says about the layout, read once per style text.
struct LayoutEffect {
    QString alignment;
    std::optional<double> left;
    std::optional<double> right;
    std::optional<double> firstLine;
};

const LayoutEffect &layoutEffect(const QString &style) {
    static thread_local QHash<QString, LayoutEffect> cache;
    auto it = cache.constFind(style);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() > 4096)
        cache.clear();
    LayoutEffect effect;
    const QRegularExpressionMatch align = re(R"(text-align\s*:\s*(\w+))", true).match(style);
    if (align.hasMatch())
        effect.alignment = wordAlignment(align.captured(1));
    auto length = [&](const char *pattern) -> std::optional<double> {
        const QRegularExpressionMatch m = re(pattern, true).match(style);
        return m.hasMatch() ? number(m.captured(1)) : std::nullopt;
    };
    // The number is taken without its unit. "margin-left:48px; margin-right:0; text-indent:-20px"
    // gives left 48, no right indent and a first line of -20.
    effect.left = length(R"(margin-left\s*:\s*([-+]?[\d.]+))");
    effect.right = length(R"(margin-right\s*:\s*([-+]?[\d.]+))");
    effect.firstLine = length(R"(text-indent\s*:\s*([-+]?[\d.]+))");
    // A margin of zero or less counts as not set. The first-line value is kept as it is, since a
    // negative one is a hanging indent.
    if (effect.left && *effect.left <= 0)
        effect.left.reset();
    if (effect.right && *effect.right <= 0)
        effect.right.reset();
    return *cache.insert(style, effect);
}

} // namespace

// Starts from the enclosing style and adds to it, so nested tags accumulate: bold stays on inside
// an italic span, while a colour, font or size named by the inner style replaces the outer one.
DocxMarkupConverter::CharStyle DocxMarkupConverter::parseStyle(CharStyle base, const HtmlAttributes &attributes) {
    const QString style = attributes.value(u"style");
    if (!style.isEmpty()) {
        const StyleEffect &effect = styleEffect(style);
        base.bold = base.bold || effect.bold;
        base.italic = base.italic || effect.italic;
        base.underline = base.underline || effect.underline;
        base.strike = base.strike || effect.strike;
        if (effect.colour)
            base.colour = effect.colour;
        if (!effect.font.isEmpty())
            base.font = effect.font;
        if (effect.sizePt)
            base.sizePt = effect.sizePt;
    }
    // The legacy attributes fill in only what the style left unset.
    if (base.font.isEmpty() && attributes.has(u"face"))
        base.font = trimQuotes(attributes.value(u"face"));
    if (!base.colour && attributes.has(u"color"))
        base.colour = hexColour(attributes.value(u"color"));
    if (!base.sizePt && attributes.has(u"size"))
        if (const auto points = number(attributes.value(u"size").trimmed()); points && *points > 0)
            base.sizePt = points;
    return base;
}

// m_styles holds one entry more than m_styledTags: the base style at the bottom has no tag. Both
// lists must grow together, because endTag() shrinks them together.
void DocxMarkupConverter::pushStyle(const QString &tag, const HtmlAttributes &attributes) {
    m_styles.append(parseStyle(m_styles.last(), attributes));
    m_styledTags.append(tag);
}

void DocxMarkupConverter::pushCopy(const QString &tag, const std::function<void(CharStyle &)> &change) {
    CharStyle copy = m_styles.last();
    change(copy);
    m_styles.append(copy);
    m_styledTags.append(tag);
}

// An align attribute wins over text-align in the style. Headings pass false for indents, so their
// margins and first-line indent are not carried over.
void DocxMarkupConverter::applyParagraphLayout(const HtmlAttributes &attributes, bool indents) {
    if (m_measuring)
        return;
    const LayoutEffect &layout = layoutEffect(attributes.value(u"style"));
    QString alignment = wordAlignment(attributes.value(u"align"));
    if (alignment.isEmpty())
        alignment = layout.alignment;
    if (!alignment.isEmpty())
        m_document.setAlignment(m_paragraph, alignment);
    if (indents)
        m_document.setIndents(m_paragraph, layout.left, layout.right, layout.firstLine);
}

void DocxMarkupConverter::startTag(const QString &name, const HtmlAttributes &attributes) {
    if (name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script")) {
        // A depth rather than a flag, because a style element usually sits inside head: its end
        // tag brings the depth from 2 to 1, and the rest of the head stays skipped.
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (name == QLatin1String("body")) {
        // Changes the bottom entry instead of pushing one. Tags opened later copy it, so they
        // inherit the body's formats.
        m_styles.first() = parseStyle(m_styles.first(), attributes);
    } else if (name == QLatin1String("p")) {
        markBoundary();
        // A left-out note opens no paragraph, and m_skipParagraph keeps its text, breaks and
        // pictures out until the end tag. The style is still pushed below, so that the end tag
        // finds its entry to pop.
        if (!m_options.includeAuthorNotes && ExportRun::isAuthorNoteStyle(attributes.value(u"style"), true)) {
            m_skipParagraph = true;
            m_hasParagraph = false;
            m_paragraph = nullptr;
        } else {
            newParagraph();
            applyParagraphLayout(attributes, true);
        }
        pushStyle(name, attributes);
    } else if (isHeadingTag(name)) {
        markBoundary();
        newParagraph(QStringLiteral("Heading") + name.mid(1));
        applyParagraphLayout(attributes, false);
        pushStyle(name, attributes);
    } else if (name == QLatin1String("div") || name == QLatin1String("span") || name == QLatin1String("font")) {
        pushStyle(name, attributes);
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        // Bullet lists, and numbered lists while measuring, carry the id 0; it is not used, as
        // setNumbering() is called only for a numbered item in the writing pass.
        const bool numbered = name == QLatin1String("ol");
        // Each numbered list counts from 1 again.
        m_lists.append({numbered, numbered && !m_measuring ? m_document.newNumberedList() : 0});
    } else if (name == QLatin1String("li")) {
        markBoundary();
        // The innermost open list decides the kind of item. An item outside a list is written as a
        // bullet.
        const bool numbered = !m_lists.isEmpty() && m_lists.last().numbered;
        newParagraph(numbered ? QStringLiteral("ListNumber") : QStringLiteral("ListBullet"));
        if (numbered && !m_measuring)
            m_document.setNumbering(m_paragraph, m_lists.last().numId);
        pushStyle(name, attributes);
    } else if (name == QLatin1String("b") || name == QLatin1String("strong")) {
        pushCopy(name, [](CharStyle &s) { s.bold = true; });
    } else if (name == QLatin1String("i") || name == QLatin1String("em")) {
        pushCopy(name, [](CharStyle &s) { s.italic = true; });
    } else if (name == QLatin1String("u")) {
        pushCopy(name, [](CharStyle &s) { s.underline = true; });
    } else if (name == QLatin1String("s") || name == QLatin1String("del") || name == QLatin1String("strike")) {
        pushCopy(name, [](CharStyle &s) { s.strike = true; });
    } else if (name == QLatin1String("sub")) {
        pushCopy(name, [](CharStyle &s) { s.subscript = true; });
    } else if (name == QLatin1String("sup")) {
        pushCopy(name, [](CharStyle &s) { s.superscript = true; });
    } else if (name == QLatin1String("br")) {
        if (m_skipParagraph)
            return;
        markBoundary();
        // With a paragraph open this is a line break inside it. Between blocks it opens a
        // paragraph instead, which stays open for the text that follows.
        if (m_hasParagraph) {
            if (!m_measuring)
                m_document.addLineBreak(m_paragraph);
        } else {
            newParagraph();
        }
    } else if (name == QLatin1String("hr")) {
        // The rule gets a paragraph of its own, which does not become the open one.
        markBoundary();
        if (!m_measuring)
            m_document.addBottomBorder(m_document.addParagraph());
    } else if (name == QLatin1String("img")) {
        if (m_skipParagraph)
            return;
        const QString id = attributes.value(u"lk-img-uuid").toLower();
        // The lookup comes before a paragraph is opened, so a picture that is unknown or
        // unresolved leaves no empty paragraph behind.
        const auto it = m_options.images.constFind(id);
        if (id.isEmpty() || it == m_options.images.constEnd() || it->unresolved())
            return;
        if (!m_hasParagraph)
            newParagraph();
        embedPicture(*it);
    }
}

void DocxMarkupConverter::endTag(const QString &name) {
    if (name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script")) {
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (name == QLatin1String("p") || isHeadingTag(name)) {
        m_skipParagraph = false;
        m_hasParagraph = false;
        m_paragraph = nullptr;
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (!m_lists.isEmpty())
            m_lists.removeLast();
    } else if (name == QLatin1String("li")) {
        m_hasParagraph = false;
        m_paragraph = nullptr;
    }
    // Pops only when the innermost styled tag has this name, so a stray end tag leaves the stack
    // as it is. The size check keeps the base style, which runFormat() reads with last().
    if (!m_styledTags.isEmpty() && m_styledTags.last() == name) {
        m_styledTags.removeLast();
        if (m_styles.size() > 1)
            m_styles.removeLast();
    }
}

void DocxMarkupConverter::text(const QString &raw) {
    if (m_skipDepth > 0 || m_skipParagraph || raw.isEmpty())
        return;
    // What XML cannot hold never counts as written.
    const QString text = m_run.xmlSafe(raw);
    if (!m_hasParagraph) {
        // White space between blocks, such as the line break between two p elements, must not open
        // a paragraph.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
            return;
        newParagraph();
    }
    QString chunk;
    for (const QChar c : text) {
        // White space goes into the run unchanged but takes no position yet. It counts as one
        // position when the next visible character comes, even if it was spread over several
        // text() calls.
        if (c.isSpace()) {
            chunk += c;
            m_pendingSpace = true;
            continue;
        }
        // A boundary and white space together make one position. For "ab" in one paragraph and
        // "cd" in the next, a is 0, b is 1, the gap is 2 and c is 3.
        if (m_pendingBoundary || m_pendingSpace) {
            if (m_emitted) {
                ++m_position;
                if (m_measuring)
                    m_written += QLatin1Char(' ');
            }
            m_pendingBoundary = m_pendingSpace = false;
        }
        // The hits must be in ascending order, and each start must be the position of a character
        // written here: the loop waits for the hit at m_nextHit and does not skip one it has
        // missed. Several hits with the same start are written one after another.
        while (m_nextHit < m_options.hits.size() && m_options.hits[m_nextHit].start == m_position) {
            // The text so far must be written first, so that the index field stands directly
            // before the character where its term begins.
            flushChunk(chunk);
            const ExportIndexHit &hit = m_options.hits[m_nextHit];
            m_document.appendComplexField(m_paragraph, xeInstruction(m_run.xmlSafe(hit.term)));
            if (m_options.onHit)
                m_options.onHit(m_paragraph, hit);
            ++m_nextHit;
        }
        chunk += c;
        ++m_position;
        if (m_measuring)
            m_written += c;
        m_emitted = true;
    }
    flushChunk(chunk);
}

// "a<tab>b" becomes the run a, a tab and the run b. The chunk is written in the format now on top
// of the stack, so text() must flush before it returns and a tag can change that format.
void DocxMarkupConverter::flushChunk(QString &chunk) {
    if (chunk.isEmpty())
        return;
    if (!m_measuring) {
        // A tab character is Word's tab, not text inside a run.
        const QStringList pieces = chunk.split(QLatin1Char('\t'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                m_document.addTab(m_paragraph);
            if (!pieces[i].isEmpty())
                m_document.addRun(m_paragraph, pieces[i], runFormat());
        }
    }
    chunk.clear();
}

void DocxMarkupConverter::embedPicture(const InlineImageMatch &match) {
    // A picture with no display size known is shown at 400 by 300 pixels.
    const qint64 width = match.displayWidthPx().value_or(400);
    const qint64 height = match.displayHeightPx().value_or(300);
    if (m_measuring) {
        // A picture that will not be written must not take a position here, or the hits after it
        // would be shifted. Space or a boundary still pending is not settled by a picture in
        // either pass; it counts before the next visible character.
        if (!DocxDocument::canShowPicture(match.imageBytes()))
            return;
        m_written += QChar(0xFFFC);
        ++m_position;
        m_emitted = true;
        return;
    }
    // A picture a word processor cannot show is left out, as a missing one is.
    if (m_document.addInlinePicture(m_paragraph, match.imageBytes(), width * DocxDocument::EMU_PER_PIXEL,
                                    height * DocxDocument::EMU_PER_PIXEL, m_run.xmlSafe(match.altText()),
                                    match.image ? match.image->id : QString())) {
        ++m_position;
        m_emitted = true;
    }
}

DocxDocument::RunFormat DocxMarkupConverter::runFormat() const {
    const CharStyle &style = m_styles.last();
    DocxDocument::RunFormat format;
    format.bold = style.bold;
    format.italic = style.italic;
    format.underline = style.underline;
    format.strike = style.strike;
    format.subscript = style.subscript;
    format.superscript = style.superscript;
    format.colour = style.colour;
    // The font and size preset in the options win over what the markup says; the other formats
    // come from the markup.
    format.font = m_options.presetFont.isEmpty() ? style.font : m_options.presetFont;
    format.sizePt = m_options.presetSizePt ? m_options.presetSizePt : style.sizePt;
    return format;
}

} // namespace larkspan
