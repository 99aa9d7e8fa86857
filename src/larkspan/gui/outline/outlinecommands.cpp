/*
 * Runs the commands of a manuscript's outline tree and keeps the title, synopsis and content
 * editors in step with the selected node. When the selection changes, leaveNode saves the old node
 * while it is still selected; showSelectedNode then reads the new one, fills the editors through a
 * hook, puts back remembered cursors and asks for fresh counts. Structure edits go to an
 * OutlineStructureCommands built on first use, which reaches back through hooks for the selection,
 * the tree and the editors. m_shownNode records whose text the editors hold and so decides whether
 * leaving saves, while the shared updatingUi flag keeps title and synopsis changes made by the
 * program from being stored.
 */
#include "gui/outline/outlinecommands.h"

#include "database/dbhandler.h"
#include "gui/common/deferredwidget.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/contentmarkup.h"
#include "gui/outline/outlinecontextmenu.h"
#include "gui/outline/statussubmenu.h"
#include "gui/outline/outlineview.h"
#include "gui/common/changegate.h"
#include "gui/common/changehistory.h"
#include "services/structure/defaulttitles.h"
#include "services/store/editservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "services/planning/wordtargetservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QAction>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace larkspan {

// Asked of the session at each call and not kept, because the session comes and goes with the open
// book. Callers test for null before use; the same holds for targets().
NodeStatusService *OutlineCommands::statuses() const {
    ManuscriptSession *session = m.manuscript.session();
    return session ? &session->nodeStatuses() : nullptr;
}

WordTargetService *OutlineCommands::targets() const {
    ManuscriptSession *session = m.manuscript.session();
    return session ? &session->wordTargets() : nullptr;
}

OutlineCommands::OutlineCommands(OutlineContext context, OutlineHooks hooks, QObject *parent)
    : QObject(parent), m(context), m_hooks(std::move(hooks)) {
    m_wordCountsSoon = new QTimer(this);
    m_wordCountsSoon->setObjectName(QStringLiteral("wordCountsSoonTimer"));
    // With an interval of 0 the single shot fires once control is back in the event loop, so the
    // painting of a newly shown node is not held up by the count.
    m_wordCountsSoon->setSingleShot(true);
    m_wordCountsSoon->setInterval(0);
    connect(m_wordCountsSoon, &QTimer::timeout, this, &OutlineCommands::updateWordCountsUnlessPending);
    // This is only the default builder. The member is public and may be replaced or emptied later,
    // so onTreeContextMenu tests it before use.
    statusMenuBuilder = [this](QMenu *menu, NodeType nodeType, const QString &nodeId) {
        if (statuses())
            StatusSubmenu::add(menu, *statuses(), {nodeType, nodeId});
    };
    // Both readers look up the open book when they are called, so they need no renewal when
    // another manuscript is opened. With no book open they answer 0.
    m.outline.setCountReaders({.wordCount = [this](const NodeRef &node) {
                                   return m.manuscript.isOpen() ? m.query.getWordCount(node) : 0;
                               },
                               .wordTarget = [this](const NodeRef &node) {
                                   if (!targets())
                                       return 0;
                                   if (node.nodeType == NodeType::MANUSCRIPT)
                                       return targets()->manuscriptTarget();
                                   if (node.nodeType == NodeType::CHAPTER)
                                       return targets()->getChapterTarget(node.nodeId);
                                   // Only the manuscript and its chapters carry a target; for
                                   // other node types 0 stands for none, the same value the target
                                   // dialogs use to clear one.
                                   return 0;
                               }});
}
OutlineCommands::~OutlineCommands() = default;

