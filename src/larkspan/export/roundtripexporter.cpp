/*
 * Reads a manuscript's descriptions, annotations and entities from the database and wraps them as
 * JSON text between opening and closing marks. The constructor first collects the ids of the nodes
 * that entities point to, and nodeBlock looks each node up in that set, so references stored after
 * construction are not seen. entityBlock writes the other half: the entities, with those same ids,
 * so the two kinds of block can be matched up. warnings queries the database afresh and does not
 * depend on which blocks were written.
 */
#include "export/roundtripexporter.h"

#include "database/dbhandler.h"
#include "import/roundtripblocks.h"
#include "utils/errorlog.h"
#include "services/compile/roundtriplosses.h"
#include "utils/imagetokens.h"

namespace larkspan {

namespace {

// Keeps an unset column as JSON null; `text` below returns a string, so it could not tell unset
// from empty.
OrderedJson textOrNull(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return nullptr;
    return value.toString().toStdString();
}

std::string text(const QVariant &value) { return textOf(value).toStdString(); }

} // namespace

// Fills m_referenced with ids alone, without their node types. NULL columns are skipped, since an
// entity need not have an introduction or an exit.
RoundTripExporter::RoundTripExporter(DBHandler &db, const QString &manuscriptId)
    : m_db(db), m_manuscriptId(manuscriptId) {
    for (const Row &row : m_db.execute(QStringLiteral("SELECT introduction_node_id, exit_node_id FROM entities "
                                                      "WHERE manuscript_id = ?"),
                                       {manuscriptId}))
        for (const QVariant &id : row)
            if (id.isValid() && !id.isNull())
                m_referenced.insert(id.toString());
    // Signatures are tied to the manuscript only through their entity, hence the join.
    for (const Row &row : m_db.execute(QStringLiteral("SELECT s.start_node_id, s.end_node_id FROM entity_signatures s "
                                                      "JOIN entities e ON e.id = s.entity_id WHERE e.manuscript_id = ?"),
                                       {manuscriptId}))
        for (const QVariant &id : row)
            if (id.isValid() && !id.isNull())
                m_referenced.insert(id.toString());
}

QString RoundTripExporter::nodeBlock(const QString &nodeType, const QString &nodeId) {
    QString description;
    const QString table = RoundTripBlocks::nodeTable(nodeType);
    // SQL cannot bind a table name, so it is set into the text while the id stays a parameter. A
    // type without a table simply keeps an empty description.
    if (!table.isEmpty())
        description = textOf(
            m_db.execute(QStringLiteral("SELECT description FROM %1 WHERE id = ?").arg(table), {nodeId}).scalar());
    OrderedJson annotations = OrderedJson::array();
    for (const Row &row : m_db.execute(QStringLiteral("SELECT body, author, created_at, resolved FROM annotations "
                                                      "WHERE node_type = ? AND node_id = ? ORDER BY created_at ASC"),
                                       {nodeType, nodeId})) {
        OrderedJson note = OrderedJson::object();
        note["body"] = text(row.value(0));
        note["author"] = text(row.value(1));
        note["created_at"] = text(row.value(2));
        // An unset flag is written as 0, so the field is always a number.
        note["resolved"] = row.value(3).isNull() ? 0 : row.value(3).toLongLong();
        annotations.push_back(std::move(note));
    }
    // All three must be missing before the node is passed over. A node without description or
    // notes that is some entity's exit still gets a block, with "" and [] in it.
    if (description.isEmpty() && annotations.empty() && !m_referenced.contains(nodeId))
        return {};
    OrderedJson payload = OrderedJson::object();
    payload["v"] = 1;
    payload["id"] = nodeId.toStdString();
    payload["type"] = nodeType.toStdString();
    payload["description"] = description.toStdString();
    payload["annotations"] = std::move(annotations);
    return RoundTripBlocks::NODE_OPEN + RoundTripBlocks::compactJson(payload) + RoundTripBlocks::NODE_CLOSE;
}

// The base class would return no mark at all; this override is what makes headings carry one.
QString RoundTripExporter::headingMark(const QString &nodeType, const QString &nodeId) {
    return RoundTripBlocks::headingMark(nodeType, nodeId);
}

QString RoundTripExporter::entityBlock() {
    // The casts make SQLite compare raw bytes, whatever collation the columns have, so the order
    // is the same on each run: "Zed" comes before "adam", as Z is 0x5A and a is 0x61. The numbers
    // passed to row.value below follow this column list, so a change here must be made there too.
    const ResultSet rows = m_db.execute(
        QStringLiteral("SELECT id, entity_type, primary_name, keywords, description, introduction_node_id, "
                       "introduction_node_type, exit_node_id, exit_node_type FROM entities WHERE manuscript_id = ? "
                       "ORDER BY CAST(entity_type AS BLOB), CAST(primary_name AS BLOB)"),
        {m_manuscriptId});
    if (rows.empty())
        return {};
    OrderedJson list = OrderedJson::array();
    for (const Row &row : rows) {
        const QString entityId = row.value(0).toString();
        const QString type = row.value(1).toString();
        OrderedJson entity = OrderedJson::object();
        entity["type"] = type.toStdString();
        entity["name"] = text(row.value(2));
        // With exceptions turned off, broken JSON comes back as a discarded value instead of
        // ending the export. That, and valid JSON of another shape such as {"a":1}, is replaced by
        // an empty list.
        OrderedJson keywords = OrderedJson::parse(text(row.value(3)), nullptr, false);
        if (keywords.is_discarded() || !keywords.is_array())
            keywords = OrderedJson::array();
        entity["keywords"] = std::move(keywords);
        entity["description"] = text(row.value(4));

        // Starts as an object so that an entity without profile fields, row or values is written
        // with {} and not null.
        OrderedJson profile = OrderedJson::object();
        const QStringList fields = RoundTripBlocks::profileFields(type);
        if (!fields.isEmpty()) {
            const ResultSet found =
                m_db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE entity_id = ?")
                                 .arg(fields.join(QStringLiteral(", ")), RoundTripBlocks::profileTable(type)),
                             {entityId});
            if (!found.empty()) {
                // The columns were selected in the order of `fields`, so index i names both the
                // field and its value. Empty values are left out.
                const Row &values = found.rows().first();
                for (qsizetype i = 0; i < fields.size(); ++i) {
                    const QString value = textOf(values.value(i));
                    if (!value.isEmpty())
                        profile[fields.at(i).toStdString()] = value.toStdString();
                }
            }
        }
        entity["profile"] = std::move(profile);

        OrderedJson variables = OrderedJson::object();
        // Read in rowid order; if two rows share a key, the later value replaces the earlier one.
        for (const Row &variable :
             m_db.execute(QStringLiteral("SELECT variable_key, variable_value FROM entity_variables WHERE entity_id = ? "
                                         "ORDER BY rowid"),
                          {entityId}))
            variables[text(variable.value(0))] = text(variable.value(1));
        entity["variables"] = std::move(variables);

        OrderedJson signatures = OrderedJson::array();
        for (const Row &signature :
             m_db.execute(QStringLiteral("SELECT label, signature, start_node_type, start_node_id, end_node_type, "
                                         "end_node_id FROM entity_signatures WHERE entity_id = ? ORDER BY rowid"),
                          {entityId})) {
            OrderedJson item = OrderedJson::object();
            item["label"] = text(signature.value(0));
            item["signature"] = text(signature.value(1));
            // The ends of a signature may be unset. Those that are set are the ids the constructor
            // collected, so nodeBlock does not pass over the nodes they name.
            item["start_type"] = textOrNull(signature.value(2));
            item["start_id"] = textOrNull(signature.value(3));
            item["end_type"] = textOrNull(signature.value(4));
            item["end_id"] = textOrNull(signature.value(5));
            signatures.push_back(std::move(item));
        }
        entity["signatures"] = std::move(signatures);
        entity["intro_id"] = textOrNull(row.value(5));
        entity["intro_type"] = textOrNull(row.value(6));
        entity["exit_id"] = textOrNull(row.value(7));
        entity["exit_type"] = textOrNull(row.value(8));
        list.push_back(std::move(entity));
    }
    OrderedJson payload = OrderedJson::object();
    payload["v"] = 1;
    payload["entities"] = std::move(list);
    return RoundTripBlocks::ENTITY_OPEN + RoundTripBlocks::compactJson(payload) + RoundTripBlocks::ENTITY_CLOSE;
}

