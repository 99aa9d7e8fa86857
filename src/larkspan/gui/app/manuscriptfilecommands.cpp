/*
 * Moves the window between having no manuscript and having one open, and back. Creating, choosing
 * and starting up all end in _activateManuscript, which takes a manuscript whose database is
 * already open and points the window's ids, services, tree and word counts at it. _closeManuscript
 * undoes that state and leaves the window empty. The state lives in the window's public members,
 * so the order of steps matters: services are given the id before the tree is filled from them.
 * Commands of other areas are reached by name, through dispatch or a controller's invoke and call.
 */
#include "gui/app/manuscriptfilecommands.h"

#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/userprompts.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/statussubmenu.h"
#include "gui/outline/structuretreewidget.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "gui/settings/restorepointcommands.h"
#include "services/compatibilityerrors.h"
#include "services/manuscriptservice.h"
#include "services/nodestatusservice.h"
#include "services/queryservice.h"
#include "services/settingsservice.h"
#include "services/structureservice.h"
#include "services/wordtargetservice.h"
#include "services/writingsessionservice.h"
#include "utils/errors.h"
#include "utils/version.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace larkspan {

// Rewrites a legacy style name to its CSL id in the manuscript's own settings. The lookup trims
// and lowercases first, so " MLA " becomes "csl:modern-language-association". A value that is not
// a string, or is not one of the four keys, is left as it is, so running this on every activation
// changes nothing the second time.
void ManuscriptFileCommands::normaliseCitationStyle() {
    static const QHash<QString, QString> current = {
        {QStringLiteral("chicago"), QStringLiteral("csl:chicago-author-date")},
        {QStringLiteral("apa"), QStringLiteral("csl:apa")},
        {QStringLiteral("mla"), QStringLiteral("csl:modern-language-association")},
        {QStringLiteral("harvard"), QStringLiteral("csl:harvard-cite-them-right")}};
    try {
        const ordered_json style = window.settingsService->get(QStringLiteral("citation_style"));
        if (!style.is_string())
            return;
        const QString key = QString::fromStdString(style.get<std::string>()).trimmed().toLower();
        if (const auto found = current.constFind(key); found != current.constEnd())
            window.settingsService->setManuscript(QStringLiteral("citation_style"), found->toStdString());
    } catch (const std::exception &) {
        // An old style id keeps working through its legacy name.
    }
}

// Runs a command by name on a sibling controller. The first direct child of the window that
// provides the name with this number of arguments gets the call, and its result is returned. False
// also means that no controller provides the command, so a caller cannot tell the two apart.
bool ManuscriptFileCommands::dispatch(const char *command, const QVariantList &arguments) {
    for (WindowCommands *controller : window.findChildren<WindowCommands *>(Qt::FindDirectChildrenOnly))
        if (controller != this && controller->provides(command, int(arguments.size())))
            return controller->invoke(command, arguments);
    return false;
}

// For callers that know the title but not the id. The id is read from the open database, whose
// manuscript table is taken to hold one row, as the query sets no order.
void ManuscriptFileCommands::_activateManuscript(const QString &title) {
    const QVariant id = window.dbHandler().execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar();
    _activateManuscript(id.toString(), title);
}

