#pragma once

#include <QObject>

namespace larkspan {

// Sample manuscripts: choosing, resetting, importing, downloading and, in a working copy, authoring them.
class SampleCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit SampleCommands(QObject *parent = nullptr) : QObject(parent) {}
};

} // namespace larkspan
