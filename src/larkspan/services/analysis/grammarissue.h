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

// One rule LanguageTool may report, for the rules dialog.
struct GrammarRule {
    QString ruleId;
    QString category;
    QString description;
};

} // namespace larkspan
