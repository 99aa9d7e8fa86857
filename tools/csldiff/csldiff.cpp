// Measures the CSL engine against the reference processor on generated works:
//
//   csldiff [--count N] [--seed S] [--works-per-document N] [-j JOBS]
//           [--floor PERCENT] [--differences FILE] [--classes FILE] [--node NODE]
//           [--node-path DIR] [--script reference.js] [--known FILE]
//           [--style-list FILE] [--styles-dir DIR] [--timeout MINUTES]
//           [--reference-cache DIR] [STYLE_FILE...]
//
// reference.js generates the works and citations from the seed and renders
// them with citeproc; this program renders the same ones with our engine,
// prints the share of citations and bibliography entries that agree, per
// style and format, and writes every difference to FILE, and the differences
// grouped by what differs, the largest class first, to the classes file
// (FILE-classes.txt by default). It exits 1 when the
// overall agreement is below the floor, and 77 when citeproc is not installed.
//
// The works are split into independent documents of --works-per-document
// (300 by default, the last holding the rest), each cited only by its own
// citations and rendered in a session of its own on both sides, from note 1:
// citeproc's time grows with the square of a document's citations, so one
// document of 5,000 works takes it ten times as long per style. Each style
// is a worker of its own (one citeproc process); -j runs that many at once,
// and the engine's side of a style runs as soon as its worker is done.
//
// Without style files it runs the styles named in styles.txt beside the
// script, from DIR (Debian's styles folder by default). The classes of
// known-differences.txt beside the script that carry "Same:" rewrites are
// counted apart: a difference that vanishes once both sides are rewritten is
// the reference processor's own, and is reported as listed, not as ours. A
// class with "Order: numbers in text" counts apart entries the reference
// only orders by the numbers inside their text, one with "Order: given names
// in full" entries that differ only by given names the reference shows in
// full where ours shows their initials, and by the order those names give
// (see entriesReordered); "Swap: FIRST => SECOND" two neighbouring entries
// the reference swaps, ours matching FIRST then SECOND; "Check: names
// added" the differences AddedNamesCheck takes for the reference's extra
// names under disambiguate-add-names, "Check: given names" those it takes
// for the reference's other given names under by-cite expansion, "Check:
// condition text added" those for a disambiguate="true" text in a cite ours
// tells apart, and "Check: substitute after added names" an entry whose
// names one side replaces by the subsequent-author substitute because of
// the reference's extra names; "Check: cites grouped" the citations
// WholeNamesOrderCheck takes for the reference's order of cites under
// collapse.
#include "addednamescheck.h"
#include "citeordercheck.h"
#include "wholenamesordercheck.h"
#include "laternotetitlecheck.h"
#include "romanpagescheck.h"
#include "csl/cslengine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QDir>
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

using namespace larkspan;

namespace {

// The reference wraps each HTML entry in a csl-entry block and indents the
// margin blocks; the engine gives the entry's inside.
QString entryInside(QString html) {
    static const QRegularExpression open(QStringLiteral("^<div class=\"csl-entry\">"));
    static const QRegularExpression between(QStringLiteral(">\\s*\\n\\s*<"));
    if (html.contains(open)) {
        html.remove(open);
        html.chop(6);
    }
    html.replace(between, QStringLiteral("><"));
    return html.trimmed();
}

CslCite citeFrom(const QJsonObject &o) {
    CslCite c;
    c.id = o.value(QStringLiteral("id")).toString();
    c.locator = o.value(QStringLiteral("locator")).toString();
    c.label = o.value(QStringLiteral("label")).toString();
    c.prefix = o.value(QStringLiteral("prefix")).toString();
    c.suffix = o.value(QStringLiteral("suffix")).toString();
    c.suppressAuthor = o.value(QStringLiteral("suppress-author")).toBool();
    return c;
}

struct Tally {
    qint64 same = 0;
    qint64 total = 0;
    qint64 listed = 0; // differences of a listed class, apart from `total`
    void add(bool agrees) {
        ++total;
        if (agrees)
            ++same;
    }
    void add(const Tally &o) {
        same += o.same;
        total += o.total;
        listed += o.listed;
    }
    QString share() const {
        return total == 0 ? QStringLiteral("-") : QString::number(100.0 * double(same) / double(total), 'f', 2) + QLatin1Char('%');
    }
};

struct Options {
    int count = 300;
    int seed = 1;
    int worksPerDocument = 300;
    int jobs = 1;
    int timeoutMinutes = 60;
    bool help = false;
    double floor = 0;
    QString differences = QStringLiteral("csldiff-differences.txt");
    QString classes; // beside the differences when not given
    QString node = QStringLiteral("node");
    QString nodePath;
    QString script;
    QString known;
    QString styleList;
    QString referenceCache;
    QString stylesDir = QStringLiteral("/usr/share/citation-style-language/styles");
    QStringList styles;
};

// A class of known-differences.txt: its first line, and the rewrites that
// make both sides alike where they differ only by it.
struct KnownClass {
    QString title;
    QList<QPair<QRegularExpression, QString>> rewrites;
    qint64 count = 0;
    bool numberOrder = false; // "Order: numbers in text"
    bool givenNamesOrder = false; // "Order: given names in full"
    bool undatedOrder = false; // "Order: undated last"
    // "Swap: FIRST => SECOND": two neighbouring entries the reference puts
    // the other way round, ours matching FIRST then SECOND.
    QList<QPair<QRegularExpression, QRegularExpression>> swaps;
    // "Cite swap: FIRST => SECOND": the same for two neighbouring cites of
    // one citation.
    QList<QPair<QRegularExpression, QRegularExpression>> citeSwaps;
    // "Move: REGEX": entries matching it stand elsewhere in the reference's
    // list, the other entries of their run in one order.
    QList<QRegularExpression> moves;
    // "Check: names added": the reference's extra names under
    // disambiguate-add-names, as AddedNamesCheck accepts them.
    bool addedNames = false;
    // "Check: cites grouped": the reference's order of cites under collapse,
    // as WholeNamesOrderCheck accepts it.
    bool wholeNamesOrder = false;
    // "Check: cite order": the reference's order of a citation's cites
    // under collapse, as CiteOrderCheck accepts it.
    bool citeOrder = false;
    // "Check: roman pages as numbers": the reference taking roman page
    // ranges for numbers, as RomanPagesCheck shows it.
    bool romanPages = false;
    // "Check: title of a later note": the reference's title in a later note
    // whose author the cite leaves out, as LaterNoteTitleCheck accepts it.
    bool laterNoteTitle = false;
    // "Check: given names": the reference's other given names under
    // by-cite expansion, as AddedNamesCheck::acceptsGivenNames takes them.
    bool givenNames = false;
    // "Check: condition text added": the text of a disambiguate="true"
    // condition in a cite ours tells apart without it, as
    // AddedNamesCheck::acceptsConditionText takes it.
    bool conditionText = false;
    // "Check: substitute after added names": an entry whose names one side
    // replaces by the subsequent-author substitute, after an entry the
    // names-added check took, as AddedNamesCheck::acceptsSubstitute takes it.
    bool substituteAfterAddedNames = false;
};

// The checks AddedNamesCheck runs for a class.
enum class NamesCheck { AddedNames, GivenNames, ConditionText, SubstituteAfterAddedNames };

const NamesCheck allNamesChecks[] = {NamesCheck::AddedNames, NamesCheck::GivenNames, NamesCheck::ConditionText,
                                     NamesCheck::SubstituteAfterAddedNames};

bool asks(const KnownClass &k, NamesCheck check) {
    switch (check) {
    case NamesCheck::AddedNames:
        return k.addedNames;
    case NamesCheck::GivenNames:
        return k.givenNames;
    case NamesCheck::ConditionText:
        return k.conditionText;
    case NamesCheck::SubstituteAfterAddedNames:
        return k.substituteAfterAddedNames;
    }
    return false;
}

QString rewritten(QString text, const KnownClass &k) {
    for (const auto &[re, to] : k.rewrites)
        text.replace(re, to);
    return text;
}

// Paragraphs are classes; "#" lines are comments; "Same: REGEX => TEXT"
// lines give a class its rewrites.
QList<KnownClass> readKnownClasses(const QString &file, QTextStream &err) {
    QList<KnownClass> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "csldiff: cannot read the known differences " << file << ": " << f.errorString() << '\n';
        return out;
    }
    static const QRegularExpression same(QStringLiteral("^\\s*Same:\\s*(.*?)\\s+=>\\s?(.*)$"));
    bool open = false;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.trimmed().isEmpty()) {
            open = false;
            continue;
        }
        if (!open) {
            out.append(KnownClass{line.trimmed(), {}, 0, false, false, false, {}, {}});
            open = true;
            continue;
        }
        // The lines that name a check of the class's own.
        static const std::pair<QLatin1String, bool KnownClass::*> checks[] = {
            {QLatin1String("Order: numbers in text"), &KnownClass::numberOrder},
            {QLatin1String("Order: given names in full"), &KnownClass::givenNamesOrder},
            {QLatin1String("Order: undated last"), &KnownClass::undatedOrder},
            {QLatin1String("Check: names added"), &KnownClass::addedNames},
            {QLatin1String("Check: cites grouped"), &KnownClass::wholeNamesOrder},
            {QLatin1String("Check: cite order"), &KnownClass::citeOrder},
            {QLatin1String("Check: roman pages as numbers"), &KnownClass::romanPages},
            {QLatin1String("Check: title of a later note"), &KnownClass::laterNoteTitle},
            {QLatin1String("Check: given names"), &KnownClass::givenNames},
            {QLatin1String("Check: condition text added"), &KnownClass::conditionText},
            {QLatin1String("Check: substitute after added names"), &KnownClass::substituteAfterAddedNames}};
        const auto check = std::find_if(std::begin(checks), std::end(checks), [&](const auto &c) { return line.trimmed() == c.first; });
        if (check != std::end(checks)) {
            out.last().*(check->second) = true;
            continue;
        }
        static const QRegularExpression move(QStringLiteral("^\\s*Move:\\s*(.*?)\\s*$"));
        if (const auto w = move.match(line); w.hasMatch()) {
            const QRegularExpression moved(w.captured(1));
            if (moved.isValid())
                out.last().moves.append(moved);
            else
                err << "csldiff: " << file << ": the move of \"" << out.last().title << "\" is not a valid expression\n";
            continue;
        }
        static const QRegularExpression swap(QStringLiteral("^\\s*(Cite swap|Swap):\\s*(.*?)\\s+=>\\s+(.*?)\\s*$"));
        if (const auto w = swap.match(line); w.hasMatch()) {
            const QRegularExpression first(w.captured(2)), second(w.captured(3));
            if (first.isValid() && second.isValid())
                (w.captured(1) == QLatin1String("Swap") ? out.last().swaps : out.last().citeSwaps).append({first, second});
            else
                err << "csldiff: " << file << ": the swap of \"" << out.last().title << "\" is not a valid expression\n";
            continue;
        }
        const auto m = same.match(line);
        if (!m.hasMatch())
            continue;
        QRegularExpression re(m.captured(1));
        if (!re.isValid()) {
            err << "csldiff: " << file << ": the rewrite of \"" << out.last().title << "\" is not a valid expression: " << re.errorString()
                << '\n';
            continue;
        }
        out.last().rewrites.append({re, m.captured(2)});
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const KnownClass &k) { return k.rewrites.isEmpty() && !k.numberOrder && !k.givenNamesOrder && !k.undatedOrder && k.swaps.isEmpty() && k.citeSwaps.isEmpty() && k.moves.isEmpty() && !k.addedNames && !k.wholeNamesOrder && !k.citeOrder && !k.romanPages && !k.laterNoteTitle &&
                                                       !k.givenNames && !k.conditionText && !k.substituteAfterAddedNames; }),
              out.end());
    return out;
}

