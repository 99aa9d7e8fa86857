#pragma once

#include "gui/shell/windowcommands.h"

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
    bool prepareMajorChange(const QString &title, const QString &message, const QString &restoreLabel);
    bool prepareMajorChangeWithoutPoint(const QString &title, const QString &message);
    bool prepareMinorChange(const QString &title, const QString &message);
    void markRestorePointDirty();
    void clearRestorePointDirty();
    void configureRestorePointTimer();
    void stopRestorePointTimer();
    void onRestorePointTimer();
    void createManualRestorePoint();
    void markMilestone();
    void undoLastRestore();
    // Puts the manuscript back from a point file and reopens it.
    bool restoreFromPath(const QString &path, bool createUndoSnapshot, bool consumeUndoSnapshot);
    void createRevisionRound();
    void updateUndoLastRestoreActionState();

private:
    void reopen(const QString &manuscriptId);

    std::unique_ptr<ChangeGate> m_gate;
};

} // namespace larkspan
