/*
 * Installs a Qt message handler for the guard's lifetime that looks for one warning text, prints
 * it to stderr and fails the running QtTest function, then passes every message to the handler
 * that was there before.
 */
#include "support/commandwarningguard.h"

#include <QString>
#include <QtTest>
#include <cstdio>

namespace larkspan::test {

namespace {

CommandWarningGuard *innermost = nullptr;
QtMessageHandler innermostPrevious = nullptr;
// Nothing sets this back to false, so warningSeen() stays true after the guard that caught the
// warning is gone.
bool seen = false;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("no such command"))) {
        seen = true;
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(message));
        // Null while no test function is running; the stderr line and `seen` are then the only
        // record.
        if (QTest::currentTestFunction())
            QTest::qFail("a \"no such command\" warning was emitted", __FILE__, __LINE__);
    }
    if (innermostPrevious)
        innermostPrevious(type, context, message);
}

} // namespace

CommandWarningGuard::CommandWarningGuard() : m_outer(innermost) {
    m_previous = qInstallMessageHandler(handle);
    innermost = this;
    innermostPrevious = m_previous;
}

CommandWarningGuard::~CommandWarningGuard() {
    qInstallMessageHandler(m_previous);
    innermost = m_outer;
    innermostPrevious = m_outer ? m_outer->m_previous : nullptr;
}

bool CommandWarningGuard::warningSeen() { return seen; }

} // namespace larkspan::test
