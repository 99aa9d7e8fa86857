#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/qtuserprompts.h"
#include "gui/app/themeservice.h"
#include "services/manuscriptservice.h"
#include "services/settingsservice.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Larkspan"));
    larkspan::DBHandler dbHandler;
    larkspan::SettingsService settings(dbHandler);
    larkspan::apply_theme(app, larkspan::read_active_theme(&settings));
    larkspan::install_dark_title_bar_hook(app);
    larkspan::ManuscriptService manuscriptService(dbHandler, dbHandler.defaultProjectDir);
    larkspan::QtUserPrompts prompts;
    larkspan::MainWindow window(manuscriptService, prompts);
    window.show();
    return app.exec();
}
