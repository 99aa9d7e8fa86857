#include "gui/startup/larkspanapplication.h"

#include "services/app/crashservice.h"
#include "utils/stderrlog.h"

#include <exception>

namespace larkspan {

LarkspanApplication::LarkspanApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool LarkspanApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // An exception must not unwind through Qt's event loop, whatever its
        // type: every one is handed to the crash report, or to stderr when no
        // crash service is installed, and the event counts as unhandled.
        if (CrashService *crash = CrashService::installedInstance())
            crash->handleUncaught(std::current_exception());
        else
            printStderr(QStringLiteral("ERROR: an event handler failed: ") +
                        CrashService::formatReport(std::current_exception()).trimmed());
        return false;
    }
}

} // namespace larkspan
