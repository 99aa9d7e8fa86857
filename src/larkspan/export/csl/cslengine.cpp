/*
 * Formats citations and reference lists by interpreting a CSL style against bibliographic items
 * held as JSON. CslEngine takes items, then citations in document order. Adding a citation settles
 * each cite's position and marks the shared state dirty when a new work joins. The next rendering
 * call runs refresh, which numbers the works and tells apart those whose cites look alike. A
 * Renderer then walks the style's layout for one item and builds a CslRich tree, which
 * cslSerialize turns into text. Items have to be set before citations are added, because a cite
 * with an unknown id is dropped.
 */
#include "export/csl/cslengine.h"

#include "export/csl/csltextcase.h"
#include "utils/errors.h"

#include <QCollator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>

namespace larkspan {

namespace {

// Used for page ranges when the locale has no page-range-delimiter term, for date ranges whose
// date-part sets no range-delimiter, for plain number ranges and for collapsed runs of citations.
const QString enDash = QStringLiteral("\u2013");

// These variables hold arrays of name objects, so varPresent tests them as arrays and sortKeyFor
// sends a bare sort key on one of them to renderNames. A name variable left out here would be read
// through jsonText, which gives an empty string for an array, so a condition on it would fail and
// its sort key would be empty.
const QSet<QString> &nameVariables() {
    static const QSet<QString> v = {
        QStringLiteral("author"), QStringLiteral("editor"), QStringLiteral("translator"), QStringLiteral("container-author"),
        QStringLiteral("collection-editor"), QStringLiteral("composer"), QStringLiteral("director"),
        QStringLiteral("editorial-director"), QStringLiteral("illustrator"), QStringLiteral("interviewer"),
        QStringLiteral("original-author"), QStringLiteral("recipient"), QStringLiteral("reviewed-author"),
        QStringLiteral("chair"), QStringLiteral("compiler"), QStringLiteral("contributor"), QStringLiteral("curator"),
        QStringLiteral("executive-producer"), QStringLiteral("guest"), QStringLiteral("host"), QStringLiteral("narrator"),
        QStringLiteral("organizer"), QStringLiteral("performer"), QStringLiteral("producer"), QStringLiteral("script-writer"),
        QStringLiteral("series-creator"), QStringLiteral("editortranslator")};
    return v;
}

// Dates usually arrive as objects, which jsonText turns into an empty string, so varPresent has to
// go through readDate for the variables in this set. A bare sort key on one of them is rendered as
// a date element and becomes a fixed-width run of digits.
const QSet<QString> &dateVariables() {
    static const QSet<QString> v = {QStringLiteral("issued"), QStringLiteral("accessed"), QStringLiteral("event-date"),
                                    QStringLiteral("original-date"), QStringLiteral("submitted"),
                                    QStringLiteral("available-date")};
    return v;
}

// Membership has two effects. A bare sort key on one of these is rendered as a number, padded with
// zeros so that 9 sorts before 12, and fieldText turns the hyphen of a plain range such as "3-4"
// into an en dash. page and locator are here for sorting, while their ranges are shaped by
// formatPageRange.
const QSet<QString> &numberVariables() {
    static const QSet<QString> v = {
        QStringLiteral("chapter-number"), QStringLiteral("collection-number"), QStringLiteral("edition"),
        QStringLiteral("issue"), QStringLiteral("number"), QStringLiteral("number-of-pages"),
        QStringLiteral("number-of-volumes"), QStringLiteral("volume"), QStringLiteral("citation-number"),
        QStringLiteral("page"), QStringLiteral("locator"), QStringLiteral("first-reference-note-number"),
        QStringLiteral("page-first"), QStringLiteral("part-number"), QStringLiteral("supplement-number"),
        QStringLiteral("printing-number")};
    return v;
}

// Items may hold numbers where text is expected. Whole numbers go through qint64 because
// QString::number on a double keeps six significant digits and would turn 12345678 into
// "1.23457e+07". Null, booleans, arrays, objects and missing members all give an empty string,
// which callers read as absent.
QString jsonText(const QJsonValue &v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return QString();
}

// Matches one or more digit runs with optional letters on either side, joined by a hyphen, en
// dash, comma, ampersand or "and". "12", "A12b" and "1, 2 and 4" pass, while "second", "12 bis"
// and the empty string do not. It decides both the is-numeric condition and whether renderNumber
// applies a number form.
bool isNumericText(const QString &s) {
    static const QRegularExpression re(QStringLiteral(
        "^\\s*[a-zA-Z]*\\d+[a-zA-Z]*(?:\\s*(?:[-,&\u2013]|and)\\s*[a-zA-Z]*\\d+[a-zA-Z]*)*\\s*$"));
    return re.match(s).hasMatch();
}

// Works greedily from the largest value down: 1994 takes m, cm, xc and iv and gives "mcmxciv".
// Numbers outside 1 to 3999 come back as ordinary digits, since these symbols cannot write them.
QString toRoman(int n) {
    if (n <= 0 || n >= 4000)
        return QString::number(n);
    // The two tables are read by the same index, so they must keep the same length and order, and
    // the loop below counts on 13 entries. The subtractive pairs such as 900 and 4 have their own
    // rows, which is what lets plain repeated subtraction give "iv" instead of "iiii".
    static const int vals[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char *syms[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    QString out;
    for (int i = 0; i < 13; ++i)
        while (n >= vals[i]) {
            out += QLatin1String(syms[i]);
            n -= vals[i];
        }
    return out;
}

QString stripPeriods(const QString &s) {
    QString out = s;
    out.remove(QLatin1Char('.'));
    return out;
}

// A parsed date: up to two points, each year/month/day (0 when absent).
struct DatePoint {
    int year = 0;
    int month = 0;
    int day = 0;
    // 1 to 4 for a known season, 0 for none, and -1 for a season given in words, for which
    // monthText returns nothing.
    int season = 0;
    // Needed because a year of 0 can be a real value in the data, so the number alone cannot say
    // that the year is missing. Month and day need no such flag, as 0 is never valid there.
    bool hasYear = false;
};
// No points means that literal, if set, is shown as it stands. One point is a single date, or the
// start of an unfinished range when openEnd is set, and two points are a closed range. renderDate
// relies on this and reads points 0 and 1 without further checks once the list is not empty and
// does not hold exactly one.
struct DateValue {
    QList<DatePoint> points;
    QString literal;
    bool circa = false;
    bool openEnd = false;
    bool isEmpty() const { return points.isEmpty() && literal.isEmpty(); }
};

// Date parts come as numbers or as strings. Whatever cannot be read becomes 0, the value DatePoint
// uses for an absent part, so a month of "05" gives 5 and a month of "May" is simply left out.
int partInt(const QJsonValue &v) {
    if (v.isDouble())
        return int(v.toDouble());
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Reads dates written as text. "2019-03/2020-01" gives two points and "2020-05-01" one. As soon as
// one half fails to look like a year with optional month and day, the points gathered so far are
// thrown away and the whole input is kept as a literal, so a date is never half parsed. An empty
// input ends as an empty literal, which isEmpty reports as no date.
DateValue parseRawDate(const QString &raw) {
    DateValue out;
    static const QRegularExpression iso(QStringLiteral("^\\s*(-?\\d{1,4})(?:-(\\d{1,2}))?(?:-(\\d{1,2}))?\\s*$"));
    // A dash separates a range only with blanks on both sides. Without that condition the hyphens
    // inside "2020-05-01" would cut the date into pieces.
    const QStringList halves = raw.split(QRegularExpression(QStringLiteral("\\s*/\\s*|\\s+[-\u2013]\\s+")));
    for (const QString &h : halves) {
        const auto m = iso.match(h);
        if (!m.hasMatch()) {
            out.points.clear();
            out.literal = raw;
            return out;
        }
        DatePoint p;
        p.year = m.captured(1).toInt();
        p.hasYear = true;
        // A group that took no part in the match captures an empty string, whose toInt is 0, so a
        // bare year leaves month and day absent without a special case.
        p.month = m.captured(2).toInt();
        p.day = m.captured(3).toInt();
        out.points.append(p);
    }
    return out;
}

// A string goes to parseRawDate, and a value that is neither string nor object gives an empty
// date. Within an object the date-parts come first. The literal member is consulted when no usable
// point came out of them, and raw when there is no literal either.
DateValue readDate(const QJsonValue &v) {
    DateValue out;
    if (v.isString())
        return parseRawDate(v.toString());
    if (!v.isObject())
        return out;
    const QJsonObject o = v.toObject();
    const QJsonValue circa = o.value(QStringLiteral("circa"));
    // Besides a boolean, the flag may be a number or text: 1 and "1" count as set, while 0, "0"
    // and a missing member do not.
    out.circa = circa.isBool() ? circa.toBool() : (!jsonText(circa).isEmpty() && jsonText(circa) != QLatin1String("0"));
    const QJsonArray parts = o.value(QStringLiteral("date-parts")).toArray();
    for (const QJsonValue &pv : parts) {
        const QJsonArray a = pv.toArray();
        if (a.isEmpty())
            continue;
        DatePoint p;
        const QString y = jsonText(a.at(0));
        // A year of 0 means "no end" only once a start is known. [[2019],[0]] gives one point with
        // openEnd set and later prints as "2019" followed by the range delimiter, whereas a 0 in
        // first place is kept as the year 0. An empty year before any other point is skipped.
        if (y.isEmpty() || (y == QLatin1String("0") && !out.points.isEmpty())) {
            // An end without a year leaves the range open.
            if (!out.points.isEmpty())
                out.openEnd = true;
            continue;
        }
        p.year = partInt(a.at(0));
        p.hasYear = true;
        if (a.size() > 1)
            p.month = partInt(a.at(1));
        if (a.size() > 2)
            p.day = partInt(a.at(2));
        // Months 13 to 24 stand for seasons, four to a round: 13 and 21 both give (0 % 4) + 1 = 1,
        // and 16 and 24 give 4. The month is then cleared, because season and month compete for
        // the same place in monthText. Other out-of-range months fall to 0 and the year survives.
        if (p.month > 12 && p.month <= 24) {
            p.season = (p.month - 13) % 4 + 1;
            p.month = 0;
        } else if (p.month > 16 || p.month < 0) {
            p.month = 0;
        }
        if (p.day > 31 || p.day < 0)
            p.day = 0;
        out.points.append(p);
    }
    // renderDate knows single dates and ranges with two ends, so further entries are cut off here.
    if (out.points.size() > 2)
        out.points = out.points.mid(0, 2);
    if (out.points.size() == 2) {
        const DatePoint &a = out.points.at(0);
        const DatePoint &b = out.points.at(1);
        // A range that starts and ends on the same date is a single date. Removing the second
        // point keeps renderDate out of its range branch, where equal ends would be printed twice
        // around a dash.
        if (a.year == b.year && a.month == b.month && a.day == b.day && a.season == b.season)
            out.points.removeLast();
    }
    if (!out.points.isEmpty()) {
        const QJsonValue season = o.value(QStringLiteral("season"));
        // A separate season member counts only when the first point has a year and no month or
        // season of its own. A value of "2" sets season 2. Words such as "Spring" parse to 0, so
        // they are marked with -1 and kept in literal.
        if (!season.isUndefined() && out.points.first().season == 0 && out.points.first().month == 0) {
            const int s = partInt(season);
            if (s >= 1 && s <= 4)
                out.points.first().season = s;
            else
                out.literal = QString();
            if (s == 0 && !jsonText(season).isEmpty())
                out.points.first().season = -1, out.literal = jsonText(season);
        }
    }
    if (out.points.isEmpty()) {
        if (o.contains(QStringLiteral("literal")))
            out.literal = jsonText(o.value(QStringLiteral("literal")));
        else if (o.contains(QStringLiteral("raw")))
            return parseRawDate(jsonText(o.value(QStringLiteral("raw"))));
    }
    return out;
}

// A person or an institution of a name variable.
struct Name {
    QString family, given, droppingParticle, nonDroppingParticle, suffix, literal;
    bool commaSuffix = false;
    bool staticOrdering = false;
    // An entry with neither family nor given name counts as literal even when its literal text is
    // empty. renderOneName then produces nothing for it, and indexGivenNames raises no given-name
    // level for it. A person with a given name alone is not literal and has its own branch in
    // renderOneName.
    bool isLiteral() const { return !literal.isEmpty() || (given.isEmpty() && family.isEmpty()); }
};

// One character from the kana, CJK ideograph or Hangul syllable ranges is enough. renderOneName
// uses the answer to set the family name first and to leave out the space between the two names.
bool isCjk(const QString &s) {
    for (QChar c : s) {
        const ushort u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x9fff) || (u >= 0xac00 && u <= 0xd7af))
            return true;
    }
    return false;
}

// Copies the name fields and then, unless parsing is switched off or the name is a literal, takes
// particles and suffix out of the family and given names. Fields the item already fills are left
// alone. Family "van der Berg" with given "Jan Peter, Jr." becomes particle "van der", family
// "Berg", given "Jan Peter" and suffix "Jr.". A value that is not an array gives an empty list,
// which callers take as no names.
QList<Name> readNames(const QJsonValue &v) {
    QList<Name> out;
    for (const QJsonValue &e : v.toArray()) {
        const QJsonObject o = e.toObject();
        Name n;
        n.family = jsonText(o.value(QStringLiteral("family")));
        n.given = jsonText(o.value(QStringLiteral("given")));
        n.droppingParticle = jsonText(o.value(QStringLiteral("dropping-particle")));
        n.nonDroppingParticle = jsonText(o.value(QStringLiteral("non-dropping-particle")));
        n.suffix = jsonText(o.value(QStringLiteral("suffix")));
        n.literal = jsonText(o.value(QStringLiteral("literal")));
        // Done before any parsing or comparing, so a name typed with a straight or a curly
        // apostrophe splits the same way, compares as equal and prints the same.
        for (QString *part : {&n.family, &n.given, &n.droppingParticle, &n.nonDroppingParticle, &n.suffix, &n.literal})
            part->replace(QLatin1Char('\''), QChar(0x2019));
        // The flag chooses between "John Doe, Jr." and "John Doe Jr." in display order. As with
        // circa, a non-empty text other than "0" counts as true.
        const QJsonValue cs = o.value(QStringLiteral("comma-suffix"));
        n.commaSuffix = cs.isBool() ? cs.toBool() : (!jsonText(cs).isEmpty() && jsonText(cs) != QLatin1String("0"));
        const QJsonValue so = o.value(QStringLiteral("static-ordering"));
        n.staticOrdering = so.isBool() ? so.toBool() : false;
        const QJsonValue pn = o.value(QStringLiteral("parse-names"));
        // Parsing is on unless the item says false, either as a boolean or as the word "false". A
        // missing member therefore leaves it on.
        bool parse = !(pn.isBool() && !pn.toBool()) && !(pn.isString() && pn.toString() == QLatin1String("false"));
        // A family name in double quotes is taken as written, particles and all.
        if (n.family.size() > 2 && n.family.startsWith(QLatin1Char('"')) && n.family.endsWith(QLatin1Char('"'))) {
            n.family = n.family.mid(1, n.family.size() - 2);
            parse = false;
        }
        if (parse && n.literal.isEmpty()) {
            // Lower-case words before the family name are its particle.
            if (n.nonDroppingParticle.isEmpty() && n.family.contains(QLatin1Char(' '))) {
                QStringList words = n.family.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                QStringList particle;
                // The first letter of a word decides, and marks in front of it are passed over, so
                // "’t" counts as lower case. A word without letters does not count and ends the
                // particle.
                auto lowerWord = [](const QString &w) {
                    for (QChar c : w)
                        if (c.isLetter())
                            return c.isLower();
                    return false;
                };
                // At least one word has to stay as the family name, even when it is written in
                // lower case: "de la cruz" gives the particle "de la" and the family "cruz".
                while (words.size() > 1 && lowerWord(words.first())) {
                    particle.append(words.takeFirst());
                }
                if (!particle.isEmpty()) {
                    n.nonDroppingParticle = particle.join(QLatin1Char(' '));
                    n.family = words.join(QLatin1Char(' '));
                }
            }
            static const QRegularExpression apos(QStringLiteral("^([a-z]+['\u2019])(\\S.*)$"));
            if (n.nonDroppingParticle.isEmpty()) {
                const auto m = apos.match(n.family);
                // The length includes the apostrophe, so at most two letters may stand before it.
                // "d’Arcy" splits into "d’" and "Arcy", while "dell’Orto" stays whole because
                // "dell’" has five characters.
                if (m.hasMatch() && m.captured(1).size() <= 3) {
                    n.nonDroppingParticle = m.captured(1);
                    n.family = m.captured(2);
                }
            }
            // ", Jr." style suffixes after the given name.
            if (n.suffix.isEmpty() && n.given.contains(QLatin1Char(','))) {
                const qsizetype c = n.given.indexOf(QLatin1Char(','));
                QString suf = n.given.mid(c + 1).trimmed();
                // An exclamation mark after the comma asks for a comma before the suffix in
                // display order. Given "John, ! III" yields the given name "John", the suffix
                // "III" and commaSuffix set.
                if (suf.startsWith(QLatin1Char('!'))) {
                    suf = suf.mid(1).trimmed();
                    n.commaSuffix = true;
                }
                n.suffix = suf;
                n.given = n.given.left(c).trimmed();
            }
            // Lower-case words ending the given name drop with it.
            if (n.droppingParticle.isEmpty() && n.given.contains(QLatin1Char(' '))) {
                QStringList words = n.given.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                QStringList particle;
                // Works backwards from the end, prepending so that the words keep their order.
                // "Ludwig van" leaves "Ludwig" with the dropping particle "van". A word that ends
                // in a full stop is taken for an initial such as "j." and stops the search, and
                // the first word is never taken.
                while (words.size() > 1 && !words.last().isEmpty() && words.last().at(0).isLower() &&
                       !words.last().endsWith(QLatin1Char('.'))) {
                    particle.prepend(words.takeLast());
                }
                if (!particle.isEmpty()) {
                    n.droppingParticle = particle.join(QLatin1Char(' '));
                    n.given = words.join(QLatin1Char(' '));
                }
            }
        }
        if (n.literal.isEmpty() && n.family.isEmpty() && !n.given.isEmpty() && false)
            n.literal = n.given;
        out.append(n);
    }
    return out;
}

// Compares position by position, so the same people in another order are different. Particles and
// suffixes take no part. renderNames uses the result to print an editor and translator who are the
// same people once.
bool sameNames(const QList<Name> &a, const QList<Name> &b) {
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].family != b[i].family || a[i].given != b[i].given || a[i].literal != b[i].literal)
            return false;
    return true;
}

// Initials of a given name: "John Rupert" with ". " gives "J. R.". Without
// initializing, whole words stay and only existing initials are reformatted.
QString initialsOf(const QString &given, const QString &with, bool hyphen, bool initializeNames) {
    // The given name is cut at blanks, full stops and hyphens, and each token remembers which of
    // these stood next to it. "J.-P. Marie" gives J with a dot, P with a hyphen before and a dot
    // after, and Marie with neither. The second loop needs these marks to tell an abbreviation
    // from a whole word.
    struct Token {
        QString word;
        bool hyphenBefore = false;
        bool dotAfter = false;
    };
    QList<Token> tokens;
    QString current;
    bool pendingHyphen = false;
    auto push = [&](bool dot) {
        if (!current.isEmpty()) {
            tokens.append({current, pendingHyphen, dot});
            current.clear();
            pendingHyphen = false;
        }
    };
    for (QChar c : given) {
        if (c.isSpace()) {
            push(false);
        } else if (c == QLatin1Char('.')) {
            push(true);
        } else if (c == QLatin1Char('-') || c == QChar(0x2010)) {
            push(false);
            // The hyphen is held over for the token that follows it, and one at the very start is
            // ignored because there is nothing to join it to.
            pendingHyphen = !tokens.isEmpty();
        } else {
            current += c;
        }
    }
    push(false);
    QString trimmedWith = with;
    while (trimmedWith.endsWith(QLatin1Char(' ')))
        trimmedWith.chop(1);
    QString out;
    for (const Token &t : tokens) {
        const bool single = t.word.size() == 1;
        // Initials usually end in a blank, which must go before a hyphenated part is added. With
        // ". " as the separator, "Jean-Paul" first gives "J. ", is cut back to "J." and ends as
        // "J.-P.", or as "J.P." when the style wants no hyphen.
        if (t.hyphenBefore) {
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
        }
        if (!single && t.dotAfter) {
            // An abbreviation such as "Ph." or "Me." stays as written.
            if (t.hyphenBefore)
                out += QLatin1Char('-');
            out += t.word + with;
        } else if (!single && t.word.at(0).isLower() && !t.hyphenBefore) {
            // A lower-case particle inside the given names stays as written.
            out += t.word + QLatin1Char(' ');
        } else if (initializeNames || single) {
            if (!single && t.word.at(0).isLower() && t.hyphenBefore)
                continue; // "Guo-ping" gives "G"
            if (t.hyphenBefore && hyphen)
                out += QLatin1Char('-');
            out += t.word.left(1).toUpper() + with;
        } else {
            if (t.hyphenBefore)
                out += QLatin1Char('-');
            out += t.word + QLatin1Char(' ');
        }
    }
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    (void)trimmedWith;
    return out;
}

// Page ranges in the style's format: "321-28" expanded, "321-8" minimal.
// Ranges whose two ends carry different prefixes are left as written.
QString formatPageRange(const QString &value, const QString &format, const QString &delim) {
    // In rangeRe groups 1 and 3 are letter prefixes, possibly led by digits, and groups 2 and 4
    // are the numbers that get compared. The lookarounds keep a match from starting or ending
    // inside a longer word. romanRe recognises lower-case numerals only, and both are applied to
    // each range found in the value, so text between ranges passes through unchanged.
    static const QRegularExpression rangeRe(QStringLiteral(
        "(?<![\\w])((?:\\d+[a-zA-Z]+)|[a-zA-Z]*)(\\d+)\\s*(?:-+|\u2013)\\s*((?:\\d+[a-zA-Z]+)|[a-zA-Z]*)(\\d+)(?![\\w])"));
    static const QRegularExpression romanRe(QStringLiteral("(?<![\\w])([ivxlcdm]+)\\s*(?:-+|\u2013)\\s*([ivxlcdm]+)(?![\\w])"));
    QString out;
    qsizetype pos = 0;
    auto it = rangeRe.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        out += value.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        const QString pre1 = m.captured(1), pre2 = m.captured(3);
        const QString a = m.captured(2);
        QString b = m.captured(4);
        // Ends with different prefixes may not belong to one sequence. "n11564-68" has the prefix
        // "n" on the left and none on the right, so it keeps its hyphen and its digits.
        if (pre1 != pre2) {
            out += pre1 + a + QLatin1Char('-') + pre2 + m.captured(4);
            continue;
        }
        // Expand first: "321-28" becomes "321-328".
        if (b.size() < a.size() && b.toLongLong() < a.toLongLong())
            b = a.left(a.size() - b.size()) + b;
        // Without a format, or when the second number is still smaller after expansion, the
        // delimiter is the only change. The captured digits are written and not the expanded ones,
        // so "321-28" stays short when the style asks for no particular format.
        if (format.isEmpty() || b.toLongLong() < a.toLongLong()) {
            out += pre1 + a + delim + pre2 + m.captured(4);
            continue;
        }
        QString shown = b;
        if (format == QLatin1String("minimal") || format == QLatin1String("minimal-two") ||
            format.startsWith(QLatin1String("chicago"))) {
            // Digits are dropped only between numbers of equal length. For 98 and 102 no leading
            // digits can be shared by position, so the second number is shown whole.
            if (a.size() == b.size()) {
                int i = 0;
                while (i < a.size() && a.at(i) == b.at(i))
                    ++i;
                // i is the count of leading digits the two numbers share. For 321 and 328 it is 2,
                // which leaves "8" for minimal, and minimal-two then widens this to "28".
                shown = b.mid(i);
                if (format == QLatin1String("minimal-two") && shown.size() < 2 && b.size() >= 2)
                    shown = b.right(2);
                if (format.startsWith(QLatin1String("chicago"))) {
                    const qlonglong an = a.toLongLong();
                    const bool is16 = format == QLatin1String("chicago-16");
                    // The Chicago rules go by the first number. Below 100 and at exact hundreds
                    // the second number is whole: 71–72, 100–104. When the last two digits are
                    // under 10 the changed part is enough: 107–8. Otherwise at least two digits
                    // are shown: 321–28.
                    if (an < 100 || an % 100 == 0) {
                        shown = b;
                    } else if (an % 100 < 10) {
                        shown = b.mid(i);
                    } else {
                        shown = b.mid(i);
                        if (shown.size() < 2)
                            shown = b.right(2);
                        // For four-digit numbers in which three or more digits change, the older
                        // rule writes the second number out. 1496 and 1504 share one digit,
                        // leaving "504", so the result is 1496–1504, whereas chicago-16 gives
                        // 1496–504.
                        if (!is16 && a.size() == 4 && b.mid(i).size() >= 3)
                            shown = b;
                    }
                }
            }
        }
        // The right-hand prefix returns only with a number shown in full. "A15-A18" gives
        // "A15–A18" when expanded and "A15–8" when shortened.
        out += pre1 + a + delim + (shown == b ? pre2 : QString()) + shown;
    }
    out += value.mid(pos);
    // A second pass over the text from the first. Lower-case Roman numerals receive the delimiter
    // and nothing else, since they have no digit positions that could be shortened.
    QString roman;
    pos = 0;
    auto rt = romanRe.globalMatch(out);
    while (rt.hasNext()) {
        const auto m = rt.next();
        roman += out.mid(pos, m.capturedStart() - pos) + m.captured(1) + delim + m.captured(2);
        pos = m.capturedEnd();
    }
    roman += out.mid(pos);
    return roman;
}

