#pragma once

#include <QObject>

namespace larkspan {

class MainWindow;

// Base of each area's window commands. The window connects its menus,
// timers and signals to the controllers' member functions directly; a
// command no controller has built yet is a row of PendingCommands.
class WindowCommands : public QObject {
    Q_OBJECT
public:
    explicit WindowCommands(MainWindow &window);

protected:
    MainWindow &window;
};

} // namespace larkspan
