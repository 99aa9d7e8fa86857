#include "gui/shell/windowcommands.h"

#include "gui/shell/mainwindow.h"

namespace larkspan {

// Makes the window the QObject parent, which deletes this object.
WindowCommands::WindowCommands(MainWindow &window) : QObject(&window), window(window) {}

} // namespace larkspan
