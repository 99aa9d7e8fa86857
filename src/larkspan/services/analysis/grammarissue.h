#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

// One grammar finding. `offset` (within its paragraph of the checked text)
// and `paraKey` (that paragraph's first line, at most 60 characters) place it
// exactly; offset -1 and an empty key mean the paragraph holds tokens, so the
// editor searches for `matchText` instead.
struct GrammarIssue {
    QString message;
    QString category = QStringLiteral("Grammar");
    QString context;
    QStringList suggestions;
    QString location;
    QString firstNodeId;
    QString firstNodeType;
    QString matchText;
    QString ruleId;
    int offset = -1;
    int length = 0;
    QString paraKey;
};

// Passages (one node's text each) a check sent whose request failed, and
// why the first of them did, in the author's words.
struct GrammarCheckFailures {
    int checked = 0;
    int failed = 0;
    QString reason;

    // "2 of 5 passages could not be checked: <why>"; empty when none failed.
    QString describe() const {
        if (failed <= 0)
            return {};
        return QStringLiteral("%1 of %2 %3 could not be checked: %4")
            .arg(failed)
            .arg(checked)
            .arg(checked == 1 ? QStringLiteral("passage") : QStringLiteral("passages"), reason);
    }
};

// One rule LanguageTool may report, for the rules dialog.
struct GrammarRule {
    QString ruleId;
    QString category;
    QString description;
};

} // namespace larkspan
