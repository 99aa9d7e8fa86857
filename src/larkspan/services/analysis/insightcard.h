#pragma once

#include "services/analysis/severity.h"

#include <QString>
#include <optional>

namespace larkspan {

// The parts of the manuscript report a coach card can point to; the report
// window names them.
enum class ReportSection { StatisticsReadability, SentenceBreakdown, RepeatedPhrases, EntityUsage, DataQuality,
                           WritingSessions };

// One verdict of the writing coach: Ok or Warning, or Error when its source
// could not be read; a headline, advice, and where the data behind it is
// shown.
struct InsightCard {
    QString category;
    Severity status = Severity::Ok;
    QString headline;
    QString detail;
    // The part of the report that shows the data; none for cards without one.
    std::optional<ReportSection> reportSection;
    // Set on the style check card: the coach offers the style check instead of the report.
    bool styleLink = false;
};

} // namespace larkspan
