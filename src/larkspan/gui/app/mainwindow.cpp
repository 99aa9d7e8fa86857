#include "gui/app/mainwindow.h"

#include "database/dbhandler.h"

namespace larkspan {

MainWindow::MainWindow(DBHandler &dbHandler, QWidget *parent) : QMainWindow(parent), m_dbHandler(dbHandler) {
    setWindowTitle(QStringLiteral("Larkspan"));
    resize(1200, 800);
}

} // namespace larkspan
