#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/qtuserprompts.h"
#include "gui/app/themeservice.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    larkspan::DBHandler dbHandler;
    larkspan::apply_theme(app, larkspan::Theme::LIGHT);
    larkspan::install_dark_title_bar_hook(app);
    larkspan::QtUserPrompts prompts;
    larkspan::MainWindow window(dbHandler, prompts);
    window.show();
    return app.exec();
}
