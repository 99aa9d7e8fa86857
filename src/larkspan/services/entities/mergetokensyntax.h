#pragma once

// How a merge token is written: its whole form, style steps and kind-filter letters.
// Header-only and free of widgets: the resolver's rules as the window and the panels read them.

#include <QLatin1StringView>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <array>

namespace larkspan {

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

inline const QRegularExpression &mergeTokenRe() {
    static const QRegularExpression re{QString(MERGE_TOKEN_RE)};
    return re;
}

} // namespace larkspan
