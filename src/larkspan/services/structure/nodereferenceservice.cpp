/*
 * Finds, re-points, clears and audits the id-and-type column pairs by which rows of other tables
 * name a tree node. One static list describes the pairs held by entities and signatures and drives
 * the searches; a second adds the annotation, image and timeline pairs and holds the UPDATE for
 * each. Searches and audits return records carrying table, columns and row key, and callers hand
 * those records back to be remapped or cleared, so the writing side looks up and binds what the
 * reading side filled in.
 */
#include "services/structure/nodereferenceservice.h"

#include "database/dbhandler.h"
#include "services/store/nodetype.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QSet>
#include <algorithm>

namespace larkspan {

namespace {

// The signature flag picks the query shape: false means the pair sits in the entity's own row,
// true that it sits in a signature row, whose entity is joined in for its name.
struct RefKind {
    QString kind;
    QString table;
    QString idColumn;
    QString typeColumn;
    QString label;
    bool signature;
};

// The entity-held references, in the order every operation visits them.
const QList<RefKind> &refKinds() {
    // Table and column names are spliced into SQL from here, so each must exist. A further pair on
    // entities or entity_signatures needs only an entry here: the searches, audit() and targets()
    // all follow this list.
    static const QList<RefKind> kinds{
        {"entity_intro", "entities", "introduction_node_id", "introduction_node_type", "Introduction node", false},
        {"entity_exit", "entities", "exit_node_id", "exit_node_type", "Exit node", false},
        {"signature_start", "entity_signatures", "start_node_id", "start_node_type", "Signature start", true},
        {"signature_end", "entity_signatures", "end_node_id", "end_node_type", "Signature end", true},
    };
    return kinds;
}

// Every column pair a reference may name, with the statement that rewrites
// one row of it. Records arrive from callers, so their table and column
// names are only ever looked up here, never spliced into SQL.
struct Target {
    QString table;
    QString idColumn;
    QString typeColumn;
    QString update; // binds new id, new type, then the row's key
    // True when the UPDATE finds its row by the old node id and type instead of a row id;
    // rewrite() then binds a fourth value.
    bool keyedByNode;
};

const QList<Target> &targets() {
    static const QList<Target> list = [] {
        QList<Target> out;
        for (const RefKind &k : refKinds())
            out.append({k.table, k.idColumn, k.typeColumn,
                        QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE id = ?").arg(k.table, k.idColumn, k.typeColumn),
                        false});
        out.append({"annotations", "node_id", "node_type",
                    "UPDATE annotations SET node_id = ?, node_type = ? WHERE id = ?", false});
        out.append({"image_placements", "node_id", "node_type",
                    "UPDATE image_placements SET node_id = ?, node_type = ? WHERE id = ?", false});
        // The node pair is both the value written and the key. Moving the placement of chapter c1
        // to chapter c2 binds c2, chapter, c1, chapter.
        out.append({"node_timeline", "node_id", "node_type",
                    "UPDATE node_timeline SET node_id = ?, node_type = ? WHERE node_id = ? AND node_type = ?", true});
        return out;
    }();
    return list;
}

// All three names must match one entry; a known table with a foreign column gives null. The
// pointer leads into the static list, so it stays valid after the call.
const Target *targetFor(const NodeReferenceRecord &ref) {
    for (const Target &t : targets())
        if (t.table == ref.table && t.idColumn == ref.idColumn && t.typeColumn == ref.typeColumn)
            return &t;
    return nullptr;
}

QString entityName(const QVariant &name) {
    const QString text = textOf(name);
    return text.isEmpty() ? QStringLiteral("Untitled entity") : text;
}

// Whether the file has a table (or view) of that name: an older file may
// lack one, which a failed read alone cannot tell from a locked table.
bool hasTable(DBHandler &db, const QString &name) {
    return !db.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?"), {name}).empty();
}

} // namespace

NodeReferenceService::NodeReferenceService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

// Matches id and type together, with one query per entry of refKinds(). A record stands for a
// column, not an entity: an entity introduced and ended at the same node gives two. The node
// itself is not looked up, so resolvedTitle and missing keep their defaults.
QList<NodeReferenceRecord> NodeReferenceService::findReferences(const NodeRef &node) {
    const QString nodeType = toString(node.nodeType);
    const QString &nodeId = node.nodeId;
    QList<NodeReferenceRecord> out;
    for (const RefKind &k : refKinds()) {
        NodeReferenceRecord base;
        base.refKind = k.kind;
        base.table = k.table;
        base.idColumn = k.idColumn;
        base.typeColumn = k.typeColumn;
        base.fieldLabel = k.label;
        base.nodeType = nodeType;
        base.nodeId = nodeId;
        if (!k.signature) {
            const ResultSet rows = m_dbHandler.execute(
                QStringLiteral("SELECT id, primary_name FROM entities WHERE %1 = ? AND %2 = ? ORDER BY rowid")
                    .arg(k.idColumn, k.typeColumn),
                {nodeId, nodeType});
            for (const Row &row : rows) {
                NodeReferenceRecord rec = base;
                rec.rowId = textOf(row.value(0));
                // The pair sits in the entity's own row, so row key and entity are one id; for a
                // signature they differ.
                rec.entityId = rec.rowId;
                rec.entityName = entityName(row.value(1));
                out.append(rec);
            }
        } else {
            const ResultSet rows = m_dbHandler.execute(
                QStringLiteral("SELECT s.id, s.label, e.id, e.primary_name FROM entity_signatures s "
                               "JOIN entities e ON e.id = s.entity_id WHERE s.%1 = ? AND s.%2 = ? ORDER BY s.rowid")
                    .arg(k.idColumn, k.typeColumn),
                {nodeId, nodeType});
            for (const Row &row : rows) {
                NodeReferenceRecord rec = base;
                rec.rowId = textOf(row.value(0));
                rec.signatureLabel = textOf(row.value(1));
                rec.entityId = textOf(row.value(2));
                rec.entityName = entityName(row.value(3));
                out.append(rec);
            }
        }
    }
    return out;
}

// Lists the node first, then what lies under it in tree order: a chapter with scenes s1 (sections
// a, b) and s2 gives chapter, s1, a, b, s2. The ids are read from the file as it stands, so a
// caller about to remove or move nodes has to ask beforehand.
QList<NodeRef> NodeReferenceService::subtree(const NodeRef &node) {
    const QString &nodeId = node.nodeId;
    QList<NodeRef> nodes{node};
    auto addSections = [&](const QString &sceneId) {
        for (const Row &row : m_dbHandler.execute(
                 QStringLiteral("SELECT id FROM sections WHERE scene_id = ? ORDER BY position"), {sceneId}))
            nodes.append({NodeType::SECTION, textOf(row.value(0))});
    };
    auto addScenes = [&](const QString &chapterId) {
        for (const Row &row : m_dbHandler.execute(
                 QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterId})) {
            nodes.append({NodeType::SCENE, textOf(row.value(0))});
            addSections(textOf(row.value(0)));
        }
    };
    if (node.nodeType == NodeType::CHAPTER) {
        addScenes(nodeId);
    } else if (node.nodeType == NodeType::SCENE) {
        addSections(nodeId);
    } else if (node.nodeType == NodeType::MANUSCRIPT) {
        // The chapters a roll-up of the manuscript removes.
        for (const Row &row : m_dbHandler.execute(
                 QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND chapter_anchor = 'normal' "
                                "ORDER BY position"),
                 {nodeId})) {
            nodes.append({NodeType::CHAPTER, textOf(row.value(0))});
            addScenes(textOf(row.value(0)));
        }
    }
    return nodes;
}

