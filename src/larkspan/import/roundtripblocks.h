#pragma once

#include "import/manuscriptbuilder.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace larkspan {

class DBHandler;
class EntityService;

using OrderedJson = nlohmann::ordered_json;

struct EntityRestoreCounts {
    int created = 0;
    int updated = 0;
};

// The text blocks of a round-trip archive: a marker, one line of JSON and
// the closing marker, carried by a DOCX paragraph or a Markdown fence.
class RoundTripBlocks {
public:
    static const QString NODE_OPEN;
    static const QString NODE_CLOSE;
    static const QString ENTITY_OPEN;
    static const QString ENTITY_CLOSE;

    static bool isNodeBlock(const QString &text);
    static bool isEntityBlock(const QString &text);
    static bool isSentinelBlock(const QString &text);

    // The mark an archive writes right after each node's heading, naming the
    // node's kind and id, so a reader can tell the headings that open nodes
    // from heading-styled paragraphs inside the prose. Archives written
    // before carry none; there every heading of a mapped level opens a node.
    static const QString HEADING_OPEN;
    static const QString HEADING_CLOSE;
    static QString headingMark(const QString &nodeType, const QString &nodeId);
    static bool isHeadingMark(const QString &text);
    // The mark's node kind, or nothing when the text is not a readable mark.
    static std::optional<QString> headingMarkType(const QString &text);
    // A heading kept as prose, written as the editor writes a heading of
    // that level: a paragraph holding one bold span at the level's size.
    static QString headingSpanHtml(int level, const QString &innerHtml);
    static QString headingParagraphHtml(int level, const QString &innerHtml, const QString &paragraphStyle = {});
    // The payload object, or nothing when the text is not a readable block.
    static std::optional<OrderedJson> parseNodeBlock(const QString &text);
    static std::optional<OrderedJson> parseEntityBlock(const QString &text);

    // The JSON written between the markers: one line, ", " and ": "
    // separators, non-ASCII text as itself.
    static QString compactJson(const OrderedJson &value);

    // Profile tables and their fields in the order they are written, per
    // entity kind; concepts have none.
    static const QList<std::pair<QString, QStringList>> &profileTables();
    static QString profileTable(const QString &entityType);
    static QStringList profileFields(const QString &entityType);
    // "chapters", "scenes" or "sections"; empty for any other kind.
    static QString nodeTable(const QString &nodeType);

    // Restores a node's description and annotations; runs inside the
    // caller's transaction. Returns the number of annotations written.
    static int applyNodeMetadata(DBHandler &db, const QString &manuscriptId, const QString &nodeType,
                                 const QString &newNodeId, const OrderedJson &metadata);
    // Creates or updates the payload's entities with their profiles,
    // variables, signatures and range ends (node ids through `idMap`).
    static EntityRestoreCounts applyEntityData(DBHandler &db, EntityService &entities, const QString &manuscriptId,
                                               const OrderedJson &entityData, const NodeIdMap &idMap);
};

} // namespace larkspan
