/*
 * Turns citation keys into the text shown in the manuscript and holds the slot for the engine that
 * builds render sessions. A call to cite goes through citeOnce, which builds the items and hands
 * them to the processor's virtual methods; cite then reshapes the answer for the narrative,
 * author-only and secondary modes. A processor that reports the parts of a citation is taken at
 * its word, and for others the split is read out of the rendered text. Calls change the session's
 * state, since each one registers a citation and numeric styles count in that order.
 */
#include "services/citations/citeprocsession.h"

#include "services/citations/cslstyles.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

// A local static is built on first use, so an engine can be registered even while other static
// objects are still being set up.
CiteprocEngine &engineSlot() {
    static CiteprocEngine engine;
    return engine;
}

// The locator as a page: stripped, without its first page prefix.
QString pageOf(const QString &locator) {
    // At most one prefix goes, in any letter case: "PP. 12-14" gives "12-14", while "chap. 3"
    // stays whole.
    QString loc = stripSpace(locator);
    const QString lower = loc.toLower();
    for (const char *prefix : {"pages ", "page ", "pp. ", "pp.", "p. ", "p."}) {
        const QLatin1String p(prefix);
        if (lower.startsWith(p)) {
            loc = loc.mid(p.size());
            break;
        }
    }
    // A prefix can leave blanks behind: "p.  5" with two spaces matches "p. " and leaves " 5",
    // which this loop trims to "5".
    qsizetype start = 0;
    while (start < loc.size() && isSpaceChar(loc.at(start).unicode()))
        ++start;
    return loc.mid(start);
}

} // namespace

void setCiteprocEngine(CiteprocEngine engine) {
    // The flag must be read off the engine before the move below, which leaves the parameter in an
    // unspecified state. An empty engine sets it to false.
    citeprocAvailable = bool(engine);
    engineSlot() = std::move(engine);
}

const CiteprocEngine &citeprocEngine() { return engineSlot(); }

// Rebuilds the citation with the author outside the parentheses. The rest still carries its own
// separator, so leading commas and spaces are skipped before a fresh ", " is added: "Smith",
// "2020" and ", 42" give "Smith (2020, 42)".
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
    // The author part is lazy and ends at the first comma or space that is followed by four
    // digits. "(Smith & Jones, 2020a, p. 4)" gives "Smith & Jones", "2020a" and ", p. 4"; "[1]"
    // and "(Smith n.d.)" do not match.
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

// Finds the longest known label at the start of the locator and returns it with the text after it.
// With no label the whole stripped locator counts as a page, so "12-14" gives ("page", "12-14").
LabelledLocator labelledLocator(const QString &locator) {
    // The English terms of the CSL locators: long, short and symbol forms,
    // singular and plural; a few common short forms besides.
    static const QList<QPair<QString, QStringList>> terms{
        {QStringLiteral("act"), {"act", "acts"}},
        {QStringLiteral("appendix"), {"appendix", "appendices", "app.", "apps."}},
        {QStringLiteral("article-locator"), {"article", "articles", "art.", "arts."}},
        {QStringLiteral("book"), {"book", "books", "bk.", "bks."}},
        {QStringLiteral("canon"), {"canon", "canons"}},
        {QStringLiteral("chapter"), {"chapter", "chapters", "chap.", "chaps.", "ch.", "chs."}},
        {QStringLiteral("column"), {"column", "columns", "col.", "cols."}},
        {QStringLiteral("elocation"), {"location", "locations", "loc.", "locs."}},
        {QStringLiteral("equation"), {"equation", "equations", "eq.", "eqs."}},
        {QStringLiteral("figure"), {"figure", "figures", "fig.", "figs."}},
        {QStringLiteral("folio"), {"folio", "folios", "fol.", "fols."}},
        {QStringLiteral("issue"), {"number", "numbers", "no.", "nos."}},
        {QStringLiteral("line"), {"line", "lines", "l.", "ll."}},
        {QStringLiteral("note"), {"note", "notes", "n.", "nn."}},
        {QStringLiteral("opus"), {"opus", "opera", "op.", "opp."}},
        {QStringLiteral("page"), {"page", "pages", "p.", "pp."}},
        {QStringLiteral("paragraph"), {"paragraph", "paragraphs", "para.", "paras.", "\u00B6\u00B6", "\u00B6"}},
        {QStringLiteral("part"), {"part", "parts", "pt.", "pts."}},
        {QStringLiteral("rule"), {"rule", "rules", "r.", "rr."}},
        {QStringLiteral("scene"), {"scene", "scenes", "sc.", "scs."}},
        {QStringLiteral("section"), {"section", "sections", "sec.", "secs.", "\u00A7\u00A7", "\u00A7"}},
        {QStringLiteral("sub-verbo"), {"sub verbo", "sub verbis", "s.v.", "s.vv."}},
        {QStringLiteral("supplement"), {"supplement", "supplements", "supp.", "supps."}},
        {QStringLiteral("table"), {"table", "tables", "tbl.", "tbls."}},
        {QStringLiteral("title-locator"), {"title", "titles", "tit.", "tits."}},
        {QStringLiteral("verse"), {"verse", "verses", "v.", "vv."}},
        {QStringLiteral("volume"), {"volume", "volumes", "vol.", "vols."}},
    };
    const QString loc = stripSpace(locator);
    // Same length as the locator, so a match's length cuts it too.
    const QString lower = loc.toLower();
    qsizetype bestLength = 0;
    QString bestLabel;
    for (const auto &[label, forms] : terms) {
        for (const QString &form : forms) {
            // Only a form longer than the best so far can win, so the order of the table does not
            // matter: for "§§ 4" the double sign beats the single one, and the value is "4" rather
            // than "§ 4".
            if (form.size() <= bestLength || !lower.startsWith(form))
                continue;
            // A word form must end at a word's end ("pages" is no "page" + "s"),
            // and a label needs a value after it.
            const QChar next = form.size() < lower.size() ? lower.at(form.size()) : QChar();
            // A form ending in a full stop may be followed directly by a letter, so "p.iv" gives
            // page "iv", while "action 5" is not taken as "act".
            if (next.isNull() || (form.back().isLetter() && next.isLetter()))
                continue;
            bestLength = form.size();
            bestLabel = label;
        }
    }
    if (bestLabel.isEmpty())
        return {QStringLiteral("page"), loc};
    const QString value = stripSpace(loc.mid(bestLength));
    if (value.isEmpty())
        return {QStringLiteral("page"), loc};
    return {bestLabel, value};
}

