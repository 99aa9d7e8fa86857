/*
 * Turns CSL-JSON items into in-text citations and reference list entries in the styles Chicago,
 * APA, MLA and Harvard. The in-text functions share authorLabel for the names and yearOrNd for the
 * date, and put brackets round the result. formatReference instead builds a list of runs, pieces
 * of text marked italic or plain, which renderRuns then writes as HTML, Markdown or plain text.
 * Missing fields read as empty text and their punctuation is mostly left out with them. No state
 * is kept between calls; referenceSortKey and headingForStyle supply the order and the title of a
 * reference list.
 */
#include "services/citations/citationformatter.h"

#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <cmath>

namespace larkspan {

namespace {

// A name that is not split into parts, a CSL literal, is held in family with given left empty.
struct Name {
    QString family;
    QString given;
};

// A missing field, a null and an item that is not an object all give the same empty text, so
// callers test only for emptiness.
QString fieldText(const CslItem &csl, const char *field) {
    if (!csl.is_object())
        return {};
    const auto it = csl.find(field);
    if (it == csl.end())
        return {};
    return stripSpace(cslValueText(*it));
}

// The literal counts only when there is no family. Elements without any text are skipped, so every
// Name returned has at least one part filled.
QList<Name> namesOfRole(const CslItem &csl, const char *role) {
    QList<Name> out;
    if (!csl.is_object())
        return out;
    const auto it = csl.find(role);
    if (it == csl.end() || !it->is_array())
        return out;
    for (const auto &element : *it) {
        if (!element.is_object())
            continue;
        const QString family = fieldText(element, "family");
        const QString given = fieldText(element, "given");
        const QString literal = fieldText(element, "literal");
        if (!literal.isEmpty() && family.isEmpty())
            out.append({literal, QString()});
        else if (!family.isEmpty() || !given.isEmpty())
            out.append({family, given});
    }
    return out;
}

// Editors stand in only when no usable author is left, and nothing in the result tells that they
// are editors.
QList<Name> namesOf(const CslItem &csl) {
    QList<Name> names = namesOfRole(csl, "author");
    if (names.isEmpty())
        names = namesOfRole(csl, "editor");
    return names;
}

// The first date-parts element of a date field, when there is a non-empty one.
const OrderedJson *firstDateParts(const CslItem &csl, const char *field) {
    // For "date-parts": [[2020, 5, 3]] the result points to [2020, 5, 3] inside the item, so it
    // must not outlive the item. It is never empty, and callers read element 0 without checking.
    if (!csl.is_object())
        return nullptr;
    const auto it = csl.find(field);
    if (it == csl.end() || !it->is_object())
        return nullptr;
    const auto parts = it->find("date-parts");
    if (parts == it->end() || !parts->is_array() || parts->empty())
        return nullptr;
    const OrderedJson &first = (*parts)[0];
    if (!first.is_array() || first.empty())
        return nullptr;
    return &first;
}

// Without usable date-parts the whole raw text stands for the year: "raw": "c. 1890" gives "c.
// 1890".
QString yearOf(const CslItem &csl) {
    if (const OrderedJson *parts = firstDateParts(csl, "issued"))
        return cslValueText((*parts)[0]);
    if (csl.is_object()) {
        const auto it = csl.find("issued");
        if (it != csl.end() && it->is_object() && it->contains("raw"))
            return stripSpace(cslValueText((*it)["raw"]));
    }
    return {};
}

// The piece must not be empty, as its first character is read unchecked. A surrogate pair is taken
// whole, so a letter stored in two units is not cut in half.
QString upperFirstChar(const QString &piece) {
    const qsizetype first = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
    return toUpperFull(piece.left(first));
}

// "J.R. Ronald" gives "J. R. R.", since periods part names just as spaces do. A hyphen does not,
// so "Jean-Paul" gives "J.". A given name made only of periods gives empty text, which the callers
// check for.
QString initialsOf(const QString &given) {
    QString spaced = given;
    spaced.replace(QLatin1Char('.'), QLatin1Char(' '));
    QStringList out;
    for (const QString &piece : splitOnSpace(spaced))
        out.append(upperFirstChar(piece) + QLatin1Char('.'));
    return out.join(QLatin1Char(' '));
}

// Indexed by month minus 1. The names are English whatever the locale.
const char *const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// 5 and 5.0 both give 5, while 5.5 and the string "5" give nothing.
std::optional<qint64> wholeNumber(const OrderedJson &v) {
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float()) {
        // A float outside qint64's range (1e300, from a hand-made or a
        // peer's item) has no whole value here; converting it would be
        // undefined.
        const double d = v.get<double>();
        // The lower bound is a valid qint64 but the upper one is already one too large, hence >=
        // and <. NaN fails the comparisons and is refused too.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
            return qint64(d);
    }
    return std::nullopt;
}

// [2024, 3, 5] gives "5 March 2024" and [2024, 3] gives "March 2024". Month 0 stands for unknown:
// with a month outside 1 to 12 the year is given alone, even when a day is present.
QString accessDate(const CslItem &csl) {
    const OrderedJson *parts = firstDateParts(csl, "accessed");
    if (!parts)
        return {};
    const QString year = cslValueText((*parts)[0]);
    qint64 month = 0;
    std::optional<qint64> day;
    if (parts->size() > 1) {
        month = wholeNumber((*parts)[1]).value_or(0);
        if (month < 1 || month > 12)
            month = 0;
    }
    if (parts->size() > 2)
        day = wholeNumber((*parts)[2]);
    if (!year.isEmpty() && month && day)
        return QStringLiteral("%1 %2 %3").arg(*day).arg(QLatin1String(MONTHS[month - 1]), year);
    if (!year.isEmpty() && month)
        return QStringLiteral("%1 %2").arg(QLatin1String(MONTHS[month - 1]), year);
    return year;
}

QString withoutPagePrefix(const QString &locator) {
    const QString lower = locator.toLower();
    // "pages" has to come before "page", or "pages 3" would leave "s 3". The match ignores case
    // but the cut is made in the original text; a locator such as "ch. 3" passes unchanged.
    for (const char *prefix : {"pp.", "p.", "pages", "page"}) {
        const QLatin1String p(prefix);
        if (lower.startsWith(p))
            return stripSpace(locator.mid(p.size()));
    }
    return locator;
}

bool beginsWithLetter(const QString &text) {
    if (text.isEmpty())
        return false;
    // Joins a surrogate pair first, because half of one is not a letter.
    const char32_t c = text.at(0).isHighSurrogate() && text.size() > 1
                           ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                           : char32_t(text.at(0).unicode());
    return QChar::isLetter(c);
}

// The number of names from which a label is shortened to "et al.": three authors are still written
// out in Chicago and Harvard, but no longer in the other styles.
int etalThreshold(const QString &style) {
    if (style == CHICAGO || style == HARVARD)
        return 4;
    return 3;
}

QString effectiveNameFormat(const QString &fmt) { return validNameFormats().contains(fmt) ? fmt : QStringLiteral("last"); }

// For the family Smith and the given name Jane Ann, "full" gives "Jane Ann Smith", "last-first"
// gives "Smith, Jane Ann", "initials" gives "J. A. Smith" and any other format "Smith". Without a
// given name the family stands alone in every format.
QString renderName(const Name &name, const QString &fmt) {
    if (name.family.isEmpty() && name.given.isEmpty())
        return {};
    if (name.given.isEmpty())
        return name.family;
    QString out;
    if (fmt == QLatin1String("full")) {
        out = name.given + QLatin1Char(' ') + name.family;
    } else if (fmt == QLatin1String("last-first")) {
        out = name.family + QStringLiteral(", ") + name.given;
    } else if (fmt == QLatin1String("initials")) {
        const QString initials = initialsOf(name.given);
        out = initials.isEmpty() ? name.family : initials + QLatin1Char(' ') + name.family;
    } else {
        out = name.family.isEmpty() ? name.given : name.family;
    }
    return stripSpace(out);
}

// An item without names is cited by its title, and by "Anon." when that is missing too. Two names
// give "Smith & Lee" in APA and "Smith and Lee" elsewhere, unless forceEtal shortens them to
// "Smith et al.".
QString authorLabel(const CslItem &csl, const QString &style, const QString &nameFormat, bool forceEtal) {
    const QString fmt = effectiveNameFormat(nameFormat);
    const QList<Name> names = namesOf(csl);
    const QString title = fieldText(csl, "title");
    const QString fallback = title.isEmpty() ? QStringLiteral("Anon.") : title;
    if (names.isEmpty())
        return fallback;
    const bool etal = forceEtal || names.size() >= etalThreshold(style);
    // The size is tested again because forceEtal can ask for shortening on a single name, which
    // must stay as it is.
    if (etal && names.size() >= 2) {
        const QString first = renderName(names.first(), fmt);
        return first.isEmpty() ? QStringLiteral("et al.") : first + QStringLiteral(" et al.");
    }
    if (names.size() == 1) {
        const QString one = renderName(names.first(), fmt);
        return one.isEmpty() ? fallback : one;
    }
    // The comma inside a "last-first" name would blur with the commas between names, so lists fall
    // back to the family name. A single name and the one before "et al." keep the format.
    const QString listFmt = fmt == QLatin1String("last-first") ? QStringLiteral("last") : fmt;
    QStringList rendered;
    for (const Name &n : names) {
        const QString r = renderName(n, listFmt);
        if (!r.isEmpty())
            rendered.append(r);
    }
    if (rendered.isEmpty())
        return QStringLiteral("Anon.");
    if (rendered.size() == 1)
        return rendered.first();
    const QString joiner = style == APA ? QStringLiteral("&") : QStringLiteral("and");
    if (rendered.size() == 2)
        return rendered[0] + QLatin1Char(' ') + joiner + QLatin1Char(' ') + rendered[1];
    const QString head = rendered.mid(0, rendered.size() - 1).join(QStringLiteral(", "));
    // Only three names in Chicago or Harvard get this far, as the other styles shorten from three
    // on. Chicago gives "Smith, Lee, and Wu", Harvard "Smith, Lee and Wu".
    const QString comma = style == HARVARD ? QString() : QStringLiteral(",");
    return head + comma + QLatin1Char(' ') + joiner + QLatin1Char(' ') + rendered.last();
}

// For in-text forms only; formatReference calls yearOf itself and leaves a missing year out.
QString yearOrNd(const CslItem &csl) {
    const QString y = yearOf(csl);
    return y.isEmpty() ? QStringLiteral("n.d.") : y;
}

// APA and Harvard write a locator that does not begin with a letter as a page.
QString apaLocator(const QString &locator) {
    // "12" becomes "p. 12", while "ch. 3" and "pp. 12-14" stay as they are.
    return beginsWithLetter(locator) ? locator : QStringLiteral("p. ") + locator;
}

// For Smith, 2020 and locator 12 this gives "Smith, 2020, p. 12" in APA and Harvard, "Smith 12" in
// MLA and "Smith 2020, 12" otherwise. The brackets are left to the callers, because some of them
// put several of these texts into one pair.
QString innerText(const CslItem &csl, const QString &style, const QString &locator, const QString &nameFormat,
                  bool forceEtal) {
    const QString a = authorLabel(csl, style, nameFormat, forceEtal);
    const QString y = yearOrNd(csl);
    if (style == APA || style == HARVARD)
        return locator.isEmpty() ? a + QStringLiteral(", ") + y : a + QStringLiteral(", ") + y + QStringLiteral(", ") + apaLocator(locator);
    if (style == MLA) {
        // MLA shows no year, and the page stands without "p." or "pp.".
        const QString p = withoutPagePrefix(locator);
        return p.isEmpty() ? a : a + QLatin1Char(' ') + p;
    }
    return locator.isEmpty() ? a + QLatin1Char(' ') + y : a + QLatin1Char(' ') + y + QStringLiteral(", ") + locator;
}

// A locator that is absent and one made only of blanks become the same empty text, so the
// formatting code has one case to test.
QString locatorText(const std::optional<QString> &locator) { return locator ? stripSpace(*locator) : QString(); }

bool isEmptyItem(const CslItem &csl) { return csl.is_null() || (csl.is_object() && csl.empty()); }

// Compares two texts by code point (UTF-16 order differs above the surrogates).
int compareCodePoints(const QString &a, const QString &b) {
    const QList<uint> ua = a.toUcs4(), ub = b.toUcs4();
    const qsizetype n = std::min(ua.size(), ub.size());
    for (qsizetype i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    // When one text begins with the whole of the other, the shorter sorts first: Smith before
    // Smithson.
    return ua.size() == ub.size() ? 0 : (ua.size() < ub.size() ? -1 : 1);
}

// Lists every name; nothing is shortened here. Jane Smith and Adam Lee give "Smith, J., & Lee, A."
// in APA, "Smith, J. and Lee, A." in Harvard and "Smith, Jane, and Adam Lee" in Chicago and MLA,
// where only the first name is turned round.
QString referenceAuthorList(const QList<Name> &names, const QString &style) {
    QStringList parts;
    const bool initialsStyle = style == APA || style == HARVARD;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const Name &n = names[i];
        if (n.family.isEmpty()) {
            parts.append(n.given);
            continue;
        }
        if (n.given.isEmpty()) {
            parts.append(n.family);
            continue;
        }
        if (initialsStyle) {
            const QString initials = initialsOf(n.given);
            parts.append(initials.isEmpty() ? n.family : n.family + QStringLiteral(", ") + initials);
        } else if (i == 0) {
            parts.append(n.family + QStringLiteral(", ") + n.given);
        } else {
            parts.append(n.given + QLatin1Char(' ') + n.family);
        }
    }
    // Also covers an empty list, for which value(0) gives empty text where first() would not be
    // allowed.
    if (parts.size() <= 1)
        return parts.value(0);
    const QString head = parts.mid(0, parts.size() - 1).join(QStringLiteral(", "));
    if (style == APA)
        return head + QStringLiteral(", & ") + parts.last();
    if (style == HARVARD)
        return head + QStringLiteral(" and ") + parts.last();
    return head + QStringLiteral(", and ") + parts.last();
}

// Collects the runs of one reference in order. Empty texts are dropped, so a field can be passed
// without a check when no punctuation depends on it.
class RunBuilder {
public:
    void plain(const QString &text) {
        if (!text.isEmpty())
            runs.append({text, false});
    }
    void italic(const QString &text) {
        if (!text.isEmpty())
            runs.append({text, true});
    }
    CitationRuns runs;
};

} // namespace

