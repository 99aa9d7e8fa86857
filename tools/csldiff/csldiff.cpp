// Measures the CSL engine against the reference processor on generated works:
//
//   csldiff [--count N] [--seed S] [--floor PERCENT] [--differences FILE]
//           [--node NODE] [--node-path DIR] [--script reference.js]
//           [--known FILE] [--style-list FILE] [--styles-dir DIR] [STYLE_FILE...]
//
// reference.js generates the works and citations from the seed and renders
// them with citeproc; this program renders the same ones with our engine,
// prints the share of citations and bibliography entries that agree, per
// style and format, and writes every difference to FILE. It exits 1 when the
// overall agreement is below the floor, and 77 when citeproc is not installed.
//
// Without style files it runs the styles named in styles.txt beside the
// script, from DIR (Debian's styles folder by default). The classes of
// known-differences.txt beside the script that carry "Same:" rewrites are
// counted apart: a difference that vanishes once both sides are rewritten is
// the reference processor's own, and is reported as listed, not as ours.
#include "csl/cslengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QDir>
#include <algorithm>
#include <exception>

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
    double floor = 0;
    QString differences = QStringLiteral("csldiff-differences.txt");
    QString node = QStringLiteral("node");
    QString nodePath;
    QString script;
    QString known;
    QString styleList;
    QString stylesDir = QStringLiteral("/usr/share/citation-style-language/styles");
    QStringList styles;
};

// A class of known-differences.txt: its first line, and the rewrites that
// make both sides alike where they differ only by it.
struct KnownClass {
    QString title;
    QList<QPair<QRegularExpression, QString>> rewrites;
    qint64 count = 0;
};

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
            out.append(KnownClass{line.trimmed(), {}, 0});
            open = true;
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
    out.erase(std::remove_if(out.begin(), out.end(), [](const KnownClass &k) { return k.rewrites.isEmpty(); }), out.end());
    return out;
}

