#pragma once

#include <QApplication>

namespace larkspan {

// The Qt application object. A failure that escapes an event handler or a
// slot is handed to the installed crash service and abandons that handler
// only; the event loop goes on.
class LarkspanApplication : public QApplication {
    Q_OBJECT
public:
    LarkspanApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace larkspan
