/*
 * Carries out the restore-point commands: making points and milestones, restoring, undoing a
 * restore and managing the saved list. Manual points and milestones go through one ChangeGate,
 * which gate() builds on first use with hooks that read the shared context at call time, so they
 * follow whichever manuscript is open. A restore from the list and an undo both end in
 * restoreFromPath, which closes the manuscript, replaces its file and opens it again through
 * reopen. m_dirty repeats the gate's dirty flag as it stood after the last mark, clear or timer
 * call made here.
 */
#include "gui/settings/restorepointcommands.h"

#include "database/dbhandler.h"
#include "gui/common/manuscriptactivation.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointsdialog.h"
#include "gui/settings/snapshotcomparisondialog.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/history/revisionroundservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QVBoxLayout>

namespace larkspan {

// The context holds references, so the services, widgets, timer and action behind it must outlive
// this object.
RestorePointCommands::RestorePointCommands(RestorePointContext context, QObject *parent)
    : QObject(parent), m(std::move(context)) {}
// Defined here because destroying the unique_ptr needs the full ChangeGate type, which the header
// only forward-declares.
RestorePointCommands::~RestorePointCommands() = default;

// Builds the gate on the first call and returns the same object afterwards. The hooks capture
// this, so the gate must not outlive its owner; m_gate ensures that.
ChangeGate &RestorePointCommands::gate() {
    if (m_gate)
        return *m_gate;
    ChangeGate::Hooks hooks;
    // With no manuscript open, or one without a path, the gate gets an empty string instead of an
    // error.
    hooks.manuscriptPath = [this] {
        return m.manuscript.id() ? m.manuscripts.manuscriptPath.value_or(QString()) : QString();
    };
    // Fetched anew on each call rather than stored, because restoreFromPath closes the manuscript
    // and opens it again.
    hooks.connection = [this] { return m.db.connection.get(); };
    // The id is tested first because the query dereferences it; without a manuscript the count is
    // 0.
    hooks.wordCount = [this]() -> qint64 {
        if (!m.manuscript.id())
            return 0;
        return m.query.getWordCount({NodeType::MANUSCRIPT, *m.manuscript.id()});
    };
    hooks.showStatus = [this](const QString &text, int ms) { m.statusBar.showMessage(text, ms); };
    hooks.dialogParent = &m.dialogParent;
    hooks.minuteMs = m.minuteMs;
    hooks.externalTimer = &m.restorePointTimer;
    m_gate = std::make_unique<ChangeGate>(m.settings, m.restorePoints, m.prompts,
                                          std::move(hooks));
    return *m_gate;
}

// A false result means the caller must drop its change. The final true is what sets this apart
// from prepareMajorChangeWithoutPoint, which passes false and an empty label.
bool RestorePointCommands::prepareMajorChange(const QString &title, const QString &message,
                                               const QString &restoreLabel) {
    return gate().prepareMajorChange(title, message, restoreLabel, true);
}

bool RestorePointCommands::prepareMajorChangeWithoutPoint(const QString &title, const QString &message) {
    return gate().prepareMajorChange(title, message, QString(), false);
}

bool RestorePointCommands::prepareMinorChange(const QString &title, const QString &message) {
    return gate().prepareMinorChange(title, message);
}

// The flag is read back from the gate rather than set to true, so the gate has the last word. The
// copy exists because isRestorePointDirty is const and cannot call gate(), which may first have to
// build the object.
void RestorePointCommands::markRestorePointDirty() {
    gate().markDirty();
    m_dirty = gate().isDirty();
}

void RestorePointCommands::clearRestorePointDirty() {
    gate().clearDirty();
    m_dirty = false;
}

// Both timer calls go through gate(), so even stopping the timer builds the gate if nothing has
// used it yet.
void RestorePointCommands::configureRestorePointTimer() { gate().configureTimer(); }
void RestorePointCommands::stopRestorePointTimer() { gate().stopTimer(); }

// The gate may change its flag while handling the timer, so the copy is refreshed afterwards.
void RestorePointCommands::onRestorePointTimer() {
    gate().onTimer();
    m_dirty = gate().isDirty();
}

// Needs both an open manuscript and its path. A failure is shown to the user and goes no further.
void RestorePointCommands::createManualRestorePoint() {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Restore Points"), QStringLiteral("No manuscript is open."));
        return;
    }
    const auto text = m.prompts.getText(&m.dialogParent, QStringLiteral("Create Restore Point"),
                                               QStringLiteral("Label for this restore point:"));
    // No value means the prompt was cancelled, which is different from an empty label: that one
    // still makes a point.
    if (!text)
        return;
    // A label of only spaces becomes "manual", which the Restore Points list shows as "Manual"; "
    // before edit " is stored as "before edit".
    const QString label = text->trimmed().isEmpty() ? QStringLiteral("manual") : text->trimmed();
    try {
        gate().createRestorePoint(label, false);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Restore Points"),
                                  QStringLiteral("Failed to create restore point:\n") + errorText(error));
    }
}

