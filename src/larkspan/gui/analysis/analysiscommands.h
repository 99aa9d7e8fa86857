#pragma once

#include <QObject>

namespace larkspan {

// The report window and the checks: writing coach, style, continuity, references, project health.
class AnalysisCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit AnalysisCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
