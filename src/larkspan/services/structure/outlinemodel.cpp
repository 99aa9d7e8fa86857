/*
 * Presents one manuscript as a tree for Qt's item views, with the manuscript as the single top row
 * and its chapters, scenes and sections beneath. A reload builds a whole new tree from the
 * services, and two hashes lead from a node reference or a bare id to its nodes. Model indexes and
 * both hashes hold raw pointers into the tree that m_root owns, so tree and hashes are replaced
 * together inside a model reset. Between reloads the setters and refresh methods change a node in
 * place and signal its row.
 */
#include "services/structure/outlinemodel.h"

#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "utils/textrules.h"

#include <QColor>

namespace larkspan {

// One row of the tree. A node owns its children and points back to its parent without owning it;
// only the hidden root has no parent, and that is how the code recognises it.
struct OutlineModel::Node {
    NodeRef ref;
    QString title;
    // What the row shows while the node has no title: "Scene 2", "Prologue".
    QString fallback;
    QString status;
    bool carriesStatus = false;
    QVariant specialType;
    Node *parent = nullptr;
    // Index within the parent's children, kept here so that a model index can be made without
    // searching for the node.
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    // Filled on first request from the const data method, hence mutable; empty means not read yet,
    // which differs from a count of 0.
    mutable std::optional<int> wordCount;
    mutable std::optional<int> wordTarget;

