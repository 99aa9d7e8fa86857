#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    larkspan::DBHandler dbHandler;
    larkspan::MainWindow window(dbHandler);
    window.show();
    return app.exec();
}