// Asks for a name and an optional note, then makes a point through the gate as a manual one is
// made, but with the milestone flag and the note added.
void RestorePointCommands::markMilestone() {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Mark Milestone"), QStringLiteral("No manuscript is open."));
        return;
    }
    QDialog dialog(&m.dialogParent);
    dialog.setObjectName(QStringLiteral("markMilestoneDialog"));
    dialog.setWindowTitle(QStringLiteral("Mark Milestone"));
    dialog.setMinimumWidth(420);
    // The layout and widgets made with new become children of the dialog, which deletes them when
    // it leaves scope. That is why name and note can still be read after execDialog returns.
    auto *box = new QVBoxLayout(&dialog);
    auto *intro = new QLabel(QStringLiteral("Pin the current manuscript state as a named milestone. Milestones are kept "
                                            "indefinitely and can be compared against or restored from the Restore "
                                            "Points list."));
    intro->setWordWrap(true);
    box->addWidget(intro);
    auto *form = new QFormLayout;
    auto *name = new QLineEdit;
    name->setObjectName(QStringLiteral("milestoneName"));
    name->setPlaceholderText(QStringLiteral("e.g. Draft 1 Complete"));
    auto *note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("milestoneNote"));
    note->setPlaceholderText(QStringLiteral("Optional note\u2026"));
    note->setFixedHeight(70);
    form->addRow(QStringLiteral("Name:"), name);
    form->addRow(QStringLiteral("Note:"), note);
    box->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    box->addWidget(buttons);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    const QString label = name->text().trimmed();
    // The form has already closed here, so a blank name ends the command and the user has to start
    // it again.
    if (label.isEmpty()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Mark Milestone"), QStringLiteral("A milestone needs a name."));
        return;
    }
    try {
        // The third argument marks the point as a milestone; createManualRestorePoint leaves it
        // and the note out.
        gate().createRestorePoint(label, false, true, note->toPlainText().trimmed());
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Mark Milestone"),
                                  QStringLiteral("Failed to create milestone:\n") + errorText(error));
        return;
    }
    m.statusBar.showMessage(QStringLiteral("Milestone '") + label + QStringLiteral("' pinned."), 4000);
}

// Opens the manuscript by id, hands the title it gets back to the window, and only then refreshes
// the undo action, which depends on the id and path of the open manuscript. Exceptions pass to
// restoreFromPath, which calls this inside its try blocks.
void RestorePointCommands::reopen(const QString &manuscriptId) {
    const QString title = m.manuscripts.openManuscriptById(manuscriptId);
    m.activation.activateManuscript(title);
    updateUndoLastRestoreActionState();
}

