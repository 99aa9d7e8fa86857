/*
 * Turns the tokenizer's stream of tags and text into a list of finished paragraphs. Text collects
 * in one buffer, and a closing block tag or the end of a list item moves it on: straight to the
 * result, or first to the parts of the open item. Skipped containers and hidden author's notes are
 * kept out by a depth and a flag, which the handlers check before they touch the buffer.
 */
#include "export/text/plaintextextractor.h"

#include "export/exportrun.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

bool isSkippedContainer(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

} // namespace

PlainTextExtractor::PlainTextExtractor(bool includeAuthorNotes) : m_includeAuthorNotes(includeAuthorNotes) {}

QStringList PlainTextExtractor::extract(const QString &html, bool includeAuthorNotes) {
    PlainTextExtractor extractor(includeAuthorNotes);
    HtmlTokenizer::tokenize(html, extractor);
    return extractor.m_paragraphs;
}

// Only h1 to h6 pass the digit test, so "hr", also two characters long, goes on to its own branch.
bool PlainTextExtractor::isBlockTag(const QString &name) {
    if (name == QLatin1String("p"))
        return true;
    return name.size() == 2 && name[0] == QLatin1Char('h') && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('6');
}

void PlainTextExtractor::startTag(const QString &name, const HtmlAttributes &attributes) {
    if (isSkippedContainer(name)) {
        ++m_skipDepth;
        return;
    }
    if (m_skipDepth > 0)
        return;
    if (isBlockTag(name)) {
        m_buffer.clear();
        m_blockTag = name;
        // Notes are recognised by paragraph style, and only outside list items; the flag holds
        // until the paragraph's closing tag.
        if (name == QLatin1String("p") && !m_includeAuthorNotes && !m_inListItem &&
            ExportRun::isAuthorNoteStyle(attributes.value(u"style"), false))
            m_skipParagraph = true;
        return;
    }
    if (m_skipParagraph)
        return;
    if (name == QLatin1String("br")) {
        m_buffer += QLatin1Char('\n');
    } else if (name == QLatin1String("hr")) {
        m_paragraphs << QStringLiteral("---");
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        // A list inside an item ends the item's own text first, so that
        // text comes before the inner list and is not lost.
        if (m_inListItem)
            finishItem();
        m_lists.append(OpenList{name == QLatin1String("ol"), 0});
    } else if (name == QLatin1String("li")) {
        m_inListItem = true;
        m_itemParts.clear();
        m_buffer.clear();
    }
}

void PlainTextExtractor::endTag(const QString &name) {
    if (isSkippedContainer(name)) {
        // Kept from going below zero: at -1, the next opening tag would only bring the depth back
        // to 0 and its content would be written.
        m_skipDepth = std::max(0, m_skipDepth - 1);
        return;
    }
    if (m_skipDepth > 0)
        return;
    // Only the tag that opened the block ends it, so inside an h2 a stray closing p changes
    // nothing.
    if (name == m_blockTag) {
        if (!m_skipParagraph) {
            const QString paragraph = stripSpace(m_buffer);
            if (!paragraph.isEmpty())
                (m_inListItem ? m_itemParts : m_paragraphs) << paragraph;
        }
        m_skipParagraph = false;
        m_buffer.clear();
        m_blockTag = QStringLiteral("p");
        return;
    }
    if (m_skipParagraph)
        return;
    if (name == QLatin1String("li")) {
        finishItem();
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        if (!m_lists.isEmpty())
            m_lists.removeLast();
    }
}

// Joins the paragraphs of an item and any loose text after them with spaces, so two paragraphs "a"
// and "b" in a bulleted item give "• a b". When an inner list has already ended the item, the
// later closing tag finds nothing left to write.
void PlainTextExtractor::finishItem() {
    const QString rest = stripSpace(m_buffer);
    if (!rest.isEmpty())
        m_itemParts << rest;
    const QString item = stripSpace(m_itemParts.join(QLatin1Char(' ')));
    if (!item.isEmpty() && !m_lists.isEmpty()) {
        OpenList &list = m_lists.last();
        // The counter moves only for items with text, so an empty item between "a" and "b" still
        // gives "1. a" and "2. b". The item is added after arg, so a "%1" in its text is left
        // alone.
        if (list.ordered)
            m_paragraphs << QStringLiteral("%1. ").arg(++list.counter) + item;
        else
            m_paragraphs << QStringLiteral("\u2022 ") + item;
    }
    m_inListItem = false;
    m_itemParts.clear();
    m_buffer.clear();
}

void PlainTextExtractor::text(const QString &text) {
    if (m_skipDepth > 0 || m_skipParagraph)
        return;
    m_buffer += text;
}

} // namespace larkspan