    Node *add(std::unique_ptr<Node> child) {
        child->parent = this;
        // Taken before the push, so the first child gets row 0. Children are only appended, which
        // keeps the stored rows right for the life of the tree.
        child->row = int(children.size());
        children.push_back(std::move(child));
        // The pointer stays good when the vector grows, since only the owning pointers move and
        // not the nodes.
        return children.back().get();
    }
    QString label() const { return title.isEmpty() ? fallback : title; }
};

namespace {

QString statusOrDefault(const QHash<QString, QString> &statuses, const QString &nodeId) {
    const auto found = statuses.constFind(nodeId);
    return found == statuses.constEnd() ? NodeStatusService::STATUS_TODO : *found;
}

} // namespace

OutlineModel::OutlineModel(QObject *parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}
OutlineModel::~OutlineModel() = default;

// Readers belong in place before views ask for counts: a figure requested without a reader is
// cached as 0.
void OutlineModel::setCountReaders(CountReaders readers) { m_readers = std::move(readers); }

// Replaces the whole tree. Every index handed out earlier is invalid afterwards, and an exception
// from the services passes on to the caller with the model left empty.
void OutlineModel::reload(ManuscriptService &manuscripts, NodeStatusService *statuses, const QString &manuscriptId,
                          const QString &manuscriptTitle) {
    beginResetModel();
    m_root = std::make_unique<Node>();
    m_byRef.clear();
    m_byId.clear();
    // Whatever fails below, views see a consistent (if empty) model.
    struct EndReset {
        // The destructor ends the reset on the normal path and on an exception alike, after the
        // hashes have been put in order; a reset left open would keep attached views waiting.
        OutlineModel *model;
        ~EndReset() { model->endResetModel(); }
    } endReset{this};

    try {
        m_root = build(manuscripts, statuses, manuscriptId, manuscriptTitle);
    } catch (...) {
        // The half-built tree is already destroyed here, so the entries made for it point at freed
        // nodes and must go. m_root still holds the empty node set above.
        m_byRef.clear();
        m_byId.clear();
        throw;
    }
}

std::unique_ptr<OutlineModel::Node> OutlineModel::build(ManuscriptService &manuscripts, NodeStatusService *statuses,
                                                        const QString &manuscriptId, const QString &manuscriptTitle) {
    // Registers a node in both hashes. This happens while the tree is still local to build, which
    // is fine because handing it to m_root moves the owner and not the nodes.
    auto adopt = [this](Node *node) {
        m_byRef.insert(node->ref, node);
        // Ids are unique across levels; the first in reading order wins anyway.
        if (!m_byId.contains(node->ref.nodeId))
            m_byId.insert(node->ref.nodeId, node);
        return node;
    };
    auto make = [](NodeType type, const QString &id, const QString &title, const QString &fallback) {
        auto node = std::make_unique<Node>();
        node->ref = NodeRef{type, id};
        node->title = title;
        node->fallback = fallback;
        return node;
    };

    NodeStatusService::ManuscriptStatuses stored;
    if (statuses)
        stored = statuses->readManuscriptStatuses();

    auto tree = std::make_unique<Node>();
    // The manuscript is a visible row under the hidden root, and its title doubles as the
    // fallback.
    Node *root = adopt(tree->add(make(NodeType::MANUSCRIPT, manuscriptId, manuscriptTitle, manuscriptTitle)));
    // Two reads for the whole tree instead of one per chapter and per scene.
    const QHash<QString, QList<Row>> scenesByChapter = manuscripts.getScenesByChapter();
    const QHash<QString, QList<Row>> sectionsByScene = manuscripts.getSectionsByScene();
    int normalOrdinal = 0;
    for (const Row &chapter : manuscripts.getChapters()) {
        const QString chapterId = textOf(chapter.value(0));
        const QVariant specialValue = chapter.value(4);
        // Null and empty text both mean an ordinary chapter.
        const bool isSpecial = specialValue.isValid() && !specialValue.isNull() && !specialValue.toString().isEmpty();
        const QString specialType = isSpecial ? specialValue.toString() : QString();
        // Special chapters do not use up a number: a prologue followed by two untitled chapters
        // reads "Prologue", "Chapter 1", "Chapter 2".
        if (!isSpecial)
            ++normalOrdinal;
        const QString fallback =
            isSpecial ? capitalizeFirst(specialType) : QStringLiteral("Chapter %1").arg(normalOrdinal);
        Node *chapterNode = adopt(root->add(make(NodeType::CHAPTER, chapterId, textOf(chapter.value(1)), fallback)));
        // An invalid variant marks an ordinary chapter; IsSpecialRole relies on exactly that.
        chapterNode->specialType = isSpecial ? QVariant(specialType) : QVariant();
        if (NodeStatusService::specialTypeCarriesStatus(chapterNode->specialType)) {
            chapterNode->carriesStatus = true;
            chapterNode->status = statusOrDefault(stored.chapters, chapterId);
        }
        // Special chapters are leaves in the outline, so neither scenes nor sections are added
        // below them.
        if (isSpecial)
            continue;

        // Scene numbers restart in each chapter and section numbers in each scene. Titled nodes
        // count too, so an untitled scene after a titled one is "Scene 2".
        int sceneOrdinal = 0;
        for (const Row &scene : scenesByChapter.value(chapterId)) {
            const QString sceneId = textOf(scene.value(0));
            Node *sceneNode = adopt(chapterNode->add(make(NodeType::SCENE, sceneId, textOf(scene.value(1)),
                                                          QStringLiteral("Scene %1").arg(++sceneOrdinal))));
            sceneNode->carriesStatus = true;
            sceneNode->status = statusOrDefault(stored.scenes, sceneId);
            int sectionOrdinal = 0;
            for (const Row &section : sectionsByScene.value(sceneId)) {
                const QString sectionId = textOf(section.value(0));
                Node *sectionNode =
                    adopt(sceneNode->add(make(NodeType::SECTION, sectionId, textOf(section.value(1)),
                                              QStringLiteral("Section %1").arg(++sectionOrdinal))));
                sectionNode->carriesStatus = true;
                sectionNode->status = statusOrDefault(stored.sections, sectionId);
            }
        }
    }
    return tree;
}

void OutlineModel::clear() {
    beginResetModel();
    m_root = std::make_unique<Node>();
    m_byRef.clear();
    m_byId.clear();
    endResetModel();
}

// The model check must come before the cast, because another model's internal pointer would be
// something else entirely. An index kept across a reset passes the check but points at a freed
// node, so callers must not hold plain indexes that long.
OutlineModel::Node *OutlineModel::nodeOf(const QModelIndex &index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

QModelIndex OutlineModel::indexOfNode(const Node *node) const {
    // The hidden root maps to the invalid index, as Qt expects for the top of a tree, and so does
    // an unknown node.
    if (!node || !node->parent)
        return {};
    return createIndex(node->row, 0, const_cast<Node *>(node));
}

QModelIndex OutlineModel::indexOf(const NodeRef &node) const { return indexOfNode(m_byRef.value(node)); }

std::optional<NodeRef> OutlineModel::nodeAt(const QModelIndex &index) const {
    if (const Node *node = nodeOf(index))
        return node->ref;
    return std::nullopt;
}

std::optional<NodeRef> OutlineModel::findNode(const QString &nodeId) const {
    if (const Node *node = m_byId.value(nodeId))
        return node->ref;
    return std::nullopt;
}

void OutlineModel::emitRowChanged(const Node *node, const QList<int> &roles) {
    const QModelIndex at = indexOfNode(node);
    emit dataChanged(at, at, roles);
}

// False means that the node is not in the tree. An unchanged title counts as success but sends no
// signal. An empty title brings the fallback label back.
bool OutlineModel::setNodeTitle(const NodeRef &ref, const QString &title) {
    Node *node = m_byRef.value(ref);
    if (!node)
        return false;
    if (node->title == title)
        return true;
    node->title = title;
    // DisplayRole is named as well because the label is derived from the title.
    emitRowChanged(node, {Qt::DisplayRole, TitleRole});
    return true;
}

bool OutlineModel::setNodeStatus(const NodeRef &ref, const QString &status) {
    Node *node = m_byRef.value(ref);
    if (!node)
        return false;
    // Both parts are needed: a node that carries no status yet has to be switched on even if the
    // text is equal.
    if (node->carriesStatus && node->status == status)
        return true;
    // The board stores statuses for the root and every chapter too; what
    // was written is shown.
    node->carriesStatus = true;
    node->status = status;
    // The text colour is derived from the status, so the view has to fetch both again.
    emitRowChanged(node, {StatusRole, Qt::ForegroundRole});
    return true;
}

void OutlineModel::refreshWordCounts(const NodeRef &ref) {
    // A changed text alters the totals above it too, so the cached counts are dropped from the
    // node up to the manuscript row: four rows for a section. The hidden root has no parent and
    // ends the walk. The new figures are read when a view next asks.
    for (Node *node = m_byRef.value(ref); node && node->parent; node = node->parent) {
        node->wordCount.reset();
        emitRowChanged(node, {WordCountRole});
    }
}

// Unlike word counts, a target is dropped for this node alone and leaves its ancestors untouched.
void OutlineModel::refreshWordTarget(const NodeRef &ref) {
    if (Node *node = m_byRef.value(ref)) {
        node->wordTarget.reset();
        emitRowChanged(node, {WordTargetRole});
    }
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0)
        return {};
    // An invalid parent stands for the hidden root, whose only child is the manuscript row. A
    // parent from another model gives no owner and so an invalid index.
    const Node *owner = parent.isValid() ? nodeOf(parent) : m_root.get();
    if (!owner || row >= int(owner->children.size()))
        return {};
    return createIndex(row, 0, owner->children[size_t(row)].get());
}

QModelIndex OutlineModel::parent(const QModelIndex &child) const {
    const Node *node = nodeOf(child);
    // For the manuscript row the parent is the hidden root, which comes out as an invalid index.
    return node ? indexOfNode(node->parent) : QModelIndex();
}

int OutlineModel::rowCount(const QModelIndex &parent) const {
    // By Qt's convention only column 0 has children. An invalid index has column -1 and passes on
    // to the root.
    if (parent.column() > 0)
        return 0;
    const Node *owner = parent.isValid() ? nodeOf(parent) : m_root.get();
    return owner ? int(owner->children.size()) : 0;
}

int OutlineModel::columnCount(const QModelIndex &) const { return 1; }

QVariant OutlineModel::data(const QModelIndex &index, int role) const {
    const Node *node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->label();
    case Qt::ForegroundRole: {
        // Nodes without a status, or with one that has no colour, return an empty variant, which
        // leaves the view its default text colour.
        const QString colour = node->carriesStatus ? NodeStatusService::statusColour(node->status) : QString();
        return colour.isEmpty() ? QVariant() : QVariant(QColor(colour));
    }
    case NodeRefRole:
        return QVariant::fromValue(node->ref);
    case TitleRole:
        return node->title;
    case StatusRole:
        return node->carriesStatus ? node->status : QString();
    case SpecialTypeRole:
        return node->specialType;
    case IsSpecialRole:
        return node->specialType.isValid();
    case WordCountRole:
        // Counts are read row by row when a view first asks, so a reload does not pay for them.
        // The result, 0 included, is kept until a refresh or a reload.
        if (!node->wordCount)
            node->wordCount = m_readers.wordCount ? m_readers.wordCount(node->ref) : 0;
        return *node->wordCount;
    case WordTargetRole:
        if (!node->wordTarget)
            node->wordTarget = m_readers.wordTarget ? m_readers.wordTarget(node->ref) : 0;
        return *node->wordTarget;
    default:
        return {};
    }
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex &index) const {
    // The invalid index stands for the empty area below the rows; accepting drops there lets the
    // view report them.
    if (!nodeOf(index))
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

// The view hands every drop to the outline's move command, which changes
// the store; the model follows by a reload.
Qt::DropActions OutlineModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

// Starts from Qt's own names so that the standard roles stay reachable beside the added ones.
QHash<int, QByteArray> OutlineModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(NodeRefRole, "nodeRef");
    names.insert(TitleRole, "title");
    names.insert(StatusRole, "status");
    names.insert(SpecialTypeRole, "specialType");
    names.insert(IsSpecialRole, "isSpecial");
    names.insert(WordCountRole, "wordCount");
    names.insert(WordTargetRole, "wordTarget");
    return names;
}

} // namespace larkspan
