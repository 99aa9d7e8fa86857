#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// The window's commands that create, open, import, export, close and delete
// manuscript files, and the activation that brings the window onto the file
// the manuscript service has open.
class ManuscriptFileCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ManuscriptFileCommands(MainWindow &window) : WindowCommands(window) {}

public slots:
    void _newManuscript();
    void _openManuscript();
    // The manuscript must already be open in the manuscript service.
    void _activateManuscript(const QString &manuscriptId, const QString &title);
    // As above, for callers that know only the title of the open file.
    void _activateManuscript(const QString &title);
    // Rebuilds the outline and selects `selectNodeId` (the root when empty or gone).
    void _refreshTree(const QString &selectNodeId);
    // Run once, on the turn after the window first appears.
    void _autoOpenOnStartup();
    void _endCurrentSession();
    void _closeManuscript();
    // Asked before an older file is changed; true only for "Upgrade & Open".
    bool _confirmSchemaMigration(int fromVersion, int toVersion);

private:
    void openChosenManuscript(const QString &manuscriptId);
    // Legacy citation style ids become the style ids of today.
    void normaliseCitationStyle();
    bool dispatch(const char *command, const QVariantList &arguments = {});
};

} // namespace larkspan
