#pragma once

#include "services/research/researchrecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

class DBHandler;

// The optional columns of an insert; unset columns start null. A given
// position is honoured by the add operations and discarded by importItem.
struct ResearchItemFields {
    std::optional<QString> description;
    std::optional<QString> bodyMd;
    std::optional<QString> imageId;
    std::optional<QString> documentId;
    std::optional<QString> url;
    std::optional<QString> urlTitle;
    std::optional<QString> urlDescription;
    std::optional<QString> excerptText;
    std::optional<QString> sourceCitation;
    std::optional<qint64> position;
};

// The columns `update` may set; unset leaves a column alone.
struct ResearchItemUpdate {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> bodyMd;
    std::optional<QString> url;
    std::optional<QString> urlTitle;
    std::optional<QString> urlDescription;
    std::optional<QString> excerptText;
    std::optional<QString> sourceCitation;
    std::optional<QString> imageId;
    std::optional<QString> documentId;
};

// The only writer of research_items, research_item_tags and
// research_item_bindings. Holds nothing but the handler; every call goes to
// the database at once, each statement committing by itself. An empty
// parent id means the top level.
class ResearchLibraryService {
public:
    // The research library of one manuscript.
    ResearchLibraryService(DBHandler &db, const QString &manuscriptId) : m_db(db), m_manuscriptId(manuscriptId) {}

    const QString &manuscriptId() const { return m_manuscriptId; }

    // The handler it writes through (the bundle import's transaction).
    DBHandler &dbHandler() const { return m_db; }

    static const QStringList &allKinds();
    static const QStringList &allTargetTypes();

    QString addFolder(const QString &parentId, const QString &title,
                      const std::optional<QString> &description = std::nullopt,
                      std::optional<qint64> position = std::nullopt);
    QString addNote(const QString &parentId, const QString &title,
                    const QString &bodyMd = QString(), const std::optional<QString> &description = std::nullopt,
                    const std::optional<QString> &sourceCitation = std::nullopt,
                    std::optional<qint64> position = std::nullopt);
    QString addImage(const QString &parentId, const QString &title,
                     const std::optional<QString> &imageId = std::nullopt,
                     const std::optional<QString> &description = std::nullopt,
                     const std::optional<QString> &sourceCitation = std::nullopt,
                     std::optional<qint64> position = std::nullopt);
    QString addLink(const QString &parentId, const QString &title, const QString &url,
                    const std::optional<QString> &urlTitle = std::nullopt,
                    const std::optional<QString> &description = std::nullopt,
                    std::optional<qint64> position = std::nullopt);
    QString addQuotation(const QString &parentId, const QString &title,
                         const QString &excerptText, const std::optional<QString> &description = std::nullopt,
                         const std::optional<QString> &bodyMd = std::nullopt,
                         const std::optional<QString> &sourceCitation = std::nullopt,
                         std::optional<qint64> position = std::nullopt);
    QString addDocument(const QString &parentId, const QString &title,
                        const std::optional<QString> &documentId = std::nullopt,
                        const std::optional<QString> &url = std::nullopt,
                        const std::optional<QString> &description = std::nullopt,
                        const std::optional<QString> &sourceCitation = std::nullopt,
                        std::optional<qint64> position = std::nullopt);
    // Bundle import: a blank title becomes "Untitled" and the item always
    // goes last among its siblings.
    QString importItem(const QString &parentId, const QString &kind,
                       const QString &title, ResearchItemFields fields);

    void update(const QString &itemId, const ResearchItemUpdate &changes);
    void rename(const QString &itemId, const QString &title);
    std::optional<ResearchItem> get(const QString &itemId);
    QList<ResearchItem> listChildren(const QString &parentId);
    QList<ResearchItem> listAllForManuscript();
    QList<ResearchItem> pathToRoot(const QString &itemId);
    void move(const QString &itemId, const QString &newParentId, std::optional<qint64> position = std::nullopt);
    void reorderSiblings(const QString &parentId, const QStringList &orderedIds);
    void deleteItem(const QString &itemId);

    QStringList getTags(const QString &itemId);
    void setTags(const QString &itemId, const QStringList &tags);

    QList<ResearchBinding> getDirectBindings(const QString &itemId);
    void addBinding(const QString &itemId, const QString &targetType, const QString &targetId);
    void removeBinding(const QString &itemId, const QString &targetType, const QString &targetId);
    QList<EffectiveResearchBinding> effectiveBindings(const QString &itemId);
    int sweepOrphanedBindings();
    ResearchBindingTargets listBindingTargets();
    QString resolveBindingLabel(const QString &targetType, const QString &targetId);
    // A scene or section named with the nodes above it, from the chapter
    // down ("Arrival / Quay"), since scene titles repeat from chapter to
    // chapter; other targets as resolveBindingLabel names them.
    QString resolveBindingPath(const QString &targetType, const QString &targetId);

private:
    QString insertItem(const QString &parentId, const QString &kind,
                       const QString &title, const ResearchItemFields &fields);
    qint64 nextPosition(const QString &manuscriptId, const QString &parentId);
    static void requireTargetType(const QString &targetType);

    DBHandler &m_db;
    QString m_manuscriptId;
};

} // namespace larkspan