const QStringList &validStyles() {
    static const QStringList styles{CHICAGO, APA, MLA, HARVARD};
    return styles;
}

const QStringList &validNameFormats() {
    static const QStringList formats{QStringLiteral("last"), QStringLiteral("initials"), QStringLiteral("full"),
                                     QStringLiteral("last-first")};
    return formats;
}

// Strings come without the quotes that dump would add, and 2020 gives the same text whether it is
// stored as a number or a string. Floats, arrays and objects fall through to their JSON text, so
// 2020.0 stays "2020.0".
QString cslValueText(const OrderedJson &value) {
    switch (value.type()) {
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::discarded:
        return {};
    case OrderedJson::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case OrderedJson::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case OrderedJson::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // Kept apart from the signed case, because a value above the range of qint64 would come out
    // negative there.
    case OrderedJson::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    default:
        return QString::fromStdString(value.dump());
    }
}

// Years are compared as text, which agrees with their numeric order as long as they have equally
// many digits. Under the same name, an item without a year comes before the dated ones.
bool ReferenceSortKey::operator<(const ReferenceSortKey &other) const {
    if (int c = compareCodePoints(name, other.name))
        return c < 0;
    if (int c = compareCodePoints(year, other.year))
        return c < 0;
    return compareCodePoints(title, other.title) < 0;
}

