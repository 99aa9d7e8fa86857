#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// A render session of a Citation Style Language processor over one style file
// and one manuscript's entries map. The session remembers every citation
// rendered through it, so its reference list covers exactly those works.
class CiteprocSession {
public:
    virtual ~CiteprocSession() = default;

    // Modes: "parenthetical" (also for unknown modes), "narrative",
    // "author-only", "secondary" (the read source in `secondary_key`).
    virtual QString cite(const QStringList &keys, const std::optional<QString> &locator = std::nullopt,
                         const std::optional<QString> &prefix = std::nullopt,
                         const std::optional<QString> &suffix = std::nullopt,
                         const QString &mode = QStringLiteral("parenthetical"),
                         const std::optional<QString> &secondary_key = std::nullopt) = 0;

    // One text per reference-list entry in the style's order; "html" gives
    // HTML fragments, anything else plain text. Empty on any rendering error.
    virtual QStringList bibliography_entries(const QString &fmt = QStringLiteral("plain")) = 0;
};

} // namespace larkspan
