#include "gui/startup/larkspanapplication.h"

#include "services/app/crashservice.h"

#include <exception>

namespace larkspan {

LarkspanApplication::LarkspanApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool LarkspanApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (CrashService *crash = CrashService::installedInstance())
            crash->handleUncaught(std::current_exception());
        return false;
    }
}

} // namespace larkspan
