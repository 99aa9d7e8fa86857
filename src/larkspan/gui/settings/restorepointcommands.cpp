#include "gui/settings/restorepointcommands.h"

#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/userprompts.h"
#include "gui/settings/changegate.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/history/revisionroundservice.h"
#include "utils/clock.h"
#include "utils/errors.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QVBoxLayout>

namespace larkspan {

RestorePointCommands::RestorePointCommands(MainWindow &window) : WindowCommands(window) {}
RestorePointCommands::~RestorePointCommands() = default;

ChangeGate &RestorePointCommands::gate() {
    if (m_gate)
        return *m_gate;
    ChangeGate::Hooks hooks;
    hooks.manuscriptPath = [this] {
        return window.currentManuscriptId ? window.manuscriptService.manuscriptPath.value_or(QString()) : QString();
    };
    hooks.connection = [this] { return window.dbHandler().connection.get(); };
    hooks.wordCount = [this]() -> qint64 {
        if (!window.queryService || !window.currentManuscriptId)
            return 0;
        return window.queryService->getWordCount(NodeType::MANUSCRIPT, *window.currentManuscriptId);
    };
    hooks.showStatus = [this](const QString &text, int ms) { window.statusBar()->showMessage(text, ms); };
    hooks.dialogParent = &window;
    hooks.minuteMs = window.options().restorePointMinuteMs;
    hooks.externalTimer = window.restorePointTimer;
    m_gate = std::make_unique<ChangeGate>(*window.settingsService, *window.restorePointService, window.prompts(),
                                          std::move(hooks));
    return *m_gate;
}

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

void RestorePointCommands::markRestorePointDirty() {
    gate().markDirty();
    window.restorePointDirty = gate().isDirty();
}

void RestorePointCommands::clearRestorePointDirty() {
    gate().clearDirty();
    window.restorePointDirty = false;
}

void RestorePointCommands::configureRestorePointTimer() { gate().configureTimer(); }
void RestorePointCommands::stopRestorePointTimer() { gate().stopTimer(); }

void RestorePointCommands::onRestorePointTimer() {
    // Other areas may still set the window's flag directly.
    if (window.restorePointDirty)
        gate().markDirty();
    gate().onTimer();
    window.restorePointDirty = gate().isDirty();
}

void RestorePointCommands::createManualRestorePoint() {
    if (!window.currentManuscriptId || !window.manuscriptService.manuscriptPath) {
        window.prompts().information(&window, QStringLiteral("Restore Points"), QStringLiteral("No manuscript is open."));
        return;
    }
    const auto text = window.prompts().getText(&window, QStringLiteral("Create Restore Point"),
                                               QStringLiteral("Label for this restore point:"));
    if (!text)
        return;
    const QString label = text->trimmed().isEmpty() ? QStringLiteral("manual") : text->trimmed();
    try {
        gate().createRestorePoint(label, false);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Restore Points"),
                                  QStringLiteral("Failed to create restore point:\n") + errorText(error));
    }
}

void RestorePointCommands::markMilestone() {
    if (!window.currentManuscriptId || !window.manuscriptService.manuscriptPath) {
        window.prompts().information(&window, QStringLiteral("Mark Milestone"), QStringLiteral("No manuscript is open."));
        return;
    }
    QDialog dialog(&window);
    dialog.setObjectName(QStringLiteral("markMilestoneDialog"));
    dialog.setWindowTitle(QStringLiteral("Mark Milestone"));
    dialog.setMinimumWidth(420);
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
    if (window.prompts().execDialog(dialog) != QDialog::Accepted)
        return;
    const QString label = name->text().trimmed();
    if (label.isEmpty()) {
        window.prompts().information(&window, QStringLiteral("Mark Milestone"), QStringLiteral("A milestone needs a name."));
        return;
    }
    try {
        gate().createRestorePoint(label, false, true, note->toPlainText().trimmed());
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Mark Milestone"),
                                  QStringLiteral("Failed to create milestone:\n") + errorText(error));
        return;
    }
    window.statusBar()->showMessage(QStringLiteral("Milestone '") + label + QStringLiteral("' pinned."), 4000);
}

void RestorePointCommands::reopen(const QString &manuscriptId) {
    const QString title = window.manuscriptService.openManuscriptById(manuscriptId);
    window.manuscriptFileCommands->activateManuscript(title);
    updateUndoLastRestoreActionState();
}

