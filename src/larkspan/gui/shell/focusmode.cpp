/*
 * Strips the window down to the current view and puts it back afterwards, with a small floating
 * overlay for the word count and the exit button. Entering takes a snapshot of the layout before
 * anything is hidden, and leaving restores from it, so the snapshot must be taken while the normal
 * layout is showing. Changing view during focus mode therefore leaves the mode, switches and
 * enters again. The overlay's count comes from the live text in the content editor and from stored
 * counts or a hook elsewhere.
 */
#include "gui/shell/focusmode.h"

#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/windowconstants.h"
#include "gui/editor/editorarea.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

namespace larkspan {

namespace {

// A value outside the four cases gives an empty string, which the overlay takes as "no scope to
// show".
QString scopeOf(NodeType type) {
    switch (type) {
    case NodeType::MANUSCRIPT:
        return QStringLiteral("Manuscript");
    case NodeType::CHAPTER:
        return QStringLiteral("Chapter");
    case NodeType::SCENE:
        return QStringLiteral("Scene");
    case NodeType::SECTION:
        return QStringLiteral("Section");
    }
    return {};
}

} // namespace

FocusMode::FocusMode(FocusModeContext context, QObject *parent) : QObject(parent), m(context) {
    buildFocusOverlay();
    // The overlay is not placed in any layout of the central widget, so it has to be moved by hand
    // whenever that widget is resized.
    m.centralWidget.installEventFilter(this);
    // The count is live: unsaved typing counts, and so does every node change.
    connect(&m.contentEdit, &QTextEdit::textChanged, this, &FocusMode::updateFocusOverlayWordCount);
    connect(&m.selection, &NodeSelection::changed, this, &FocusMode::updateFocusOverlayWordCount);
}

// The overlay is built once, hidden, and reused each time focus mode is entered.
void FocusMode::buildFocusOverlay() {
    m_overlay = new QFrame(&m.centralWidget);
    m_overlay->setObjectName(QStringLiteral("FocusOverlay"));
    m_overlay->setStyleSheet(QStringLiteral(
        "#FocusOverlay { background: rgba(30, 30, 30, 180); border-radius: 6px; }"
        "#FocusOverlay QLabel { color: #dddddd; font-size: 11px; background: transparent; }"
        "#FocusOverlay QPushButton { color: #dddddd; background: transparent; border: 1px solid #777;"
        " border-radius: 3px; padding: 2px 10px; font-size: 11px; }"
        "#FocusOverlay QPushButton:hover { background: rgba(255,255,255,40); }"));
    auto *box = new QHBoxLayout(m_overlay);
    box->setContentsMargins(10, 5, 10, 5);
    box->setSpacing(14);
    m_wordCountLabel = new QLabel(QStringLiteral("0 words"));
    m_wordCountLabel->setObjectName(QStringLiteral("focusWordCountLabel"));
    box->addWidget(m_wordCountLabel);
    auto *exit = new QPushButton(QStringLiteral("Exit Focus Mode  (F11)"));
    exit->setObjectName(QStringLiteral("focusExitButton"));
    // Leaving by the button is the user's own choice, so it is stored with the manuscript.
    connect(exit, &QPushButton::clicked, this, [this] { exitFocusMode(true); });
    box->addWidget(exit);
    m_overlay->hide();
}

// Only watches: the event goes on to the base class and still reaches the central widget.
bool FocusMode::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &m.centralWidget && event->type() == QEvent::Resize && m_active)
        repositionFocusOverlay();
    return QObject::eventFilter(watched, event);
}

void FocusMode::repositionFocusOverlay() {
    // The size is brought up to date first, because the position is worked out from the width. In
    // a central widget 1000 pixels wide, a 200 pixel overlay goes to x = 788 and y = 72.
    m_overlay->adjustSize();
    m_overlay->move(m.centralWidget.width() - m_overlay->width() - 12, 12 + 60);
}

