/*
 * Emits clicked() first, so listeners run before the cursor moves.
 */
#include "gui/planning/timelineordinaledit.h"

namespace larkspan {

void TimelineOrdinalEdit::mousePressEvent(QMouseEvent *event) {
    emit clicked();
    QLineEdit::mousePressEvent(event);
}

} // namespace larkspan
