#include "gui/shell/rightpanelstack.h"

#include "gui/common/mainviews.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/windowconstants.h"
#include "gui/shell/bottomleftslot.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/viewcommands.h"
#include "services/entities/builtintokens.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QAction>
#include <QLabel>
#include <QStackedWidget>
#include <algorithm>
#include <optional>

namespace larkspan {

namespace {

bool storedOverride(const SettingsService &settings, const QString &key) {
    try {
        return settings.hasManuscriptOverride(key);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading whether the manuscript has its own value for a setting"), error);
        return false;
    }
}

std::optional<int> storedInt(const SettingsService &settings, const QString &key) {
    const OrderedJson value = settings.valueOr(key, OrderedJson());
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_number())
        return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const int number = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

} // namespace

QList<int> RightPanelStack::effectiveCyclePanels(const QString &specialType) {
    if (imageLibraryAutoPinSpecialTypes().contains(specialType))
        return {PANEL_IMAGES};
    QList<int> cycle(CYCLE_PANELS.begin(), CYCLE_PANELS.end());
    if (!specialType.isEmpty() &&
        (autoPinSpecialTypes().contains(specialType) || selectableSpecialTypes().contains(specialType)))
        cycle << PANEL_BUILTIN_TOKENS;
    return cycle;
}

QList<int> RightPanelStack::currentCycle() const {
    const QList<int> cycle = effectiveCyclePanels(hooks.currentSpecialType ? hooks.currentSpecialType() : QString());
    if (!hooks.isPageBuilt)
        return cycle;
    QList<int> built;
    for (int page : cycle)
        if (hooks.isPageBuilt(page))
            built << page;
    return built.isEmpty() ? cycle : built;
}

void RightPanelStack::stepCyclePanel(int step) {
    if (m.focus.isActive())
        return;
    const QList<int> cycle = currentCycle();
    qsizetype position = cycle.indexOf(m.rightStack.currentIndex());
    if (position < 0) {
        const int last = m.views.lastCyclePanel();
        position = cycle.indexOf(last);
        if (position < 0)
            position = std::max<qsizetype>(0, cycle.indexOf(PANEL_DESC));
    }
    const qsizetype count = cycle.size();
    m.views.setRightPanelView(cycle.at(((position + step) % count + count) % count));
}

void RightPanelStack::syncViewMenuNodeContext() {
    if (m.descAction && m.descPanelLabel) {
        QString label = m.descPanelLabel->text();
        label.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
        label = label.trimmed();
        m.descAction->setText(label.isEmpty() ? QStringLiteral("Description") : label);
    }
    if (m.builtinTokensAction) {
        const QString special = hooks.currentSpecialType ? hooks.currentSpecialType() : QString();
        const bool applicable = !special.isEmpty() && (imageLibraryAutoPinSpecialTypes().contains(special) ||
                                                       autoPinSpecialTypes().contains(special) ||
                                                       selectableSpecialTypes().contains(special));
        m.builtinTokensAction->setProperty("applicable", applicable);
    }
    ViewCommands::syncRadioActiveDisabled(m.rightPanelActionGroup);
}

void RightPanelStack::restoreRightPanelIndex() {
    const std::optional<int> stored = storedInt(m.settings, QStringLiteral("right_panel_last_index"));
    const bool inCycle = stored && std::find(CYCLE_PANELS.begin(), CYCLE_PANELS.end(), *stored) != CYCLE_PANELS.end() &&
                         (!hooks.isPageBuilt || hooks.isPageBuilt(*stored));
    m.views.setRightPanelView(inCycle ? *stored : PANEL_DESC);
}

void RightPanelStack::restoreSessionPanelState() {
    restoreRightPanelIndex();

    if (storedOverride(m.settings, QStringLiteral("research_tree_panel_visible"))) {
        bool research = false;
        research = m.settings.valueOr(QStringLiteral("research_tree_panel_visible"), false);
        if (research)
            m.bottomLeft.applyBottomLeftSlotState(BottomLeftSlot::Research);
        else if (m.collectionsPanel.isHidden())
            m.bottomLeft.applyBottomLeftSlotState(BottomLeftSlot::Hidden);
    }

    if (storedOverride(m.settings, QStringLiteral("main_view_index"))) {
        const int view = storedInt(m.settings, QStringLiteral("main_view_index")).value_or(0);
        if (view >= 0 && view < MAIN_VIEW_COUNT) {
            m.views.setMainView(view);
            const int shown = m.views.currentMainView();
            if (shown == MAIN_VIEW_TIMELINE && hooks.timelineFollowsNode)
                hooks.timelineFollowsNode();
            if (shown == MAIN_VIEW_RESEARCH) {
                QString item;
                item = m.settings.valueOr(QStringLiteral("research_last_selected_item_id"), QString());
                if (!item.isEmpty())
                    emit researchItemRestored(item);
            }
        }
    }

    if (storedOverride(m.settings, QStringLiteral("focus_mode_active"))) {
        bool focus = false;
        focus = m.settings.valueOr(QStringLiteral("focus_mode_active"), false);
        if (focus && !m.focus.isActive())
            m.focus.enterFocusMode();
    }
}

} // namespace larkspan