// What may differ between two renderings of the same work. refresh resets all of it except
// regOrder and builds it again. Memoised texts are looked up by comparing these states, so a new
// field that affects rendering also has to be added to sameForCitation, or stale texts would be
// returned.
struct ItemState {
    int citationNumber = 0;
    QString yearSuffix;
    // Names shown beyond the style's et-al-use-first. With a first count of 1 and a value of 2
    // here, three names appear before "et al.".
    int addNames = 0;
    int givenLevel = 0;
    QList<int> nameLevels; // per name position: 1 initials, 2 full given name
    bool disambiguate = false;
    int regOrder = 0;
};

// A noteIndex of 0 marks a citation in the running text, and other values are the number of the
// note that holds it. addCitation keeps the two kinds apart when it looks for ibid.
struct Citation {
    QList<CslCite> cites;
    int noteIndex = 0;
};

// Sort is the mode in which sortKeyFor renders a key. Position conditions, the settings for
// subsequent cites and raised given-name levels take effect in Citation mode alone, so sort keys
// and reference entries do not depend on where a work was cited.
enum class Mode { Citation, Bibliography, Sort };

class Renderer;

} // namespace

// Works, citations and everything derived from them. The list called registered only grows, in the
// order in which works were first cited or registered, and the counters seeded, bibOrdered and
// givenIndexed record how far along it each incremental step has come. The memos outlive a
// refresh, and setItems is what empties them.
struct CslEngine::Impl {
    CslStyle style;
    CslLocale locale;
    QHash<QString, QJsonObject> items;
    QStringList itemOrder;
    QStringList registered;
    QList<Citation> citations;
    QHash<QString, ItemState> state;
    QHash<QString, int> firstNotes; // the note of each work's first cite
    QHash<QString, int> lastNotes;  // and of its latest, among citations added
    QSet<QString> registeredSet;
    // Set when a work joins or the items change, and cleared by refresh. A citation that brings no
    // new work leaves it alone, so rendering after it costs no new disambiguation.
    bool dirty = true;
    bool implicitYearSuffix = true;
    // renderItem compares this by address, so the cite handed to it has to be the stored object
    // itself. A copy with the same content is not recognised as leading, and its first term keeps
    // its lower case.
    const CslCite *leadingCite = nullptr; // the first cite of the citation being rendered
    QHash<QString, QString> citationOpts;
    QHash<QString, QString> bibOpts;

    // The section's own attribute wins over the one on the style root, and def applies when
    // neither has the key. Passing a null section asks for a style-wide option, as is done for
    // page-range-format and the handling of particles.
    QString opt(const CslNode *section, const QString &key, const QString &def = {}) const {
        if (section && section->has(key))
            return section->attr(key);
        if (style.root().has(key))
            return style.root().attr(key);
        return def;
    }
    void refresh();
    // Registered works in the reference list's order, kept up to date as works join.
    QList<QString> bibliographyOrder();
    bool sortLess(const QStringList &va, const QStringList &vb, const QList<const CslNode *> &keys);
    // The plain text of a work's cite in a state, as disambiguation compares it.
    QString probeText(const QString &id, const ItemState &st);
    bool sameForCitation(const ItemState &a, const ItemState &b) const;
    const QList<Name> &citedNames(const QString &id);
    void prepareDisambiguation();
    int shownNames(const ItemState &s, int total) const;
    void indexGivenNames();

    struct RenderMemo {
        ItemState state;
        QString text;
    };
    QHash<QString, QList<RenderMemo>> probeMemo;
    // Works sorted by how their cites read. seen is the state in which a work was last rendered
    // for this comparison, textOf the text it had then, and members the works sharing a text.
    // Because it survives between refreshes, ambiguousIn needs to render only the works whose
    // state has changed.
    struct TextClasses {
        QHash<QString, ItemState> seen;
        QHash<QString, QString> textOf;
        QHash<QString, QStringList> members;
    };
    // The three comparisons of a refresh: before names are added, after,
    // and after the disambiguate condition.
    TextClasses passes[3];
    QList<QStringList> ambiguousIn(TextClasses &classes);
    // How a group of look-alike works was resolved: the states it started from and those it ended
    // with, both in the order of members. groupMemo files it under the group's first member, and
    // refresh reuses it when members and starting states are unchanged.
    struct GroupMemo {
        QStringList members;
        QList<ItemState> before, after;
    };
    QHash<QString, GroupMemo> groupMemo;
    struct SortMemo {
        ItemState state;
        QStringList keys;
    };
    QHash<QString, QList<SortMemo>> sortMemo;
    // The bibliography sort keys of a work in its present state.
    QStringList bibliographyKeys(const QString &id, const QList<const CslNode *> &keys);
    QHash<QString, QList<Name>> namesMemo;
    // Sort keys taken once, when a work joins the list. They are not renewed when a year suffix or
    // added names change the work later, unlike the keys in sortMemo, which go with a state.
    QHash<QString, QStringList> bibKeys;
    QList<QString> bibOrder;
    int bibOrdered = 0;
    std::unique_ptr<QCollator> collator;
    QHash<QString, QList<int>> givenLevels;
    // For each family name, the works that show it and the position at which they do. It saves
    // indexGivenNames from comparing a new work with all the others.
    QHash<QString, QList<QPair<QString, int>>> familyIndex;
    int givenIndexed = 0;
    qsizetype seeded = 0; // works of `registered` that have a state
    bool prepared = false;
    bool addNamesOpt = false, addGivenOpt = false, addYearOpt = false, hasDisambigCond = false;
    // When no cite can show its number, sameForCitation ignores numbering, and memoised texts stay
    // valid although a new work has shifted the numbers of many others. sortShowsNumber plays the
    // same part for memoised sort keys.
    bool citationShowsNumber = true;
    bool sortShowsNumber = true;
    QString givenRule;
    int etAlMin = 0, etAlFirst = 0;
    QStringList citationNameVariables;
    CslRich renderItem(const QString &id, const CslCite *cite, Mode mode, const ItemState &st, const CslNode *layoutOwner,
                       int etAlBumpOverride = -1);
    QString sortKeyFor(const QString &id, const CslNode &key, Mode within, const CslCite *cite);
    QList<QString> sortedIds(const QStringList &ids, const CslNode *section, const QHash<QString, const CslCite *> *cites);
    CslRich renderCitationRich(int index);
    QStringList bibliographyEntries(CslFormat format, const QSet<QString> *listed);
    // The first names element of the citation layout that renders, as rendered for this cite.
    CslRich firstNamesOf(const QJsonObject &item, const CslCite &cite, const ItemState &st);
    // The variables of the first names element of the citation layout.
    QStringList firstNamesVariables() const {
        QStringList out;
        // Searches depth first in document order and follows macros up to the nesting limit. No
        // item is at hand, so every branch of a choose is entered without testing it. The first
        // names element ends the search, and the names elements directly inside its substitute add
        // their variables as later choices for citedNames.
        std::function<bool(const CslNode &, int)> find = [&](const CslNode &n, int depth) {
            if (depth > CslStyle::maxMacroDepth)
                return false;
            if (n.name == QLatin1String("names")) {
                out = n.attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (const CslNode *sub = n.child(QStringLiteral("substitute")))
                    for (const auto &c : sub->children)
                        if (c->name == QLatin1String("names"))
                            out += c->attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                return true;
            }
            if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
                const CslNode *m = style.macro(n.attr(QStringLiteral("macro")));
                return m && find(*m, depth + 1);
            }
            for (const auto &c : n.children)
                if (find(*c, depth))
                    return true;
            return false;
        };
        if (style.citation())
            find(*style.citation(), 0);
        return out;
    }
};

namespace {

// Renders one item through one layout. Tracks which variables the current
// group asked for, and which were used up by a substitute.
class Renderer {
public:
    // A Renderer is good for one pass over one item. Suppressed variables, the year-suffix flag
    // and the first-name flag carry over from one element to the next, so a second pass needs a
    // fresh object. The item and state are copied, while the engine, cite and section are held by
    // reference and have to outlive it.
    Renderer(CslEngine::Impl &e, const QJsonObject &item, const CslCite *cite, Mode mode, const ItemState &st,
             const CslNode *section)
        : eng(e), item(item), cite(cite), mode(mode), st(st), section(section), implicitYearSuffix(e.implicitYearSuffix) {}

    CslEngine::Impl &eng;
    const QJsonObject item;
    const CslCite *cite;
    Mode mode;
    const ItemState st;
    const CslNode *section;
    // Variables asked for and variables found since the innermost group or macro began. Asking
    // without finding anything makes that group or macro vanish, along with its terms and
    // punctuation.
    int varsCalled = 0;
    int varsFilled = 0;
    int depth = 0;
    // Variables already printed in place of missing names, or left out together with the author.
    // var and varPresent treat them as absent for the rest of the pass, which keeps a title that
    // stood in for an author from appearing twice.
    QSet<QString> suppressed;
    // Sort keys override et-al settings of names inside macros.
    QString sortNamesMin, sortNamesUseFirst, sortNamesUseLast;
    bool sortMode = false;
    bool firstNameRendered = false;
    bool inSubstitute = false;
    const CslNode *parentNames = nullptr;
    CslRich *authorPart = nullptr;
    int etAlBumpOverride = -1;
    // The suffix is attached once per pass, by whichever comes first: the year of the issued date,
    // the "no date" term or the citation label. Later candidates check this flag and stay bare.
    bool renderedYearSuffix = false;
    bool implicitYearSuffix = false;
    QString currentDateVar;
    bool suppressFirstNames = false; // the author is left out of this cite
    QString enclosingDelimiter;      // of the group whose children are being rendered
    bool noNameLabels = false;       // names alone, as compared for substitution
    bool capitalizeLeadingTerm = false; // a term opening a cite starts a sentence
    bool atStart = true;
    QStringList namesSeen;

    const CslLocale &loc() const { return eng.locale; }

    // Title case is an English convention.
    bool isEnglish() const {
        // The language of the item decides, and the locale is asked only when the item names none.
        // A French title in an English bibliography therefore keeps its capitals as entered.
        const QString lang = jsonText(item.value(QStringLiteral("language")));
        if (lang.isEmpty())
            return eng.locale.lang.startsWith(QLatin1String("en"));
        return lang.startsWith(QLatin1String("en"), Qt::CaseInsensitive);
    }

    // Text values are fetched here. Suppression is checked first so that it also covers values
    // that come from the cite or the state, and those in turn come before the item's own members.
    // A variable asked for in its short form falls through to the full value when no short one
    // exists.
    QString var(const QString &name, const QString &form = {}) {
        if (suppressed.contains(name))
            return QString();
        if (name == QLatin1String("locator"))
            return cite ? cite->locator : QString();
        if (name == QLatin1String("citation-number"))
            return st.citationNumber > 0 ? QString::number(st.citationNumber) : QString();
        if (name == QLatin1String("year-suffix"))
            return st.yearSuffix;
        if (name == QLatin1String("citation-label")) {
            QString label = citationLabel();
            // The suffix follows the label directly, so two works labelled "Doe65" read "Doe65a"
            // and "Doe65b", and the flag keeps a date later in the same cite from repeating it.
            if (!label.isEmpty() && implicitYearSuffix && !renderedYearSuffix && !st.yearSuffix.isEmpty()) {
                label += st.yearSuffix;
                renderedYearSuffix = true;
            }
            return label;
        }
        // Empty on a first cite, so a group such as "see note 4" disappears there and shows from
        // the second cite on.
        if (name == QLatin1String("first-reference-note-number"))
            return (cite && cite->firstNoteNumber > 0 && cite->position != CslPosition::First)
                       ? QString::number(cite->firstNoteNumber)
                       : QString();
        // Tries the member with "-short" appended, and then the older names shortTitle and
        // journalAbbreviation for title and container-title.
        if (form == QLatin1String("short")) {
            const QString shortName = name + QStringLiteral("-short");
            QString s = jsonText(item.value(shortName));
            if (s.isEmpty() && name == QLatin1String("title"))
                s = jsonText(item.value(QStringLiteral("shortTitle")));
            if (s.isEmpty() && name == QLatin1String("container-title"))
                s = jsonText(item.value(QStringLiteral("journalAbbreviation")));
            if (!s.isEmpty())
                return s;
        }
        if (name == QLatin1String("page-first")) {
            QString p = jsonText(item.value(QStringLiteral("page-first")));
            if (p.isEmpty()) {
                p = jsonText(item.value(QStringLiteral("page")));
                // Without a page-first member the start of page is used, up to the first blank,
                // comma, ampersand, hyphen or en dash: "321-28" gives "321".
                static const QRegularExpression first(QStringLiteral("^\\s*([^\\s,&\\-\u2013]+)"));
                const auto m = first.match(p);
                p = m.hasMatch() ? m.captured(1) : QString();
            }
            return p;
        }
        if (name == QLatin1String("title-short")) {
            QString s = jsonText(item.value(QStringLiteral("title-short")));
            return s.isEmpty() ? jsonText(item.value(QStringLiteral("shortTitle"))) : s;
        }
        if (name == QLatin1String("container-title-short")) {
            QString s = jsonText(item.value(QStringLiteral("container-title-short")));
            return s.isEmpty() ? jsonText(item.value(QStringLiteral("journalAbbreviation"))) : s;
        }
        return jsonText(item.value(name));
    }

    // Conditions need to know whether a variable has a value, and names and dates are not text, so
    // those are read in their own form. For the two short titles the test looks at the member
    // itself and does not consult the fallbacks that var accepts.
    bool varPresent(const QString &name) {
        if (name == QLatin1String("title-short") || name == QLatin1String("container-title-short"))
            return !suppressed.contains(name) && !jsonText(item.value(name)).isEmpty();
        if (nameVariables().contains(name))
            return !suppressed.contains(name) && !item.value(name).toArray().isEmpty();
        if (dateVariables().contains(name))
            return !suppressed.contains(name) && !readDate(item.value(name)).isEmpty();
        return !var(name).isEmpty();
    }

