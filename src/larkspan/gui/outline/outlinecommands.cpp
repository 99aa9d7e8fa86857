#include "gui/outline/outlinecommands.h"

#include "database/dbhandler.h"
#include "gui/app/mainwindow.h"
#include "gui/app/userprompts.h"
#include "gui/editor/contentmarkup.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecontextmenu.h"
#include "gui/outline/structuretreewidget.h"
#include "gui/settings/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "services/structure/defaulttitles.h"
#include "services/store/editservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/wordtargetservice.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdio>

namespace larkspan {

namespace {

std::optional<NodeType> nodeTypeOf(const QVariant &value) {
    if (value.metaType() == QMetaType::fromType<NodeType>())
        return value.value<NodeType>();
    try {
        return nodeTypeFromString(value.toString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

OutlineCommands::OutlineCommands(MainWindow &window) : WindowCommands(window) {}
OutlineCommands::~OutlineCommands() = default;

bool OutlineCommands::dispatch(const char *command, const QVariantList &arguments, QVariant *result) {
    for (WindowCommands *controller : window.findChildren<WindowCommands *>(Qt::FindDirectChildrenOnly)) {
        if (controller == this || !controller->provides(command, int(arguments.size())))
            continue;
        if (result)
            *result = controller->call(command, arguments);
        else
            controller->invoke(command, arguments);
        return true;
    }
    return false;
}

OutlineStructureCommands &OutlineCommands::structureCommands() {
    if (m_commands)
        return *m_commands;
    OutlineStructureCommands::Services services{window.dbHandler(),
                                                *window.structureService,
                                                *window.editService,
                                                *window.queryService,
                                                *window.nodeReferenceService,
                                                window.restorePointCommands->gate(),
                                                window.prompts()};
    OutlineStructureCommands::Hooks hooks;
    hooks.dialogParent = &window;
    hooks.manuscriptId = [this] { return window.currentManuscriptId; };
    hooks.rebuildTree = [this](const std::optional<QString> &select) {
        dispatch("refreshTree", {select ? QVariant(*select) : QVariant(QString())});
    };
    hooks.rebuildTreeNow = hooks.rebuildTree;
    hooks.currentNode = [this]() -> std::optional<NodeRef> {
        if (!window.currentNodeType || !window.currentNodeId)
            return std::nullopt;
        const auto type = nodeTypeOf(*window.currentNodeType);
        if (!type)
            return std::nullopt;
        return NodeRef{*type, *window.currentNodeId};
    };
    hooks.releaseCurrentNode = [this] {
        window.isUpdatingUi = true;
        if (window.tree) {
            const bool blocked = window.tree->blockSignals(true);
            window.tree->setCurrentItem(nullptr);
            window.tree->clearSelection();
            // The editors are this controller's own; no other area carries them.
            clearDetailPanels();
            window.tree->blockSignals(blocked);
        }
        window.isUpdatingUi = false;
        window.currentNodeType.reset();
        window.currentNodeId.reset();
    };
    hooks.splitCurrentContent = [this] { return splitCurrentContent(); };
    hooks.autoStatusAfterSplit = [this](NodeType type, const QStringList &ids) {
        autoStatusAfterSplit(toString(type), ids);
    };
    hooks.setPendingPostMoveNode = [this](const QString &id) {
        window.setProperty("pendingPostMoveSelectionNodeId", id);
    };
    hooks.printWarning = [](const QString &line) {
        std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    };
    m_commands = std::make_unique<OutlineStructureCommands>(services, std::move(hooks));
    return *m_commands;
}

std::optional<std::pair<QString, QString>> OutlineCommands::splitCurrentContent() {
    if (!window.contentEdit)
        return std::nullopt;
    if (window.inResolvedTokenView) {
        // The resolved view holds values and chips, not the stored markup;
        // cutting it would store resolved text and lose every token.
        QVariant mapped;
        if (!dispatch("markupPositionForViewPosition", {window.contentEdit->textCursor().position()}, &mapped) ||
            !mapped.isValid() || mapped.toInt() < 0) {
            window.prompts().information(&window, QStringLiteral("Split"),
                                         QStringLiteral("Show merge tokens to split this node at the cursor."));
            return std::nullopt;
        }
        QTextDocument markup;
        markup.setHtml(window.currentMarkupHtml);
        return OutlineStructureCommands::splitDocumentHtmlAt(markup, mapped.toInt());
    }
    auto halves = OutlineStructureCommands::splitDocumentHtmlAt(*window.contentEdit->document(),
                                                                window.contentEdit->textCursor().position());
    // Inline images stand in the editor as image elements; the store keeps tokens.
    for (QString *half : {&halves.first, &halves.second}) {
        QVariant converted;
        if (!half->isEmpty() && dispatch("imageElementsToTokens", {*half}, &converted) && converted.isValid())
            *half = converted.toString();
    }
    return halves;
}

void OutlineCommands::runMenuCommand(const QVariantList &command) {
    if (command.isEmpty())
        return;
    const QString name = command.first().toString();
    const QVariantList args = command.mid(1);
    auto type = [&](int i) { return nodeTypeOf(args.value(i)).value_or(NodeType::MANUSCRIPT); };
    OutlineStructureCommands &commands = structureCommands();
    if (name == QLatin1String("addChildNode"))
        commands.addChildNode(type(0), args.value(1).toString());
    else if (name == QLatin1String("addSiblingAfter"))
        commands.addSiblingAfter(type(0), args.value(1).toString());
    else if (name == QLatin1String("removeNode"))
        commands.removeNode(type(0), args.value(1).toString(), args.value(2).toString(), args.value(3).toBool());
    else if (name == QLatin1String("rollUpNode"))
        commands.rollUpNode(type(0), args.value(1).toString());
    else if (name == QLatin1String("moveNodeRelative"))
        commands.moveNodeRelative(type(0), args.value(1).toString(), args.value(2).toInt());
    else if (name == QLatin1String("moveSceneToChapter"))
        commands.moveSceneToChapter(args.value(0).toString());
    else if (name == QLatin1String("moveSectionToScene"))
        commands.moveSectionToScene(args.value(0).toString());
    else if (name == QLatin1String("addSpecialChapter"))
        commands.addSpecialChapter(args.value(0).toString());
    else if (name == QLatin1String("moveEpigraphPosition"))
        commands.moveEpigraphPosition();
    else if (!invoke(name.toLatin1().constData(), args))
        // Statuses and the bibliography heading belong to other areas.
        dispatch(name.toLatin1().constData(), args);
}

void OutlineCommands::onTreeContextMenu(const QPoint &pos) {
    if (!window.tree || !window.currentManuscriptId)
        return;
    QTreeWidgetItem *item = window.tree->itemAt(pos);
    if (!item)
        return;
    const QVariant data = item->data(0, Qt::UserRole);
    if (data.metaType() != QMetaType::fromType<QVariantMap>())
        return;
    const QVariantMap map = data.toMap();
    const auto type = nodeTypeOf(map.value(QStringLiteral("nodeType")));
    const QString id = map.value(QStringLiteral("nodeId")).toString();
    if (!type || id.isEmpty())
        return;
    OutlineContextMenu::Context context;
    context.nodeType = *type;
    context.nodeId = id;
    context.isSpecial = map.value(QStringLiteral("isSpecial")).toBool();
    context.specialType = map.value(QStringLiteral("specialType")).toString();
    context.itemText = item->text(0);
    try {
        context.childCount = window.queryService->getGranularityState(*type, id).childCount;
        context.existingSpecialTypes = structureCommands().existingSpecialTypes();
        int siblings = 0;
        if (const auto info = structureCommands().moveInfo(*type, id, &siblings))
            context.moveInfo = OutlineContextMenu::MoveInfo{info->parentId, info->position, siblings};
    } catch (const std::exception &) {
        return;
    }
    if (context.specialType == QLatin1String("bibliography")) {
        try {
            const OrderedJson label = window.settingsService->get(QStringLiteral("bibliography_label"));
            context.bibliographyLabel = label.is_string() ? QString::fromStdString(label.get<std::string>()) : QString();
        } catch (const std::exception &) {
            context.bibliographyLabel.clear();
        }
    }
    if (statusMenuBuilder)
        context.addStatusMenu = [this, type, id](QMenu *menu) { statusMenuBuilder(menu, *type, id); };
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context, &window));
    QAction *chosen = menu->exec(window.tree->viewport()->mapToGlobal(pos));
    if (chosen)
        runMenuCommand(OutlineContextMenu::commandOf(chosen));
}

void OutlineCommands::addChildNode(const QString &parentNodeType, const QString &parentNodeId) {
    if (const auto type = nodeTypeOf(parentNodeType))
        structureCommands().addChildNode(*type, parentNodeId);
}

void OutlineCommands::addSiblingAfter(const QString &nodeType, const QString &nodeId) {
    if (const auto type = nodeTypeOf(nodeType))
        structureCommands().addSiblingAfter(*type, nodeId);
}

void OutlineCommands::removeNode(const QString &nodeType, const QString &nodeId, const QString &nodeLabel) {
    const auto type = nodeTypeOf(nodeType);
    if (!type)
        return;
    bool special = false;
    if (*type == NodeType::CHAPTER) {
        const QVariant value =
            window.dbHandler().execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId}).scalar();
        special = value.isValid() && !value.isNull();
    }
    structureCommands().removeNode(*type, nodeId, nodeLabel, special);
}

void OutlineCommands::rollUpNode(const QString &nodeType, const QString &nodeId) {
    if (const auto type = nodeTypeOf(nodeType))
        structureCommands().rollUpNode(*type, nodeId);
}

void OutlineCommands::splitToChildren() { structureCommands().splitToChildren(); }
void OutlineCommands::splitToSibling() { structureCommands().splitToSibling(); }

void OutlineCommands::moveNodeRelative(const QString &nodeType, const QString &nodeId, int delta) {
    if (const auto type = nodeTypeOf(nodeType))
        structureCommands().moveNodeRelative(*type, nodeId, delta);
}

void OutlineCommands::moveSceneToChapter(const QString &sceneId) { structureCommands().moveSceneToChapter(sceneId); }
void OutlineCommands::moveSectionToScene(const QString &sectionId) {
    structureCommands().moveSectionToScene(sectionId);
}
void OutlineCommands::addSpecialChapter(const QString &specialType) {
    structureCommands().addSpecialChapter(specialType);
}
void OutlineCommands::moveEpigraphPosition() { structureCommands().moveEpigraphPosition(); }

bool OutlineCommands::handleTreeDropMove(const QString &sourceNodeType, const QString &sourceNodeId,
                                          const QString &targetNodeType, const QString &targetNodeId,
                                          int dropPosition) {
    const auto source = nodeTypeOf(sourceNodeType);
    const auto target = nodeTypeOf(targetNodeType);
    if (!source || !target)
        return false;
    return structureCommands().handleTreeDropMove(*source, sourceNodeId, *target, targetNodeId,
                                                  static_cast<OutlineDrop::Indicator>(dropPosition));
}

StructureTreeWidget::DropMoveHandler OutlineCommands::dropMoveHandler() {
    return [this](NodeType sourceType, const QString &sourceId, NodeType targetType, const QString &targetId,
                  StructureTreeWidget::DropPosition position) {
        return structureCommands().handleTreeDropMove(sourceType, sourceId, targetType, targetId,
                                                      static_cast<OutlineDrop::Indicator>(position));
    };
}

bool OutlineCommands::hasIndexChapter() {
    return IndexPanel::hasIndexChapter(window.dbHandler(), window.currentManuscriptId.value_or(QString()));
}

void OutlineCommands::setIndexPanelVisible(bool isVisible) {
    if (window.indexPanel)
        window.indexPanel->setVisible(isVisible);
    dispatch("redistributeLeftSplitter");
}

void OutlineCommands::refreshIndexPanel() {
    if (window.indexTable && window.editService)
        IndexPanel::fillTable(*window.indexTable, window.dbHandler(), *window.editService,
                              window.currentManuscriptId.value_or(QString()));
}

void OutlineCommands::setDefaultTitle(const QString &nodeType, const QString &nodeId) {
    if (const auto type = nodeTypeOf(nodeType))
        DefaultTitles(window.dbHandler(), *window.editService).setDefaultTitle(*type, nodeId);
}

void OutlineCommands::renumberChildren(const QString &childNodeType, const QString &parentNodeId) {
    if (const auto type = nodeTypeOf(childNodeType))
        DefaultTitles(window.dbHandler(), *window.editService).renumberChildren(*type, parentNodeId);
}

void OutlineCommands::renumberSiblings(const QString &nodeType, const QString &nodeId) {
    if (const auto type = nodeTypeOf(nodeType))
        DefaultTitles(window.dbHandler(), *window.editService).renumberSiblings(*type, nodeId);
}

int OutlineCommands::getNodeOrdinal(const QString &nodeType, const QString &nodeId) {
    const auto type = nodeTypeOf(nodeType);
    return type ? DefaultTitles(window.dbHandler(), *window.editService).getNodeOrdinal(*type, nodeId) : 1;
}

QVariantList OutlineCommands::getNodeMoveInfo(const QString &nodeType, const QString &nodeId) {
    const auto type = nodeTypeOf(nodeType);
    if (!type)
        return {};
    int siblings = 0;
    const auto info = structureCommands().moveInfo(*type, nodeId, &siblings);
    if (!info)
        return {};
    return {info->parentId, info->position, siblings};
}

QStringList OutlineCommands::getExistingSpecialTypes() {
    const QSet<QString> types = structureCommands().existingSpecialTypes();
    QStringList sorted(types.begin(), types.end());
    sorted.sort();
    return sorted;
}

// ---------------------------------------------------------------- node view

namespace {

QString failureText(const std::exception &error) {
    if (const auto *own = dynamic_cast<const LarkspanError *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace

void OutlineCommands::onTreeSelectionChanged() {
    try {
        window.editorCommands->invoke("saveContentChange");
    } catch (const std::exception &) {
        // Leaving a node never blocks on its save.
    }
    invoke("persistEditingContext");

    const auto ref = StructureTreeWidget::extractNodeRef(window.tree->currentItem());
    if (!window.tree->currentItem()) {
        window.currentNodeType.reset();
        window.currentNodeId.reset();
        return;
    }
    if (!ref)
        return;

    NodeDetails details;
    try {
        details = window.queryService->getNodeDetails(ref->nodeType, ref->nodeId);
    } catch (const NotFound &error) {
        if (window.currentManuscriptId) {
            window.statusBar()->showMessage(
                QStringLiteral("Selected node no longer exists; moved to manuscript root."), 5000);
            window.currentNodeType.reset();
            window.currentNodeId.reset();
            const QString pending = window.property("pendingPostMoveSelectionNodeId").toString();
            const QString select = pending.isEmpty() ? *window.currentManuscriptId : pending;
            // The tree is rebuilt once its own signal has returned.
            QTimer::singleShot(0, this, [this, select] { dispatch("refreshTree", {select}); });
            return;
        }
        window.currentNodeType.reset();
        window.currentNodeId.reset();
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to load content:\n") + error.message());
        return;
    } catch (const InvalidValue &error) {
        // The editors still show the node being left; no typing may reach the new one.
        window.currentNodeType.reset();
        window.currentNodeId.reset();
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to load content:\n") + error.message());
        return;
    } catch (const std::exception &error) {
        window.currentNodeType.reset();
        window.currentNodeId.reset();
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to load content:\n") + failureText(error));
        return;
    }

    // Only a node the editors really show becomes current.
    window.currentNodeType = toString(ref->nodeType);
    window.currentNodeId = ref->nodeId;
    try {
        window.editorCommands->updateDetailPanels(details);
        invoke("applyPendingEditorRestore");
        updateSplitMenuState();
        updateWordCounts();
        if (window.property("pendingPostMoveSelectionNodeId").toString() == ref->nodeId)
            window.setProperty("pendingPostMoveSelectionNodeId", QVariant());
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to update UI:\n") + failureText(error));
    }
}

void OutlineCommands::saveTitleChange() {
    if (window.isUpdatingUi || !window.currentNodeType || !window.currentNodeId)
        return;
    const QString title = window.titleEdit->toPlainText().trimmed();
    try {
        window.editService->updateTitle(*window.currentNodeType, *window.currentNodeId, title);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to save title:\n") + failureText(error));
        return;
    }
    if (QTreeWidgetItem *item = window.tree->currentItem(); item && !title.isEmpty())
        item->setText(0, title);
    window.restorePointCommands->invoke("markRestorePointDirty");
    dispatch("scheduleEntityPanelRefresh");
}

void OutlineCommands::savePlanningChange() {
    if (window.isUpdatingUi || !window.currentNodeType || !window.currentNodeId)
        return;
    QString text = window.synopsisEdit->toHtml();
    if (text == QStringLiteral("<html><body></body></html>"))
        text.clear();
    try {
        window.editService->updatePlanningText(*window.currentNodeType, *window.currentNodeId, text);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to save synopsis/description:\n") + failureText(error));
    }
    window.restorePointCommands->invoke("markRestorePointDirty");
    dispatch("scheduleEntityPanelRefresh");
}

void OutlineCommands::updateWordCounts() {
    if (!window.wordTargetService)
        return;
    std::optional<NodeType> type;
    if (window.currentNodeType)
        type = nodeTypeFromString(*window.currentNodeType);
    const auto texts = window.wordTargetService->statusTexts(window.currentManuscriptId, type, window.currentNodeId);
    window.wordCountLabel->setText(texts.wordCountText);
    window.todayWordsLabel->setText(texts.todayWordsText);
}

namespace {

constexpr int WORD_TARGET_MAX = 9999999;
const QString CLEAR_TARGET_HINT = QStringLiteral("\n(Enter 0 to clear the target)");

} // namespace

void OutlineCommands::setWordTarget(const QString &nodeType, const QString &nodeId, const QString &nodeLabel) {
    const auto type = nodeTypeOf(nodeType);
    if (type == NodeType::MANUSCRIPT)
        setManuscriptWordTarget();
    else if (type == NodeType::CHAPTER)
        setChapterWordTarget(nodeId, nodeLabel);
}

void OutlineCommands::setChapterWordTarget(const QString &chapterId, const QString &chapterTitle) {
    if (!window.wordTargetService)
        return;
    WordTargetService &targets = *window.wordTargetService;
    const auto chosen = window.prompts().getInt(
        &window, QStringLiteral("Set Chapter Word Target"),
        QStringLiteral("Target word count for '") + chapterTitle + QStringLiteral("':") + CLEAR_TARGET_HINT,
        targets.getChapterTarget(chapterId), 0, WORD_TARGET_MAX, 500);
    if (!chosen)
        return;
    try {
        targets.setChapterTarget(chapterId, *chosen);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to set word target:\n") + failureText(error));
        return;
    }
    updateWordCounts();
}

void OutlineCommands::setManuscriptWordTarget() {
    if (!window.wordTargetService)
        return;
    WordTargetService &targets = *window.wordTargetService;
    int current = 0;
    try {
        current = targets.manuscriptTarget();
    } catch (const std::exception &) {
        // An unreadable target is offered as none.
    }
    const auto chosen = window.prompts().getInt(
        &window, QStringLiteral("Set Manuscript Word Target"),
        QStringLiteral("Target word count for this manuscript:") + CLEAR_TARGET_HINT, current, 0, WORD_TARGET_MAX,
        1000);
    if (!chosen)
        return;
    try {
        targets.setManuscriptTarget(*chosen);
    } catch (const std::exception &error) {
        window.prompts().critical(&window, QStringLiteral("Error"),
                                  QStringLiteral("Failed to set word target:\n") + failureText(error));
        return;
    }
    updateWordCounts();
}

void OutlineCommands::autoStatusAfterSplit(const QString &nodeType, const QStringList &nodeIds) {
    NodeStatusService *statuses = window.nodeStatusService.get();
    const auto type = nodeTypeOf(nodeType);
    if (!statuses || !type || !statuses->autoStatusEnabled())
        return;
    try {
        const QString sql =
            QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(StructureService::getTableName(*type));
        for (const QString &id : nodeIds) {
            const QVariant content = window.dbHandler().execute(sql, {id}).scalar();
            const QString html = content.isValid() && !content.isNull() ? content.toString() : QString();
            statuses->autoUpdateNodeStatus(*type, id, ContentMarkup::htmlHasVisibleContent(html));
        }
        if (!nodeIds.isEmpty())
            statuses->autoUpdateParentStatuses(*type, nodeIds.first());
    } catch (const std::exception &) {
        // A status is a hint; the split itself has succeeded.
    }
}

// ---------------------------------------------------------------- editing context

void OutlineCommands::scheduleEditingContextPersist() {
    if (!window.isUpdatingUi)
        window.contextPersistTimer->start();
}

void OutlineCommands::persistEditingContext() {
    if (!window.currentManuscriptId || !window.currentNodeId)
        return;
    try {
        OrderedJson config = window.dbHandler().loadConfig();
        OrderedJson contexts = OrderedJson::object();
        if (config.contains("lastEditingContext") && config["lastEditingContext"].is_object())
            contexts = config["lastEditingContext"];
        OrderedJson entry = OrderedJson::object();
        entry["nodeId"] = window.currentNodeId->toStdString();
        entry["nodeType"] = window.currentNodeType.value_or(QString()).toStdString();
        entry["activeEditor"] = window.activeEditor == window.synopsisEdit ? "synopsis" : "content";
        entry["synopsisCursor"] = window.synopsisEdit->textCursor().position();
        entry["contentCursor"] = window.contentEdit->textCursor().position();
        entry["corkboardOpen"] = window.corkboard && window.corkboard->isVisible();
        contexts[window.currentManuscriptId->toStdString()] = entry;
        config["lastEditingContext"] = contexts;
        window.dbHandler().saveConfig(config);
    } catch (const std::exception &) {
        // The place is simply not remembered this time.
    }
}

bool OutlineCommands::restoreEditingContext(const QString &manuscriptId) {
    try {
        const OrderedJson config = window.dbHandler().loadConfig();
        if (!config.contains("lastEditingContext") || !config["lastEditingContext"].is_object())
            return false;
        const OrderedJson &contexts = config["lastEditingContext"];
        const std::string key = manuscriptId.toStdString();
        if (!contexts.contains(key) || !contexts[key].is_object())
            return false;
        const OrderedJson &entry = contexts[key];
        if (!entry.contains("nodeId") || !entry["nodeId"].is_string())
            return false;
        const QString nodeId = QString::fromStdString(entry["nodeId"].get<std::string>());
        QTreeWidgetItem *item = nodeId.isEmpty() ? nullptr : window.tree->findItem(nodeId);
        if (!item)
            return false;
        m_pendingEditorRestore = entry;
        if (window.tree->currentItem() == item)
            onTreeSelectionChanged();
        else
            window.tree->setCurrentItem(item);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void OutlineCommands::applyPendingEditorRestore() {
    if (!m_pendingEditorRestore.is_object() || !window.currentNodeId)
        return;
    const OrderedJson &entry = m_pendingEditorRestore;
    if (!entry.contains("nodeId") || !entry["nodeId"].is_string() ||
        QString::fromStdString(entry["nodeId"].get<std::string>()) != *window.currentNodeId)
        return;
    auto place = [&entry](QTextEdit *editor, const char *key) {
        qint64 position = 0;
        if (entry.contains(key) && entry[key].is_number_integer())
            position = entry[key].get<qint64>();
        const qint64 last = std::max<qint64>(0, editor->document()->characterCount() - 1);
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(std::clamp<qint64>(position, 0, last)));
        editor->setTextCursor(cursor);
    };
    place(window.synopsisEdit, "synopsisCursor");
    place(window.contentEdit, "contentCursor");
    const bool synopsis = entry.contains("activeEditor") && entry["activeEditor"] == "synopsis";
    window.activeEditor = synopsis ? window.synopsisEdit : static_cast<QTextEdit *>(window.contentEdit);
    m_pendingEditorRestore = nullptr;
}

void OutlineCommands::clearDetailPanels() {
    const bool updating = window.isUpdatingUi;
    window.isUpdatingUi = true;
    for (QTextEdit *editor : {window.titleEdit, window.synopsisEdit, static_cast<QTextEdit *>(window.contentEdit)}) {
        editor->clear();
        editor->setReadOnly(true);
        editor->setStyleSheet(QString());
        editor->setPlaceholderText(QString());
    }
    window.isUpdatingUi = updating;
    if (window.descPanelLabel)
        window.descPanelLabel->setText(QStringLiteral("<b>Description</b>"));
    try {
        dispatch("syncViewMenuNodeContext");
    } catch (const std::exception &) {
        // The View menu catches up at the next selection.
    }
}

void OutlineCommands::updateSplitMenuState() {
    QAction *children = window.splitToChildrenAction;
    QAction *sibling = window.splitSiblingAction;
    if (!children || !sibling)
        return;
    auto disableBoth = [&] {
        children->setEnabled(false);
        sibling->setEnabled(false);
    };
    if (!window.currentManuscriptId || !window.currentNodeType || !window.currentNodeId)
        return disableBoth();
    const auto type = nodeTypeFromString(*window.currentNodeType);
    if (!type)
        return disableBoth();
    GranularityState state;
    try {
        state = window.queryService->getGranularityState(*type, *window.currentNodeId);
    } catch (const std::exception &) {
        return disableBoth();
    }
    QTreeWidgetItem *item = window.tree->currentItem();
    const QVariantMap data = item ? item->data(0, Qt::UserRole).toMap() : QVariantMap();
    if (*type == NodeType::CHAPTER && data.value(QStringLiteral("isSpecial")).toBool())
        return disableBoth();

    const bool leaf = state.childCount == 0;
    switch (*type) {
    case NodeType::MANUSCRIPT: children->setText(QStringLiteral("Split to Chapters")); break;
    case NodeType::CHAPTER: children->setText(QStringLiteral("Split to Scenes")); break;
    case NodeType::SCENE: children->setText(QStringLiteral("Split to Sections")); break;
    case NodeType::SECTION: children->setText(QStringLiteral("Split to Children")); break;
    }
    children->setEnabled(leaf && *type != NodeType::SECTION);

    if (*type == NodeType::MANUSCRIPT) {
        sibling->setText(QStringLiteral("Split Manuscript"));
        sibling->setEnabled(false);
        return;
    }
    const QString kind = *type == NodeType::CHAPTER ? QStringLiteral("Chapter")
                         : *type == NodeType::SCENE ? QStringLiteral("Scene")
                                                    : QStringLiteral("Section");
    sibling->setText(QStringLiteral("Split ") + kind);
    QTreeWidgetItem *parent = item ? item->parent() : nullptr;
    sibling->setEnabled(leaf && parent && parent->childCount() > 1);
}

} // namespace larkspan
