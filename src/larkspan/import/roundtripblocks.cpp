/*
 * Writes and reads the JSON payloads that travel between bracketed markers in an exported
 * manuscript, and puts their contents back into the database. The is... methods look at the
 * opening marker alone, while the parse methods also demand a JSON object. Restoring runs in two
 * steps: applyNodeMetadata needs the new id of a node that exists, and applyEntityData needs the
 * finished map from archive ids to new ids. Both write through the caller's database handle, and
 * an exception from either leaves the undoing to the caller's transaction.
 */
#include "import/roundtripblocks.h"

#include "database/dbhandler.h"
#include "services/entities/entityrecord.h"
#include "services/entities/entityservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QRegularExpression>

namespace larkspan {

// An opening marker is not a prefix of its closing one, because the slash follows the bracket. A
// test with startsWith therefore cannot take one for the other.
const QString RoundTripBlocks::NODE_OPEN = QStringLiteral("\u27e6Node Metadata\u27e7");
const QString RoundTripBlocks::NODE_CLOSE = QStringLiteral("\u27e6/Node Metadata\u27e7");
const QString RoundTripBlocks::ENTITY_OPEN = QStringLiteral("\u27e6Larkspan Entity Data\u27e7");
const QString RoundTripBlocks::ENTITY_CLOSE = QStringLiteral("\u27e6/Larkspan Entity Data\u27e7");
const QString RoundTripBlocks::HEADING_OPEN = QStringLiteral("\u27e6Node Heading\u27e7");
const QString RoundTripBlocks::HEADING_CLOSE = QStringLiteral("\u27e6/Node Heading\u27e7");

namespace {

// Cuts the payload from between the markers. A missing closing marker is tolerated: the rest of
// the text is then tried as JSON, and the parser decides.
std::optional<OrderedJson> unwrap(const QString &text, const QString &open, const QString &close) {
    QString body = text.trimmed();
    if (!body.startsWith(open))
        return std::nullopt;
    body = body.mid(open.size());
    // The last occurrence is used, so a closing marker quoted inside a JSON string does not cut
    // the payload short.
    const qsizetype end = body.lastIndexOf(close);
    if (end >= 0)
        body.truncate(end);
    const std::string json = body.trimmed().toStdString();
    // The false argument turns parser exceptions off. Bad input comes back as a discarded value,
    // which the next test turns into nothing.
    OrderedJson value = OrderedJson::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Walks objects and arrays by hand because the library's one-line dump puts no space after commas
// and colons. {"a":[1,2]} comes out as {"a": [1, 2]}, with keys in insertion order since the value
// type is ordered.
void writeJson(const OrderedJson &value, std::string &out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            // The key is wrapped as a JSON value to get the same quoting and escaping as other
            // strings. The replace handler puts U+FFFD in place of invalid UTF-8, where the
            // default handler would throw.
            out += OrderedJson(it.key()).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            out += ": ";
            writeJson(it.value(), out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const OrderedJson &item : value) {
            if (!first)
                out += ", ";
            first = false;
            writeJson(item, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    }
}

// The result is spliced into SQL text, as a table name cannot be a bound parameter. Only these
// three fixed names can come out, and an unknown kind gives an empty string that callers must test
// for.
QString tableOf(const QString &nodeType) {
    if (nodeType == QLatin1String("chapter"))
        return QStringLiteral("chapters");
    if (nodeType == QLatin1String("scene"))
        return QStringLiteral("scenes");
    if (nodeType == QLatin1String("section"))
        return QStringLiteral("sections");
    return {};
}

// Reads a member as text whatever its JSON type: 3 becomes "3" and true becomes "true". A missing
// key and an explicit null both give the fallback, so use requiredText where the two must differ.
QString textMember(const OrderedJson &object, const char *key, const QString &fallback = {}) {
    const auto found = object.find(key);
    if (found == object.end())
        return fallback;
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_null())
        return fallback;
    return QString::fromStdString(found->dump());
}

// Null for JSON null or a missing key: the column then refuses it and the
// build rolls back, rather than storing a made-up value.
QVariant requiredText(const OrderedJson &object, const char *key, const QString &fallback) {
    // A missing key takes the fallback and an explicit null becomes a null variant. For "body", {}
    // gives an empty text while {"body": null} gives null.
    const auto found = object.find(key);
    if (found == object.end())
        return fallback;
    if (found->is_null())
        return QVariant();
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

// Accepts the forms a flag may take in JSON: true gives 1, 2.0 gives 2, " 1 " gives 1, and a
// missing key gives 0. Null, lists, objects, fractions and other text end in the exception at the
// bottom.
qlonglong wholeNumber(const OrderedJson &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end())
        return 0;
    if (found->is_boolean())
        return found->get<bool>() ? 1 : 0;
    if (found->is_number_integer())
        return found->get<qlonglong>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Converting there and back exposes a fraction: 1.5 becomes 1, which is not equal to 1.5,
        // so control falls through to the exception.
        if (value == double(qlonglong(value)))
            return qlonglong(value);
    }
    if (found->is_string()) {
        bool ok = false;
        const qlonglong value = QString::fromStdString(found->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return value;
    }
    throw InvalidValue(QStringLiteral("An annotation in the archive has a resolved flag that is not a whole number."));
}

} // namespace

// Each field name serves both as a key in the payload's profile and as a column of the profile
// table, so renaming one here changes the archive format and the SQL together. The list is built
// on first use and shared from then on.
const QList<std::pair<QString, QStringList>> &RoundTripBlocks::profileTables() {
    static const QList<std::pair<QString, QStringList>> tables = {
        {QStringLiteral("character"),
         {QStringLiteral("character_class"), QStringLiteral("age_life_stage"), QStringLiteral("pronouns"),
          QStringLiteral("story_role"), QStringLiteral("key_relationships"), QStringLiteral("affiliations"),
          QStringLiteral("manifested_form"), QStringLiteral("core_motivation"), QStringLiteral("primary_conflict"),
          QStringLiteral("traits_voice"), QStringLiteral("status")}},
        {QStringLiteral("location"),
         {QStringLiteral("location_type"), QStringLiteral("parent_location"), QStringLiteral("era_time_period"),
          QStringLiteral("atmosphere_mood"), QStringLiteral("key_features"), QStringLiteral("status"),
          QStringLiteral("access")}},
        {QStringLiteral("item"),
         {QStringLiteral("item_category"), QStringLiteral("origin_maker"), QStringLiteral("current_holder"),
          QStringLiteral("physical_description"), QStringLiteral("properties_abilities"), QStringLiteral("status")}},
        {QStringLiteral("organisation"),
         {QStringLiteral("organisation_type"), QStringLiteral("leader_key_figure"), QStringLiteral("goals_agenda"),
          QStringLiteral("allegiances"), QStringLiteral("rivals"), QStringLiteral("territory_base"),
          QStringLiteral("scale"), QStringLiteral("status")}},
    };
    return tables;
}

// The kind is looked up before the name is built, so "character" gives "character_profiles" and an
// unlisted kind gives an empty string instead of an invented table.
QString RoundTripBlocks::profileTable(const QString &entityType) {
    for (const auto &[type, fields] : profileTables())
        if (type == entityType)
            return entityType + QStringLiteral("_profiles");
    return {};
}

QStringList RoundTripBlocks::profileFields(const QString &entityType) {
    for (const auto &[type, fields] : profileTables())
        if (type == entityType)
            return fields;
    return {};
}

QString RoundTripBlocks::nodeTable(const QString &nodeType) { return tableOf(nodeType); }

bool RoundTripBlocks::isNodeBlock(const QString &text) { return text.trimmed().startsWith(NODE_OPEN); }
bool RoundTripBlocks::isEntityBlock(const QString &text) { return text.trimmed().startsWith(ENTITY_OPEN); }
// Heading marks are not included here. A reader has to ask isHeadingMark for them separately.
bool RoundTripBlocks::isSentinelBlock(const QString &text) { return isNodeBlock(text) || isEntityBlock(text); }

// Members are added in the order they should appear, giving {"type": "scene", "id": "..."} between
// the two heading markers.
QString RoundTripBlocks::headingMark(const QString &nodeType, const QString &nodeId) {
    OrderedJson payload = OrderedJson::object();
    payload["type"] = nodeType.toStdString();
    payload["id"] = nodeId.toStdString();
    return HEADING_OPEN + compactJson(payload) + HEADING_CLOSE;
}

// True as soon as the opening marker is there, even if the JSON behind it is broken.
// headingMarkType gives nothing for such a text, so the two answers can differ.
bool RoundTripBlocks::isHeadingMark(const QString &text) { return text.trimmed().startsWith(HEADING_OPEN); }

std::optional<QString> RoundTripBlocks::headingMarkType(const QString &text) {
    const std::optional<OrderedJson> payload = unwrap(text, HEADING_OPEN, HEADING_CLOSE);
    if (!payload || !payload->contains("type") || !(*payload)["type"].is_string())
        return std::nullopt;
    return QString::fromStdString((*payload)["type"].get<std::string>());
}

QString RoundTripBlocks::headingSpanHtml(int level, const QString &innerHtml) {
    // The sizes the editor gives Heading 1 to 4 over an 11 pt body; the two
    // smallest levels are bold and italic text of the body's size.
    static const QStringList sizes = {QStringLiteral("22pt"), QStringLiteral("19.25pt"), QStringLiteral("16.5pt"),
                                      QStringLiteral("13.75pt")};
    // Level 1 takes entry 0, 22pt, and level 3 takes entry 2, 16.5pt. The size is filled in before
    // innerHtml is joined on, so a "%1" in the heading's own text is left alone. Levels outside 1
    // to 4, zero included, take the bold italic form.
    if (level >= 1 && level <= 4)
        return QStringLiteral("<span style=\" font-size:%1; font-weight:700;\">").arg(sizes.at(level - 1)) +
               innerHtml + QStringLiteral("</span>");
    return QStringLiteral("<b><i>") + innerHtml + QStringLiteral("</i></b>");
}

// Both innerHtml and paragraphStyle go in as they are, so the caller must pass finished markup and
// a style that can stand inside a quoted attribute.
QString RoundTripBlocks::headingParagraphHtml(int level, const QString &innerHtml, const QString &paragraphStyle) {
    const QString open = paragraphStyle.isEmpty() ? QStringLiteral("<p>")
                                                  : QStringLiteral("<p style=\"%1\">").arg(paragraphStyle);
    return open + headingSpanHtml(level, innerHtml) + QStringLiteral("</p>");
}

std::optional<OrderedJson> RoundTripBlocks::parseNodeBlock(const QString &text) {
    return unwrap(text, NODE_OPEN, NODE_CLOSE);
}

std::optional<OrderedJson> RoundTripBlocks::parseEntityBlock(const QString &text) {
    return unwrap(text, ENTITY_OPEN, ENTITY_CLOSE);
}

QString RoundTripBlocks::compactJson(const OrderedJson &value) {
    std::string out;
    writeJson(value, out);
    return QString::fromStdString(out);
}

// Annotations are inserted with new ids and nothing is looked up first, so a second call for the
// same node would add them all again. The return value counts annotations and says nothing of the
// description.
int RoundTripBlocks::applyNodeMetadata(DBHandler &db, const QString &manuscriptId, const QString &nodeType,
                                       const QString &newNodeId, const OrderedJson &metadata) {
    if (!metadata.is_object())
        return 0;
    const QString table = tableOf(nodeType);
    const QString description = textMember(metadata, "description");
    // An empty or missing description leaves the row as it is instead of blanking it. An unknown
    // kind has no table to update, yet its annotations are still handled below.
    if (!description.isEmpty() && !table.isEmpty())
        db.execute(QStringLiteral("UPDATE %1 SET description = ? WHERE id = ?").arg(table), {description, newNodeId});
    const auto annotations = metadata.find("annotations");
    if (annotations == metadata.end() || !annotations->is_array())
        return 0;
    int count = 0;
    for (const OrderedJson &note : *annotations) {
        // A malformed annotation stops the whole restore, unlike a malformed entity, which
        // applyEntityData skips. Rows inserted before it stay until the caller rolls back.
        if (!note.is_object())
            throw InvalidValue(QStringLiteral("An annotation in the archive is not a record."));
        // A note holding just {"body": "Check"} is stored with author "Author", an empty creation
        // time and resolved 0. The new node id is used, since the id in the archive belongs to the
        // exported node.
        db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, "
                                  "created_at, resolved) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {newUuid(), manuscriptId, nodeType, newNodeId, requiredText(note, "body", QStringLiteral("")),
                    requiredText(note, "author", QStringLiteral("Author")),
                    requiredText(note, "created_at", QStringLiteral("")), wholeNumber(note, "resolved")});
        ++count;
    }
    return count;
}