    static void applyFormatting(CslRich &r, const CslNode &n) {
        r.fontStyle = n.attr(QStringLiteral("font-style"));
        r.fontVariant = n.attr(QStringLiteral("font-variant"));
        r.fontWeight = n.attr(QStringLiteral("font-weight"));
        r.textDecoration = n.attr(QStringLiteral("text-decoration"));
        r.verticalAlign = n.attr(QStringLiteral("vertical-align"));
    }

    // Formatting, text-case and quotes go on the content; affixes and display wrap it.
    CslRich decorate(CslRich content, const CslNode &n, bool affixes = true) {
        // Nothing is wrapped around empty content, so a prefix or suffix cannot be left standing
        // on its own when a variable is missing.
        if (content.isEmpty())
            return CslRich();
        if (n.has(QStringLiteral("text-case"))) {
            const QString tc = n.attr(QStringLiteral("text-case"));
            if (tc != QLatin1String("title") || isEnglish())
                cslApplyTextCase(content, tc, jsonText(item.value(QStringLiteral("language"))));
        }
        if (n.attr(QStringLiteral("strip-periods")) == QLatin1String("true"))
            stripPeriodsIn(content);
        // Two nested nodes keep the formatting apart from the affixes. The inner one holds font
        // settings and quotes, the outer one prefix, suffix and display, so the brackets around an
        // italic title stay upright and fall outside its quotation marks.
        CslRich inner;
        applyFormatting(inner, n);
        inner.quotes = n.attr(QStringLiteral("quotes")) == QLatin1String("true");
        inner.kids.append(content);
        CslRich outer;
        if (affixes) {
            outer.prefix = n.attr(QStringLiteral("prefix"));
            outer.suffix = n.attr(QStringLiteral("suffix"));
        }
        outer.display = n.attr(QStringLiteral("display"));
        outer.kids.append(inner);
        return outer;
    }

    static void stripPeriodsIn(CslRich &r) {
        r.text = stripPeriods(r.text);
        for (CslRich &k : r.kids)
            stripPeriodsIn(k);
    }

    CslRich renderChildren(const CslNode &node, const QString &delimiter) {
        // The branches of a choose stand in for their enclosing group's
        // children, so its delimiter reaches them.
        const QString saved = enclosingDelimiter;
        enclosingDelimiter = delimiter;
        QList<CslRich> parts;
        for (const auto &c : node.children)
            parts.append(renderElement(*c));
        enclosingDelimiter = saved;
        return cslJoin(parts, delimiter);
    }

    // Elements are rendered through this wrapper so that atStart turns false as soon as something
    // has been produced. Elements that came out empty leave it alone, and a term after them still
    // counts as opening the cite.
    CslRich renderElement(const CslNode &n) {
        CslRich r = renderElementInner(n);
        if (!r.isEmpty())
            atStart = false;
        return r;
    }

    CslRich renderElementInner(const CslNode &n) {
        const QString &name = n.name;
        if (name == QLatin1String("text"))
            return renderText(n);
        if (name == QLatin1String("group"))
            return renderGroup(n);
        if (name == QLatin1String("choose"))
            return renderChoose(n);
        if (name == QLatin1String("names"))
            return renderNames(n);
        if (name == QLatin1String("date"))
            return renderDate(n);
        if (name == QLatin1String("number"))
            return renderNumber(n);
        if (name == QLatin1String("label"))
            return renderLabel(n, QString(), false);
        return CslRich();
    }

    // A macro the style does not define renders nothing. The depth check turns a macro that calls
    // itself into an InvalidValue error instead of endless recursion.
    CslRich renderMacro(const QString &name) {
        const CslNode *m = eng.style.macro(name);
        if (!m)
            return CslRich();
        if (depth >= CslStyle::maxMacroDepth)
            throw InvalidValue(QStringLiteral("The style nests its macros more than %1 deep.").arg(CslStyle::maxMacroDepth));
        ++depth;
        CslRich r = renderChildren(*m, QString());
        --depth;
        return r;
    }

    QString rangeDelimiter() const {
        const QString t = loc().term(QStringLiteral("page-range-delimiter"));
        return t.isEmpty() ? enDash : t;
    }

    // A label made of the authors' names and the year ("Doe65", "BrCh98").
    QString citationLabel() {
        // A label supplied by the item is used as it stands. Otherwise one is built from the
        // authors, or from the editors when there are no authors, and without either there is no
        // label.
        QString label = jsonText(item.value(QStringLiteral("citation-label")));
        if (!label.isEmpty())
            return label;
        QList<Name> names;
        for (const QString &v : {QStringLiteral("author"), QStringLiteral("editor")}) {
            names = readNames(item.value(v));
            if (!names.isEmpty())
                break;
        }
        if (names.isEmpty())
            return QString();
        // At most four names count, and the more there are, the fewer letters each gives: four
        // from a single name, two from each of two, one from each of three or four. Miller and
        // Smith in 1998 give "MiSm98". Blanks are removed first, so "Le Guin" in 1969 gives
        // "LeGu69".
        const int count = int(std::min<qsizetype>(names.size(), 4));
        const int letters = count == 1 ? 4 : (count == 2 ? 2 : 1);
        for (int i = 0; i < count; ++i) {
            QString fam = names[i].family.isEmpty() ? names[i].literal : names[i].family;
            fam.remove(QLatin1Char(' '));
            label += fam.left(letters);
        }
        // The last two digits of the year, padded so that 2005 gives "05". An undated work keeps
        // the letters alone.
        const DateValue date = readDate(item.value(QStringLiteral("issued")));
        if (!date.points.isEmpty())
            label += QStringLiteral("%1").arg(std::abs(date.points.first().year) % 100, 2, 10, QLatin1Char('0'));
        return label;
    }

    CslRich fieldText(const QString &variable, const QString &value) {
        QString v = value;
        if (variable == QLatin1String("page") || variable == QLatin1String("locator")) {
            const QString fmt = eng.opt(nullptr, QStringLiteral("page-range-format"));
            if (variable == QLatin1String("page") || !fmt.isEmpty() || true)
                v = formatPageRange(v, fmt, rangeDelimiter());
        }
        if (variable == QLatin1String("URL") || variable == QLatin1String("DOI"))
            return CslRich::leaf(v);
        // page and locator have been through formatPageRange already. For the other number
        // variables just the simple case of two numbers around a hyphen is changed: "3-4" gets an
        // en dash, while "A3-4" stays as it is.
        if (numberVariables().contains(variable) && variable != QLatin1String("page") && variable != QLatin1String("locator")) {
            static const QRegularExpression simpleRange(QStringLiteral("^(\\d+)\\s*-\\s*(\\d+)$"));
            const auto m = simpleRange.match(v);
            if (m.hasMatch())
                v = m.captured(1) + enDash + m.captured(2);
        }
        return cslRichFromField(v);
    }

    // The first of variable, macro, term and value that the element has decides what it shows.
    // Variables count towards the enclosing group, while a plain term or value does not, because
    // fixed words alone must not keep a group alive.
    CslRich renderText(const CslNode &n) {
        CslRich content;
        if (n.has(QStringLiteral("variable"))) {
            const QString v = n.attr(QStringLiteral("variable"));
            ++varsCalled;
            QString value = var(v, n.attr(QStringLiteral("form")));
            if (v == QLatin1String("year-suffix"))
                renderedYearSuffix = true;
            if (value.isEmpty())
                return CslRich();
            ++varsFilled;
            // Sort keys are compared as text. With eight digits "00000009" comes before
            // "00000012", whereas plain "9" would come after "12".
            if (sortMode && v == QLatin1String("citation-number"))
                value = value.rightJustified(8, QLatin1Char('0'));
            content = fieldText(v, value);
            if (v == QLatin1String("citation-number") || v == QLatin1String("locator") || v == QLatin1String("page"))
                content.nocase = false;
        } else if (n.has(QStringLiteral("macro"))) {
            // A macro that asks for variables and finds none renders nothing.
            const int savedCalled = varsCalled, savedFilled = varsFilled;
            // The macro is judged by its own variables, so the counts start again from zero. They
            // are added back afterwards, also when the macro came up empty, so the enclosing group
            // sees them as its own. A macro made of terms alone asks for nothing and is kept.
            varsCalled = 0;
            varsFilled = 0;
            content = renderMacro(n.attr(QStringLiteral("macro")));
            const bool empty = varsCalled > 0 && varsFilled == 0;
            varsCalled += savedCalled;
            varsFilled += savedFilled;
            if (empty)
                return CslRich();
        } else if (n.has(QStringLiteral("term"))) {
            const bool plural = n.attr(QStringLiteral("plural")) == QLatin1String("true");
            // The capital is given only to a term that opens the cite and has no prefix of its
            // own, so a term meaning "ibid." starts a note as "Ibid." and keeps its small letter
            // after a lead-in.
            QString t = loc().term(n.attr(QStringLiteral("term")), n.attr(QStringLiteral("form")), plural);
            if (capitalizeLeadingTerm && atStart && !t.isEmpty() && n.attr(QStringLiteral("prefix")).isEmpty())
                t[0] = t.at(0).toUpper();
            // Undated works told apart by suffix: "n.d.-a".
            if (n.attr(QStringLiteral("term")) == QLatin1String("no date") && implicitYearSuffix && !renderedYearSuffix &&
                !st.yearSuffix.isEmpty()) {
                t += QLatin1Char('-') + st.yearSuffix;
                renderedYearSuffix = true;
            }
            content = CslRich::leaf(t);
            // "No date" stands for the date itself and keeps its group.
            if (n.attr(QStringLiteral("term")) == QLatin1String("no date") && !t.isEmpty()) {
                ++varsCalled;
                ++varsFilled;
            }
        } else if (n.has(QStringLiteral("value"))) {
            content = cslRichFromField(n.attr(QStringLiteral("value")));
        }
        return decorate(content, n);
    }

    CslRich renderGroup(const CslNode &n) {
        const int savedCalled = varsCalled, savedFilled = varsFilled;
        varsCalled = 0;
        varsFilled = 0;
        CslRich body = renderChildren(n, n.attr(QStringLiteral("delimiter")));
        // A group that asked for variables and found none is dropped whole: "vol." beside a
        // missing volume prints nothing. A group holding only fixed text asked for nothing and is
        // shown.
        const bool suppress = varsCalled > 0 && varsFilled == 0;
        const int filled = varsFilled;
        // The counts are passed up before the group is given up. An outer group whose inner groups
        // all came out empty therefore sees calls without finds, and disappears in its turn.
        varsCalled = savedCalled + varsCalled;
        varsFilled = savedFilled + filled;
        if (suppress)
            return CslRich();
        // A group that rendered something counts as a filled variable for
        // an enclosing group.
        if (filled > 0)
            ++varsCalled;
        return decorate(body, n);
    }

    // Tests one condition attribute against its list of values. An attribute not handled below, or
    // a situation in which the test makes no sense, such as a position in the bibliography, counts
    // as false.
    bool testCondition(const QString &attr, const QString &value, const QString &match) {
        const QStringList values = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QList<bool> results;
        for (const QString &v : values) {
            bool r = false;
            if (attr == QLatin1String("type")) {
                r = jsonText(item.value(QStringLiteral("type"))) == v;
            } else if (attr == QLatin1String("variable")) {
                r = varPresent(v);
            } else if (attr == QLatin1String("is-numeric")) {
                const QString s = var(v);
                r = !s.isEmpty() && isNumericText(s);
            } else if (attr == QLatin1String("is-uncertain-date")) {
                r = readDate(item.value(v)).circa;
            } else if (attr == QLatin1String("locator")) {
                if (cite && !cite->locator.isEmpty()) {
                    const QString label = cite->label.isEmpty() ? QStringLiteral("page") : cite->label;
                    // A locator without a label is taken to be a page. The label "sub verbo" may
                    // be stored with a blank, while the style writes it with a hyphen.
                    r = label == v || (v == QLatin1String("sub-verbo") && label == QLatin1String("sub verbo"));
                }
            } else if (attr == QLatin1String("position")) {
                // "subsequent" also holds for ibid cites, and "ibid" also for those with a new
                // locator. A style therefore has to test the narrower positions first, since
                // renderChoose takes the first branch that fits.
                if (mode == Mode::Citation && cite) {
                    const CslPosition p = cite->position;
                    if (v == QLatin1String("first"))
                        r = p == CslPosition::First;
                    else if (v == QLatin1String("subsequent"))
                        r = p != CslPosition::First;
                    else if (v == QLatin1String("ibid"))
                        r = p == CslPosition::Ibid || p == CslPosition::IbidWithLocator;
                    else if (v == QLatin1String("ibid-with-locator"))
                        r = p == CslPosition::IbidWithLocator;
                    else if (v == QLatin1String("near-note"))
                        r = p != CslPosition::First && cite->nearNote;
                }
            } else if (attr == QLatin1String("disambiguate")) {
                r = (v == QLatin1String("true")) == st.disambiguate;
            }
            results.append(r);
        }
        if (match == QLatin1String("all"))
            return std::all_of(results.begin(), results.end(), [](bool b) { return b; });
        if (match == QLatin1String("none"))
            return std::none_of(results.begin(), results.end(), [](bool b) { return b; });
        return std::any_of(results.begin(), results.end(), [](bool b) { return b; });
    }

    bool testBranch(const CslNode &b) {
        QString match = b.attr(QStringLiteral("match"));
        if (match.isEmpty())
            match = QStringLiteral("all");
        static const QStringList conds = {QStringLiteral("type"),          QStringLiteral("variable"),
                                          QStringLiteral("is-numeric"),    QStringLiteral("is-uncertain-date"),
                                          QStringLiteral("locator"),       QStringLiteral("position"),
                                          QStringLiteral("disambiguate")};
        // Each value of each condition adds one entry to a flat list, and match is applied to that
        // list. With variable="volume issue" and type="book" there are three entries: by default
        // all must be true, with "any" one is enough, and with "none" all must be false. A branch
        // without conditions is never taken.
        QList<bool> results;
        for (const QString &c : conds) {
            if (!b.has(c))
                continue;
            // Within one attribute the values combine by the same rule.
            const QStringList values = b.attr(c).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString &v : values)
                results.append(testCondition(c, v, QStringLiteral("any")));
        }
        if (results.isEmpty())
            return false;
        if (match == QLatin1String("any"))
            return std::any_of(results.begin(), results.end(), [](bool x) { return x; });
        if (match == QLatin1String("none"))
            return std::none_of(results.begin(), results.end(), [](bool x) { return x; });
        return std::all_of(results.begin(), results.end(), [](bool x) { return x; });
    }

    // Stops at the first branch that holds, even when that branch renders nothing. Its children
    // are joined with the delimiter of the group around the choose, because the branch itself has
    // none.
    CslRich renderChoose(const CslNode &n) {
        for (const auto &b : n.children) {
            if (b->name == QLatin1String("else") || testBranch(*b))
                return renderChildren(*b, enclosingDelimiter);
        }
        return CslRich();
    }

    // ---- numbers and labels ----

    bool isPluralValue(const QString &v) const {
        // Plural takes two numbers; most locators hold one.
        qsizetype i = 0;
        // Steps over the first number and whatever separates it from the next. If the text ends
        // there it holds a single number, and the costlier pattern tests below can be skipped.
        while (i < v.size() && !v.at(i).isDigit())
            ++i;
        while (i < v.size() && v.at(i).isDigit())
            ++i;
        while (i < v.size() && !v.at(i).isDigit())
            ++i;
        if (i >= v.size())
            return false;
        static const QRegularExpression re(QStringLiteral("\\d\\s*(?:[-,&\u2013]|and)\\s*[a-zA-Z]*\\d"));
        if (re.match(v).hasMatch())
            return true;
        const QString andTerm = loc().term(QStringLiteral("and"));
        if (andTerm.isEmpty())
            return false;
        // The locale's own word for "and" joins numbers as well: with the term "und", "12 und 15"
        // is plural. The term is escaped because it may hold characters that mean something in a
        // pattern, and it is built anew each time because it depends on the locale.
        const QRegularExpression local(QStringLiteral("\\d\\s*,?\\s*%1\\s+[a-zA-Z]*\\d").arg(QRegularExpression::escape(andTerm)));
        return local.match(v).hasMatch();
    }

    CslRich renderNumber(const CslNode &n) {
        const QString v = n.attr(QStringLiteral("variable"));
        ++varsCalled;
        QString value = var(v);
        if (value.isEmpty())
            return CslRich();
        ++varsFilled;
        const QString form = n.attr(QStringLiteral("form"));
        // The first run of digits serves as the key, so "vol. 12" sorts as "00000012". It is
        // returned without affixes, which would only disturb the order. A value without digits
        // goes on to be treated as text.
        if (sortMode) {
            static const QRegularExpression digits(QStringLiteral("\\d+"));
            const auto m = digits.match(value);
            if (m.hasMatch())
                return CslRich::leaf(m.captured().rightJustified(8, QLatin1Char('0')));
        }
        // Values such as "second" or "12 bis" cannot take an ordinal or Roman form and are shown
        // as written.
        if (!isNumericText(value))
            return decorate(fieldText(v, value), n);
        QString gender = loc().termGender(v);
        // Rewrites the numbers in the chosen form and evens out the separators between them: as
        // Roman numerals "2-4" becomes "ii–iv", and "1,2" becomes "1, 2". Anything the pattern
        // does not match, such as the letter in "12a", is copied through.
        static const QRegularExpression numRe(QStringLiteral("(\\d+)|(\\s*[-\u2013]\\s*)|(\\s*,\\s*)|(\\s*&\\s*)"));
        QString out;
        qsizetype pos = 0;
        auto it = numRe.globalMatch(value);
        while (it.hasNext()) {
            const auto m = it.next();
            out += value.mid(pos, m.capturedStart() - pos);
            pos = m.capturedEnd();
            if (!m.captured(1).isEmpty()) {
                const int num = m.captured(1).toInt();
                if (form == QLatin1String("ordinal"))
                    out += loc().ordinal(num, gender);
                else if (form == QLatin1String("long-ordinal"))
                    out += loc().longOrdinal(num, gender);
                else if (form == QLatin1String("roman"))
                    out += toRoman(num);
                else
                    out += m.captured(1);
            } else if (!m.captured(2).isEmpty()) {
                out += enDash;
            } else if (!m.captured(3).isEmpty()) {
                out += QStringLiteral(", ");
            } else {
                out += QStringLiteral(" & ");
            }
        }
        out += value.mid(pos);
        return decorate(CslRich::leaf(out), n);
    }

    // Serves two callers. A label element of its own passes no forVariable and is singular or
    // plural by the value, while renderNames passes the role and whether it has several names. A
    // label does not add to the variable counts, so it cannot keep a group alive.
    CslRich renderLabel(const CslNode &n, const QString &forVariable, bool pluralNames) {
        QString v = forVariable.isEmpty() ? n.attr(QStringLiteral("variable")) : forVariable;
        const QString form = n.has(QStringLiteral("form")) ? n.attr(QStringLiteral("form")) : QStringLiteral("long");
        const QString pluralAttr = n.attr(QStringLiteral("plural"));
        QString termName = v;
        QString value;
        bool plural = false;
        if (forVariable.isEmpty()) {
            if (v == QLatin1String("locator")) {
                if (!cite || cite->locator.isEmpty())
                    return CslRich();
                // The term of a locator label comes from the cite, for instance chapter or
                // section, with page as the default.
                termName = cite->label.isEmpty() ? QStringLiteral("page") : cite->label;
                value = cite->locator;
            } else {
                value = var(v);
                if (value.isEmpty())
                    return CslRich();
            }
            // For these two variables the number is itself the quantity, so "250" is plural and
            // "1" is singular. For the others a single number names one thing, and plural takes a
            // range or a list.
            if (v == QLatin1String("number-of-pages") || v == QLatin1String("number-of-volumes")) {
                bool ok = false;
                const int num = value.trimmed().toInt(&ok);
                plural = ok ? num > 1 : isPluralValue(value);
            } else {
                plural = isPluralValue(value);
            }
        } else {
            plural = pluralNames;
        }
        if (pluralAttr == QLatin1String("always"))
            plural = true;
        else if (pluralAttr == QLatin1String("never"))
            plural = false;
        QString term = loc().term(termName, form, plural);
        // The label "sub verbo" may be filed among the locale's terms under "sub-verbo", so a name
        // with blanks is tried again with hyphens.
        if (term.isEmpty() && termName.contains(QLatin1Char(' ')))
            term = loc().term(QString(termName).replace(QLatin1Char(' '), QLatin1Char('-')), form, plural);
        if (term.isEmpty())
            return CslRich();
        return decorate(CslRich::leaf(term), n);
    }

