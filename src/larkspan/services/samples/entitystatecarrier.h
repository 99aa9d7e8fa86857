#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace larkspan {

class SqliteConnection;

// Carries what a newer line keeps in tables of its own (an entity's presence,
// a signature's stretch, values that change along the book) down into the
// columns this version has, while the sample's database is attached as `src`
// and the intersection copy's transaction is open. An entity whose values
// change becomes one numbered entity per stretch, so no value is lost.
class EntityStateCarrier {
public:
    EntityStateCarrier(SqliteConnection &db, const QSet<QString> &sourceTables);

    void carryRangesDown();
    // One note per state whose stretch cannot be said structurally.
    QStringList carryStatesDown();

    struct Span {
        int low = 0;
        int high = 0;
        bool operator==(const Span &) const = default;
    };
    static QList<Span> mergeSpans(QList<Span> spans);

private:
    struct Leaf {
        QString nodeType;
        QString nodeId;
        QString label;
    };
    struct State {
        QList<Span> spans;
        QString value;
        qint64 ordinal = 0;
    };
    struct Group {
        bool variable = true;
        QString key;
        QString fallback;
        QList<State> states;
    };
    struct Plan {
        int low = 0;
        int high = 0;
        QStringList values;
    };

    void buildLeaves(const QString &manuscriptId);
    QString fallbackOf(const QString &entityId, const QString &entityType, const QString &description,
                       bool variable, const QString &key);
    QList<Span> structuralSpan(const QString &ownerKind, const QString &ownerId);
    std::optional<QList<Span>> chronologicalSpan(const QString &ownerKind, const QString &ownerId, bool *contiguous);
    static QString valueAt(const Group &group, int leaf);
    QString freeName(const QString &manuscriptId, const QString &entityType, const QString &name, int piece,
                     const QString &ownId);
    void writePieces(const QString &entityId, const QList<Group> &groups, const QList<Plan> &plans);
    QString spanLabel(int low, int high) const;
    QStringList columnsOf(const QString &table);
    QString profileTable(const QString &entityType);

    SqliteConnection &m_db;
    QSet<QString> m_source;
    QList<Leaf> m_leaves;
    QHash<QString, QPair<int, int>> m_bounds;
    QHash<QString, qint64> m_storyOrder;
    QHash<QString, QStringList> m_columns;
};

} // namespace larkspan
