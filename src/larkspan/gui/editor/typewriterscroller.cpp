/*
 * Keeps the line being written at one height in the viewport and lays a grey band over it. Margins
 * on the document's root frame give the text room to reach that row, and the scroll bar then
 * brings the caret there. There is one flag for the editor and one for focus mode; isActive picks
 * the one that counts now. syncActions loads the flags from the settings, and a toggle sets its
 * flag, stores it, then brings padding, band, tokens box and node view into line.
 */
#include "gui/editor/typewriterscroller.h"

#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/editor/resizableimagetextedit.h"
#include "services/store/settingsservice.h"

#include <QAction>
#include <QCheckBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTimer>
#include <cmath>
#include <cstdlib>

namespace larkspan {

namespace {

bool readFlag(SettingsService &settings, const char *key) {
    return settings.valueOr(QString::fromLatin1(key), false);
}

const QString TOKENS_TIP_TYPEWRITER = QStringLiteral(
    "Show Text & Images is disabled while Typewriter Scroll is on -- tokens render as raw markup so the "
    "writing-row band stays clean.  Toggle Typewriter Scroll off (View menu) to re-enable.");
const QString TOKENS_TIP = QStringLiteral(
    "Checked (Show Text & Images): citations render as chips, <<\u2026>> merge tokens resolve to their values, and "
    "[[img:\u2026]] tokens render as the actual images.  Unchecked (Show Tokens): show the raw [[cite:\u2026]], "
    "<<\u2026>>, and [[img:\u2026]] markup with blue underlines.  Tokens are protected from accidental edits in both "
    "modes.");

} // namespace

TypewriterScroller::TypewriterScroller(Context context, QObject *parent) : QObject(parent), m(context) {}

// Without the hook the window counts as not in focus mode, and the editor's flag decides.
bool TypewriterScroller::isActive() const {
    const bool focus = hooks.inFocusMode && hooks.inFocusMode();
    return focus ? m_focusFlag : m_editorFlag;
}

// Checks only for a read-only editor; whether the mode is on is left to the callers.
void TypewriterScroller::doScroll() {
    ResizableImageTextEdit &editor = m.contentEdit;
    if (editor.isReadOnly())
        return;
    const int height = editor.viewport()->height();
    const int target = writingRow(height);
    QTextFrame *root = editor.document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    bool changed = false;
    // The bottom margin fills the space below the writing row, so even the last line can be
    // scrolled up to it. With a height of 600 and a row at 240 it is 360.
    const int bottom = height - target;
    if (std::abs(int(format.bottomMargin()) - bottom) > MARGIN_SLACK) {
        format.setBottomMargin(bottom);
        changed = true;
    }
    // With top padding the first line can come down to the row as well. Without it the opening
    // lines sit higher, since the scroll bar cannot go below its minimum.
    const int top = m_topPadding ? target : 0;
    if (std::abs(int(format.topMargin()) - top) > MARGIN_SLACK) {
        format.setTopMargin(top);
        changed = true;
    }
    // Setting a frame format changes the document and lays it out again, so it is done only when a
    // margin is off by more than the slack.
    if (changed) {
        const bool was = m.updatingUi;
        m.updatingUi = true;
        root->setFrameFormat(format);
        m.updatingUi = was;
    }
    // Read after the margins are set, because they move the caret's line.
    const QRect caret = editor.cursorRect(editor.textCursor());
    QScrollBar *bar = editor.verticalScrollBar();
    // With the bar at 500, the caret at 310 and the row at 240, the bar goes to 570. The scroll
    // bar keeps the value within its range.
    bar->setValue(bar->value() + caret.top() - target);
}

void TypewriterScroller::scheduleScroll() {
    QTimer::singleShot(0, this, [this] { doScroll(); });
}

void TypewriterScroller::clearPadding() {
    // Back to the document's own margin: a node that never had padding is
    // left untouched, so loading it changes nothing that a save would see.
    QTextDocument &document = *m.contentEdit.document();
    QTextFrame *root = document.rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const qreal margin = document.documentMargin();
    if (format.topMargin() == margin && format.bottomMargin() == margin)
        return;
    format.setTopMargin(margin);
    format.setBottomMargin(margin);
    // The old value is put back afterwards, so a caller that had already raised the flag still
    // finds it raised.
    const bool was = m.updatingUi;
    m.updatingUi = true;
    root->setFrameFormat(format);
    m.updatingUi = was;
}

void TypewriterScroller::syncPaddingForContext() {
    if (isActive())
        doScroll();
    else
        clearPadding();
}

void TypewriterScroller::ensureBand() {
    if (m_band)
        return;
    // A widget, not an extra selection: a full-width selection only reaches
    // rightwards from the caret and leaves centred text half covered.
    m_band = new QWidget(m.contentEdit.viewport());
    m_band->setObjectName(QStringLiteral("typewriterBand"));
    m_band->setStyleSheet(QStringLiteral("background: rgba(180, 180, 180, 90);"));
    // The band lies over the text, so clicks have to pass through it to the editor.
    m_band->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_band->hide();
    // Connected here because this part runs only when the band is made; the band then stays on the
    // caret's line as the view scrolls.
    connect(m.contentEdit.verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TypewriterScroller::updateLineHighlight);
}

void TypewriterScroller::updateLineHighlight() {
    ensureBand();
    if (!isActive() || m.contentEdit.isReadOnly()) {
        m_band->hide();
        return;
    }
    // The caret's rectangle is in viewport coordinates, and so is the band's geometry as a child
    // of the viewport.
    const QRect caret = m.contentEdit.cursorRect();
    m_band->setGeometry(0, caret.top(), m.contentEdit.viewport()->width(), caret.height());
    m_band->show();
    m_band->raise();
}

void TypewriterScroller::applyTokensCheckboxEnabledState() {
    if (!m.tokensCheckBox)
        return;
    const bool active = isActive();
    m.tokensCheckBox->setEnabled(m.manuscript.isOpen() && !active);
    m.tokensCheckBox->setToolTip(active ? TOKENS_TIP_TYPEWRITER : TOKENS_TIP);
}

void TypewriterScroller::afterNodeLoad() {
    // The scroll waits for the next turn of the event loop, while padding is cleared at once.
    if (!m.contentEdit.isReadOnly() && isActive())
        scheduleScroll();
    else
        clearPadding();
}

bool TypewriterScroller::handleWheel(int angleDeltaY) {
    if (!isActive() || m.contentEdit.isReadOnly())
        return false;
    // The wheel moves the caret by lines; the view follows the caret, never the wheel.
    if (angleDeltaY != 0) {
        // A usual wheel notch is 120 units: 240 moves two lines, and a small step of 30 still
        // moves one.
        const int lines = std::max(1, std::abs(angleDeltaY) / 120);
        QTextCursor cursor = m.contentEdit.textCursor();
        cursor.clearSelection();
        cursor.movePosition(angleDeltaY > 0 ? QTextCursor::Up : QTextCursor::Down, QTextCursor::MoveAnchor, lines);
        m.contentEdit.setTextCursor(cursor);
    }
    // True even for a delta of zero: while the mode is on, no wheel event is left to scroll the
    // view.
    return true;
}

void TypewriterScroller::handleMousePress() {
    if (isActive())
        m_mousePressed = true;
}

void TypewriterScroller::handleMouseRelease() {
    // Only a press seen while the mode was on leads to a scroll. Waiting for the release keeps the
    // text from moving under a held button.
    if (!m_mousePressed)
        return;
    m_mousePressed = false;
    scheduleScroll();
}

void TypewriterScroller::syncActions() {
    m_editorFlag = readFlag(m.settings, "typewriter_scroll_editor");
    m_focusFlag = readFlag(m.settings, "typewriter_scroll_focus");
    m_topPadding = readFlag(m.settings, "typewriter_scroll_top_padding");
    for (auto [action, flag] : {std::pair{m.editorAction, m_editorFlag}, std::pair{m.focusAction, m_focusFlag}}) {
        if (!action)
            continue;
        // Without the blocker, setting the check mark would send the action's signals as if the
        // user had switched it.
        const QSignalBlocker blocker(action);
        action->setChecked(flag);
    }
    // Padding goes only when both modes are off; with one still on, this leaves the margins as
    // they are.
    if (!m_editorFlag && !m_focusFlag)
        clearPadding();
    applyTokensCheckboxEnabledState();
}

void TypewriterScroller::storeFlag(const char *key, bool value) {
    try {
        m.settings.setManuscript(QString::fromLatin1(key), value);
    } catch (const std::exception &error) {
        // The switch holds for the session all the same.
        showWindowStatusError(&m.contentEdit, QStringLiteral("The typewriter switch could not be saved"), error);
    }
}

void TypewriterScroller::afterToggle() {
    // Margins come first, since the band is placed by the caret's position after they have moved
    // the text.
    syncPaddingForContext();
    updateLineHighlight();
    applyTokensCheckboxEnabledState();
    // Shown again as markup, or in the resolved view when the mode went off.
    if (hooks.reloadNode) {
        try {
            hooks.reloadNode();
        } catch (const std::exception &error) {
            // The node keeps its current view.
            showWindowStatusError(&m.contentEdit, QStringLiteral("The node could not be shown again"), error);
        }
    }
}

void TypewriterScroller::toggleEditor(bool checked) {
    // Without an open book the switch cannot change: the action is set back to the flag it had,
    // silently, so that this slot is not entered again.
    if (!m.manuscript.isOpen()) {
        if (m.editorAction) {
            const QSignalBlocker blocker(m.editorAction);
            m.editorAction->setChecked(m_editorFlag);
        }
        return;
    }
    // Set before saving, so the mode changes even if the store fails, and afterToggle already sees
    // the new value.
    m_editorFlag = checked;
    storeFlag("typewriter_scroll_editor", checked);
    afterToggle();
}

void TypewriterScroller::toggleFocus(bool checked) {
    if (!m.manuscript.isOpen()) {
        if (m.focusAction) {
            const QSignalBlocker blocker(m.focusAction);
            m.focusAction->setChecked(m_focusFlag);
        }
        return;
    }
    m_focusFlag = checked;
    storeFlag("typewriter_scroll_focus", checked);
    afterToggle();
}

void TypewriterScroller::toggleContextual() {
    if (!m.manuscript.isOpen())
        return;
    const bool focus = hooks.inFocusMode && hooks.inFocusMode();
    QAction *action = focus ? m.focusAction : m.editorAction;
    // Worked out from the flag, not from the action, which may be absent.
    const bool value = !(focus ? m_focusFlag : m_editorFlag);
    if (action) {
        // The toggle is called directly below; an unblocked signal from the action could run it a
        // second time.
        const QSignalBlocker blocker(action);
        action->setChecked(value);
    }
    if (focus)
        toggleFocus(value);
    else
        toggleEditor(value);
}

} // namespace larkspan