// Builds the worker on the first call and returns that same object afterwards. It outlives a
// change of manuscript, so its hooks fetch the book, the session and the selection when they run
// instead of capturing their present values.
OutlineStructureCommands &OutlineCommands::structureCommands() {
    if (m_commands)
        return *m_commands;
    OutlineStructureCommands::Services services{m.db,    m.structure,       m.edit,   m.query,
                                                m.references, m.history.gate(), m.prompts};
    OutlineStructureCommands::Hooks hooks;
    hooks.dialogParent = &m.dialogParent;
    hooks.manuscriptId = [this] { return m.manuscript.id(); };
    hooks.rebuildTree = [this](const std::optional<QString> &select) {
        // The open book reads its outline again; the root is shown when nothing is named.
        if (ManuscriptSession *session = m.manuscript.session())
            session->announceStructureChanged(select.value_or(session->manuscriptId()));
    };
    // Both hooks share one function here, so asking for a rebuild now does exactly what asking for
    // a rebuild does.
    hooks.rebuildTreeNow = hooks.rebuildTree;
    hooks.currentNode = [this] { return m.selection.node(); };
    // The panels must be emptied before the selection is cleared. clearDetailPanels resets
    // m_shownNode, and leaveNode returns at once without it; in the other order, leaving the node
    // could write back text that is being given up.
    hooks.releaseCurrentNode = [this] {
        m.updatingUi = true;
        // The editors are this controller's own; no other area carries them.
        // Once emptied they show no node, so letting go saves nothing.
        clearDetailPanels();
        // clearDetailPanels puts the flag back to the value it found, which is true here, so it
        // has to be lowered explicitly.
        m.updatingUi = false;
        m.selection.clear();
    };
    // The window may leave this hook unset; the worker then gets no pair of halves instead of a
    // call on an empty std::function, which would throw.
    hooks.splitCurrentContent = [this]() -> std::optional<std::pair<QString, QString>> {
        if (!m_hooks.splitCurrentContent)
            return std::nullopt;
        return m_hooks.splitCurrentContent();
    };
    hooks.autoStatusAfterSplit = [this](NodeType type, const QStringList &ids) { autoStatusAfterSplit(type, ids); };
    // The id is kept until showSelectedNode has shown that very node. Until then it is also the
    // node to fall back on when a selected one turns out to be gone.
    hooks.setPendingPostMoveNode = [this](const QString &id) { m_pendingPostMoveNodeId = id; };
    hooks.printWarning = [](const QString &line) {
        // The converted bytes are a temporary that lives until the end of the full expression, so
        // the pointer holds for the whole fputs call. The flush below makes the line appear at
        // once even where stdout is buffered.
        std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    };
    m_commands = std::make_unique<OutlineStructureCommands>(services, std::move(hooks));
    return *m_commands;
}

void OutlineCommands::setNodeStatus(const NodeRef &node, const QString &status) {
    NodeStatusService *service = statuses();
    if (!service)
        return;
    try {
        service->writeNodeStatus(node, status);
    } catch (const std::exception &error) {
        // The node keeps its old status and colour.
        showStatusError(&m.statusBar, QStringLiteral("The status could not be set"), error);
    }
}

// Nothing is stored here; the choice only travels on through the signal.
void OutlineCommands::setBibliographyLabel(const QString &label) { emit bibliographyLabelChosen(label); }

// Collects what the menu depends on, partly from the row's model roles and partly from the
// database, then shows the menu and runs the chosen command on this object. A click that hits no
// node opens nothing.
void OutlineCommands::onTreeContextMenu(const QPoint &pos) {
    if (!m.manuscript.isOpen())
        return;
    const QModelIndex at = m.view.indexAt(pos);
    const std::optional<NodeRef> node = m.outline.nodeAt(at);
    if (!node)
        return;
    // It holds a value from the start, since the node was tested above, so the later uses of *type
    // need no test of their own.
    const std::optional<NodeType> type = node->nodeType;
    const QString id = node->nodeId;
    OutlineContextMenu::Context context;
    context.nodeType = *type;
    context.nodeId = id;
    context.isSpecial = at.data(OutlineModel::IsSpecialRole).toBool();
    context.specialType = at.data(OutlineModel::SpecialTypeRole).toString();
    context.itemText = at.data().toString();
    try {
        context.childCount = m.query.getGranularityState({*type, id}).childCount;
        context.existingSpecialTypes = structureCommands().existingSpecialTypes();
        // Filled in by moveInfo through the pointer. When moveInfo returns nothing the node cannot
        // move, and context.moveInfo stays unset.
        int siblings = 0;
        if (const auto info = structureCommands().moveInfo({*type, id}, &siblings))
            context.moveInfo = OutlineContextMenu::MoveInfo{info->parentId, info->position, siblings};
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node for its context menu"), error);
        // No menu appears after a failed read, because the context would be only partly filled and
        // the entries would rest on default values.
        return;
    }
    if (context.specialType == QLatin1String("bibliography")) {
        context.bibliographyLabel = m.settings.valueOr(QStringLiteral("bibliography_label"), QString());
    }
    if (statusMenuBuilder)
        context.addStatusMenu = [this, type, id](QMenu *menu) { statusMenuBuilder(menu, *type, id); };
    // The unique_ptr deletes the menu when this method ends, although it is built with a parent;
    // otherwise menus could pile up under the window until it closes.
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context, &m.dialogParent));
    // exec waits in its own event loop and returns null when the menu is dismissed. The chosen
    // action must still exist when its command is read from it below, so the menu has to live to
    // the end of the method.
    QAction *chosen = menu->exec(m.view.viewport()->mapToGlobal(pos));
    if (chosen)
        OutlineContextMenu::commandOf(chosen).runOn(*this);
}

