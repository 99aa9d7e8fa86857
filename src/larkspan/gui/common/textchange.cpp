/*
 * Narrows an edit to the characters that really differ, by trimming the common prefix first and
 * the common suffix after it.
 */
#include "gui/common/textchange.h"

#include <algorithm>

namespace larkspan {

TextChange TextChange::within(const QString &before, const QString &afterWindow, int position, int removed) {
    const int beforeSize = int(before.size());
    // A report reaching past the old text is cut to it: with 5 characters, position 4 and removed
    // 3 become 4 and 1.
    position = std::clamp(position, 0, beforeSize);
    removed = std::clamp(removed, 0, beforeSize - position);
    int start = 0;
    int oldEnd = removed;
    int newEnd = int(afterWindow.size());
    while (start < oldEnd && start < newEnd && before.at(position + start) == afterWindow.at(start))
        ++start;
    while (oldEnd > start && newEnd > start && before.at(position + oldEnd - 1) == afterWindow.at(newEnd - 1)) {
        --oldEnd;
        --newEnd;
    }
    return TextChange{position + start, oldEnd - start, newEnd - start};
}

TextChange TextChange::between(const QString &before, const QString &after) {
    const int oldSize = int(before.size());
    const int newSize = int(after.size());
    int start = 0;
    while (start < oldSize && start < newSize && before.at(start) == after.at(start))
        ++start;
    int oldEnd = oldSize;
    int newEnd = newSize;
    // Stopping at `start` keeps the suffix from reusing prefix characters: "aa" to "aaa" gives
    // position 2, removed 0, added 1.
    while (oldEnd > start && newEnd > start && before.at(oldEnd - 1) == after.at(newEnd - 1)) {
        --oldEnd;
        --newEnd;
    }
    return TextChange{start, oldEnd - start, newEnd - start};
}

} // namespace larkspan
