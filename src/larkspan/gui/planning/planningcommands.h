#pragma once

#include <QObject>

namespace larkspan {

// Planning views' window commands: corkboard, timeline, collections, daily goal.
class PlanningCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit PlanningCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