void OutlineCommands::addChildNode(const NodeRef &parent) { structureCommands().addChildNode(parent); }

void OutlineCommands::addSiblingAfter(const NodeRef &node) { structureCommands().addSiblingAfter(node); }

// Finds out whether a chapter is a special one before handing over the removal. Other node types
// are not looked up and go on with special as false.
void OutlineCommands::removeNode(const NodeRef &node, const QString &nodeLabel) {
    bool special = false;
    if (node.nodeType == NodeType::CHAPTER) {
        try {
            special = m.query.getNodeDetails(node).specialType.has_value();
        } catch (const NotFound &) {
            // The removal below reports the node as gone.
            special = false;
        } catch (const std::exception &error) {
            showStatusError(&m.statusBar, QStringLiteral("The chapter could not be read"), error);
        }
    }
    structureCommands().removeNode(node, nodeLabel, special);
}

void OutlineCommands::rollUpNode(const NodeRef &node) { structureCommands().rollUpNode(node); }

void OutlineCommands::splitToChildren() { structureCommands().splitToChildren(); }
void OutlineCommands::splitToSibling() { structureCommands().splitToSibling(); }

void OutlineCommands::moveNodeRelative(const NodeRef &node, int delta) {
    structureCommands().moveNodeRelative(node, delta);
}

void OutlineCommands::moveSceneToChapter(const QString &sceneId) { structureCommands().moveSceneToChapter(sceneId); }
void OutlineCommands::moveSectionToScene(const QString &sectionId) {
    structureCommands().moveSectionToScene(sectionId);
}
void OutlineCommands::addSpecialChapter(const QString &specialType) {
    structureCommands().addSpecialChapter(specialType);
}
void OutlineCommands::moveEpigraphPosition() { structureCommands().moveEpigraphPosition(); }

bool OutlineCommands::handleTreeDropMove(const NodeRef &source, const NodeRef &target,
                                         OutlineDrop::Indicator dropPosition) {
    return structureCommands().handleTreeDropMove(source, target, dropPosition);
}

// The closure asks for structureCommands() at the moment of a drop, so handing the handler to the
// view does not yet build the worker.
OutlineDrop::MoveHandler OutlineCommands::dropMoveHandler() {
    return [this](const NodeRef &source, const NodeRef &target, OutlineDrop::Indicator position) {
        return structureCommands().handleTreeDropMove(source, target, position);
    };
}

// A DefaultTitles is made for the single call, here and in the three methods below, so that object
// carries nothing over from one numbering to the next.
void OutlineCommands::setDefaultTitle(const NodeRef &node) {
    DefaultTitles(m.db, m.edit).setDefaultTitle(node);
}

void OutlineCommands::renumberChildren(NodeType childNodeType, const QString &parentNodeId) {
    DefaultTitles(m.db, m.edit).renumberChildren(childNodeType, parentNodeId);
}

void OutlineCommands::renumberSiblings(const NodeRef &node) {
    DefaultTitles(m.db, m.edit).renumberSiblings(node);
}

int OutlineCommands::getNodeOrdinal(const NodeRef &node) {
    return DefaultTitles(m.db, m.edit).getNodeOrdinal(node);
}