    // ---- names ----

    QString nameOpt(const CslNode *nameNode, const QString &key, const QString &def = {}) const {
        if (nameNode && nameNode->has(key))
            return nameNode->attr(key);
        // The name element's own delimiter and form are inherited under longer names.
        if (key == QLatin1String("delimiter"))
            return eng.opt(section, QStringLiteral("name-delimiter"), def);
        if (key == QLatin1String("form"))
            return eng.opt(section, QStringLiteral("name-form"), def);
        return eng.opt(section, key, def);
    }

    CslRich renderNamePart(const QString &text, const CslNode *part) {
        if (text.isEmpty())
            return CslRich();
        CslRich r = cslRichFromField(text, false);
        if (!part)
            return r;
        return decorate(r, *part);
    }

    // One name in its display or sort order.
    CslRich renderOneName(const Name &n, const CslNode *nameNode, bool inverted, int givenLevel) {
        const CslNode *givenPart = nullptr;
        const CslNode *familyPart = nullptr;
        if (nameNode)
            for (const CslNode *p : nameNode->childrenNamed(QStringLiteral("name-part"))) {
                if (p->attr(QStringLiteral("name")) == QLatin1String("given"))
                    givenPart = p;
                else if (p->attr(QStringLiteral("name")) == QLatin1String("family"))
                    familyPart = p;
            }
        // Each piece takes the name's and its part's formatting on its own, so
        // spaces, "and" and suffixes stay plain.
        auto piece = [&](const QString &text, const CslNode *part) {
            if (text.isEmpty())
                return CslRich();
            CslRich r = cslRichFromField(text, false);
            // Affixes are left out here because the affixed helper puts them once around the
            // joined part. Otherwise a particle and a family name would each bring their own
            // prefix.
            if (part)
                r = decorate(r, *part, false);
            return r;
        };
        auto affixed = [](CslRich r, const CslNode *part) {
            if (!part || r.isEmpty())
                return r;
            CslRich w;
            w.prefix = part->attr(QStringLiteral("prefix"));
            w.suffix = part->attr(QStringLiteral("suffix"));
            w.append(r);
            return w;
        };
        auto joined = [](const QList<QPair<QString, CslRich>> &pieces) {
            CslRich out;
            QString last;
            for (const auto &p : pieces) {
                if (p.second.isEmpty())
                    continue;
                // No blank follows an apostrophe: "d’" and "Arcy" give "d’Arcy", while "van" and
                // "Gogh" are set apart. The check uses the source text of the previous piece,
                // since the rendered one may carry formatting.
                if (!out.isEmpty() && !last.endsWith(QChar(0x2019)) && !last.endsWith(QLatin1Char('\'')))
                    out.append(CslRich::leaf(QStringLiteral(" ")));
                out.append(p.second);
                last = p.first;
            }
            return out;
        };
        // The cases are taken in order: institutions and other literals, a given name alone, the
        // short form, CJK names, display order and finally inverted order. A literal is formatted
        // with the family part, as there is nothing else to apply to it.
        if (n.isLiteral()) {
            const QString lit = n.literal.isEmpty() ? n.given : n.literal;
            return affixed(piece(lit, familyPart), familyPart);
        }
        if (n.family.isEmpty())
            return affixed(piece(n.given, givenPart), givenPart);
        QString form = nameOpt(nameNode, QStringLiteral("form"), QStringLiteral("long"));
        // A short form shows no given name, so a work that needs one to be told apart switches to
        // the long form for that name.
        if (givenLevel > 0 && form == QLatin1String("short"))
            form = QStringLiteral("long");
        QString given = n.given;
        const QString initWith = nameOpt(nameNode, QStringLiteral("initialize-with"));
        // Asked separately from initWith, because an empty text there cannot tell a missing
        // attribute from one that is set to nothing. Level 2 below skips the initials altogether
        // and shows the given name in full.
        const bool hasInit = nameNode && (nameNode->has(QStringLiteral("initialize-with")) || section->has(QStringLiteral("initialize-with")) ||
                                          eng.style.root().has(QStringLiteral("initialize-with")));
        const bool initialize = nameOpt(nameNode, QStringLiteral("initialize"), QStringLiteral("true")) != QLatin1String("false");
        const bool hyphen = eng.opt(nullptr, QStringLiteral("initialize-with-hyphen"), QStringLiteral("true")) != QLatin1String("false");
        if (hasInit && !given.isEmpty() && givenLevel != 2)
            given = initialsOf(given, initWith, hyphen, initialize);
        // Both parts have to be in such a script, or the given name missing. A CJK family name
        // with a Latin given name follows the ordinary rules, with a blank or a sort separator.
        const bool cjk = isCjk(n.family) && (n.given.isEmpty() || isCjk(n.given));
        const QString demote = eng.opt(nullptr, QStringLiteral("demote-non-dropping-particle"), QStringLiteral("display-and-sort"));
        const QString &ndp = n.nonDroppingParticle;
        const QString &dp = n.droppingParticle;
        if (form == QLatin1String("short"))
            return affixed(joined({{ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}}), familyPart);
        const QString sortSep = nameOpt(nameNode, QStringLiteral("sort-separator"), QStringLiteral(", "));
        CslRich out;
        if (cjk) {
            out.append(affixed(piece(n.family, familyPart), familyPart));
            out.append(affixed(piece(given, givenPart), givenPart));
            return out;
        }
        // Display order is given name, dropping particle, non-dropping particle, family name,
        // suffix: "Ludwig van Beethoven". The comma flag matters only here, as the inverted form
        // always sets the suffix off with the sort separator.
        if (!inverted) {
            // The family part's affixes also take in a dropping particle and the suffix.
            CslRich f = joined({{dp, piece(dp, givenPart)}, {ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}});
            if (!n.suffix.isEmpty())
                f.append(CslRich::leaf((n.commaSuffix ? QStringLiteral(", ") : QStringLiteral(" ")) + n.suffix));
            f = affixed(f, familyPart);
            CslRich g = affixed(piece(given, givenPart), givenPart);
            out.append(g);
            // A given-name suffix that ends in a space (a no-break one too) is the separator.
            const QString gs = givenPart ? givenPart->attr(QStringLiteral("suffix")) : QString();
            const bool spaced = !gs.isEmpty() && gs.back().isSpace();
            if (!g.isEmpty() && !f.isEmpty() && !spaced)
                out.append(CslRich::leaf(QStringLiteral(" ")));
            out.append(f);
            return out;
        }
        CslRich f, g;
        // Decides where the non-dropping particle goes in an inverted name. Demoted, it follows
        // the given name: "Gogh, Vincent van". Otherwise it leads: "van Gogh, Vincent". With
        // sort-only the first form is used for sort keys and the second on the page. A dropping
        // particle follows the given name in both.
        if (demote == QLatin1String("display-and-sort") || (demote == QLatin1String("sort-only") && sortMode)) {
            f = affixed(piece(n.family, familyPart), familyPart);
            g = affixed(joined({{given, piece(given, givenPart)}, {dp, piece(dp, givenPart)}, {ndp, piece(ndp, familyPart)}}), givenPart);
        } else {
            f = affixed(joined({{ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}}), familyPart);
            g = affixed(joined({{given, piece(given, givenPart)}, {dp, piece(dp, givenPart)}}), givenPart);
        }
        out.append(f);
        if (!g.isEmpty())
            out.append(CslRich::leaf(sortSep));
        out.append(g);
        if (!n.suffix.isEmpty())
            out.append(CslRich::leaf(sortSep + n.suffix));
        return out;
    }

    struct NameListResult {
        CslRich rich;
        int count = 0;
    };

    // Works out how many names to show, renders each one, and then joins them with delimiters,
    // "and", an ellipsis or "et al.". varIndex is the place of this variable within its names
    // element and matters for rules that single out the very first name.
    NameListResult renderNameList(const QList<Name> &names, const CslNode *nameNode, const CslNode *etAlNode, int varIndex) {
        NameListResult res;
        const int total = int(names.size());
        bool subsequent = mode == Mode::Citation && cite && cite->position != CslPosition::First;
        QString etAlMinS = nameOpt(nameNode, QStringLiteral("et-al-min"));
        QString etAlFirstS = nameOpt(nameNode, QStringLiteral("et-al-use-first"));
        // A later cite may shorten the list further. Each of the two settings falls back on the
        // ordinary one by itself, so a style can change just the minimum or just the count.
        if (subsequent) {
            const QString sm = nameOpt(nameNode, QStringLiteral("et-al-subsequent-min"));
            const QString sf = nameOpt(nameNode, QStringLiteral("et-al-subsequent-use-first"));
            if (!sm.isEmpty())
                etAlMinS = sm;
            if (!sf.isEmpty())
                etAlFirstS = sf;
        }
        QString useLastS = nameOpt(nameNode, QStringLiteral("et-al-use-last"));
        if (sortMode) {
            if (!sortNamesMin.isEmpty())
                etAlMinS = sortNamesMin;
            if (!sortNamesUseFirst.isEmpty())
                etAlFirstS = sortNamesUseFirst;
            if (!sortNamesUseLast.isEmpty())
                useLastS = sortNamesUseLast;
        }
        const int etAlMin = etAlMinS.toInt();
        int useFirst = etAlFirstS.toInt();
        int shown = total;
        bool etAl = false;
        if (etAlMin > 0 && useFirst > 0 && total >= etAlMin) {
            int bump = st.addNames;
            if (etAlBumpOverride >= 0)
                bump = etAlBumpOverride;
            // With a minimum of 4, a first count of 1 and five names, one name is shown, or two
            // once disambiguation has added one. When the added names reach the end of the list,
            // shown equals total and "et al." is dropped.
            shown = std::min(total, useFirst + (varIndex == 0 ? bump : bump));
            etAl = shown < total;
        }
        // At least two names must be hidden before the ellipsis makes sense. If only the last were
        // hidden, the list would print an ellipsis in front of a name that follows directly, so
        // that case uses "et al." instead.
        const bool useLast = useLastS == QLatin1String("true") && etAl && shown <= total - 2;
        const QString form = nameOpt(nameNode, QStringLiteral("form"), QStringLiteral("long"));
        res.count = shown;
        // The number reported is the one left after shortening, so a sort key built from it
        // reflects the names as shown and not the full list.
        if (form == QLatin1String("count")) {
            res.rich = CslRich::leaf(QString::number(shown));
            return res;
        }
        const QString delimiter = nameOpt(nameNode, QStringLiteral("delimiter"), QStringLiteral(", "));
        const QString sortOrder = nameOpt(nameNode, QStringLiteral("name-as-sort-order"));
        QString andAttr = nameOpt(nameNode, QStringLiteral("and"));
        QString andText;
        if (andAttr == QLatin1String("text"))
            andText = loc().term(QStringLiteral("and"));
        else if (andAttr == QLatin1String("symbol"))
            andText = QStringLiteral("&");
        QList<CslRich> rendered;
        QList<bool> invertedFlags;
        for (int i = 0; i < shown; ++i) {
            bool inverted = false;
            if (form != QLatin1String("short")) {
                // With "first", a single name in the whole item is inverted: position 0 of the
                // first variable, and only if no names element has rendered before. The remaining
                // names stay in display order, as in "Doe, John, and Jane Roe".
                if (sortOrder == QLatin1String("all") || (sortOrder == QLatin1String("first") && i == 0 && varIndex == 0 && !firstNameRendered))
                    inverted = true;
                if (sortMode)
                    inverted = true;
            }
            // The stronger of the level for the whole work and the level for this position
            // applies. The primary-name rules allow it for the very first name alone, and sort
            // keys and the bibliography ignore it, since it serves to tell cites apart.
            int level = std::max(st.givenLevel, st.nameLevels.value(i, 0));
            const QString rule = eng.opt(eng.style.citation(), QStringLiteral("givenname-disambiguation-rule"), QStringLiteral("by-cite"));
            if ((rule == QLatin1String("primary-name") || rule == QLatin1String("primary-name-with-initials")) && (i > 0 || varIndex > 0))
                level = 0;
            if (mode != Mode::Citation)
                level = 0;
            if (sortMode)
                level = 0;
            // The name element's formatting covers each name, not the words between them.
            CslRich one = renderOneName(names[i], nameNode, inverted, level);
            if (nameNode && !one.isEmpty()) {
                CslRich w;
                applyFormatting(w, *nameNode);
                w.append(one);
                one = w;
            }
            rendered.append(one);
            invertedFlags.append(inverted && !names[i].isLiteral());
        }
        CslRich list;
        // The contextual rule sets a delimiter before the last name from three names up: "A and
        // B", but "A, B, and C". For after-inverted-name it is the name in front of the delimiter
        // that counts.
        auto delimBefore = [&](const QString &rule, int countShown, bool lastInverted) {
            if (rule == QLatin1String("always"))
                return true;
            if (rule == QLatin1String("never"))
                return false;
            if (rule == QLatin1String("after-inverted-name"))
                return lastInverted;
            return countShown > 2;
        };
        for (int i = 0; i < rendered.size(); ++i) {
            if (i > 0) {
                // "and" belongs before the true last name. In a shortened list the last name shown
                // is not the last one, so plain delimiters are used throughout.
                const bool isLast = i == rendered.size() - 1 && !etAl;
                if (isLast && !andText.isEmpty()) {
                    const QString rule = nameOpt(nameNode, QStringLiteral("delimiter-precedes-last"), QStringLiteral("contextual"));
                    if (delimBefore(rule, int(rendered.size()), invertedFlags[i - 1]))
                        list.kids.append(CslRich::leaf(delimiter + andText + QStringLiteral(" ")));
                    else
                        list.kids.append(CslRich::leaf(QStringLiteral(" ") + andText + QStringLiteral(" ")));
                } else {
                    list.kids.append(CslRich::leaf(delimiter));
                }
            }
            list.kids.append(rendered[i]);
        }
        // Gives the first names, an ellipsis and the final name, as in "A, B, … Z". The final name
        // is inverted only if the style inverts all names.
        if (useLast) {
            list.kids.append(CslRich::leaf(delimiter + QStringLiteral("\u2026 ")));
            bool inverted = sortOrder == QLatin1String("all");
            list.kids.append(renderOneName(names.last(), nameNode, inverted, 0));
        } else if (etAl) {
            QString term = QStringLiteral("et-al");
            if (etAlNode && etAlNode->has(QStringLiteral("term")))
                term = etAlNode->attr(QStringLiteral("term"));
            const QString etAlText = loc().term(term);
            if (!etAlText.isEmpty()) {
                const QString rule = nameOpt(nameNode, QStringLiteral("delimiter-precedes-et-al"), QStringLiteral("contextual"));
                // In the contextual case a delimiter comes from two names up: "Doe et al.", but
                // "Doe, Roe, et al.".
                bool useDelim = rule == QLatin1String("always") ||
                                (rule == QLatin1String("after-inverted-name") && invertedFlags.value(shown - 1)) ||
                                (rule == QLatin1String("contextual") && shown >= 2);
                list.kids.append(CslRich::leaf(useDelim ? delimiter : QStringLiteral(" ")));
                CslRich e = CslRich::leaf(etAlText);
                if (etAlNode)
                    e = decorate(e, *etAlNode);
                list.kids.append(e);
            }
        }
        if (nameNode) {
            CslRich dec;
            dec.kids.append(list);
            CslRich outer;
            outer.prefix = nameNode->attr(QStringLiteral("prefix"));
            outer.suffix = nameNode->attr(QStringLiteral("suffix"));
            outer.kids.append(dec);
            list = outer;
        }
        res.rich = list;
        return res;
    }

    // First settles which name, et-al and label children apply, then renders the variables that
    // hold names, and turns to the substitute only when none does. The element counts as one
    // variable asked for, and as found when either names or a substitute produced something, so an
    // enclosing group treats both alike.
    CslRich renderNames(const CslNode &n) {
        const CslNode *nameNode = n.child(QStringLiteral("name"));
        const CslNode *etAlNode = n.child(QStringLiteral("et-al"));
        const CslNode *labelNode = n.child(QStringLiteral("label"));
        const CslNode *substitute = n.child(QStringLiteral("substitute"));
        // A bare <names> inside a substitute takes the outer element's children.
        if (inSubstitute && parentNames) {
            if (!nameNode)
                nameNode = parentNames->child(QStringLiteral("name"));
            if (!etAlNode)
                etAlNode = parentNames->child(QStringLiteral("et-al"));
            if (!labelNode && !n.child(QStringLiteral("name")))
                labelNode = parentNames->child(QStringLiteral("label"));
        }
        // Looks for the label among the element's own children ahead of its name. A label taken
        // over from the outer element is not among them, so it goes after the names.
        bool labelBefore = false;
        if (labelNode) {
            for (const auto &c : n.children) {
                if (c.get() == labelNode) {
                    labelBefore = true;
                    break;
                }
                if (c->name == QLatin1String("name"))
                    break;
            }
        }
        QStringList variables = n.attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ++varsCalled;
        if (suppressFirstNames && !inSubstitute) {
            // The names (or what stands in for them) are dropped, and so is their substitute.
            suppressFirstNames = false;
            bool any = false;
            for (const QString &v : variables)
                if (!readNames(item.value(v)).isEmpty()) {
                    suppressed.insert(v);
                    any = true;
                }
            if (!any && substitute)
                suppressAllIn(*substitute);
            return CslRich();
        }
        struct VarNames {
            QString variable;
            QList<Name> names;
        };
        QList<VarNames> present;
        for (const QString &v : variables) {
            if (suppressed.contains(v))
                continue;
            QList<Name> names = readNames(item.value(v));
            if (!names.isEmpty())
                present.append({v, names});
        }
        // Editor and translator that are the same people print once.
        int edIdx = -1, trIdx = -1;
        for (int i = 0; i < present.size(); ++i) {
            if (present[i].variable == QLatin1String("editor"))
                edIdx = i;
            if (present[i].variable == QLatin1String("translator"))
                trIdx = i;
        }
        // The two roles may be merged only if the label can be printed for both at once, so a
        // locale without a term for the joint role keeps them apart. Without a label there is
        // nothing to look up and merging is free.
        const bool combinedTerm = !labelNode || !loc().term(QStringLiteral("editortranslator"), labelNode->has(QStringLiteral("form")) ? labelNode->attr(QStringLiteral("form")) : QStringLiteral("long")).isEmpty();
        // The role is renamed before the translator is removed, because the removal shifts the
        // positions of the entries behind it and would make edIdx point elsewhere if the editor
        // came later.
        if (edIdx >= 0 && trIdx >= 0 && combinedTerm && sameNames(present[edIdx].names, present[trIdx].names)) {
            present[edIdx].variable = QStringLiteral("editortranslator");
            present.removeAt(trIdx);
        }
        const QString form = nameOpt(nameNode, QStringLiteral("form"), QStringLiteral("long"));
        if (!present.isEmpty()) {
            ++varsFilled;
            QList<CslRich> parts;
            int countTotal = 0;
            for (int i = 0; i < present.size(); ++i) {
                NameListResult list = renderNameList(present[i].names, nameNode, etAlNode, i);
                countTotal += list.count;
                if (form == QLatin1String("count"))
                    continue;
                CslRich one;
                if (labelNode && !sortMode && !noNameLabels) {
                    CslRich label = renderLabel(*labelNode, present[i].variable, present[i].names.size() > 1);
                    if (labelBefore) {
                        one.append(label);
                        one.append(list.rich);
                    } else {
                        one.append(list.rich);
                        one.append(label);
                    }
                } else {
                    one = list.rich;
                }
                parts.append(one);
                namesSeen.append(present[i].variable);
            }
            firstNameRendered = true;
            if (inSubstitute || true)
                for (const VarNames &vn : present) {
                    if (vn.variable == QLatin1String("editortranslator")) {
                        suppressed.insert(QStringLiteral("editor"));
                        suppressed.insert(QStringLiteral("translator"));
                    }
                    if (inSubstitute)
                        suppressed.insert(vn.variable);
                }
            // Adds up the names of all variables in the element, and nothing is shown for zero, so
            // an enclosing delimiter does not hang in the air.
            if (form == QLatin1String("count")) {
                if (countTotal == 0)
                    return CslRich();
                return decorate(CslRich::leaf(QString::number(countTotal)), n);
            }
            QString delim = n.has(QStringLiteral("delimiter")) ? n.attr(QStringLiteral("delimiter"))
                                                               : eng.opt(section, QStringLiteral("names-delimiter"));
            return decorate(cslJoin(parts, delim), n);
        }
        if (substitute) {
            const bool savedIn = inSubstitute;
            const CslNode *savedParent = parentNames;
            inSubstitute = true;
            parentNames = &n;
            // The alternatives are tried in order and the first that renders something wins.
            // inSubstitute and parentNames are set meanwhile so that a bare names element inside
            // can borrow the outer children, and both are restored on every way out because
            // substitutes may nest.
            for (const auto &c : substitute->children) {
                const int savedCalled = varsCalled, savedFilled = varsFilled;
                QSet<QString> before = suppressed;
                CslRich r = renderElement(*c);
                if (!r.isEmpty()) {
                    inSubstitute = savedIn;
                    parentNames = savedParent;
                    // Variables that took the names' place are not printed again.
                    if (c->name == QLatin1String("text") && c->has(QStringLiteral("variable")))
                        suppressed.insert(c->attr(QStringLiteral("variable")));
                    if (c->name == QLatin1String("text") && c->has(QStringLiteral("macro")))
                        suppressMacroVars(*eng.style.macro(c->attr(QStringLiteral("macro"))));
                    if (c->name != QLatin1String("names"))
                        suppressAllIn(*c);
                    ++varsFilled;
                    return decorate(r, n);
                }
                // A failed alternative must leave no trace. Variables it suppressed would
                // otherwise be missing from the rest of the cite, and its calls would count
                // against the enclosing group.
                suppressed = before;
                varsCalled = savedCalled;
                varsFilled = savedFilled;
            }
            inSubstitute = savedIn;
            parentNames = savedParent;
        }
        return CslRich();
    }

