/*
 * Fills a tree with the manuscript, its chapters, scenes and sections, and stores each node's type
 * and id in a map on its item. Drops, lookups and recolouring go back through that map, because
 * populate deletes the old items and pointers to them do not survive a refill. A drop changes
 * nothing here: it goes to the move handler, and the tree shows the result after the next
 * populate.
 */
#include "gui/outline/structuretreewidget.h"

#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "utils/textrules.h"

#include <QDropEvent>
#include <QVariantMap>

namespace larkspan {

namespace {

// The item has no owner until the caller adds it to the tree or to a parent item.
QTreeWidgetItem *makeItem(const QString &text, const QVariantMap &data) {
    auto *item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, Qt::UserRole, data);
    return item;
}

// extractNodeRef and findItem read these same keys, so a renamed key has to change in all three
// places.
QVariantMap nodeData(NodeType type, const QString &id) {
    return {{QStringLiteral("nodeType"), QVariant::fromValue(type)}, {QStringLiteral("nodeId"), id}};
}

// A scene or section item: its title, or the level's word and its place when
// it has none, coloured by its status.
QTreeWidgetItem *addChildNode(QTreeWidgetItem *parent, NodeType type, const Row &row, int ordinal,
                              const QString &status) {
    // An untitled scene that comes second in its chapter gets the scene level's title followed by
    // 2.
    QString text = textOf(row.value(1));
    if (text.isEmpty())
        text = QStringLiteral("%1 %2").arg(nodeLevel(type).title).arg(ordinal);
    auto *item = makeItem(text, nodeData(type, textOf(row.value(0))));
    StructureTreeWidget::applyStatusColor(item, status);
    parent->addChild(item);
    return item;
}

} // namespace