std::optional<OutlineCommands::NodeMoveInfo> OutlineCommands::getNodeMoveInfo(const NodeRef &node) {
    int siblings = 0;
    const auto info = structureCommands().moveInfo(node, &siblings);
    if (!info)
        return std::nullopt;
    return NodeMoveInfo{info->parentId, info->position, siblings};
}

QStringList OutlineCommands::getExistingSpecialTypes() {
    // The set is kept in a local because begin() and end() must come from the same object; two
    // calls would give iterators of two different sets. QSet has no fixed order, hence the sort
    // below.
    const QSet<QString> types = structureCommands().existingSpecialTypes();
    QStringList sorted(types.begin(), types.end());
    sorted.sort();
    return sorted;
}

// ---------------------------------------------------------------- node view

namespace {

QString failureText(const std::exception &error) { return errorText(error); }

} // namespace

void OutlineCommands::lockEditorsAfterFailedLoad() {
    // The editors still show the node being left, which is no longer
    // current: anything typed there would reach no node, so nothing may be,
    // and letting go of the selection saves nothing.
    m_shownNode.reset();
    // Read before clear(), as the selection no longer knows the failed node afterwards and the
    // view still has to be told which row to mark.
    const std::optional<NodeRef> failed = m.selection.node();
    m.selection.clear();
    if (failed)
        m.view.markCurrent(*failed);
    for (QTextEdit *editor : {&m.titleEdit, &m.synopsisEdit, &m.contentEdit})
        editor->setReadOnly(true);
    // Given without a timeout, so it stays until another message replaces it or it is cleared.
    m.statusBar.showMessage(editorsLockedMessage());
}

QString OutlineCommands::editorsLockedMessage() {
    return QStringLiteral("This node could not be loaded. The editors are read-only until a node is opened.");
}

// Must be called while the selection still names the node being left: the check compares it with
// m_shownNode, and persistEditingContext reads the node from it. If the selection has already
// moved on, nothing is saved.
void OutlineCommands::leaveNode() {
    // Only what the editors really show for the node being left is its text,
    // and only while its manuscript is the open one (a switch or a close
    // lets go of the selection after the file changed).
    if (!m_shownNode || m_shownNode != m.selection.node() || m_shownManuscript != m.manuscript.id())
        return;
    try {
        if (m_hooks.saveContent)
            m_hooks.saveContent();
    } catch (const std::exception &error) {
        // Leaving a node never blocks on its save.
        showStatusError(&m.statusBar, QStringLiteral("The node could not be saved"), error);
    }
    // Reached after a failed save too, since the handler above only reports, so the place is
    // remembered in either case.
    persistEditingContext();
}

