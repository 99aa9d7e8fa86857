#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace larkspan {

class DBHandler;

inline const QString RESEARCH_KIND_FOLDER = QStringLiteral("folder");
inline const QString RESEARCH_KIND_NOTE = QStringLiteral("note");
inline const QString RESEARCH_KIND_IMAGE = QStringLiteral("image");
inline const QString RESEARCH_KIND_LINK = QStringLiteral("link");
inline const QString RESEARCH_KIND_QUOTATION = QStringLiteral("quotation");
inline const QString RESEARCH_KIND_DOCUMENT = QStringLiteral("document");
inline const QString RESEARCH_TARGET_CHAPTER = QStringLiteral("chapter");
inline const QString RESEARCH_TARGET_SCENE = QStringLiteral("scene");
inline const QString RESEARCH_TARGET_SECTION = QStringLiteral("section");
inline const QString RESEARCH_TARGET_ENTITY = QStringLiteral("entity");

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
// the database at once, each statement committing by itself. Records are
// maps of column name to value (null columns as null QVariants); an empty
// parent id means the top level.
class ResearchLibraryService {
public:
    explicit ResearchLibraryService(DBHandler &db) : m_db(db) {}

    // The handler it writes through (the bundle import's transaction).
    DBHandler &dbHandler() const { return m_db; }

    static const QStringList &allKinds();
    static const QStringList &allTargetTypes();
    static const QStringList &itemColumns();

    QString addFolder(const QString &manuscriptId, const QString &parentId, const QString &title,
                      const std::optional<QString> &description = std::nullopt,
                      std::optional<qint64> position = std::nullopt);
    QString addNote(const QString &manuscriptId, const QString &parentId, const QString &title,
                    const QString &bodyMd = QString(), const std::optional<QString> &description = std::nullopt,
                    const std::optional<QString> &sourceCitation = std::nullopt,
                    std::optional<qint64> position = std::nullopt);
    QString addImage(const QString &manuscriptId, const QString &parentId, const QString &title,
                     const std::optional<QString> &imageId = std::nullopt,
                     const std::optional<QString> &description = std::nullopt,
                     const std::optional<QString> &sourceCitation = std::nullopt,
                     std::optional<qint64> position = std::nullopt);
    QString addLink(const QString &manuscriptId, const QString &parentId, const QString &title, const QString &url,
                    const std::optional<QString> &urlTitle = std::nullopt,
                    const std::optional<QString> &description = std::nullopt,
                    std::optional<qint64> position = std::nullopt);
    QString addQuotation(const QString &manuscriptId, const QString &parentId, const QString &title,
                         const QString &excerptText, const std::optional<QString> &description = std::nullopt,
                         const std::optional<QString> &bodyMd = std::nullopt,
                         const std::optional<QString> &sourceCitation = std::nullopt,
                         std::optional<qint64> position = std::nullopt);
    QString addDocument(const QString &manuscriptId, const QString &parentId, const QString &title,
                        const std::optional<QString> &documentId = std::nullopt,
                        const std::optional<QString> &url = std::nullopt,
                        const std::optional<QString> &description = std::nullopt,
                        const std::optional<QString> &sourceCitation = std::nullopt,
                        std::optional<qint64> position = std::nullopt);
    // Bundle import: a blank title becomes "Untitled" and the item always
    // goes last among its siblings.
    QString importItem(const QString &manuscriptId, const QString &parentId, const QString &kind,
                       const QString &title, ResearchItemFields fields);

    void update(const QString &itemId, const ResearchItemUpdate &changes);
    void rename(const QString &itemId, const QString &title);
    std::optional<QVariantMap> get(const QString &itemId);
    QList<QVariantMap> listChildren(const QString &manuscriptId, const QString &parentId);
    QList<QVariantMap> listAllForManuscript(const QString &manuscriptId);
    QList<QVariantMap> pathToRoot(const QString &itemId);
    void move(const QString &itemId, const QString &newParentId, std::optional<qint64> position = std::nullopt);
    void reorderSiblings(const QString &manuscriptId, const QString &parentId, const QStringList &orderedIds);
    void deleteItem(const QString &itemId);

    QStringList getTags(const QString &itemId);
    void setTags(const QString &itemId, const QStringList &tags);

    QList<QVariantMap> getDirectBindings(const QString &itemId);
    void addBinding(const QString &itemId, const QString &targetType, const QString &targetId);
    void removeBinding(const QString &itemId, const QString &targetType, const QString &targetId);
    QList<QVariantMap> effectiveBindings(const QString &itemId);
    int sweepOrphanedBindings(const QString &manuscriptId);
    QVariantMap listBindingTargets(const QString &manuscriptId);
    QString resolveBindingLabel(const QString &targetType, const QString &targetId);
    // A scene or section named with the nodes above it, from the chapter
    // down ("Arrival / Quay"), since scene titles repeat from chapter to
    // chapter; other targets as resolveBindingLabel names them.
    QString resolveBindingPath(const QString &targetType, const QString &targetId);

private:
    QString insertItem(const QString &manuscriptId, const QString &parentId, const QString &kind,
                       const QString &title, const ResearchItemFields &fields);
    qint64 nextPosition(const QString &manuscriptId, const QString &parentId);
    QVariantMap recordOf(const QList<QVariant> &row) const;
    static void requireTargetType(const QString &targetType);

    DBHandler &m_db;
};

} // namespace larkspan
