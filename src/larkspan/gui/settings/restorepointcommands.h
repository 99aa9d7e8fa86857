#pragma once

#include "gui/common/changehistory.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QStatusBar;
class QTimer;
class QWidget;

namespace larkspan {

class ManuscriptActivation;

class ChangeGate;
class DBHandler;
class ManuscriptService;
class OpenManuscript;
class QueryService;
struct RestorePointRecord;
class RestorePointService;
class RevisionRoundService;
class SettingsService;
class UserPrompts;

// What the restore-point commands work with, handed over by the window.
struct RestorePointContext {
    ManuscriptService &manuscripts;
    DBHandler &db;
    SettingsService &settings;
    QueryService &query;
    RestorePointService &restorePoints;
    RevisionRoundService &revisionRounds;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QStatusBar &statusBar;
    OpenManuscript &manuscript;
    QTimer &restorePointTimer;
    QAction &undoLastRestoreAction;
    int minuteMs = 60 * 1000;
    // Brings the window onto the manuscript the service has just reopened.
    ManuscriptActivation &activation;
};

// Restore points and the change gates as the window reaches them: the gates
// every structural command passes, the dirty flag and the automatic point on
// the window's restore-point timer, and the manual point of the File menu.
// The work is ChangeGate's, built on first use over the window's services.
class RestorePointCommands : public QObject, public ChangeHistory {
    Q_OBJECT
public:
    RestorePointCommands(RestorePointContext context, QObject *parent = nullptr);
    ~RestorePointCommands() override;

    ChangeGate &gate() override;
    // Whether something was saved since the last automatic point.
    bool isRestorePointDirty() const { return m_dirty; }

public slots:
    bool prepareMajorChange(const QString &title, const QString &message, const QString &restoreLabel);
    bool prepareMajorChangeWithoutPoint(const QString &title, const QString &message);
    bool prepareMinorChange(const QString &title, const QString &message);
    void markRestorePointDirty() override;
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
    // The Restore Points window: rename, delete, compare, then restore the chosen point.
    void openRestorePointsManager();
    bool deleteRestorePointFromDialog(const QString &path, const RestorePointRecord &record);
    std::optional<QString> nameRestorePointFromDialog(const QString &path, const QString &name);
    void compareRestorePointFromDialog(const QString &path);

private:
    void reopen(const QString &manuscriptId);

    RestorePointContext m;
    bool m_dirty = false;
    std::unique_ptr<ChangeGate> m_gate;
};

} // namespace larkspan