    void suppressMacroVars(const CslNode &m) { suppressAllIn(m); }
    void suppressAllIn(const CslNode &m) {
        // Only the branch of a choose that rendered took the names' place.
        if (m.name == QLatin1String("choose")) {
            for (const auto &b : m.children)
                if (b->name == QLatin1String("else") || testBranch(*b)) {
                    for (const auto &c : b->children)
                        suppressAllIn(*c);
                    break;
                }
            return;
        }
        // A label or a condition names a variable without printing it, so those do not count as
        // used. Variables without a value are passed over as well.
        if (m.has(QStringLiteral("variable")) && m.name != QLatin1String("label") && m.name != QLatin1String("if") &&
            m.name != QLatin1String("else-if")) {
            for (const QString &v : m.attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                if (varPresent(v))
                    suppressed.insert(v);
        }
        // The walk follows macros and shares the depth counter with renderMacro, which bounds it
        // when a macro leads back to itself.
        if (m.name == QLatin1String("text") && m.has(QStringLiteral("macro")) && depth < CslStyle::maxMacroDepth) {
            if (const CslNode *mm = eng.style.macro(m.attr(QStringLiteral("macro")))) {
                ++depth;
                suppressAllIn(*mm);
                --depth;
            }
        }
        for (const auto &c : m.children)
            suppressAllIn(*c);
    }

    // ---- dates ----

    QString monthText(const DatePoint &p, const CslNode &part) {
        const QString form = part.has(QStringLiteral("form")) ? part.attr(QStringLiteral("form")) : QStringLiteral("long");
        // A season takes the place of the month in every month form, even a numeric one, and is
        // looked up as season-01 to season-04.
        if (p.season != 0) {
            if (p.season < 0)
                return QString();
            return loc().term(QStringLiteral("season-%1").arg(p.season, 2, 10, QLatin1Char('0')));
        }
        if (p.month == 0)
            return QString();
        if (form == QLatin1String("numeric"))
            return QString::number(p.month);
        if (form == QLatin1String("numeric-leading-zeros"))
            return QStringLiteral("%1").arg(p.month, 2, 10, QLatin1Char('0'));
        QString t = loc().term(QStringLiteral("month-%1").arg(p.month, 2, 10, QLatin1Char('0')),
                               form == QLatin1String("short") ? QStringLiteral("short") : QStringLiteral("long"));
        if (part.attr(QStringLiteral("strip-periods")) == QLatin1String("true"))
            t = stripPeriods(t);
        return t;
    }

    // Returns the bare text of one part, or an empty string when the date lacks it, which
    // renderPart uses to drop the affixes too. Asking for a year can attach the year suffix and
    // set renderedYearSuffix, so a call made only to test for content has to restore that flag.
    QString partText(const DatePoint &p, const CslNode &part) {
        const QString name = part.attr(QStringLiteral("name"));
        const QString form = part.attr(QStringLiteral("form"));
        if (name == QLatin1String("year")) {
            if (!p.hasYear)
                return QString();
            int y = p.year;
            QString s;
            if (form == QLatin1String("short"))
                s = QStringLiteral("%1").arg(std::abs(y) % 100, 2, 10, QLatin1Char('0'));
            else
                s = QString::number(std::abs(y));
            // Years are stored with a sign and shown without one. -44 gives "44" with the locale's
            // bc term, 800 gives "800" with its ad term, and years from 1000 on stand alone.
            if (y < 0)
                s += QLatin1Char(' ') + loc().term(QStringLiteral("bc"));
            else if (y > 0 && y < 1000)
                s += QLatin1Char(' ') + loc().term(QStringLiteral("ad"));
            // The suffix goes to the first year printed for the issued date. Other dates, such as
            // the day of access, never carry it, since it belongs to the work's publication year.
            if (implicitYearSuffix && !renderedYearSuffix && !st.yearSuffix.isEmpty() && currentDateVar == QLatin1String("issued")) {
                s += st.yearSuffix;
                renderedYearSuffix = true;
            }
            return s;
        }
        if (name == QLatin1String("month"))
            return monthText(p, part);
        if (name == QLatin1String("day")) {
            // A day without a month means nothing to the reader. This also covers seasons, for
            // which the month has been cleared.
            if (p.day == 0 || p.month == 0)
                return QString();
            if (form == QLatin1String("numeric-leading-zeros"))
                return QStringLiteral("%1").arg(p.day, 2, 10, QLatin1Char('0'));
            if (form == QLatin1String("ordinal")) {
                // Some languages write an ordinal only for the first of the month, as in French
                // "1er janvier" but "2 janvier". Where ordinals are used, they agree with the
                // grammatical gender of the month's name.
                if (loc().limitDayOrdinalsToDay1 && p.day != 1)
                    return QString::number(p.day);
                return loc().ordinal(p.day, loc().termGender(QStringLiteral("month-%1").arg(p.month, 2, 10, QLatin1Char('0'))));
            }
            return QString::number(p.day);
        }
        return QString();
    }

    // The affixes are switched separately because at the inner edges of a range they have to go:
    // in "3–7 May" the blank that follows a day must not appear before the dash.
    CslRich renderPart(const DatePoint &p, const CslNode &part, bool withPrefix, bool withSuffix) {
        const QString t = partText(p, part);
        if (t.isEmpty())
            return CslRich();
        CslRich r = decorate(CslRich::leaf(t), part, false);
        if (withPrefix)
            r.prefix = part.attr(QStringLiteral("prefix"));
        if (withSuffix)
            r.suffix = part.attr(QStringLiteral("suffix"));
        return r;
    }

    // Has a branch for sort keys, one for literal dates, and one that first gathers the date-parts
    // to show and then lays out a single date or a range. An empty or suppressed date counts as
    // asked for and not found, so it can make its group disappear.
    CslRich renderDate(const CslNode &n) {
        const QString v = n.attr(QStringLiteral("variable"));
        ++varsCalled;
        if (suppressed.contains(v))
            return CslRich();
        DateValue date = readDate(item.value(v));
        if (date.isEmpty())
            return CslRich();
        ++varsFilled;
        currentDateVar = v;
        if (sortMode) {
            if (date.points.isEmpty())
                return CslRich::leaf(date.literal);
            // Only the parts the element shows take part in the key.
            bool wantMonth = true, wantDay = true;
            // A date limited to the year must tie with others of the same year, so that the next
            // sort key can decide. Parts that are not shown are therefore written as zeros. An
            // element with neither form nor parts, as sortKeyFor builds for a bare variable, sorts
            // by the full date.
            if (n.has(QStringLiteral("form")) || n.has(QStringLiteral("date-parts"))) {
                const QString which = n.attr(QStringLiteral("date-parts"));
                wantMonth = which != QLatin1String("year");
                wantDay = which.isEmpty() || which == QLatin1String("year-month-day");
            } else if (!n.childrenNamed(QStringLiteral("date-part")).isEmpty()) {
                wantMonth = wantDay = false;
                for (const CslNode *dp : n.childrenNamed(QStringLiteral("date-part"))) {
                    if (dp->attr(QStringLiteral("name")) == QLatin1String("month"))
                        wantMonth = true;
                    if (dp->attr(QStringLiteral("name")) == QLatin1String("day"))
                        wantDay = true;
                }
            }
            QString key;
            // Five digits for the year plus 5000, two for the month and two for the day: 1 May
            // 2020 gives "070200501". The offset keeps years before the common era positive, so
            // -44 becomes "04956" and sorts ahead of 2020. Seasons take the places 13 to 16, after
            // the months of their year.
            for (const DatePoint &p : date.points)
                key += QStringLiteral("%1%2%3").arg(p.year + 5000, 5, 10, QLatin1Char('0'))
                           .arg(wantMonth ? (p.month ? p.month : (p.season ? 12 + p.season : 0)) : 0, 2, 10, QLatin1Char('0'))
                           .arg(wantDay ? p.day : 0, 2, 10, QLatin1Char('0'));
            // A single date is written twice, as if it were a range ending where it began. That
            // gives it the same length as a real range, so 2020 sorts before 2020–2021 by value
            // and not by length.
            if (date.points.size() == 1)
                key += key;
            return CslRich::leaf(key);
        }
        if (!date.literal.isEmpty() && date.points.isEmpty())
            return decorate(CslRich::leaf(date.literal), n);
        // Which parts, in which order, with which attributes.
        QList<CslNodePtr> parts;
        QString delimiter = n.attr(QStringLiteral("delimiter"));
        const QString form = n.attr(QStringLiteral("form"));
        if (!form.isEmpty()) {
            // A localized date takes its parts, their order, affixes and delimiter from the
            // locale, and date-parts then narrows the selection. If the locale has no such form,
            // nothing is printed.
            const CslNode *fmt = loc().dateFormat(form);
            if (!fmt)
                return CslRich();
            delimiter = fmt->attr(QStringLiteral("delimiter"));
            QString which = n.attr(QStringLiteral("date-parts"));
            if (which.isEmpty())
                which = QStringLiteral("year-month-day");
            for (const CslNode *lp : fmt->childrenNamed(QStringLiteral("date-part"))) {
                const QString pn = lp->attr(QStringLiteral("name"));
                if (pn == QLatin1String("day") && which != QLatin1String("year-month-day"))
                    continue;
                if (pn == QLatin1String("month") && which == QLatin1String("year"))
                    continue;
                // A copy is changed here, since the locale's node is shared by every date rendered
                // with that form. The style may override attributes such as form or text-case,
                // while prefix and suffix stay the locale's because they belong to its word order.
                auto merged = std::make_shared<CslNode>(*lp);
                for (const CslNode *sp : n.childrenNamed(QStringLiteral("date-part"))) {
                    if (sp->attr(QStringLiteral("name")) != pn)
                        continue;
                    for (auto it = sp->attrs.cbegin(); it != sp->attrs.cend(); ++it)
                        if (it.key() != QLatin1String("prefix") && it.key() != QLatin1String("suffix"))
                            merged->attrs.insert(it.key(), it.value());
                }
                parts.append(merged);
            }
        } else {
            for (const auto &c : n.children)
                if (c->name == QLatin1String("date-part"))
                    parts.append(c);
        }
        // Renders the parts from one index up to another for one end of a date. It first finds
        // which parts have text, so that the outer prefix or suffix is dropped from the first or
        // last part that really shows, and not from one that is empty.
        auto renderPoint = [&](const DatePoint &p, int from, int to, bool firstPrefix, bool lastSuffix) {
            QList<CslRich> out;
            int firstShown = -1, lastShown = -1;
            const bool suffixDone = renderedYearSuffix;
            for (int i = from; i < to; ++i)
                if (!partText(p, *parts[i]).isEmpty()) {
                    if (firstShown < 0)
                        firstShown = i;
                    lastShown = i;
                }
            // The search above calls partText, which notes the year suffix as printed. Putting the
            // flag back lets the actual rendering attach it, and without this the suffix would be
            // lost from the date.
            renderedYearSuffix = suffixDone;
            for (int i = from; i < to; ++i) {
                const bool pre = i != firstShown || firstPrefix;
                const bool suf = i != lastShown || lastSuffix;
                out.append(renderPart(p, *parts[i], pre, suf));
            }
            return cslJoin(out, delimiter);
        };
        CslRich body;
        if (date.points.size() == 1) {
            body = renderPoint(date.points.first(), 0, int(parts.size()), true, true);
            // A range without an end prints its start and the bare delimiter: "2019–".
            if (date.openEnd && !body.isEmpty()) {
                QString rangeDelim = enDash;
                for (const auto &p : parts)
                    if (p->attr(QStringLiteral("name")) == QLatin1String("year") && p->has(QStringLiteral("range-delimiter")))
                        rangeDelim = p->attr(QStringLiteral("range-delimiter"));
                body.append(CslRich::leaf(rangeDelim));
            }
        } else {
            const DatePoint &a = date.points.at(0);
            const DatePoint &b = date.points.at(1);
            // Finds the largest unit in which the two ends differ. That unit and all smaller ones
            // are repeated on both sides of the dash, while the larger ones are printed once.
            QString differ;
            if (a.year != b.year)
                differ = QStringLiteral("year");
            else if (a.month != b.month || a.season != b.season)
                differ = QStringLiteral("month");
            else
                differ = QStringLiteral("day");
            // With the parts month, day, year, a range from 3 to 7 May 2020 repeats just the day:
            // "May 3–7, 2020". If the months differ, month and day are both repeated: "May 3–June
            // 7, 2020".
            QSet<QString> rangeParts;
            if (differ == QLatin1String("year"))
                rangeParts = {QStringLiteral("year"), QStringLiteral("month"), QStringLiteral("day")};
            else if (differ == QLatin1String("month"))
                rangeParts = {QStringLiteral("month"), QStringLiteral("day")};
            else
                rangeParts = {QStringLiteral("day")};
            int from = -1, to = -1;
            QString rangeDelim = enDash;
            for (int i = 0; i < parts.size(); ++i) {
                const QString pn = parts[i]->attr(QStringLiteral("name"));
                // from and to enclose the repeated parts as one stretch, so a part lying between
                // two of them is repeated with them. What comes before and after the stretch is
                // taken from the first date.
                if (rangeParts.contains(pn)) {
                    if (from < 0)
                        from = i;
                    to = i + 1;
                }
                if (pn == differ && parts[i]->has(QStringLiteral("range-delimiter")))
                    rangeDelim = parts[i]->attr(QStringLiteral("range-delimiter"));
            }
            // The style may not show the unit in which the ends differ. A range within one year,
            // printed by year only, then reads as a single date instead of "2020–2020".
            if (from < 0) {
                body = renderPoint(a, 0, int(parts.size()), true, true);
            } else {
                QList<CslRich> pieces;
                CslRich before = renderPoint(a, 0, from, true, true);
                // The first end loses its closing suffix and the second its opening prefix, so the
                // delimiter sits tight between the two.
                CslRich first = renderPoint(a, from, to, true, false);
                CslRich second = renderPoint(b, from, to, false, true);
                CslRich after = renderPoint(a, to, int(parts.size()), true, true);
                CslRich range;
                range.append(first);
                range.append(CslRich::leaf(rangeDelim));
                range.append(second);
                body = cslJoin({before, range, after}, delimiter);
            }
        }
        if (body.isEmpty())
            return CslRich();
        return decorate(body, n);
    }
};

// The layout's formatting covers its affixes too.
CslRich wrapLayout(const CslRich &body, const CslNode &layout) {
    if (body.isEmpty())
        return CslRich();
    CslRich inner;
    inner.append(body);
    inner.prefix = layout.attr(QStringLiteral("prefix"));
    inner.suffix = layout.attr(QStringLiteral("suffix"));
    CslRich outer;
    Renderer::applyFormatting(outer, layout);
    outer.append(inner);
    return outer;
}

} // namespace

// ---------------------------------------------------------------------------

CslEngine::CslEngine(const QByteArray &styleXml, const QString &lang, const QString &localeDir) : d(std::make_unique<Impl>()) {
    // The style has to be parsed before the locale is chosen, because its default locale fills in
    // for an empty language and its inline locales take part in the loading below.
    d->style = CslStyle::fromXml(styleXml);
    QString l = lang.isEmpty() ? d->style.defaultLocale() : lang;
    // Without a year-suffix variable anywhere, the suffix follows the first year.
    std::function<bool(const CslNode &)> usesSuffix = [&](const CslNode &n) {
        if (n.attr(QStringLiteral("variable")).split(QLatin1Char(' ')).contains(QStringLiteral("year-suffix")))
            return true;
        for (const auto &c : n.children)
            if (usesSuffix(*c))
                return true;
        return false;
    };
    d->implicitYearSuffix = !usesSuffix(d->style.root());
    d->locale = CslLocale::load(l, d->style.inlineLocales(), localeDir.isEmpty() ? CslLocale::defaultLocaleDir() : localeDir);
}

CslEngine::~CslEngine() = default;

// When an id occurs twice, the later object replaces the earlier one but keeps its place.
// Registered works and citations stay, whereas the memos and the indexes built from item data are
// dropped and their counters go back to 0, so that the next refresh builds them from the new
// items.
void CslEngine::setItems(const QList<QJsonObject> &items) {
    d->items.clear();
    d->itemOrder.clear();
    for (const QJsonObject &o : items) {
        const QString id = jsonText(o.value(QStringLiteral("id")));
        if (!d->items.contains(id))
            d->itemOrder.append(id);
        d->items.insert(id, o);
    }
    // Everything learnt about the works so far is about the old ones.
    d->probeMemo.clear();
    for (auto &classes : d->passes)
        classes = {};
    d->groupMemo.clear();
    d->sortMemo.clear();
    d->namesMemo.clear();
    d->bibKeys.clear();
    d->bibOrder.clear();
    d->bibOrdered = 0;
    d->givenLevels.clear();
    d->familyIndex.clear();
    d->givenIndexed = 0;
    d->dirty = true;
}

bool CslEngine::hasItem(const QString &id) const { return d->items.contains(id); }
bool CslEngine::hasBibliography() const { return d->style.bibliography() != nullptr; }
bool CslEngine::isNoteStyle() const { return d->style.isNoteStyle(); }
const CslLocale &CslEngine::locale() const { return d->locale; }

