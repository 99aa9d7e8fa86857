#pragma once

#include <QDialog>

class QSpinBox;

namespace larkspan {

// Asks for the manuscript's daily word goal (0 for none).
class DailyGoalDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_GOAL = 99999;

    explicit DailyGoalDialog(int currentGoal = 0, QWidget *parent = nullptr);

    int goal() const;
    QSpinBox *spinBox() const { return m_spin; }

private:
    QSpinBox *m_spin = nullptr;
};

} // namespace larkspan
