#pragma once

#include <QString>

namespace larkspan {

// Where the panels and dialogs put a token into the text: at the content
// editor's caret, and in the resolved view into the stored markup, shown as
// a chip.
class TokenInserter {
public:
    virtual ~TokenInserter() = default;

    virtual void insertTokenAtCursor(const QString &token) = 0;
};

} // namespace larkspan
