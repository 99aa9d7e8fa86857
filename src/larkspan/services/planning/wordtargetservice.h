#pragma once

#include "services/store/nodetype.h"

#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;
class QueryService;
class SettingsService;
class WritingSessionService;

// The texts of the status bar's two word-count labels: the counts of the
// current node and every level above it, each against its word target, and
// today's words against the daily goal. Chapter targets live in
// chapter_settings under "target_word_count"; the manuscript target and the
// daily goal are settings. The text builders are pure functions so the
// window only places their results.
class WordTargetService {
public:
    // The counts of one manuscript; without an id the texts are empty.
    WordTargetService(DBHandler &dbHandler, QueryService &queryService, SettingsService &settingsService,
                      WritingSessionService &writingSessionService, const QString &manuscriptId);

    static inline const QString COLOUR_REACHED = QStringLiteral("#2e7d32");
    static inline const QString COLOUR_NEAR = QStringLiteral("#e65100");
    static inline const QString COLOUR_FAR = QStringLiteral("#c62828");
    static inline const QString SEGMENT_SEPARATOR = QStringLiteral("&nbsp;&nbsp;|&nbsp;&nbsp;");

    // 12345 → "12,345"; negatives keep their "-".
    static QString formatCount(qint64 count);
    // A whole-number percentage, halves to the even neighbour.
    static QString formatPercent(double percent);
    // Green from the target up, orange from 80 % of it, else red.
    static QString targetColour(qint64 count, qint64 target);
    // One rich-text segment: "label: count words", or with a target above 0
    // the coloured "label: count / target words (p%)".
    static QString wordCountPart(const QString &label, qint64 count, qint64 target = 0);
    // The today label for a delta against a daily goal (0 or less: no goal).
    static QString todayWordsPart(qint64 delta, qint64 goal);

    // 0 when the chapter has no target, an unreadable one or the read fails.
    int getChapterTarget(const QString &chapterId);
    // Stores the target as decimal text; 0 reads back as no target.
    void setChapterTarget(const QString &chapterId, int target);
    int manuscriptTarget() const;
    // Stores the manuscript setting "target_word_count"; 0 means no target.
    void setManuscriptTarget(int target);
    int dailyGoal() const;

    struct StatusTexts {
        QString wordCountText;
        QString todayWordsText;
        friend bool operator==(const StatusTexts &, const StatusTexts &) = default;
    };
    // Both label texts for the current node; both empty without a
    // manuscript or current node, or when anything on the way fails.
    StatusTexts statusTexts(const std::optional<NodeType> &nodeType, const std::optional<QString> &nodeId);
    // The today label for the manuscript's current count; empty without a
    // manuscript or without today's baseline.
    QString todayWordsText(qint64 manuscriptCount);

private:
    QString specialChaptersSegment();

    DBHandler &m_dbHandler;
    QueryService &m_queryService;
    SettingsService &m_settingsService;
    WritingSessionService &m_writingSessionService;
    QString m_manuscriptId;
};

} // namespace larkspan