// Loads the selected node and hands it to the editors. A failed read locks the editors and lets go
// of the selection; a node that went missing from an open book also leads back to one that should
// exist.
void OutlineCommands::showSelectedNode() {
    const std::optional<NodeRef> ref = m.selection.node();
    if (!ref) {
        // Only the record of what is shown is dropped here; emptying the editors is the work of
        // clearDetailPanels.
        m_shownNode.reset();
        return;
    }

    // The limit passed to the read is derivedChunkChars, which is 256 * 1024 = 262144 unless the
    // window sets another.
    NodeDetails details;
    try {
        // A whole book's prose is shown a part at a time: only its beginning
        // is read before the node is painted.
        details = m.query.getNodeDetailsHead(*ref, m.derivedChunkChars);
    } catch (const NotFound &error) {
        // With a book open, a missing node is taken as an outdated row in the tree: a short
        // message and a rebuild are enough. Without one there is no root to go to, so the error
        // dialog below is used.
        if (m.manuscript.isOpen()) {
            lockEditorsAfterFailedLoad();
            // This replaces the lasting message that the lock has just set, and goes away by
            // itself after 5000 milliseconds. The editors stay read-only regardless.
            m.statusBar.showMessage(QStringLiteral("Selected node no longer exists; moved to manuscript root."), 5000);
            // A node just moved takes precedence over the root. With a pending id of "s7" the
            // rebuilt tree is asked to select s7; with an empty one it gets the manuscript's own
            // id, which is the root's.
            const QString select = m_pendingPostMoveNodeId.isEmpty() ? *m.manuscript.id() : m_pendingPostMoveNodeId;
            // The tree is rebuilt once its own signal has returned.
            QTimer::singleShot(0, this, [this, select] {
                // The session is fetched again because the book may have been closed before this
                // runs. Passing this as the timer's context also drops the call if the object has
                // been destroyed by then.
                if (ManuscriptSession *session = m.manuscript.session())
                    session->announceStructureChanged(select);
            });
            return;
        }
        lockEditorsAfterFailedLoad();
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to load content:\n") + error.message());
        return;
    } catch (const InvalidValue &error) {
        lockEditorsAfterFailedLoad();
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to load content:\n") + error.message());
        return;
    } catch (const std::exception &error) {
        lockEditorsAfterFailedLoad();
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to load content:\n") + failureText(error));
        return;
    }

    // The selection moved on while the node loaded (a nested selection).
    if (m.selection.node() != ref)
        return;
    // Set only after the check above, so a node that lost the selection during its own load is
    // never recorded as shown. From here on leaveNode may save the editors for this node.
    m_shownNode = ref;
    m_shownManuscript = m.manuscript.id();
    try {
        if (m_hooks.showNodeDetails)
            m_hooks.showNodeDetails(details);
        // Has to follow showNodeDetails, as cursor positions are limited to the length of the text
        // then in the editors. Before the text is in place, a stored position of 120 in an empty
        // editor would end up at 0.
        applyPendingEditorRestore();
        updateSplitMenuState();
        // Counting reads the whole book: the node is painted first.
        updateWordCountsSoon();
        // Cleared only by the node it names; a different node shown in between leaves it waiting.
        if (m_pendingPostMoveNodeId == ref->nodeId)
            m_pendingPostMoveNodeId.clear();
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to update UI:\n") + failureText(error));
    }
}

void OutlineCommands::saveTitleChange() {
    const std::optional<NodeRef> node = m.selection.node();
    // Without the updatingUi test, emptying the title editor while its node is still selected
    // could store an empty title for that node.
    if (m.updatingUi || !node)
        return;
    const QString title = m.titleEdit.toPlainText().trimmed();
    try {
        m.edit.updateTitle(*node, title);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to save title:\n") + failureText(error));
        // Leaves before the announcement, so the outline goes on showing the old title, and no
        // restore point is marked for a change that was not stored.
        return;
    }
    // One row repaints; the outline is not rebuilt for a title.
    if (ManuscriptSession *session = m.manuscript.session())
        session->announceTitleChanged(*node, title);
    else
        m.outline.setNodeTitle(*node, title);
    m.history.markRestorePointDirty();
    emit nodeTextSaved();
}

void OutlineCommands::savePlanningChange() {
    const std::optional<NodeRef> node = m.selection.node();
    if (m.updatingUi || !node)
        return;
    QString text = m.synopsisEdit.toHtml();
    if (text == QStringLiteral("<html><body></body></html>"))
        text.clear();
    try {
        m.edit.updatePlanningText(*node, text);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to save synopsis/description:\n") + failureText(error));
    }
    m.history.markRestorePointDirty();
    emit nodeTextSaved();
}

void OutlineCommands::updateWordCountsUnlessPending() {
    // With the hook unset nothing counts as pending, and the labels are updated straight away.
    if (!m_hooks.wordCountsPending || !m_hooks.wordCountsPending())
        updateWordCounts();
}

void OutlineCommands::updateWordCounts() {
    // A session can still exist while the manuscript no longer counts as open, so both are tested:
    // without a session the labels stay untouched, and with a closing book they get the default
    // texts.
    if (!targets())
        return;
    // A book on its way out shows no counts.
    const auto texts = m.manuscript.isOpen() ? targets()->statusTexts(m.selection.nodeType(), m.selection.nodeId())
                                             : WordTargetService::StatusTexts{};
    m.wordCountLabel.setText(texts.wordCountText);
    m.todayWordsLabel.setText(texts.todayWordsText);
}

// Starting a timer that is already running restarts it, so three requests in one turn lead to one
// timeout and one count.
void OutlineCommands::updateWordCountsSoon() { m_wordCountsSoon->start(); }