// In narrative form the name stands outside the brackets: "Smith (2020, p. 12)" in APA, "Smith
// (12)" in MLA and "Smith (2020, 12)" in Chicago. Otherwise the whole text of innerText is
// bracketed.
QString formatIntext(const CslItem &csl, const QString &style, const std::optional<QString> &locator, bool narrative,
                      const QString &nameFormat, bool forceEtal) {
    const QString loc = locatorText(locator);
    if (!narrative)
        return QLatin1Char('(') + innerText(csl, style, loc, nameFormat, forceEtal) + QLatin1Char(')');
    const QString a = authorLabel(csl, style, nameFormat, forceEtal);
    if (style == MLA) {
        const QString p = withoutPagePrefix(loc);
        return p.isEmpty() ? a : a + QStringLiteral(" (") + p + QLatin1Char(')');
    }
    QString out = a + QStringLiteral(" (") + yearOrNd(csl);
    if (!loc.isEmpty())
        out += QStringLiteral(", ") + ((style == APA || style == HARVARD) ? apaLocator(loc) : loc);
    return out + QLatin1Char(')');
}

// Keeps the order of the list, as in "(Smith, 2020; Lee, 2019)" for APA. Empty items are skipped,
// and when none is left the result is empty text, not a bare pair of brackets.
QString formatIntextMulti(const QList<CslItem> &csls, const QString &style) {
    QStringList inner;
    for (const CslItem &csl : csls) {
        if (isEmptyItem(csl))
            continue;
        inner.append(innerText(csl, style, QString(), QStringLiteral("last"), false));
    }
    if (inner.isEmpty())
        return {};
    return QLatin1Char('(') + inner.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// The locator goes with the work that was read, not with the original: "(Lee, 1950, cited in
// Smith, 2020, p. 12)" in APA.
QString formatSecondary(const CslItem &originalCsl, const CslItem &readCsl, const QString &style,
                         const std::optional<QString> &locator) {
    return QLatin1Char('(') + innerText(originalCsl, style, QString(), QStringLiteral("last"), false) +
           QStringLiteral(", cited in ") +
           innerText(readCsl, style, locatorText(locator), QStringLiteral("last"), false) + QLatin1Char(')');
}

QString formatAuthorname(const CslItem &csl, const QString &style, const QString &nameFormat, bool forceEtal) {
    return authorLabel(csl, style, nameFormat, forceEtal);
}

CitationRuns formatReference(const CslItem &csl, const QString &requestedStyle) {
    // An unknown style becomes Chicago here, so the last branch below handles Chicago alone.
    const QString style = validStyles().contains(requestedStyle) ? requestedStyle : CHICAGO;
    const QList<Name> names = namesOf(csl);
    const QString list = referenceAuthorList(names, style);
    const QString t = fieldText(csl, "title");
    const QString c = fieldText(csl, "container-title");
    const QString v = fieldText(csl, "volume");
    const QString i = fieldText(csl, "issue");
    const QString pg = fieldText(csl, "page");
    const QString p = fieldText(csl, "publisher");
    const QString pl = fieldText(csl, "publisher-place");
    QString u = fieldText(csl, "URL");
    if (u.isEmpty())
        u = fieldText(csl, "url");
    const QString y = yearOf(csl);
    // Everything with a container title is set like an article unless its type is "book". A
    // chapter therefore gets an italic container and a plain title, and its publisher is not
    // printed.
    const bool article = !c.isEmpty() && fieldText(csl, "type") != QLatin1String("book");

    QString segment;
    // A list that ends in an initial already has its period: "Smith, J." gets only a space, while
    // "Smith, Jane" gets a period and a space.
    if (!list.isEmpty())
        segment = list + (list.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". "));

    RunBuilder r;
    // An article reads "Smith, J. (2020). Title. Journal, 12(3), 45-50. " followed by the URL,
    // with Journal in italics. For other works the title is italic and the publisher follows it.
    if (style == APA) {
        r.plain(segment);
        if (!y.isEmpty())
            r.plain(QLatin1Char('(') + y + QStringLiteral("). "));
        if (article) {
            if (!t.isEmpty())
                r.plain(t + QStringLiteral(". "));
            r.italic(c);
            if (!v.isEmpty())
                r.plain(QStringLiteral(", ") + v);
            if (!i.isEmpty())
                r.plain(QLatin1Char('(') + i + QLatin1Char(')'));
            if (!pg.isEmpty())
                r.plain(QStringLiteral(", ") + pg);
            r.plain(QStringLiteral(". "));
        } else {
            if (!t.isEmpty()) {
                r.italic(t);
                r.plain(QStringLiteral(". "));
            }
            if (!p.isEmpty())
                r.plain(p + QStringLiteral(". "));
        }
        r.plain(u);
    } else if (style == HARVARD) {
        // Uses the list itself instead of segment, since Harvard puts no period before the year:
        // "Smith, J. (2020) 'Title', Journal, 12(3), pp. 45-50."
        if (!list.isEmpty())
            r.plain(list + QLatin1Char(' '));
        if (!y.isEmpty())
            r.plain(QLatin1Char('(') + y + QStringLiteral(") "));
        if (article) {
            if (!t.isEmpty())
                r.plain(QLatin1Char('\'') + t + QStringLiteral("', "));
            r.italic(c);
            if (!v.isEmpty())
                r.plain(QStringLiteral(", ") + v);
            if (!i.isEmpty())
                r.plain(QLatin1Char('(') + i + QLatin1Char(')'));
            if (!pg.isEmpty())
                r.plain(QStringLiteral(", pp. ") + pg);
            r.plain(QStringLiteral("."));
        } else {
            if (!t.isEmpty()) {
                r.italic(t);
                r.plain(QStringLiteral(". "));
            }
            // The place is printed only together with a publisher, as in "London: Press."; a place
            // alone is left out.
            if (!pl.isEmpty() && !p.isEmpty())
                r.plain(pl + QStringLiteral(": ") + p + QLatin1Char('.'));
            else if (!p.isEmpty())
                r.plain(p + QLatin1Char('.'));
        }
        if (!u.isEmpty()) {
            r.plain(QStringLiteral(" Available at: ") + u);
            const QString acc = accessDate(csl);
            // The plus signs bind tighter than the conditional, so the closing bracket belongs to
            // the second choice only. With an access date the entry ends in " (Accessed: 5 March
            // 2024).", without one in a period.
            r.plain(acc.isEmpty() ? QStringLiteral(".") : QStringLiteral(" (Accessed: ") + acc + QStringLiteral(")."));
        }
    } else if (style == MLA) {
        // An article reads “Smith, Jane. “Title.” Journal, vol. 12, no. 3, 2020, pp. 45-50.” The
        // year stands among the elements after the container instead of following the names.
        r.plain(segment);
        if (article) {
            if (!t.isEmpty())
                r.plain(QStringLiteral("\u201C") + t + QStringLiteral(".\u201D "));
            // Elements separated by ", " and closed by "."; the container is italic.
            bool first = true;
            auto element = [&](const QString &text, bool italic) {
                if (text.isEmpty())
                    return;
                if (!first)
                    r.plain(QStringLiteral(", "));
                italic ? r.italic(text) : r.plain(text);
                // Cleared only once something has been written, so a skipped element leaves no
                // stray comma: without an issue, "vol. 12" is followed directly by the year.
                first = false;
            };
            element(c, true);
            element(v.isEmpty() ? QString() : QStringLiteral("vol. ") + v, false);
            element(i.isEmpty() ? QString() : QStringLiteral("no. ") + i, false);
            element(y, false);
            element(pg.isEmpty() ? QString() : QStringLiteral("pp. ") + pg, false);
            if (!first)
                r.plain(QStringLiteral("."));
        } else {
            if (!t.isEmpty()) {
                r.italic(t);
                r.plain(QStringLiteral(". "));
            }
            // Publisher and year share one closing period, as in "Press, 2020.", whichever of the
            // two is present.
            QStringList elements;
            if (!p.isEmpty())
                elements.append(p);
            if (!y.isEmpty())
                elements.append(y);
            if (!elements.isEmpty())
                r.plain(elements.join(QStringLiteral(", ")) + QLatin1Char('.'));
        }
        if (!u.isEmpty())
            r.plain(QLatin1Char(' ') + u);
    } else {
        // An article reads “Smith, Jane. 2020. “Title.” Journal 12 (3): 45-50. ” and then the URL.
        // The parts carry their own trailing spaces, so the next one can be added without knowing
        // which came before.
        r.plain(segment);
        if (!y.isEmpty())
            r.plain(y + QStringLiteral(". "));
        if (article) {
            if (!t.isEmpty())
                r.plain(QStringLiteral("\u201C") + t + QStringLiteral(".\u201D "));
            r.italic(c);
            if (!v.isEmpty())
                r.plain(QLatin1Char(' ') + v);
            if (!i.isEmpty())
                r.plain(QStringLiteral(" (") + i + QLatin1Char(')'));
            if (!pg.isEmpty())
                r.plain(QStringLiteral(": ") + pg);
            r.plain(QStringLiteral(". "));
        } else {
            if (!t.isEmpty()) {
                r.italic(t);
                r.plain(QStringLiteral(". "));
            }
            if (!pl.isEmpty() && !p.isEmpty())
                r.plain(pl + QStringLiteral(": ") + p + QStringLiteral(". "));
            else if (!p.isEmpty())
                r.plain(p + QStringLiteral(". "));
        }
        r.plain(u);
    }
    return r.runs;
}

