/*
 * Listens to the content editor and its viewport and passes their events to typewriter scrolling,
 * the context menu and the window's hooks. Nothing happens until install has run. Events continue
 * to Qt unless the scroller takes a wheel turn or a context menu was requested. Mouse events and
 * caret moves meet in the scroller's pressed state, which holds back scrolling while a button is
 * down.
 */
#include "gui/editor/editoreventfilter.h"

#include "gui/common/statuserror.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/spanannotationcommands.h"
#include "gui/editor/typewriterscroller.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <QWheelEvent>

namespace larkspan {

EditorEventFilter::EditorEventFilter(Context context, QObject *parent) : QObject(parent), m(context) {}

// Call this once: a second call would connect the caret signal again and run both slots twice per
// move. The viewport needs the filter too, because a scroll area receives its mouse and wheel
// events there.
void EditorEventFilter::install() {
    m.contentEdit.installEventFilter(this);
    m.contentEdit.viewport()->installEventFilter(this);
    connect(&m.contentEdit, &QTextEdit::cursorPositionChanged, this, &EditorEventFilter::onContentCursorMoved);
    connect(&m.contentEdit, &QTextEdit::cursorPositionChanged, &m.typewriter,
            &TypewriterScroller::updateLineHighlight);
}

bool EditorEventFilter::eventFilter(QObject *watched, QEvent *event) {
    QWidget *viewport = m.contentEdit.viewport();
    if (watched != &m.contentEdit && watched != viewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel:
        // angleDelta is in eighths of a degree, so one notch of a common wheel gives 120. A turn
        // the scroller handled stops here, or the editor would scroll as well.
        if (m.typewriter.handleWheel(static_cast<QWheelEvent *>(event)->angleDelta().y()))
            return true;
        break;
    case QEvent::Resize:
        // Editor and viewport both send resize events; acting on the viewport's alone avoids doing
        // the work twice.
        if (watched == viewport) {
            m.typewriter.updateLineHighlight();
            if (hooks.viewportResized)
                hooks.viewportResized();
        }
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && !m.contentEdit.isReadOnly() && hooks.leftPress) {
            // Positions are relative to the widget that got the event. With the viewport at (2, 2)
            // inside the editor, a press at (30, 40) on the editor becomes (28, 38).
            const QPoint pos = watched == viewport ? mouse->position().toPoint()
                                                   : viewport->mapFrom(&m.contentEdit, mouse->position().toPoint());
            hooks.leftPress(pos);
        }
        m.typewriter.handleMousePress();
        break;
    }
    case QEvent::MouseButtonRelease:
        m.typewriter.handleMouseRelease();
        break;
    case QEvent::ContextMenu:
        m.contextMenu.showFor(static_cast<QContextMenuEvent *>(event)->globalPos());
        // Consumed even when no menu came up, so the editor does not open its own.
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void EditorEventFilter::onContentCursorMoved() {
    const QTextCursor caret = m.contentEdit.textCursor();
    // Comes before the checks below, so the annotations panel follows the caret in read-only text
    // too.
    if (!caret.hasSelection() && !m.spans.lookup().isEmpty()) {
        try {
            m.spans.maybeJumpToSpanAnnotation(caret.position());
        } catch (const std::exception &error) {
            // The caret moves on regardless.
            showWindowStatusError(&m.contentEdit, QStringLiteral("The annotations panel could not follow the caret"),
                                  error);
        }
    }
    // An unset hook counts as an open manuscript.
    const bool manuscript = !hooks.hasManuscript || hooks.hasManuscript();
    if (m.updatingUi || !manuscript || m.contentEdit.isReadOnly())
        return;
    if (m.resolved.inResolvedView() && !m.resolved.chipMap().isEmpty() && !m.resolved.isRestoringTokens() &&
        !caret.hasSelection() && m.resolved.chipMap().endsAt(caret.position())) {
        // Text typed right behind a chip is prose, not a chip-coloured run.
        QTextCharFormat prose;
        // Merging changes only the properties set here, so bold or font size at the caret
        // survives.
        prose.setBackground(QColor(0, 0, 0, 0));
        prose.setFontItalic(false);
        const bool was = m.updatingUi;
        // Raised so that a caret signal sent during the merge stops at the check above instead of
        // merging again.
        m.updatingUi = true;
        m.contentEdit.mergeCurrentCharFormat(prose);
        m.updatingUi = was;
    }
    // Scrolling under a held button would move the text beneath the pointer and disturb a
    // selection being dragged.
    if (m.typewriter.mousePressed())
        return;
    if (m.typewriter.isActive())
        m.typewriter.scheduleScroll();
}

} // namespace larkspan
