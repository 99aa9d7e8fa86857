#pragma once

#include "services/analysis/prosestatistics.h"
#include "services/analysis/reportrecords.h"
#include "services/entities/entitypresence.h"
#include "services/store/nodetype.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace larkspan {

class CitationProcessor;
class DBHandler;
class EntityService;
class MergeTokenResolver;

// The figures of the manuscript report for one open manuscript: scopes,
// readability, sentence lengths, repeated phrases, entity usage and keyword
// checks, and the CSV datasets. Reads the store only.
//
// Everything it computes is kept until the manuscript file changes (any row
// written on the connection, or by another one), so a window that asks
// again over an unchanged book gets its answers without a second pass.
class ReportService {
public:
    static constexpr int SHORT_SENTENCE_MAX_WORDS = 12;
    static constexpr int MEDIUM_SENTENCE_MAX_WORDS = 20;
    static constexpr int DEFAULT_PHRASE_NGRAM_SIZE = 3;

    // character, location, item, organisation: concepts are not reported.
    static const QStringList &entityTypes();
    static QString entityLabel(const QString &entityType);

    // No scope is the whole manuscript; a scope is a chapter, scene or section id.
    using Scope = std::optional<QString>;

    ReportService(DBHandler &db, const QString &manuscriptId, EntityService &entities);
    ~ReportService();
    ReportService(const ReportService &) = delete;
    ReportService &operator=(const ReportService &) = delete;

    const QString &manuscriptId() const { return m_manuscriptId; }

    // --- scopes and prose
    QList<ScopeTreeEntry> getScopeTree();
    QList<std::pair<QString, QString>> getChapterList();
    Scope containingChapterId(const Scope &scope);
    QString getAllProseText(const Scope &scope = std::nullopt);
    QList<ReportLeaf> scopeProseLeaves(const Scope &scope = std::nullopt);
    QString allRawContent(const Scope &scope = std::nullopt);
    // "chapter", "scene", "section" or nothing.
    std::optional<QString> resolveScopeType(const QString &nodeId);
    struct ScopeFilter {
        std::optional<QString> chapterId;
        std::optional<QString> sceneId;
        std::optional<QString> sectionId;
    };
    ScopeFilter scopeFilter(const Scope &scope);
    QString getManuscriptTitle();
    QString getNodeContent(const NodeRef &node);

    // --- readability, sentences and phrases
    ReadingLevel getReadingLevelMetrics(const Scope &scope = std::nullopt);
    SentenceBreakdown getSentenceBreakdownReport(const Scope &scope = std::nullopt);
    QList<NodeSentence> getNodeSentences(const NodeRef &node, const std::optional<QString> &bucket = std::nullopt);
    // Raises InvalidValue for an n-gram size below 2.
    RepeatedPhrases getTopRepeatedPhrases(int limit = 30, int ngramSize = DEFAULT_PHRASE_NGRAM_SIZE,
                                          const Scope &scope = std::nullopt);
    QList<Occurrence> getPhraseOccurrences(const QString &phrase, int ngramSize = DEFAULT_PHRASE_NGRAM_SIZE,
                                           const Scope &scope = std::nullopt);

    // --- entities and keywords
    CompletenessReport getEntityCompletenessReport();
    QList<EntityUsageSection> getEntityUsageReport(const Scope &scope = std::nullopt);
    KeywordConflicts getConflictingKeywordsReport();
    NormalisedKeywordConflicts getNormalisedKeywordConflictReport();
    KeywordShadows getKeywordShadowReport();
    QList<Occurrence> getEntityOccurrences(const EntityRecord &entity, const Scope &scope = std::nullopt);

    static QList<EntityFinding> collectEntityFindings(const EntityRecord &entity);
    QList<EntityRecord> listEntities(const QString &entityType);
    QSet<QString> tokenReferencedEntityIds(const QString &rawMarkup);
    static QString entityTokenPrefix(const EntityRecord &entity);
    static QList<EntityTokenUsage> buildEntityTokens(const EntityRecord &entity, const QString &rawMarkup);
    static QString extractKeywordExcerpt(const QString &text, const QStringList &keywords);

    // --- datasets. An unsupported type raises InvalidValue; a file that
    // cannot be written raises FileSystemError and leaves any old file as it was.
    ReportDataset getReportExportDataset(const QString &reportType, const ReportExportOptions &options = {});
    ReportExportResult exportReportCsv(const QString &reportType, const QString &outputPath,
                                       const ReportExportOptions &options = {});
    static QByteArray csvBytes(const ReportDataset &dataset);

    // Changes whenever the manuscript file may have changed.
    quint64 dataStamp();

    // What the report window's pages show, read in one go (so it can be
    // read away from the window, by a service over a connection of its own).
    // A scope whose node is gone reads as the whole book. Stops between
    // steps through `checkpoint`, which may raise to end the read.
    struct Snapshot {
        QList<ScopeTreeEntry> scopeTree;
        Scope scope;
        ReadingLevel reading;
        QList<EntityUsageSection> usage;
        SentenceBreakdown breakdown;
        RepeatedPhrases phrases;
        CompletenessReport completeness;
        KeywordConflicts conflicts;
        NormalisedKeywordConflicts normalised;
        KeywordShadows shadows;
    };
    Snapshot snapshot(const Scope &scope, const std::function<void()> &checkpoint = {});

    // The store it reads.
    DBHandler &database() const { return m_db; }

private:
    // Held by every public call: the file is looked at once per call, not
    // at every step inside it.
    struct CallScope {
        explicit CallScope(ReportService &service) : s(service) {
            if (s.m_callDepth++ == 0)
                s.m_stampChecked = false;
        }
        ~CallScope() { --s.m_callDepth; }
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;
        ReportService &s;
    };
    struct Tree;
    struct Memo;
    Tree &tree();
    Memo &memo();
    MergeTokenResolver &resolver();
    // The manuscript's citations in its own style; none when they cannot be
    // read, and the tokens are then left out of the prose.
    CitationProcessor *citations();
    QString leafText(const QString &nodeId, const QString &content);
    // The texts of the scope's pieces, each prepared alone: the manuscript's
    // own content first for the whole book, then every leaf.
    QStringList scopePieceTexts(const Scope &scope);
    // The markup of the scope's pieces that may hold a merge token, decoded
    // once: all the token scans need to read.
    QString tokenSource(const Scope &scope);
    QString leafTextAtNode(const QString &nodeId, const QString &content);
    const ProseStatistics::PhraseIndex &scopePhraseIndex(const Scope &scope);
    NodeRangeOrdinals rangeOrdinals();
    const QList<EntityRecord> &allEntities();
    QList<LabelledEntity> labelledEntities();
    void prepareKeywordScan();
    const std::vector<bool> &leafKeywordsFound(const ReportLeaf &leaf);
    // Whether the prose of one of the leaves mentions the entity; with
    // `keywordLeaves` (keyword number -> positions in `leaves`) only the
    // leaves holding its keywords are looked at.
    bool entityUsedIn(const EntityRecord &entity, const QList<ReportLeaf> &leaves,
                      const std::vector<std::vector<int>> *keywordLeaves = nullptr);

    DBHandler &m_db;
    QString m_manuscriptId;
    EntityService &m_entities;
    std::unique_ptr<MergeTokenResolver> m_resolver;
    std::unique_ptr<CitationProcessor> m_citations;
    bool m_citationsRead = false;
    std::unique_ptr<Memo> m_memo;
    quint64 m_memoStamp = 0;
    int m_callDepth = 0;
    // Whether the outermost running call has looked at the file yet.
    bool m_stampChecked = false;
};

} // namespace larkspan