// Handles entities one at a time, and the entity row comes first because its profile, variables,
// signatures and range ends all hang on entityId. Nodes have to be in place beforehand, since
// links to ids absent from idMap are dropped.
EntityRestoreCounts RoundTripBlocks::applyEntityData(DBHandler &db, EntityService &entities,
                                                     const QString &manuscriptId, const OrderedJson &entityData,
                                                     const NodeIdMap &idMap) {
    EntityRestoreCounts counts;
    if (!entityData.is_object())
        return counts;
    const auto list = entityData.find("entities");
    if (list == entityData.end() || !list->is_array())
        return counts;
    // Translates an archive node id to the new one. An empty id, or one the map does not hold,
    // gives nothing, and the caller then leaves the link out instead of storing an id from the
    // exported manuscript.
    const auto mapped = [&idMap](const OrderedJson &object, const char *key) -> std::optional<QString> {
        const QString id = textMember(object, key);
        if (id.isEmpty() || !idMap.contains(id))
            return std::nullopt;
        return idMap.value(id);
    };
    for (const OrderedJson &entity : *list) {
        if (!entity.is_object())
            continue;
        const QString type = textMember(entity, "type");
        const QString name = textMember(entity, "name");
        // Type and name together identify an entity in a manuscript, so an entry without either is
        // passed over and appears in neither count.
        if (type.isEmpty() || name.isEmpty())
            continue;
        QStringList keywords;
        // Keywords that are not strings are kept as their JSON text, so 7 becomes "7".
        if (const auto found = entity.find("keywords"); found != entity.end() && found->is_array())
            for (const OrderedJson &keyword : *found)
                keywords << (keyword.is_string() ? QString::fromStdString(keyword.get<std::string>())
                                                 : QString::fromStdString(keyword.dump()));
        const QString description = textMember(entity, "description");

        // The match is exact on manuscript, type and name. An entity already present is updated
        // under its existing id, so references to that id stay valid.
        const QVariant existing =
            db.execute(QStringLiteral("SELECT id FROM entities WHERE manuscript_id = ? AND entity_type = ? AND "
                                      "primary_name = ?"),
                       {manuscriptId, type, name})
                .scalar();
        QString entityId;
        // No row gives an invalid variant and a null column gives a null one. Both lead to
        // creation.
        if (existing.isValid() && !existing.isNull()) {
            entityId = existing.toString();
            entities.updateEntity(entityId, name, keywords, description);
            ++counts.updated;
        } else {
            entityId = entities.createEntity(type, manuscriptId, name, keywords, description);
            ++counts.created;
        }

        const auto profile = entity.find("profile");
        const QStringList fields = profileFields(type);
        // Kinds without a profile table give an empty field list and skip this step, even if the
        // payload carries a profile for them.
        if (!fields.isEmpty() && profile != entity.end() && profile->is_object() && !profile->empty()) {
            QStringList columns{QStringLiteral("entity_id")};
            QVariantList values{entityId};
            // The loop runs over the known fields and not over the payload's keys, so keys the
            // table does not list are ignored. Columns and values grow together, which keeps the
            // positions matched in the statement below.
            for (const QString &field : fields) {
                const auto value = profile->find(field.toStdString());
                if (value == profile->end())
                    continue;
                columns << field;
                // An explicit null is stored as null, which textMember alone would have turned
                // into an empty text.
                values << (value->is_null() ? QVariant() : QVariant(textMember(*profile, field.toUtf8().constData())));
            }
            // The list starts with entity_id, so a size of 1 means no known field was found and
            // there is nothing to write. SQLite's OR REPLACE deletes a conflicting row before
            // inserting, so columns the payload leaves out take their defaults there instead of
            // keeping earlier values.
            if (columns.size() > 1) {
                QStringList marks;
                for (qsizetype i = 0; i < columns.size(); ++i)
                    marks << QStringLiteral("?");
                // Table and column names come from the fixed table above, never from the archive.
                db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                               .arg(profileTable(type), columns.join(QStringLiteral(", ")),
                                    marks.join(QStringLiteral(", "))),
                           values);
            }
        }

        // An absent or empty set is skipped, so it does not clear the variables an existing entity
        // already has.
        if (const auto variables = entity.find("variables");
            variables != entity.end() && variables->is_object() && !variables->empty()) {
            TextPairs pairs;
            // Null values become null strings, while numbers, booleans and nested values keep
            // their JSON text.
            for (auto it = variables->begin(); it != variables->end(); ++it)
                pairs.append({QString::fromStdString(it.key()),
                              it->is_string() ? QString::fromStdString(it->get<std::string>())
                                              : (it->is_null() ? QString() : QString::fromStdString(it->dump()))});
            entities.replaceEntityVariables(entityId, pairs);
        }

        // As with variables, an absent or empty list leaves the stored signatures alone.
        if (const auto signatures = entity.find("signatures");
            signatures != entity.end() && signatures->is_array() && !signatures->empty()) {
            QList<EntitySignature> records;
            for (const OrderedJson &item : *signatures) {
                if (!item.is_object())
                    continue;
                EntitySignature record;
                record.label = textMember(item, "label");
                record.signature = textMember(item, "signature");
                // The node type is read together with a mapped id, so a record does not name a
                // kind without a node. A signature whose ends both fail to map is still kept, with
                // its label and text.
                if (const auto start = mapped(item, "start_id")) {
                    record.startNodeId = *start;
                    record.startNodeType = textMember(item, "start_type");
                }
                if (const auto end = mapped(item, "end_id")) {
                    record.endNodeId = *end;
                    record.endNodeType = textMember(item, "end_type");
                }
                records.append(record);
            }
            entities.saveEntitySignatures(entityId, records);
        }

        // Each range end is set on its own, so an entity can regain its introduction even when its
        // exit node was not imported.
        if (const auto intro = mapped(entity, "intro_id"))
            entities.setIntroductionNode(entityId, textMember(entity, "intro_type"), *intro);
        if (const auto exit = mapped(entity, "exit_id"))
            entities.setExitNode(entityId, textMember(entity, "exit_type"), *exit);
    }
    return counts;
}

} // namespace larkspan