// The listed class a difference belongs to: the one whose rewrites alone
// make both sides alike, or, failing one, all of them together (-2);
// -1 when it is ours.
int listedClassOf(const QString &ours, const QString &ref, const QList<KnownClass> &known) {
    for (qsizetype i = 0; i < known.size(); ++i)
        if (rewritten(ours, known[i]) == rewritten(ref, known[i]))
            return int(i);
    // All of them together, again while that changes either side: one
    // class's rewrite may make the text another's applies to ("Anon,
    // forthcomingb" reads "forthcoming" only after the year suffix is gone).
    QString a = ours, b = ref;
    for (int pass = 0; pass < 3; ++pass) {
        const QString wasA = a, wasB = b;
        for (const KnownClass &k : known)
            a = rewritten(a, k), b = rewritten(b, k);
        if (a == b || (a == wasA && b == wasB))
            break;
    }
    return a == b && !known.isEmpty() ? -2 : -1;
}

// An entry as the order check reads it: no markup, quotes or brackets, one
// case.
QString orderText(const QString &entry) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString t = entry;
    t.remove(tag);
    t.removeIf([](QChar c) { return QStringLiteral("\"'“”‘’«»,()[]").contains(c); });
    return t.toCaseFolded();
}

// Compares text as text, or with each run of digits by its value.
int compareText(const QString &a, const QString &b, bool byValue) {
    if (!byValue)
        return a.compare(b);
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const QString x = a.mid(i, ei - i), y = b.mid(j, ej - j);
            const QString px = x.rightJustified(std::max(x.size(), y.size()), QLatin1Char('0'));
            const QString py = y.rightJustified(std::max(x.size(), y.size()), QLatin1Char('0'));
            if (const int c = px.compare(py))
                return c;
            i = ei, j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i, ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// The initials of given names written out: "Jean-Paul" J.-P., "María
// José" M.J.
QString initialsOfWords(const QString &full) {
    QString out;
    bool start = true;
    for (const QChar c : full) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('-')) {
            if (c == QLatin1Char('-'))
                out += c;
            start = true;
        } else if (start) {
            out += c;
            out += QLatin1Char('.');
            start = false;
        }
    }
    return out;
}

// True when the reference's entry differs from ours only by given names it
// writes out where ours gives their initials ("Smith, Jane" for "Smith, J.",
// "María José Garcia" for "M.J. Garcia").
bool fullGivenNamesOnly(const QString &ours, const QString &ref) {
    static const QRegularExpression initials(QStringLiteral("\\G\\p{Lu}\\.(?:[ -]?\\p{Lu}\\.)*"));
    static const QRegularExpression word(QStringLiteral("\\G[ -]?\\p{Lu}\\p{Ll}+"));
    qsizetype i = 0, j = 0;
    bool expanded = false;
    while (i < ours.size() && j < ref.size()) {
        if (ours.at(i) == ref.at(j)) {
            ++i, ++j;
            continue;
        }
        while (i > 0 && j > 0 && ours.at(i - 1).isLetter() && ours.at(i - 1) == ref.at(j - 1))
            --i, --j;
        const QRegularExpressionMatch a = initials.match(ours, i);
        if (!a.hasMatch() || ref.at(j) == QLatin1Char(' ') || ref.at(j) == QLatin1Char('-'))
            return false;
        QString want = a.captured();
        want.remove(QLatin1Char(' '));
        // The longest run of written-out names whose initials these are.
        QList<qsizetype> ends;
        for (qsizetype at = j;;) {
            const QRegularExpressionMatch w = word.match(ref, at);
            if (!w.hasMatch())
                break;
            at = w.capturedEnd();
            ends.append(at);
        }
        qsizetype to = -1;
        for (qsizetype k = ends.size() - 1; k >= 0 && to < 0; --k)
            if (initialsOfWords(ref.mid(j, ends.at(k) - j)) == want)
                to = ends.at(k);
        if (to < 0)
            return false;
        // An initial's period also ends the names ("Smith, J. (1965)"):
        // written out, the name keeps that period after it ("Smith, Jane.").
        if (a.captured().endsWith(QLatin1Char('.')) && to < ref.size() && ref.at(to) == QLatin1Char('.') &&
            (a.capturedEnd() >= ours.size() || ours.at(a.capturedEnd()) != QLatin1Char('.')))
            ++to;
        i = a.capturedEnd();
        j = to;
        expanded = true;
    }
    return expanded && i == ours.size() && j == ref.size();
}

