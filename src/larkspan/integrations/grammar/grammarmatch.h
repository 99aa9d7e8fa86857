#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

// One hit of the grammar server, as it reports it: offsets and lengths in
// characters of the checked text.
struct GrammarMatch {
    int offset = 0;
    int errorLength = 0;
    QString message;
    QStringList replacements;
    QString context;
    QString matchedText;
    QString ruleId;
    QString category = QStringLiteral("Grammar");
};

} // namespace larkspan
