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

    QList<NodeReferenceRecord> findReferences(const QString &nodeType, const QString &nodeId);
    QList<NodeReferenceRecord> findReferencesForSubtree(const QString &nodeType, const QString &nodeId);
    // Both refuse a record whose table or columns are not a known reference
    // before anything is written.
    void remapReferences(const QList<NodeReferenceRecord> &refs, const QString &newNodeType,
                          const QString &newNodeId);
    void clearReferences(const QList<NodeReferenceRecord> &refs);
    QList<NodeReferenceRecord> audit(const QString &manuscriptId);
    QList<NodeReferenceRecord> auditDependents(const QString &manuscriptId);
    QList<NodeReferenceRecord> auditAll(const QString &manuscriptId);

private:
    QList<std::pair<QString, QString>> subtree(const QString &nodeType, const QString &nodeId);
    std::optional<QString> resolveTitle(const QString &nodeType, const QString &nodeId);
    void rewrite(const QList<NodeReferenceRecord> &refs, const QVariant &nodeType, const QVariant &nodeId);

    DBHandler &m_dbHandler;
};

} // namespace larkspan
