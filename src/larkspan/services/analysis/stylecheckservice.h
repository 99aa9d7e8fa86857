#pragma once

#include "services/analysis/stylefinding.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace larkspan {

class CitationProcessor;
class DBHandler;
class MergeTokenResolver;

// Five mechanical prose checks over the whole manuscript: overused words,
// passive voice, adverb density, dialogue attribution and repeated sentence
// openers, always all five and in that order. Reads the prose leaves, keeps
// the findings of its latest run (which the writing coach and the report
// read), and writes nothing.
class StyleCheckService {
public:
    static constexpr double OVERUSE_FREQ_THRESHOLD = 0.005;
    static constexpr int OVERUSE_TOP_N = 20;
    static constexpr double PASSIVE_OK_PCT = 15.0;
    static constexpr int ADVERB_DENSITY_THRESHOLD = 3;
    static constexpr double ATTRIBUTION_DOMINANCE_PCT = 85.0;
    static constexpr int REPEATED_OPENER_RUN = 3;

    // One prose leaf of a run, its markup already turned into prose.
    struct Leaf {
        QString nodeId;
        QString nodeType;
        QString label;
        QString prose;
    };

    explicit StyleCheckService(DBHandler &db);
    ~StyleCheckService();
    StyleCheckService(const StyleCheckService &) = delete;
    StyleCheckService &operator=(const StyleCheckService &) = delete;

    // The five findings, or none when the manuscript has no prose leaf; kept
    // as the latest findings. `entityKeywords` are never counted as overused.
    // Errors of the store reach the caller and keep the previous findings.
    QList<StyleFinding> run(const QString &manuscriptId, const QSet<QString> &entityKeywords = {});

    // The latest findings; nothing before the first run.
    const std::optional<QList<StyleFinding>> &lastResults() const { return m_lastResults; }
    // The latest findings when they were found in this manuscript; nothing
    // otherwise, so a view of one book never shows another book's findings.
    std::optional<QList<StyleFinding>> lastResultsFor(const QString &manuscriptId) const;
    // Keeps the findings of a run made by another instance (one that read
    // the file away from the window) as this one's latest.
    void keepResults(const QString &manuscriptId, const QList<StyleFinding> &findings);
    // The store it reads, for a run over a connection of its own.
    DBHandler &database() const { return m_db; }

    // Counts the runs that completed, so a view can tell new findings apart.
    quint64 runCount() const { return m_runCount; }

    // The prose leaves of the manuscript in reading order, each prepared once.
    QList<Leaf> fetchLeaves(const QString &manuscriptId);
    // The five checks over prepared leaves (lower-case keywords).
    static QList<StyleFinding> checkLeaves(const QList<Leaf> &leaves, const QSet<QString> &keywords);

    static StyleFinding checkOverusedWords(const QList<Leaf> &leaves, const QSet<QString> &keywords);
    static StyleFinding checkPassiveVoice(const QList<Leaf> &leaves);
    static StyleFinding checkAdverbDensity(const QList<Leaf> &leaves);
    static StyleFinding checkDialogueAttribution(const QList<Leaf> &leaves);
    static StyleFinding checkRepeatedOpeners(const QList<Leaf> &leaves);

    // The prose's sentences: cut after ".", "!" or "?" at white space, trimmed, none empty.
    static QStringList splitSentences(const QString &prose);

private:
    void prepareSources(const QString &manuscriptId);

    DBHandler &m_db;
    std::optional<QList<StyleFinding>> m_lastResults;
    QString m_lastManuscriptId;
    quint64 m_runCount = 0;
    // What the text preparation consults, shared by every leaf of one run.
    std::unique_ptr<MergeTokenResolver> m_resolver;
    std::unique_ptr<CitationProcessor> m_citations;
};

} // namespace larkspan
