// Measures the CSL engine against the reference processor on generated works:
//
//   csldiff [--count N] [--seed S] [--works-per-document N] [-j JOBS]
//           [--floor PERCENT] [--differences FILE] [--classes FILE] [--node NODE]
//           [--node-path DIR] [--script reference.js] [--known FILE]
//           [--style-list FILE] [--styles-dir DIR] [--timeout MINUTES]
//           [--reference-cache DIR] [--options FILE] [--option-floor PERCENT]
//           [STYLE_FILE...]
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
// collapse; "Check: numbers in titles by value" the differences AsaOrderCheck
// shows to follow from the reference ordering by numbers inside titles.
//
// With --options (the options.json stylegen.js writes beside its styles:
// each style's name with the CSL elements and options it uses) the
// agreement is also given per element and per option, every citation and
// entry of a style counting for each option it uses, so that a weakness
// shows by name; --option-floor fails the run when one is below it.
#include "addednamescheck.h"
#include "asaordercheck.h"
#include "citeordercheck.h"
#include "entryorder.h"
#include "knownclass.h"
#include "wholenamesordercheck.h"
#include "laternotetitlecheck.h"
#include "romanpagescheck.h"
#include "suppressedauthoreditorscheck.h"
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
    QString options;
    QString tallies;
    bool merge = false;
    bool noChecks = false;
    double optionFloor = 0;
    QStringList styles;
};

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
        else if (a == QLatin1String("--options"))
            o.options = next, ++i;
        else if (a == QLatin1String("--tallies"))
            o.tallies = next, ++i;
        else if (a == QLatin1String("--merge"))
            o.merge = true;
        else if (a == QLatin1String("--no-checks"))
            o.noChecks = true;
        else if (a == QLatin1String("--option-floor"))
            o.optionFloor = next.toDouble(), ++i;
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
        raw[where.section(QLatin1Char(' '), 0, 0)].append(QJsonArray{where, ours, ref});
    }

    // The differences of one style as added, for a tallies file.
    QJsonArray rawOf(const QString &style) const { return raw.value(style); }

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
    QHash<QString, QJsonArray> raw;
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
                    // Each check of the document is made the first time a
                    // difference asks for it.
                    const QList<QJsonObject> docItems = works.items.mid(doc.firstWork, doc.workCount);
                    const auto made = [&](auto &check) -> auto & {
                        if (!check)
                            check.emplace(xml, docItems, docCites, fmt);
                        return *check;
                    };
                    std::optional<AddedNamesCheck> addedNames;
                    std::optional<CiteOrderCheck> citeOrder;
                    std::optional<WholeNamesOrderCheck> wholeNamesCheck;
                    std::optional<RomanPagesCheck> romanPages;
                    std::optional<SuppressedAuthorEditorsCheck> suppressedEditors;
                    std::optional<AsaOrderCheck> numbersInTitles;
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
                                return made(addedNames).acceptsGivenNames(a, b, ids);
                            case NamesCheck::ConditionText:
                                return made(addedNames).acceptsConditionText(a, b, ids, i);
                            case NamesCheck::SubstituteAfterAddedNames: // of entries only
                                return false;
                            case NamesCheck::AddedNames:
                                break;
                            }
                            return made(addedNames).acceptsCitation(a, b, ids);
                        };
                        const auto orderOnly = [&](const QString &theirs) {
                            // Alike as the listed rewrites, or the check of names
                            // added, leave them.
                            const bool addsNames = std::any_of(known.cbegin(), known.cend(), [](const KnownClass &k) { return k.addedNames; });
                            return made(citeOrder).acceptsCitation(i, theirs, [&](const QString &a, const QString &b) {
                                return a == b || listedClassOf(a, b, known) != -1 || (addsNames && namesAdded(a, b, NamesCheck::AddedNames));
                            });
                        };
                        // Only what the citation renders as it is: the check
                        // renders the citations itself.
                        const auto citesGrouped = [&](const QString &a, const QString &b) {
                            if (a != ours || b != ref)
                                return false;
                            return made(wholeNamesCheck).acceptsCitation(int(i), a, b);
                        };
                        const auto noteTitle = [&](const QString &a, const QString &b) {
                            return LaterNoteTitleCheck::accepts(a, b, docCites.at(i), [&](const QString &id) {
                                for (qsizetype w = doc.firstWork; w < doc.firstWork + doc.workCount; ++w)
                                    if (works.items.at(w).value(QStringLiteral("id")).toString() == id)
                                        return works.items.at(w);
                                return QJsonObject();
                            });
                        };
                        RenderingChecks checks{namesAdded, citesGrouped, orderOnly, [&] { return made(romanPages).citation(i); }, noteTitle};
                        checks.suppressedEditors = [&](const QString &a, const QString &b, const std::function<QString(const QString &)> &alike) {
                            return made(suppressedEditors).accepts(i, a, b, alike);
                        };
                        checks.numbersProbe = [&] { return made(numbersInTitles).citation(i); };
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
                                    return i < ourBib.size() ? entryText(made(addedNames).plainEntryOf(ourBib.at(i)), fmt) : ourEntries.at(i);
                                };
                                // The substitute for names follows the entry
                                // before, which a move changes.
                                const auto namesAddedTo = [&](qsizetype i, const QString &a, const QString &b) {
                                    return i < ourBib.size() &&
                                           (made(addedNames).acceptsEntry(ourBib.at(i), a, b) || made(addedNames).acceptsSubstitute(a, b));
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
                            const QString probe = made(romanPages).entry(i);
                            return probe.isEmpty() ? probe : entryText(probe, fmt);
                        };
                        bool byAddedNames = false;
                        const bool wasAfterAddedNames = afterAddedNames;
                        const auto entryChecks = [&](const QString &a, const QString &b, NamesCheck check) {
                            if (check == NamesCheck::SubstituteAfterAddedNames) {
                                if (wasAfterAddedNames && made(addedNames).acceptsSubstitute(a, b))
                                    return true;
                                // The reference's entry has names added, so the
                                // entry after it compares its names with those.
                                const bool own = made(addedNames).acceptsOwnNamesSubstituted(a, b, [&](const QString &e) { return entryText(e, fmt); });
                                byAddedNames = byAddedNames || own;
                                return own;
                            }
                            const bool ok = check == NamesCheck::AddedNames && i < ourBib.size() && made(addedNames).acceptsEntry(ourBib.at(i), a, b);
                            byAddedNames = byAddedNames || ok;
                            return ok;
                        };
                        const auto numbersEntry = [&] {
                            const QString probe = made(numbersInTitles).entry(i);
                            return probe.isEmpty() ? probe : entryText(probe, fmt);
                        };
                        const bool same = counted(ours, ref, entries,
                                                  RenderingChecks{.namesAdded = entryChecks, .romanProbe = romanEntry, .numbersProbe = numbersEntry});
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
        std::function<bool(const QString &, const QString &, NamesCheck)> namesAdded = {};
        std::function<bool(const QString &, const QString &)> citesGrouped = {};
        std::function<bool(const QString &)> orderOnly = {};
        std::function<QString()> romanProbe = {};
        std::function<bool(const QString &, const QString &)> noteTitle = {};
        std::function<bool(const QString &, const QString &, const std::function<QString(const QString &)> &)> suppressedEditors = {};
        std::function<QString()> numbersProbe = {};
    };

    // Counts one rendering; false when it is a difference of ours.
    // `checks` are asked in turn, each when a class names it: namesAdded
    // runs AddedNamesCheck; citesGrouped WholeNamesOrderCheck and orderOnly
    // CiteOrderCheck on a citation; romanProbe gives the rendering
    // RomanPagesCheck compares, numbersProbe the one AsaOrderCheck does;
    // noteTitle runs LaterNoteTitleCheck; suppressedEditors
    // SuppressedAuthorEditorsCheck. An empty one is not asked.
    bool counted(const QString &ours, const QString &ref, Tally &tally, const RenderingChecks &checks) {
        if (ours == ref) {
            tally.add(true);
            return true;
        }
        int listed = listedClassOf(ours, ref, known);
        if (listed == -1)
            listed = citesSwappedBy(ours, ref, known);
        // A later note's title before the names checks, which would take it
        // as the text of a condition in a cite without its author.
        for (qsizetype k = 0; k < known.size() && listed == -1; ++k)
            if (known.at(k).laterNoteTitle && checks.noteTitle && checks.noteTitle(ours, ref))
                listed = int(k);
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
        // The rendering with roman page ranges as numbers, or with the
        // numbers of titles ordered by value, is the reference's (but for
        // other listed classes) and not ours.
        const auto probed = [&](bool KnownClass::*asked, const std::function<QString()> &probeOf) {
            for (qsizetype k = 0; k < known.size() && listed == -1; ++k) {
                if (!(known.at(k).*asked) || !probeOf)
                    continue;
                const QString probe = probeOf();
                if (probe.isEmpty() || probe == ours)
                    break;
                QString a = probe, b = ref;
                for (const KnownClass &c : known)
                    a = rewritten(a, c), b = rewritten(b, c);
                if (a == b)
                    listed = int(k);
            }
        };
        probed(&KnownClass::romanPages, checks.romanProbe);
        probed(&KnownClass::numbersInTitles, checks.numbersProbe);
        // The rendering without the other names of the suppress-author
        // cites' works is the reference's (but for other listed classes).
        for (qsizetype k = 0; k < known.size() && listed == -1 && checks.suppressedEditors; ++k)
            if (known.at(k).suppressedAuthorEditors && checks.suppressedEditors(ours, ref, [this](const QString &text) {
                    QString out = text;
                    for (const KnownClass &c : known)
                        out = rewritten(out, c);
                    return out;
                }))
                listed = int(k);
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
    "               [--style-list FILE] [--styles-dir DIR] [--timeout MINUTES] [--reference-cache DIR]\n"
    "               [--options FILE] [--option-floor PERCENT] [STYLE_FILE...]\n"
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
    "  --options FILE          {style: [option...]} (stylegen.js's options.json): the agreement per CSL\n"
    "                          element and per option too, each style counting for every option it uses\n"
    "  --option-floor PERCENT  exit 1 when an element or option is below it\n"
    "  --tallies FILE          write each style's figures and differences there as JSON\n"
    "  --no-checks             count apart only what the listed rewrites, orders and swaps take, not\n"
    "                          what the classes' checks (which render documents again) would: faster, and\n"
    "                          never kinder to the engine\n"
    "  --merge                 the files given are tallies files of earlier runs (one shard of the styles\n"
    "                          each): report them together, as one run, without rendering anything\n"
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
    if (opt.script.isEmpty() && !opt.merge) {
        err << usage;
        return 2;
    }
    const QDir scriptDir = QFileInfo(opt.script).absoluteDir();
    if (opt.styles.isEmpty() && !opt.merge) {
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
    if (opt.noChecks)
        for (KnownClass &k : known) {
            k.addedNames = k.wholeNamesOrder = k.citeOrder = k.romanPages = k.laterNoteTitle = false;
            k.givenNames = k.conditionText = k.substituteAfterAddedNames = k.suppressedAuthorEditors = k.numbersInTitles = false;
        }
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
    while (!opt.merge && done < styleCount && failure == 0) {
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

    qsizetype workCount = works ? works->items.size() : 0;
    qsizetype citationCount = works ? works->clusters.size() : 0;
    const auto tallyJson = [](const Tally &t) { return QJsonArray{t.same, t.total, t.listed}; };
    const auto tallyOf = [](const QJsonValue &v) {
        const QJsonArray a = v.toArray();
        return Tally{a.at(0).toInteger(), a.at(1).toInteger(), a.at(2).toInteger()};
    };
    if (opt.merge) {
        results.clear();
        for (const QString &file : opt.styles) {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly)) {
                err << "csldiff: cannot read " << file << ": " << in.errorString() << '\n';
                return 2;
            }
            const QJsonObject shard = QJsonDocument::fromJson(in.readAll()).object();
            workCount = shard.value(QStringLiteral("works")).toInteger();
            citationCount = shard.value(QStringLiteral("citations")).toInteger();
            for (const QJsonValue &v : shard.value(QStringLiteral("styles")).toArray()) {
                const QJsonObject o = v.toObject();
                StyleResult r;
                r.name = o.value(QStringLiteral("name")).toString();
                r.row = o.value(QStringLiteral("row")).toString();
                r.differences = o.value(QStringLiteral("differences")).toString();
                r.citations = tallyOf(o.value(QStringLiteral("citations")));
                r.entries = tallyOf(o.value(QStringLiteral("entries")));
                for (int f = 0; f < 2; ++f) {
                    r.formatCitations[f] = tallyOf(o.value(QStringLiteral("formatCitations")).toArray().at(f));
                    r.formatEntries[f] = tallyOf(o.value(QStringLiteral("formatEntries")).toArray().at(f));
                }
                for (const QJsonValue &d : o.value(QStringLiteral("raw")).toArray()) {
                    const QJsonArray t = d.toArray();
                    classes.add(t.at(0).toString(), t.at(1).toString(), t.at(2).toString());
                }
                for (const QJsonValue &k : o.value(QStringLiteral("listed")).toArray()) {
                    const QJsonArray t = k.toArray();
                    const QString title = t.at(0).toString();
                    for (KnownClass &c : known)
                        if (c.title == title)
                            c.count += t.at(1).toInteger();
                }
                results.append(r);
            }
        }
    } else if (!opt.tallies.isEmpty()) {
        QJsonArray styles;
        for (const StyleResult &r : results) {
            QJsonObject o{{QStringLiteral("name"), r.name},
                          {QStringLiteral("row"), r.row},
                          {QStringLiteral("differences"), r.differences},
                          {QStringLiteral("citations"), tallyJson(r.citations)},
                          {QStringLiteral("entries"), tallyJson(r.entries)},
                          {QStringLiteral("formatCitations"), QJsonArray{tallyJson(r.formatCitations[0]), tallyJson(r.formatCitations[1])}},
                          {QStringLiteral("formatEntries"), QJsonArray{tallyJson(r.formatEntries[0]), tallyJson(r.formatEntries[1])}},
                          {QStringLiteral("raw"), classes.rawOf(r.name)}};
            styles.append(o);
        }
        // The listed classes' counts are of the whole shard: on its first style.
        QJsonArray listed;
        for (const KnownClass &k : known)
            if (k.count > 0)
                listed.append(QJsonArray{k.title, k.count});
        if (!styles.isEmpty()) {
            QJsonObject first = styles.at(0).toObject();
            first.insert(QStringLiteral("listed"), listed);
            styles.replace(0, first);
        }
        QFile tallyOut(opt.tallies);
        if (!tallyOut.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            err << "csldiff: cannot write " << opt.tallies << ": " << tallyOut.errorString() << '\n';
            return 2;
        }
        tallyOut.write(QJsonDocument(QJsonObject{{QStringLiteral("works"), workCount},
                                                 {QStringLiteral("citations"), citationCount},
                                                 {QStringLiteral("styles"), styles}})
                           .toJson(QJsonDocument::Compact));
    }
    QTextStream diffs(&diffOut);
    Tally allCitations;
    Tally allEntries;
    Tally formatCitations[2];
    Tally formatEntries[2];
    const qsizetype documentCount = works ? works->documents.size() : 0;
    out << QStringLiteral("%1 works, %2 citations, seed %3").arg(workCount).arg(citationCount).arg(opt.seed);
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
    bool optionBelowFloor = false;
    if (!opt.options.isEmpty()) {
        QFile optionsIn(opt.options);
        if (!optionsIn.open(QIODevice::ReadOnly)) {
            err << "csldiff: cannot read " << opt.options << ": " << optionsIn.errorString() << '\n';
            return 2;
        }
        const QJsonObject used = QJsonDocument::fromJson(optionsIn.readAll()).object();
        // Each style's tallies count for every option it uses, and once for
        // each element those options belong to.
        struct OptionTally {
            Tally citations;
            Tally entries;
            qsizetype styles = 0;
        };
        QMap<QString, OptionTally> options;
        QMap<QString, OptionTally> elements;
        static const QRegularExpression elementEnd(QStringLiteral("[@>= ]"));
        for (const StyleResult &r : results) {
            QSet<QString> elementsOfStyle;
            for (const QJsonValue &v : used.value(r.name).toArray()) {
                const QString option = v.toString();
                OptionTally &t = options[option];
                t.citations.add(r.citations);
                t.entries.add(r.entries);
                ++t.styles;
                const qsizetype end = option.indexOf(elementEnd);
                elementsOfStyle.insert(end < 0 ? option : option.left(end));
            }
            for (const QString &e : elementsOfStyle) {
                OptionTally &t = elements[e];
                t.citations.add(r.citations);
                t.entries.add(r.entries);
                ++t.styles;
            }
        }
        const QString figuresFile = (opt.differences.endsWith(QLatin1String(".txt")) ? opt.differences.chopped(4) : opt.differences) +
                                    QStringLiteral("-options.txt");
        QFile figuresOut(figuresFile);
        if (!figuresOut.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            err << "csldiff: cannot write " << figuresFile << ": " << figuresOut.errorString() << '\n';
            return 2;
        }
        QTextStream figures(&figuresOut);
        const auto table = [&](const QString &title, const QMap<QString, OptionTally> &tallies) {
            QList<QPair<double, QString>> ranked;
            for (auto it = tallies.cbegin(); it != tallies.cend(); ++it) {
                Tally both = it->citations;
                both.add(it->entries);
                const double share = both.total == 0 ? 100 : 100.0 * double(both.same) / double(both.total);
                ranked.append({share, it.key()});
                if (share < opt.optionFloor)
                    optionBelowFloor = true;
            }
            std::sort(ranked.begin(), ranked.end());
            figures << title << ", the weakest first: citations, entries, both, styles using it\n";
            out << title << ", the weakest five:";
            for (qsizetype k = 0; k < ranked.size(); ++k) {
                const OptionTally &t = tallies[ranked.at(k).second];
                Tally both = t.citations;
                both.add(t.entries);
                figures << QStringLiteral("  %1 %2 %3 %4 %5\n")
                               .arg(ranked.at(k).second, -60)
                               .arg(t.citations.share(), 8)
                               .arg(t.entries.share(), 8)
                               .arg(both.share(), 8)
                               .arg(t.styles, 5);
                if (k < 5)
                    out << ' ' << ranked.at(k).second << ' ' << both.share() << (k + 1 < std::min<qsizetype>(5, ranked.size()) ? ";" : "");
            }
            figures << '\n';
            out << '\n';
        };
        table(QStringLiteral("per element"), elements);
        table(QStringLiteral("per option"), options);
        out << "per element and option, all: " << figuresFile << '\n';
    }
    out.flush();
    const double share = overall.total == 0 ? 0 : 100.0 * double(overall.same) / double(overall.total);
    if (share < opt.floor) {
        out << "FAIL: agreement " << overall.share() << " is below the floor of " << opt.floor << "%\n";
        return 1;
    }
    if (optionBelowFloor) {
        out << "FAIL: an element or option is below the floor of " << opt.optionFloor << "%\n";
        return 1;
    }
    return 0;
}
