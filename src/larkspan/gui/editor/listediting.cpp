/*
 * Adds and removes list formatting by moving paragraphs in and out of QTextList objects. The three
 * commands share leaveList, which frees a paragraph from its list before it joins another. Each
 * command makes its checks first and then puts its changes in one edit block, so that a single
 * undo reverts them.
 */
#include "gui/editor/listediting.h"

#include <QTextDocument>
#include <QTextList>

namespace larkspan {

namespace {

void leaveList(QTextBlock block) {
    if (QTextList *list = block.textList())
        list->remove(block);
    // The format is read after the removal because QTextList::remove adds the list's indent to the
    // paragraph's own; setting it to 0 takes that away again.
    QTextBlockFormat format = block.blockFormat();
    format.setIndent(0);
    QTextCursor(block).setBlockFormat(format);
}

// The block and every later item of its list, in list order.
QList<QTextBlock> itemsFrom(const QTextBlock &block) {
    QList<QTextBlock> items;
    QTextList *list = block.textList();
    if (!list)
        return items;
    const int from = list->itemNumber(block);
    for (int i = from; i < list->count(); ++i)
        items.append(list->item(i));
    return items;
}

} // namespace

bool ListEditing::isBulletStyle(QTextListFormat::Style style) {
    return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
           style == QTextListFormat::ListSquare;
}

bool ListEditing::toggle(const QTextCursor &range, QTextListFormat::Style style) {
    QTextDocument *document = range.document();
    if (!document)
        return false;
    const QTextBlock first = document->findBlock(range.selectionStart());
    const QTextBlock last = document->findBlock(range.selectionEnd());
    if (!first.isValid())
        return false;
    QList<QTextBlock> blocks;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        blocks.append(block);
        if (block == last)
            break;
    }
    // A single paragraph outside a list, or in a list of another style, is enough to make the
    // command switch the list on for the whole range.
    bool allInStyle = true;
    for (const QTextBlock &block : blocks)
        if (!block.textList() || block.textList()->format().style() != style)
            allInStyle = false;

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (allInStyle) {
        for (const QTextBlock &block : blocks)
            leaveList(block);
    } else {
        // Without a matching list just before the range, the first paragraph handled creates one
        // and the rest join it: three plain paragraphs become one list of three items.
        QTextList *target = nullptr;
        const QTextBlock before = first.previous();
        if (before.isValid() && before.textList() && before.textList()->format().style() == style)
            target = before.textList();
        for (const QTextBlock &block : blocks) {
            if (target && block.textList() == target)
                continue;
            if (block.textList())
                leaveList(block);
            if (target) {
                target->add(block);
            } else {
                QTextListFormat format;
                format.setStyle(style);
                format.setIndent(1);
                target = QTextCursor(block).createList(format);
            }
        }
    }
    cursor.endEditBlock();
    return true;
}

bool ListEditing::continueNumbering(const QTextBlock &block) {
    if (!block.isValid() || !block.textList())
        return false;
    QTextList *own = block.textList();
    QTextList *earlier = nullptr;
    // Plain paragraphs and items of the same list are stepped over. The first other list decides:
    // if its style differs the search ends there, even if a matching one stands further up.
    for (QTextBlock walk = block.previous(); walk.isValid(); walk = walk.previous()) {
        QTextList *list = walk.textList();
        if (!list || list == own)
            continue;
        if (list->format().style() != own->format().style())
            return false;
        earlier = list;
        break;
    }
    if (!earlier)
        return false;
    // Collected before the loop, since each removal shortens the list that the item numbers refer
    // to. Joining an earlier list that ends at 3 makes the paragraph number 4.
    const QList<QTextBlock> items = itemsFrom(block);
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    for (const QTextBlock &item : items) {
        leaveList(item);
        earlier->add(item);
    }
    cursor.endEditBlock();
    return true;
}

bool ListEditing::resetNumbering(const QTextBlock &block) {
    if (!block.isValid() || !block.textList())
        return false;
    // Copied before the items leave, because the paragraph has no list to ask afterwards.
    const QTextListFormat format = block.textList()->format();
    const QList<QTextBlock> items = itemsFrom(block);
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    for (const QTextBlock &item : items)
        leaveList(item);
    // Only style and indent are carried over, so the new list counts from its own beginning.
    QTextListFormat fresh;
    fresh.setStyle(format.style());
    fresh.setIndent(format.indent());
    QTextList *list = QTextCursor(items.first()).createList(fresh);
    for (qsizetype i = 1; i < items.size(); ++i)
        list->add(items.at(i));
    cursor.endEditBlock();
    return true;
}

} // namespace larkspan
