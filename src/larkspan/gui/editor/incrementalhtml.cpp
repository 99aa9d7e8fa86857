#include "gui/editor/incrementalhtml.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>

#include <algorithm>

namespace larkspan {

namespace {

const QLatin1String BODY_END("</body></html>");
// Every paragraph of the body starts on a line of its own; escaped text never holds one.
const QLatin1String BLOCK_START("\n<");

// The paragraphs of an exported body, each with the line break before it;
// false when the body is not one such piece per paragraph.
bool splitBody(const QString &html, int blockCount, QString &head, QVector<QString> &blocks) {
    const int bodyOpen = html.indexOf(QLatin1String("<body"));
    const int headEnd = bodyOpen < 0 ? -1 : html.indexOf(QLatin1Char('>'), bodyOpen);
    if (headEnd < 0 || !html.endsWith(BODY_END))
        return false;
    head = html.left(headEnd + 1);
    const int end = int(html.size() - BODY_END.size());
    blocks.clear();
    blocks.reserve(blockCount);
    int from = headEnd + 1;
    if (html.mid(from, BLOCK_START.size()) != BLOCK_START)
        return false;
    while (from < end) {
        int next = html.indexOf(BLOCK_START, from + 1);
        if (next < 0 || next > end)
            next = end;
        blocks.append(html.mid(from, next - from));
        from = next;
    }
    return blocks.size() == blockCount;
}

// A paragraph the pieces cannot stand for alone: in a list or a table, or
// holding an image or another object.
bool standsAlone(const QTextBlock &block) {
    if (block.textList())
        return false;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().contains(QChar::ObjectReplacementCharacter))
            return false;
    return true;
}

} // namespace

IncrementalHtml::IncrementalHtml(QTextDocument &document, QObject *parent) : QObject(parent), m_document(document) {
    connect(&m_document, &QTextDocument::contentsChange, this, &IncrementalHtml::onContentsChange);
}

void IncrementalHtml::onContentsChange(int position, int, int charsAdded) {
    if (!m_valid)
        return;
    const QTextBlock first = m_document.findBlock(position);
    const QTextBlock last = m_document.findBlock(position + std::max(0, charsAdded - 1));
    // A paragraph added or removed, or an edit over two: start over.
    if (!first.isValid() || first != last || m_document.blockCount() != m_blocks.size()) {
        m_valid = false;
        return;
    }
    if (!m_dirty.contains(first.blockNumber()))
        m_dirty.append(first.blockNumber());
}

bool IncrementalHtml::sameDocumentFormats() const {
    return m_document.defaultFont() == m_defaultFont && m_document.rootFrame()->frameFormat() == m_rootFormat &&
           m_document.documentMargin() == m_documentMargin && m_document.indentWidth() == m_indentWidth;
}

QString IncrementalHtml::blockHtml(const QTextBlock &block) const {
    // The paragraph alone in a document of the same defaults exports as it does in the whole.
    QTextDocument scratch;
    scratch.setDefaultFont(m_document.defaultFont());
    scratch.setDocumentMargin(m_document.documentMargin());
    scratch.setIndentWidth(m_document.indentWidth());
    QTextCursor cursor(&scratch);
    cursor.setBlockFormat(block.blockFormat());
    cursor.setBlockCharFormat(block.charFormat());
    for (auto it = block.begin(); !it.atEnd(); ++it)
        cursor.insertText(it.fragment().text(), it.fragment().charFormat());
    const QString html = scratch.toHtml();
    QString head;
    QVector<QString> pieces;
    if (!splitBody(html, 1, head, pieces) || head != m_head)
        return {};
    return pieces.first();
}

bool IncrementalHtml::refreshDirty() {
    if (!m_valid || !sameDocumentFormats() || m_document.blockCount() != m_blocks.size() ||
        !m_document.rootFrame()->childFrames().isEmpty())
        return false;
    // Every paragraph whose revision moved must be one the edits named.
    int number = 0;
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next(), ++number)
        if (block.revision() != m_revisions.at(number) && !m_dirty.contains(number))
            return false;
    for (const int dirty : std::as_const(m_dirty)) {
        const QTextBlock block = m_document.findBlockByNumber(dirty);
        if (!block.isValid() || !standsAlone(block))
            return false;
        const QString html = blockHtml(block);
        if (html.isEmpty())
            return false;
        m_blocks[dirty] = html;
        m_revisions[dirty] = block.revision();
    }
    m_dirty.clear();
    return true;
}

void IncrementalHtml::rebuild(const QString &wholeHtml) {
    m_dirty.clear();
    m_valid = false;
    m_defaultFont = m_document.defaultFont();
    m_rootFormat = m_document.rootFrame()->frameFormat();
    m_documentMargin = m_document.documentMargin();
    m_indentWidth = m_document.indentWidth();
    if (!m_document.rootFrame()->childFrames().isEmpty() ||
        !splitBody(wholeHtml, m_document.blockCount(), m_head, m_blocks))
        return;
    m_revisions.clear();
    m_revisions.reserve(m_blocks.size());
    for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next())
        m_revisions.append(block.revision());
    m_valid = true;
}

void IncrementalHtml::seed(const QString &wholeHtml) { rebuild(wholeHtml); }

QString IncrementalHtml::html() {
    m_lastIncremental = refreshDirty();
    if (!m_lastIncremental) {
        const QString whole = m_document.toHtml();
        rebuild(whole);
        return whole;
    }
    qsizetype size = m_head.size() + BODY_END.size();
    for (const QString &block : std::as_const(m_blocks))
        size += block.size();
    QString html;
    html.reserve(size);
    html += m_head;
    for (const QString &block : std::as_const(m_blocks))
        html += block;
    html += BODY_END;
    return html;
}

} // namespace larkspan
