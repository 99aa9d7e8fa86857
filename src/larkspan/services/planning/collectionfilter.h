#pragma once

#include "services/store/nodetype.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace larkspan {

class DBHandler;

// The smart collections' filter engine: reads the prose leaves of the open
// manuscript afresh on every run and keeps those a filter picks, in reading
// order. Nothing is cached between runs.
class CollectionFilter {
public:
    // One prose leaf as a run sees it.
    struct Candidate {
        NodeType nodeType = NodeType::SCENE;
        QString nodeId;
        // The stored title, or "Untitled".
        QString title;
        std::optional<QString> specialType;
        qsizetype wordCount = 0;
        // Stored positions of the chapter, scene and section (0 where the
        // leaf is higher up).
        qint64 chapterPosition = 0;
        qint64 scenePosition = 0;
        qint64 sectionPosition = 0;
        int anchorGroup = 1;
        // Read for the keyword filters only: the stripped text in lower case.
        QString searchText;

        // "Chapter 3 - Scene 2"; a special chapter's title.
        QString positionLabel() const;
        // The results row: the position label, two blanks, "(1,204 wds)".
        QString resultText() const;
    };

    struct FilterTypeInfo {
        QString key;
        QString label;
    };
    // The six filter types in the editor's order.
    static const QList<FilterTypeInfo> &filterTypes();
    static bool isFilterType(const QString &key);

    static inline const QString ALL_CONTENT = QStringLiteral("all_content");
    static inline const QString EMPTY_CONTENT = QStringLiteral("empty_content");

    explicit CollectionFilter(DBHandler &dbHandler);

    // "all_content" and "empty_content"; any other key gives nothing.
    QList<Candidate> runBuiltin(const QString &key);
    // A type outside the six gives nothing; so does a word count that is not
    // a whole number and a keyword of only blanks.
    QList<Candidate> runUser(const QString &filterType, const QString &filterValue);

    // The leaves in reading order; with `searchText` their lower-cased text too.
    QList<Candidate> candidates(bool searchText = false);

private:
    // Members whose per-node value under the level's key equals `wanted`;
    // a leaf without a row has `fallback`. One read per level.
    QList<Candidate> byNodeValue(const QString &keySuffix, const QString &wanted, const QString &fallback);

    DBHandler &m_db;
};

} // namespace larkspan