// Returns true only when the file was replaced, the manuscript reopened and, if asked, the undo
// snapshot deleted. Otherwise it returns false, silently when no manuscript is open and with a
// message when a step threw.
bool RestorePointCommands::restoreFromPath(const QString &path, bool createUndoSnapshot, bool consumeUndoSnapshot) {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath)
        return false;
    // Copies, not references: both values are needed after closeManuscript, when the open
    // manuscript's own state can no longer be relied on.
    const QString manuscriptId = *m.manuscript.id();
    const QString manuscriptPath = *m.manuscripts.manuscriptPath;
    try {
        // The snapshot has to come first, as it is made from the live connection and must hold the
        // state from before the restore. If it throws, nothing has been closed or replaced yet.
        if (createUndoSnapshot)
            m.restorePoints.createUndoRestorePoint(manuscriptPath, m.db.connection.get());
        // The session ends while the manuscript is still open, and the manuscript closes before
        // its file is replaced, so no open connection works on a file that changes underneath it.
        m.activation.endCurrentSession();
        m.manuscripts.closeManuscript();
        m.restorePoints.restoreRestorePoint(manuscriptPath, path);
        reopen(manuscriptId);
        // The snapshot is deleted only after the reopening succeeded, so a failed undo keeps it
        // for another try. The action is refreshed again because reopen looked while the snapshot
        // still existed.
        if (consumeUndoSnapshot) {
            m.restorePoints.deleteUndoRestorePoint(manuscriptPath);
            updateUndoLastRestoreActionState();
        }
        return true;
    } catch (const std::exception &error) {
        // A failure before closeManuscript leaves the connection in place and needs no reopening.
        // A later one may leave the window without a manuscript, so it is opened again by id. The
        // inner try keeps a second failure from hiding the first.
        try {
            if (!m.db.hasConnection())
                reopen(manuscriptId);
        } catch (const std::exception &error) {
            // The restore's own failure is told below.
            showStatusError(&m.statusBar, QStringLiteral("The manuscript could not be reopened"), error);
        }
        m.prompts.critical(&m.dialogParent, QStringLiteral("Restore Manuscript"),
                                  QStringLiteral("Failed to restore manuscript:\n") + errorText(error));
        return false;
    }
}

// Restores the snapshot made by the last restore and uses it up, so the same restore cannot be
// undone twice.
void RestorePointCommands::undoLastRestore() {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Undo Last Restore"), QStringLiteral("No manuscript is open."));
        return;
    }
    const QString undoPath = m.restorePoints.getUndoRestorePointPath(*m.manuscripts.manuscriptPath);
    // The file is looked for on disk instead of relying on the action being enabled; if it has
    // gone, the refresh below turns the action off.
    if (!QFileInfo::exists(undoPath)) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Undo Last Restore"),
                                     QStringLiteral("No undo restore snapshot is available."));
        updateUndoLastRestoreActionState();
        return;
    }
    // The final false matches prepareMajorChangeWithoutPoint: the gate is asked to confirm, not to
    // make a point.
    if (!gate().prepareMajorChange(QStringLiteral("Undo Last Restore"),
                                   QStringLiteral("Undo the last restore operation and return to the prior manuscript "
                                                  "state?"),
                                   QStringLiteral("undo_last_restore"), false))
        return;
    // Takes no undo snapshot of its own and deletes the one it used; after success the undo action
    // is therefore off until another restore.
    if (restoreFromPath(undoPath, false, true))
        m.statusBar.showMessage(QStringLiteral("Last restore has been undone."), 5000);
}

