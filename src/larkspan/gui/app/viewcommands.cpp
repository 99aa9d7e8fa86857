#include "gui/app/viewcommands.h"

#include "gui/app/mainwindow.h"
#include "gui/app/windowconstants.h"
#include "gui/citations/citationcommands.h"
#include "gui/planning/planningcommands.h"

#include <QAction>
#include <QActionGroup>
#include <QSplitter>
#include <QStackedWidget>
#include <algorithm>

namespace larkspan {

namespace {

int wrap(int index, int count) { return ((index % count) + count) % count; }

bool isCyclePanel(int index) { return std::find(CYCLE_PANELS.begin(), CYCLE_PANELS.end(), index) != CYCLE_PANELS.end(); }

} // namespace

void ViewCommands::_syncRadioActiveDisabled(QActionGroup *group) {
    if (!group)
        return;
    for (QAction *action : group->actions()) {
        if (!action->isCheckable())
            continue;
        const QVariant applicable = action->property("applicable");
        if (applicable.isValid() && !applicable.toBool())
            action->setEnabled(false);
        else
            action->setEnabled(!action->isChecked());
    }
}

int ViewCommands::currentMainView() const {
    if (window._corkboard && !window._corkboard->isHidden())
        return MAIN_VIEW_CORKBOARD;
    if (window._timelinePanel && !window._timelinePanel->isHidden())
        return MAIN_VIEW_TIMELINE;
    if (window._researchDetailView && !window._researchDetailView->isHidden())
        return MAIN_VIEW_RESEARCH;
    return MAIN_VIEW_CONTENT;
}

void ViewCommands::_setMainView(int index) {
    const int view = wrap(index, MAIN_VIEW_COUNT);
    window._editorPanel->setVisible(view == MAIN_VIEW_CONTENT);
    window._corkboard->setVisible(view == MAIN_VIEW_CORKBOARD);
    window._timelinePanel->setVisible(view == MAIN_VIEW_TIMELINE);
    window._researchDetailView->setVisible(view == MAIN_VIEW_RESEARCH);

    QAction *entries[MAIN_VIEW_COUNT] = {window._contentEditorAction, window._corkboardAction,
                                         window._timelineViewAction, window._researchMainAction};
    for (int i = 0; i < MAIN_VIEW_COUNT; ++i)
        entries[i]->setChecked(i == view);
    _syncRadioActiveDisabled(window._mainViewActionGroup);

    if (view == MAIN_VIEW_CORKBOARD)
        window.planningCommands->invoke("_refreshCorkboard");
    else if (view == MAIN_VIEW_TIMELINE)
        window.planningCommands->invoke("_refreshTimeline");

    if (view == MAIN_VIEW_TIMELINE)
        _showStoryTimePanel();
    else if (window._rightStack->currentIndex() == PANEL_STORYTIME)
        _restoreCyclePanelAfterTimeline();

    invoke("_updateFocusOverlayWordCount");
}

void ViewCommands::_setRightPanelView(int index) {
    const int page = wrap(index, PANEL_COUNT);
    window._rightStack->setCurrentIndex(page);
    if (isCyclePanel(page))
        window._lastCyclePanel = page;
    for (const auto &entry : PANEL_ACTION_BY_INDEX()) {
        if (QAction *action = window.rightPanelActionForIndex(entry.first))
            action->setChecked(entry.first == page);
    }
    _syncRadioActiveDisabled(window._rightPanelActionGroup);
    if (page == PANEL_CITATIONS)
        window.citationCommands->invoke("_refreshCitationsPanel");
}

void ViewCommands::_cycleMainViewForward() {
    if (window._inFocusMode)
        invoke("_transitionFocusToView", {wrap(currentMainView() + 1, MAIN_VIEW_COUNT)});
    else
        _setMainView(currentMainView() + 1);
}

void ViewCommands::_cycleMainViewBackward() {
    if (window._inFocusMode)
        invoke("_transitionFocusToView", {wrap(currentMainView() - 1, MAIN_VIEW_COUNT)});
    else
        _setMainView(currentMainView() - 1);
}

void ViewCommands::_showStoryTimePanel() {
    window._rightStack->setCurrentIndex(PANEL_STORYTIME);
    // An exclusive group cannot be left without a tick, so it is opened for the moment.
    window._rightPanelActionGroup->setExclusive(false);
    for (const auto &entry : PANEL_ACTION_BY_INDEX())
        if (QAction *action = window.rightPanelActionForIndex(entry.first))
            action->setChecked(false);
    window._rightPanelActionGroup->setExclusive(true);
}

void ViewCommands::_restoreCyclePanelAfterTimeline() { _setRightPanelView(window._lastCyclePanel); }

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

void ViewCommands::_redistributeLeftSplitter() {
    QSplitter *splitter = window.leftSplitter;
    if (!splitter || splitter->height() <= 0)
        return;
    const auto shown = [](const QWidget *section) { return section && !section->isHidden(); };
    splitter->setSizes(leftSplitterSizes(splitter->height(), shown(window.indexPanel), shown(window._collectionsPanel),
                                         shown(window._researchTreePanel)));
}

} // namespace larkspan