// Any format other than "html" and "markdown" gives the bare text, without a sign of the italics.
QString renderRuns(const CitationRuns &runs, const QString &fmt) {
    QString out;
    for (const CitationRun &run : runs) {
        if (fmt == QLatin1String("html")) {
            // Escaped before the tags go round it, so that special characters in a title show as
            // text while the italic tags stay markup.
            const QString escaped = htmlEscape(run.text, true);
            out += run.italic ? QStringLiteral("<i>") + escaped + QStringLiteral("</i>") : escaped;
        } else if (fmt == QLatin1String("markdown")) {
            // Asterisks round nothing but blanks would not be read as emphasis and would show up
            // in the text, so such a run is written plain.
            out += run.italic && !stripSpace(run.text).isEmpty() ? QLatin1Char('*') + run.text + QLatin1Char('*')
                                                                 : run.text;
        } else {
            out += run.text;
        }
    }
    return out;
}

// Lower-cased so that case does not affect the order. A work without names is filed by its title,
// which then serves as both name and title; otherwise the first name's family leads, as in
// {"smith", "2020", "some title"}.
ReferenceSortKey referenceSortKey(const CslItem &csl) {
    const QList<Name> names = namesOf(csl);
    const QString title = toLowerFull(fieldText(csl, "title"));
    const QString name = names.isEmpty() ? title : toLowerFull(names.first().family);
    return {name, yearOf(csl), title};
}

// Knows the built-in styles as well as identifiers that begin with "csl:". The last return gives a
// style not named here the heading "References" too, so a new style needs a branch only when its
// list is titled otherwise.
QString headingForStyle(const QString &style) {
    static const QStringList references{QStringLiteral("chicago"),          QStringLiteral("apa"),
                                        QStringLiteral("csl:chicago-author-date"), QStringLiteral("csl:apa"),
                                        QStringLiteral("csl:ieee"),         QStringLiteral("csl:nature"),
                                        QStringLiteral("csl:sage-vancouver")};
    if (references.contains(style))
        return QStringLiteral("References");
    if (style == QLatin1String("mla") || style == QLatin1String("csl:modern-language-association"))
        return QStringLiteral("Works Cited");
    if (style == QLatin1String("harvard") || style == QLatin1String("csl:harvard-cite-them-right"))
        return QStringLiteral("Reference list");
    if (style == QLatin1String("csl:chicago-notes-bibliography") || style == QLatin1String("csl:oscola") ||
        style == QLatin1String("csl:mhra-notes"))
        return QStringLiteral("Bibliography");
    return QStringLiteral("References");
}

} // namespace larkspan
