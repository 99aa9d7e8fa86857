#include "services/citations/citeprocsession.h"

#include "services/citations/cslstyles.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

CiteprocEngine &engineSlot() {
    static CiteprocEngine engine;
    return engine;
}

// The locator as a page: stripped, without its first page prefix.
QString pageOf(const QString &locator) {
    QString loc = stripSpace(locator);
    const QString lower = loc.toLower();
    for (const char *prefix : {"pages ", "page ", "pp. ", "pp.", "p. ", "p."}) {
        const QLatin1String p(prefix);
        if (lower.startsWith(p)) {
            loc = loc.mid(p.size());
            break;
        }
    }
    qsizetype start = 0;
    while (start < loc.size() && isSpaceChar(loc.at(start).unicode()))
        ++start;
    return loc.mid(start);
}

} // namespace

void setCiteprocEngine(CiteprocEngine engine) {
    citeprocAvailable = bool(engine);
    engineSlot() = std::move(engine);
}

const CiteprocEngine &citeprocEngine() { return engineSlot(); }

QString SplitCitation::narrative() const {
    QString out = author + QStringLiteral(" (") + year;
    if (!rest.isEmpty()) {
        qsizetype i = 0;
        while (i < rest.size() && (rest.at(i) == QLatin1Char(',') || rest.at(i) == QLatin1Char(' ')))
            ++i;
        out += QStringLiteral(", ") + rest.mid(i);
    }
    return out + QLatin1Char(')');
}

std::optional<SplitCitation> splitParenthetical(const QString &rendering) {
    static const QRegularExpression pattern =
        unicodeRegex(QStringLiteral("^\\(\\s*(?<author>.+?)[,\\s]+(?<year>\\d{4}[a-z]?)(?<rest>.*)\\)\\s*$"),
                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = pattern.match(stripSpace(rendering));
    if (!m.hasMatch())
        return std::nullopt;
    return SplitCitation{stripSpace(m.captured(QStringLiteral("author"))), m.captured(QStringLiteral("year")),
                         stripSpace(m.captured(QStringLiteral("rest")))};
}

QString withoutOuterParentheses(const QString &text) {
    const QString s = stripSpace(text);
    if (s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')')) && s.size() >= 2)
        return stripSpace(s.mid(1, s.size() - 2));
    return s;
}

QString CiteprocSession::citeOnce(const QStringList &keys, const std::optional<QString> &locator,
                                  const std::optional<QString> &prefix, const std::optional<QString> &suffix,
                                  bool remember) {
    QList<CiteItem> items;
    for (const QString &key : keys)
        if (!key.isEmpty())
            items.append({key, std::nullopt, std::nullopt, std::nullopt});
    // Locator, prefix and suffix belong to a citation of one work only.
    if (keys.size() == 1 && !items.isEmpty()) {
        if (locator)
            items.first().page = pageOf(*locator);
        items.first().prefix = prefix;
        items.first().suffix = suffix;
    }
    if (items.isEmpty())
        return {};
    try {
        return renderCitation(items, remember);
    } catch (const std::exception &e) {
        return QStringLiteral("[cite: ") + keys.join(QStringLiteral("; ")) + QStringLiteral(" \u2014 error: ") +
               QString::fromUtf8(e.what()) + QLatin1Char(']');
    }
}

QString CiteprocSession::cite(const QStringList &keys, const std::optional<QString> &locator,
                              const std::optional<QString> &prefix, const std::optional<QString> &suffix,
                              const QString &mode, const std::optional<QString> &secondaryKey) {
    if (mode == QLatin1String("secondary")) {
        const QString original = citeOnce(keys, std::nullopt, std::nullopt, std::nullopt, false);
        const QString read = citeOnce(secondaryKey ? QStringList{*secondaryKey} : QStringList{}, locator,
                                      std::nullopt, std::nullopt, true);
        if (original.isEmpty() || read.isEmpty())
            return original.isEmpty() ? read : original;
        return QLatin1Char('(') + withoutOuterParentheses(original) + QStringLiteral(", cited in ") +
               withoutOuterParentheses(read) + QLatin1Char(')');
    }
    const QString rendering = citeOnce(keys, locator, prefix, suffix, true);
    if (mode == QLatin1String("narrative")) {
        const auto split = splitParenthetical(rendering);
        return split ? split->narrative() : rendering;
    }
    if (mode == QLatin1String("author-only")) {
        const auto split = splitParenthetical(rendering);
        return split ? split->author : rendering;
    }
    return rendering;
}

} // namespace larkspan
