#pragma once

#include <QObject>

namespace larkspan {

// Export, import and print preview.
class CompileCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit CompileCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