// Brings works into the reference list without a citation. They take their numbers in the order
// registered, together with works that join by being cited. Unknown ids and works already present
// are passed over.
void CslEngine::registerItems(const QStringList &ids) {
    for (const QString &id : ids)
        if (d->items.contains(id) && !d->registeredSet.contains(id)) {
            d->registeredSet.insert(id);
            d->registered.append(id);
        }
    d->dirty = true;
}

// Settles each cite's position from the citations added so far and does not revisit it, so
// citations have to be added in document order. Cites of unknown works are left out, but the
// citation is stored even if none remain, which keeps the returned index in step with the calls.
int CslEngine::addCitation(const QList<CslCite> &citesIn, int noteIndex) {
    Citation c;
    c.noteIndex = noteIndex;
    const int nearDistance = d->opt(d->style.citation(), QStringLiteral("near-note-distance"), QStringLiteral("5")).toInt();
    // The last cite before this citation, and per item its notes so far.
    // Citations in the text and citations in notes each follow their own
    // thread for ibid.
    const CslCite *prevCite = nullptr;
    int prevCitationSize = 0;
    // Walks back to the latest citation of the same kind. A citation in the text between two notes
    // does not break an ibid in the second note, and the reverse holds as well.
    for (qsizetype i = d->citations.size() - 1; i >= 0; --i) {
        const Citation &last = d->citations.at(i);
        if ((last.noteIndex == 0) != (noteIndex == 0))
            continue;
        if (!last.cites.isEmpty())
            prevCite = &last.cites.last();
        prevCitationSize = int(last.cites.size());
        // An earlier note that cites several works is no ground for ibid.
        if (last.noteIndex > 0 && last.noteIndex != noteIndex)
            for (qsizetype j = i - 1; j >= 0 && d->citations.at(j).noteIndex == last.noteIndex; --j)
                prevCitationSize += int(d->citations.at(j).cites.size());
        break;
    }
    for (const CslCite &ci : citesIn) {
        if (!d->items.contains(ci.id))
            continue;
        CslCite cite = ci;
        cite.locator = cite.locator.trimmed();
        // Each work's first and latest notes so far, kept as citations are added.
        const auto history = d->lastNotes.constFind(cite.id);
        bool seen = history != d->lastNotes.constEnd();
        int lastNote = seen ? history.value() : -1;
        int firstNote = seen ? d->firstNotes.value(cite.id) : 0;
        // Works cited earlier in this same citation are not in lastNotes yet, so they are looked
        // up here. A work that appears twice in its first citation is first and then a repeat,
        // with the present note as its first.
        for (const CslCite &e : c.cites)
            if (e.id == cite.id) {
                if (!seen)
                    firstNote = noteIndex;
                seen = true;
                lastNote = noteIndex;
            }
        cite.firstNoteNumber = firstNote;
        if (!seen)
            d->firstNotes.insert(cite.id, noteIndex);
        // Ibid looks at the cite just before, either in this citation or, for its first cite, the
        // sole cite of the previous one. With several works before it there is no such cite.
        const CslCite *before = c.cites.isEmpty() ? (prevCitationSize == 1 ? prevCite : nullptr) : &c.cites.last();
        if (c.cites.isEmpty() && prevCitationSize > 1) {
            // Ibid after a citation of several works only when all were this one.
            before = nullptr;
        }
        if (!seen) {
            cite.position = CslPosition::First;
        } else if (before && before->id == cite.id) {
            // If the earlier cite had no locator, a locator now makes it ibid-with-locator. The
            // same locator and label again give a plain ibid, and a different one
            // ibid-with-locator. When the earlier cite had a locator and this one has none, ibid
            // would point at the old page, so the cite is only subsequent.
            if (before->locator.isEmpty())
                cite.position = cite.locator.isEmpty() ? CslPosition::Ibid : CslPosition::IbidWithLocator;
            else if (cite.locator == before->locator && cite.label == before->label)
                cite.position = CslPosition::Ibid;
            else if (cite.locator.isEmpty())
                cite.position = CslPosition::Subsequent;
            else
                cite.position = CslPosition::IbidWithLocator;
        } else {
            cite.position = CslPosition::Subsequent;
        }
        // A caller may set the position itself. Negative values leave the computed one, and others
        // are converted straight to CslPosition, so they have to be valid values of it.
        if (cite.forcedPosition >= 0)
            cite.position = CslPosition(cite.forcedPosition);
        // The limit is included: with the default distance of 5, a work last cited in note 3 is
        // still near in note 8 and no longer in note 9.
        cite.nearNote = seen && lastNote >= 0 && noteIndex - lastNote <= nearDistance;
        c.cites.append(cite);
        if (!d->registeredSet.contains(cite.id)) {
            d->registeredSet.insert(cite.id);
            d->registered.append(cite.id);
            // Numbers and disambiguation change only when a new work joins.
            d->dirty = true;
        }
    }
    // Entered only after the loop, so that during it lastNotes still describes the citations
    // before this one.
    for (const CslCite &e : c.cites)
        d->lastNotes.insert(e.id, noteIndex);
    // Stored last because prevCite points into this list, and adding to it earlier could move the
    // cites it refers to.
    d->citations.append(c);
    return int(d->citations.size()) - 1;
}

// Renders a work's layout in whatever state it is given instead of looking the state up. That is
// what lets refresh try out extra names or fuller given names without touching the stored states.
// An unknown id or a missing layout gives an empty result.
CslRich CslEngine::Impl::renderItem(const QString &id, const CslCite *cite, Mode mode, const ItemState &st,
                                    const CslNode *layoutOwner, int etAlBump) {
    const auto it = items.constFind(id);
    if (it == items.constEnd() || !layoutOwner)
        return CslRich();
    const CslNode *layout = layoutOwner->child(QStringLiteral("layout"));
    if (!layout)
        return CslRich();
    Renderer r(*this, it.value(), cite, mode, st, layoutOwner);
    r.etAlBumpOverride = etAlBump;
    if (mode == Mode::Citation && cite && style.isNoteStyle() && cite == leadingCite) {
        // A one-word prefix such as "See" keeps the term in lower case.
        const QString p = cite->prefix.trimmed();
        // The opening term gets its capital when nothing precedes it or when the prefix is a
        // finished sentence, meaning that it has several words and ends in a full stop,
        // exclamation or question mark. After "cf." the term stays lower case, because that prefix
        // is a single word.
        r.capitalizeLeadingTerm = p.isEmpty() || ((p.endsWith(QLatin1Char('.')) || p.endsWith(QLatin1Char('!')) || p.endsWith(QLatin1Char('?'))) && p.contains(QLatin1Char(' ')));
    }
    CslRich body = r.renderChildren(*layout, QString());
    if (mode == Mode::Bibliography || body.isEmpty())
        return body;
    return body;
}

// Renders the key as if it were part of the layout, but in Sort mode, where names are inverted and
// numbers and dates are padded, so that comparing plain text gives the right order. The result
// depends on the work's current state, for instance on its citation number.
QString CslEngine::Impl::sortKeyFor(const QString &id, const CslNode &key, Mode within, const CslCite *cite) {
    const auto it = items.constFind(id);
    if (it == items.constEnd())
        return QString();
    const ItemState st = state.value(id);
    const CslNode *owner = within == Mode::Bibliography ? style.bibliography() : style.citation();
    Renderer r(*this, it.value(), cite, Mode::Sort, st, owner);
    r.sortMode = true;
    r.sortNamesMin = key.attr(QStringLiteral("names-min"));
    r.sortNamesUseFirst = key.attr(QStringLiteral("names-use-first"));
    r.sortNamesUseLast = key.attr(QStringLiteral("names-use-last"));
    CslRich out;
    if (key.has(QStringLiteral("macro"))) {
        out = r.renderMacro(key.attr(QStringLiteral("macro")));
    } else {
        const QString v = key.attr(QStringLiteral("variable"));
        // A key that names only a variable is rendered through a temporary element of the fitting
        // kind. Sending every variable through the text branch would lose names and dates, which
        // jsonText cannot read, and would leave numbers unpadded.
        CslNode fake;
        fake.attrs.insert(QStringLiteral("variable"), v);
        if (nameVariables().contains(v)) {
            fake.name = QStringLiteral("names");
            auto nameNode = std::make_shared<CslNode>();
            nameNode->name = QStringLiteral("name");
            nameNode->attrs.insert(QStringLiteral("name-as-sort-order"), QStringLiteral("all"));
            fake.children.append(nameNode);
            out = r.renderNames(fake);
        } else if (dateVariables().contains(v)) {
            fake.name = QStringLiteral("date");
            out = r.renderDate(fake);
        } else if (numberVariables().contains(v)) {
            fake.name = QStringLiteral("number");
            out = r.renderNumber(fake);
        } else {
            fake.name = QStringLiteral("text");
            out = r.renderText(fake);
        }
    }
    // Quote marks and commas do not order anything.
    QString value = out.plain();
    static const QRegularExpression noise(QStringLiteral("[\"'“”‘’«»,]"));
    // "Doe, John" and "Doe John" have to give the same key, and a title in quotation marks must
    // not sort ahead of all the others.
    value.remove(noise);
    return value;
}

// Orders the works of one citation. The keys are computed before sorting, since rendering inside
// the comparison would repeat the work many times over. The cites are passed along so that keys
// can use their locators. Without a sort element the given order is kept.
QList<QString> CslEngine::Impl::sortedIds(const QStringList &ids, const CslNode *section,
                                          const QHash<QString, const CslCite *> *cites) {
    QList<QString> out = ids;
    const CslNode *sort = section ? section->child(QStringLiteral("sort")) : nullptr;
    if (!sort)
        return out;
    const Mode within = section == style.bibliography() ? Mode::Bibliography : Mode::Citation;
    const QList<const CslNode *> keys = sort->childrenNamed(QStringLiteral("key"));
    QHash<QString, QStringList> keyValues;
    for (const QString &id : ids) {
        QStringList vals;
        for (const CslNode *k : keys)
            vals.append(sortKeyFor(id, *k, within, cites ? cites->value(id) : nullptr));
        keyValues.insert(id, vals);
    }
    QCollator collator(QLocale(QStringLiteral("en_US")));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setIgnorePunctuation(false);
    std::stable_sort(out.begin(), out.end(), [&](const QString &a, const QString &b) {
        const QStringList &va = keyValues[a];
        const QStringList &vb = keyValues[b];
        for (int i = 0; i < keys.size(); ++i) {
            const bool desc = keys[i]->attr(QStringLiteral("sort")) == QLatin1String("descending");
            QString x = va[i], y = vb[i];
            // Empty values go last in either direction.
            if (x.isEmpty() && y.isEmpty())
                continue;
            if (x.isEmpty())
                return false;
            if (y.isEmpty())
                return true;
            // The collation ignores case, so "de" and "De" tie there. The exact comparison then
            // settles the order between them, and only identical keys move on to the next one.
            int c = collator.compare(x, y);
            if (c == 0)
                c = QString::compare(x, y);
            if (c == 0)
                continue;
            return desc ? c > 0 : c < 0;
        }
        return false;
    });
    return out;
}

// Uses sort keys taken when each work joined. refresh calls this right after clearing the states,
// so the keys are free of year suffixes and added names, which are themselves worked out later and
// partly from this order.
QList<QString> CslEngine::Impl::bibliographyOrder() {
    const CslNode *bib = style.bibliography();
    if (!bib || !bib->child(QStringLiteral("sort")))
        return registered;
    // Works join in citation order and their base sort keys never change, so
    // each new one is put in its place; equal keys keep citation order, as a
    // stable sort would.
    const QList<const CslNode *> keys = bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key"));
    for (; bibOrdered < registered.size(); ++bibOrdered) {
        const QString &id = registered.at(bibOrdered);
        QStringList vals;
        for (const CslNode *k : keys)
            vals.append(sortKeyFor(id, *k, Mode::Bibliography, nullptr));
        // Stored before the search, because the comparison looks up the new work's keys here as
        // well.
        bibKeys.insert(id, vals);
        const auto less = [&](const QString &x, const QString &y) { return sortLess(bibKeys[x], bibKeys[y], keys); };
        // upper_bound finds the place behind all works with equal keys. As works arrive in
        // citation order, ties stay in that order.
        bibOrder.insert(std::upper_bound(bibOrder.begin(), bibOrder.end(), id, less), id);
    }
    return bibOrder;
}

// Follows the same rules as the comparison in sortedIds, with a collator that is made on first use
// and then kept. Both lists need one value for each key. Works equal in every key compare as not
// less in either direction, which std::stable_sort and std::upper_bound require.
bool CslEngine::Impl::sortLess(const QStringList &va, const QStringList &vb, const QList<const CslNode *> &keys) {
    if (!collator) {
        collator = std::make_unique<QCollator>(QLocale(QStringLiteral("en_US")));
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        collator->setIgnorePunctuation(false);
    }
    for (int i = 0; i < keys.size(); ++i) {
        const bool desc = keys[i]->attr(QStringLiteral("sort")) == QLatin1String("descending");
        const QString &x = va[i], &y = vb[i];
        // Empty values go last in either direction.
        if (x.isEmpty() && y.isEmpty())
            continue;
        if (x.isEmpty())
            return false;
        if (y.isEmpty())
            return true;
        int c = collator->compare(x, y);
        if (c == 0)
            c = QString::compare(x, y);
        if (c == 0)
            continue;
        return desc ? c > 0 : c < 0;
    }
    return false;
}

// Unlike the keys behind bibliographyOrder, these reflect the work's present state, so a year
// suffix or a number used as a key is taken into account. Up to four states are remembered for
// each work, and the oldest makes room for a new one.
QStringList CslEngine::Impl::bibliographyKeys(const QString &id, const QList<const CslNode *> &keys) {
    const ItemState &st = state[id];
    QList<SortMemo> &memos = sortMemo[id];
    for (const SortMemo &m : memos)
        if (sameForCitation(m.state, st) && (!sortShowsNumber || m.state.citationNumber == st.citationNumber))
            return m.keys;
    QStringList vals;
    for (const CslNode *k : keys)
        vals.append(sortKeyFor(id, *k, Mode::Bibliography, nullptr));
    if (memos.size() >= 4)
        memos.removeFirst();
    memos.append({st, vals});
    return vals;
}

// Brings the text classes up to date and returns the groups of works that read alike. A work whose
// state is unchanged since the last call is skipped, and one whose text has changed is moved from
// its old class to the new one. The cost of a new citation thus depends on how many works it
// affects.
QList<QStringList> CslEngine::Impl::ambiguousIn(TextClasses &classes) {
    for (const QString &id : registered) {
        const ItemState &st = state[id];
        const auto seen = classes.seen.constFind(id);
        if (seen != classes.seen.constEnd() && sameForCitation(seen.value(), st))
            continue;
        classes.seen.insert(id, st);
        const QString text = probeText(id, st);
        const auto old = classes.textOf.constFind(id);
        if (old != classes.textOf.constEnd()) {
            if (old.value() == text)
                continue;
            // May leave an empty list under the old text. That does no harm, since the collection
            // of groups below takes lists with at least two works.
            classes.members[old.value()].removeOne(id);
        }
        classes.textOf.insert(id, text);
        // Members stay in citation order.
        QStringList &members = classes.members[text];
        // Inserting by registration order makes a group come out the same however its members
        // arrived. refresh depends on this when it uses the first member as the memo key and
        // compares whole member lists.
        const int order = st.regOrder;
        members.insert(std::lower_bound(members.begin(), members.end(), order,
                                        [&](const QString &m, int o) { return state[m].regOrder < o; }),
                       id);
    }
    QList<QStringList> groups;
    // Works whose cite renders to nothing share the empty text without being ambiguous, so they
    // are not counted as a group.
    for (auto it = classes.members.cbegin(); it != classes.members.cend(); ++it)
        if (it.value().size() > 1 && !it.key().isEmpty())
            groups.append(it.value());
    return groups;
}

QString CslEngine::Impl::probeText(const QString &id, const ItemState &st) {
    // Disambiguation renders each work many times over in a handful of
    // states; the last few renderings of each work are kept.
    QList<RenderMemo> &memos = probeMemo[id];
    for (const RenderMemo &m : memos)
        if (sameForCitation(m.state, st))
            return m.text;
    // The probe has no locator, prefix or suffix, because works must be distinct without them. Its
    // plain text drops the formatting, so two cites that differ only in italics count as the same.
    CslCite probe;
    probe.id = id;
    // Notes cite a work in full the first time, so what must tell works apart
    // is the short form of later notes.
    if (style.isNoteStyle()) {
        probe.position = CslPosition::Subsequent;
        probe.firstNoteNumber = firstNotes.value(id);
    }
    const QString text = renderItem(id, &probe, Mode::Citation, st, style.citation()).plain();
    if (memos.size() >= 6)
        memos.removeFirst();
    memos.append({st, text});
    return text;
}

// Decides whether a remembered text, group or key may be reused. The number counts only if the
// style's cites can show it. If that were not checked, every new work that shifts the numbers
// would force all cites to be rendered again.
bool CslEngine::Impl::sameForCitation(const ItemState &a, const ItemState &b) const {
    return a.yearSuffix == b.yearSuffix && a.addNames == b.addNames && a.givenLevel == b.givenLevel &&
           a.nameLevels == b.nameLevels && a.disambiguate == b.disambiguate &&
           (!citationShowsNumber || (a.citationNumber == b.citationNumber && a.regOrder == b.regOrder));
}

// The names of the first variable that has any, in the order found by firstNamesVariables. The
// reference points into namesMemo and is good until the next insertion, so a caller that holds the
// names of two works at once needs both to be remembered beforehand.
const QList<Name> &CslEngine::Impl::citedNames(const QString &id) {
    auto it = namesMemo.find(id);
    if (it != namesMemo.end())
        return it.value();
    QList<Name> names;
    const QJsonObject item = items.value(id);
    for (const QString &v : citationNameVariables) {
        names = readNames(item.value(v));
        if (!names.isEmpty())
            break;
    }
    return namesMemo.insert(id, names).value();
}

// Reads the style's options once, as the style does not change during the engine's life. The two
// searches through the style tree are what make this worth keeping.
void CslEngine::Impl::prepareDisambiguation() {
    if (prepared)
        return;
    prepared = true;
    const CslNode *cit = style.citation();
    addNamesOpt = opt(cit, QStringLiteral("disambiguate-add-names")) == QLatin1String("true");
    addGivenOpt = opt(cit, QStringLiteral("disambiguate-add-givenname")) == QLatin1String("true");
    addYearOpt = opt(cit, QStringLiteral("disambiguate-add-year-suffix")) == QLatin1String("true");
    givenRule = opt(cit, QStringLiteral("givenname-disambiguation-rule"), QStringLiteral("by-cite"));
    etAlMin = opt(cit, QStringLiteral("et-al-min")).toInt();
    etAlFirst = opt(cit, QStringLiteral("et-al-use-first")).toInt();
    std::function<bool(const CslNode &)> hasCond = [&](const CslNode &n) {
        if (n.has(QStringLiteral("disambiguate")))
            return true;
        for (const auto &c : n.children)
            if (hasCond(*c))
                return true;
        return false;
    };
    hasDisambigCond = hasCond(style.root());
    // Whether a citation's text can depend on its number: then every
    // renumbering changes what must be told apart.
    QSet<QString> seenMacros;
    std::function<bool(const CslNode &)> showsNumber = [&](const CslNode &n) {
        if (n.attr(QStringLiteral("variable")).split(QLatin1Char(' ')).contains(QStringLiteral("citation-number")))
            return true;
        // Each macro is entered once. That saves repeated walks and ends the search when macros
        // refer to each other in a circle.
        if (n.has(QStringLiteral("macro"))) {
            const QString name = n.attr(QStringLiteral("macro"));
            if (!seenMacros.contains(name)) {
                seenMacros.insert(name);
                if (const CslNode *m = style.macro(name); m && showsNumber(*m))
                    return true;
            }
        }
        for (const auto &c : n.children)
            if (showsNumber(*c))
                return true;
        return false;
    };
    citationShowsNumber = showsNumber(*cit);
    seenMacros.clear();
    const CslNode *bib = style.bibliography();
    sortShowsNumber = bib && bib->child(QStringLiteral("sort")) && showsNumber(*bib->child(QStringLiteral("sort")));
    citationNameVariables = firstNamesVariables();
}

