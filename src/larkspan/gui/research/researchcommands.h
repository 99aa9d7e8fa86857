#pragma once

#include <QObject>

namespace larkspan {

// Research library import and export and the research view's window handlers.
class ResearchCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit ResearchCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
