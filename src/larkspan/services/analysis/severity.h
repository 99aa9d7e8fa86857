#pragma once

#include <QString>
#include <optional>

namespace larkspan {

// How serious one result of an analysis is: a style check, a continuity
// rule, a writing-coach card, an entity's completeness, a health section.
// Each analysis uses the values that fit it; they sort from Ok up.
enum class Severity { Ok, Info, Warning, Error, ActionRequired };

// The token a severity is kept and compared under outside the program's
// memory ("ok", "info", "warning", "error", "action_required").
QString severityKey(Severity severity);
std::optional<Severity> severityFromKey(const QString &key);

// The word the author reads for it: "OK", "Info", "Warning", "Error",
// "Action required".
QString severityLabel(Severity severity);

// The worse of two.
inline Severity worseOf(Severity a, Severity b) { return int(a) >= int(b) ? a : b; }

} // namespace larkspan