// The positions of entries that differ only in where the two lists put
// them, or by given names in full, as a listed class explains. Each run of
// differing positions holds the same entries on both sides (the same but for
// given names in full, for that class), and each side is in the order its
// class explains: for numbers, ours in the order of their text and the
// reference's in the order of their text with numbers by value (and not of
// their text alone); for given names, both in the same order but for the
// entries whose names the reference wrote out; for undated works, the same
// entries on both sides, in the same order but for those that print the
// no-date term or a date given as text (or match `moving`, when moved).
enum class ReorderedBy { NumbersInText, GivenNamesInFull, UndatedLast, Moved };

// Both lists with each subsequent-author-substitute ("———.") written out as
// the names of the entry that printed them, so that two works of one author
// that the lists order differently read the same on both sides. The names
// are what that entry prints on both sides alike up to the last mark the
// dashes are followed by ("Nguyen, Van Anh" of "Nguyen, Van Anh, ‘A History
// of the River 17’" and "... 7’" before "———, ‘"). The lists stay as they
// are unless the same positions open with dashes on both sides: where the
// substitute itself differs, that is a difference to count.
std::pair<QStringList, QStringList> substitutesWrittenOut(const QStringList &ours, const QStringList &ref) {
    static const QRegularExpression dashes(QStringLiteral("^(?:—{2,}|–{2,}|-{3,})(?=[.,:;]? )"));
    if (ours.size() != ref.size())
        return {ours, ref};
    for (qsizetype i = 0; i < ours.size(); ++i)
        if (dashes.match(ours.at(i)).hasMatch() != dashes.match(ref.at(i)).hasMatch())
            return {ours, ref};
    QStringList a = ours, b = ref;
    qsizetype head = -1; // the last entry that printed its names
    for (qsizetype i = 0; i < ours.size(); ++i) {
        const QRegularExpressionMatch x = dashes.match(ours.at(i)), y = dashes.match(ref.at(i));
        if (!x.hasMatch()) {
            head = i;
            continue;
        }
        if (head < 0)
            continue;
        const QString &h = ours.at(head);
        qsizetype same = 0;
        while (same < h.size() && same < ref.at(head).size() && h.at(same) == ref.at(head).at(same))
            ++same;
        const auto writtenOut = [&](QString &entry, const QRegularExpressionMatch &m) {
            const QString mark = entry.mid(m.capturedEnd(), 1) + QLatin1Char(' ');
            const qsizetype end = same > 0 ? h.lastIndexOf(mark, same - 1) : -1;
            if (end > 0)
                entry = h.left(end) + entry.mid(m.capturedEnd());
        };
        writtenOut(a[i], x);
        writtenOut(b[i], y);
    }
    return {a, b};
}

// An entry of a work without a date, or with a date given as text.
const QRegularExpression &undatedEntry() {
    static const QRegularExpression undated(QStringLiteral("\\bn\\.d\\.|\\bno date\\b|\\bforthcoming\\b"));
    return undated;
}

// Under NumbersInText, `keyOf` may give the text our entry at an index is
// ordered by (the entry without names added to tell cites apart), and
// `namesAddedTo` may take a reference's entry as ours at an index with
// names inserted.
QSet<qsizetype> entriesReordered(const QStringList &ours, const QStringList &ref, ReorderedBy by,
                                 const std::function<QString(const QString &)> &listedRewrites,
                                 const QRegularExpression &moving = QRegularExpression(),
                                 const std::function<QString(qsizetype)> &keyOf = {},
                                 const std::function<bool(qsizetype, const QString &, const QString &)> &namesAddedTo = {}) {
    const bool byGivenNames = by == ReorderedBy::GivenNamesInFull;
    const qsizetype n = std::min(ours.size(), ref.size());
    const auto holdsFor = [&](qsizetype a, qsizetype b) {
        // Compared as every listed class rewrites them, so that an entry
        // that also differs by another listed class still matches.
        QStringList x = ours.mid(a, b - a + 1), y = ref.mid(a, b - a + 1);
        for (QString &e : x)
            e = listedRewrites(e);
        for (QString &e : y)
            e = listedRewrites(e);
        // Each of the reference's entries matched with one of ours.
        bool expanded = false;
        QList<bool> used(x.size(), false);
        QList<qsizetype> match; // for each of the reference's entries, ours
        for (const QString &r : y) {
            qsizetype at = x.indexOf(r);
            while (at >= 0 && used.at(at))
                at = x.indexOf(r, at + 1);
            if (at < 0 && byGivenNames)
                for (qsizetype k = 0; k < x.size() && at < 0; ++k)
                    if (!used.at(k) && fullGivenNamesOnly(x.at(k), r))
                        at = k, expanded = true;
            if (at < 0 && by == ReorderedBy::NumbersInText && namesAddedTo)
                for (qsizetype k = 0; k < x.size() && at < 0; ++k)
                    if (!used.at(k) && namesAddedTo(a + k, x.at(k), r))
                        at = k;
            if (at < 0)
                return false;
            used[at] = true;
            match.append(at);
        }
        if (byGivenNames) {
            // Only the entries whose names the reference wrote out may stand
            // elsewhere: without them both sides are the same list.
            QStringList restOurs, restRef;
            for (const QString &r : y)
                if (x.contains(r))
                    restRef.append(r);
            for (const QString &o : x)
                if (y.contains(o))
                    restOurs.append(o);
            if (!expanded)
                return false;
            // Undated works may stand elsewhere besides, as that class has it.
            const auto dated = [](QStringList list) {
                list.removeIf([](const QString &e) { return undatedEntry().match(e).hasMatch(); });
                return list;
            };
            return restOurs == restRef || dated(restOurs) == dated(restRef);
        }
        if (by == ReorderedBy::UndatedLast || by == ReorderedBy::Moved) {
            const QRegularExpression &undated = by == ReorderedBy::Moved ? moving : undatedEntry();
            QStringList restOurs, restRef;
            bool moved = false;
            for (const QString &o : x)
                if (!undated.match(o).hasMatch())
                    restOurs.append(o);
                else
                    moved = true;
            for (const QString &r : y)
                if (!undated.match(r).hasMatch())
                    restRef.append(r);
            return moved && restOurs == restRef;
        }
        // The reference's entries by ours they match, each by what it is
        // ordered by: its text as it is, or without the year the names are
        // followed by ("Anon (1995) Birds ... 5"), where the entries sort by
        // names and then title. A key given by `keyOf` is the names and the
        // title: neither the et-al term nor the punctuation between them
        // orders anything; the words stay apart.
        static const QRegularExpression yearAfterNames(QStringLiteral("^([^()]+) \\(\\d{4}[a-z]?\\) "));
        const auto ordered = [&](bool withoutYear) {
            const auto keyText = [&](qsizetype k) {
                QString key = keyOf ? keyOf(a + k) : x.at(k);
                if (withoutYear)
                    key.replace(yearAfterNames, QStringLiteral("\\1 "));
                if (!keyOf)
                    return orderText(key);
                static const QRegularExpression etAl(QStringLiteral("\\bet al\\.|<[^>]*>"));
                key.remove(etAl);
                for (QChar &c : key)
                    if (!c.isLetterOrNumber())
                        c = QLatin1Char(' ');
                return key.simplified().toCaseFolded();
            };
            bool textOrder = true;
            for (qsizetype k = 0; k + 1 < x.size(); ++k) {
                const QString o1 = keyText(k), o2 = keyText(k + 1);
                const QString r1 = keyText(match.at(k)), r2 = keyText(match.at(k + 1));
                if (compareText(o1, o2, false) > 0 || compareText(r1, r2, true) > 0)
                    return false;
                textOrder = textOrder && compareText(r1, r2, false) <= 0;
            }
            return !textOrder;
        };
        return b > a && (ordered(false) || ordered(true));
    };
    // The runs of differing positions; a shift may span a few entries that
    // happen to agree (where two moves cancel), so up to ten runs up to a dozen
    // entries apart are tried as one.
    QList<QPair<qsizetype, qsizetype>> runs;
    for (qsizetype a = 0; a < n;) {
        if (ours.at(a) == ref.at(a)) {
            ++a;
            continue;
        }
        qsizetype b = a;
        while (b + 1 < n && ours.at(b + 1) != ref.at(b + 1))
            ++b;
        runs.append({a, b});
        a = b + 1;
    }
    QSet<qsizetype> out;
    for (qsizetype i = 0; i < runs.size();) {
        qsizetype last = i;
        while (last + 1 < runs.size() && last + 1 < i + 10 && runs.at(last + 1).first - runs.at(last).second <= 12)
            ++last;
        qsizetype took = -1;
        qsizetype from = runs.at(i).first;
        for (qsizetype j = last; j >= i && took < 0; --j)
            if (holdsFor(from, runs.at(j).second))
                took = j;
        // The first entries of the run may differ for another reason: the
        // rest of it may still be one move.
        for (qsizetype start = runs.at(i).first + 1; took < 0 && start < runs.at(i).second; ++start)
            for (qsizetype j = last; j >= i && took < 0; --j)
                if (holdsFor(start, runs.at(j).second))
                    took = j, from = start;
        if (took < 0) {
            ++i;
            continue;
        }
        for (qsizetype k = from; k <= runs.at(took).second; ++k)
            if (ours.at(k) != ref.at(k))
                out.insert(k);
        i = took + 1;
    }
    return out;
}