QStringList RoundTripExporter::warnings() {
    // This call stands outside the try below: an error here reaches the caller, while a failed
    // picture count does not.
    QStringList warnings = roundTripDropWarnings(m_db, m_manuscriptId);
    // Image tokens travel as written, but the pictures behind them do not.
    qsizetype images = 0;
    // Scenes and sections are reached through their chapter, so three queries cover the three
    // levels of prose. Occurrences are counted, not distinct pictures: one token used twice counts
    // as 2.
    try {
        for (const QString &query :
             {QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ?"),
              QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
              QStringLiteral("SELECT x.content FROM sections x JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON "
                             "c.id = s.chapter_id WHERE c.manuscript_id = ?")})
            for (const Row &row : m_db.execute(query, {m_manuscriptId}))
                for (QRegularExpressionMatchIterator it = inlineImageTokenRe().globalMatch(textOf(row.value(0)));
                     it.hasNext(); it.next())
                    ++images;
    } catch (const std::exception &error) {
        ignoreError(error, "the picture count is a note in the report only; the export itself reads every node again");
        // A failure in the second or third query would leave a count of only part of the prose, so
        // the partial number is dropped and no picture warning is given.
        images = 0;
    }
    if (images != 0)
        warnings << QStringLiteral("Inline images (%1) are not stored in a round-trip archive; their tokens are "
                                   "kept as written, but the pictures will be missing on reimport.")
                        .arg(images);
    return warnings;
}

} // namespace larkspan
