#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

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

// One row of research_items. A column the store keeps null is nullopt, so a
// bundle writes it as null rather than as empty text.
struct ResearchItem {
    QString id;
    QString manuscriptId;
    QString parentId; // empty at the top level
    QString kind;
    QString title;
    std::optional<QString> description;
    std::optional<QString> bodyMd;
    std::optional<QString> imageId;
    std::optional<QString> documentId;
    std::optional<QString> url;
    std::optional<QString> urlTitle;
    std::optional<QString> urlDescription;
    std::optional<QString> excerptText;
    std::optional<QString> sourceCitation;
    qint64 position = 0;
    QString createdAt;
    QString updatedAt;

    bool isFolder() const { return kind == RESEARCH_KIND_FOLDER; }
    bool isTopLevel() const { return parentId.isEmpty(); }
    bool operator==(const ResearchItem &) const = default;
};

// A binding as stored on the item itself.
struct ResearchBinding {
    QString itemId;
    QString targetType;
    QString targetId;
    QString createdAt;
    bool operator==(const ResearchBinding &) const = default;
};

// A binding an item has, its own or one of a folder above it; the nearest
// level wins when two name the same target.
struct EffectiveResearchBinding {
    QString targetType;
    QString targetId;
    QString sourceItemId; // the item or folder that holds the binding
    bool inherited = false;
    bool operator==(const EffectiveResearchBinding &) const = default;
};

// A place a research item can be bound to, with the title the picker shows.
struct ResearchTarget {
    QString id;
    QString title;
};

struct ResearchSceneTarget {
    QString id;
    QString title;
    QList<ResearchTarget> sections;
};

struct ResearchChapterTarget {
    QString id;
    QString title;
    QList<ResearchSceneTarget> scenes;
};

struct ResearchEntityTargets {
    QString entityType;
    QList<ResearchTarget> entities;
};

// Everything of a manuscript an item can be bound to: the structure in
// reading order, and the entities grouped by type (characters, locations,
// items, organisations first, any other type after them).
struct ResearchBindingTargets {
    QList<ResearchChapterTarget> chapters;
    QList<ResearchEntityTargets> entityGroups;
};

} // namespace larkspan
