#pragma once

#include <QObject>
#include <QVariant>
#include <QVariantList>
#include <type_traits>

class QAction;

namespace larkspan {

class MainWindow;

// Base of each area's window commands. The commands are the controller's
// slots, named as the window calls them; the window's menus, timers and
// signals reach them through bind/route by name, so an entry whose command
// the area has not built yet is shown disabled instead of doing nothing.
class WindowCommands : public QObject {
    Q_OBJECT
public:
    // Set on an action whose command is not built yet: "Controller::command".
    static constexpr const char *PENDING_PROPERTY = "larkspanPendingCommand";

    explicit WindowCommands(MainWindow &window);

    // True when this controller carries `command` taking `argumentCount` arguments.
    bool provides(const char *command, int argumentCount = 0) const;
    // Runs the command; false when this controller does not carry it.
    bool invoke(const char *command, const QVariantList &arguments = {});
    // As invoke, for a command that returns a value; an invalid QVariant
    // when the controller does not carry it.
    QVariant call(const char *command, const QVariantList &arguments = {});

    // The action runs the command with `arguments`; without the command the
    // action is disabled and marked pending.
    void bind(QAction *action, const char *command, const QVariantList &arguments = {});
    // As bind; the command receives the action's new checked state.
    void bindToggled(QAction *action, const char *command);

    // Forwards a signal's arguments to the command when the controller has it.
    template <typename Sender, typename SignalOwner, typename... Args>
    void route(Sender *sender, void (SignalOwner::*signal)(Args...), const char *command) {
        QObject::connect(sender, signal, this, [this, command](Args... args) {
            invoke(command, QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }

protected:
    MainWindow &window;

private:
    int findCommand(const char *command, int argumentCount) const;
    bool run(const char *command, const QVariantList &arguments, QVariant *result);
    void markPending(QAction *action, const char *command) const;
};

} // namespace larkspan
