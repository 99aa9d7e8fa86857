#pragma once

#include <QObject>

namespace larkspan {

// The entity managers and the entity panel's window commands.
class EntityCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit EntityCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