// Expects the manuscript's database to be open already. It can run while another manuscript is
// shown, as it replaces the ids and both per-manuscript services instead of relying on an earlier
// close.
void ManuscriptFileCommands::_activateManuscript(const QString &manuscriptId, const QString &title) {
    window.currentManuscriptId = manuscriptId;
    window.currentManuscriptTitle = title;
    // The old node belongs to the previous manuscript. It is dropped here, and the selection made
    // near the end sets the place anew.
    window.currentNodeType.reset();
    window.currentNodeId.reset();
    window.restorePointCommands->invoke("_clearRestorePointDirty");
    window._updateWindowTitle();

    // Entries whose command is still missing stay disabled.
    for (QAction *action : {window._closeManuscriptAction, window._exportManuscriptFileAction,
                            window._exportResearchAction})
        if (action && !action->property(WindowCommands::PENDING_PROPERTY).isValid())
            action->setEnabled(true);

    window.queryService->manuscriptId = manuscriptId;
    window.structureService->manuscriptId = manuscriptId;
    window.nodeStatusService = std::make_unique<NodeStatusService>(window.dbHandler(), *window.settingsService);
    // Lets a status written through the service recolour its node at once, without filling the
    // tree again.
    window.nodeStatusService->statusWritten = [tree = window.tree](NodeType, const QString &nodeId,
                                                                   const QString &status) {
        tree->recolourNode(nodeId, status);
    };
    // The service is looked up each time the menu is built, not captured, because activation
    // replaces it and closing resets it. Without a service the submenu is left out.
    window.outlineCommands->statusMenuBuilder = [this](QMenu *menu, NodeType nodeType, const QString &nodeId) {
        if (window.nodeStatusService)
            StatusSubmenu::add(menu, *window.nodeStatusService, nodeType, nodeId);
    };
    window.wordTargetService = std::make_unique<WordTargetService>(window.dbHandler(), *window.queryService,
                                                                   *window.settingsService,
                                                                   *window.writingSessionService);

    window.restorePointCommands->invoke("_configureRestorePointTimer");
    // Comes before populate, which is handed the same service, so the tree is filled after the
    // statuses have been synced.
    window.nodeStatusService->syncAutoStatusOnLoad(manuscriptId);

    // The tree outlives a manuscript, so the handler is installed at the first activation and kept
    // for later ones.
    if (!window.tree->hasDropMoveHandler())
        window.tree->setDropMoveHandler(window.outlineCommands->dropMoveHandler());
    // The flag is up just for the refill. It is down again before the editing place is restored,
    // so that selection counts as a real one.
    window.isUpdatingUi = true;
    window.tree->populate(window.manuscriptService, window.nodeStatusService.get(), manuscriptId, title);
    window.isUpdatingUi = false;

    window.settingsService->setManuscript(QStringLiteral("last_opened_by_version"), std::string(VERSION));
    normaliseCitationStyle();

    // Falls back to the first top-level item when no saved place could be restored, and an empty
    // tree is left without a selection.
    if (!window.outlineCommands->call("_restoreEditingContext", {manuscriptId}).toBool()
        && window.tree->topLevelItemCount() > 0)
        window.tree->setCurrentItem(window.tree->topLevelItem(0));

    try {
        window.writingSessionService->begin_session(manuscriptId);
    } catch (const std::exception &) {
        // A missing session only leaves today's count without its baseline.
    }
    // Comes last because the count for today needs the session begun above.
    window.outlineCommands->invoke("_updateWordCounts");
}

// Refills the tree and then selects the given node. An empty id means the manuscript itself, which
// is also the fallback when the node is no longer in the tree, for instance after a deletion.
void ManuscriptFileCommands::_refreshTree(const QString &selectNodeId) {
    if (!window.currentManuscriptId)
        return;
    window.tree->populate(window.manuscriptService, window.nodeStatusService.get(), *window.currentManuscriptId,
                          window.currentManuscriptTitle.value_or(QString()));
    const QString target = selectNodeId.isEmpty() ? *window.currentManuscriptId : selectNodeId;
    if (!window.tree->makeNodeCurrent(target))
        window.tree->makeNodeCurrent(*window.currentManuscriptId);
}

void ManuscriptFileCommands::_newManuscript() {
    NewManuscriptDialog dialog(window.prompts(), &window);
    if (window.prompts().execDialog(dialog) != QDialog::Accepted)
        return;
    const auto [workingTitle, author] = dialog.getValues();
    QString manuscriptId;
    try {
        manuscriptId = window.manuscriptService.createManuscript(workingTitle, author);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to create manuscript:\n") + errorText(error));
        // Nothing has been activated yet, so the window keeps the state it had.
        return;
    }
    try {
        const ordered_json metadata = dialog.getMetadata();
        // Written before activation, so the details are in place when the window loads the
        // manuscript. The first failing key ends the loop: earlier keys stay stored, later ones
        // are skipped, and activation still follows.
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            window.settingsService->setManuscript(QString::fromStdString(it.key()), it.value());
    } catch (const std::exception &error) {
        // The file exists and opens; only its publication details are missing.
        window.prompts().warning(&window, QStringLiteral("Warning"),
                                 QStringLiteral("Failed to store manuscript details:\n") + errorText(error));
    }
    _activateManuscript(manuscriptId, workingTitle);
}

void ManuscriptFileCommands::_openManuscript() {
    ManuscriptSelectionDialog dialog(window.dbHandler().getManuscripts(), std::nullopt, &window);
    if (window.prompts().execDialog(dialog) != QDialog::Accepted)
        return;
    if (dialog.newRequested()) {
        _newManuscript();
        return;
    }
    if (const auto chosen = dialog.selectedId())
        openChosenManuscript(*chosen);
}

// Opens a manuscript by its registry id, for both the dialog and startup. The window's ids and
// tree change only after the open has succeeded.
void ManuscriptFileCommands::openChosenManuscript(const QString &manuscriptId) {
    // The session is ended while its own manuscript is still the open one.
    if (window.currentManuscriptId)
        _endCurrentSession();
    QString title;
    try {
        title = window.manuscriptService.openManuscriptById(manuscriptId);
    } catch (const MigrationCancelledError &) {
        // Cancelling the upgrade is the user's choice, so it gets a status bar message for five
        // seconds instead of an error box.
        window.statusBar()->showMessage(QStringLiteral("Upgrade cancelled \u2014 manuscript not opened."), 5000);
        return;
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to open manuscript:\n") + errorText(error));
        return;
    }
    _activateManuscript(manuscriptId, title);
}

