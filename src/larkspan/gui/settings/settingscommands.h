#pragma once

#include <QObject>

namespace larkspan {

// Preferences and manuscript settings.
class SettingsCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit SettingsCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
