/*
 * Recognises a lone merge token and rewrites one with its style moved a step on. The text between
 * the brackets is split at colons, the parts are sorted into entity, field, filter and style, and
 * the token is built again around the result of nextTokenStyle.
 */
#include "gui/editor/tokenstylecycle.h"

#include "services/entities/mergetokensyntax.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace larkspan {

namespace {

bool isFilterLetter(const QString &part) {
    const QString lower = part.toLower();
    return std::any_of(TYPE_FILTER_LETTERS.begin(), TYPE_FILTER_LETTERS.end(),
                       [&lower](QLatin1StringView letter) { return lower == letter; });
}

} // namespace

bool TokenStyleCycle::isSingleMergeToken(const QString &text) {
    // The group keeps both anchors bound to the whole pattern, whatever alternatives it holds.
    static const QRegularExpression whole(QStringLiteral("\\A(?:") + QString(MERGE_TOKEN_RE) + QStringLiteral(")\\z"));
    return whole.match(text).hasMatch();
}

std::optional<QString> TokenStyleCycle::next(const QString &tokenText) {
    // Two opening and two closing characters are cut off unchecked, so shorter text cannot be a
    // token.
    if (tokenText.size() < 4)
        return std::nullopt;
    const QString inner = tokenText.mid(2, tokenText.size() - 4).trimmed();
    QStringList parts;
    qsizetype start = 0;
    // At most three cuts: a:b:c:d:e gives a, b, c and d:e.
    while (parts.size() < 3) {
        const qsizetype colon = inner.indexOf(QLatin1Char(':'), start);
        if (colon < 0)
            break;
        parts.append(inner.mid(start, colon - start));
        start = colon + 1;
    }
    parts.append(inner.mid(start));
    if (parts.size() < 2)
        return std::nullopt;
    const QString entity = parts.at(0).trimmed();
    const QString field = parts.at(1).trimmed();
    QString filter;
    QString style;
    if (parts.size() == 4) {
        if (isFilterLetter(parts.at(2).trimmed()))
            filter = parts.at(2).trimmed();
        style = parts.at(3).trimmed().toLower();
    } else if (parts.size() == 3) {
        // A lone third part can be either: a filter letter is kept as the filter, other text is
        // taken as the style.
        if (isFilterLetter(parts.at(2).trimmed()))
            filter = parts.at(2).trimmed();
        else
            style = parts.at(2).trimmed().toLower();
    }
    const QString nextStyle = nextTokenStyle(style);
    QString token = QStringLiteral("<<") + entity + QLatin1Char(':') + field;
    if (!filter.isEmpty())
        token += QLatin1Char(':') + filter;
    if (!nextStyle.isEmpty())
        token += QLatin1Char(':') + nextStyle;
    return token + QStringLiteral(">>");
}

} // namespace larkspan
