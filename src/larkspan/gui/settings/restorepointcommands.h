#pragma once

#include "gui/app/windowcommands.h"

#include <memory>

namespace larkspan {

class ChangeGate;

// Restore points and the change gates as the window reaches them: the gates
// every structural command passes, the dirty flag and the automatic point on
// the window's restore-point timer, and the manual point of the File menu.
// The work is ChangeGate's, built on first use over the window's services.
class RestorePointCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit RestorePointCommands(MainWindow &window);
    ~RestorePointCommands() override;

    ChangeGate &gate();

public slots:
    bool _prepareMajorChange(const QString &title, const QString &message, const QString &restoreLabel);
    bool _prepareMajorChangeWithoutPoint(const QString &title, const QString &message);
    bool _prepareMinorChange(const QString &title, const QString &message);
    void _markRestorePointDirty();
    void _clearRestorePointDirty();
    void _configureRestorePointTimer();
    void _stopRestorePointTimer();
    void _onRestorePointTimer();
    void _createManualRestorePoint();
    void _markMilestone();
    void _undoLastRestore();
    // Puts the manuscript back from a point file and reopens it.
    bool _restoreFromPath(const QString &path, bool createUndoSnapshot, bool consumeUndoSnapshot);
    void _createRevisionRound();
    void _updateUndoLastRestoreActionState();

private:
    bool dispatch(const char *command, const QVariantList &arguments = {});
    void reopen(const QString &manuscriptId);

    std::unique_ptr<ChangeGate> m_gate;
};

} // namespace larkspan