StructureTreeWidget::StructureTreeWidget(QWidget *parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

void StructureTreeWidget::setDropMoveHandler(DropMoveHandler handler) { m_dropMoveHandler = std::move(handler); }

// Yields nothing for a null item, for data that is not a map, and for a missing type or id, so
// callers need only test the result.
std::optional<NodeRef> StructureTreeWidget::extractNodeRef(const QTreeWidgetItem *item) {
    if (!item)
        return std::nullopt;
    const QVariant data = item->data(0, Qt::UserRole);
    if (data.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = data.toMap();
    const QVariant type = map.value(QStringLiteral("nodeType"));
    const QString id = map.value(QStringLiteral("nodeId")).toString();
    if (!type.isValid() || id.isEmpty())
        return std::nullopt;
    if (type.metaType() == QMetaType::fromType<NodeType>())
        return NodeRef{type.value<NodeType>(), id};
    // A type not stored as the enum itself is read as its name; an unknown name gives no node.
    if (const auto parsed = nodeTypeFromString(type.toString()))
        return NodeRef{*parsed, id};
    return std::nullopt;
}

void StructureTreeWidget::applyStatusColor(QTreeWidgetItem *item, const QString &status) {
    if (!item)
        return;
    const QString colour = NodeStatusService::statusColour(status);
    // A default brush clears a colour set earlier, so the item returns to the view's normal text
    // colour.
    item->setForeground(0, colour.isEmpty() ? QBrush() : QBrush(QColor(colour)));
}

// A node without an entry counts as STATUS_TODO, which also covers populate running without a
// status service, when the maps stay empty.
QString StructureTreeWidget::statusOrDefault(const QHash<QString, QString> &statuses, const QString &nodeId) {
    const auto found = statuses.constFind(nodeId);
    return found == statuses.constEnd() ? NodeStatusService::STATUS_TODO : *found;
}

void StructureTreeWidget::dropEvent(QDropEvent *event) {
    // What the base class would do first: the drag is over either way.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    if (!m_dropMoveHandler) {
        event->ignore();
        return;
    }
    // The dragged node is taken from the current item, not from the event's data.
    const std::optional<NodeRef> source = extractNodeRef(currentItem());
    // Below the last row there is no item, so the target is empty and the drop is ignored.
    const std::optional<NodeRef> target = extractNodeRef(itemAt(event->position().toPoint()));
    if (!source || !target) {
        event->ignore();
        return;
    }
    DropPosition position = DropPosition::OnViewport;
    switch (dropIndicatorPosition()) {
    case QAbstractItemView::OnItem:
        position = DropPosition::OnItem;
        break;
    case QAbstractItemView::AboveItem:
        position = DropPosition::AboveItem;
        break;
    case QAbstractItemView::BelowItem:
        position = DropPosition::BelowItem;
        break;
    case QAbstractItemView::OnViewport:
        position = DropPosition::OnViewport;
        break;
    }
    // The tree shows a move only once the window has rebuilt it from the
    // database, so the base class never moves items itself.
    if (m_dropMoveHandler(source->nodeType, source->nodeId, target->nodeType, target->nodeId, position)) {
        // Accepted as a copy: a move would make the view's own drag remove
        // the dragged item (or, once the rebuild has run, its successor)
        // after the drop returns.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        emit dropMoveHandled(*source, *target, position);
    } else {
        event->ignore();
    }
}

void StructureTreeWidget::populate(ManuscriptService &manuscriptService, NodeStatusService *nodeStatusService,
                                   const QString &manuscriptId, const QString &manuscriptTitle) {
    // Clearing the current item before the signals are blocked lets listeners hear of the change
    // while the old items still exist.
    setCurrentItem(nullptr);
    {
        const QSignalBlocker blocker(this);
        // takeTopLevelItem hands the item over to the caller, and deleting it deletes its whole
        // branch.
        while (topLevelItemCount() > 0)
            delete takeTopLevelItem(0);
    }

    auto *root = makeItem(manuscriptTitle, nodeData(NodeType::MANUSCRIPT, manuscriptId));
    addTopLevelItem(root);

    NodeStatusService::ManuscriptStatuses statuses;
    if (nodeStatusService)
        statuses = nodeStatusService->readManuscriptStatuses(manuscriptId);

    // Counts ordinary chapters only, titled ones included: a special chapter, a titled one and an
    // untitled one give the last the name "Chapter 2".
    int normalOrdinal = 0;
    for (const Row &chapter : manuscriptService.getChapters()) {
        const QString chapterId = textOf(chapter.value(0));
        const QString title = textOf(chapter.value(1));
        const QVariant specialValue = chapter.value(4);
        // A missing, null or empty value in column 4 means an ordinary chapter.
        const bool isSpecial = specialValue.isValid() && !specialValue.isNull() && !specialValue.toString().isEmpty();
        const QString specialType = isSpecial ? specialValue.toString() : QString();
        QString text = title;
        if (!isSpecial)
            ++normalOrdinal;
        if (text.isEmpty())
            text = isSpecial ? capitalizeFirst(specialType) : QStringLiteral("Chapter %1").arg(normalOrdinal);

        QVariantMap data = nodeData(NodeType::CHAPTER, chapterId);
        data.insert(QStringLiteral("isSpecial"), isSpecial);
        data.insert(QStringLiteral("specialType"), isSpecial ? QVariant(specialType) : QVariant());
        auto *chapterItem = makeItem(text, data);
        // Chapters whose type carries no status keep the normal text colour.
        if (NodeStatusService::specialTypeCarriesStatus(isSpecial ? QVariant(specialType) : QVariant()))
            applyStatusColor(chapterItem, statusOrDefault(statuses.chapters, chapterId));
        root->addChild(chapterItem);
        // Special chapters are shown as leaves; their scenes are not even queried.
        if (isSpecial)
            continue;

        // Scene numbers restart in each chapter and section numbers in each scene. Titled nodes
        // use up a number too, so an untitled node's number is its real place.
        int sceneOrdinal = 0;
        for (const Row &scene : manuscriptService.getScenes(chapterId)) {
            const QString sceneId = textOf(scene.value(0));
            auto *sceneItem = addChildNode(chapterItem, NodeType::SCENE, scene, ++sceneOrdinal, statusOrDefault(statuses.scenes, sceneId));
            int sectionOrdinal = 0;
            for (const Row &section : manuscriptService.getSections(sceneId))
                addChildNode(sceneItem, NodeType::SECTION, section, ++sectionOrdinal, statusOrDefault(statuses.sections, textOf(section.value(0))));
        }
    }
    // New items start collapsed, so the tree is opened once all of them are in.
    expandAll();
}

// Searches depth first from each top-level item and returns the first match, or null. The
// manuscript's own item can be found this way too.
QTreeWidgetItem *StructureTreeWidget::findItem(const QString &nodeId) const {
    // The lambda calls itself through the std::function it captures by reference, so it must not
    // outlive this call.
    std::function<QTreeWidgetItem *(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) -> QTreeWidgetItem * {
        const QVariant data = item->data(0, Qt::UserRole);
        if (data.isValid() && data.toMap().value(QStringLiteral("nodeId")).toString() == nodeId)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem *found = walk(item->child(i)))
                return found;
        return nullptr;
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (QTreeWidgetItem *found = walk(topLevelItem(i)))
            return found;
    return nullptr;
}

bool StructureTreeWidget::makeNodeCurrent(const QString &nodeId, bool quietly) {
    QTreeWidgetItem *item = findItem(nodeId);
    if (!item)
        return false;
    // A blocker given null does nothing, so signals are held back only when quietly is set, and
    // only until the return.
    const QSignalBlocker blocker(quietly ? this : nullptr);
    setCurrentItem(item);
    return true;
}

// Recolours the one item in place, without a refill, and returns false when the tree has no such
// node. The next populate sets the colours afresh from the statuses it reads.
bool StructureTreeWidget::recolourNode(const QString &nodeId, const QString &status) {
    QTreeWidgetItem *item = findItem(nodeId);
    if (!item)
        return false;
    applyStatusColor(item, status);
    return true;
}

} // namespace larkspan