// The listed class a difference belongs to: the one whose rewrites alone
// make both sides alike, or, failing one, all of them together (-2);
// -1 when it is ours.
int listedClassOf(const QString &ours, const QString &ref, const QList<KnownClass> &known) {
    for (qsizetype i = 0; i < known.size(); ++i)
        if (rewritten(ours, known[i]) == rewritten(ref, known[i]))
            return int(i);
    QString a = ours, b = ref;
    for (const KnownClass &k : known)
        a = rewritten(a, k), b = rewritten(b, k);
    return a == b && !known.isEmpty() ? -2 : -1;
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
        else if (a == QLatin1String("--floor"))
            o.floor = next.toDouble(), ++i;
        else if (a == QLatin1String("--differences"))
            o.differences = next, ++i;
        else if (a == QLatin1String("--node"))
            o.node = next, ++i;
        else if (a == QLatin1String("--node-path"))
            o.nodePath = next, ++i;
        else if (a == QLatin1String("--script"))
            o.script = next, ++i;
        else if (a == QLatin1String("--known"))
            o.known = next, ++i;
        else if (a == QLatin1String("--style-list"))
            o.styleList = next, ++i;
        else if (a == QLatin1String("--styles-dir"))
            o.stylesDir = next, ++i;
        else
            o.styles.append(a);
    }
    return o;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options opt = parseOptions(QCoreApplication::arguments());
    if (opt.script.isEmpty()) {
        err << "usage: csldiff [--count N] [--seed S] [--floor PERCENT] [--differences FILE] [--node NODE] "
               "[--node-path DIR] --script reference.js [--known FILE] [--style-list FILE] [--styles-dir DIR] [STYLE_FILE...]\n";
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
    const QString refFile = tmp.filePath(QStringLiteral("reference.json"));
    QProcess node;
    if (!opt.nodePath.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), opt.nodePath);
        node.setProcessEnvironment(env);
    }
    QStringList nodeArgs{opt.script, QStringLiteral("--count"), QString::number(opt.count), QStringLiteral("--seed"),
                         QString::number(opt.seed), QStringLiteral("--out"), refFile};
    nodeArgs += opt.styles;
    node.start(opt.node, nodeArgs);
    if (!node.waitForFinished(30 * 60 * 1000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        const QByteArray why = node.readAllStandardError();
        if (why.contains("Cannot find module 'citeproc'")) {
            out << "citeproc is not installed: run scripts/install-node-tools\n";
            return 77;
        }
        err << "csldiff: the reference run failed (" << opt.node << "): " << node.errorString() << '\n' << why << '\n';
        return 2;
    }
    QFile refIn(refFile);
    if (!refIn.open(QIODevice::ReadOnly)) {
        err << "csldiff: cannot read " << refFile << ": " << refIn.errorString() << '\n';
        return 2;
    }
    QJsonParseError parseError;
    const QJsonObject ref = QJsonDocument::fromJson(refIn.readAll(), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        err << "csldiff: the reference output is not JSON: " << parseError.errorString() << '\n';
        return 2;
    }

    QList<QJsonObject> items;
    for (const QJsonValue &v : ref.value(QStringLiteral("items")).toArray())
        items.append(v.toObject());
    const QJsonArray clusters = ref.value(QStringLiteral("clusters")).toArray();
    const QJsonObject styles = ref.value(QStringLiteral("styles")).toObject();

    QFile diffOut(opt.differences);
    if (!diffOut.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        err << "csldiff: cannot write " << opt.differences << ": " << diffOut.errorString() << '\n';
        return 2;
    }
    QTextStream diffs(&diffOut);
    const QHash<QString, QJsonObject> itemById = [&] {
        QHash<QString, QJsonObject> h;
        for (const QJsonObject &o : items)
            h.insert(o.value(QStringLiteral("id")).toString(), o);
        return h;
    }();

    Tally allCitations;
    Tally allEntries;
    out << QStringLiteral("%1 works, %2 citations, seed %3\n").arg(items.size()).arg(clusters.size()).arg(opt.seed);
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("style"), -40)
               .arg(QStringLiteral("cit text"), 10)
               .arg(QStringLiteral("cit html"), 10)
               .arg(QStringLiteral("bib text"), 10)
               .arg(QStringLiteral("bib html"), 10);
    for (const QString &file : opt.styles) {
        const QString name = QFileInfo(file).completeBaseName();
        const QJsonObject theirs = styles.value(name).toObject();
        if (theirs.contains(QStringLiteral("error"))) {
            out << name << ": the reference processor failed: " << theirs.value(QStringLiteral("error")).toString() << '\n';
            continue;
        }
        QFile styleFile(file);
        if (!styleFile.open(QIODevice::ReadOnly)) {
            err << "csldiff: cannot read " << file << ": " << styleFile.errorString() << '\n';
            return 2;
        }
        const QByteArray xml = styleFile.readAll();
        QStringList row;
        for (const CslFormat fmt : {CslFormat::Text, CslFormat::Html}) {
            const QString fmtName = fmt == CslFormat::Html ? QStringLiteral("html") : QStringLiteral("text");
            const QJsonObject expected = theirs.value(fmtName).toObject();
            const QJsonArray cits = expected.value(QStringLiteral("citations")).toArray();
            const QJsonArray bib = expected.value(QStringLiteral("bibliography")).toArray();
            Tally citations;
            Tally entries;
            try {
                CslEngine engine(xml);
                engine.setItems(items);
                QList<int> indexes;
                for (qsizetype i = 0; i < clusters.size(); ++i) {
                    QList<CslCite> cites;
                    for (const QJsonValue &v : clusters.at(i).toArray())
                        cites.append(citeFrom(v.toObject()));
                    indexes.append(engine.addCitation(cites, int(i) + 1));
                }
                for (qsizetype i = 0; i < clusters.size(); ++i) {
                    const QString ours = engine.renderCitation(indexes.at(i), fmt);
                    const QString ref = cits.at(i).toString();
                    const int listed = ours == ref ? -1 : listedClassOf(ours, ref, known);
                    if (listed != -1) {
                        ++citations.listed;
                        listed >= 0 ? ++known[listed].count : ++listedTogether;
                        continue;
                    }
                    citations.add(ours == ref);
                    if (ours != ref)
                        diffs << name << ' ' << fmtName << " citation " << (i + 1) << ' '
                              << QJsonDocument(clusters.at(i).toArray()).toJson(QJsonDocument::Compact) << "\n  ours:      " << ours
                              << "\n  reference: " << ref << '\n';
                }
                const QStringList ourBib = engine.bibliographyEntries(fmt);
                const qsizetype n = std::max(ourBib.size(), bib.size());
                for (qsizetype i = 0; i < n; ++i) {
                    const QString ours = i < ourBib.size() ? (fmt == CslFormat::Html ? entryInside(ourBib.at(i)) : ourBib.at(i).trimmed())
                                                           : QString();
                    const QString ref = i < bib.size() ? (fmt == CslFormat::Html ? entryInside(bib.at(i).toString()) : bib.at(i).toString().trimmed())
                                                       : QString();
                    const int listed = ours == ref ? -1 : listedClassOf(ours, ref, known);
                    if (listed != -1) {
                        ++entries.listed;
                        listed >= 0 ? ++known[listed].count : ++listedTogether;
                        continue;
                    }
                    entries.add(ours == ref);
                    if (ours != ref)
                        diffs << name << ' ' << fmtName << " entry " << (i + 1) << "\n  ours:      " << ours << "\n  reference: " << ref << '\n';
                }
            } catch (const std::exception &e) {
                err << "csldiff: " << name << " " << fmtName << ": the engine failed: " << e.what() << '\n';
                diffs << name << ' ' << fmtName << " engine failed: " << e.what() << '\n';
                citations = Tally{0, cits.size()};
                entries = Tally{0, bib.size()};
            }
            allCitations.add(citations);
            allEntries.add(entries);
            row << citations.share() << entries.share();
        }
        out << QStringLiteral("%1 %2 %3 %4 %5\n").arg(name, -40).arg(row[0], 10).arg(row[2], 10).arg(row[1], 10).arg(row[3], 10);
    }
    Tally overall = allCitations;
    overall.add(allEntries);
    out << "citations agree: " << allCitations.share() << " (" << allCitations.same << " of " << allCitations.total << ")\n";
    out << "bibliography entries agree: " << allEntries.share() << " (" << allEntries.same << " of " << allEntries.total << ")\n";
    out << "overall: " << overall.share() << "; differences in " << opt.differences << '\n';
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
