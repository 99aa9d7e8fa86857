#include "gui/app/manuscriptfilecommands.h"

#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/userprompts.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/structuretreewidget.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "gui/settings/restorepointcommands.h"
#include "services/manuscriptservice.h"
#include "services/nodestatusservice.h"
#include "services/queryservice.h"
#include "services/settingsservice.h"
#include "services/structureservice.h"
#include "services/wordtargetservice.h"
#include "services/writingsessionservice.h"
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

bool ManuscriptFileCommands::dispatch(const char *command, const QVariantList &arguments) {
    for (WindowCommands *controller : window.findChildren<WindowCommands *>(Qt::FindDirectChildrenOnly))
        if (controller != this && controller->provides(command, int(arguments.size())))
            return controller->invoke(command, arguments);
    return false;
}

void ManuscriptFileCommands::_activateManuscript(const QString &title) {
    const QVariant id = window.dbHandler().execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar();
    _activateManuscript(id.toString(), title);
}

void ManuscriptFileCommands::_activateManuscript(const QString &manuscriptId, const QString &title) {
    window.currentManuscriptId = manuscriptId;
    window.currentManuscriptTitle = title;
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
    window.nodeStatusService->statusWritten = [tree = window.tree](NodeType, const QString &nodeId,
                                                                   const QString &status) {
        tree->recolourNode(nodeId, status);
    };
    window.wordTargetService = std::make_unique<WordTargetService>(window.dbHandler(), *window.queryService,
                                                                   *window.settingsService,
                                                                   *window.writingSessionService);

    window.restorePointCommands->invoke("_configureRestorePointTimer");
    window.nodeStatusService->syncAutoStatusOnLoad(manuscriptId);

    if (!window.tree->hasDropMoveHandler())
        window.tree->setDropMoveHandler(window.outlineCommands->dropMoveHandler());
    window.isUpdatingUi = true;
    window.tree->populate(window.manuscriptService, window.nodeStatusService.get(), manuscriptId, title);
    window.isUpdatingUi = false;

    if (!window.outlineCommands->call("_restoreEditingContext", {manuscriptId}).toBool()
        && window.tree->topLevelItemCount() > 0)
        window.tree->setCurrentItem(window.tree->topLevelItem(0));
}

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
        return;
    }
    try {
        const ordered_json metadata = dialog.getMetadata();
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

void ManuscriptFileCommands::openChosenManuscript(const QString &manuscriptId) {
    QString title;
    try {
        title = window.manuscriptService.openManuscriptById(manuscriptId);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to open manuscript:\n") + errorText(error));
        return;
    }
    _activateManuscript(manuscriptId, title);
}

} // namespace larkspan
