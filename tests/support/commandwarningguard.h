#pragma once

#include <QtGlobal>

namespace larkspan::test {

// Fails the test run on any "no such command" warning: a menu entry, timer or
// hook naming a command that is neither built nor listed as pending. Each
// guard chains to the handler it replaced and puts it back when it goes, so
// QtTest's own logging keeps working.
class CommandWarningGuard {
public:
    CommandWarningGuard();
    ~CommandWarningGuard();
    CommandWarningGuard(const CommandWarningGuard &) = delete;
    CommandWarningGuard &operator=(const CommandWarningGuard &) = delete;

    // Whether any guard of this process has seen such a warning.
    static bool warningSeen();

private:
    QtMessageHandler m_previous = nullptr;
    CommandWarningGuard *m_outer = nullptr;
};

} // namespace larkspan::test
