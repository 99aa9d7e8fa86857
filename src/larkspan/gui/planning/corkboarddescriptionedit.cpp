/*
 * Passes a focus loss to the base editor, then emits focusLost.
 */
#include "gui/planning/corkboarddescriptionedit.h"

namespace larkspan {

void CorkboardDescriptionEdit::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    emit focusLost();
}

} // namespace larkspan