// Reopens the last manuscript without asking when the registry still lists it, and otherwise shows
// the selection dialog. With an empty registry it does nothing, and the window stays without a
// manuscript.
void ManuscriptFileCommands::_autoOpenOnStartup() {
    try {
        // Runs before the registry is read below, so that anything it adds there can be chosen in
        // this same start.
        dispatch("_processPendingDiscoveredManuscripts");
    } catch (const std::exception &) {
        // Found files are offered again at the next start.
    }
    const ordered_json registry = window.dbHandler().getManuscripts();
    if (!registry.is_object() || registry.empty())
        return;
    std::optional<QString> chosen;
    if (const auto last = window.dbHandler().getLastOpenedManuscript(); last && registry.contains(last->toStdString()))
        chosen = last;
    if (!chosen) {
        ManuscriptSelectionDialog dialog(registry, window.dbHandler().getLastOpenedManuscript(), &window);
        if (window.prompts().execDialog(dialog) != QDialog::Accepted)
            return;
        if (dialog.newRequested()) {
            _newManuscript();
            return;
        }
        chosen = dialog.selectedId();
    }
    if (chosen)
        openChosenManuscript(*chosen);
}

void ManuscriptFileCommands::_endCurrentSession() {
    try {
        window.writingSessionService->end_session();
    } catch (const std::exception &) {
        // The session's change is lost; closing goes on.
    }
}

// Returns the window to its empty state. Without a current manuscript it does nothing, so a second
// call is harmless.
void ManuscriptFileCommands::_closeManuscript() {
    if (!window.currentManuscriptId)
        return;
    _endCurrentSession();
    // These timers stop before the database closes, so that none of them fires for a manuscript
    // that is gone.
    for (QTimer *timer : {window._contextPersistTimer, window._entityPanelTimer, window._grammarCheckTimer,
                          window._restorePointTimer, window._tokenUnderlineTimer})
        if (timer)
            timer->stop();
    try {
        window.manuscriptService.closeManuscript();
    } catch (const std::exception &) {
        // The connection is gone either way.
    }
    window.currentManuscriptId.reset();
    window.currentManuscriptTitle.reset();
    window.currentNodeType.reset();
    window.currentNodeId.reset();
    window._restorePointDirty = false;
    window.queryService->manuscriptId.reset();
    window.structureService->manuscriptId.reset();
    window._inResolvedTokenView = false;
    window._currentMarkupHtml.clear();
    window._lastDocPlainText.clear();

    window.isUpdatingUi = true;
    window.tree->clear();
    window.isUpdatingUi = false;
    window.outlineCommands->invoke("_clearDetailPanels");
    window.outlineCommands->_setIndexPanelVisible(false);
    window.wordCountLabel->clear();
    window.todayWordsLabel->clear();
    // Reset after the tree is emptied, because populate was handed a raw pointer to this service.
    // The status menu builder stays installed and checks for null.
    window.nodeStatusService.reset();
    window.wordTargetService.reset();
    for (QAction *action : {window._closeManuscriptAction, window._exportManuscriptFileAction,
                            window.undoLastRestoreAction})
        if (action)
            action->setEnabled(false);
    window._updateWindowTitle();
}

// Asks before a schema upgrade and returns true only for the upgrade button. Version 0 stands for
// a file without a version stamp; with 3 and 5 the text speaks of schema 3 and an upgrade to
// schema 5.
bool ManuscriptFileCommands::_confirmSchemaMigration(int fromVersion, int toVersion) {
    const QString oldVersion = fromVersion == 0 ? QStringLiteral("a legacy (unstamped) file")
                                                : QStringLiteral("schema ") + QString::number(fromVersion);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Upgrade manuscript?"),
                    QStringLiteral("This manuscript was made in an older version of Larkspan (") + oldVersion +
                        QStringLiteral(").\n\nTo open it, Larkspan must upgrade it to schema ") +
                        QString::number(toVersion) +
                        QStringLiteral(". A backup is created automatically before any change, so you can "
                                       "revert.\n\nUpgrade and open now?"),
                    QMessageBox::NoButton, &window);
    // The doubled ampersand shows as a single one, since Qt reads a lone ampersand as a shortcut
    // marker.
    QPushButton *upgrade = box.addButton(QStringLiteral("Upgrade && Open"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(upgrade);
    window.prompts().execDialog(box);
    // The clicked button decides, not the dialog's result code, which has no fixed meaning for
    // custom buttons. Dismissing the box counts as a refusal.
    return box.clickedButton() == upgrade;
}

} // namespace larkspan