// The listed class whose "Cite swap" explains a citation: the same cites,
// two neighbours the other way round, ours matching FIRST then SECOND; -1
// when none does.
int citesSwappedBy(const QString &ours, const QString &ref, const QList<KnownClass> &known) {
    const auto cites = [](QString c) {
        if (c.startsWith(QLatin1Char('(')) && c.endsWith(QLatin1Char(')')))
            c = c.mid(1, c.size() - 2);
        return c.split(QStringLiteral("; "));
    };
    const QStringList a = cites(ours), b = cites(ref);
    if (a.size() != b.size())
        return -1;
    QList<qsizetype> differ;
    for (qsizetype k = 0; k < a.size(); ++k)
        if (a.at(k) != b.at(k))
            differ.append(k);
    if (differ.size() != 2 || differ.at(1) != differ.at(0) + 1)
        return -1;
    const qsizetype k = differ.at(0);
    if (a.at(k) != b.at(k + 1) || a.at(k + 1) != b.at(k))
        return -1;
    for (qsizetype c = 0; c < known.size(); ++c)
        for (const auto &[first, second] : known.at(c).citeSwaps)
            if (first.match(a.at(k)).hasMatch() && second.match(a.at(k + 1)).hasMatch())
                return int(c);
    return -1;
}

Options parseOptions(const QStringList &args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--count"))
            o.count = next.toInt(), ++i;
        else if (a == QLatin1String("--seed"))
            o.seed = next.toInt(), ++i;
        else if (a == QLatin1String("--works-per-document"))
            o.worksPerDocument = next.toInt(), ++i;
        else if (a == QLatin1String("-j") || a == QLatin1String("--jobs"))
            o.jobs = std::max(1, next.toInt()), ++i;
        else if (a.startsWith(QLatin1String("-j")) && a.size() > 2)
            o.jobs = std::max(1, a.mid(2).toInt());
        else if (a == QLatin1String("--timeout"))
            o.timeoutMinutes = std::max(1, next.toInt()), ++i;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            o.help = true;
        else if (a == QLatin1String("--floor"))
            o.floor = next.toDouble(), ++i;
        else if (a == QLatin1String("--differences"))
            o.differences = next, ++i;
        else if (a == QLatin1String("--classes"))
            o.classes = next, ++i;
        else if (a == QLatin1String("--node"))
            o.node = next, ++i;
        else if (a == QLatin1String("--node-path"))
            o.nodePath = next, ++i;
        else if (a == QLatin1String("--script"))
            o.script = next, ++i;
        else if (a == QLatin1String("--known"))
            o.known = next, ++i;
        else if (a == QLatin1String("--reference-cache"))
            o.referenceCache = next, ++i;
        else if (a == QLatin1String("--style-list"))
            o.styleList = next, ++i;
        else if (a == QLatin1String("--styles-dir"))
            o.stylesDir = next, ++i;
        else
            o.styles.append(a);
    }
    return o;
}

// Differences grouped by what differs: the tokens between the common start
// and end of both sides, one token of context on each side, with digits as 0,
// an initial as X and a run of other words as W (the terms a style prints are
// kept), so that one fault over many names, titles and years is one class.
class DiffClasses {
public:
    void add(const QString &where, const QString &ours, const QString &ref) {
        const QStringList a = diffTokens(ours);
        const QStringList b = diffTokens(ref);
        qsizetype head = 0;
        while (head < a.size() && head < b.size() && a.at(head) == b.at(head))
            ++head;
        qsizetype tail = 0;
        while (tail < a.size() - head && tail < b.size() - head && a.at(a.size() - 1 - tail) == b.at(b.size() - 1 - tail))
            ++tail;
        const QString before = head > 0 ? shape(a.mid(head - 1, 1)) : QStringLiteral("^");
        const QString after = tail > 0 ? shape(a.mid(a.size() - tail, 1)) : QStringLiteral("$");
        const QString key = QStringLiteral("%1[%2 => %3]%4")
                                .arg(before, shape(a.mid(head, a.size() - head - tail)), shape(b.mid(head, b.size() - head - tail)), after);
        Class &c = classes[key];
        if (c.count++ == 0)
            c.example = where + QStringLiteral("\n      ours:      ") + ours + QStringLiteral("\n      reference: ") + ref;
        ++c.styles[where.section(QLatin1Char(' '), 0, 0)];
        ++total;
    }

