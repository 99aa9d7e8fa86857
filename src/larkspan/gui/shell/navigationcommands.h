#pragma once

#include <QObject>

namespace larkspan {

// Keyboard navigation through the outline, headings, entity mentions, span notes and issues.
class NavigationCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the first navigation command is built.
    explicit NavigationCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
