/*
 * Reads, edits and stores the daily word goal kept under the settings key daily_word_goal. The
 * dialog opens only for an open manuscript, starts from currentGoal, and on acceptance its number
 * is written before the window is asked to refresh its counts. A cancelled dialog or a failed
 * write returns before that refresh.
 */
#include "gui/planning/dailygoalcommands.h"

#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/planning/dailygoaldialog.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <algorithm>
#include <limits>

namespace larkspan {

DailyGoalCommands::DailyGoalCommands(DailyGoalContext context, QObject *parent)
    : QObject(parent), m(std::move(context)) {}

// The setting may hold an integer, a float or text: 750.9 is cut to 750, " 500 " is trimmed to
// 500, and "12.5" does not parse as a whole number and gives 0.
int DailyGoalCommands::currentGoal() const {
    const OrderedJson value = m.settings.valueOr(QStringLiteral("daily_word_goal"), OrderedJson());
    qint64 goal = 0;
    if (value.is_number_integer())
        goal = value.get<qint64>();
    else if (value.is_number())
        goal = qint64(value.get<double>());
    else if (value.is_string()) {
        bool ok = false;
        goal = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok)
            goal = 0;
    }
    // Narrowing a number beyond int's range would change it, so it is pinned to the nearest limit
    // first. A negative goal passes through as it is.
    return int(std::clamp<qint64>(goal, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void DailyGoalCommands::openDailyGoalDialog() {
    if (!m.manuscript.isOpen()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Daily Writing Goal"),
                              QStringLiteral("Please open a manuscript first."));
        return;
    }
    DailyGoalDialog dialog(currentGoal(), &m.dialogParent);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    try {
        m.settings.setManuscript(QStringLiteral("daily_word_goal"), dialog.goal());
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Daily Writing Goal"),
                           QStringLiteral("Failed to save the daily goal:\n") + errorText(error));
        return;
    }
    if (m.updateWordCounts)
        m.updateWordCounts();
}

} // namespace larkspan