// Only the manuscript id is needed, not its path, because the round is created by id and not from
// the file.
void RestorePointCommands::createRevisionRound() {
    if (!m.manuscript.id()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Revision Rounds"), QStringLiteral("No manuscript is open."));
        return;
    }
    // Today's local date is offered as the name, so the prompt can be accepted as it stands.
    const auto text = m.prompts.getText(
        &m.dialogParent, QStringLiteral("Create Revision Round"),
        QStringLiteral("A revision round is a saved snapshot of every node's revision status (todo / drafted / revised / "
                       "done). After you create one, compare it against later rounds in Reports \u2192 Manuscript "
                       "Report \u2192 Revisions to see what's moved.\n\nName for this revision round:"),
        localIsoDate(Clock::now()));
    // Clearing the name stops the command just as cancelling does; there is no fallback label as
    // for a manual point.
    if (!text || text->trimmed().isEmpty())
        return;
    const QString name = text->trimmed();
    try {
        m.revisionRounds.createRound(*m.manuscript.id(), name);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Revision Rounds"),
                                  QStringLiteral("Failed to create revision round:\n") + errorText(error));
        return;
    }
    m.prompts.information(
        &m.dialogParent, QStringLiteral("Revision Round Created"),
        QStringLiteral("Revision round '") + name +
            QStringLiteral("' has been created.\n\nOpen Reports \u2192 Manuscript Report \u2192 Revisions to see this "
                           "round and compare it with later rounds as you progress your edit."));
}

// Enables the undo action only if a manuscript with a path is open and a snapshot is found for it.
// It must run after whatever opens a manuscript or adds or removes the snapshot, since the action
// does not notice by itself.
void RestorePointCommands::updateUndoLastRestoreActionState() {
        const bool open = m.manuscript.id() && m.manuscripts.manuscriptPath;
    bool has = false;
    try {
        // open comes first so that the path is dereferenced only when it is set.
        has = open && true &&
              m.restorePoints.hasUndoRestorePoint(*m.manuscripts.manuscriptPath);
    } catch (const std::exception &error) {
        ignoreError(error, "an undo point that cannot be found is offered as none; nothing is changed");
        has = false;
    }
    m.undoLastRestoreAction.setEnabled(has);
}

