/*
 * Stands between the window and changes to the manuscript: it asks the user, makes restore points
 * before major changes and makes automatic ones on a timer. The prepare methods return true when
 * the caller may go ahead. markDirty records that something changed, and onTimer makes a point
 * only when that flag is set, then arms the timer again through configureTimer. Settings are read
 * anew at each use, so a changed one counts from the next question or timer run. Without a
 * manuscript path no restore point is made.
 */
#include "gui/common/changegate.h"

#include "gui/common/userprompts.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QFileInfo>

namespace larkspan {

ChangeGate::ChangeGate(SettingsService &settings, RestorePointService &restorePoints, UserPrompts &prompts,
                       Hooks hooks, QObject *parent)
    : QObject(parent), m_settings(settings), m_restorePoints(restorePoints), m_prompts(prompts),
      m_hooks(std::move(hooks)) {
    m_timer.setSingleShot(true);
    // An external timer is only made single-shot; its timeout is not connected to onTimer here.
    if (m_hooks.externalTimer)
        m_hooks.externalTimer->setSingleShot(true);
    else
        connect(&m_timer, &QTimer::timeout, this, &ChangeGate::onTimer);
}

QString ChangeGate::manuscriptPath() const { return m_hooks.manuscriptPath ? m_hooks.manuscriptPath() : QString(); }

void ChangeGate::status(const QString &text, int ms) const {
    if (m_hooks.showStatus)
        m_hooks.showStatus(text, ms);
}

// Text counts as true unless it is empty or one of four words for no, so " Off " is false and "2"
// is true; null, lists and objects are false. What get throws passes on: undoSentence,
// configureTimer and onTimer catch it, the prepare methods do not.
bool ChangeGate::settingFlag(const QString &key) const {
    const OrderedJson value = m_settings.get(key);
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return !text.isEmpty() && text != QLatin1String("false") && text != QLatin1String("0") &&
               text != QLatin1String("no") && text != QLatin1String("off");
    }
    return false;
}

// A missing value, text that is no whole number and a stored 0 all end as 0 and take the fallback;
// the minimum is applied last. For the interval, 0 gives 10 and -5 gives 1.
qint64 ChangeGate::settingCount(const QString &key, qint64 fallback, qint64 minimum) const {
    qint64 value = 0;
    const OrderedJson raw = m_settings.valueOr(key, OrderedJson());
    if (raw.is_number())
        value = qint64(raw.get<double>());
    else if (raw.is_string())
        value = QString::fromStdString(raw.get<std::string>()).trimmed().toLongLong();
    if (value == 0)
        value = fallback;
    return std::max(value, minimum);
}

int ChangeGate::intervalMinutes() const { return int(settingCount(QStringLiteral("restore_points_interval_minutes"), 10, 1)); }
qint64 ChangeGate::maxCount() const { return settingCount(QStringLiteral("restore_points_max_count"), 200, 1); }
qint64 ChangeGate::minKeepCount() const { return settingCount(QStringLiteral("restore_points_min_keep_count"), 20, 0); }
// The setting is in units of 1048576 bytes, so the fallback of 512 gives 536870912.
qint64 ChangeGate::maxTotalSizeBytes() const {
    return settingCount(QStringLiteral("restore_points_max_total_size_mb"), 512, 1) * 1048576;
}

// Throws when no manuscript is open, and lets errors from the service through, so callers must be
// ready to catch. Only the word count may fail without stopping it.
RestorePointRecord ChangeGate::createRestorePoint(const QString &label, bool quiet, bool isMilestone,
                                                  const QString &note) {
    const QString path = manuscriptPath();
    if (path.isEmpty())
        throw InvalidState(QStringLiteral("No manuscript is open"));
    qint64 words = 0;
    try {
        words = m_hooks.wordCount ? m_hooks.wordCount() : 0;
    } catch (const std::exception &error) {
        ignoreError(error, "a count that cannot be read counts as no change; the next save asks again");
        words = 0;
    }
    SqliteConnection *connection = m_hooks.connection ? m_hooks.connection() : nullptr;
    RestorePointRecord record =
        m_restorePoints.createRestorePoint(path, label, connection, words, isMilestone, note);
    // Pruned after the new point is made, so the limits are applied with it already in place.
    m_restorePoints.pruneRestorePoints(path, maxTotalSizeBytes(), maxCount(), minKeepCount());
    if (!quiet)
        status(QStringLiteral("Restore point created: ") + record.filename, 4000);
    return record;
}