// A word starts at each step from white space to anything else, so "well-known" is one word and "a
// - b" is three.
int FocusMode::countWords(const QString &text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

QString FocusMode::groupedNumber(int number) {
    QString digits = QString::number(std::abs(number));
    // Works from the right so that earlier positions stay valid: 1234567 becomes 1234,567 at
    // position 4 and 1,234,567 at position 1. Three digits or fewer never enter the loop.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return number < 0 ? QLatin1Char('-') + digits : digits;
}

// Covers the views other than the content editor. No selected node, an unset research hook or a
// failed lookup all give 0 without throwing; a failed lookup for a node still names its scope.
std::pair<int, QString> FocusMode::scopedWordCount(int view) const {
    if (view == MAIN_VIEW_CORKBOARD || view == MAIN_VIEW_TIMELINE) {
        const std::optional<NodeRef> node = m.selection.node();
        if (!node)
            return {0, {}};
        int words = 0;
        try {
            words = m.query.getWordCount(*node);
        } catch (const std::exception &error) {
            ignoreError(error, "focus mode shows no count for a node it cannot read; the text is untouched");
            words = 0;
        }
        return {words, scopeOf(node->nodeType)};
    }
    if (view == MAIN_VIEW_RESEARCH && hooks.researchWordCount) {
        try {
            return hooks.researchWordCount();
        } catch (const std::exception &error) {
            ignoreError(error, "focus mode shows no count for an item it cannot read; the text is untouched");
            return {0, {}};
        }
    }
    return {0, {}};
}

void FocusMode::updateFocusOverlayWordCount() {
    // Both signals connected in the constructor also fire outside focus mode; returning here
    // spares counting the whole text for a hidden overlay.
    if (!m_active)
        return;
    const int view = m.views.currentMainView();
    QString text;
    if (view == MAIN_VIEW_CONTENT) {
        text = groupedNumber(countWords(m.contentEdit.toPlainText())) + QStringLiteral(" words");
    } else {
        const auto [words, scope] = scopedWordCount(view);
        // A count of 1234 for a scene reads "1,234 words · Scene".
        text = groupedNumber(words) + QStringLiteral(" words");
        if (!scope.isEmpty())
            text += QStringLiteral(" \u00B7 ") + scope;
    }
    m_wordCountLabel->setText(text);
    // A longer or shorter text changes the overlay's width, so it is moved again to keep its
    // distance from the right edge.
    if (m_overlay->isVisible())
        repositionFocusOverlay();
}

void FocusMode::storeFocusSetting(bool active) {
    // The flag belongs to the manuscript, so with none open there is nowhere to store it.
    if (!m.manuscript.isOpen())
        return;
    try {
        m.settings.setManuscript(QStringLiteral("focus_mode_active"), active);
    } catch (const std::exception &error) {
        // The manuscript reopens as it was stored before.
        showWindowStatusError(&m.contentEdit, QStringLiteral("Focus mode could not be remembered"), error);
    }
}

void FocusMode::toggleFocusMode() {
    if (m_active)
        exitFocusMode(true);
    else
        enterFocusMode();
}

// May return with focus mode still off, so callers that depend on it must check m_active
// afterwards.
void FocusMode::enterFocusMode() {
    if (m_active)
        return;
    const int view = m.views.currentMainView();
    if (view == MAIN_VIEW_CONTENT && m.contentEdit.isReadOnly()) {
        m.editor.showFocusModeUnavailableWarning();
        // A checkable action has already ticked itself when the user picks it, so the refusal has
        // to take the tick away.
        if (m.focusModeAction)
            m.focusModeAction->setChecked(false);
        return;
    }

    SavedLayout saved;
    saved.mainView = view;
    // isHidden() tells whether the widget itself was hidden, whereas isVisible() would also be
    // false while a parent or the window is not showing.
    saved.leftVisible = !m.leftSplitter.isHidden();
    saved.leftSizes = m.leftSplitter.sizes();
    saved.rightVisible = !m.rightStack.isHidden();
    saved.rightIndex = m.rightStack.currentIndex();
    // The window's own tool bars only; a panel's tool bar belongs to its panel.
    for (QToolBar *bar : m.window.findChildren<QToolBar *>(Qt::FindDirectChildrenOnly))
        saved.toolBars.append({bar, !bar->isHidden()});
    saved.menuBarVisible = !m.window.menuBar()->isHidden();
    saved.statusBarVisible = !m.window.statusBar()->isHidden();
    for (std::size_t i = 0; i < m.leftSections.size(); ++i)
        saved.sectionsVisible.at(i) = m.leftSections.at(i) && !m.leftSections.at(i)->isHidden();
    // A splitter that is not laid out yet may report next to no height, so at least 400 is used;
    // the splitter scales the sizes to its real height.
    const int height = std::max(m.leftSplitter.height(), 400);
    m_saved = saved;

    for (const auto &[bar, visible] : saved.toolBars)
        if (bar)
            bar->hide();
    m.window.menuBar()->hide();
    m.window.statusBar()->hide();

    // The index names the one section that stays. It must match the place of the non-zero entry in
    // the sizes set below: section 0 for the corkboard, 3 for research.
    const auto showOnly = [this](std::size_t keep) {
        for (std::size_t i = 0; i < m.leftSections.size(); ++i)
            if (m.leftSections.at(i))
                m.leftSections.at(i)->setVisible(i == keep);
    };
    if (view == MAIN_VIEW_CORKBOARD) {
        m.leftSplitter.show();
        showOnly(0);
        m.leftSplitter.setSizes({height, 0, 0, 0});
    } else if (view == MAIN_VIEW_RESEARCH) {
        m.leftSplitter.show();
        showOnly(3);
        m.leftSplitter.setSizes({0, 0, 0, height});
    } else {
        m.leftSplitter.hide();
    }
    if (view == MAIN_VIEW_TIMELINE) {
        // The timeline keeps the right side for its story time panel; the page shown before is in
        // the snapshot and comes back on leaving.
        m.rightStack.setCurrentIndex(PANEL_STORYTIME);
        m.rightStack.show();
    } else {
        m.rightStack.hide();
    }

    // Set before the overlay is filled, since updateFocusOverlayWordCount does nothing while the
    // mode is off.
    m_active = true;
    if (m.focusModeAction)
        m.focusModeAction->setChecked(true);
    storeFocusSetting(true);
    emit activeChanged(true);

    // Raised above its sibling widgets, which could otherwise cover it.
    m_overlay->raise();
    m_overlay->show();
    repositionFocusOverlay();
    updateFocusOverlayWordCount();

    if (view == MAIN_VIEW_CONTENT) {
        m.contentEdit.setFocus();
        try {
            m.editor.reloadCurrentNodeKeepingPlace();
        } catch (const std::exception &error) {
            // The node on screen stays as it was.
            showWindowStatusError(&m.contentEdit, QStringLiteral("The node could not be shown again"), error);
        }
    }
}

// Pass false when the mode is left only for a moment, as in a change of view: the stored flag then
// stays as it was.
void FocusMode::exitFocusMode(bool persist) {
    if (!m_active)
        return;
    m_overlay->hide();
    const SavedLayout saved = m_saved.value_or(SavedLayout{});
    for (std::size_t i = 0; i < m.leftSections.size(); ++i)
        if (m.leftSections.at(i))
            m.leftSections.at(i)->setVisible(saved.sectionsVisible.at(i));
    // Visibility is restored before the sizes, so the saved sizes are shared out among the
    // sections that were showing when they were taken.
    m.leftSplitter.setVisible(saved.leftVisible);
    m.rightStack.setVisible(saved.rightVisible);
    for (const auto &[bar, visible] : saved.toolBars)
        if (bar)
            bar->setVisible(visible);
    m.window.menuBar()->setVisible(saved.menuBarVisible);
    m.window.statusBar()->setVisible(saved.statusBarVisible);
    if (!saved.leftSizes.isEmpty())
        m.leftSplitter.setSizes(saved.leftSizes);
    // Guards against a stack that was empty on entry, which reports -1, or that has fewer pages
    // now.
    if (saved.rightIndex >= 0 && saved.rightIndex < m.rightStack.count())
        m.rightStack.setCurrentIndex(saved.rightIndex);

    // Cleared before the signal and the reload, so code they call finds the mode already off.
    m_active = false;
    m_saved.reset();
    if (m.focusModeAction)
        m.focusModeAction->setChecked(false);
    if (persist)
        storeFocusSetting(false);

    emit activeChanged(false);
    try {
        m.editor.reloadCurrentNodeKeepingPlace();
    } catch (const std::exception &error) {
        // The node on screen stays as it was.
        showWindowStatusError(&m.contentEdit, QStringLiteral("The node could not be shown again"), error);
    }
    // Runs even if the reload failed, as that exception ends in the handler above.
    m.editor.rebuildEntityHighlights();
}

// Leaving first restores the normal layout, so entering again saves that one. Otherwise the
// snapshot would hold the stripped window, and leaving could not bring the panels back.
void FocusMode::transitionFocusToView(int view) {
    const bool wasActive = m_active;
    if (wasActive)
        exitFocusMode(false);
    m.views.setMainView(view);
    if (!wasActive)
        return;
    enterFocusMode();
    // A view that cannot take focus mode (a node without editable prose in
    // the content editor) leaves it off; the manuscript must not reopen in it.
    if (!m_active)
        storeFocusSetting(false);
}

} // namespace larkspan
