/*
 * Builds two modal dialogs that ask what to do about another running process. The constructors do
 * nearly all the work: each lays out its labels and buttons, then ties every button to a lambda
 * that stores an action string in selectedAction and calls accept(). The dialogs do not act on the
 * choice themselves; whoever ran them reads selectedAction afterwards. Since even Cancel accepts,
 * the result code of exec() does not tell the choices apart.
 */
#include "gui/startup/instancedialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The font is a copy, so the bold flag takes effect only when setFont() hands it back. The parent
// owns the label, so callers do not delete it.
QLabel *boldHeading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

SecondInstanceDialog::SecondInstanceDialog(std::optional<qint64> ownerPid, const std::optional<QString> &ownerVersion,
                                           const QString &profileDir, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Larkspan already running"));
    setModal(true);
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(boldHeading(QStringLiteral("Another Larkspan instance is already running."), this));

    // Only the profile line is sure to appear. With PID 4711 and no version, the label reads
    // "Process ID: 4711" and, below it, the profile path.
    QStringList lines;
    if (ownerPid)
        lines << QStringLiteral("Process ID: %1").arg(*ownerPid);
    if (ownerVersion && !ownerVersion->isEmpty())
        lines << QStringLiteral("Version: ") + *ownerVersion;
    lines << QStringLiteral("Profile: ") + profileDir;
    m_details = new QLabel(lines.join(QLatin1Char('\n')), this);
    // The other process's host and path come from its lock file.
    m_details->setTextFormat(Qt::PlainText);
    m_details->setStyleSheet(QStringLiteral("color: #555;"));
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_details);

    auto *explanation = new QLabel(QStringLiteral("Running two Larkspan processes against the same profile can corrupt "
                                                  "the shared configuration file.  Choose how to proceed:"),
                                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    m_focus = new QPushButton(QStringLiteral("Focus existing instance"), this);
    // Enter picks the choice that leaves the other process running.
    m_focus->setDefault(true);
    m_focus->setAutoDefault(true);
    m_takeOver = new QPushButton(QStringLiteral("Take over (close other and start fresh)"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons appear in the order of this list. The lambda captures the action by value, because
    // the loop's own copy is gone by the time a button is clicked.
    for (const auto &entry : {std::pair{m_focus, ACTION_FOCUS}, std::pair{m_takeOver, ACTION_FORCE_QUIT},
                              std::pair{m_cancel, ACTION_CANCEL}}) {
        QPushButton *button = entry.first;
        const auto action = entry.second;
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, action] {
            selectedAction = action;
            accept();
        });
    }
}

StuckInstanceDialog::StuckInstanceDialog(qint64 ownerPid, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Existing instance not responding"));
    setModal(true);
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(boldHeading(QStringLiteral("The existing Larkspan instance is not responding."), this));
    auto *warning = new QLabel(QStringLiteral("This will force-terminate process %1.\n\nAny unsaved changes in the other "
                                              "instance will be lost.\nThis is the last resort -- use it only if the "
                                              "other instance is genuinely stuck and will not close on its own.")
                                   .arg(ownerPid),
                               this);
    warning->setStyleSheet(QStringLiteral("color: #a00;"));
    warning->setWordWrap(true);
    layout->addWidget(warning);
    m_kill = new QPushButton(QStringLiteral("Force-terminate process %1").arg(ownerPid), this);
    // With autoDefault off, this button does not become the default when it gains the keyboard
    // focus, so Enter still lands on Cancel and a process is not killed by a stray key press.
    m_kill->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setDefault(true);
    m_cancel->setAutoDefault(true);
    layout->addWidget(m_kill);
    layout->addWidget(m_cancel);
    connect(m_kill, &QPushButton::clicked, this, [this] {
        selectedAction = ACTION_FORCE_KILL;
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        selectedAction = ACTION_CANCEL;
        accept();
    });
}

} // namespace larkspan
