#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace larkspan {

class OpenManuscript;
class SettingsService;
class UserPrompts;

// What the daily goal's command works with, handed over by the window.
struct DailyGoalContext {
    SettingsService &settings;
    OpenManuscript &manuscript;
    UserPrompts &prompts;
    QWidget &dialogParent;
    // Refreshes the status bar's counts, the words-today label among them.
    std::function<void()> updateWordCounts;
};

// Writing Tools > Set Daily Writing Goal...: the manuscript's daily word goal.
class DailyGoalCommands : public QObject {
    Q_OBJECT
public:
    explicit DailyGoalCommands(DailyGoalContext context, QObject *parent = nullptr);

    // The stored goal as a whole number; anything unreadable counts as 0.
    int currentGoal() const;

public slots:
    void openDailyGoalDialog();

private:
    DailyGoalContext m;
};

} // namespace larkspan