// Repeats the count made by renderNameList for a first cite, with the options set on the citation
// or the style root. With a minimum of 3, a first count of 1 and one added name, a work with four
// names shows two.
int CslEngine::Impl::shownNames(const ItemState &s, int total) const {
    if (etAlMin > 0 && etAlFirst > 0 && total >= etAlMin)
        return std::min(total, etAlFirst + s.addNames);
    return total;
}

void CslEngine::Impl::indexGivenNames() {
    // Rules other than by-cite tell apart every pair of different people
    // with one family name. Levels only grow as works join, so each new
    // work is compared with the works already indexed under its family
    // names, and the levels of both sides are raised.
    const bool initialsOnly = givenRule.endsWith(QLatin1String("with-initials"));
    const bool primaryOnly = givenRule.startsWith(QLatin1String("primary-name"));
    auto sameGiven = [](const Name &x, const Name &y) {
        QString a = x.given, b = y.given;
        a.remove(QLatin1Char(' '));
        b.remove(QLatin1Char(' '));
        return a == b;
    };
    // 1 asks for initials and 2 for the full given name. "John" and "Ann" differ as "J." and "A.",
    // so initials do. "John" and "James" share theirs and need level 2, or get 0 and stay as they
    // are when the rule stops at initials.
    auto levelFor = [&](const Name &x, const Name &y) {
        if (initialsOf(x.given, QStringLiteral("."), false, true) != initialsOf(y.given, QStringLiteral("."), false, true))
            return 1;
        return initialsOnly ? 0 : 2;
    };
    auto raise = [&](const QString &id, int k, int level) {
        QList<int> &levels = givenLevels[id];
        while (levels.size() <= k)
            levels.append(0);
        levels[k] = std::max(levels[k], level);
    };
    for (; givenIndexed < registered.size(); ++givenIndexed) {
        const QString &id = registered.at(givenIndexed);
        const QList<Name> &a = citedNames(id);
        // A fresh state is used on purpose: the names that show before any are added take part.
        // 1000 stands for no limit, and the primary-name rules look at the first name alone.
        const int ua = std::min(primaryOnly ? 1 : 1000, shownNames(ItemState(), int(a.size())));
        for (int k = 0; k < ua; ++k) {
            const QList<QPair<QString, int>> peers = familyIndex.value(a[k].family);
            for (const auto &[other, m] : peers) {
                if (other == id)
                    continue;
                // The other work was indexed earlier, so its names are already remembered and this
                // lookup inserts nothing. The reference to the new work's names therefore stays
                // good.
                const Name &b = citedNames(other)[m];
                if (sameGiven(a[k], b))
                    continue;
                const int level = levelFor(a[k], b);
                if (level == 0)
                    continue;
                if (!a[k].isLiteral())
                    raise(id, k, level);
                if (!b.isLiteral())
                    raise(other, m, level);
            }
        }
        for (int k = 0; k < ua; ++k)
            familyIndex[a[k].family].append({id, k});
    }
}

// Each step deals with what the one before left unresolved: numbering, given names across all
// works, extra names within groups, the disambiguate condition and finally the year suffix, which
// always tells works apart. Changing the order would hand out suffixes to works that an extra name
// could have separated.
void CslEngine::Impl::refresh() {
    if (!dirty)
        return;
    dirty = false;
    // Back to the undisambiguated state; cleared in place, as this runs
    // whenever a new work is cited.
    for (; seeded < registered.size(); ++seeded)
        state[registered[seeded]].regOrder = int(seeded);
    for (ItemState &s : state) {
        s.citationNumber = s.regOrder + 1;
        s.yearSuffix.clear();
        s.addNames = 0;
        s.givenLevel = 0;
        s.nameLevels.clear();
        s.disambiguate = false;
    }
    // Numbers follow the reference list's order when it is sorted by
    // something other than the numbers themselves.
    const CslNode *bib = style.bibliography();
    if (bib && bib->child(QStringLiteral("sort"))) {
        // If the list is sorted by the citation number, the numbers cannot be taken from the
        // sorted list, as each would depend on the other. The order of first citation then stands.
        bool byNumber = false;
        for (const CslNode *k : bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key")))
            if (k->attr(QStringLiteral("variable")) == QLatin1String("citation-number"))
                byNumber = true;
        if (!byNumber) {
            const QList<QString> order = bibliographyOrder();
            for (int i = 0; i < order.size(); ++i)
                state[order[i]].citationNumber = i + 1;
        }
    }
    prepareDisambiguation();
    const bool addNames = addNamesOpt, addGiven = addGivenOpt, addYear = addYearOpt;
    if (!(addNames || addGiven || addYear || hasDisambigCond))
        return;
    using States = QHash<QString, ItemState>;
    // Which works render alike; each pass keeps its classes from the last
    // refresh and re-renders only the works whose state changed since.
    int pass = 0;
    // Hands out the stored classes in turn. The style's options are fixed, so the same step meets
    // the same classes on every refresh, and that is what makes the comparison with the last
    // states meaningful.
    auto ambiguousGroups = [&]() { return ambiguousIn(passes[pass++]); };
    const bool primaryOnly = givenRule.startsWith(QLatin1String("primary-name"));
    const bool initialsOnly = givenRule.endsWith(QLatin1String("with-initials"));
    // The rules other than by-cite apply to all works and not just to look-alikes, so they come
    // before the first grouping, which then already sees the expanded names.
    if (addGiven && givenRule != QLatin1String("by-cite")) {
        indexGivenNames();
        for (auto it = givenLevels.cbegin(); it != givenLevels.cend(); ++it)
            if (state.contains(it.key()))
                state[it.key()].nameLevels = it.value();
    }
    QList<QStringList> groups = ambiguousGroups();
    // Only the works of one group are tried in other states; the states of
    // the rest stay as they are.
    auto distinctCount = [&](const QStringList &g, const States &trial) {
        QSet<QString> texts;
        for (const QString &id : g)
            texts.insert(probeText(id, trial.value(id)));
        return int(texts.size());
    };
    auto sameGiven = [](const Name &x, const Name &y) {
        QString a = x.given, b = y.given;
        a.remove(QLatin1Char(' '));
        b.remove(QLatin1Char(' '));
        return a == b;
    };
    auto levelFor = [&](const Name &x, const Name &y) {
        const QString ix = initialsOf(x.given, QStringLiteral("."), false, true);
        const QString iy = initialsOf(y.given, QStringLiteral("."), false, true);
        if (ix != iy)
            return 1;
        return initialsOnly ? 0 : 2;
    };
    // Expands given names of the shown names where two ambiguous works differ only there.
    auto expandGiven = [&](const QStringList &g, States &trial) {
        // The texts are taken once, before any level is raised, so only works that read alike at
        // the start are compared. Names are matched by position and have to share the family name.
        // Both sides are raised, since expanding one of them would leave the other as vague as
        // before.
        QHash<QString, QString> texts;
        for (const QString &id : g)
            texts.insert(id, probeText(id, trial.value(id)));
        for (int i = 0; i < g.size(); ++i)
            for (int j = i + 1; j < g.size(); ++j) {
                if (texts[g[i]] != texts[g[j]])
                    continue;
                const QList<Name> &a = citedNames(g[i]);
                const QList<Name> &b = citedNames(g[j]);
                const int upto = std::min({primaryOnly ? 1 : 1000, shownNames(trial[g[i]], int(a.size())),
                                           shownNames(trial[g[j]], int(b.size()))});
                for (int k = 0; k < upto; ++k) {
                    if (a[k].family != b[k].family || sameGiven(a[k], b[k]))
                        continue;
                    const int level = levelFor(a[k], b[k]);
                    if (level == 0)
                        continue;
                    for (const QString &id : {g[i], g[j]}) {
                        QList<int> &levels = trial[id].nameLevels;
                        while (levels.size() <= k)
                            levels.append(0);
                        levels[k] = std::max(levels[k], level);
                    }
                }
            }
    };
    for (const QStringList &g : groups) {
        States current;
        for (const QString &id : g)
            current.insert(id, state.value(id));
        // A group whose works and states are as last time ends as last time.
        const QString &groupKey = g.first();
        // The first member finds the entry, and the full member list and the starting states must
        // match too. Only the added names and the levels by position are copied, because those are
        // the fields this step can change, and the rest of the present state has to stay.
        if (const auto cached = groupMemo.constFind(groupKey); cached != groupMemo.constEnd() && cached->members == g) {
            bool same = true;
            for (qsizetype i = 0; i < g.size() && same; ++i)
                same = sameForCitation(cached->before.at(i), current.value(g.at(i)));
            if (same) {
                for (qsizetype i = 0; i < g.size(); ++i) {
                    ItemState &st = state[g.at(i)];
                    st.addNames = cached->after.at(i).addNames;
                    st.nameLevels = cached->after.at(i).nameLevels;
                }
                continue;
            }
        }
        GroupMemo memo;
        memo.members = g;
        for (const QString &id : g)
            memo.before.append(current.value(id));
        int best = distinctCount(g, current);
        States bestState = current;
        // Finding the longest list also fills namesMemo for the whole group. expandGiven later
        // holds references to two works' names at once, and an insertion between the two lookups
        // could invalidate the first.
        int maxNames = 0;
        for (const QString &id : g)
            maxNames = std::max(maxNames, int(citedNames(id).size()));
        // Tries ever more names until all works differ or the longest list is used up. For "Doe,
        // Roe, Poe 2001" and "Doe, Roe, Moe 2001" shown from one name, two more are needed. If the
        // style does not add names, the single round with 0 still gives given names their chance.
        for (int bump = 0; bump <= (addNames ? maxNames : 0) && best < g.size(); ++bump) {
            States trial = current;
            for (const QString &id : g)
                trial[id].addNames = bump;
            int c = distinctCount(g, trial);
            // Only a real gain replaces the best state, so among equally good results the one with
            // the fewest names is kept.
            if (c > best) {
                best = c;
                bestState = trial;
            }
            if (addGiven && c < g.size()) {
                expandGiven(g, trial);
                c = distinctCount(g, trial);
                if (c > best) {
                    best = c;
                    bestState = trial;
                }
            }
        }
        current = bestState;
        // Each work keeps only as many extra names as it needs.
        if (addNames)
            for (const QString &id : g)
                for (int b = 0; b < current[id].addNames; ++b) {
                    // At that many names it must differ from every other work shown the same way.
                    States level = current;
                    for (const QString &o : g)
                        level[o].addNames = b;
                    const QString mine = probeText(id, level.value(id));
                    bool unique = true;
                    // All works are set to the same number of names for this test, because a
                    // shorter form has to be distinct from the others in that same short form, not
                    // merely from their longer ones.
                    for (const QString &o : g)
                        if (o != id && probeText(o, level.value(o)) == mine)
                            unique = false;
                    States trial = current;
                    trial[id].addNames = b;
                    // Cutting this one work back must not cost the group any of the distinctions
                    // already won. The counts are tried from 0 upwards, so the first that passes
                    // is the smallest.
                    if (unique && distinctCount(g, trial) >= best) {
                        current = trial;
                        break;
                    }
                }
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            state[it.key()] = it.value();
        for (const QString &id : g)
            memo.after.append(current.value(id));
        groupMemo.insert(groupKey, memo);
    }
    // Works that still read alike get the flag tested by the style's disambiguate conditions. The
    // groups are collected before any flag is set, so the changes made here do not affect which
    // works are reached.
    if (hasDisambigCond) {
        for (const QStringList &g : ambiguousGroups())
            for (const QString &id : g)
                state[id].disambiguate = true;
    }
    if (addYear) {
        groups = ambiguousGroups();
        const QList<const CslNode *> keys =
            bib && bib->child(QStringLiteral("sort")) ? bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key"))
                                                      : QList<const CslNode *>();
        for (QStringList g : groups) {
            // In the reference list's order; the group's own works are sorted
            // in their present states, in citation order where keys tie.
            std::sort(g.begin(), g.end(), [&](const QString &a, const QString &b) {
                return state.value(a).regOrder < state.value(b).regOrder;
            });
            if (!keys.isEmpty()) {
                QHash<QString, QStringList> vals;
                for (const QString &id : g)
                    vals.insert(id, bibliographyKeys(id, keys));
                std::stable_sort(g.begin(), g.end(),
                                 [&](const QString &a, const QString &b) { return sortLess(vals[a], vals[b], keys); });
            }
            for (int i = 0; i < g.size(); ++i) {
                QString suffix;
                int n = i;
                // Letters count like spreadsheet columns: 0 is "a", 25 is "z", 26 is "aa". For 27
                // the first round gives "b" and leaves 27 / 26 - 1 = 0, the second puts "a" in
                // front, and the next value of -1 ends the loop with "ab".
                do {
                    suffix.prepend(QChar('a' + n % 26));
                    n = n / 26 - 1;
                } while (n >= 0);
                state[g[i]].yearSuffix = suffix;
            }
        }
    }
}

// Walks the layout in document order, follows macros and takes only the branch of a choose that
// holds for this item, just as full rendering would. The first names element that produces
// something is returned and the rest of the layout is left unrendered. Grouping and splitCitation
// use it.
CslRich CslEngine::Impl::firstNamesOf(const QJsonObject &item, const CslCite &cite, const ItemState &st) {
    const CslNode *cit = style.citation();
    CslCite fake = cite;
    Renderer r(*this, item, &fake, Mode::Citation, st, cit);
    CslRich out;
    int depth = 0;
    std::function<bool(const CslNode &)> find = [&](const CslNode &n) {
        if (n.name == QLatin1String("names")) {
            out = r.renderNames(n);
            return !out.isEmpty();
        }
        if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
            const CslNode *m = style.macro(n.attr(QStringLiteral("macro")));
            if (!m || depth >= CslStyle::maxMacroDepth)
                return false;
            ++depth;
            const bool found = find(*m);
            --depth;
            return found;
        }
        if (n.name == QLatin1String("choose")) {
            for (const auto &b : n.children)
                if (b->name == QLatin1String("else") || r.testBranch(*b)) {
                    for (const auto &c : b->children)
                        if (find(*c))
                            return true;
                    return false;
                }
            return false;
        }
        for (const auto &c : n.children)
            if (find(*c))
                return true;
        return false;
    };
    find(*cit->child(QStringLiteral("layout")));
    return out;
}

