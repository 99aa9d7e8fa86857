#pragma once

#include "services/entities/entitypresence.h"
#include "services/entities/entityrecord.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace larkspan {

class DBHandler;

// The story entities of a manuscript: characters, locations, items,
// organisations and concepts, with their profiles, keywords, variables,
// continuity signatures and active ranges. The only writer of the entity
// tables.
class EntityService {
public:
    static inline const QString CHARACTER_TYPE = QStringLiteral("character");
    static inline const QString LOCATION_TYPE = QStringLiteral("location");
    static inline const QString ITEM_TYPE = QStringLiteral("item");
    static inline const QString ORGANISATION_TYPE = QStringLiteral("organisation");
    static inline const QString CONCEPT_TYPE = QStringLiteral("concept");
    static const QSet<QString> &allTypes();

    // Profile keys of a kind in column order; empty for concepts and
    // unknown kinds.
    static QStringList profileKeys(const QString &entityType);

    explicit EntityService(DBHandler &dbHandler);

    // --- any kind. `keywords` is nothing, one comma-separated text or a
    // list (QStringList / QVariantList).
    QString createEntity(const QString &entityType, const QString &manuscriptId, const QString &primaryName,
                         const QVariant &keywords, const QString &description = {});
    // Returns how many merge tokens in the prose were rewritten to follow
    // the entity's new name or token prefix (the typed updates alike).
    int updateEntity(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                     const QString &description = {});
    void deleteEntity(const QString &entityId);
    std::optional<EntityRecord> getEntity(const QString &entityId);
    QList<EntityRecord> listEntities(const QString &entityType, const QString &manuscriptId);

    void setIntroductionNode(const QString &entityId, const QString &nodeType, const QString &nodeId);
    void setExitNode(const QString &entityId, const QString &nodeType, const QString &nodeId);

    void replaceEntityVariables(const QString &entityId, const TextPairs &variables = {});
    TextPairs getEntityVariablesMap(const QString &entityId);
    void setEntityVariable(const QString &entityId, const QString &variableKey, const QString &variableValue);
    std::optional<QString> getEntityVariable(const QString &entityId, const QString &variableKey);
    TextPairs listEntityVariables(const QString &entityId);
    void deleteEntityVariable(const QString &entityId, const QString &variableKey);

    QList<EntitySignature> getEntitySignatures(const QString &entityId);
    // Each entry's id is ignored; every stored row gets a new one.
    void saveEntitySignatures(const QString &entityId, const QList<EntitySignature> &signatures);

    // --- typed families. `profile` maps profile keys to values; keys that
    // are not the kind's are ignored and missing ones stored empty.
    QString createCharacter(const QString &manuscriptId, const QString &primaryName, const QVariant &keywords,
                            const QString &description = {}, const QVariantMap &profile = {});
    int updateCharacter(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                        const QString &description = {}, const QVariantMap &profile = {});
    std::optional<EntityRecord> getCharacter(const QString &entityId);
    QList<EntityRecord> listCharacters(const QString &manuscriptId);
    void deleteCharacter(const QString &entityId);

    QString createLocation(const QString &manuscriptId, const QString &primaryName, const QVariant &keywords,
                           const QString &description = {}, const QVariantMap &profile = {});
    int updateLocation(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                       const QString &description = {}, const QVariantMap &profile = {});
    std::optional<EntityRecord> getLocation(const QString &entityId);
    QList<EntityRecord> listLocations(const QString &manuscriptId);

    QString createItem(const QString &manuscriptId, const QString &primaryName, const QVariant &keywords,
                       const QString &description = {}, const QVariantMap &profile = {});
    int updateItem(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                   const QString &description = {}, const QVariantMap &profile = {});
    std::optional<EntityRecord> getItem(const QString &entityId);
    QList<EntityRecord> listItems(const QString &manuscriptId);

    QString createOrganisation(const QString &manuscriptId, const QString &primaryName, const QVariant &keywords,
                               const QString &description = {}, const QVariantMap &profile = {});
    int updateOrganisation(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                           const QString &description = {}, const QVariantMap &profile = {});
    std::optional<EntityRecord> getOrganisation(const QString &entityId);
    QList<EntityRecord> listOrganisations(const QString &manuscriptId);

    // --- presence and attribution (rules in EntityPresence)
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

    // --- shared text rules
    // Trimmed, deduplicated ignoring case (first spelling wins), order kept.
    static QStringList normaliseKeywords(const QVariant &keywords);
    // The stored JSON form of a keyword list.
    static QString serialiseKeywords(const QStringList &keywords);
    // Reading a stored keyword column: anything unreadable is an empty list.
    static QStringList decodeKeywords(const QVariant &stored);
    // The name as the editor writes it into a merge token's head.
    static QString tokenSlug(const QString &name);
    // The head the entity panel writes into the tokens it offers: the first
    // keyword, else the name, else the kind, as a lower-case slug.
    static QString tokenPrefix(const QStringList &keywords, const QString &primaryName, const QString &entityType);

private:
    struct Checked {
        QString name;
        QString keywordsJson;
    };
    Checked checkBaseline(const QString &manuscriptId, const QString &entityType, const QString &primaryName,
                          const QVariant &keywords, const QString &excludeId);
    QString insertEntityRow(const QString &entityType, const QString &manuscriptId, const Checked &checked,
                            const QString &description);
    void updateEntityRow(const QString &entityId, const Checked &checked, const QString &description);
    void writeProfile(const QString &entityType, const QString &entityId, const QVariantMap &profile);
    TextPairs readProfile(const QString &entityType, const QString &entityId);
    struct SweepSource {
        QString name;
        QStringList keywords;
    };
    // Rewrites the heads of the tokens that named the entity by its old name
    // slug or token prefix; returns how many it rewrote.
    int renameSweep(const QString &manuscriptId, const QString &entityId, const SweepSource &old,
                    const Checked &updated, const QString &entityType);

    QString createTyped(const QString &entityType, const QString &manuscriptId, const QString &primaryName,
                        const QVariant &keywords, const QString &description, const QVariantMap &profile);
    int updateTyped(const QString &entityType, const QString &entityId, const QString &primaryName,
                    const QVariant &keywords, const QString &description, const QVariantMap &profile);
    std::optional<EntityRecord> getTyped(const QString &entityType, const QString &entityId);
    QList<EntityRecord> listTyped(const QString &entityType, const QString &manuscriptId);

    std::optional<EntityRecord> readRecord(const QString &entityId);
    void setEndPoint(const QString &idColumn, const QString &typeColumn, const QString &entityId,
                     const QString &nodeType, const QString &nodeId);

    DBHandler &m_dbHandler;
};

} // namespace larkspan
