/*
 * Reduces HTML to plain text blocks as the tokenizer reports tags and text. Text pieces pile up
 * until a block tag, or the end of the input, makes flush join them into one block, with a mark
 * when a heading is open. A depth counter drops text inside skipped elements. toText is called
 * after feed; it joins the blocks, leaves out immediate repeats and applies the length cap.
 */
#include "services/research/htmltoplaintext.h"

#include "utils/htmltokenizer.h"

#include <QSet>

namespace larkspan {

namespace {

const QSet<QString> &skippedTags() {
    static const QSet<QString> tags{"nav",    "svg",    "form",   "aside",  "style",   "button",
                                    "footer", "header", "iframe", "script", "noscript"};
    return tags;
}

const QSet<QString> &blockTags() {
    static const QSet<QString> tags{"p",  "br", "h1", "h2",  "h3",  "h4",  "h5",
                                    "h6", "li", "tr", "div", "pre", "blockquote"};
    return tags;
}

// Gives 1 to 6 for "h1" to "h6" and 0 for others, so "hr" is no heading.
int headingDigit(const QString &name) {
    if (name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6'))
        return name[1].digitValue();
    return 0;
}

// Passes the tokenizer's calls on to the reader, dropping the attributes, which the conversion
// does not use.
class ReaderHandler : public HtmlTokenHandler {
public:
    explicit ReaderHandler(HtmlToPlainText &reader) : m_reader(reader) {}
    void startTag(const QString &name, const HtmlAttributes &) override { m_reader.startTag(name); }
    void endTag(const QString &name) override { m_reader.endTag(name); }
    void text(const QString &text) override { m_reader.text(text); }

private:
    HtmlToPlainText &m_reader;
};

} // namespace

void HtmlToPlainText::feed(const QString &html) {
    ReaderHandler handler(*this);
    HtmlTokenizer::tokenize(html, handler);
    // Text after the last block tag has nothing else to close it.
    flush();
}

void HtmlToPlainText::startTag(const QString &name) {
    if (skippedTags().contains(name)) {
        // A counter, not a flag: with a form inside a nav, text stays hidden until both have
        // closed.
        ++m_skipDepth;
        return;
    }
    // Flushing comes before the level is set, so text ahead of a heading is not marked as one.
    if (blockTags().contains(name))
        flush();
    if (const int level = headingDigit(name))
        m_headingLevel = level;
}

void HtmlToPlainText::endTag(const QString &name) {
    if (skippedTags().contains(name)) {
        // A stray end tag must not take the counter below zero, or the next skipped element would
        // only bring it back to zero and its text would show.
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    // Here the flush has to come before the level is cleared, or the heading would lose its mark.
    if (blockTags().contains(name))
        flush();
    if (headingDigit(name))
        m_headingLevel.reset();
}

// Pieces are trimmed here and joined with single spaces in flush, so "Hello <b>big</b> world"
// gives "Hello big world".
void HtmlToPlainText::text(const QString &text) {
    if (m_skipDepth > 0)
        return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        m_pieces.append(trimmed);
}

// Does nothing without pieces, so adjacent block tags make no empty blocks.
void HtmlToPlainText::flush() {
    if (m_pieces.isEmpty())
        return;
    QString block = m_pieces.join(QLatin1Char(' ')).trimmed();
    m_pieces.clear();
    if (block.isEmpty())
        return;
    // Levels 1 and 2 get "# ", levels 3 to 6 get "## ".
    if (m_headingLevel)
        block.prepend(*m_headingLevel <= 2 ? QStringLiteral("# ") : QStringLiteral("## "));
    m_blocks.append(block);
}

QString HtmlToPlainText::toText() const {
    QStringList kept;
    qint64 total = 0;
    for (const QString &block : m_blocks) {
        // Only neighbours are compared: A, A, B, A becomes A, B, A.
        if (!kept.isEmpty() && kept.constLast() == block)
            continue;
        kept.append(block);
        total += block.size() + 2;
        // The block that crosses the cap is kept whole and the marker follows it, so the text can
        // exceed MAX_CHARS. The 2 added per block counts the blank line between blocks.
        if (total > MAX_CHARS) {
            kept.append(QStringLiteral("[content truncated to first 50 000 characters]"));
            break;
        }
    }
    return kept.join(QStringLiteral("\n\n")).trimmed();
}

} // namespace larkspan
