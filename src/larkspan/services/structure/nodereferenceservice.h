#pragma once

#include "services/store/nodetype.h"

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
    QString refKind;
    QString table;
    QString rowId;
    QString idColumn;
    QString typeColumn;
    std::optional<QString> entityId;
    QString entityName;
    QString fieldLabel;
    std::optional<QString> signatureLabel;
    QString nodeType;
    QString nodeId;
    // Set only in audit results.
    std::optional<QString> resolvedTitle;
    bool missing = false;
};

// Finds, moves, clears and audits the references that rows hold to tree
// nodes; the columns carry no foreign keys, so structural changes can leave
// them dangling.
class NodeReferenceService {
public:
    explicit NodeReferenceService(DBHandler &dbHandler);

    QList<NodeReferenceRecord> findReferences(const NodeRef &node);
    QList<NodeReferenceRecord> findReferencesForSubtree(const NodeRef &node);
    // Both refuse a record whose table or columns are not a known reference
    // before anything is written.
    void remapReferences(const QList<NodeReferenceRecord> &refs, const NodeRef &to);
    void clearReferences(const QList<NodeReferenceRecord> &refs);
    QList<NodeReferenceRecord> audit(const QString &manuscriptId);
    QList<NodeReferenceRecord> auditDependents(const QString &manuscriptId);
    QList<NodeReferenceRecord> auditAll(const QString &manuscriptId);

private:
    QList<NodeRef> subtree(const NodeRef &node);
    // The title of the node a stored reference names; nothing when it names none.
    std::optional<QString> resolveTitle(const NodeReferenceRecord &ref);
    void rewrite(const QList<NodeReferenceRecord> &refs, const QVariant &nodeType, const QVariant &nodeId);

    DBHandler &m_dbHandler;
};

} // namespace larkspan
