/*
 * Gives each severity two separate wordings, a key and a label, and turns a key back into its
 * value. The way back compares against severityKey() itself, so the two directions agree, but a
 * new enumerator also has to join the list that severityFromKey() walks.
 */
#include "services/analysis/severity.h"

namespace larkspan {

QString severityKey(Severity severity) {
    switch (severity) {
    case Severity::Ok:
        return QStringLiteral("ok");
    case Severity::Info:
        return QStringLiteral("info");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::ActionRequired:
        return QStringLiteral("action_required");
    }
    return {};
}

std::optional<Severity> severityFromKey(const QString &key) {
    for (Severity severity :
         {Severity::Ok, Severity::Info, Severity::Warning, Severity::Error, Severity::ActionRequired})
        if (severityKey(severity) == key)
            return severity;
    // The comparison is exact, so "Warning" with a capital ends here just as an unknown key does.
    return std::nullopt;
}

QString severityLabel(Severity severity) {
    switch (severity) {
    case Severity::Ok:
        return QStringLiteral("OK");
    case Severity::Info:
        return QStringLiteral("Info");
    case Severity::Warning:
        return QStringLiteral("Warning");
    case Severity::Error:
        return QStringLiteral("Error");
    case Severity::ActionRequired:
        return QStringLiteral("Action required");
    }
    return {};
}

} // namespace larkspan
