/*
 * Lays out a spin box for the words-per-day figure between an explanation and the Cancel and Save
 * buttons. The constructor takes the goal to start from, and goal() reads the spin box back once
 * the dialog has been accepted. Nothing is stored here; that is left to the caller.
 */
#include "gui/planning/dailygoaldialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

DailyGoalDialog::DailyGoalDialog(int currentGoal, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Set Daily Writing Goal"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(420, 200);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(16, 16, 16, 16);
    box->setSpacing(12);
    auto *description = new QLabel(QStringLiteral("Set a daily writing goal in words per day.\n"
                                                  "Your progress is shown in the Writing Sessions report.\n"
                                                  "Enter 0 to disable the daily goal."));
    description->setWordWrap(true);
    box->addWidget(description);
    auto *row = new QFormLayout;
    m_spin = new QSpinBox;
    m_spin->setObjectName(QStringLiteral("dailyGoalSpin"));
    m_spin->setRange(0, MAX_GOAL);
    m_spin->setSingleStep(250);
    // The goal passed in may lie outside the spin box's range: -5 starts at 0 and 250000 starts at
    // 99999.
    m_spin->setValue(std::clamp(currentGoal, 0, MAX_GOAL));
    row->addRow(QStringLiteral("Words per day:"), m_spin);
    box->addLayout(row);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    // The button box only reports which role was pressed; these two connections turn that into the
    // Accepted or Rejected result the caller tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

int DailyGoalDialog::goal() const { return m_spin->value(); }

} // namespace larkspan
