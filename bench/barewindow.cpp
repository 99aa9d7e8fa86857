// The yardstick for start-up: a bare Qt program that shows one window and quits.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1200, 800);
    window.show();
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}
