#pragma once

#include "services/analysis/insightcard.h"

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;
class NodeReferenceService;
class QueryService;
class ReportService;
class SettingsService;
class StyleCheckService;
class WritingSessionService;

// Turns what other services already compute into a fixed list of insight
// cards. Collects nothing of its own and keeps no state: every call asks its
// sources again. A card whose source fails says so with status "error",
// and the cause goes to the log.
class WritingCoachService {
public:
    static constexpr double FLESCH_EASE_MIN = 50.0;
    static constexpr double FLESCH_GRADE_MAX = 12.0;
    static constexpr double LONG_SENTENCE_PCT_MAX = 40.0;
    static constexpr double SHORT_SENTENCE_PCT_MAX = 60.0;
    static constexpr double CHAPTER_RATIO_MAX = 3.0;
    static constexpr int CHAPTER_MIN_WORDS = 100;
    static constexpr double VELOCITY_CHANGE_THRESHOLD = 0.1;

    // The optional services may be null: without a writing-session service
    // the daily goal and velocity cards are left out.
    struct Sources {
        ReportService &report;
        QueryService &query;
        SettingsService &settings;
        DBHandler &db;
        QString manuscriptId;
        WritingSessionService *writingSessions = nullptr;
        const StyleCheckService *styleCheck = nullptr;
        NodeReferenceService *references = nullptr;
    };

    explicit WritingCoachService(Sources sources);

    // The cards for one chapter, or the whole manuscript when none is given.
    // A daily goal or a session delta that cannot be read as a whole number
    // ends the analysis with InvalidValue.
    QList<InsightCard> analyse(const std::optional<QString> &chapterId = std::nullopt);

private:
    InsightCard readabilityCard(const std::optional<QString> &scope);
    InsightCard sentenceBalanceCard(const std::optional<QString> &scope);
    InsightCard repeatedPhrasesCard(const std::optional<QString> &scope);
    InsightCard entityCoverageCard(const std::optional<QString> &scope);
    InsightCard mergeTokenAdoptionCard(const std::optional<QString> &scope);
    InsightCard dataQualityCard();
    InsightCard nodeReferencesCard();
    InsightCard wordTargetCard(const std::optional<QString> &scope);
    InsightCard styleCheckCard();
    InsightCard dailyGoalCard();
    InsightCard chapterBalanceCard();
    InsightCard emptyStubsCard();
    InsightCard velocityTrendCard();
    InsightCard manuscriptSynopsisCard();
    InsightCard nodeDescriptionsCard(const std::optional<QString> &scope);

    Sources m;
};

} // namespace larkspan
