#include "gui/settings/restorepointcommands.h"

#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/userprompts.h"
#include "gui/settings/changegate.h"
#include "services/manuscriptservice.h"
#include "services/queryservice.h"
#include "services/restorepointservice.h"
#include "services/revisionroundservice.h"
#include "utils/clock.h"
#include "utils/errors.h"

#include <QAction>
#include <QStatusBar>

namespace larkspan {

namespace {
QString errorText(const std::exception &error) {
    if (const auto *own = dynamic_cast<const LarkspanError *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
} // namespace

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
    hooks.externalTimer = window._restorePointTimer;
    m_gate = std::make_unique<ChangeGate>(*window.settingsService, *window.restorePointService, window.prompts(),
                                          std::move(hooks));
    return *m_gate;
}

bool RestorePointCommands::_prepareMajorChange(const QString &title, const QString &message,
                                               const QString &restoreLabel) {
    return gate().prepareMajorChange(title, message, restoreLabel, true);
}

bool RestorePointCommands::_prepareMajorChangeWithoutPoint(const QString &title, const QString &message) {
    return gate().prepareMajorChange(title, message, QString(), false);
}

bool RestorePointCommands::_prepareMinorChange(const QString &title, const QString &message) {
    return gate().prepareMinorChange(title, message);
}

void RestorePointCommands::_markRestorePointDirty() {
    gate().markDirty();
    window._restorePointDirty = gate().isDirty();
}

void RestorePointCommands::_clearRestorePointDirty() {
    gate().clearDirty();
    window._restorePointDirty = false;
}

void RestorePointCommands::_configureRestorePointTimer() { gate().configureTimer(); }
void RestorePointCommands::_stopRestorePointTimer() { gate().stopTimer(); }

void RestorePointCommands::_onRestorePointTimer() {
    // Other areas may still set the window's flag directly.
    if (window._restorePointDirty)
        gate().markDirty();
    gate().onTimer();
    window._restorePointDirty = gate().isDirty();
}

void RestorePointCommands::_createManualRestorePoint() {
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

void RestorePointCommands::_createRevisionRound() {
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

void RestorePointCommands::_updateUndoLastRestoreActionState() {
    if (!window.undoLastRestoreAction)
        return;
    // Without the undo command built the entry stays disabled.
    const bool open = provides("_undoLastRestore") && window.currentManuscriptId &&
                      window.manuscriptService.manuscriptPath;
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