namespace {

constexpr int WORD_TARGET_MAX = 9999999;
const QString CLEAR_TARGET_HINT = QStringLiteral("\n(Enter 0 to clear the target)");

} // namespace

// A node that is neither the manuscript nor a chapter is passed over without a message.
void OutlineCommands::setWordTarget(const NodeRef &node, const QString &nodeLabel) {
    if (node.nodeType == NodeType::MANUSCRIPT)
        setManuscriptWordTarget();
    else if (node.nodeType == NodeType::CHAPTER)
        setChapterWordTarget(node.nodeId, nodeLabel);
}

void OutlineCommands::setChapterWordTarget(const QString &chapterId, const QString &chapterTitle) {
    if (!targets())
        return;
    // The local reference hides the method of the same name, so this-> is needed to reach it.
    WordTargetService &targets = *this->targets();
    const auto chosen = m.prompts.getInt(
        &m.dialogParent, QStringLiteral("Set Chapter Word Target"),
        QStringLiteral("Target word count for '") + chapterTitle + QStringLiteral("':") + CLEAR_TARGET_HINT,
        targets.getChapterTarget(chapterId), 0, WORD_TARGET_MAX, 500);
    // Tests whether a number was given, not the number itself. Entering 0 goes on and clears the
    // target; cancelling leaves the old one in place.
    if (!chosen)
        return;
    try {
        targets.setChapterTarget(chapterId, *chosen);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to set word target:\n") + failureText(error));
        return;
    }
    // Done only after the target is stored, because the outline reads it back through the reader
    // set in the constructor.
    m.outline.refreshWordTarget({NodeType::CHAPTER, chapterId});
    updateWordCounts();
}

void OutlineCommands::setManuscriptWordTarget() {
    if (!targets())
        return;
    WordTargetService &targets = *this->targets();
    // Stays 0 when the read below fails, so the dialog still opens and a new target can be
    // entered.
    int current = 0;
    try {
        current = targets.manuscriptTarget();
    } catch (const std::exception &error) {
        // It is offered as none.
        showStatusError(&m.statusBar, QStringLiteral("The manuscript word target could not be read"), error);
    }
    const auto chosen = m.prompts.getInt(
        &m.dialogParent, QStringLiteral("Set Manuscript Word Target"),
        QStringLiteral("Target word count for this manuscript:") + CLEAR_TARGET_HINT, current, 0, WORD_TARGET_MAX,
        1000);
    if (!chosen)
        return;
    try {
        targets.setManuscriptTarget(*chosen);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to set word target:\n") + failureText(error));
        return;
    }
    // The root's reference comes from the model, which may have no root row; the repaint is then
    // skipped and the labels are still updated.
    if (const std::optional<NodeRef> root = m.outline.nodeAt(m.outline.rootIndex()))
        m.outline.refreshWordTarget(*root);
    updateWordCounts();
}

void OutlineCommands::autoStatusAfterSplit(NodeType nodeType, const QStringList &nodeIds) {
    NodeStatusService *statuses = this->statuses();
    if (!statuses || !statuses->autoStatusEnabled())
        return;
    try {
        for (const QString &id : nodeIds) {
            // The stored text is read back because each node has to be judged by its own part of
            // the split. A node without content counts as empty text, and markup alone does not
            // count as content.
            const QString html = m.query.getNodeDetails({nodeType, id}).content.value_or(QString());
            statuses->autoUpdateNodeStatus({nodeType, id}, ContentMarkup::htmlHasVisibleContent(html));
        }
        // Parents are updated once, starting from the first id. That is enough only if the ids
        // share a parent, which the caller must see to.
        if (!nodeIds.isEmpty())
            statuses->autoUpdateParentStatuses({nodeType, nodeIds.first()});
    } catch (const std::exception &error) {
        ignoreError(error, "automatic statuses are a hint; the split itself has succeeded");
    }
}

