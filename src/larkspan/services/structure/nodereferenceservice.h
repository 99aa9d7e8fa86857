#pragma once

#include <QList>
#include <QVariant>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// One pointer from a row to a tree node: an entity's introduction or exit
// node, a signature's start or end node, or (in audits of dependents) an
// annotation, timeline placement or image placement.
struct NodeReferenceRecord {
    QString ref_kind;
    QString table;
    QString row_id;
    QString id_column;
    QString type_column;
    std::optional<QString> entity_id;
    QString entity_name;
    QString field_label;
    std::optional<QString> signature_label;
    QString node_type;
    QString node_id;
    // Set only in audit results.
    std::optional<QString> resolved_title;
    bool missing = false;
};

// Finds, moves, clears and audits the references that rows hold to tree
// nodes; the columns carry no foreign keys, so structural changes can leave
// them dangling.
class NodeReferenceService {
public:
    explicit NodeReferenceService(DBHandler &dbHandler);

    QList<NodeReferenceRecord> find_references(const QString &node_type, const QString &node_id);
    QList<NodeReferenceRecord> find_references_for_subtree(const QString &node_type, const QString &node_id);
    // Both refuse a record whose table or columns are not a known reference
    // before anything is written.
    void remap_references(const QList<NodeReferenceRecord> &refs, const QString &new_node_type,
                          const QString &new_node_id);
    void clear_references(const QList<NodeReferenceRecord> &refs);
    QList<NodeReferenceRecord> audit(const QString &manuscript_id);
    QList<NodeReferenceRecord> audit_dependents(const QString &manuscript_id);
    QList<NodeReferenceRecord> audit_all(const QString &manuscript_id);

private:
    QList<std::pair<QString, QString>> subtree(const QString &node_type, const QString &node_id);
    std::optional<QString> resolveTitle(const QString &node_type, const QString &node_id);
    void rewrite(const QList<NodeReferenceRecord> &refs, const QVariant &nodeType, const QVariant &nodeId);

    DBHandler &m_dbHandler;
};

} // namespace larkspan