// Asks for each node on its own. A chapter with two scenes of three sections each makes nine
// nodes, and at four queries apiece that is 36, besides those that list the tree.
QList<NodeReferenceRecord> NodeReferenceService::findReferencesForSubtree(const NodeRef &node) {
    QList<NodeReferenceRecord> out;
    for (const NodeRef &inside : subtree(node))
        out += findReferences(inside);
    return out;
}

void NodeReferenceService::rewrite(const QList<NodeReferenceRecord> &refs, const QVariant &nodeType,
                                   const QVariant &nodeId) {
    if (refs.isEmpty())
        return;
    // All targets are resolved before the first write, so an unknown record in the middle of the
    // list throws while no row has changed. The two lists run in parallel: plan[i] belongs to
    // refs[i].
    QList<const Target *> plan;
    for (const NodeReferenceRecord &ref : refs) {
        const Target *target = targetFor(ref);
        if (!target)
            throw InvalidValue(
                QStringLiteral("Unknown node reference column: %1.%2").arg(ref.table, ref.idColumn));
        plan.append(target);
    }
    m_dbHandler.transaction([&] {
        for (qsizetype i = 0; i < refs.size(); ++i) {
            // The order follows Target::update: new id, new type, row key. The parameters of
            // rewrite() come the other way round, type before id.
            QVariantList params{nodeId, nodeType, refs[i].rowId};
            if (plan[i]->keyedByNode)
                params.append(refs[i].nodeType);
            m_dbHandler.execute(plan[i]->update, params);
        }
    });
}