void OutlineCommands::autoStatusAfterSave(const NodeRef &node, bool hasContent) {
    // Comes before the test for a session, so the row's counts are refreshed even when no status
    // can be written.
    m.outline.refreshWordCounts(node);
    if (!statuses())
        return;
    // Nothing is caught here, unlike after a split, so a failed status write reaches the caller.
    // The node goes first and its parents second.
    statuses()->autoUpdateNodeStatus(node, hasContent);
    statuses()->autoUpdateParentStatuses(node);
}

// ---------------------------------------------------------------- editing context

void OutlineCommands::scheduleEditingContextPersist() {
    // Each call restarts the countdown, so calls in quick succession put off the write until they
    // pause. Changes made by the program do not start it.
    if (!m.updatingUi)
        m.contextPersistTimer.start();
}

// Reads the whole configuration, replaces the entry of the open manuscript and writes everything
// back. Entries of other manuscripts and unrelated settings therefore survive.
void OutlineCommands::persistEditingContext() {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m.manuscript.isOpen() || !node)
        return;
    try {
        OrderedJson config = m.db.loadConfig();
        // Used as it is when the stored value is missing or not an object, so a damaged entry is
        // replaced by a new one instead of making the write fail.
        OrderedJson contexts = OrderedJson::object();
        if (config.contains("lastEditingContext") && config["lastEditingContext"].is_object())
            contexts = config["lastEditingContext"];
        OrderedJson entry = OrderedJson::object();
        entry["nodeId"] = node->nodeId.toStdString();
        entry["nodeType"] = toString(node->nodeType).toStdString();
        // Whatever is not the synopsis editor is recorded as content, including the title editor
        // or no editor at all.
        entry["activeEditor"] = m.activeEditor == &m.synopsisEdit ? "synopsis" : "content";
        entry["synopsisCursor"] = m.synopsisEdit.textCursor().position();
        entry["contentCursor"] = m.contentEdit.textCursor().position();
        // isBuilt() has to come first: the corkboard is made only when first shown, and before
        // that there is no widget to ask.
        entry["corkboardOpen"] = m.corkboard.isBuilt() && m.corkboard.builtWidget()->isVisible();
        contexts[m.manuscript.id()->toStdString()] = entry;
        config["lastEditingContext"] = contexts;
        m.db.saveConfig(config);
    } catch (const std::exception &error) {
        // The place is simply not remembered this time.
        showStatusError(&m.statusBar, QStringLiteral("The place in the manuscript could not be remembered"), error);
    }
}

// Checks the type of each stored value before use, since the configuration may hold something else
// there. Whatever is missing or malformed gives false, and the selection stays as it was.
bool OutlineCommands::restoreEditingContext(const QString &manuscriptId) {
    try {
        const OrderedJson config = m.db.loadConfig();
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
        // A node deleted since it was remembered is not found in the outline. The method then
        // returns false without leaving a restore waiting.
        const std::optional<NodeRef> node = nodeId.isEmpty() ? std::nullopt : m.outline.findNode(nodeId);
        if (!node)
            return false;
        // Stored before the selection changes, because showing the node may follow at once and
        // applyPendingEditorRestore must find the entry by then. It is a copy, as the
        // configuration it comes from ends with this method.
        m_pendingEditorRestore = entry;
        // When the node is already the current one the selection would not change, so it is told
        // to select again; otherwise the cursors might never be put back.
        if (m.selection.node() == node)
            m.selection.reselect();
        else
            m.selection.select(*node);
        return true;
    } catch (const std::exception &error) {
        logError(QStringLiteral("Going back to the previous node"), error);
        return false;
    }
}

