#pragma once

#include "services/analysis/severity.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// One row behind a style finding: a word, a verb group, or one prose leaf.
// A row with both a node id and a node type stands for one leaf, and the
// views that show it offer to go there.
struct StyleBreakdownItem {
    QString label;
    int count = 0;
    QString nodeId;
    QString nodeType;
    QStringList samples;

    bool isLeaf() const { return !nodeId.isEmpty() && !nodeType.isEmpty(); }
};

// The result of one style check: Ok, Warning or Error, a one-line
// headline, advice, and the rows behind it.
struct StyleFinding {
    QString category;
    Severity severity = Severity::Ok;
    QString headline;
    QString detail;
    QList<StyleBreakdownItem> breakdown;
};

} // namespace larkspan
