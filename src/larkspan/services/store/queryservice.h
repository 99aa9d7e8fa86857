#pragma once

#include "services/store/nodetype.h"
#include "services/store/treereader.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace larkspan {

class DBHandler;
class MergeTokenResolver;
class SettingsService;
class SqliteConnection;

// The read side of the manuscript tree: which level holds a branch's prose,
// a node's fields and editability, the read-only prose a parent shows, word
// counts; the pages generated instead of stored (contents, bibliography)
// come from GeneratedPages. It never writes.
class QueryService {
public:
    using ChapterRow = TreeReader::ChapterRow;
    using ChildRow = TreeReader::ChildRow;

    // The manuscript the generated pages and word counts work for is fixed
    // here: an open book's reader is made for it, a reader without one works
    // on no book.
    QueryService(DBHandler &dbHandler, std::optional<QString> manuscriptId = std::nullopt,
                 SettingsService *settingsService = nullptr);
    // A reader for whichever manuscript `manuscriptId` names as it changes
    // (the window's own, for readers not made for one book); the named
    // value must outlive the reader.
    struct Following {
        const std::optional<QString> &manuscriptId;
    };
    QueryService(DBHandler &dbHandler, Following following, SettingsService *settingsService);
    ~QueryService();
    QueryService(const QueryService &) = delete;
    QueryService &operator=(const QueryService &) = delete;

    const std::optional<QString> &manuscriptId() const { return *m_manuscriptId; }

    GranularityState getGranularityState(NodeType nodeType, const QString &nodeId);
    // Raises InvalidValue "Unknown nodeType: {nodeType}" for any other text.
    GranularityState getGranularityState(const QString &nodeType, const QString &nodeId);

    NodeDetails getNodeDetails(NodeType nodeType, const QString &nodeId);
    NodeDetails getNodeDetails(const QString &nodeType, const QString &nodeId);
    // As getNodeDetails, with a whole book's derived prose (the root's) read
    // only as far as its first `proseChars` characters reach: the chapters up
    // to the first whose prose ends past them, the beginning of the whole.
    // Other nodes come whole.
    NodeDetails getNodeDetailsHead(NodeType nodeType, const QString &nodeId, qsizetype proseChars);

    // The manuscript's count is kept while nothing has been written to the
    // file (by this connection or any other) since it was read, so that
    // moving between nodes does not read the whole book again.
    int getWordCount(NodeType nodeType, const QString &nodeId);
    // How many times the whole book's texts have been read for its count,
    // for diagnostics.
    qint64 manuscriptCountReads() const { return m_manuscriptCountReads; }

    // The stored texts a manuscript's word count sums, as read at one moment.
    struct ManuscriptTexts {
        bool found = false;
        std::optional<QString> own;
        QList<std::pair<QString, std::optional<QString>>> sections; // scene id, content
        QList<std::pair<QString, QString>> sceneChapters;          // scene id, chapter id
        QList<std::optional<QString>> scenes;                      // beside sceneChapters
        QList<std::pair<QString, std::optional<QString>>> chapters; // chapter id, content
    };
    ManuscriptTexts readManuscriptTexts(const QString &manuscriptId);
    // Their word count, as getWordCount(MANUSCRIPT) gives it for the book then.
    int countManuscriptTexts(const ManuscriptTexts &texts);
    // Counts the texts that need no merge tokens resolved and keeps their
    // counts for the sums that follow. Reads no database: any thread.
    static void prepareWordCounts(const ManuscriptTexts &texts);
    // The content column of a node's own row as stored, nothing derived;
    // empty when the row is missing or holds nothing.
    QString storedContent(NodeType nodeType, const QString &nodeId);
    int getWordCount(const QString &nodeType, const QString &nodeId);

    // The plain tree reads, as TreeReader gives them.
    QList<ChapterRow> chaptersInReadingOrder(const QString &manuscriptId);
    QList<ChildRow> scenesOf(const QString &chapterId);
    QList<ChildRow> sectionsOf(const QString &sceneId);
    QSet<QString> specialTypesOf(const QString &manuscriptId);
    std::optional<QString> firstManuscriptId();

    // --- text rules shared with the counters and tests
    // Markup reduced to the words that count.
    static QString stripMarkupForCount(const QString &markup);
    // Number of white-space separated pieces.
    static int countPieces(const QString &text);
    static int countStoredWords(const QString &stripped);
    // Does `content` already begin with `title` (white space and letter case
    // aside, tags optionally ignored)?
    static bool startsWithTitle(const QString &content, const QString &title);
    static std::optional<QString> combineTitleAndContent(const std::optional<QString> &title,
                                                         const std::optional<QString> &content, bool showTitle);
    static std::optional<QString> joinParts(const QList<std::optional<QString>> &parts);
    static std::optional<QString> removeRepeatedLeadingTitle(const std::optional<QString> &part,
                                                             const std::optional<QString> &title);

private:
    bool settingFlag(const char *key, bool fallback) const;

    // The scenes and sections of a whole manuscript read in one query per
    // level, and the title switches read once, for the book's prose.
    struct ProseTree;
    ProseTree readProseTree(const QString &manuscriptId);

    NodeDetails nodeDetails(NodeType nodeType, const QString &nodeId, std::optional<qsizetype> proseChars);
    std::optional<QString> derivedManuscriptProse(const QString &manuscriptId,
                                                  std::optional<qsizetype> headChars = std::nullopt);
    std::optional<QString> derivedChapterProse(const ChapterRow &chapter, const ProseTree *tree = nullptr);
    std::optional<QString> derivedSceneProse(const QString &sceneId, const std::optional<QString> &storedContent,
                                             const ProseTree *tree = nullptr);

    int wordsOfStoredText(const std::optional<QString> &text);
    // Merge tokens replaced by their values, or nothing when no resolver
    // can be had for the current manuscript.
    std::optional<QString> resolveTokensForCount(const QString &text);


    int countChildren(NodeType nodeType, const QString &nodeId);
    int manuscriptWordCount(const QString &manuscriptId);

    DBHandler &m_dbHandler;
    SettingsService *m_settingsService;
    // The resolver for word counts, built once per manuscript id; the id is
    // kept without a resolver when building one failed.
    std::optional<QString> m_ownManuscriptId;
    const std::optional<QString> *m_manuscriptId;
    std::optional<QString> m_resolverManuscriptId;
    std::unique_ptr<MergeTokenResolver> m_resolver;
    // The last manuscript count and the state of the file it was read in.
    struct KeptManuscriptCount {
        std::weak_ptr<SqliteConnection> connection;
        QString manuscriptId;
        qint64 totalChanges = -1;
        qint64 dataVersion = -1;
        int words = 0;
    };
    std::optional<KeptManuscriptCount> m_keptManuscriptCount;
    // Set when a text counted followed merge tokens, whose values may live
    // outside the file: such a count is never kept.
    bool m_countedTokens = false;
    qint64 m_manuscriptCountReads = 0;
};

} // namespace larkspan
