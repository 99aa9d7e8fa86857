#pragma once

#include "services/analysis/keywordscanner.h"
#include "services/analysis/prosestatistics.h"
#include "services/analysis/reportrecords.h"
#include "services/analysis/reportservice.h"
#include "services/entities/entitypresence.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace larkspan {

// The manuscript tree as the report reads it: every chapter, scene and
// section with title and content, read in three queries.
struct ReportService::Tree {
    struct Node {
        QString id;
        QString type; // "chapter", "scene", "section"
        std::optional<QString> title;
        QString content;
        QString parentId;
        qint64 position = 0;
    };
    QString manuscriptTitle;
    QString manuscriptContent;
    QList<Node> chapters; // reading order
    QHash<QString, QList<Node>> scenesOf;
    QHash<QString, QList<Node>> sectionsOf;
    QHash<QString, Node> byId;
};

// What the service has computed since the manuscript last changed.
struct ReportService::Memo {
    std::optional<Tree> tree;
    QHash<QString, QString> leafText;
    // Leaf id -> whether its markup can be stripped apart from its neighbours.
    QHash<QString, bool> leafStandsAlone;
    QHash<QString, QString> tokenSource;
    std::optional<bool> anyEntityRange;
    QHash<QString, QString> leafTextAtNode;
    QHash<QString, QList<ReportLeaf>> leaves;
    QHash<QString, QString> prose;
    QHash<QString, QString> raw;
    QHash<QString, ProseStatistics::PhraseIndex> phraseIndex;
    QHash<QString, ReadingLevel> reading;
    QHash<QString, SentenceBreakdown> breakdown;
    QHash<QString, RepeatedPhrases> phrases;
    QHash<QString, QList<Occurrence>> phraseOccurrences;
    QHash<QString, QList<EntityUsageSection>> usage;
    QHash<QString, QList<Occurrence>> entityOccurrences;
    QHash<QString, QSet<QString>> tokenReferenced;
    std::optional<QList<EntityRecord>> entities;
    QHash<QString, QList<EntityRecord>> entitiesByType;
    std::optional<QHash<QString, EntityRecord>> entitiesById;
    std::optional<KeywordOwnerIndex> owners;
    std::optional<NodeRangeOrdinals> ordinals;
    std::unique_ptr<KeywordScanner> scanner;
    // Leaf id -> which of the scanner's keywords its text holds.
    QHash<QString, std::vector<bool>> leafKeywords;
    std::optional<CompletenessReport> completeness;
    std::optional<KeywordConflicts> conflicts;
    std::optional<NormalisedKeywordConflicts> normalised;
    std::optional<KeywordShadows> shadows;
};

// The memo key of a scope.
inline QString scopeKey(const ReportService::Scope &scope) { return scope ? QStringLiteral("#") + *scope : QStringLiteral("*"); }

} // namespace larkspan
