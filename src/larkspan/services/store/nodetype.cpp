/*
 * Tells for each level of the manuscript tree its names, its table and columns, and the levels
 * above and below, all from one fixed table. The parent, child and name lookups go through
 * nodeLevel(), which picks the entry by the enum's number, so a new level needs its row at the
 * same place as its enumerator. Reading a type from text searches the same entries by name.
 */
#include "services/store/nodetype.h"

#include "utils/errors.h"

#include <QDebug>

namespace larkspan {

namespace {

// In the order of the enum: nodeLevel() indexes by it.
const NodeLevel kLevels[] = {
    {NodeType::MANUSCRIPT, QStringLiteral("manuscript"), QStringLiteral("Manuscript"), QStringLiteral("manuscript"),
     QStringLiteral("manuscript_id"), QString(), QString(), std::nullopt, NodeType::CHAPTER},
    {NodeType::CHAPTER, QStringLiteral("chapter"), QStringLiteral("Chapter"), QStringLiteral("chapters"),
     QStringLiteral("chapter_id"), QStringLiteral("manuscript_id"), QStringLiteral("chapter_settings"),
     NodeType::MANUSCRIPT, NodeType::SCENE},
    {NodeType::SCENE, QStringLiteral("scene"), QStringLiteral("Scene"), QStringLiteral("scenes"),
     QStringLiteral("scene_id"), QStringLiteral("chapter_id"), QStringLiteral("scene_settings"), NodeType::CHAPTER,
     NodeType::SECTION},
    {NodeType::SECTION, QStringLiteral("section"), QStringLiteral("Section"), QStringLiteral("sections"),
     QStringLiteral("section_id"), QStringLiteral("scene_id"), QStringLiteral("section_settings"), NodeType::SCENE,
     std::nullopt},
};

} // namespace

// There is no range check, so the value has to be a real enumerator.
const NodeLevel &nodeLevel(NodeType type) { return kLevels[static_cast<int>(type)]; }

NodeType parentLevel(NodeType type) {
    if (const auto parent = nodeLevel(type).parent)
        return *parent;
    throw InvalidValue(QStringLiteral("The manuscript has no parent."));
}

NodeType childLevel(NodeType type) {
    // A section has no level below it and ends in the exception.
    if (const auto child = nodeLevel(type).child)
        return *child;
    throw InvalidValue(QStringLiteral("Node type '%1' has no child level.").arg(toString(type)));
}

QString toString(NodeType type) { return nodeLevel(type).name; }

std::optional<NodeType> nodeTypeFromString(const QString &text) {
    // The match is exact: chapter is found, Chapter is not.
    for (const NodeLevel &level : kLevels)
        if (text == level.name)
            return level.type;
    return std::nullopt;
}

NodeType parseNodeType(const QString &text) {
    if (auto type = nodeTypeFromString(text))
        return *type;
    throw InvalidValue(QStringLiteral("'%1' is not a valid NodeType").arg(text));
}

QDebug operator<<(QDebug debug, const NodeRef &node) {
    // Puts the stream's spacing and quoting back on return, so the settings made here do not
    // affect what the caller prints next.
    const QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "NodeRef(" << toString(node.nodeType) << ", " << node.nodeId << ')';
    return debug;
}

} // namespace larkspan