    void write(QTextStream &to) const {
        QList<QPair<qint64, QString>> ranked;
        for (auto it = classes.cbegin(); it != classes.cend(); ++it)
            ranked.append({it->count, it.key()});
        std::sort(ranked.begin(), ranked.end(), [](const auto &x, const auto &y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
        to << total << " differences of ours in " << classes.size() << " classes, the largest first: ours => reference, between one token of context on each side\n";
        for (const auto &[count, key] : ranked) {
            const Class &c = classes.value(key);
            QList<QPair<qint64, QString>> styles;
            for (auto it = c.styles.cbegin(); it != c.styles.cend(); ++it)
                styles.append({it.value(), it.key()});
            std::sort(styles.begin(), styles.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
            QStringList named;
            for (const auto &[n, style] : styles)
                named.append(QStringLiteral("%1 %2").arg(style).arg(n));
            to << '\n' << count << "  " << key << "\n    in " << styles.size() << " styles: " << named.join(QStringLiteral(", ")) << "\n    e.g. "
               << c.example << '\n';
        }
    }

private:
    // Digits are 0, a single capital X (an initial), a run of other words W;
    // the words a style prints itself (terms, affixes) are kept.
    static QString shape(const QStringList &tokens) {
        static const QSet<QString> kept{
            QStringLiteral("and"),     QStringLiteral("et"),       QStringLiteral("al"),        QStringLiteral("others"),
            QStringLiteral("ed"),      QStringLiteral("eds"),      QStringLiteral("edited"),    QStringLiteral("by"),
            QStringLiteral("trans"),   QStringLiteral("translated"), QStringLiteral("editor"),  QStringLiteral("editors"),
            QStringLiteral("translator"), QStringLiteral("in"),    QStringLiteral("n"),         QStringLiteral("d"),
            QStringLiteral("nd"),      QStringLiteral("no"),       QStringLiteral("date"),      QStringLiteral("vol"),
            QStringLiteral("vols"),    QStringLiteral("pp"),       QStringLiteral("p"),         QStringLiteral("chap"),
            QStringLiteral("sec"),     QStringLiteral("secs"),     QStringLiteral("para"),      QStringLiteral("fig"),
            QStringLiteral("line"),    QStringLiteral("l"),        QStringLiteral("ll"),        QStringLiteral("retrieved"),
            QStringLiteral("from"),    QStringLiteral("accessed"), QStringLiteral("available"), QStringLiteral("at"),
            QStringLiteral("forthcoming"), QStringLiteral("edn"),  QStringLiteral("edition"),   QStringLiteral("ibid"),
            QStringLiteral("id"),      QStringLiteral("see"),      QStringLiteral("cf"),        QStringLiteral("e"),
            QStringLiteral("g"),       QStringLiteral("quoted"),   QStringLiteral("emphasis"),  QStringLiteral("added"),
            QStringLiteral("circa"),   QStringLiteral("c"),        QStringLiteral("ca"),        QStringLiteral("spring"),
            QStringLiteral("summer"),  QStringLiteral("autumn"),   QStringLiteral("winter"),    QStringLiteral("doi"),
            QStringLiteral("https"),   QStringLiteral("thesis"),   QStringLiteral("phd"),       QStringLiteral("u"),
            QStringLiteral("s"),       QStringLiteral("v"),        QStringLiteral("volume"),    QStringLiteral("page"),
            QStringLiteral("pages"),   QStringLiteral("chapter"),  QStringLiteral("section"),   QStringLiteral("paragraph"),
            QStringLiteral("figure"),  QStringLiteral("supra"),    QStringLiteral("note"),      QStringLiteral("online"),
            QStringLiteral("url"),     QStringLiteral("viewed"),   QStringLiteral("cited"),     QStringLiteral("ch"),
            QStringLiteral("sect"),    QStringLiteral("pt"),       QStringLiteral("ff"),        QStringLiteral("op"),
            QStringLiteral("cit"),     QStringLiteral("loc"),      QStringLiteral("ibidem"),    QStringLiteral("eg"),
        };
        QString out;
        bool lastWord = false; // the last thing written is a W, perhaps with spaces after it
        qsizetype wordEnd = 0;
        for (const QString &t : tokens) {
            const QChar first = t.at(0);
            if (first.isLetter() && !kept.contains(t.toLower()) && !(t.size() == 1 && first.isUpper())) {
                if (lastWord)
                    out.truncate(wordEnd); // spaces between two words are part of the run
                else
                    out += QLatin1Char('W');
                wordEnd = out.size();
                lastWord = true;
                continue;
            }
            if (first.isSpace()) {
                out += t;
                continue;
            }
            lastWord = false;
            if (first.isDigit())
                out += QLatin1Char('0');
            else if (first.isLetter())
                out += t.size() == 1 && first.isUpper() ? QStringLiteral("X") : t;
            else
                out += t;
        }
        return out.size() > 80 ? out.left(80) + QStringLiteral("...") : out;
    }

    struct Class {
        qint64 count = 0;
        QMap<QString, qint64> styles;
        QString example;
    };
    QHash<QString, Class> classes;
    qint64 total = 0;
};

// One document of the run: its works and its citations, as slices of the
// whole.
struct Document {
    qsizetype firstWork = 0;
    qsizetype workCount = 0;
    qsizetype firstCluster = 0;
    qsizetype clusterCount = 0;
};

// What the reference run generated, read from the first worker's output.
struct Works {
    QList<QJsonObject> items;
    QJsonArray clusters;
    QList<Document> documents;
};

Works worksFrom(const QJsonObject &ref) {
    Works w;
    for (const QJsonValue &v : ref.value(QStringLiteral("items")).toArray())
        w.items.append(v.toObject());
    w.clusters = ref.value(QStringLiteral("clusters")).toArray();
    for (const QJsonValue &v : ref.value(QStringLiteral("documents")).toArray()) {
        const QJsonArray works = v.toObject().value(QStringLiteral("works")).toArray();
        const QJsonArray clusters = v.toObject().value(QStringLiteral("clusters")).toArray();
        w.documents.append(Document{works.at(0).toInteger(), works.at(1).toInteger(), clusters.at(0).toInteger(), clusters.at(1).toInteger()});
    }
    if (w.documents.isEmpty())
        w.documents.append(Document{0, w.items.size(), 0, w.clusters.size()});
    return w;
}

// The tallies and differences of one style, kept until every style is done
// so that the table and the differences file follow the style list.
struct StyleResult {
    QString name;
    QString row;
    QString differences;
    Tally citations;
    Tally entries;
    Tally formatCitations[2]; // text, html
    Tally formatEntries[2];
    qint64 referenceMs = 0;
    bool cached = false;
    qint64 engineMs = 0;
};

class Comparer {
public:
    Comparer(const Works &works, QList<KnownClass> &known, qint64 &listedTogether, DiffClasses &classes)
        : works(works), known(known), listedTogether(listedTogether), classes(classes) {}

    // Renders every document of one style in both formats with the engine
    // and compares it with the reference's output `theirs`.
    void compare(const QByteArray &xml, const QJsonObject &theirs, StyleResult &result, QTextStream &err) {
        const bool several = works.documents.size() > 1;
        QTextStream diffs(&result.differences);
        QStringList row;
        for (const CslFormat fmt : {CslFormat::Text, CslFormat::Html}) {
            const QString fmtName = fmt == CslFormat::Html ? QStringLiteral("html") : QStringLiteral("text");
            const QJsonObject expected = theirs.value(fmtName).toObject();
            const QJsonArray cits = expected.value(QStringLiteral("citations")).toArray();
            const QJsonArray bibs = expected.value(QStringLiteral("bibliography")).toArray();
            Tally citations;
            Tally entries;
            for (qsizetype d = 0; d < works.documents.size(); ++d) {
                const Document &doc = works.documents.at(d);
                // One list per document; a single flat list is one document's.
                const QJsonArray bib = !bibs.isEmpty() && bibs.at(0).isArray() ? bibs.at(d).toArray() : bibs;
                const QString where = several ? QStringLiteral(" document %1").arg(d + 1) : QString();
                try {
                    CslEngine engine(xml);
                    engine.setItems(works.items.mid(doc.firstWork, doc.workCount));
                    QList<int> indexes;
                    QList<QList<CslCite>> docCites;
                    for (qsizetype i = 0; i < doc.clusterCount; ++i) {
                        QList<CslCite> cites;
                        for (const QJsonValue &v : works.clusters.at(doc.firstCluster + i).toArray())
                            cites.append(citeFrom(v.toObject()));
                        indexes.append(engine.addCitation(cites, int(i) + 1));
                        docCites.append(cites);
                    }
                    std::optional<AddedNamesCheck> addedNames;
                    const auto namesCheck = [&]() -> AddedNamesCheck & {
                        if (!addedNames)
                            addedNames.emplace(xml, works.items.mid(doc.firstWork, doc.workCount), docCites, fmt);
                        return *addedNames;
                    };
                    std::optional<CiteOrderCheck> citeOrder;
                    std::optional<WholeNamesOrderCheck> wholeNamesCheck;
                    std::optional<RomanPagesCheck> romanPages;
                    const auto romanCheck = [&]() -> RomanPagesCheck & {
                        if (!romanPages)
                            romanPages.emplace(xml, works.items.mid(doc.firstWork, doc.workCount), docCites, fmt);
                        return *romanPages;
                    };
                    for (qsizetype i = 0; i < doc.clusterCount; ++i) {
                        const qsizetype at = doc.firstCluster + i;
                        const QString ours = engine.renderCitation(indexes.at(i), fmt);
                        const QString ref = cits.at(at).toString();
                        const auto namesAdded = [&](const QString &a, const QString &b, NamesCheck check) {
                            QStringList ids;
                            for (const CslCite &c : docCites.at(i))
                                ids.append(c.id);
                            switch (check) {
                            case NamesCheck::GivenNames:
                                return namesCheck().acceptsGivenNames(a, b, ids);
                            case NamesCheck::ConditionText:
                                return namesCheck().acceptsConditionText(a, b, ids);
                            case NamesCheck::SubstituteAfterAddedNames: // of entries only
                                return false;
                            case NamesCheck::AddedNames:
                                break;
                            }
                            return namesCheck().acceptsCitation(a, b, ids);
                        };
                        const auto orderOnly = [&](const QString &theirs) {
                            if (!citeOrder)
                                citeOrder.emplace(xml, works.items.mid(doc.firstWork, doc.workCount), docCites, fmt);
                            // Alike as the listed rewrites, or the check of names
                            // added, leave them.
                            const bool addsNames = std::any_of(known.cbegin(), known.cend(), [](const KnownClass &k) { return k.addedNames; });
                            return citeOrder->acceptsCitation(i, theirs, [&](const QString &a, const QString &b) {
                                return a == b || listedClassOf(a, b, known) != -1 || (addsNames && namesAdded(a, b, NamesCheck::AddedNames));
                            });
                        };
                        // Only what the citation renders as it is: the check
                        // renders the citations itself.
                        const auto citesGrouped = [&](const QString &a, const QString &b) {
                            if (a != ours || b != ref)
                                return false;
                            if (!wholeNamesCheck)
                                wholeNamesCheck.emplace(xml, works.items.mid(doc.firstWork, doc.workCount), docCites, fmt);
                            return wholeNamesCheck->acceptsCitation(int(i), a, b);
                        };
                        const auto noteTitle = [&](const QString &a, const QString &b) {
                            return LaterNoteTitleCheck::accepts(a, b, docCites.at(i), [&](const QString &id) {
                                for (qsizetype w = doc.firstWork; w < doc.firstWork + doc.workCount; ++w)
                                    if (works.items.at(w).value(QStringLiteral("id")).toString() == id)
                                        return works.items.at(w);
                                return QJsonObject();
                            });
                        };
                        const RenderingChecks checks{namesAdded, citesGrouped, orderOnly, [&] { return romanCheck().citation(i); }, noteTitle};
                        if (!counted(ours, ref, citations, checks)) {
                            classes.add(QStringLiteral("%1 %2 citation %3").arg(result.name, fmtName).arg(at + 1), ours, ref);
                            diffs << result.name << ' ' << fmtName << " citation " << (at + 1) << ' '
                                  << QJsonDocument(works.clusters.at(at).toArray()).toJson(QJsonDocument::Compact)
                                  << "\n  ours:      " << ours << "\n  reference: " << ref << '\n';
                        }
                    }
                    const QStringList ourBib = engine.bibliographyEntries(fmt);
                    const qsizetype n = std::max(ourBib.size(), bib.size());
                    QStringList ourEntries, refEntries;
                    for (qsizetype i = 0; i < n; ++i) {
                        ourEntries.append(i < ourBib.size() ? entryText(ourBib.at(i), fmt) : QString());
                        refEntries.append(i < bib.size() ? entryText(bib.at(i).toString(), fmt) : QString());
                    }
                    // Entries a listed class puts elsewhere, by the class.
                    const auto allRewrites = [this](const QString &e) {
                        QString out = e;
                        for (const KnownClass &k : known)
                            out = rewritten(out, k);
                        return out;
                    };
                    QHash<qsizetype, qsizetype> reordered;
                    for (qsizetype k = 0; k < known.size(); ++k) {
                        if (known.at(k).numberOrder || known.at(k).givenNamesOrder || known.at(k).undatedOrder) {
                            const ReorderedBy by = known.at(k).givenNamesOrder ? ReorderedBy::GivenNamesInFull
                                                   : known.at(k).undatedOrder  ? ReorderedBy::UndatedLast
                                                                               : ReorderedBy::NumbersInText;
                            const auto [ourOrder, refOrder] = substitutesWrittenOut(ourEntries, refEntries);
                            for (const qsizetype at : entriesReordered(ourOrder, refOrder, by, allRewrites))
                                reordered.insert(at, k);
                            // Names added to tell cites apart stand in the
                            // entries, not in what orders them.
                            if (by == ReorderedBy::NumbersInText && std::any_of(known.cbegin(), known.cend(), [](const KnownClass &c) { return c.addedNames; })) {
                                const auto keyOf = [&](qsizetype i) {
                                    return i < ourBib.size() ? entryText(namesCheck().plainEntryOf(ourBib.at(i)), fmt) : ourEntries.at(i);
                                };
                                // The substitute for names follows the entry
                                // before, which a move changes.
                                const auto namesAddedTo = [&](qsizetype i, const QString &a, const QString &b) {
                                    return i < ourBib.size() &&
                                           (namesCheck().acceptsEntry(ourBib.at(i), a, b) || namesCheck().acceptsSubstitute(a, b));
                                };
                                for (const qsizetype at : entriesReordered(ourEntries, refEntries, by, allRewrites, QRegularExpression(), keyOf, namesAddedTo))
                                    reordered.insert(at, k);
                            }
                        }
                        for (const QRegularExpression &moving : known.at(k).moves) {
                            const auto [ourOrder, refOrder] = substitutesWrittenOut(ourEntries, refEntries);
                            for (const qsizetype at : entriesReordered(ourOrder, refOrder, ReorderedBy::Moved, allRewrites, moving))
                                reordered.insert(at, k);
                        }
                        for (const auto &[first, second] : known.at(k).swaps)
                            for (qsizetype i = 0; i + 1 < n; ++i)
                                if (ourEntries.at(i) != refEntries.at(i) && ourEntries.at(i) == refEntries.at(i + 1) &&
                                    ourEntries.at(i + 1) == refEntries.at(i) && first.match(ourEntries.at(i)).hasMatch() &&
                                    second.match(ourEntries.at(i + 1)).hasMatch())
                                    reordered.insert(i, k), reordered.insert(i + 1, k);
                    }
                    // Whether the entry before differed by the reference's
                    // extra names alone, as the names-added check took it.
                    bool afterAddedNames = false;
                    for (qsizetype i = 0; i < n; ++i) {
                        const QString &ours = ourEntries.at(i);
                        const QString &ref = refEntries.at(i);
                        // A difference a rewrite explains stays with that class.
                        if (reordered.contains(i) && ours != ref && listedClassOf(ours, ref, known) == -1) {
                            ++entries.listed;
                            ++known[reordered.value(i)].count;
                            afterAddedNames = false;
                            continue;
                        }
                        const auto romanEntry = [&] {
                            const QString probe = romanCheck().entry(i);
                            return probe.isEmpty() ? probe : entryText(probe, fmt);
                        };
                        bool byAddedNames = false;
                        const bool wasAfterAddedNames = afterAddedNames;
                        const auto entryChecks = [&](const QString &a, const QString &b, NamesCheck check) {
                            if (check == NamesCheck::SubstituteAfterAddedNames)
                                return (wasAfterAddedNames && namesCheck().acceptsSubstitute(a, b)) ||
                                       namesCheck().acceptsOwnNamesSubstituted(a, b, [&](const QString &e) { return entryText(e, fmt); });
                            const bool ok = check == NamesCheck::AddedNames && i < ourBib.size() && namesCheck().acceptsEntry(ourBib.at(i), a, b);
                            byAddedNames = byAddedNames || ok;
                            return ok;
                        };
                        const bool same = counted(ours, ref, entries, RenderingChecks{.namesAdded = entryChecks, .romanProbe = romanEntry});
                        afterAddedNames = byAddedNames;
                        if (!same) {
                            classes.add(QStringLiteral("%1 %2%3 entry %4").arg(result.name, fmtName, where).arg(i + 1), ours, ref);
                            diffs << result.name << ' ' << fmtName << where << " entry " << (i + 1) << "\n  ours:      " << ours
                                  << "\n  reference: " << ref << '\n';
                        }
                    }
                } catch (const std::exception &e) {
                    err << "csldiff: " << result.name << " " << fmtName << where << ": the engine failed: " << e.what() << '\n';
                    diffs << result.name << ' ' << fmtName << where << " engine failed: " << e.what() << '\n';
                    citations.total += doc.clusterCount;
                    entries.total += bib.size();
                }
            }
            result.citations.add(citations);
            result.entries.add(entries);
            result.formatCitations[fmt == CslFormat::Html ? 1 : 0].add(citations);
            result.formatEntries[fmt == CslFormat::Html ? 1 : 0].add(entries);
            row << citations.share() << entries.share();
        }
        result.row =
            QStringLiteral("%1 %2 %3 %4 %5").arg(result.name, -40).arg(row[0], 10).arg(row[2], 10).arg(row[1], 10).arg(row[3], 10);
    }

private:
    static QString entryText(const QString &entry, CslFormat fmt) { return fmt == CslFormat::Html ? entryInside(entry) : entry.trimmed(); }

    // The checks a rendering may be taken by, as its classes ask for them.
    struct RenderingChecks {
        std::function<bool(const QString &, const QString &, NamesCheck)> namesAdded;
        std::function<bool(const QString &, const QString &)> citesGrouped;
        std::function<bool(const QString &)> orderOnly;
        std::function<QString()> romanProbe;
        std::function<bool(const QString &, const QString &)> noteTitle;
    };

    // Counts one rendering; false when it is a difference of ours.
    // `checks` are asked in turn, each when a class names it: namesAdded
    // runs AddedNamesCheck; citesGrouped WholeNamesOrderCheck and orderOnly
    // CiteOrderCheck on a citation; romanProbe gives the rendering
    // RomanPagesCheck compares; noteTitle runs LaterNoteTitleCheck. An empty
    // one is not asked.
    bool counted(const QString &ours, const QString &ref, Tally &tally, const RenderingChecks &checks) {
        if (ours == ref) {
            tally.add(true);
            return true;
        }
        int listed = listedClassOf(ours, ref, known);
        if (listed == -1)
            listed = citesSwappedBy(ours, ref, known);
        for (qsizetype k = 0; k < known.size() && listed == -1; ++k)
            for (const NamesCheck check : allNamesChecks)
                if (listed == -1 && asks(known.at(k), check) && checks.namesAdded && checks.namesAdded(ours, ref, check))
                    listed = int(k);
        for (qsizetype k = 0; k < known.size() && listed == -1 && checks.citesGrouped; ++k)
            if (known.at(k).wholeNamesOrder && checks.citesGrouped(ours, ref))
                listed = int(k);
        for (qsizetype k = 0; k < known.size() && listed == -1 && checks.orderOnly; ++k)
            if (known.at(k).citeOrder && checks.orderOnly(ref))
                listed = int(k);
        for (qsizetype k = 0; k < known.size() && listed == -1; ++k)
            if (known.at(k).laterNoteTitle && checks.noteTitle && checks.noteTitle(ours, ref))
                listed = int(k);
        // The rendering with roman page ranges as numbers is the reference's
        // (but for other listed classes) and not ours.
        for (qsizetype k = 0; k < known.size() && listed == -1; ++k) {
            if (!known.at(k).romanPages || !checks.romanProbe)
                continue;
            const QString probe = checks.romanProbe();
            if (probe.isEmpty() || probe == ours)
                break;
            QString a = probe, b = ref;
            for (const KnownClass &c : known)
                a = rewritten(a, c), b = rewritten(b, c);
            if (a == b)
                listed = int(k);
        }
        // The extra names beside the differences of rewritten classes.
        if (listed == -1 &&
            std::any_of(known.cbegin(), known.cend(), [](const KnownClass &k) {
                return std::any_of(std::begin(allNamesChecks), std::end(allNamesChecks), [&](NamesCheck c) { return asks(k, c); });
            })) {
            QString a = ours, b = ref;
            for (const KnownClass &k : known)
                a = rewritten(a, k), b = rewritten(b, k);
            if ((a != ours || b != ref) &&
                std::any_of(known.cbegin(), known.cend(), [&](const KnownClass &k) {
                    for (const NamesCheck check : allNamesChecks)
                        if (asks(k, check) && checks.namesAdded && checks.namesAdded(a, b, check))
                            return true;
                    return false;
                }))
                listed = -2;
        }
        if (listed == -1) {
            tally.add(false);
            return false;
        }
        ++tally.listed;
        listed >= 0 ? ++known[listed].count : ++listedTogether;
        return true;
    }

    const Works &works;
    QList<KnownClass> &known;
    qint64 &listedTogether;
    DiffClasses &classes;
};

const char *const usage =
    "usage: csldiff [--count N] [--seed S] [--works-per-document N] [-j JOBS] [--floor PERCENT] [--differences FILE]\n"
    "               [--classes FILE] [--node NODE] [--node-path DIR] --script reference.js [--known FILE]\n"
    "               [--style-list FILE] [--styles-dir DIR] [--timeout MINUTES] [--reference-cache DIR] [STYLE_FILE...]\n"
    "\n"
    "Renders N generated works (seed S) with the engine and with citeproc under Node, in every style given\n"
    "(or those of styles.txt beside the script, from --styles-dir), as text and HTML, and prints the share\n"
    "of citations and bibliography entries that agree. Every difference goes to the differences file, and\n"
    "the differences grouped by what differs (digits as 0, initials as X, other words as W), the largest class\n"
    "first, to the classes file (the differences file's name with -classes.txt by default).\n"
    "\n"
    "  --works-per-document N  the works are split into independent documents of N works (default 300;\n"
    "                          the last holds the rest), each cited by its own citations only and rendered\n"
    "                          in a session of its own on both sides, notes from 1. citeproc's time grows\n"
    "                          with the square of a document's citations; up to N works are one document.\n"
    "  -j JOBS                 styles run at once, each in a citeproc worker of its own (default 1)\n"
    "  --timeout MINUTES       a style's worker is stopped after this long (default 60)\n"
    "  --reference-cache DIR   keep citeproc's output there, named by the script, the style and the\n"
    "                          arguments, and use it again instead of running citeproc\n"
    "  --floor PERCENT         exit 1 when the overall agreement is below it\n"
    "Exits 77 when citeproc is not installed.\n";

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options opt = parseOptions(QCoreApplication::arguments());
    if (opt.help) {
        out << usage;
        return 0;
    }
    if (opt.script.isEmpty()) {
        err << usage;
        return 2;
    }
    const QDir scriptDir = QFileInfo(opt.script).absoluteDir();
    if (opt.styles.isEmpty()) {
        const QString listFile = opt.styleList.isEmpty() ? scriptDir.filePath(QStringLiteral("styles.txt")) : opt.styleList;
        QFile list(listFile);
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            err << "csldiff: no style files given and cannot read the style list " << listFile << ": " << list.errorString() << '\n';
            return 2;
        }
        for (const QString &line : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'))) {
            const QString name = line.trimmed();
            if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
                opt.styles.append(QDir(opt.stylesDir).filePath(name + QStringLiteral(".csl")));
        }
        if (opt.styles.isEmpty()) {
            err << "csldiff: the style list " << listFile << " names no style\n";
            return 2;
        }
    }
    QList<KnownClass> known =
        readKnownClasses(opt.known.isEmpty() ? scriptDir.filePath(QStringLiteral("known-differences.txt")) : opt.known, err);
    qint64 listedTogether = 0;

    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        err << "csldiff: cannot make a temporary folder: " << tmp.errorString() << '\n';
        return 2;
    }
    if (opt.classes.isEmpty())
        opt.classes = (opt.differences.endsWith(QLatin1String(".txt")) ? opt.differences.chopped(4) : opt.differences) + QStringLiteral("-classes.txt");
    QFile classesOut(opt.classes);
    if (!classesOut.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        err << "csldiff: cannot write " << opt.classes << ": " << classesOut.errorString() << '\n';
        return 2;
    }
    QFile diffOut(opt.differences);
    if (!diffOut.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        err << "csldiff: cannot write " << opt.differences << ": " << diffOut.errorString() << '\n';
        return 2;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!opt.nodePath.isEmpty())
        env.insert(QStringLiteral("NODE_PATH"), opt.nodePath);

