#pragma once

// Numbering and tables the main window shares with the editor and the panels.
// The tables the exporters read too live in the core and are included here.

#include <QLatin1StringView>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>
#include <utility>

#include "services/entities/mergetokensyntax.h"
#include "services/structure/nodestatuses.h"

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

// Inline style of a resolved token or citation chip in the resolved view.
inline constexpr QLatin1StringView TOKEN_RESOLVED_SPAN(
    "background-color:#dbeafe;border-radius:2px;padding:0 2px;font-style:italic;");
inline constexpr QLatin1StringView TOKEN_RESOLVED_SPAN_DARK(
    "background-color:#1d4d6a;color:#ffffff;border-radius:2px;padding:0 2px;font-style:italic;");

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

} // namespace larkspan