// Renders one citation and turns a failure into visible text instead of letting the exception out.
// Without a usable key it returns an empty rendering and never reaches the processor, so no number
// is used up.
CiteprocSession::Rendering CiteprocSession::citeOnce(const QStringList &keys, const std::optional<QString> &locator,
                                                     const std::optional<QString> &prefix,
                                                     const std::optional<QString> &suffix, bool remember,
                                                     bool withParts) {
    QList<CiteItem> items;
    // Empty keys are dropped here, but the test below also counts the keys as passed in: one real
    // key plus an empty one gives a single item without locator, prefix or suffix.
    for (const QString &key : keys)
        if (!key.isEmpty())
            items.append(CiteItem{key, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // Locator, prefix and suffix belong to a citation of one work only.
    if (keys.size() == 1 && !items.isEmpty()) {
        // Both forms are filled so that either kind of processor finds its own: "chap. 3" sets
        // page to "chap. 3", label to "chapter" and locator to "3".
        if (locator) {
            items.first().page = pageOf(*locator);
            const LabelledLocator labelled = labelledLocator(*locator);
            items.first().label = labelled.label;
            items.first().locator = labelled.value;
        }
        items.first().prefix = prefix;
        items.first().suffix = suffix;
    }
    if (items.isEmpty())
        return {};
    try {
        return renderCitationParts(items, remember, withParts);
    } catch (const std::exception &e) {
        // The message opens with "[" and is not marked as structured, so splitParenthetical finds
        // no match in it and cite returns it whole in the narrative and author-only modes too.
        Rendering failed;
        failed.text = QStringLiteral("[cite: ") + keys.join(QStringLiteral("; ")) + QStringLiteral(" \u2014 error: ") +
                      QString::fromUtf8(e.what()) + QLatin1Char(']');
        return failed;
    }
}

QString CiteprocSession::cite(const QStringList &keys, const std::optional<QString> &locator,
                              const std::optional<QString> &prefix, const std::optional<QString> &suffix,
                              const QString &mode, const std::optional<QString> &secondaryKey) {
    if (mode == QLatin1String("secondary")) {
        // The original is rendered first and not remembered: it takes its place in the numbering
        // but stays out of the reference list. The locator goes to the work actually read, and
        // prefix and suffix are not used in this mode.
        const QString original = citeOnce(keys, std::nullopt, std::nullopt, std::nullopt, false).text;
        const QString read = citeOnce(secondaryKey ? QStringList{*secondaryKey} : QStringList{}, locator,
                                      std::nullopt, std::nullopt, true).text;
        if (original.isEmpty() || read.isEmpty())
            return original.isEmpty() ? read : original;
        // Each side loses its own parentheses so that one pair encloses both: "(Smith 1990)" and
        // "(Jones 2020, 5)" give "(Smith 1990, cited in Jones 2020, 5)".
        return QLatin1Char('(') + withoutOuterParentheses(original) + QStringLiteral(", cited in ") +
               withoutOuterParentheses(read) + QLatin1Char(')');
    }
    const bool narrative = mode == QLatin1String("narrative");
    const bool split = narrative || mode == QLatin1String("author-only");
    const Rendering rendering = citeOnce(keys, locator, prefix, suffix, true, split);
    if (!split)
        return rendering.text;
    if (rendering.structured) {
        // An empty author means the processor could not split the citation, so the full rendering
        // stands in for the requested form.
        if (rendering.author.isEmpty())
            return rendering.text;
        return narrative ? rendering.author + QLatin1Char(' ') + rendering.rest : rendering.author;
    }
    // Reached when the processor gave no parts; text that does not fit the author and year pattern
    // is returned as rendered.
    const auto parts = splitParenthetical(rendering.text);
    if (!parts)
        return rendering.text;
    return narrative ? parts->narrative() : parts->author;
}

} // namespace larkspan