    // One citeproc worker per style, at most `jobs` at once; a style is
    // compared as soon as its worker is done, while the others run on.
    const qsizetype styleCount = opt.styles.size();
    QList<StyleResult> results(styleCount);
    std::vector<std::unique_ptr<QProcess>> workers(static_cast<size_t>(styleCount));
    std::deque<qsizetype> finished;
    std::vector<QElapsedTimer> referenceTimes(static_cast<size_t>(styleCount));
    QEventLoop loop;
    qsizetype started = 0;
    qsizetype running = 0;
    qsizetype done = 0;
    std::unique_ptr<Works> works;
    std::unique_ptr<Comparer> comparer;
    DiffClasses classes;
    // A cached output is named by everything it depends on: the script, the
    // module it drives citeproc through, the style and the arguments.
    QStringList cacheFiles;
    if (!opt.referenceCache.isEmpty()) {
        if (!QDir().mkpath(opt.referenceCache)) {
            err << "csldiff: cannot make the reference cache " << opt.referenceCache << '\n';
            return 2;
        }
        const auto contents = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCryptographicHash common(QCryptographicHash::Sha1);
        common.addData(contents(opt.script));
        common.addData(contents(scriptDir.filePath(QStringLiteral("../node/citeproc-reference.js"))));
        common.addData(QStringLiteral("%1 %2 %3").arg(opt.count).arg(opt.seed).arg(opt.worksPerDocument).toUtf8());
        for (const QString &style : opt.styles) {
            QCryptographicHash key(QCryptographicHash::Sha1);
            key.addData(common.result());
            key.addData(contents(style));
            cacheFiles.append(QDir(opt.referenceCache)
                                  .filePath(QStringLiteral("%1-%2.json").arg(QFileInfo(style).completeBaseName(),
                                                                            QString::fromLatin1(key.result().toHex().left(16)))));
        }
    }
    auto refFileOf = [&](qsizetype i) {
        return cacheFiles.isEmpty() ? tmp.filePath(QStringLiteral("reference-%1.json").arg(i)) : cacheFiles.at(i);
    };
    auto startWorker = [&](qsizetype i) {
        referenceTimes[size_t(i)].start();
        if (!cacheFiles.isEmpty() && QFileInfo::exists(refFileOf(i))) {
            finished.push_back(i);
            ++running;
            return;
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(process.get(), &QProcess::finished, &loop, [&finished, &loop, i] {
            finished.push_back(i);
            loop.quit();
        });
        QObject::connect(process.get(), &QProcess::errorOccurred, &loop, [&finished, &loop, i](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                finished.push_back(i);
                loop.quit();
            }
        });
        QProcess *raw = process.get();
        QTimer::singleShot(std::chrono::minutes(opt.timeoutMinutes), raw, [raw] { raw->kill(); });
        process->start(opt.node, {opt.script, QStringLiteral("--count"), QString::number(opt.count), QStringLiteral("--seed"),
                                  QString::number(opt.seed), QStringLiteral("--works-per-document"),
                                  QString::number(opt.worksPerDocument), QStringLiteral("--out"), refFileOf(i), opt.styles.at(i)});
        workers[size_t(i)] = std::move(process);
        ++running;
    };
    int failure = 0;
    // Reads the worker's output and compares the style; 0 or the exit code.
    auto finish = [&](qsizetype i) -> int {
        StyleResult &result = results[i];
        result.name = QFileInfo(opt.styles.at(i)).completeBaseName();
        QProcess *const node = workers[size_t(i)].get(); // none when the output was cached
        const QByteArray why = node ? node->readAllStandardError() : QByteArray();
        result.cached = node == nullptr;
        if (node && (node->error() == QProcess::FailedToStart || node->exitStatus() != QProcess::NormalExit || node->exitCode() != 0)) {
            QFile::remove(refFileOf(i)); // nothing half written stays in the cache
            if (why.contains("Cannot find module 'citeproc'")) {
                out << "citeproc is not installed: run scripts/install-node-tools\n";
                return 77;
            }
            err << "csldiff: the reference run of " << result.name << " failed (" << opt.node << "): " << node->errorString() << '\n'
                << why << '\n';
            return 2;
        }
        QFile refIn(refFileOf(i));
        if (!refIn.open(QIODevice::ReadOnly)) {
            err << "csldiff: cannot read " << refIn.fileName() << ": " << refIn.errorString() << '\n';
            return 2;
        }
        QJsonParseError parseError;
        const QJsonObject ref = QJsonDocument::fromJson(refIn.readAll(), &parseError).object();
        refIn.close();
        if (cacheFiles.isEmpty() || parseError.error != QJsonParseError::NoError)
            refIn.remove();
        if (parseError.error != QJsonParseError::NoError) {
            err << "csldiff: the reference output of " << result.name << " is not JSON: " << parseError.errorString() << '\n';
            return 2;
        }
        if (!works) {
            works = std::make_unique<Works>(worksFrom(ref));
            comparer = std::make_unique<Comparer>(*works, known, listedTogether, classes);
        }
        const QJsonObject theirs = ref.value(QStringLiteral("styles")).toObject().value(result.name).toObject();
        if (theirs.contains(QStringLiteral("error"))) {
            result.row = result.name + QStringLiteral(": the reference processor failed: ") + theirs.value(QStringLiteral("error")).toString();
            return 0;
        }
        QFile styleFile(opt.styles.at(i));
        if (!styleFile.open(QIODevice::ReadOnly)) {
            err << "csldiff: cannot read " << opt.styles.at(i) << ": " << styleFile.errorString() << '\n';
            return 2;
        }
        QElapsedTimer engineTime;
        engineTime.start();
        comparer->compare(styleFile.readAll(), theirs, result, err);
        result.engineMs = engineTime.elapsed();
        return 0;
    };
    while (done < styleCount && failure == 0) {
        while (running < opt.jobs && started < styleCount)
            startWorker(started++);
        if (finished.empty())
            loop.exec();
        while (!finished.empty() && failure == 0) {
            const qsizetype i = finished.front();
            finished.pop_front();
            --running;
            ++done;
            results[i].referenceMs = referenceTimes[size_t(i)].elapsed();
            // The next worker runs while this style is compared.
            while (running < opt.jobs && started < styleCount)
                startWorker(started++);
            failure = finish(i);
            workers[size_t(i)].reset();
            if (failure == 0 && styleCount > 1)
                err << "csldiff: " << results[i].name << " done (" << done << " of " << styleCount << "): citeproc "
                    << (results[i].cached ? QStringLiteral("cached") : QStringLiteral("%1 s").arg(results[i].referenceMs / 1000.0)) << ", the engine " << results[i].engineMs / 1000.0 << " s\n";
            err.flush();
        }
    }
    if (failure != 0) {
        for (auto &w : workers)
            if (w && w->state() != QProcess::NotRunning) {
                w->kill();
                w->waitForFinished(5000);
            }
        return failure;
    }

