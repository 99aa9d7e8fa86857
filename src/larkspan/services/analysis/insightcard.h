#pragma once

#include "services/analysis/severity.h"

#include <QString>
#include <optional>

namespace larkspan {

// One verdict of the writing coach: Ok or Warning, or Error when its source
// could not be read; a headline, advice, and where the data behind it is
// shown.
struct InsightCard {
    QString category;
    Severity status = Severity::Ok;
    QString headline;
    QString detail;
    // The label of the report tab that shows the data; none for cards without one.
    std::optional<QString> reportTab;
    // Set on the style check card: the coach offers the style check instead of the report.
    bool styleLink = false;
};

} // namespace larkspan
