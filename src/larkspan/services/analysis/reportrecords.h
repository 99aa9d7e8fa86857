#pragma once

#include "services/analysis/severity.h"
#include "services/entities/entityrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace larkspan {

// The records the manuscript report is made of. Field names are the keys
// the report window and the writing coach read.

// One row of the report's scope list: a chapter (depth 0), scene (1) or section (2).
struct ScopeTreeEntry {
    QString id;
    QString type;
    QString title;
    int depth = 0;
};

// A prose leaf of a scope in reading order, with its stored markup.
struct ReportLeaf {
    QString nodeType;
    QString nodeId;
    QString path;
    QString content;
};

struct ReadingLevel {
    qint64 wordCount = 0;
    qint64 sentenceCount = 0;
    qint64 syllableCount = 0;
    double avgWordsPerSentence = 0.0;
    std::optional<double> fleschEase;
    QString fleschEaseLabel = QStringLiteral("\u2014");
    std::optional<double> fleschKincaidGrade;
};

struct SentenceStats {
    int totalSentences = 0;
    int shortCount = 0;
    int mediumCount = 0;
    int longCount = 0;
    SentenceStats &operator+=(const SentenceStats &other);
    friend bool operator==(const SentenceStats &, const SentenceStats &) = default;
};

struct SectionBreakdown {
    QString id;
    QString title;
    SentenceStats stats;
};
struct SceneBreakdown {
    QString id;
    QString title;
    SentenceStats stats;
    QList<SectionBreakdown> sections;
};
struct ChapterBreakdown {
    QString id;
    QString title;
    SentenceStats stats;
    QList<SceneBreakdown> scenes;
};
struct SentenceBreakdown {
    int shortMax = 12;
    int mediumMax = 20;
    SentenceStats manuscript;
    QList<ChapterBreakdown> chapters;
};

// One sentence of a node: trimmed, without its closing punctuation.
struct NodeSentence {
    QString text;
    int wordCount = 0;
    QString bucket; // "short", "medium" or "long"
};

struct RepeatedPhrase {
    int rank = 0;
    QString phrase;
    int count = 0;
    double per10kWords = 0.0;
};
struct RepeatedPhrases {
    int ngramSize = 3;
    qint64 totalWords = 0;
    QList<RepeatedPhrase> rows;
    // How many phrases occur more than once, listed or not.
    qint64 repeatedCount = 0;
};

// Where something occurs: the leaf and a stretch of its text around it.
struct Occurrence {
    QString nodeType;
    QString nodeId;
    QString path;
    QString excerpt;
};

struct EntityFinding {
    Severity severity = Severity::Info; // Info, Warning or Error
    QString code;
    QString field;
    QString message;
};
struct CompletenessRow {
    EntityRecord entity;
    QList<EntityFinding> findings;
    Severity highestSeverity = Severity::Info;
};
struct CompletenessSection {
    QString entityType;
    QString label;
    int totalEntities = 0;
    int entitiesWithFindings = 0;
    QList<CompletenessRow> entities;
};
struct CompletenessSummary {
    int totalEntities = 0;
    int entitiesWithFindings = 0;
    int totalFindings = 0;
    int errorCount = 0;
    int warningCount = 0;
    int infoCount = 0;
};
struct CompletenessReport {
    CompletenessSummary summary;
    QList<CompletenessSection> sections;
};

struct EntityTokenUsage {
    QString tokenStr;
    QString key;
    QString valuePreview;
    bool isUsed = false;
};
struct EntityUsageRow {
    EntityRecord entity;
    bool isUsed = false;
    bool tokenReferenced = false;
    QList<EntityTokenUsage> tokens;
};
struct EntityUsageSection {
    QString entityType;
    QString label;
    int totalCount = 0;
    int usedCount = 0;
    int unusedCount = 0;
    QList<EntityUsageRow> entities;
};

// An entity with its type's label, as the keyword reports list it.
struct LabelledEntity {
    EntityRecord entity;
    QString entityTypeLabel;
};
struct KeywordGroup {
    QString keyword;
    int entityCount = 0;
    QList<LabelledEntity> entities;
};
struct KeywordConflicts {
    int totalConflicts = 0;
    int totalEntitiesAffected = 0;
    QList<KeywordGroup> groups;
};
struct NormalisedKeywordGroup {
    QString normalisedForm;
    QStringList keywords;
    int entityCount = 0;
    QList<LabelledEntity> entities;
};
struct NormalisedKeywordConflicts {
    int totalConflicts = 0;
    int totalEntitiesAffected = 0;
    QList<NormalisedKeywordGroup> groups;
};
struct KeywordShadow {
    QString keyword;
    LabelledEntity sourceEntity;
    LabelledEntity targetEntity;
};
struct KeywordShadows {
    int totalShadows = 0;
    QList<KeywordShadow> shadows;
};

// A flat table of the report for a spreadsheet. Values are qlonglong,
// double, bool, QString or null.
struct ReportDataset {
    QString reportType;
    QString generatedAtUtc;
    QString manuscriptId;
    QString manuscriptTitle;
    QStringList columns;
    QList<QVariantMap> rows;
};
struct ReportExportResult {
    QString path;
    QString reportType;
    int rowCount = 0;
    QString generatedAtUtc;
};

// The options of a repeated-phrases export.
struct ReportExportOptions {
    int ngramSize = 3;
    int limit = 30;
};

} // namespace larkspan