bool ChangeGate::prepareMajorChange(const QString &title, const QString &message, const QString &restoreLabel,
                                    bool createRestorePoint) {
    // Asked before anything is written, so a No leaves no restore point.
    if (settingFlag(QStringLiteral("confirm_major_changes"))) {
        const auto answer = m_prompts.question(m_hooks.dialogParent, title, message,
                                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return false;
    }
    // With no manuscript open or the setting off, the change goes ahead without a restore point.
    if (createRestorePoint && !manuscriptPath().isEmpty() &&
        settingFlag(QStringLiteral("restore_points_before_major_changes"))) {
        try {
            // The parameter of the same name hides the method, hence this->.
            this->createRestorePoint(restoreLabel, true);
        } catch (const std::exception &error) {
            m_prompts.critical(m_hooks.dialogParent, title,
                               QStringLiteral("Failed to create a restore point before continuing:\n") +
                                   errorText(error));
            // The change must not run without the restore point the settings ask for, so the
            // caller is told to stop.
            return false;
        }
    }
    return true;
}

// Tests the same conditions as prepareMajorChange, and the two must stay in step, or the question
// promises a point that is not made. Callers pass the same createRestorePoint to both.
QString ChangeGate::undoSentence(bool createRestorePoint) const {
    bool guarded = false;
    try {
        guarded = createRestorePoint && !manuscriptPath().isEmpty() &&
                  settingFlag(QStringLiteral("restore_points_before_major_changes"));
    } catch (const std::exception &error) {
        ignoreError(error, "without the setting the question says no restore point guards the change");
    }
    return guarded ? QStringLiteral("A restore point is made first, so File \u25b8 Restore Points... can bring "
                                    "back what this changes.")
                   : QStringLiteral("This cannot be undone.");
}

bool ChangeGate::prepareMinorChange(const QString &title, const QString &message) {
    if (!settingFlag(QStringLiteral("confirm_minor_changes")))
        return true;
    // A warning-styled question: the window's prompts carry one kind of question box.
    return m_prompts.question(m_hooks.dialogParent, title, message, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

void ChangeGate::markDirty() {
    if (!manuscriptPath().isEmpty())
        m_dirty = true;
}

// Starts one run of the timer, or leaves it stopped. Stopping first means a call after the
// manuscript closed or the setting went off also ends a run under way.
void ChangeGate::configureTimer() {
    timer().stop();
    bool enabled = false;
    try {
        enabled = !manuscriptPath().isEmpty() && settingFlag(QStringLiteral("restore_points_enabled"));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading whether restore points are on; the timer stays off"), error);
        enabled = false;
    }
    if (!enabled)
        return;
    timer().start(intervalMinutes() * m_hooks.minuteMs);
}

void ChangeGate::onTimer() {
    try {
        if (!manuscriptPath().isEmpty() && settingFlag(QStringLiteral("restore_points_enabled")) && m_dirty) {
            createRestorePoint(QStringLiteral("auto"), true);
            // Cleared only after the point was made; if that throws, the flag stays set and the
            // next run tries again.
            m_dirty = false;
            status(QStringLiteral("Automatic restore point created."), 3000);
        }
    } catch (const std::exception &error) {
        status(QStringLiteral("Automatic restore point failed: ") +
                   errorText(error),
               5000);
    }
    // Outside the try, so the cycle goes on after a failed or skipped point. The timer is
    // single-shot and would otherwise stay silent.
    configureTimer();
}

} // namespace larkspan
