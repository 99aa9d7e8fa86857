/*
 * Switches the main view and the right-hand page, and keeps the View menu's ticks and the stored
 * choices in step with them. The menu, F6 cycling and session restore can all go through
 * setMainView, which hides the other views, shows the chosen one, updates the ticks, tells
 * listeners and then adjusts the right-hand page. m_lastCyclePanel links the two halves:
 * setRightPanelView records the page there, the timeline covers it with Story Time, and leaving
 * the timeline brings it back.
 */
#include "gui/shell/viewcommands.h"

#include "gui/common/deferredwidget.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/windowconstants.h"
#include "services/store/settingsservice.h"

#include <QAction>
#include <QActionGroup>
#include <QSplitter>
#include <QStackedWidget>
#include <algorithm>

#include <functional>

namespace larkspan {

namespace {

// The remainder in C++ takes the sign of its left side, so -1 % 4 is -1; adding count and reducing
// again gives 3. count must be above zero.
int wrap(int index, int count) { return ((index % count) + count) % count; }

bool isCyclePanel(int index) { return std::find(CYCLE_PANELS.begin(), CYCLE_PANELS.end(), index) != CYCLE_PANELS.end(); }

} // namespace

void ViewCommands::syncRadioActiveDisabled(QActionGroup *group) {
    if (!group)
        return;
    for (QAction *action : group->actions()) {
        if (!action->isCheckable())
            continue;
        // An action without this property counts as applicable; one that carries false stays
        // disabled whether or not it is ticked.
        const QVariant applicable = action->property("applicable");
        if (applicable.isValid() && !applicable.toBool())
            action->setEnabled(false);
        else
            action->setEnabled(!action->isChecked());
    }
}

// The widgets are asked rather than a stored index, so the answer cannot drift from what is on
// show. The content editor is the answer when none of the other three is shown.
int ViewCommands::currentMainView() const {
    if (m.corkboard.isShown())
        return MAIN_VIEW_CORKBOARD;
    if (m.timelinePanel.isShown())
        return MAIN_VIEW_TIMELINE;
    // isHidden tells whether the widget itself was hidden, so this also works while the window is
    // not yet on screen, when isVisible would be false.
    if (!m.researchDetailView.isHidden())
        return MAIN_VIEW_RESEARCH;
    return MAIN_VIEW_CONTENT;
}

bool ViewCommands::isMainViewBuilt(int view) const {
    const QAction *entries[MAIN_VIEW_COUNT] = {m.contentEditorAction, m.corkboardAction, m.timelineViewAction,
                                               m.researchMainAction};
    const QAction *entry = entries[wrap(view, MAIN_VIEW_COUNT)];
    return entry != nullptr;
}

// Stepping forward from view 3 tries 0 first, and backward from 0 tries 3. The count of tries ends
// the loop even when no view qualifies; setMainView then falls back to the content editor.
int ViewCommands::nextBuiltMainView(int from, int step) const {
    int view = wrap(from + step, MAIN_VIEW_COUNT);
    for (int tries = 0; tries < MAIN_VIEW_COUNT && !isMainViewBuilt(view); ++tries)
        view = wrap(view + step, MAIN_VIEW_COUNT);
    return view;
}

void ViewCommands::setMainView(int index) {
    // A view still to be built is never shown: the content editor stands in.
    const int view = isMainViewBuilt(index) ? wrap(index, MAIN_VIEW_COUNT) : MAIN_VIEW_CONTENT;
    // The views leave before the chosen one is shown: were two shown at
    // once, their minimum sizes would add up and the window would grow to
    // hold both, past the screen. The window keeps its size.
    const std::function<void(bool)> views[] = {
        [this](bool on) { m.editorPanel.setVisible(on); }, [this](bool on) { m.corkboard.setVisible(on); },
        [this](bool on) { m.timelinePanel.setVisible(on); }, [this](bool on) { m.researchDetailView.setVisible(on); }};
    static_assert(MAIN_VIEW_CONTENT == 0 && MAIN_VIEW_CORKBOARD == 1 && MAIN_VIEW_TIMELINE == 2 &&
                  MAIN_VIEW_RESEARCH == 3);
    for (int i = 0; i < MAIN_VIEW_COUNT; ++i)
        if (i != view)
            views[i](false);
    // A view takes the room the window has: its own minimum never grows the
    // window (past the screen, on a small one). What does not fit scrolls
    // or is cut, as in any window made small.
    QWidget *chosen = &m.editorPanel;
    if (view == MAIN_VIEW_CORKBOARD)
        chosen = &m.corkboard.widget();
    else if (view == MAIN_VIEW_TIMELINE)
        chosen = &m.timelinePanel.widget();
    else if (view == MAIN_VIEW_RESEARCH)
        chosen = &m.researchDetailView;
    chosen->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    views[view](true);

    QAction *entries[MAIN_VIEW_COUNT] = {m.contentEditorAction, m.corkboardAction,
                                         m.timelineViewAction, m.researchMainAction};
    for (int i = 0; i < MAIN_VIEW_COUNT; ++i)
        entries[i]->setChecked(i == view);
    // Must follow the ticks, because it enables and disables the entries by their checked state.
    syncRadioActiveDisabled(m.mainViewActionGroup);

    // Sent once the view is visible and the menu agrees, so a listener that calls currentMainView
    // gets the new view.
    if (view == MAIN_VIEW_CORKBOARD)
        emit corkboardShown();
    else if (view == MAIN_VIEW_TIMELINE)
        emit timelineShown();

    // The timeline brings its own right-hand page. On leaving it, the earlier page returns only if
    // Story Time is still in front; a page picked in the meantime stays.
    if (view == MAIN_VIEW_TIMELINE)
        showStoryTimePanel();
    else if (m.rightStack.currentIndex() == PANEL_STORYTIME)
        restoreCyclePanelAfterTimeline();

    if (view == MAIN_VIEW_RESEARCH && m.researchTreePanel.isHidden())
        emit researchSlotWanted();
    // The view really shown is stored, not the requested index, so a request that fell back to the
    // content editor is stored as MAIN_VIEW_CONTENT.
    storeViewSetting(QStringLiteral("main_view_index"), view);

    emit mainViewShown();
}

void ViewCommands::setRightPanelView(int index) {
    const int page = wrap(index, PANEL_COUNT);
    m.rightStack.setCurrentIndex(page);
    // Only pages of the cycle are remembered, so a visit to another page does not change where
    // restoreCyclePanelAfterTimeline leads.
    if (isCyclePanel(page))
        m_lastCyclePanel = page;
    for (const auto &entry : panelActionByIndex()) {
        if (QAction *action = m.rightPanelAction(entry.first))
            action->setChecked(entry.first == page);
    }
    syncRadioActiveDisabled(m.rightPanelActionGroup);
    if (page == PANEL_CITATIONS)
        emit citationsPanelShown();
    // Story Time and Built-in Tokens follow the view and the node; they are never restored.
    if (isCyclePanel(page))
        storeViewSetting(QStringLiteral("right_panel_last_index"), page);
}

void ViewCommands::storeViewSetting(const QString &key, int value) {
    if (!m.manuscript.isOpen())
        return;
    // Caught here because this runs inside slots, and an exception must not travel out through
    // Qt's event handling.
    try {
        m.settings.setManuscript(key, value);
    } catch (const std::exception &error) {
        // The view opens as before next time.
        showStatusError(&m.statusBar, QStringLiteral("The view choice could not be saved"), error);
    }
}

// In focus mode the target goes to the hook and setMainView is not called from here. If that hook
// is unset, the key does nothing.
void ViewCommands::cycleMainViewForward() {
    if (hooks.focusModeActive && hooks.focusModeActive()) {
        if (hooks.transitionFocusToView)
            hooks.transitionFocusToView(nextBuiltMainView(currentMainView(), 1));
    } else
        setMainView(nextBuiltMainView(currentMainView(), 1));
}

void ViewCommands::cycleMainViewBackward() {
    if (hooks.focusModeActive && hooks.focusModeActive()) {
        if (hooks.transitionFocusToView)
            hooks.transitionFocusToView(nextBuiltMainView(currentMainView(), -1));
    } else
        setMainView(nextBuiltMainView(currentMainView(), -1));
}

// Sets the page directly instead of calling setRightPanelView, so m_lastCyclePanel and the stored
// page keep the one to go back to.
void ViewCommands::showStoryTimePanel() {
    m.rightStack.setCurrentIndex(PANEL_STORYTIME);
    // An exclusive group cannot be left without a tick, so it is opened for the moment.
    m.rightPanelActionGroup->setExclusive(false);
    for (const auto &entry : panelActionByIndex())
        if (QAction *action = m.rightPanelAction(entry.first))
            action->setChecked(false);
    m.rightPanelActionGroup->setExclusive(true);
}

void ViewCommands::restoreCyclePanelAfterTimeline() { setRightPanelView(m_lastCyclePanel); }

// For a height of 800: research gives 400, 0, 0, 400 whatever else is shown; index with
// collections gives 400, 200, 200, 0; index alone gives 400, 400, 0, 0; none gives 800, 0, 0, 0.
QList<int> ViewCommands::leftSplitterSizes(int height, bool indexShown, bool collectionsShown, bool researchShown) {
    const int half = height / 2;
    const int quarter = height / 4;
    if (researchShown)
        return {half, 0, 0, half};
    if (indexShown && collectionsShown)
        return {half, quarter, quarter, 0};
    if (indexShown)
        return {half, half, 0, 0};
    if (collectionsShown)
        return {half, 0, half, 0};
    return {height, 0, 0, 0};
}

void ViewCommands::redistributeLeftSplitter() {
    QSplitter *splitter = &m.leftSplitter;
    if (splitter->height() <= 0)
        return;
    const auto shown = [](const QWidget *section) { return section && !section->isHidden(); };
    // The sizes go to the splitter's sections by position, so the order of the returned list must
    // match the order of its widgets.
    splitter->setSizes(leftSplitterSizes(splitter->height(), shown(&m.indexPanel), shown(&m.collectionsPanel),
                                         shown(&m.researchTreePanel)));
}

} // namespace larkspan
