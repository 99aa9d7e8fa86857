#pragma once

// Numbering and tables the main window shares with the editor, the panels and
// the exporters. Header-only and free of widgets, so any layer may include it.

#include <QLatin1StringView>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>
#include <utility>

namespace larkspan {

// Pages of the right-hand stack, in the order they are added.
inline constexpr int PANEL_DESC = 0;
inline constexpr int PANEL_ENTITIES = 1;
inline constexpr int PANEL_NOTES = 2;
inline constexpr int PANEL_STORYTIME = 3;
inline constexpr int PANEL_CITATIONS = 4;
inline constexpr int PANEL_IMAGES = 5;
inline constexpr int PANEL_BUILTIN_TOKENS = 6;
inline constexpr int PANEL_COUNT = 7;

// The pages F7 visits; Story Time is reached only through the timeline view.
inline constexpr std::array<int, 5> CYCLE_PANELS = {PANEL_DESC, PANEL_ENTITIES, PANEL_NOTES, PANEL_CITATIONS,
                                                    PANEL_IMAGES};

// Page index -> name of the window member holding that page's View entry.
inline const QList<std::pair<int, QLatin1StringView>> &panelActionByIndex() {
    static const QList<std::pair<int, QLatin1StringView>> table = {
        {PANEL_DESC, QLatin1StringView("rightPanelDescAction")},
        {PANEL_ENTITIES, QLatin1StringView("rightPanelEntitiesAction")},
        {PANEL_NOTES, QLatin1StringView("rightPanelNotesAction")},
        {PANEL_CITATIONS, QLatin1StringView("rightPanelCitationsAction")},
        {PANEL_IMAGES, QLatin1StringView("rightPanelImagesAction")},
        {PANEL_BUILTIN_TOKENS, QLatin1StringView("rightPanelBuiltinTokensAction")},
    };
    return table;
}

// Main views of the centre column; indices wrap modulo the count.
inline constexpr int MAIN_VIEW_CONTENT = 0;
inline constexpr int MAIN_VIEW_CORKBOARD = 1;
inline constexpr int MAIN_VIEW_TIMELINE = 2;
inline constexpr int MAIN_VIEW_RESEARCH = 3;
inline constexpr int MAIN_VIEW_COUNT = 4;

// Entity kind -> heading of its entity panel section, in display order.
inline const QList<std::pair<QString, QString>> &entitySectionLabels() {
    static const QList<std::pair<QString, QString>> table = {
        {QStringLiteral("location"), QStringLiteral("Locations")},
        {QStringLiteral("organisation"), QStringLiteral("Organisations / Factions")},
        {QStringLiteral("character"), QStringLiteral("Characters")},
        {QStringLiteral("item"), QStringLiteral("Items")},
        {QStringLiteral("concept"), QStringLiteral("Concepts")},
    };
    return table;
}
// The section heading of a kind; an unlisted kind shows its name in title case.
inline QString entitySectionLabel(const QString &kind) {
    for (const auto &[k, label] : entitySectionLabels())
        if (k == kind)
            return label;
    QString titled = kind.toLower();
    bool atWordStart = true;
    for (QChar &c : titled) {
        if (c.isLetter()) {
            if (atWordStart)
                c = c.toUpper();
            atWordStart = false;
        } else {
            atWordStart = true;
        }
    }
    return titled;
}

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

// Inline style of a resolved token or citation chip in the resolved view.
inline constexpr QLatin1StringView TOKEN_RESOLVED_SPAN(
    "background-color:#dbeafe;border-radius:2px;padding:0 2px;font-style:italic;");
inline constexpr QLatin1StringView TOKEN_RESOLVED_SPAN_DARK(
    "background-color:#1d4d6a;color:#ffffff;border-radius:2px;padding:0 2px;font-style:italic;");

// A whole merge token, without captures; the same text the resolver matches.
inline constexpr QLatin1StringView MERGE_TOKEN_RE(R"(<<\s*[A-Za-z0-9_]+(?:\s*:\s*[A-Za-z0-9_ ]+){0,3}\s*>>)");

// The order in which the cycle-token-style command steps a token's style.
inline const QStringList &tokenStyleCycle() {
    static const QStringList cycle = {QString(), QStringLiteral("proper"), QStringLiteral("capitalised"),
                                      QStringLiteral("upper"), QStringLiteral("lower")};
    return cycle;
}
// The style after `style` in the cycle; an unknown style counts as none.
inline QString nextTokenStyle(const QString &style) {
    const QStringList &cycle = tokenStyleCycle();
    const qsizetype at = cycle.indexOf(style.trimmed().toLower());
    return cycle.at(at < 0 ? 1 : (at + 1) % cycle.size());
}

// Token segments made of one of these letters filter by kind instead of styling.
inline constexpr std::array<QLatin1StringView, 4> TYPE_FILTER_LETTERS = {
    QLatin1StringView("c"), QLatin1StringView("i"), QLatin1StringView("l"), QLatin1StringView("o")};
// The entity kind of a filter letter; empty for anything else (concepts have none).
inline QString typeFilterKind(const QString &letter) {
    const QString l = letter.trimmed().toLower();
    if (l == QLatin1String("c"))
        return QStringLiteral("character");
    if (l == QLatin1String("l"))
        return QStringLiteral("location");
    if (l == QLatin1String("o"))
        return QStringLiteral("organisation");
    if (l == QLatin1String("i"))
        return QStringLiteral("item");
    return {};
}

// The first body start tag of the editor's HTML, and one pixel margin-top or
// margin-bottom declaration in it: the typewriter padding that must never
// reach the stored markup.
inline constexpr QLatin1StringView TW_BODY_TAG_RE(R"(<body\b[^>]*>)");
inline constexpr QLatin1StringView TW_BODY_MARGIN_RE(R"(\s*margin-(?:top|bottom)\s*:\s*-?[0-9.]+px\s*;?)");
inline const QRegularExpression &twBodyTagRe() {
    static const QRegularExpression re(QString(TW_BODY_TAG_RE), QRegularExpression::CaseInsensitiveOption |
                                                                    QRegularExpression::DotMatchesEverythingOption);
    return re;
}
inline const QRegularExpression &twBodyMarginRe() {
    static const QRegularExpression re(QString(TW_BODY_MARGIN_RE), QRegularExpression::CaseInsensitiveOption);
    return re;
}
// The editor's HTML without the typewriter padding: every pixel margin-top
// and margin-bottom declaration is removed from the first body tag only;
// paragraph margins stay.
inline QString stripTypewriterMargins(const QString &html) {
    const QRegularExpressionMatch tag = twBodyTagRe().match(html);
    if (!tag.hasMatch())
        return html;
    QString cleaned = tag.captured(0);
    cleaned.remove(twBodyMarginRe());
    QString result = html;
    result.replace(tag.capturedStart(0), tag.capturedLength(0), cleaned);
    return result;
}

inline const QRegularExpression &mergeTokenRe() {
    static const QRegularExpression re{QString(MERGE_TOKEN_RE)};
    return re;
}

} // namespace larkspan
