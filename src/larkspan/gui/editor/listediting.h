#pragma once

#include <QTextBlock>
#include <QTextCursor>
#include <QTextListFormat>

namespace larkspan {

// The list commands of the editors as edits of a document: each is one
// edit block and says whether it changed anything.
class ListEditing {
public:
    // Bullet or numbered list on the paragraphs the range touches: off when
    // all of them are in a list of that style already; else they join the
    // list of that style right before them, or start a new one.
    static bool toggle(const QTextCursor &range, QTextListFormat::Style style);
    // Moves the paragraph and the rest of its list into the nearest earlier
    // list, when that list has the same style.
    static bool continueNumbering(const QTextBlock &block);
    // Starts a new list of the same style at the paragraph; the items before
    // it stay where they are.
    static bool resetNumbering(const QTextBlock &block);
    // Disc, circle and square are bullets; every other style is numbered.
    static bool isBulletStyle(QTextListFormat::Style style);
};

} // namespace larkspan