// Lets the user manage the saved points and, if one is chosen, shows what a restore would change
// and asks before doing it. Renames and deletions take effect while the window is open, so
// cancelling it does not take them back.
void RestorePointCommands::openRestorePointsManager() {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Restore Points"), QStringLiteral("No manuscript is open."));
        return;
    }
    const QString manuscriptPath = *m.manuscripts.manuscriptPath;
    // Milestones are listed ahead of the other points; within each group the service's order is
    // kept.
    QList<RestorePointRecord> milestones, others;
    for (const RestorePointRecord &record : m.restorePoints.listRestorePoints(manuscriptPath)) {
        // The undo snapshot belongs to Undo Last Restore and is left out here. If it is the only
        // file, the user is told that there are no restore points.
        if (record.filename == QLatin1String(RestorePointService::UNDO_RESTORE_FILENAME))
            continue;
        (record.isMilestone ? milestones : others).append(record);
    }
    if (milestones.isEmpty() && others.isEmpty()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Restore Points"),
                              QStringLiteral("No restore points are available for this manuscript."));
        return;
    }
    // The callbacks do the work and report back: a false or empty result tells the dialog to keep
    // its row as it was.
    RestorePointsDialog dialog(
        milestones + others, m.prompts, &m.dialogParent,
        [this](const QString &path, const RestorePointRecord &record) {
            return deleteRestorePointFromDialog(path, record);
        },
        [this](const QString &path, const RestorePointRecord &) { compareRestorePointFromDialog(path); },
        [this](const QString &path, const QString &name) { return nameRestorePointFromDialog(path, name); });
    if (m.prompts.execDialog(dialog) != QDialog::Accepted || !dialog.selectedPath() || dialog.selectedPath()->isEmpty())
        return;
    const QString chosen = *dialog.selectedPath();
    // Searched in the dialog's records because milestones and others still hold the labels from
    // before any renaming.
    RestorePointRecord record;
    for (const RestorePointRecord &candidate : dialog.records())
        if (candidate.path == chosen)
            record = candidate;

    // The count only informs the question, so a failure is logged and shown as 0 rather than
    // stopping the restore.
    qint64 current = 0;
    try {
        current = m.query.getWordCount({NodeType::MANUSCRIPT, *m.manuscript.id()});
    } catch (const std::exception &error) {
        logError(QStringLiteral("Counting the manuscript's words for the restore point"), error);
        current = 0;
    }
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    QString wordLine = QStringLiteral("Current word count: ") + numbers.toString(current);
    // A stored count of 0 is taken as unknown and leaves the comparison out. With 12,500 words now
    // and 12,000 in the snapshot the change reads +500; with 11,800 now it reads -200. The plus is
    // added by hand because QLocale writes only the minus.
    if (record.wordCount != 0) {
        const qint64 change = current - record.wordCount;
        wordLine += QStringLiteral("   \u2022   Snapshot: ") + numbers.toString(record.wordCount) +
                    QStringLiteral("   \u2022   Change: ") + (change >= 0 ? QStringLiteral("+") : QString()) +
                    numbers.toString(change);
    }
    const QString text = QStringLiteral("Restore to: ") +
                         (record.label.isEmpty() ? QStringLiteral("restore point") : record.label) +
                         QStringLiteral("\nSnapshot date: ") +
                         (record.createdAt.isEmpty() ? QStringLiteral("unknown") : record.createdAt) +
                         QStringLiteral("\n") + wordLine +
                         QStringLiteral("\n\nThis will replace the current manuscript with the selected saved "
                                        "state.\nThe current state will be preserved as an undo snapshot.");
    // Asked whatever the confirmation settings say: a restore replaces the whole file.
    if (m.prompts.question(&m.dialogParent, QStringLiteral("Restore Manuscript"), text,
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Takes an undo snapshot and keeps it, which is what makes Undo Last Restore available once
    // the manuscript has been reopened.
    if (restoreFromPath(chosen, true, false))
        m.statusBar.showMessage(QStringLiteral("Manuscript restored from restore point."), 5000);
}

// Returns true only after the file is deleted, which is the dialog's signal to drop the row. A
// refusal, a failure or a missing manuscript gives false.
bool RestorePointCommands::deleteRestorePointFromDialog(const QString &path, const RestorePointRecord &record) {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Delete Restore Point"),
                              QStringLiteral("No manuscript is open."));
        return false;
    }
    // The name is only for messages: the recorded file name, else the last part of the path, else
    // a general phrase. The deletion itself goes by path.
    QString name = record.filename;
    if (name.isEmpty())
        name = QFileInfo(path).fileName();
    if (name.isEmpty())
        name = QStringLiteral("selected restore point");
    if (!gate().prepareMinorChange(QStringLiteral("Delete Restore Point"),
                                   QStringLiteral("Delete restore point '") + name +
                                       QStringLiteral("'?\n\nThis removes that restore point permanently but does "
                                                      "not affect manuscript content.")))
        return false;
    try {
        m.restorePoints.deleteRestorePoint(*m.manuscripts.manuscriptPath, path);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Delete Restore Point"),
                           QStringLiteral("Failed to delete restore point:\n") + errorText(error));
        return false;
    }
    m.statusBar.showMessage(QStringLiteral("Deleted restore point: ") + name, 4000);
    return true;
}

// Returns the name for the dialog to show, or nothing if storing it failed, so that the row never
// shows a label that was not saved. It works on the point's path alone and needs no open
// manuscript.
std::optional<QString> RestorePointCommands::nameRestorePointFromDialog(const QString &path, const QString &name) {
    try {
        m.restorePoints.nameRestorePoint(path, name);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Rename Restore Point"),
                           QStringLiteral("Failed to rename restore point:\n") + errorText(error));
        return std::nullopt;
    }
    return name;
}

// Compares the point with the manuscript's file on disk, not with the open connection. The Restore
// Points window stays open behind the comparison.
void RestorePointCommands::compareRestorePointFromDialog(const QString &path) {
    if (!m.manuscript.id() || !m.manuscripts.manuscriptPath) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Compare"), QStringLiteral("No manuscript is open."));
        return;
    }
    // The connection runs in autocommit, so the file on disk holds every save.
    SnapshotComparisonDialog dialog(path, *m.manuscripts.manuscriptPath, &m.dialogParent);
    m.prompts.execDialog(dialog);
}

} // namespace larkspan
