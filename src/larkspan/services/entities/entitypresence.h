#pragma once

#include "services/entities/entityrecord.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>

namespace larkspan {

class DBHandler;

// One prose leaf in reading order: `type` is a node type text.
struct ProseLeaf {
    QString type;
    QString id;
    QString label;
    friend bool operator==(const ProseLeaf &, const ProseLeaf &) = default;
};

// Node id -> (first, last) leaf number it covers.
using NodeRangeOrdinals = QHash<QString, std::pair<int, int>>;
// Normalised keyword -> ids of the entities carrying it, in given order.
using KeywordOwnerIndex = QHash<QString, QStringList>;

// Where an entity is in play and whether prose mentions it: leaf numbering,
// active ranges, keyword attribution and naming in text.
class EntityPresence {
public:
    explicit EntityPresence(DBHandler &dbHandler);

    QList<ProseLeaf> listProseNodes(const QString &manuscriptId);
    NodeRangeOrdinals getNodeRangeOrdinals(const QString &manuscriptId);

    static bool entityActiveAt(const EntityRecord &entity, const QString &currentNodeId,
                               const NodeRangeOrdinals &ordinals);
    static KeywordOwnerIndex buildKeywordOwnerIndex(const QList<EntityRecord> &entities);
    static bool matchAttributableAt(const EntityRecord &entity, const QString &nodeId, const QString &text,
                                    const QHash<QString, EntityRecord> &entitiesById,
                                    const NodeRangeOrdinals &ordinals, const KeywordOwnerIndex &keywordOwners);
    static bool entitiesRangesOverlap(const EntityRecord &a, const EntityRecord &b, const NodeRangeOrdinals &ordinals);
    static QSet<QString> matchedEntityIds(const QList<EntityRecord> &entities, const QString &text);
    static bool keywordsFoundInText(const QStringList &keywords, const QString &text);

    // Lower-cased, then everything but a-z and 0-9 removed: "Harbour-Gate",
    // "harbour gate" and "Harbour_Gate" are alike.
    static QString normalise(const QString &text);
    // The pattern by which a keyword is found in prose (see the .cpp).
    static QString keywordPattern(const QString &term);

private:
    DBHandler &m_dbHandler;
};

} // namespace larkspan
