#pragma once

#include <QString>

namespace larkspan {

// The real change behind a contentsChange report. Qt's report is not
// minimal (pastes, format changes and input methods name wider ranges than
// they alter), so the change is narrowed to what differs between the text
// before and after inside the reported range.
struct TextChange {
    int position = 0;
    int removed = 0;
    int added = 0;

    bool isEmpty() const { return removed == 0 && added == 0; }
    int removedEnd() const { return position + removed; }
    int delta() const { return added - removed; }

    // `before` is the whole text before the change; `afterWindow` the text
    // that now stands at [position, position + added) of Qt's report.
    static TextChange within(const QString &before, const QString &afterWindow, int position, int removed);
    // The narrowest change turning `before` into `after`, found from the
    // common prefix and suffix (used when Qt's report cannot be trusted).
    static TextChange between(const QString &before, const QString &after);
};

} // namespace larkspan
