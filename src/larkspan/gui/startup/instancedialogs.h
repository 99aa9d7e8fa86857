/*
 * Declares two dialogs that report the user's choice as a string in selectedAction. The caller
 * runs a dialog, then compares selectedAction with that class's ACTION_ constants.
 */
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QPushButton;
class QLabel;

namespace larkspan {

// Shown when a launch finds another process holding the profile.
class SecondInstanceDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString ACTION_FOCUS = QStringLiteral("focus");
    static inline const QString ACTION_FORCE_QUIT = QStringLiteral("force_quit");
    static inline const QString ACTION_CANCEL = QStringLiteral("cancel");

    SecondInstanceDialog(std::optional<qint64> ownerPid, const std::optional<QString> &ownerVersion,
                         const QString &profileDir, QWidget *parent = nullptr);

    // Starts as cancel, so closing the window or pressing Escape, which runs none of the button
    // handlers, counts as a cancel.
    QString selectedAction = ACTION_CANCEL;
    QLabel *detailsLabel() const { return m_details; }
    QPushButton *focusButton() const { return m_focus; }
    QPushButton *takeOverButton() const { return m_takeOver; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    // The dialog owns these widgets as Qt children; the pointers only give access and are valid as
    // long as the dialog lives.
    QLabel *m_details;
    QPushButton *m_focus;
    QPushButton *m_takeOver;
    QPushButton *m_cancel;
};

// Shown when the running instance did not quit when asked.
class StuckInstanceDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString ACTION_FORCE_KILL = QStringLiteral("force_kill");
    static inline const QString ACTION_CANCEL = QStringLiteral("cancel");

    explicit StuckInstanceDialog(qint64 ownerPid, QWidget *parent = nullptr);

    // Holds cancel until a button handler changes it, so a dismissed dialog does not lead to a
    // kill.
    QString selectedAction = ACTION_CANCEL;
    QPushButton *killButton() const { return m_kill; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_kill;
    QPushButton *m_cancel;
};

} // namespace larkspan