void NodeReferenceService::remapReferences(const QList<NodeReferenceRecord> &refs, const NodeRef &to) {
    rewrite(refs, toString(to.nodeType), to.nodeId);
}

void NodeReferenceService::clearReferences(const QList<NodeReferenceRecord> &refs) {
    rewrite(refs, QVariant(), QVariant());
}

// No value means an empty id, a type other than chapter, scene or section, or no row with that id
// in the type's table. A node that exists without a title gives "Untitled" instead, so audit()
// does not count it as missing.
std::optional<QString> NodeReferenceService::resolveTitle(const NodeReferenceRecord &ref) {
    const QString &nodeType = ref.nodeType;
    const QString &nodeId = ref.nodeId;
    QString sql;
    if (nodeType == QLatin1String("chapter"))
        sql = QStringLiteral("SELECT title FROM chapters WHERE id = ?");
    else if (nodeType == QLatin1String("scene"))
        sql = QStringLiteral("SELECT title FROM scenes WHERE id = ?");
    else if (nodeType == QLatin1String("section"))
        sql = QStringLiteral("SELECT title FROM sections WHERE id = ?");
    if (sql.isEmpty() || nodeId.isEmpty())
        return std::nullopt;
    const ResultSet rows = m_dbHandler.execute(sql, {nodeId});
    if (rows.empty())
        return std::nullopt;
    const QString title = textOf(rows.scalar());
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

QList<NodeReferenceRecord> NodeReferenceService::audit(const QString &manuscriptId) {
    QList<NodeReferenceRecord> out;
    for (const RefKind &k : refKinds()) {
        // Both queries yield row key, entity id, name, node id and node type in the same places,
        // so one loop reads them; a signature adds its label as a sixth column.
        const QString sql =
            k.signature
                ? QStringLiteral("SELECT s.id, e.id, e.primary_name, s.%1, s.%2, s.label FROM entity_signatures s "
                                 "JOIN entities e ON e.id = s.entity_id WHERE e.manuscript_id = ? "
                                 "AND s.%1 IS NOT NULL ORDER BY s.rowid")
                      .arg(k.idColumn, k.typeColumn)
                : QStringLiteral("SELECT id, id, primary_name, %1, %2 FROM entities WHERE manuscript_id = ? "
                                 "AND %1 IS NOT NULL ORDER BY rowid")
                      .arg(k.idColumn, k.typeColumn);
        for (const Row &row : m_dbHandler.execute(sql, {manuscriptId})) {
            NodeReferenceRecord rec;
            rec.refKind = k.kind;
            rec.table = k.table;
            rec.rowId = textOf(row.value(0));
            rec.idColumn = k.idColumn;
            rec.typeColumn = k.typeColumn;
            rec.entityId = textOf(row.value(1));
            rec.entityName = entityName(row.value(2));
            rec.fieldLabel = k.label;
            if (k.signature)
                rec.signatureLabel = textOf(row.value(5));
            rec.nodeId = textOf(row.value(3));
            rec.nodeType = textOf(row.value(4));
            rec.resolvedTitle = resolveTitle(rec);
            rec.missing = !rec.resolvedTitle.has_value();
            out.append(rec);
        }
    }
    // Missing references come first, then names without regard to case: a missing "zeta" stands
    // before a present "Alpha". The sort is stable, so records that compare equal keep the order
    // of refKinds() and, within one kind, of rowid.
    std::stable_sort(out.begin(), out.end(), [](const NodeReferenceRecord &a, const NodeReferenceRecord &b) {
        if (a.missing != b.missing)
            return a.missing;
        return toLowerFull(a.entityName) < toLowerFull(b.entityName);
    });
    return out;
}

// Lists annotations, timeline placements and image placements, in that order, whose node is gone;
// unlike audit() it leaves out those whose node exists. Annotations and images are read for the
// given manuscript, the timeline for the whole file.
QList<NodeReferenceRecord> NodeReferenceService::auditDependents(const QString &manuscriptId) {
    // Ids of all four levels share one set, whatever manuscript they belong to. A reference counts
    // as live when its id exists at any level; its stored type is not compared.
    QSet<QString> live;
    for (const NodeType type : {NodeType::MANUSCRIPT, NodeType::CHAPTER, NodeType::SCENE, NodeType::SECTION}) {
        try {
            for (const Row &row : m_dbHandler.execute(QStringLiteral("SELECT id FROM %1").arg(nodeLevel(type).table)))
                live.insert(textOf(row.value(0)));
        } catch (const DatabaseError &error) {
            // A locked or unreadable table would make every reference to its
            // level look dangling, and a repair would re-point live ones.
            if (hasTable(m_dbHandler, nodeLevel(type).table))
                throw;
            ignoreError(error, "a table this file lacks holds no live nodes");
        }
    }
    auto dependent = [](const QString &kind, const QString &table, const QString &rowId, const QString &label,
                        const QString &name, const QString &type, const QString &id) {
        // Used only after the live check has failed, hence missing is set outright. The text to
        // show goes into entityName though no entity is involved, and entityId stays unset. The
        // column names agree with targets(), so rewrite() accepts these records.
        NodeReferenceRecord rec;
        rec.refKind = kind;
        rec.table = table;
        rec.rowId = rowId;
        rec.idColumn = QStringLiteral("node_id");
        rec.typeColumn = QStringLiteral("node_type");
        rec.entityName = name;
        rec.fieldLabel = label;
        rec.nodeType = type;
        rec.nodeId = id;
        rec.missing = true;
        return rec;
    };

    QList<NodeReferenceRecord> out;
    for (const Row &row : m_dbHandler.execute(
             QStringLiteral("SELECT id, node_type, node_id, body FROM annotations WHERE manuscript_id = ? "
                            "ORDER BY rowid"),
             {manuscriptId})) {
        const QString nodeId = textOf(row.value(2));
        if (live.contains(nodeId))
            continue;
        // A one-line excerpt serves as the name: a body of 45 characters is cut to 40 plus an
        // ellipsis, one of exactly 40 stays whole.
        QString name = textOf(row.value(3)).trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (name.size() > 40)
            name = name.left(40) + QString(QChar(0x2026));
        if (name.isEmpty())
            name = QStringLiteral("(empty)");
        out.append(dependent(QStringLiteral("annotation"), QStringLiteral("annotations"), textOf(row.value(0)),
                             QStringLiteral("Annotation"), name, textOf(row.value(1)), nodeId));
    }
    for (const Row &row :
         m_dbHandler.execute(QStringLiteral("SELECT node_id, node_type FROM node_timeline ORDER BY rowid"))) {
        const QString nodeId = textOf(row.value(0));
        if (live.contains(nodeId))
            continue;
        out.append(dependent(QStringLiteral("timeline"), QStringLiteral("node_timeline"), nodeId,
                             QStringLiteral("Timeline placement"), QString(), textOf(row.value(1)), nodeId));
    }
    try {
        // The inner join leaves out placements whose image row is gone, and the filter admits just
        // the two kinds that the label below tells apart.
        const ResultSet rows = m_dbHandler.execute(
            QStringLiteral("SELECT p.id, p.placement_kind, p.node_type, p.node_id, i.name, i.short_id "
                           "FROM image_placements p JOIN images i ON i.id = p.image_id "
                           "WHERE p.manuscript_id = ? AND p.placement_kind IN ('inline', 'background') "
                           "ORDER BY p.rowid"),
            {manuscriptId});
        for (const Row &row : rows) {
            const QString nodeId = textOf(row.value(3));
            if (live.contains(nodeId))
                continue;
            const QString kind = textOf(row.value(1));
            QString name = textOf(row.value(4));
            if (name.isEmpty())
                name = textOf(row.value(5));
            if (name.isEmpty())
                name = QStringLiteral("(unnamed image)");
            out.append(dependent(QStringLiteral("image_placement_") + kind, QStringLiteral("image_placements"),
                                 textOf(row.value(0)),
                                 kind == QLatin1String("inline") ? QStringLiteral("Inline image")
                                                                 : QStringLiteral("Background image"),
                                 name, textOf(row.value(2)), nodeId));
        }
    } catch (const LarkspanError &error) {
        // The query needs both tables. When both exist the failure has another cause and travels
        // on, so that a list without its images is not taken for the whole.
        if (hasTable(m_dbHandler, QStringLiteral("image_placements")) && hasTable(m_dbHandler, QStringLiteral("images")))
            throw;
        ignoreError(error, "a file without image tables has no image records to list");
    }
    return out;
}

// The two lists are joined but not sorted together: entity references whose node exists stand
// before the missing dependents, so a reader has to test the flag throughout.
QList<NodeReferenceRecord> NodeReferenceService::auditAll(const QString &manuscriptId) {
    return audit(manuscriptId) + auditDependents(manuscriptId);
}

} // namespace larkspan