// After sorting there are three ways to lay out the cites: collapsed number ranges, groups of
// cites by the same names, or one after the other. refresh comes first because numbers, suffixes
// and added names are read from the state throughout.
CslRich CslEngine::Impl::renderCitationRich(int index) {
    refresh();
    const Citation &c = citations.at(index);
    const CslNode *cit = style.citation();
    const CslNode *layout = cit->child(QStringLiteral("layout"));
    QList<const CslCite *> cites;
    for (const CslCite &ci : c.cites)
        cites.append(&ci);
    if (cit->child(QStringLiteral("sort")) && cites.size() > 1) {
        QStringList ids;
        QHash<QString, const CslCite *> byId;
        for (const CslCite *ci : cites) {
            ids.append(ci->id);
            byId.insert(ci->id, ci);
        }
        const QList<QString> sorted = sortedIds(ids, cit, &byId);
        QList<const CslCite *> reordered;
        // Sorting works on ids, and a work may be cited twice in one citation, say with two
        // locators. Taking each match out of the pool gives every cite back once and keeps such
        // twins in their original order.
        QList<const CslCite *> pool = cites;
        for (const QString &id : sorted)
            for (int i = 0; i < pool.size(); ++i)
                if (pool[i]->id == id) {
                    reordered.append(pool.takeAt(i));
                    break;
                }
        cites = reordered;
    }
    const QString collapse = cit->attr(QStringLiteral("collapse"));
    const QString layoutDelim = layout->attr(QStringLiteral("delimiter"));
    // Set after sorting, so that the cite printed first, and not the one entered first, may start
    // with a capital.
    leadingCite = cites.isEmpty() ? nullptr : cites.first();
    QList<CslRich> parts;
    auto wrapCite = [&](CslRich body, const CslCite *ci) {
        CslRich r;
        // A cite that renders to nothing takes its prefix and suffix with it, so no stray words
        // remain.
        if (body.isEmpty())
            return r;
        // Quotes the author typed around a cite take in no punctuation.
        std::function<void(CslRich &)> markAffix = [&](CslRich &x) {
            if (x.quotes)
                x.quoteKind = 'a';
            for (CslRich &k : x.kids)
                markAffix(k);
        };
        CslRich pre = cslRichFromField(ci->prefix);
        CslRich post = cslRichFromField(ci->suffix);
        markAffix(pre);
        markAffix(post);
        r.append(pre);
        r.append(body);
        r.append(post);
        return r;
    };
    if (collapse == QLatin1String("citation-number")) {
        // Runs of consecutive numbers become ranges.
        QList<QPair<int, const CslCite *>> nums;
        for (const CslCite *ci : cites)
            nums.append({state.value(ci->id).citationNumber, ci});
        int i = 0;
        while (i < nums.size()) {
            int j = i;
            // A run goes on only while nothing would be hidden by the dash. A locator on either
            // side, a prefix on the next cite or a suffix on this one ends it. A prefix on the
            // first cite and a suffix on the last may stay, as both ends are printed.
            while (j + 1 < nums.size() && nums[j + 1].first == nums[j].first + 1 && nums[j + 1].second->locator.isEmpty() &&
                   nums[j].second->locator.isEmpty() && nums[j + 1].second->prefix.isEmpty() && nums[j].second->suffix.isEmpty())
                ++j;
            // Three or more numbers make a range: 1, 2, 3 becomes "1–3", while 1, 2 is written
            // out. Cites inside the range are not rendered at all.
            if (j - i >= 2) {
                CslRich range;
                range.append(wrapCite(renderItem(nums[i].second->id, nums[i].second, Mode::Citation, state.value(nums[i].second->id), cit), nums[i].second));
                range.append(CslRich::leaf(enDash));
                range.append(wrapCite(renderItem(nums[j].second->id, nums[j].second, Mode::Citation, state.value(nums[j].second->id), cit), nums[j].second));
                parts.append(range);
            } else {
                for (int k = i; k <= j; ++k)
                    parts.append(wrapCite(renderItem(nums[k].second->id, nums[k].second, Mode::Citation, state.value(nums[k].second->id), cit), nums[k].second));
            }
            i = j + 1;
        }
        CslRich body = cslJoin(parts, layoutDelim);
        return wrapLayout(body, *layout);
    }
    const bool groupByName = collapse.startsWith(QLatin1String("year")) || cit->has(QStringLiteral("cite-group-delimiter"));
    if (groupByName && cites.size() > 1) {
        // Cites of the same names sit together, in the order first seen.
        auto namesKey = [&](const CslCite *ci) { return firstNamesOf(items.value(ci->id), *ci, state.value(ci->id)).plain(); };
        QList<QString> keys;
        for (const CslCite *ci : cites)
            keys.append(namesKey(ci));
        QList<const CslCite *> grouped;
        QList<QString> groupedKeys;
        QList<bool> used(cites.size(), false);
        for (int i = 0; i < cites.size(); ++i) {
            if (used[i])
                continue;
            // Pulls later cites with the same names forward: Doe 2001, Roe 1999, Doe 2005 becomes
            // Doe 2001, Doe 2005, Roe 1999. A cite without names has an empty key and stays on its
            // own, since missing names do not make two works related.
            for (int j = i; j < cites.size(); ++j)
                if (!used[j] && (j == i || (!keys[i].isEmpty() && keys[j] == keys[i]))) {
                    used[j] = true;
                    grouped.append(cites[j]);
                    groupedKeys.append(keys[j]);
                }
        }
        cites = grouped;
        const QString groupDelim = cit->has(QStringLiteral("cite-group-delimiter")) ? cit->attr(QStringLiteral("cite-group-delimiter")) : QStringLiteral(", ");
        const QString afterCollapse = cit->has(QStringLiteral("after-collapse-delimiter")) ? cit->attr(QStringLiteral("after-collapse-delimiter")) : layoutDelim;
        // Suffixes use their own delimiter if the style sets one, then that of the cite group, and
        // then the layout's.
        const QString yearSuffixDelim = cit->has(QStringLiteral("year-suffix-delimiter")) ? cit->attr(QStringLiteral("year-suffix-delimiter"))
                                      : cit->has(QStringLiteral("cite-group-delimiter")) ? cit->attr(QStringLiteral("cite-group-delimiter"))
                                                                                         : layoutDelim;
        CslRich body;
        int i = 0;
        bool first = true;
        QString pendingDelim;
        while (i < cites.size()) {
            int j = i;
            while (j + 1 < cites.size() && !groupedKeys[i].isEmpty() && groupedKeys[j + 1] == groupedKeys[i])
                ++j;
            CslRich groupRich;
            if (!collapse.isEmpty() && j > i) {
                // The first cite in full, the rest without their names; runs
                // of one year keep only their suffixes.
                groupRich.append(wrapCite(renderItem(cites[i]->id, cites[i], Mode::Citation, state.value(cites[i]->id), cit), cites[i]));
                // Turns a suffix back into a number, counting from 1: "a" is 1, "z" is 26 and "ab"
                // is 1 * 26 + 2 = 28. 0 means no suffix. Neighbouring suffixes differ by 1, which
                // is how ranges are found.
                auto suffixIndex = [&](const CslCite *c) {
                    const QString sfx = state.value(c->id).yearSuffix;
                    int n = 0;
                    for (QChar ch : sfx)
                        n = n * 26 + (ch.unicode() - 'a' + 1);
                    return n;
                };
                QList<int> run; // suffix indexes: the anchor, then suffix-only cites
                QList<const CslCite *> runCites;
                // Writes out the suffixes gathered after an anchor, whose own suffix has been
                // printed with its year. In ranged mode a, b, c gives "2005a–c", because the run
                // continues from the anchor. After a gap, a, c, d, e gives "a, c–e", and two
                // neighbours after a gap are listed one by one.
                auto flush = [&]() {
                    if (run.size() > 1) {
                        int x = 1;
                        while (x < run.size()) {
                            int y = x;
                            const bool ranged = collapse == QLatin1String("year-suffix-ranged");
                            while (ranged && y + 1 < run.size() && run[y + 1] == run[y] + 1)
                                ++y;
                            // A range needs three or more suffixes, counting the one before it.
                            if (ranged && y > x && run[x] == run[x - 1] + 1) {
                                groupRich.append(CslRich::leaf(enDash));
                                groupRich.append(CslRich::leaf(state.value(runCites[y]->id).yearSuffix));
                                x = y + 1;
                                continue;
                            }
                            if (ranged && y - x >= 2) {
                                groupRich.append(CslRich::leaf(yearSuffixDelim));
                                groupRich.append(CslRich::leaf(state.value(runCites[x]->id).yearSuffix));
                                groupRich.append(CslRich::leaf(enDash));
                                groupRich.append(CslRich::leaf(state.value(runCites[y]->id).yearSuffix));
                                x = y + 1;
                                continue;
                            }
                            groupRich.append(CslRich::leaf(yearSuffixDelim));
                            groupRich.append(CslRich::leaf(state.value(runCites[x]->id).yearSuffix));
                            ++x;
                        }
                    }
                    run.clear();
                    runCites.clear();
                };
                run.append(suffixIndex(cites[i]));
                runCites.append(cites[i]);
                for (int k = i + 1; k <= j; ++k) {
                    CslCite noAuthor = *cites[k];
                    noAuthor.suppressAuthor = true;
                    const QJsonObject item = items.value(cites[k]->id);
                    // A cite shrinks to its suffix only if nothing else about it needs saying: the
                    // same year as the cite before, suffixes on both, no locator on either and no
                    // affixes of its own. An undated work yields an empty point with year 0, so
                    // undated works match each other. Plain "year" collapsing always repeats the
                    // year.
                    const bool suffixOnly = collapse != QLatin1String("year") && !state.value(cites[k]->id).yearSuffix.isEmpty() &&
                                            !run.isEmpty() && run.last() > 0 &&
                                            cites[k]->locator.isEmpty() && cites[k - 1]->locator.isEmpty() &&
                                            cites[k]->prefix.isEmpty() && cites[k]->suffix.isEmpty() &&
                                            readDate(item.value(QStringLiteral("issued"))).points.value(0).year ==
                                                readDate(items.value(cites[k - 1]->id).value(QStringLiteral("issued"))).points.value(0).year;
                    if (suffixOnly) {
                        run.append(suffixIndex(cites[k]));
                        runCites.append(cites[k]);
                        continue;
                    }
                    // Has to be read before flush, which empties the run.
                    const bool afterSuffixes = run.size() > 1;
                    flush();
                    // Drops the names by suppressing the first names element, so the rest of the
                    // layout, including its conditions and affixes, still applies. The cite is a
                    // local copy that lives as long as this renderer does.
                    Renderer r(*this, item, &noAuthor, Mode::Citation, state.value(cites[k]->id), cit);
                    r.suppressFirstNames = true;
                    CslRich rest = wrapCite(r.renderChildren(*layout, QString()), cites[k]);
                    if (!rest.isEmpty()) {
                        // Cites with locators are set apart more strongly.
                        const bool located = !cites[k]->locator.isEmpty() || !cites[k - 1]->locator.isEmpty();
                        // After a run of bare suffixes the next year stands apart.
                        groupRich.append(CslRich::leaf(located ? afterCollapse : (afterSuffixes ? layoutDelim : groupDelim)));
                        groupRich.append(rest);
                    }
                    // This cite was printed with its year, so it becomes the anchor that later
                    // suffixes attach to.
                    run.append(suffixIndex(cites[k]));
                    runCites.append(cites[k]);
                }
                flush();
            } else {
                for (int k = i; k <= j; ++k) {
                    if (k > i)
                        groupRich.append(CslRich::leaf(groupDelim));
                    groupRich.append(wrapCite(renderItem(cites[k]->id, cites[k], Mode::Citation, state.value(cites[k]->id), cit), cites[k]));
                }
            }
            if (!groupRich.isEmpty()) {
                if (!first)
                    body.append(CslRich::leaf(pendingDelim));
                body.append(groupRich);
                first = false;
                pendingDelim = !collapse.isEmpty() ? afterCollapse : layoutDelim;
            }
            i = j + 1;
        }
        return wrapLayout(body, *layout);
    }
    for (const CslCite *ci : cites) {
        const ItemState st = state.value(ci->id);
        // With the author left out, the cite shows what remains of the layout, as after a name
        // already mentioned in the sentence.
        if (ci->suppressAuthor) {
            const QJsonObject item = items.value(ci->id);
            Renderer r(*this, item, ci, Mode::Citation, st, cit);
            r.suppressFirstNames = true;
            parts.append(wrapCite(r.renderChildren(*layout, QString()), ci));
        } else {
            parts.append(wrapCite(renderItem(ci->id, ci, Mode::Citation, st, cit), ci));
        }
    }
    // A cite whose prefix opens with punctuation brings its own delimiter.
    CslRich body;
    bool firstPart = true;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        // Parts and cites share their index here, because each cite added exactly one part, even
        // an empty one. Empty parts are skipped without a delimiter, so one cannot appear at the
        // start or twice in a row.
        const QString p = cites.value(i) ? cites.value(i)->prefix : QString();
        if (!firstPart && !(p.startsWith(QLatin1Char(',')) || p.startsWith(QLatin1Char(';')) || p.startsWith(QLatin1Char('.'))))
            body.append(CslRich::leaf(layoutDelim));
        body.append(parts[i]);
        firstPart = false;
    }
    return wrapLayout(body, *layout);
}

QString CslEngine::renderCitation(int index, CslFormat format) {
    if (index < 0 || index >= d->citations.size())
        return QString();
    return cslSerialize(d->renderCitationRich(index), format, d->locale);
}

QStringList CslEngine::bibliographyEntries(CslFormat format) { return d->bibliographyEntries(format, nullptr); }

QStringList CslEngine::bibliographyEntries(CslFormat format, const QSet<QString> &listed) {
    return d->bibliographyEntries(format, &listed);
}

// Gives the names and the remainder separately, so that text can read "Doe (2005)". The layout's
// prefix and suffix go around the remainder only, which keeps the brackets off the names. It
// yields nothing for note styles, citations of several works, works without a year and cites in
// which either half would be empty.
std::optional<CslCitationSplit> CslEngine::splitCitation(int index, CslFormat format) {
    if (index < 0 || index >= d->citations.size())
        return std::nullopt;
    d->refresh();
    const Citation &c = d->citations.at(index);
    if (c.cites.size() != 1 || d->style.isNoteStyle())
        return std::nullopt;
    const CslCite &ci = c.cites.first();
    const QJsonObject item = d->items.value(ci.id);
    const DateValue issued = readDate(item.value(QStringLiteral("issued")));
    if (issued.points.isEmpty() || !issued.points.first().hasYear)
        return std::nullopt;
    const CslNode *cit = d->style.citation();
    const CslNode *layout = cit->child(QStringLiteral("layout"));
    const ItemState st = d->state.value(ci.id);
    d->leadingCite = &ci;
    CslRich names = d->firstNamesOf(item, ci, st);
    if (names.isEmpty())
        return std::nullopt;
    // A second renderer is needed, as the names were rendered by one of their own inside
    // firstNamesOf. This one leaves them out, along with whatever would have stood in for them.
    Renderer r(*d, item, &ci, Mode::Citation, st, cit);
    r.suppressFirstNames = true;
    CslRich rest;
    rest.append(cslRichFromField(ci.prefix));
    rest.append(r.renderChildren(*layout, QString()));
    rest.append(cslRichFromField(ci.suffix));
    if (rest.isEmpty())
        return std::nullopt;
    return CslCitationSplit{cslSerialize(names, format, d->locale), cslSerialize(wrapLayout(rest, *layout), format, d->locale)};
}

QStringList CslEngine::Impl::bibliographyEntries(CslFormat format, const QSet<QString> *listed) {
    refresh();
    CslEngine::Impl *d = this;
    const CslNode *bib = d->style.bibliography();
    if (!bib)
        return {};
    QList<QString> order = d->registered;
    if (const CslNode *sort = bib->child(QStringLiteral("sort"))) {
        const QList<const CslNode *> keys = sort->childrenNamed(QStringLiteral("key"));
        // Keys are taken in the final states, so a key that shows the year suffix puts "2005a"
        // before "2005b". The sort is stable, and works with equal keys stay in the order
        // registered.
        QHash<QString, QStringList> vals;
        for (const QString &id : order)
            vals.insert(id, d->bibliographyKeys(id, keys));
        std::stable_sort(order.begin(), order.end(),
                         [&](const QString &a, const QString &b) { return d->sortLess(vals[a], vals[b], keys); });
    }
    // The selection is applied after everything has been numbered and sorted. A work therefore
    // keeps the number and the suffix it has in the full list, in agreement with the citations.
    if (listed)
        order.removeIf([listed](const QString &id) { return !listed->contains(id); });
    const QString subst = bib->attr(QStringLiteral("subsequent-author-substitute"));
    const bool hasSubst = bib->has(QStringLiteral("subsequent-author-substitute"));
    QString substRule = bib->attr(QStringLiteral("subsequent-author-substitute-rule"));
    if (substRule.isEmpty())
        substRule = QStringLiteral("complete-all");
    const QString secondField = bib->attr(QStringLiteral("second-field-align"));
    QStringList out;
    QString prevNames;
    for (const QString &id : order) {
        const ItemState st = d->state.value(id);
        const QJsonObject item = d->items.value(id);
        Renderer r(*d, item, nullptr, Mode::Bibliography, st, bib);
        const CslNode *layout = bib->child(QStringLiteral("layout"));
        QList<CslRich> parts;
        // The children of the layout are rendered one by one and kept apart, since
        // second-field-align sets the first of them in the margin.
        for (const auto &c : layout->children)
            parts.append(r.renderElement(*c));
        // The first rendered names of the entry are what a later entry by
        // the same authors replaces.
        if (hasSubst) {
            std::function<CslRich *(CslRich &)> firstNames;
            QString namesText;
            {
                // The names are rendered on the side because only their text is wanted, and
                // rendering them through r would upset its record of used variables. Labels are
                // left out, so the same person is recognised whether named as author or as editor
                // with "ed." behind.
                Renderer probe(*d, item, nullptr, Mode::Bibliography, st, bib);
                probe.noNameLabels = true;
                std::function<bool(const CslNode &)> find = [&](const CslNode &n) {
                    if (n.name == QLatin1String("names")) {
                        CslRich x = probe.renderNames(n);
                        namesText = x.plain();
                        return !namesText.isEmpty();
                    }
                    if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
                        const CslNode *m = d->style.macro(n.attr(QStringLiteral("macro")));
                        return m && find(*m);
                    }
                    if (n.name == QLatin1String("choose")) {
                        for (const auto &b : n.children)
                            if (b->name == QLatin1String("else") || probe.testBranch(*b)) {
                                for (const auto &c : b->children)
                                    if (find(*c))
                                        return true;
                                return false;
                            }
                        return false;
                    }
                    for (const auto &c : n.children)
                        if (find(*c))
                            return true;
                    return false;
                };
                find(*layout);
            }
            // The entry is compared with the last names printed in full. These stay in place while
            // entries are being replaced, so a whole run by one author is caught. An entry with
            // other names, or with none, sets a new value and ends the run.
            if (!namesText.isEmpty() && namesText == prevNames) {
                // Rendering again needs a fresh object, because the first one has already spent
                // its year suffix and marked variables as used.
                Renderer again(*d, item, nullptr, Mode::Bibliography, st, bib);
                QList<CslRich> parts2;
                bool done = false;
                for (const auto &c : layout->children) {
                    if (!done) {
                        CslRich piece = again.renderElement(*c);
                        // Replace the names in the first piece that shows them.
                        const QString plain = piece.plain();
                        const qsizetype at = plain.indexOf(namesText);
                        if (at >= 0) {
                            // Looks for the outermost node whose text is just the names and swaps
                            // it for the substitute, which leaves the punctuation around it in
                            // place. A subtree is entered only if it contains the names.
                            std::function<bool(CslRich &)> replace = [&](CslRich &node) -> bool {
                                if (node.plain() == namesText || (node.plain().trimmed() == namesText.trimmed())) {
                                    CslRich rep = CslRich::leaf(subst);
                                    rep.prefix = QString();
                                    node = rep;
                                    return true;
                                }
                                for (CslRich &k : node.kids)
                                    if (k.plain().contains(namesText) && replace(k))
                                        return true;
                                return false;
                            };
                            // If no single node holds exactly the names, the piece is written anew
                            // as plain text: the substitute followed by whatever came after the
                            // names.
                            if (!replace(piece)) {
                                CslRich rep = CslRich::leaf(subst + plain.mid(at + namesText.size()));
                                piece = rep;
                            }
                            done = true;
                        }
                        parts2.append(piece);
                    } else {
                        parts2.append(again.renderElement(*c));
                    }
                }
                parts = parts2;
            } else {
                prevNames = namesText;
            }
        }
        CslRich entry;
        // The first part that is not empty, often the number, goes into the margin and the others
        // form the body. The layout's prefix therefore goes with the left half and its suffix with
        // the right, so together they still enclose the entry once.
        if (!secondField.isEmpty()) {
            QList<CslRich> nonEmpty;
            for (const CslRich &p : parts)
                if (!p.isEmpty())
                    nonEmpty.append(p);
            if (!nonEmpty.isEmpty()) {
                CslRich left = nonEmpty.first();
                CslRich right = cslJoin(nonEmpty.mid(1), layout->attr(QStringLiteral("delimiter")));
                CslRich rightWrap;
                Renderer::applyFormatting(rightWrap, *layout);
                rightWrap.append(right);
                rightWrap.suffix = layout->attr(QStringLiteral("suffix"));
                CslRich leftWrap;
                leftWrap.prefix = layout->attr(QStringLiteral("prefix"));
                leftWrap.append(left);
                const QString l = cslSerialize(leftWrap, format, d->locale);
                const QString rr = cslSerialize(rightWrap, format, d->locale);
                // In plain text the margin stands apart from the entry by a
                // blank, unless the entry brings its own.
                if (format == CslFormat::Text) {
                    out.append(rr.startsWith(QLatin1Char(' ')) ? l + rr : l + QLatin1Char(' ') + rr);
                    continue;
                }
                out.append(QStringLiteral("<div class=\"csl-left-margin\">%1</div><div class=\"csl-right-inline\">%2</div>").arg(l, rr));
                continue;
            }
        }
        CslRich body = cslJoin(parts, layout->attr(QStringLiteral("delimiter")));
        if (body.isEmpty()) {
            // An entry without content still takes up a place, so the result has one string for
            // each work in the list. bibliographyHtml skips the empty ones.
            out.append(QString());
            continue;
        }
        QString text = cslSerialize(wrapLayout(body, *layout), format, d->locale);
        // The closing punctuation of an text that ends in a display block goes inside it.
        const QString suffix = layout->attr(QStringLiteral("suffix"));
        const QString tail = QStringLiteral("</div>");
        // Moves the layout's suffix inside the last block, so that the closing full stop does not
        // fall onto a line of its own. "…note</div>." becomes "…note.</div>", and a text that
        // already ends with the suffix is not given a second one.
        if (format == CslFormat::Html && !suffix.isEmpty() && text.endsWith(tail + suffix)) {
            text.chop(suffix.size() + tail.size());
            if (!text.endsWith(suffix))
                text += suffix;
            text += tail;
        }
        out.append(text);
    }
    return out;
}

// Wraps each entry in its own div. The branches differ in line breaks and in how much of the
// closing tag they add, depending on whether the entry is a margin and body pair, ends in a block
// or is plain inline text.
QString CslEngine::bibliographyHtml() {
    const QStringList entries = bibliographyEntries(CslFormat::Html);
    QString out = QStringLiteral("<div class=\"csl-bib-body\">\n");
    for (const QString &e : entries) {
        if (e.isEmpty())
            continue;
        // An entry can open with a block, such as a heading line, ahead of the margin and body
        // pair. It is cut at the margin so that the two stand on separate lines.
        if (e.startsWith(QLatin1String("<div class=\"csl-block\">")) && e.contains(QLatin1String("<div class=\"csl-left-margin\">"))) {
            const qsizetype cut = e.indexOf(QLatin1String("<div class=\"csl-left-margin\">"));
            out += QStringLiteral("  <div class=\"csl-entry\">\n\n    ") + e.left(cut) + QStringLiteral("\n\n    ") + e.mid(cut) +
                   QStringLiteral("\n  </div>\n");
        } else if (e.startsWith(QLatin1String("<div class=\"csl-left-margin\">")))
            out += QStringLiteral("  <div class=\"csl-entry\">\n    ") + e + QStringLiteral("\n  </div>\n");
        else if (e.endsWith(QLatin1String("</div>")))
            out += QStringLiteral("  <div class=\"csl-entry\">") + e + QStringLiteral("\n  </div>\n");
        else
            out += QStringLiteral("  <div class=\"csl-entry\">") + e + QStringLiteral("</div>\n");
    }
    out += QStringLiteral("</div>");
    return out;
}

} // namespace larkspan
