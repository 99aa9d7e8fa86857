#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

class CitationProcessor;
class DBHandler;
class MergeTokenResolver;
class SpellCheckService;

// One distinct misspelt word of a scan.
struct SpellingIssue {
    // Normalised and lower-cased: "Teh" and "teh" are one issue.
    QString word;
    int count = 0;
    // The location labels of the nodes it occurs in, each once, first met first.
    QStringList locations;
    // At most 5, asked once for the lower-case word.
    QStringList suggestions;
    QString firstNodeId;
    // "chapter", "scene" or "section".
    QString firstNodeType;
};

// Every misspelt word of the book, or of one chapter, as a reader sees the
// prose: citations rendered, merge tokens resolved, other tokens blanked.
// Whether a word is wrong, and what to offer, is the spelling service's call.
class SpellReportService {
public:
    SpellReportService(DBHandler &dbHandler, QString manuscriptId, SpellCheckService &spellCheck);
    ~SpellReportService();
    SpellReportService(const SpellReportService &) = delete;
    SpellReportService &operator=(const SpellReportService &) = delete;

    // Sorted by word. Chapters go by position alone (front and back matter
    // interleave by number), each followed by its scenes, each scene by its
    // sections. A chapter id that names no chapter gives nothing. Database
    // errors reach the caller. `step` is called before each node is read
    // (what it raises ends the scan).
    QList<SpellingIssue> scan(const std::optional<QString> &chapterId = std::nullopt,
                              const std::function<void()> &step = {});

private:
    QString nodeText(const QString &markup, const QString &nodeId);

    DBHandler &m_db;
    QString m_manuscriptId;
    SpellCheckService &m_spellCheck;
    // Made at the first scan and kept: later scans read the same bibliography and node order.
    std::unique_ptr<MergeTokenResolver> m_resolver;
    std::unique_ptr<CitationProcessor> m_citations;
};

} // namespace larkspan
