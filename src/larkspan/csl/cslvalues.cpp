/*
 * Reads the loosely typed JSON of bibliographic items into names, dates and numbers, and formats
 * initials, Roman numerals and page ranges. Odd input is not an error here: it ends as an empty
 * string, a zero or literal text. Variables found in an item's note are stored in the shapes that
 * the name and date readers accept, so `withNoteVariables` has to run before them to have an
 * effect. The variable sets and the table numbering them are built on first use and only read
 * afterwards, while the store of initials belongs to each thread and needs no lock.
 */
#include "csl/cslvalues.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cstring>

namespace larkspan {
inline namespace csl {

namespace {

// Initials depend on the given name and the options alone, and every
// rendering of a work (and every work of a person) asks for the same ones
// again: each thread keeps what it worked out, up to a bound.
struct MemoKey {
    // Everything the result depends on has to be in the key; an option left out would make calls
    // that differ in it share one answer.
    QString text, first, second;
    int flags = 0;
    bool operator==(const MemoKey &o) const { return flags == o.flags && text == o.text && first == o.first && second == o.second; }
};

// Found through the key's namespace by QHash. It covers the same four fields as the comparison, so
// equal keys hash alike.
size_t qHash(const MemoKey &k, size_t seed = 0) {
    return qHashMulti(seed, k.text, k.first, k.second, k.flags);
}

// Looks the key up, and on a miss computes, stores and returns the value. The key is moved only at
// the insertion, after its last other use. At 4096 entries the whole store is dropped, which
// bounds memory without tracking the age of entries. Results are returned by value, so clearing
// cannot leave a caller with a dangling reference.
template <typename Compute>
QString memoized(QHash<MemoKey, QString> &memo, MemoKey &&key, Compute compute) {
    if (const auto found = memo.constFind(key); found != memo.cend())
        return found.value();
    if (memo.size() >= 4096)
        memo.clear();
    QString value = compute();
    memo.insert(std::move(key), value);
    return value;
}

QString readInitials(const QString &given, const QString &with, bool hyphen, bool initializeNames);
QString rangeInFormat(const QString &value, const QString &format, const QString &delim);

} // namespace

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

const QSet<QString> &dateVariables() {
    static const QSet<QString> v = {QStringLiteral("issued"), QStringLiteral("accessed"), QStringLiteral("event-date"),
                                    QStringLiteral("original-date"), QStringLiteral("submitted"),
                                    QStringLiteral("available-date")};
    return v;
}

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

namespace {

// The numbered variables, found by a hash of a few of their letters in an
// open table: cheaper than hashing every letter, and the variables are few.
class VariableNumbers {
public:
    VariableNumbers() {
        // Has to come before the first `add`, which probes for an empty slot through `find`.
        m_slots.fill(-1);
        // Every variable of a kind the renderer tells apart, and the
        // fields most works hold.
        for (const QSet<QString> *kind : {&nameVariables(), &dateVariables(), &numberVariables()})
            for (const QString &v : *kind)
                add(v);
        for (const char *v : {"title", "title-short", "container-title", "container-title-short", "collection-title",
                              "publisher", "publisher-place", "event", "event-title", "event-place", "genre", "medium",
                              "URL", "DOI", "ISBN", "ISSN", "PMID", "PMCID", "note", "annote", "abstract", "archive",
                              "archive_location", "archive-place", "authority", "call-number", "citation-label",
                              "dimensions", "jurisdiction", "keyword", "language", "license", "original-publisher",
                              "original-publisher-place", "original-title", "references", "reviewed-title", "scale",
                              "section", "source", "status", "version", "year-suffix", "type", "id", "shortTitle",
                              "journalAbbreviation", "categories"})
            add(QString::fromLatin1(v));
    }
    // Linear probing: starts at the hashed slot and moves on until the name or an empty slot turns
    // up, wrapping at the end. Slots are not freed, so an empty one proves the name absent. The
    // loop ends only because the table is never full. Names are compared whole and
    // case-sensitively.
    int find(QStringView name) const {
        if (name.isEmpty())
            return -1;
        for (size_t at = slotOf(name);; at = (at + 1) % m_slots.size()) {
            const int number = m_slots[at];
            if (number < 0)
                return -1;
            if (QStringView(m_names.at(number)) == name)
                return number;
        }
    }
    int size() const { return int(m_names.size()); }
    const QString &name(int number) const { return m_names.at(number); }

private:
    // Needs a non-empty name, since it reads the first and last characters. For "title" it mixes
    // the length 5 with "t", "e", "t" (index 2) and "i" (index 1). Names alike in these points
    // share a slot and are told apart by the comparison in `find`. The modulus must equal the size
    // of `m_slots`.
    static size_t slotOf(QStringView name) {
        const qsizetype n = name.size();
        size_t h = size_t(n) * 0x9E3779B1u;
        h ^= size_t(name.front().unicode()) * 0x85EBCA77u;
        h ^= size_t(name.back().unicode()) * 0xC2B2AE3Du;
        h ^= size_t(name.at(n / 2).unicode()) * 0x27D4EB2Fu;
        h ^= size_t(name.at(n / 3).unicode()) * 0x165667B1u;
        return (h ^ (h >> 15)) % 1024;
    }
    void add(const QString &name) {
        // A name already present keeps its first number, so the sets and the list may overlap.
        if (find(name) >= 0)
            return;
        size_t at = slotOf(name);
        while (m_slots[at] >= 0)
            at = (at + 1) % m_slots.size();
        m_slots[at] = int(m_names.size());
        m_names.append(name);
    }
    std::array<int, 1024> m_slots; // numbers, or -1: at most a quarter full
    QList<QString> m_names;
};

const VariableNumbers &variableNumbers() {
    static const VariableNumbers numbers;
    return numbers;
}

} // namespace

// Gives -1 for an empty or unknown name; check for that before passing the result to
// `numberedVariable`.
int variableNumber(QStringView name) { return variableNumbers().find(name); }

int numberedVariables() { return variableNumbers().size(); }

// `number` must lie from 0 to `numberedVariables()` - 1; there is no fallback for other values.
const QString &numberedVariable(int number) { return variableNumbers().name(number); }

// Lets callers treat a string and a number alike: "2005" and 2005 both give "2005", since a whole
// number is printed without a fraction. Booleans, null, arrays, objects and missing values give an
// empty string.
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

namespace {

// Whether the text is one or more ASCII digits and nothing else.
bool isDigits(QStringView s) {
    return !s.isEmpty() && std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

// Accepts numbers with letters attached and lists or ranges of them: "12", "2nd", "A12", "1-3" and
// "1, 2 and 3" pass. "first" has no digit and "12 vols" has a loose word, so both fail, as does
// empty text.
bool isNumericText(const QString &s) {
    // Most numbers are digits alone: no pattern to run.
    if (isDigits(s))
        return true;
    static const QRegularExpression re(QStringLiteral(
        "^\\s*[a-zA-Z]*\\d+[a-zA-Z]*(?:\\s*(?:[-,&\u2013]|and)\\s*[a-zA-Z]*\\d+[a-zA-Z]*)*\\s*$"));
    return re.match(s).hasMatch();
}

// Writes lower-case numerals for 1 to 3999 and plain digits outside that range.
QString toRoman(int n) {
    if (n <= 0 || n >= 4000)
        return QString::number(n);
    // The two tables run in parallel, largest value first. Having the subtractive pairs in them
    // makes the greedy loop sufficient: 1994 takes 1000, 900, 90 and 4, giving "mcmxciv".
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

// Truncates a fraction and gives 0 for text that is not a whole number or for a missing value; the
// date code reads 0 as "not given".
int partInt(const QJsonValue &v) {
    if (v.isDouble())
        return int(v.toDouble());
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Reads year, year-month or year-month-day, alone or as a range. One half that does not fit turns
// the whole input into literal text, so a range is never half parsed.
DateValue parseRawDate(const QString &raw) {
    DateValue out;
    static const QRegularExpression iso(QStringLiteral("^\\s*(-?\\d{1,4})(?:-(\\d{1,2}))?(?:-(\\d{1,2}))?\\s*$"));
    // A hyphen separates a range only with white space on both sides; otherwise it belongs to a
    // date. "1999-05 - 2001" splits into "1999-05" and "2001", while "1999-05" stays whole.
    static const QRegularExpression between(QStringLiteral("\\s*/\\s*|\\s+[-\u2013]\\s+"));
    const QStringList halves = raw.split(between);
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
        // A part that was not captured is empty and converts to 0, meaning unknown.
        p.month = m.captured(2).toInt();
        p.day = m.captured(3).toInt();
        out.points.append(p);
    }
    return out;
}

// Takes a plain string as a raw date and an object by its fields. "date-parts" wins; "literal" and
// then "raw" are consulted only when it gave no usable point.
DateValue readDate(const QJsonValue &v) {
    DateValue out;
    if (v.isString())
        return parseRawDate(v.toString());
    if (!v.isObject())
        return out;
    const QJsonObject o = v.toObject();
    const QJsonValue circa = o.value(QStringLiteral("circa"));
    // Accepts a boolean, or any number or text other than 0 and the empty string.
    out.circa = circa.isBool() ? circa.toBool() : (!jsonText(circa).isEmpty() && jsonText(circa) != QLatin1String("0"));
    const QJsonArray parts = o.value(QStringLiteral("date-parts")).toArray();
    for (const QJsonValue &pv : parts) {
        const QJsonArray a = pv.toArray();
        if (a.isEmpty())
            continue;
        DatePoint p;
        const QString y = jsonText(a.at(0));
        // A zero year counts as missing only after a first point: [[2001],[0]] is an open range
        // from 2001, while [[0]] is a point in year 0.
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
        // Months 13 to 24 encode seasons in groups of four: 13, 17 and 21 give season 1, and 24
        // gives (24 - 13) % 4 + 1 = 4. The month is then cleared so that the point does not hold
        // both.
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
    if (out.points.size() > 2)
        out.points = out.points.mid(0, 2);
    // A range whose two ends are equal is reduced to a single date.
    if (out.points.size() == 2) {
        const DatePoint &a = out.points.at(0);
        const DatePoint &b = out.points.at(1);
        if (a.year == b.year && a.month == b.month && a.day == b.day && a.season == b.season)
            out.points.removeLast();
    }
    if (!out.points.isEmpty()) {
        const QJsonValue season = o.value(QStringLiteral("season"));
        // A separate season applies only to a first point with neither month nor season of its
        // own.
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

// One kana, Han or Hangul character in these ranges is enough, wherever it stands in the text.
bool isCjk(const QString &s) {
    for (QChar c : s) {
        const ushort u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x3400 && u <= 0x9fff) || (u >= 0xac00 && u <= 0xd7af))
            return true;
    }
    return false;
}

// Returns a copy with the additions and leaves `item` as it is.
QJsonObject withNoteVariables(const QJsonObject &item) {
    // Lines of the note written "variable: value" give variables the item
    // lacks: how reference managers store fields they have no place for.
    const QString note = item.value(QStringLiteral("note")).toString();
    if (!note.contains(QLatin1Char(':')))
        return item;
    static const QRegularExpression line(QStringLiteral("^\\s*([A-Za-z][A-Za-z_-]*):\\s*(\\S.*?)\\s*$"));
    QJsonObject out = item;
    // Tells variables taken from the note from those the item already had. The item's own are not
    // touched, while a name variable from the note may take further lines.
    QSet<QString> added;
    for (const QString &l : note.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        if (!m.hasMatch())
            continue;
        const QString key = m.captured(1);
        const QString value = m.captured(2);
        // "id", "type" and "note" cannot be set from a note, even where the item lacks them.
        if (key == QLatin1String("id") || key == QLatin1String("type") || key == QLatin1String("note") ||
            (out.contains(key) && !added.contains(key)))
            continue;
        if (nameVariables().contains(key)) {
            // "Family || Given" is a person, anything else an institution.
            const qsizetype bar = value.indexOf(QStringLiteral("||"));
            const QJsonObject name = bar >= 0 ? QJsonObject{{QStringLiteral("family"), value.left(bar).trimmed()},
                                                            {QStringLiteral("given"), value.mid(bar + 2).trimmed()}}
                                              : QJsonObject{{QStringLiteral("literal"), value}};
            // Repeated lines build a list: "editor: Berg || Ann" followed by "editor: City
            // Council" gives two editors, a person and an institution. For other variables the
            // first line wins.
            QJsonArray names = out.value(key).toArray();
            names.append(name);
            out.insert(key, names);
        } else if (!added.contains(key)) {
            out.insert(key, value); // a date stays a string, read as a raw date
        }
        added.insert(key);
    }
    return out;
}

// Fills one Name for each array entry, then splits particles and suffixes out of the family and
// given names unless parsing is switched off. Fields already given are not replaced by parsed
// ones. A value that is not an array gives an empty list.
QList<Name> readNames(const QJsonValue &v) {
    QList<Name> out;
    // Read through a const array: iterating the temporary would copy it.
    const QJsonArray people = v.toArray();
    out.reserve(people.size());
    for (const QJsonValue &e : people) {
        const QJsonObject o = e.toObject();
        Name n;
        // The person's few fields are visited once, where looking up each
        // field a name may have would search the object nine times.
        QJsonValue cs, so, pn;
        for (auto field = o.constBegin(); field != o.constEnd(); ++field) {
            const QString key = field.key();
            if (key == QLatin1String("family"))
                n.family = jsonText(field.value());
            else if (key == QLatin1String("given"))
                n.given = jsonText(field.value());
            else if (key == QLatin1String("dropping-particle"))
                n.droppingParticle = jsonText(field.value());
            else if (key == QLatin1String("non-dropping-particle"))
                n.nonDroppingParticle = jsonText(field.value());
            else if (key == QLatin1String("suffix"))
                n.suffix = jsonText(field.value());
            else if (key == QLatin1String("literal"))
                n.literal = jsonText(field.value());
            else if (key == QLatin1String("comma-suffix"))
                cs = field.value();
            else if (key == QLatin1String("static-ordering"))
                so = field.value();
            else if (key == QLatin1String("parse-names"))
                pn = field.value();
        }
        // Done before any splitting, so that the parts cut off below carry the curled apostrophe
        // too.
        for (QString *part : {&n.family, &n.given, &n.droppingParticle, &n.nonDroppingParticle, &n.suffix, &n.literal})
            if (part->contains(QLatin1Char('\'')))
                part->replace(QLatin1Char('\''), QChar(0x2019));
        n.commaSuffix = cs.isBool() ? cs.toBool() : (!jsonText(cs).isEmpty() && jsonText(cs) != QLatin1String("0"));
        n.staticOrdering = so.isBool() ? so.toBool() : false;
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
                // Judges by the first letter and skips marks before it, so a particle written with
                // a leading apostrophe counts as lower case.
                auto lowerWord = [](const QString &w) {
                    for (QChar c : w)
                        if (c.isLetter())
                            return c.isLower();
                    return false;
                };
                // Leaves at least one word as the family name: "van der Berg" gives "van der" and
                // "Berg", and a name of lower-case words alone keeps its last.
                while (words.size() > 1 && lowerWord(words.first())) {
                    particle.append(words.takeFirst());
                }
                if (!particle.isEmpty()) {
                    n.nonDroppingParticle = particle.join(QLatin1Char(' '));
                    n.family = words.join(QLatin1Char(' '));
                }
            }
            static const QRegularExpression apos(QStringLiteral("^([a-z]+['\u2019])(\\S.*)$"));
            // Both particles below start with a lower-case letter: most
            // family names do not, and need no pattern run on them.
            const bool lowerFirst = !n.family.isEmpty() && n.family.front() >= QLatin1Char('a') && n.family.front() <= QLatin1Char('z');
            if (lowerFirst && n.nonDroppingParticle.isEmpty()) {
                const auto m = apos.match(n.family);
                // The limit of three allows two letters and the apostrophe: "d'Este" is split,
                // "dell'Anna" stays whole.
                if (m.hasMatch() && m.captured(1).size() <= 3) {
                    n.nonDroppingParticle = m.captured(1);
                    n.family = m.captured(2);
                }
            }
            // A short lower-case prefix joined by a hyphen to a capitalised
            // name ("al-", "el-") is a particle too.
            static const QRegularExpression hyphened(QStringLiteral("^([a-z]{1,3}-)(\\p{Lu}.*)$"));
            // Skipped when the apostrophe rule has just set a particle. The hyphen stays with the
            // particle: "al-Amin" gives "al-" and "Amin".
            if (lowerFirst && n.nonDroppingParticle.isEmpty()) {
                const auto m = hyphened.match(n.family);
                if (m.hasMatch()) {
                    n.nonDroppingParticle = m.captured(1);
                    n.family = m.captured(2);
                }
            }
            // ", Jr." style suffixes after the given name.
            if (n.suffix.isEmpty() && n.given.contains(QLatin1Char(','))) {
                const qsizetype c = n.given.indexOf(QLatin1Char(','));
                QString suf = n.given.mid(c + 1).trimmed();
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
                // Works from the end and keeps at least one word: "Jean de la" gives "Jean" and
                // "de la". A word ending in a period is taken as an abbreviation and stops the
                // search.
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

// Order counts. Particles and suffixes are not compared, so lists that differ only in those are
// the same here.
bool sameNames(const QList<Name> &a, const QList<Name> &b) {
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].family != b[i].family || a[i].given != b[i].given || a[i].literal != b[i].literal)
            return false;
    return true;
}

QString initialsOf(const QString &given, const QString &with, bool hyphen, bool initializeNames) {
    static thread_local QHash<MemoKey, QString> memo;
    // The two options are packed into separate bits, 1 and 2, so that their four combinations give
    // four keys.
    return memoized(memo, MemoKey{given, with, QString(), (hyphen ? 1 : 0) | (initializeNames ? 2 : 0)},
                    [&] { return readInitials(given, with, hyphen, initializeNames); });
}

QString formatPageRange(const QString &value, const QString &format, const QString &delim) {
    // Without a hyphen or a dash there is no range to rewrite.
    if (!value.contains(QLatin1Char('-')) && !value.contains(QChar(0x2013)))
        return value;
    return rangeInFormat(value, format, delim);
}

namespace {

// Works in two passes: the first cuts the given name into tokens and notes the hyphen before, the
// period after and the tags around each; the second writes them out. With "." as `with`,
// "Jean-Luc" gives "J.-L.", or "J.L." when `hyphen` is false.
QString readInitials(const QString &given, const QString &with, bool hyphen, bool initializeNames) {
    // Markup around a word ("<b>John</b>") stays around its initial.
    struct Token {
        QString word;
        bool hyphenBefore = false;
        bool dotAfter = false;
        QString open, close;
    };
    QList<Token> tokens;
    QString current, open, close;
    bool pendingHyphen = false;
    auto push = [&](bool dot) {
        // Does nothing without a word, so "J. " makes one token: the period ends it and the space
        // after it finds nothing to push.
        if (!current.isEmpty()) {
            tokens.append({current, pendingHyphen, dot, open, close});
            current.clear();
            open.clear();
            close.clear();
            pendingHyphen = false;
        }
    };
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QChar c = given.at(i);
        // A "<" with no ">" after it is an ordinary character.
        if (c == QLatin1Char('<') && given.indexOf(QLatin1Char('>'), i) > i) {
            const qsizetype end = given.indexOf(QLatin1Char('>'), i);
            const QString tag = given.mid(i, end - i + 1);
            if (tag.startsWith(QLatin1String("</")))
                close += tag;
            else
                open += tag;
            i = end;
            continue;
        }
        // Once a closing tag has been read, the next word character starts a new token, or text
        // after the tag would move inside it. Space, period and hyphen are left to the branches
        // below, which end the token themselves and record the period.
        if (!close.isEmpty() && !c.isSpace() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QChar(0x2010))
            push(false);
        if (c.isSpace()) {
            push(false);
        } else if (c == QLatin1Char('.')) {
            push(true);
        } else if (c == QLatin1Char('-') || c == QChar(0x2010)) {
            push(false);
            // A hyphen at the very start joins nothing and is ignored.
            pendingHyphen = !tokens.isEmpty();
        } else {
            current += c;
        }
    }
    push(false);
    QString trimmedWith = with;
    while (trimmedWith.endsWith(QLatin1Char(' ')))
        trimmedWith.chop(1);
    // The spaces ending `with` are held apart so that they can follow the closing tag: a bold
    // "John" with ". " gives a bold "J." and then a plain space.
    const QString withSpace = with.mid(trimmedWith.size());
    QString out;
    for (const Token &t : tokens) {
        if (!t.open.isEmpty() || !t.close.isEmpty()) {
            const bool initial = initializeNames || t.word.size() == 1;
            if (t.hyphenBefore) {
                while (out.endsWith(QLatin1Char(' ')))
                    out.chop(1);
                out += (initial && !hyphen) ? withSpace : QStringLiteral("-");
            }
            out += t.open + (initial ? t.word.left(1).toUpper() + trimmedWith : t.word) + t.close +
                   (initial ? withSpace : QStringLiteral(" "));
            continue;
        }
        const bool single = t.word.size() == 1;
        if (t.hyphenBefore) {
            // Takes back the space left by the previous token, so that ". " gives "J.-L." and not
            // "J. -L.".
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
        }
        if (!single && t.dotAfter) {
            // An abbreviation such as "Ph." or "Me." stays as written.
            if (t.hyphenBefore)
                out += QLatin1Char('-');
            // The period is not part of the token; `with` is written in its place, so "Ph." comes
            // out unchanged when `with` is ".".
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
    return out;
}

// Rewrites the Arabic ranges first and then the Roman ones in the result. Text around the ranges
// is copied as it is.
QString rangeInFormat(const QString &value, const QString &format, const QString &delim) {
    static const QRegularExpression rangeRe(QStringLiteral(
        "(?<![\\w])((?:\\d+[a-zA-Z]+)|[a-zA-Z]*)(\\d+)\\s*(?:-+|\u2013)\\s*((?:\\d+[a-zA-Z]+)|[a-zA-Z]*)(\\d+)(?![\\w])"));
    static const QRegularExpression romanRe(QStringLiteral("(?<![\\w])([ivxlcdm]+)\\s*(?:-+|\u2013)\\s*([ivxlcdm]+)(?![\\w])"));
    QString out;
    // One range: its two ends' prefixes and numbers, the second as written.
    const auto rewrite = [&](const QString &pre1, const QString &a, const QString &pre2, const QString &written) {
        QString b = written;
        // Ends with different prefixes cannot be shortened against each other, so "A12-B15" keeps
        // a plain hyphen and both numbers as written.
        if (pre1 != pre2) {
            out += pre1 + a + QLatin1Char('-') + pre2 + written;
            return;
        }
        // Expand first: "321-28" becomes "321-328".
        if (b.size() < a.size() && b.toLongLong() < a.toLongLong())
            b = a.left(a.size() - b.size()) + b;
        // With no format only the delimiter changes. A second number still smaller after
        // expansion, as in "328-21", is not an ascending range and is left as written.
        if (format.isEmpty() || b.toLongLong() < a.toLongLong()) {
            out += pre1 + a + delim + pre2 + written;
            return;
        }
        // Any format not named below shows the expanded second number in full.
        QString shown = b;
        if (format == QLatin1String("minimal") || format == QLatin1String("minimal-two") ||
            format.startsWith(QLatin1String("chicago"))) {
            if (a.size() == b.size()) {
                // `i` counts the leading digits both numbers share. For 321 and 328 it is 2, so
                // "minimal" shows "8" and "minimal-two" shows "28".
                int i = 0;
                while (i < a.size() && a.at(i) == b.at(i))
                    ++i;
                shown = b.mid(i);
                if (format == QLatin1String("minimal-two") && shown.size() < 2 && b.size() >= 2)
                    shown = b.right(2);
                if (format.startsWith(QLatin1String("chicago"))) {
                    const qlonglong an = a.toLongLong();
                    const bool is16 = format == QLatin1String("chicago-16");
                    // First numbers below 100 and multiples of 100 keep the second in full:
                    // "100-104" shows "104". From 101 to 109 and the like only the changed digits
                    // remain: "107-108" shows "8".
                    if (an < 100 || an % 100 == 0) {
                        shown = b;
                    } else if (an % 100 < 10) {
                        shown = b.mid(i);
                    } else {
                        shown = b.mid(i);
                        if (shown.size() < 2)
                            shown = b.right(2);
                        // With a four-digit first number and three or more changed digits, the
                        // second is shown whole: 1496 to 1504 shows "1504", but "504" in
                        // "chicago-16".
                        if (!is16 && a.size() == 4 && b.mid(i).size() >= 3)
                            shown = b;
                    }
                }
            }
        }
        // The prefix is repeated only before a complete number: "A321-A328" keeps the second "A"
        // when written in full and loses it when cut to "8".
        out += pre1 + a + delim + (shown == b ? pre2 : QString()) + shown;
    };
    // Most ranges are two numbers and a hyphen or a dash ("321-28"): read
    // without the pattern, which finds them the same.
    qsizetype dash = 0;
    while (dash < value.size() && value.at(dash).isDigit() && value.at(dash).unicode() < 128)
        ++dash;
    qsizetype second = dash;
    if (second < value.size() && value.at(second) == QChar(0x2013))
        ++second;
    else
        while (second < value.size() && value.at(second) == QLatin1Char('-'))
            ++second;
    // Needs digits on both sides and nothing else; spaces, prefixes or several ranges go to the
    // pattern.
    if (dash > 0 && second > dash && isDigits(QStringView(value).mid(second))) {
        static const QString none;
        rewrite(none, value.left(dash), none, value.mid(second));
    } else {
        qsizetype pos = 0;
        auto it = rangeRe.globalMatch(value);
        while (it.hasNext()) {
            const auto m = it.next();
            out += value.mid(pos, m.capturedStart() - pos);
            pos = m.capturedEnd();
            rewrite(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
        }
        out += value.mid(pos);
    }
    // Roman numerals are written in lower case; without one of their
    // letters there is none.
    if (!std::any_of(out.cbegin(), out.cend(), [](QChar c) { return c.unicode() < 128 && std::strchr("ivxlcdm", char(c.unicode())) && c.unicode() != 0; }))
        return out;
    qsizetype pos = 0;
    QString roman;
    auto rt = romanRe.globalMatch(out);
    while (rt.hasNext()) {
        const auto m = rt.next();
        // Roman numerals get the delimiter only and are not shortened: "xii-xv" keeps both ends
        // whole.
        roman += out.mid(pos, m.capturedStart() - pos) + m.captured(1) + delim + m.captured(2);
        pos = m.capturedEnd();
    }
    roman += out.mid(pos);
    return roman;
}

} // namespace

} // namespace csl
} // namespace larkspan
