#include "gui/app/windowcommands.h"

#include "gui/app/mainwindow.h"

namespace larkspan {

WindowCommands::WindowCommands(MainWindow &window) : QObject(&window), window(window) {}

} // namespace larkspan
