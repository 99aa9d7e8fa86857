#pragma once

#include "services/analysis/severity.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// One flagged item of a continuity finding; names a node to go to only when
// both the id and the type are set.
struct ContinuityBreakdownItem {
    QString label;
    QString nodeId;
    QString nodeType; // "manuscript", "chapter", "scene" or "section"

    bool namesNode() const { return !nodeId.isEmpty() && !nodeType.isEmpty(); }
    friend bool operator==(const ContinuityBreakdownItem &, const ContinuityBreakdownItem &) = default;
};

// What one continuity rule found in one run.
struct ContinuityFinding {
    QString category; // one of ContinuityService::ruleCategories()
    Severity severity = Severity::Ok; // Ok, Info or Warning
    QString headline;
    QString detail;
    QList<ContinuityBreakdownItem> breakdown;
    // What the rule could not use and why (a signature pattern that does not
    // compile or ran out of its matching budget), shown on the card.
    QStringList notes;
};

} // namespace larkspan