bool RestorePointCommands::restoreFromPath(const QString &path, bool createUndoSnapshot, bool consumeUndoSnapshot) {
    if (!window.currentManuscriptId || !window.manuscriptService.manuscriptPath)
        return false;
    const QString manuscriptId = *window.currentManuscriptId;
    const QString manuscriptPath = *window.manuscriptService.manuscriptPath;
    try {
        if (createUndoSnapshot)
            window.restorePointService->createUndoRestorePoint(manuscriptPath, window.dbHandler().connection.get());
        window.manuscriptFileCommands->endCurrentSession();
        window.manuscriptService.closeManuscript();
        window.restorePointService->restoreRestorePoint(manuscriptPath, path);
        reopen(manuscriptId);
        if (consumeUndoSnapshot) {
            window.restorePointService->deleteUndoRestorePoint(manuscriptPath);
            updateUndoLastRestoreActionState();
        }
        return true;
    } catch (const std::exception &error) {
        try {
            if (!window.dbHandler().hasConnection())
                reopen(manuscriptId);
        } catch (const std::exception &) {
        }
        window.prompts().critical(&window, QStringLiteral("Restore Manuscript"),
                                  QStringLiteral("Failed to restore manuscript:\n") + errorText(error));
        return false;
    }
}

void RestorePointCommands::undoLastRestore() {
    if (!window.currentManuscriptId || !window.manuscriptService.manuscriptPath) {
        window.prompts().information(&window, QStringLiteral("Undo Last Restore"), QStringLiteral("No manuscript is open."));
        return;
    }
    const QString undoPath = window.restorePointService->getUndoRestorePointPath(*window.manuscriptService.manuscriptPath);
    if (!QFileInfo::exists(undoPath)) {
        window.prompts().information(&window, QStringLiteral("Undo Last Restore"),
                                     QStringLiteral("No undo restore snapshot is available."));
        updateUndoLastRestoreActionState();
        return;
    }
    if (!gate().prepareMajorChange(QStringLiteral("Undo Last Restore"),
                                   QStringLiteral("Undo the last restore operation and return to the prior manuscript "
                                                  "state?"),
                                   QStringLiteral("undo_last_restore"), false))
        return;
    if (restoreFromPath(undoPath, false, true))
        window.statusBar()->showMessage(QStringLiteral("Last restore has been undone."), 5000);
}

void RestorePointCommands::createRevisionRound() {
    if (!window.currentManuscriptId) {
        window.prompts().information(&window, QStringLiteral("Revision Rounds"), QStringLiteral("No manuscript is open."));
        return;
    }
    const auto text = window.prompts().getText(
        &window, QStringLiteral("Create Revision Round"),
        QStringLiteral("A revision round is a saved snapshot of every node's revision status (todo / drafted / revised / "
                       "done). After you create one, compare it against later rounds in Reports \u2192 Manuscript "
                       "Report \u2192 Revisions to see what's moved.\n\nName for this revision round:"),
        localIsoDate(Clock::now()));
    if (!text || text->trimmed().isEmpty())
        return;
    const QString name = text->trimmed();
    try {
        RevisionRoundService(window.dbHandler()).createRound(*window.currentManuscriptId, name);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Revision Rounds"),
                                  QStringLiteral("Failed to create revision round:\n") + errorText(error));
        return;
    }
    window.prompts().information(
        &window, QStringLiteral("Revision Round Created"),
        QStringLiteral("Revision round '") + name +
            QStringLiteral("' has been created.\n\nOpen Reports \u2192 Manuscript Report \u2192 Revisions to see this "
                           "round and compare it with later rounds as you progress your edit."));
}

void RestorePointCommands::updateUndoLastRestoreActionState() {
    if (!window.undoLastRestoreAction)
        return;
    const bool open = window.currentManuscriptId && window.manuscriptService.manuscriptPath;
    bool has = false;
    try {
        has = open && window.restorePointService &&
              window.restorePointService->hasUndoRestorePoint(*window.manuscriptService.manuscriptPath);
    } catch (const std::exception &) {
        has = false;
    }
    window.undoLastRestoreAction->setEnabled(has);
}

} // namespace larkspan
