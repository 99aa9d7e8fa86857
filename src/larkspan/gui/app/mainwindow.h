#pragma once

#include <QMainWindow>

namespace larkspan {

class DBHandler;

// The frame an author works in. It owns the services and the widgets; each
// area's window commands live in a controller of that area.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(DBHandler &dbHandler, QWidget *parent = nullptr);

private:
    DBHandler &m_dbHandler;
};

} // namespace larkspan