// Applies a waiting entry once its node is the current one. An entry for another node is left
// waiting, so a different node shown first does not use it up.
void OutlineCommands::applyPendingEditorRestore() {
    const std::optional<QString> currentId = m.selection.nodeId();
    if (!m_pendingEditorRestore.is_object() || !currentId)
        return;
    const OrderedJson &entry = m_pendingEditorRestore;
    if (!entry.contains("nodeId") || !entry["nodeId"].is_string() ||
        QString::fromStdString(entry["nodeId"].get<std::string>()) != *currentId)
        return;
    auto place = [&entry](QTextEdit *editor, const char *key) {
        qint64 position = 0;
        if (entry.contains(key) && entry[key].is_number_integer())
            position = entry[key].get<qint64>();
        // characterCount includes the closing paragraph separator, hence the minus one. For the
        // text "abc" it is 4, so last is 3: a stored 10 becomes 3, a stored -5 becomes 0 and a
        // missing value stays 0. Limiting comes before the cast to int, so a huge stored number
        // cannot overflow it.
        const qint64 last = std::max<qint64>(0, editor->document()->characterCount() - 1);
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(int(std::clamp<qint64>(position, 0, last)));
        editor->setTextCursor(cursor);
    };
    place(&m.synopsisEdit, "synopsisCursor");
    place(&m.contentEdit, "contentCursor");
    const bool synopsis = entry.contains("activeEditor") && entry["activeEditor"] == "synopsis";
    // Only the record of the active editor changes here; keyboard focus is not moved.
    m.activeEditor = synopsis ? &m.synopsisEdit : &m.contentEdit;
    // Makes the restore happen once, so a later visit to the node does not move the cursors again.
    // It must come last, since entry refers to this same object.
    m_pendingEditorRestore = nullptr;
}

void OutlineCommands::clearDetailPanels() {
    // The earlier value is put back instead of false, because releaseCurrentNode calls this with
    // the flag already raised.
    const bool updating = m.updatingUi;
    m.updatingUi = true;
    for (QTextEdit *editor : {&m.titleEdit, &m.synopsisEdit, &m.contentEdit}) {
        editor->clear();
        editor->setReadOnly(true);
        editor->setStyleSheet(QString());
        editor->setPlaceholderText(QString());
    }
    m.updatingUi = updating;
    m_shownNode.reset();
    // The label is the one member of the context that may be null, so it is tested.
    if (m.descPanelLabel)
        m.descPanelLabel->setText(QStringLiteral("<b>Description</b>"));
    try {
        if (m_hooks.syncViewMenuNodeContext)
            m_hooks.syncViewMenuNodeContext();
    } catch (const std::exception &error) {
        // The View menu catches up at the next selection.
        showStatusError(&m.statusBar, QStringLiteral("The View menu could not be updated"), error);
    }
}

// Works out both entries anew for the current node. Each path sets both enabled states, so nothing
// is carried over from the node selected before.
void OutlineCommands::updateSplitMenuState() {
    QAction *children = &m.splitToChildrenAction;
    QAction *sibling = &m.splitSiblingAction;
    auto disableBoth = [&] {
        children->setEnabled(false);
        sibling->setEnabled(false);
    };
    const std::optional<NodeType> type = m.selection.nodeType();
    if (!m.manuscript.isOpen() || !type)
        return disableBoth();
    GranularityState state;
    try {
        state = m.query.getGranularityState({*type, *m.selection.nodeId()});
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node's levels"), error);
        return disableBoth();
    }
    // A node missing from the outline gives an invalid index. Its role data then reads as false
    // and its parent is invalid, which disables the sibling split further down.
    const QModelIndex row = m.outline.indexOf(*m.selection.node());
    if (*type == NodeType::CHAPTER && row.data(OutlineModel::IsSpecialRole).toBool())
        return disableBoth();

    // Only a node without children can be split, in either way.
    const bool leaf = state.childCount == 0;
    // Every level's word takes a plain "s" in the plural.
    const std::optional<NodeType> child = nodeLevel(*type).child;
    // A child level titled "Scene" gives "Split to Scenes". The lowest level has no child level,
    // so it gets the general word and the entry is disabled below.
    children->setText(QStringLiteral("Split to ") +
                      (child ? nodeLevel(*child).title + QLatin1Char('s') : QStringLiteral("Children")));
    children->setEnabled(leaf && child.has_value());

    sibling->setText(QStringLiteral("Split ") + nodeLevel(*type).title);
    // The manuscript has no siblings to split into.
    if (*type == NodeType::MANUSCRIPT) {
        sibling->setEnabled(false);
        return;
    }
    const QModelIndex parent = row.parent();
    // More than one row under the parent is required: a leaf with one sibling gives 2 > 1 and may
    // be split, while an only child gives 1 > 1 and may not.
    sibling->setEnabled(leaf && parent.isValid() && m.outline.rowCount(parent) > 1);
}

} // namespace larkspan
