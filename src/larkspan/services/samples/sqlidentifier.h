#pragma once

#include <QString>

namespace larkspan {

// A table or column name as SQL text: in double quotation marks, each one
// inside doubled. Names read from an imported file pass through here.
inline QString quotedIdentifier(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace larkspan