    QTextStream diffs(&diffOut);
    Tally allCitations;
    Tally allEntries;
    Tally formatCitations[2];
    Tally formatEntries[2];
    const qsizetype documentCount = works ? works->documents.size() : 0;
    out << QStringLiteral("%1 works, %2 citations, seed %3").arg(works ? works->items.size() : 0).arg(works ? works->clusters.size() : 0).arg(opt.seed);
    if (documentCount > 1)
        out << QStringLiteral("; %1 independent documents of up to %2 works, each its own session on both sides")
                   .arg(documentCount)
                   .arg(opt.worksPerDocument);
    out << '\n';
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("style"), -40)
               .arg(QStringLiteral("cit text"), 10)
               .arg(QStringLiteral("cit html"), 10)
               .arg(QStringLiteral("bib text"), 10)
               .arg(QStringLiteral("bib html"), 10);
    for (const StyleResult &r : results) {
        out << r.row << '\n';
        diffs << r.differences;
        allCitations.add(r.citations);
        allEntries.add(r.entries);
        for (int f = 0; f < 2; ++f) {
            formatCitations[f].add(r.formatCitations[f]);
            formatEntries[f].add(r.formatEntries[f]);
        }
    }
    Tally overall = allCitations;
    overall.add(allEntries);
    out << "citations agree: " << allCitations.share() << " (" << allCitations.same << " of " << allCitations.total << ")\n";
    out << "bibliography entries agree: " << allEntries.share() << " (" << allEntries.same << " of " << allEntries.total << ")\n";
    for (int f = 0; f < 2; ++f) {
        Tally both = formatCitations[f];
        both.add(formatEntries[f]);
        out << (f == 0 ? "text" : "html") << ": citations " << formatCitations[f].share() << ", entries " << formatEntries[f].share()
            << ", both " << both.share() << '\n';
    }
    out << "overall: " << overall.share() << "; differences in " << opt.differences << ", by class in " << opt.classes << '\n';
    {
        QTextStream classesText(&classesOut);
        classes.write(classesText);
    }
    if (overall.listed > 0) {
        const Tally raw{overall.same, overall.total + overall.listed};
        out << "counted apart, of a class listed in known-differences.txt: " << overall.listed << " (" << allCitations.listed
            << " citations, " << allEntries.listed << " entries); with them, overall " << raw.share() << '\n';
        for (const KnownClass &k : known)
            if (k.count > 0)
                out << "  " << k.count << "  " << k.title << '\n';
        if (listedTogether > 0)
            out << "  " << listedTogether << "  of several listed classes together\n";
    }
    out.flush();
    const double share = overall.total == 0 ? 0 : 100.0 * double(overall.same) / double(overall.total);
    if (share < opt.floor) {
        out << "FAIL: agreement " << overall.share() << " is below the floor of " << opt.floor << "%\n";
        return 1;
    }
    return 0;
}
