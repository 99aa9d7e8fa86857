#pragma once

// The four node statuses: stored value, label and outline colour.
// Header-only and free of widgets: the window, the panels and the exporters read it.

#include <QLatin1StringView>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>

namespace larkspan {

// Node statuses in submenu order, with their labels and outline text colours.
struct NodeStatusInfo {
    QLatin1StringView status;
    QLatin1StringView label;
    QLatin1StringView colour;
};
inline constexpr std::array<NodeStatusInfo, 4> NODE_STATUSES = {{
    {QLatin1StringView("todo"), QLatin1StringView("To Do"), QLatin1StringView("#D32F2F")},
    {QLatin1StringView("draft"), QLatin1StringView("Draft"), QLatin1StringView("#F57C00")},
    {QLatin1StringView("revised"), QLatin1StringView("Revised"), QLatin1StringView("#1565C0")},
    {QLatin1StringView("final"), QLatin1StringView("Final"), QLatin1StringView("#2E7D32")},
}};
// Label and colour of a status; empty for a status outside the table.
inline QString nodeStatusLabel(const QString &status) {
    for (const auto &info : NODE_STATUSES)
        if (info.status == status)
            return info.label.toString();
    return {};
}
inline QString nodeStatusColour(const QString &status) {
    for (const auto &info : NODE_STATUSES)
        if (info.status == status)
            return info.colour.toString();
    return {};
}

} // namespace larkspan
