#pragma once

#include "services/history/restorepointservice.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace larkspan {

class SettingsService;
class SqliteConnection;
class UserPrompts;

// The history machinery every structural command passes: making (and
// pruning) restore points, the major- and minor-change gates, and the
// automatic point made on a timer while changes are pending. It needs no
// window: the open manuscript reaches it through the getters below.
class ChangeGate : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The open manuscript's file; empty when none is open.
        std::function<QString()> manuscriptPath;
        // The open connection, so a point is an online backup of the live file.
        std::function<SqliteConnection *()> connection;
        // Words of the whole manuscript for the point's sidecar.
        std::function<qint64()> wordCount;
        // A status-bar message and how long it stays.
        std::function<void(const QString &, int)> showStatus;
        // Parent of the gate's boxes.
        QWidget *dialogParent = nullptr;
        // One "minute" of the automatic interval; tests shorten it.
        int minuteMs = 60 * 1000;
        // A timer the owner already runs onTimer() from (the window's); the
        // gate then arms that one instead of its own.
        QTimer *externalTimer = nullptr;
    };

    ChangeGate(SettingsService &settings, RestorePointService &restorePoints, UserPrompts &prompts, Hooks hooks,
               QObject *parent = nullptr);

    // Raises InvalidState "No manuscript is open" without an open file;
    // errors of the copy or of pruning propagate.
    RestorePointRecord createRestorePoint(const QString &label, bool quiet = false, bool isMilestone = false,
                                          const QString &note = {});
    // True: go ahead. The author is asked first (Yes, the change asked for,
    // is the default); the restore point is made only once the answer is Yes.
    bool prepareMajorChange(const QString &title, const QString &message, const QString &restoreLabel,
                            bool createRestorePoint = true);
    // The sentence a major change's question ends with: whether a restore
    // point will guard the change or nothing can bring it back.
    QString undoSentence(bool createRestorePoint = true) const;
    bool prepareMinorChange(const QString &title, const QString &message);

    void markDirty();
    void clearDirty() { m_dirty = false; }
    bool isDirty() const { return m_dirty; }

    // Stops the timer and, when automatic points are on, starts one full interval.
    void configureTimer();
    void stopTimer() { timer().stop(); }
    QTimer &timer() { return m_hooks.externalTimer ? *m_hooks.externalTimer : m_timer; }
    // The tick: an "auto" point only while changes are pending, then re-armed.
    void onTimer();

    // Settings as the history reads them (empty or 0 counts as the default).
    bool settingFlag(const QString &key) const;
    int intervalMinutes() const;
    qint64 maxCount() const;
    qint64 minKeepCount() const;
    qint64 maxTotalSizeBytes() const;

private:
    qint64 settingCount(const QString &key, qint64 fallback, qint64 minimum) const;
    QString manuscriptPath() const;
    void status(const QString &text, int ms) const;

    SettingsService &m_settings;
    RestorePointService &m_restorePoints;
    UserPrompts &m_prompts;
    Hooks m_hooks;
    QTimer m_timer;
    bool m_dirty = false;
};

} // namespace larkspan
