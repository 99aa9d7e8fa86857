/*
 * Carries out the structural edits of the outline: adding, removing, merging, splitting and moving
 * nodes. Most methods keep one order: check that the edit is possible, pass the change gate,
 * change the structure, repair what depends on it (titles, references, statuses), mark the project
 * dirty and queue a tree rebuild. A failure before or in the structural step ends the edit, while
 * one in the later repairs is mostly just reported, because the structure has already changed.
 * Special chapters and the epigraph move skip the gate and rebuild at once.
 */
#include "gui/outline/outlinestructurecommands.h"

#include "database/dbhandler.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/windowconstants.h"
#include "gui/common/changegate.h"
#include "gui/common/contentmarkup.h"
#include "services/structure/defaulttitles.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace larkspan {

// The hooks are the way back to the window. Those that are functions are tested before each call
// here, so one left unset drops its effect or makes the method give up early.
OutlineStructureCommands::OutlineStructureCommands(Services services, Hooks hooks, QObject *parent)
    : QObject(parent), m(services), m_hooks(std::move(hooks)) {}

QString OutlineStructureCommands::typeWord(NodeType type) { return toString(type); }

QString OutlineStructureCommands::capitalisedTypeWord(NodeType type) { return nodeLevel(type).title; }

// Gives one bulleted line per reference, with the signature in quotes when there is one, for
// example: • Mara: Birthplace — "Harbor". Lines are joined without a trailing newline, so callers
// add their own blank lines around the block.
QString OutlineStructureCommands::summarizeReferences(const QList<NodeReferenceRecord> &refs) {
    QStringList lines;
    for (const NodeReferenceRecord &ref : refs) {
        QString line = QStringLiteral("  \u2022 ") + ref.entityName + QStringLiteral(": ") + ref.fieldLabel;
        if (ref.signatureLabel && !ref.signatureLabel->isEmpty())
            line += QStringLiteral(" \u2014 \"") + *ref.signatureLabel + QLatin1Char('"');
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

std::pair<QString, QString> OutlineStructureCommands::splitDocumentHtmlAt(const QTextDocument &document, int position) {
    return ContentMarkup::splitDocumentHtmlAt(document, position);
}

// An unset hook and an absent manuscript both come back as an empty string, so callers have one
// case to test.
QString OutlineStructureCommands::manuscript() const {
    return m_hooks.manuscriptId ? m_hooks.manuscriptId().value_or(QString()) : QString();
}

void OutlineStructureCommands::deferRebuild(const std::optional<QString> &selectNodeId) {
    if (!m_hooks.rebuildTree)
        return;
    // A zero timer runs once control is back in the event loop, after the menu or drop handler
    // that started the edit has returned. Passing "this" as context cancels the call if the object
    // is destroyed first, and the id is captured by value because the caller's string may be gone
    // by then.
    QTimer::singleShot(0, this, [this, selectNodeId] { m_hooks.rebuildTree(selectNodeId); });
}

void OutlineStructureCommands::failure(const QString &what, const std::exception &error) {
    m.prompts.critical(m_hooks.dialogParent, QStringLiteral("Error"), what + QLatin1Char('\n') + errorText(error));
}

// Runs after the structure has changed, so an exception from the work becomes a printed warning
// instead of making the whole edit look failed.
void OutlineStructureCommands::renumber(const std::function<void()> &work, const QString &warningPrefix) {
    try {
        work();
    } catch (const std::exception &error) {
        if (m_hooks.printWarning)
            m_hooks.printWarning(warningPrefix + errorText(error));
    }
}

// The sibling count is written just when a place is found, so callers must initialise their
// variable. The position counts from 1.
std::optional<OutlineDrop::Place> OutlineStructureCommands::moveInfo(const NodeRef &node, int *siblingCount) {
    const auto place = m.structure.movePlace(node);
    if (!place)
        return std::nullopt;
    if (siblingCount)
        *siblingCount = place->siblingCount;
    return OutlineDrop::Place{place->parentId, place->position};
}

QSet<QString> OutlineStructureCommands::existingSpecialTypes() {
    const QString id = manuscript();
    // Without a manuscript the answer is an empty set and the store is not queried.
    return id.isEmpty() ? QSet<QString>() : m.query.specialTypesOf(id);
}

// Creates a node one level below the parent. It returns false when the level has no children, the
// gate refuses or creation fails; in the first two cases nothing has been touched.
bool OutlineStructureCommands::addChildNode(const NodeRef &parent) {
    const NodeType parentType = parent.nodeType;
    const QString &parentIdIn = parent.nodeId;
    const auto childType = nodeLevel(parentType).child;
    if (!childType)
        return false;
    // The menu of a special chapter sends the manuscript with an empty id, which is filled in
    // here. An empty id at other levels is passed on unchanged.
    const QString parentId = parentType == NodeType::MANUSCRIPT && parentIdIn.isEmpty() ? manuscript() : parentIdIn;
    if (!m.gate.prepareMajorChange(QStringLiteral("Add ") + capitalisedTypeWord(*childType),
                                   QStringLiteral("Add a new ") + typeWord(*childType) + QStringLiteral(" here?\n\n") +
                                       m.gate.undoSentence(),
                                   QStringLiteral("add_") + typeWord(*childType)))
        return false;
    // Creation returns a list, not a single id. Each new node gets its default title and the last
    // one is selected after the rebuild; an empty list rebuilds without naming a selection.
    QStringList ids;
    try {
        if (parentType == NodeType::MANUSCRIPT)
            ids = m.structure.createChapter();
        else if (parentType == NodeType::CHAPTER)
            ids = m.structure.createScene(parentId);
        else
            ids = m.structure.createSection(parentId);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to add node:"), error);
        return false;
    }
    DefaultTitles titles(m.db, m.edit);
    for (const QString &id : ids)
        titles.setDefaultTitle({*childType, id});
    m.gate.markDirty();
    deferRebuild(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.last()));
    return true;
}

// Inserts a node of the same level directly after the given one and selects it.
bool OutlineStructureCommands::addSiblingAfter(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    if (!m.gate.prepareMajorChange(QStringLiteral("Add ") + capitalisedTypeWord(nodeType),
                                   QStringLiteral("Add a new ") + typeWord(nodeType) +
                                       QStringLiteral(" after this one?\n\n") + m.gate.undoSentence(),
                                   QStringLiteral("add_") + typeWord(nodeType)))
        return false;
    QString newId;
    try {
        newId = m.structure.addSiblingAfter(node);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to add node:"), error);
        return false;
    }
    // The insertion shifts every later sibling, so the whole row is renumbered and not just the
    // new node. Inserted after position 2, the new node is third and the old third becomes fourth.
    renumber([&] { DefaultTitles(m.db, m.edit).renumberSiblings({nodeType, newId}); },
             QStringLiteral("Warning: renumbering failed: "));
    m.gate.markDirty();
    deferRebuild(newId);
    return true;
}

std::optional<QString> OutlineStructureCommands::getParentNodeIdForRemove(const NodeRef &node) {
    return StructureService::parentIdOf(m.db, node);
}

// Explains the side effect of a removal or move that leaves a parent with a single child, which is
// then folded into that parent. Without a fold the result is empty, so callers can append it
// unconditionally. The text brings its own leading blank line.
QString OutlineStructureCommands::foldSentence(const std::optional<StructureService::Fold> &fold, bool moving) {
    if (!fold)
        return {};
    const QString child = typeWord(fold->childType);
    const QString parent = typeWord(fold->parentType);
    const QString name = fold->childTitle.isEmpty() ? QString() : QStringLiteral(" \u201c") + fold->childTitle + QStringLiteral("\u201d");
    const QString notes = fold->parentType == NodeType::MANUSCRIPT ? QStringLiteral("synopsis") : QStringLiteral("description");
    // When moving, two parents are involved, so the sentence says "it comes from" to single out
    // the old one. For a scene titled Dawn it reads: the chapter it comes from is then left with
    // one scene, and that scene “Dawn” is folded into the chapter.
    QString sentence = QStringLiteral("\n\nThe ") + parent + (moving ? QStringLiteral(" it comes from") : QString()) +
                       QStringLiteral(" is then left with one ") + child +
                       QStringLiteral(", and that ") + child + name + QStringLiteral(" is folded into the ") + parent +
                       QStringLiteral(": its text becomes the ") + parent + QStringLiteral("'s own, and the titles and "
                       "descriptions of what is folded are added to the ") + parent + QStringLiteral("'s ") + notes +
                       QLatin1Char('.');
    // The status rule is stated for chapters and scenes; for the manuscript the sentence is left
    // out.
    if (fold->parentType != NodeType::MANUSCRIPT)
        sentence += QStringLiteral(" The ") + parent + QStringLiteral(" keeps its own status, or takes the ") + child +
                    QStringLiteral("'s when it has none.");
    return sentence;
}

// Collects the side effects of a move for the confirmation text: first what happens to the parent
// being left, then what happens to the one being entered. It reads the structure without changing
// it, so it must be called before the move.
QString OutlineStructureCommands::moveSentences(const NodeRef &node, const QString &newParentId) {
    const NodeType nodeType = node.nodeType;
    QString sentences;
    try {
        sentences += foldSentence(m.structure.foldOnMove(node, newParentId), true);
        // A target parent that still holds text of its own has to turn that text into a first
        // child before it can take another. The moved node therefore does not become its first
        // child, which the user should know beforehand.
        if (m.structure.splitsOnMoveInto(nodeType, newParentId)) {
            const QString parent = typeWord(parentLevel(nodeType));
            const QString child = typeWord(nodeType);
            sentences += QStringLiteral("\n\nThe ") + parent + QStringLiteral(" it goes into has no ") + child +
                         QStringLiteral("s yet: its own text becomes its first ") + child +
                         QStringLiteral(", untitled, and this ") + child + QStringLiteral(" follows it.");
        }
    } catch (const std::exception &error) {
        ignoreError(error, "the question then names the move alone; the move itself reports its failure");
    }
    // The undo sentence is added even when reading the effects failed. The result starts with a
    // blank line in each case, so callers put it straight after their question mark.
    return sentences + QStringLiteral("\n\n") + m.gate.undoSentence();
}

// Asks everything now but deletes later, so true means that the removal was accepted and queued,
// not that it has succeeded. For a special chapter the label stands in for the level's name:
// "Prologue" gives "Remove Prologue" as title and "Remove this prologue" in the question.
bool OutlineStructureCommands::removeNode(const NodeRef &node, const QString &nodeLabel, bool isSpecial) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const QString typeName = isSpecial ? nodeLabel : capitalisedTypeWord(nodeType);
    const QString title = QStringLiteral("Remove ") + typeName;
    std::optional<StructureService::Fold> fold;
    try {
        // Special chapters are not checked for a fold. If the check fails for another node, the
        // question is asked without the fold sentence and the error is logged.
        fold = isSpecial ? std::nullopt : m.structure.foldOnDelete({nodeType, nodeId});
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading what deleting the node folds into its parent"), error);
        fold.reset();
    }
    if (!m.gate.prepareMajorChange(title,
                                   QStringLiteral("Remove this ") + typeName.toLower() +
                                       QStringLiteral(" and all of its contents?") + foldSentence(fold) +
                                       QStringLiteral("\n\n") + m.gate.undoSentence(),
                                   QStringLiteral("remove_") + typeWord(nodeType)))
        return false;
    // References to the node and everything below it are read before the deletion, while the
    // subtree still exists to be searched. The same list is shown to the user and later cleared.
    // If reading fails, the removal goes on with an empty list, without the second question.
    QList<NodeReferenceRecord> refs;
    try {
        refs = m.references.findReferencesForSubtree(node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the references to the node being deleted"), error);
        refs.clear();
    }
    if (!refs.isEmpty()) {
        const QString text = QString::number(refs.size()) + QStringLiteral(" entity reference(s) point to this ") +
                             typeName.toLower() + QStringLiteral(" or its contents:\n\n") + summarizeReferences(refs) +
                             QStringLiteral("\n\nThese references will be cleared. Continue?");
        // No is the default button, so pressing Enter or closing the box keeps the node. Nothing
        // has been deleted at this point.
        if (m.prompts.question(m_hooks.dialogParent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return false;
    }
    // The parent is needed for renumbering and for the new selection, and it can be looked up just
    // while the node still exists.
    std::optional<QString> parentId;
    try {
        parentId = getParentNodeIdForRemove(node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the parent of the node being deleted"), error);
        parentId.reset();
    }
    const auto current = m_hooks.currentNode ? m_hooks.currentNode() : std::nullopt;
    // If the node being removed is the current one, the window lets go of it before the deletion
    // is queued, so that it is not still held when the row disappears.
    if (current && current->nodeId == nodeId && m_hooks.releaseCurrentNode)
        m_hooks.releaseCurrentNode();
    // The deletion itself waits for the menu and the boxes to have closed.
    QTimer::singleShot(0, this, [this, nodeType, nodeId, typeName, refs, parentId] {
        // The caller has already received true, so a failed deletion is reported in a box and
        // leaves here without marking anything dirty or rebuilding. The values are captured by
        // copy because the references passed in may no longer be valid.
        try {
            m.structure.deleteNode({nodeType, nodeId});
        } catch (const std::exception &error) {
            failure(QStringLiteral("Failed to remove ") + typeName.toLower() + QLatin1Char(':'), error);
            return;
        }
        // Clearing follows the deletion, so a failed deletion leaves the references intact. An
        // error here goes to the status bar and the remaining steps still run, since the node is
        // already gone.
        try {
            m.references.clearReferences(refs);
        } catch (const std::exception &error) {
            showWindowStatusError(m_hooks.dialogParent, QStringLiteral("The references to the removed node could not be cleared"),
                                  error);
        }
        // With a known parent its remaining children are renumbered to close the gap and the
        // parent becomes the selection. Otherwise renumbering is skipped and the tree is rebuilt
        // without a selection.
        if (parentId) {
            renumber([&] { DefaultTitles(m.db, m.edit).renumberChildren(nodeType, *parentId); },
                     QStringLiteral("Warning: renumbering failed: "));
            m.gate.markDirty();
            deferRebuild(parentId);
        } else {
            m.gate.markDirty();
            deferRebuild(std::nullopt);
        }
    });
    return true;
}

// Merges all children into the node and moves the references that pointed to them onto it. The
// references have to be collected first, because the children they name are removed by the merge.
bool OutlineStructureCommands::rollUpNode(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // A level's table is named for its rows in the plural.
    const auto childType = nodeLevel(nodeType).child;
    const QString childLabel = childType ? nodeLevel(*childType).table : QStringLiteral("children");
    QList<NodeReferenceRecord> refs;
    try {
        // References to the node itself stay valid after the merge and are left out. If the
        // subtree has five and two of them name the node, three are counted in the question and
        // remapped. Both id and type must match for one to be skipped.
        for (const NodeReferenceRecord &ref : m.references.findReferencesForSubtree(node))
            if (!(ref.nodeId == nodeId && ref.nodeType == typeWord(nodeType)))
                refs.append(ref);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the references to the node being deleted"), error);
        refs.clear();
    }
    QString note;
    if (!refs.isEmpty())
        note = QStringLiteral("\n\n") + QString::number(refs.size()) + QStringLiteral(" entity reference(s) to the ") +
               childLabel + QStringLiteral(" will be moved onto this ") + typeWord(nodeType) + QStringLiteral(":\n\n") +
               summarizeReferences(refs);
    const QString message = QStringLiteral("Merge all ") + childLabel + QStringLiteral(" back into this ") +
                            typeWord(nodeType) + QStringLiteral("?\n\nAll ") + childLabel +
                            QStringLiteral(" will be removed and their content combined into this node.\n\n") +
                            m.gate.undoSentence() + note;
    if (!m.gate.prepareMajorChange(QStringLiteral("Roll Up ") + capitalisedTypeWord(nodeType), message,
                                   QStringLiteral("rollup_") + typeWord(nodeType)))
        return false;
    try {
        m.structure.rollUp({nodeType, nodeId});
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to roll up:"), error);
        return false;
    }
    // Remapping waits until the merge has succeeded. If it fails, the merge stands: the error goes
    // to the status bar and the method still marks the change and returns true.
    try {
        if (!refs.isEmpty())
            m.references.remapReferences(refs, node);
    } catch (const std::exception &error) {
        showWindowStatusError(m_hooks.dialogParent, QStringLiteral("The entity references could not be moved"), error);
    }
    m.gate.markDirty();
    deferRebuild(nodeId);
    return true;
}

// Splits the current node at the cursor into two children. It gives up quietly when there is no
// current node or the editor supplies no halves.
bool OutlineStructureCommands::splitToChildren() {
    const auto current = m_hooks.currentNode ? m_hooks.currentNode() : std::nullopt;
    if (!current)
        return false;
    // Cut before the gate: the halves are the editor as it was when asked.
    const auto halves = m_hooks.splitCurrentContent ? m_hooks.splitCurrentContent() : std::nullopt;
    if (!halves)
        return false;
    if (!m.gate.prepareMajorChange(QStringLiteral("Split to Children"),
                                   QStringLiteral("Split this node into two child nodes at the current cursor "
                                                  "position?\n\n") +
                                       m.gate.undoSentence(),
                                   QStringLiteral("split_to_children")))
        return false;
    QStringList ids;
    try {
        ids = m.structure.splitToChildren(*current, halves->first, halves->second);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to split:"), error);
        return false;
    }
    // Statuses are set on the children, so the child level is passed with the new ids. An
    // exception is swallowed, as the split is already stored.
    if (const auto childType = nodeLevel(current->nodeType).child; childType && m_hooks.autoStatusAfterSplit) {
        try {
            m_hooks.autoStatusAfterSplit(*childType, ids);
        } catch (const std::exception &error) {
            ignoreError(error, "automatic statuses are a hint; the split itself has succeeded");
        }
    }
    m.gate.markDirty();
    // The first child holds the text before the cursor and is selected, unlike addChildNode(),
    // which selects the last id.
    deferRebuild(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
    return true;
}

// Splits the current node at the cursor into itself and a new sibling. The halves are cut before
// the gate here as well, so the split uses the text as it was when the command was given.
bool OutlineStructureCommands::splitToSibling() {
    const auto current = m_hooks.currentNode ? m_hooks.currentNode() : std::nullopt;
    if (!current)
        return false;
    const NodeRef node = *current;
    const auto halves = m_hooks.splitCurrentContent ? m_hooks.splitCurrentContent() : std::nullopt;
    if (!halves)
        return false;
    if (!m.gate.prepareMajorChange(QStringLiteral("Split Node"),
                                   QStringLiteral("Split this node into two sibling nodes at the current cursor "
                                                  "position?\n\n") +
                                       m.gate.undoSentence(),
                                   QStringLiteral("split_to_sibling")))
        return false;
    // Just the node's own references are read, without those of a subtree. They are fetched before
    // the split, so the list describes the node as it was when still whole.
    QList<NodeReferenceRecord> refs;
    try {
        refs = m.references.findReferences(node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the references to the node"), error);
        refs.clear();
    }
    QString newId;
    try {
        newId = m.structure.splitToSibling(node, halves->first, halves->second);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to split:"), error);
        return false;
    }
    // The question comes after the split because moving the references needs the new node's id.
    // Keeping them takes no work: they already point to the original, which still exists.
    if (!refs.isEmpty()) {
        const QString text = QString::number(refs.size()) +
                             QStringLiteral(" entity reference(s) point to the node you just split:\n\n") +
                             summarizeReferences(refs) +
                             QStringLiteral("\n\nKeep them on the original node, or move them to the new sibling?");
        // Only "Move to New" moves them; any other way out keeps them.
        if (m.prompts.choice(m_hooks.dialogParent, QMessageBox::Question, QStringLiteral("Move Entity References?"),
                             text,
                             {{QStringLiteral("Keep on Original"), QMessageBox::RejectRole},
                              {QStringLiteral("Move to New"), QMessageBox::AcceptRole}},
                             0) == 1) {
            // Reached when the second button, index 1, was chosen. A failure leaves the split in
            // place and is shown in the status bar.
            try {
                m.references.remapReferences(refs, {node.nodeType, newId});
            } catch (const std::exception &error) {
                showWindowStatusError(m_hooks.dialogParent, QStringLiteral("The references could not be moved to the new node"),
                                      error);
            }
        }
    }
    // Both halves are handed over, the original first and the new sibling second, at the same
    // level as the node that was split.
    if (m_hooks.autoStatusAfterSplit) {
        try {
            m_hooks.autoStatusAfterSplit(node.nodeType, {node.nodeId, newId});
        } catch (const std::exception &error) {
            ignoreError(error, "automatic statuses are a hint; the split itself has succeeded");
        }
    }
    m.gate.markDirty();
    deferRebuild(newId);
    return true;
}

// Moves a node within its own parent by delta places; the menu passes -1 for up and 1 for down.
bool OutlineStructureCommands::moveNodeRelative(const NodeRef &node, int delta) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    int siblings = 0;
    const auto info = moveInfo(node, &siblings);
    if (!info)
        return false;
    // Target positions run from 1 to the sibling count. From position 2 of 3, a delta of 1 gives 3
    // and is allowed; from position 3 it gives 4, and the method returns before any question is
    // asked.
    const int target = info->position + delta;
    if (target < 1 || target > siblings)
        return false;
    if (!m.gate.prepareMajorChange(QStringLiteral("Move ") + capitalisedTypeWord(nodeType),
                                   QStringLiteral("Move this ") + typeWord(nodeType) + QStringLiteral(" to position ") +
                                       QString::number(target) + QLatin1Char('?') + moveSentences(node, info->parentId),
                                   QStringLiteral("move_") + typeWord(nodeType)))
        return false;
    try {
        // The parent passed is the one the node already has, so just its position changes.
        m.structure.moveNode({nodeType, nodeId}, info->parentId, target);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to move node:"), error);
        return false;
    }
    // A move changes the place of the neighbours too, so the whole row is renumbered.
    renumber([&] { DefaultTitles(m.db, m.edit).renumberSiblings({nodeType, nodeId}); },
             QStringLiteral("Warning: renumbering failed after move: "));
    m.gate.markDirty();
    deferRebuild(nodeId);
    return true;
}

// The node is about to join the chosen parent, so there is one more place than there are children:
// with 4 children the range is 1 to 5 and 5 is preselected. An empty parent offers just position
// 1. Cancelling gives no value.
std::optional<int> OutlineStructureCommands::choosePosition(const QString &title, int count) {
    // The end of the chosen parent is offered first.
    const int last = std::max(1, count + 1);
    return m.prompts.getInt(m_hooks.dialogParent, title,
                            QStringLiteral("Target position (1..") + QString::number(count + 1) + QStringLiteral("):"),
                            count + 1, 1, last, 1);
}

namespace {

// An untitled node is shown by level and position, such as "Chapter 3", so that it can still be
// recognised in the list.
QString titleOrDefault(const QString &title, NodeType type, int position) {
    return title.isEmpty() ? nodeLevel(type).title + QLatin1Char(' ') + QString::number(position) : title;
}

} // namespace

// Shared by the scene and section moves. It gathers the possible parents, and
// moveIntoChosenParent() then does the asking and moving. Returning false covers a failed lookup,
// an unknown node and an empty choice alike.
bool OutlineStructureCommands::moveToOtherParent(const NodeRef &node) {
    const NodeType type = node.nodeType;
    const QString &nodeId = node.nodeId;
    std::optional<StructureService::MoveTargets> found;
    try {
        found = m.structure.moveTargets(node, manuscript());
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to list where the %1 can go:").arg(typeWord(type)), error);
        return false;
    }
    if (!found)
        return false;
    const NodeType parentType = parentLevel(type);
    // Three parallel lists: the same index gives a parent's label, id and child count. They must
    // be filled together, because the dialog returns nothing but an index.
    QStringList labels;
    QStringList ids;
    QList<int> counts;
    for (const StructureService::MoveTarget &target : found->targets) {
        QString label = titleOrDefault(target.chapterTitle, NodeType::CHAPTER, target.chapterPosition);
        // A section's target is a scene, and scene titles can repeat across chapters, so the
        // chapter comes first. An untitled second scene in a chapter called Harbor is listed as
        // "Harbor / Scene 2".
        if (parentType == NodeType::SCENE)
            label += QStringLiteral(" / ") + titleOrDefault(target.sceneTitle, NodeType::SCENE, target.scenePosition);
        ids.append(target.parentId);
        labels.append(label);
        counts.append(target.childCount);
    }
    const QString title = QStringLiteral("Move %1 to %2").arg(nodeLevel(type).title, nodeLevel(parentType).title);
    // With nowhere to go, the user is told so instead of being shown an empty list.
    if (ids.isEmpty()) {
        m.prompts.information(m_hooks.dialogParent, QStringLiteral("Move ") + nodeLevel(type).title,
                              parentType == NodeType::CHAPTER ? QStringLiteral("No other normal chapter is available.")
                                                              : QStringLiteral("No other scene is available."));
        return false;
    }
    // The values are matched by position, so their order has to follow the fields of the struct.
    // The current parent goes along because it can no longer be read from the node once the move
    // is done.
    return moveIntoChosenParent({type, nodeId, found->currentParentId, title,
                                 QStringLiteral("Select target %1:").arg(typeWord(parentType)), typeWord(parentType),
                                 QStringLiteral("move_") + typeWord(type), typeWord(type)},
                                ids, labels, counts);
}

bool OutlineStructureCommands::moveSceneToChapter(const QString &sceneId) {
    return moveToOtherParent({NodeType::SCENE, sceneId});
}

bool OutlineStructureCommands::moveSectionToScene(const QString &sectionId) {
    return moveToOtherParent({NodeType::SECTION, sectionId});
}

// Asks for the parent, then the position, then the confirmation; cancelling any of them leaves the
// structure untouched. The three lists must have the same length and order.
bool OutlineStructureCommands::moveIntoChosenParent(const MoveIntoParent &move, const QStringList &ids,
                                                    const QStringList &labels, const QList<int> &counts) {
    // Same-titled parents are told apart by their place in the list.
    const auto chosen = m.prompts.getItemIndex(m_hooks.dialogParent, move.title, move.selectLabel, labels, 0);
    // This check guards the indexing of ids and counts below.
    if (!chosen || *chosen < 0 || *chosen >= ids.size())
        return false;
    const int index = *chosen;
    const auto position = choosePosition(move.title, counts[index]);
    if (!position)
        return false;
    // The chosen parent is known by now, so the question can also say whether the old parent folds
    // or the new one turns its text into a first child.
    if (!m.gate.prepareMajorChange(
            move.title,
            QStringLiteral("Move this %1 into the selected %2 at position ").arg(move.noun, move.parentNoun) +
                QString::number(*position) + QLatin1Char('?') + moveSentences({move.type, move.nodeId}, ids[index]),
            move.restoreLabel))
        return false;
    try {
        m.structure.moveNode({move.type, move.nodeId}, ids[index], *position);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to move %1:").arg(move.noun), error);
        return false;
    }
    renumber(
        [&] {
            // Two rows have changed: the old parent has a gap to close, and the new one has made
            // room. If scene 2 of 4 leaves, the former scenes 3 and 4 become 2 and 3. The first
            // row is reached by the saved parent id, the second through the moved node itself.
            DefaultTitles titles(m.db, m.edit);
            titles.renumberChildren(move.type, move.fromParent);
            titles.renumberSiblings({move.type, move.nodeId});
        },
        QStringLiteral("Warning: renumbering failed after %1 move: ").arg(move.noun));
    m.gate.markDirty();
    deferRebuild(move.nodeId);
    return true;
}

// Performs a move made by dragging in the tree. Where the node lands depends on the target and on
// whether the indicator points above, below or onto it, which OutlineDrop::resolve() turns into a
// parent and a position.
bool OutlineStructureCommands::handleTreeDropMove(const NodeRef &source, const NodeRef &target,
                                                  OutlineDrop::Indicator indicator) {
    const NodeType sourceType = source.nodeType;
    const QString &sourceId = source.nodeId;
    const NodeType targetType = target.nodeType;
    const QString &targetId = target.nodeId;
    // The manuscript has no parent to move between, and a node dropped on itself has nowhere to
    // go.
    if (sourceType == NodeType::MANUSCRIPT || source == target)
        return false;
    const auto info = moveInfo(source);
    if (!info)
        return false;
    // Saved before the move, since afterwards the node reports its new parent and the row it left
    // could not be renumbered.
    const QString oldParent = info->parentId;
    std::optional<OutlineDrop::Place> place;
    try {
        // The outline is loaded from the database for each drop, so the place is worked out from
        // stored data and not from what the tree shows. A drop that resolves to no place is
        // ignored without a message, and a read error is just logged.
        place = OutlineDrop::resolve(OutlineDrop::load(m.db, manuscript()), sourceType, targetType, targetId, indicator);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading where the dragged node would land"), error);
        return false;
    }
    if (!place)
        return false;
    if (!m.gate.prepareMajorChange(QStringLiteral("Move ") + capitalisedTypeWord(sourceType),
                                   QStringLiteral("Move this ") + typeWord(sourceType) +
                                       QStringLiteral(" to the new location?") + moveSentences(source, place->parentId),
                                   QStringLiteral("move_") + typeWord(sourceType)))
        return false;
    try {
        m.structure.moveNode({sourceType, sourceId}, place->parentId, place->position);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to move node:"), error);
        return false;
    }
    renumber(
        [&] {
            DefaultTitles titles(m.db, m.edit);
            // Chapters share the manuscript as parent, so one row covers the move. Scenes and
            // sections may leave one parent for another, which makes two rows; when both are the
            // same parent, the second pass is skipped to avoid doing the work twice.
            if (sourceType == NodeType::CHAPTER) {
                titles.renumberChildren(NodeType::CHAPTER, place->parentId);
            } else {
                titles.renumberChildren(sourceType, oldParent);
                if (place->parentId != oldParent)
                    titles.renumberChildren(sourceType, place->parentId);
            }
        },
        QStringLiteral("Warning: renumbering failed after tree drag/drop move: "));
    m.gate.markDirty();
    // The node is announced before the rebuild is queued, so the window already knows it when the
    // rebuild runs.
    if (m_hooks.setPendingPostMoveNode)
        m_hooks.setPendingPostMoveNode(sourceId);
    deferRebuild(sourceId);
    return true;
}

// Creates the chapter without a question and rebuilds the tree before returning, so the new
// chapter is already selected when the caller continues. A failure names the raw type, for example
// "Failed to add prologue:".
bool OutlineStructureCommands::addSpecialChapter(const QString &specialType) {
    QString id;
    try {
        id = m.structure.createSpecialChapter(specialType);
    } catch (const std::exception &error) {
        failure(QStringLiteral("Failed to add ") + specialType + QLatin1Char(':'), error);
        return false;
    }
    if (m_hooks.rebuildTreeNow)
        m_hooks.rebuildTreeNow(id);
    return true;
}

// Takes no node, because the structure service finds the epigraph and works out the opposite end
// by itself. The returned id is selected in an immediate rebuild; on failure the box appears and
// the tree is left alone.
bool OutlineStructureCommands::moveEpigraphPosition() {
    QString id;
    try {
        id = m.structure.moveEpigraphToOppositeEnd();
    } catch (const std::exception &error) {
        m.prompts.critical(m_hooks.dialogParent, QStringLiteral("Move Epigraph failed"), errorText(error));
        return false;
    }
    if (m_hooks.rebuildTreeNow)
        m_hooks.rebuildTreeNow(id);
    return true;
}

} // namespace larkspan
