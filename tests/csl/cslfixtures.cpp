// Runs CSL processor fixtures: csl_fixtures FILE_OR_FOLDER...
// Prints "PASS name" or "FAIL name" per fixture, the passes per category
// and a closing "N passed, N failed". With --expected LIST it exits non-zero
// when a fixture named in LIST fails; with --diff it shows what differed.
#include "csl/cslengine.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

using namespace larkspan;

namespace {

// Maps each section name to its body. The closing marker must repeat the opening name through the
// back reference, and one newline next to each marker is dropped: ">>== MODE ==>>", "citation",
// "<<== MODE ==<<" on three lines gives MODE the value "citation". If a name occurs twice, the
// later body wins.
QMap<QString, QString> readSections(const QString &text) {
    QMap<QString, QString> out;
    static const QRegularExpression re(QStringLiteral(">>=+ ([A-Z\\-]+) =+>>\\n?(.*?)\\n?<<=+ \\1 =+<<"),
                                       QRegularExpression::DotMatchesEverythingOption);
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out.insert(m.captured(1), m.captured(2));
    }
    return out;
}

// Strips the end only, so leading blanks still count when results are compared.
QString trimEnd(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

// Numeric ids become text, 7 turning into "7", just as main() does for the items; otherwise a cite
// would not match its item.
CslCite citeFrom(const QJsonObject &o) {
    CslCite c;
    c.id = o.value(QStringLiteral("id")).isDouble() ? QString::number(o.value(QStringLiteral("id")).toInt())
                                                    : o.value(QStringLiteral("id")).toString();
    const QJsonValue loc = o.value(QStringLiteral("locator"));
    c.locator = loc.isDouble() ? QString::number(loc.toDouble()) : loc.toString();
    c.label = o.value(QStringLiteral("label")).toString();
    c.prefix = o.value(QStringLiteral("prefix")).toString();
    c.suffix = o.value(QStringLiteral("suffix")).toString();
    c.suppressAuthor = o.value(QStringLiteral("suppress-author")).toBool();
    c.authorOnly = o.value(QStringLiteral("author-only")).toBool();
    // Set only when the key is present, so that a cite without a position keeps the default and is
    // not forced to 0.
    if (o.contains(QStringLiteral("position")))
        c.forcedPosition = o.value(QStringLiteral("position")).toInt();
    return c;
}

QList<CslCite> citesFrom(const QJsonArray &a) {
    QList<CslCite> out;
    for (const QJsonValue &v : a)
        out.append(citeFrom(v.toObject()));
    return out;
}

// One parsed test case. main() fills items from the INPUT section with their ids already turned
// into text.
struct Fixture {
    QMap<QString, QString> sections;
    QList<QJsonObject> items;
};

// Each call starts a new engine, so no citation added earlier carries over into the next
// rendering.
std::unique_ptr<CslEngine> makeEngine(const Fixture &f) {
    auto engine = std::make_unique<CslEngine>(f.sections.value(QStringLiteral("CSL")).toUtf8());
    engine->setItems(f.items);
    return engine;
}

// Produces the text to compare with RESULT. CITATIONS takes precedence and replays edits to a
// document; otherwise CITATION-ITEMS gives ready-made citations; with neither, the items
// themselves are cited or listed. Any mode but the two handled throws, and main() reports that as
// a failure.
QString runFixture(const Fixture &f) {
    const QString mode = f.sections.value(QStringLiteral("MODE")).trimmed();
    const bool hasCitations = f.sections.contains(QStringLiteral("CITATIONS"));
    const bool hasCitationItems = f.sections.contains(QStringLiteral("CITATION-ITEMS"));
    if (mode != QLatin1String("citation") && mode != QLatin1String("bibliography"))
        throw InvalidValue(QStringLiteral("mode %1 is not run").arg(mode));
    if (hasCitations) {
        // Each batch places one citation after the ones it names; the
        // document is re-rendered after every batch.
        const QJsonArray batches = QJsonDocument::fromJson(f.sections.value(QStringLiteral("CITATIONS")).toUtf8()).array();
        // State kept across batches: doc is the current order of citations, lastText the latest
        // text seen for each id, and touched the ids marked in the latest batch. The engine
        // outlives the loop because the bibliography is taken from the last one.
        QList<QJsonObject> doc;
        QMap<QString, QString> lastText;
        QSet<QString> touched;
        std::unique_ptr<CslEngine> engine;
        for (const QJsonValue &bv : batches) {
            const QJsonArray batch = bv.toArray();
            const QJsonObject citation = batch.at(0).toObject();
            const QString cid = citation.value(QStringLiteral("citationID")).toString();
            // The batch names the whole document: the citations before and
            // after this one, each with its (possibly renumbered) note.
            QMap<QString, QJsonObject> byId;
            for (const QJsonObject &c : doc)
                byId.insert(c.value(QStringLiteral("citationID")).toString(), c);
            // Inserted after the old citations, so that an edited citation replaces its former
            // version under the same id.
            byId.insert(cid, citation);
            QList<QJsonObject> next;
            // Appends the citations named by [id, note] pairs. With C1 and C2 in the document, a
            // batch of C3, [["C1",1]] and [["C2",3]] gives C1, C3, C2, and C2 moves to note 3. Ids
            // not known are skipped, and a citation named in neither list drops out of the
            // document.
            auto place = [&](const QJsonArray &pairs) {
                for (const QJsonValue &pv : pairs) {
                    const QJsonArray pair = pv.toArray();
                    const QString id = pair.at(0).toString();
                    if (!byId.contains(id))
                        continue;
                    QJsonObject c = byId.value(id);
                    QJsonObject props = c.value(QStringLiteral("properties")).toObject();
                    props.insert(QStringLiteral("noteIndex"), pair.at(1).toInt());
                    // Qt's JSON objects are values, so the changed copy of the properties has to
                    // be put back into the citation.
                    c.insert(QStringLiteral("properties"), props);
                    next.append(c);
                }
            };
            place(batch.at(1).toArray());
            next.append(citation);
            place(batch.at(2).toArray());
            doc = next;
            // Order and note numbers may have changed for any citation, so all are added again to
            // a new engine.
            engine = makeEngine(f);
            QList<int> indexes;
            for (const QJsonObject &c : doc)
                indexes.append(engine->addCitation(citesFrom(c.value(QStringLiteral("citationItems")).toArray()),
                                                   c.value(QStringLiteral("properties")).toObject().value(QStringLiteral("noteIndex")).toInt()));
            touched.clear();
            // Rendering starts only after every citation has been added, so that each text can
            // take the whole document into account.
            for (int i = 0; i < doc.size(); ++i) {
                const QString id = doc[i].value(QStringLiteral("citationID")).toString();
                const QString text = engine->renderCitation(indexes[i], CslFormat::Html);
                // Marks a citation that is new, whose text differs from last time, or that this
                // batch placed, even if its text stayed the same.
                if (!lastText.contains(id) || lastText.value(id) != text || id == cid)
                    touched.insert(id);
                lastText.insert(id, text);
            }
        }
        // With no batches no engine was ever made, hence the check for null.
        if (mode == QLatin1String("bibliography"))
            return engine ? engine->bibliographyHtml() : QString();
        QStringList lines;
        for (int i = 0; i < doc.size(); ++i) {
            const QString id = doc[i].value(QStringLiteral("citationID")).toString();
            // Gives lines such as ">>[0] text" for marked citations and "..[1] text" for the rest.
            // The rendered text is filled in last, so a "%1" inside it is not taken for a
            // placeholder.
            lines.append(QStringLiteral("%1[%2] %3").arg(touched.contains(id) ? QStringLiteral(">>") : QStringLiteral("..")).arg(i).arg(lastText.value(id)));
        }
        return lines.join(QLatin1Char('\n'));
    }
    auto engine = makeEngine(f);
    QList<int> indexes;
    if (hasCitationItems) {
        const QJsonArray all = QJsonDocument::fromJson(f.sections.value(QStringLiteral("CITATION-ITEMS")).toUtf8()).array();
        // Each entry is a citation of its own, in notes 1, 2, 3 and so on.
        int note = 1;
        for (const QJsonValue &c : all)
            indexes.append(engine->addCitation(citesFrom(c.toArray()), note++));
    } else if (mode == QLatin1String("citation")) {
        // An item listed twice under one id is one work (the later wins), cited once.
        QList<CslCite> cites;
        QSet<QString> seen;
        for (const QJsonObject &o : f.items) {
            CslCite c;
            c.id = o.value(QStringLiteral("id")).isDouble() ? QString::number(o.value(QStringLiteral("id")).toInt())
                                                            : o.value(QStringLiteral("id")).toString();
            if (seen.contains(c.id))
                continue;
            seen.insert(c.id);
            cites.append(c);
        }
        indexes.append(engine->addCitation(cites, 1));
    }
    if (mode == QLatin1String("bibliography")) {
        QStringList ids;
        for (const QJsonObject &o : f.items)
            ids.append(o.value(QStringLiteral("id")).isDouble() ? QString::number(o.value(QStringLiteral("id")).toInt())
                                                                : o.value(QStringLiteral("id")).toString());
        // Items are registered directly only when nothing has been cited; with CITATION-ITEMS the
        // added citations already tell the engine which works are used.
        if (!hasCitationItems)
            engine->registerItems(ids);
        return engine->bibliographyHtml();
    }
    QStringList lines;
    for (int i : indexes)
        lines.append(engine->renderCitation(i, CslFormat::Html));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Exit status is 2 for bad arguments or unreadable paths, 1 when a fixture on the expected list
// fails, and 0 otherwise, even if other fixtures fail.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    bool showDiff = false;
    QString expectedPath;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--diff"))
            showDiff = true;
        else if (args[i] == QLatin1String("--expected") && i + 1 < args.size())
            expectedPath = args[++i];
        else
            paths.append(args[i]);
    }
    if (paths.isEmpty()) {
        out << "usage: csl_fixtures [--diff] [--expected LIST] FILE_OR_FOLDER...\n";
        return 2;
    }
    QStringList files;
    for (const QString &p : paths) {
        QFileInfo info(p);
        if (info.isDir()) {
            // Takes only .txt files directly inside the folder, sorted by name so that the output
            // order is stable.
            const QStringList names = QDir(p).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
            for (const QString &n : names)
                files.append(QDir(p).filePath(n));
        } else if (info.isFile()) {
            files.append(p);
        } else {
            out << "No such fixture file or folder: " << p << "\n";
            return 2;
        }
    }
    QSet<QString> expected;
    if (!expectedPath.isEmpty()) {
        QFile f(expectedPath);
        if (!f.open(QIODevice::ReadOnly)) {
            out << "Cannot read the list of expected passes: " << expectedPath << "\n";
            return 2;
        }
        // Blank lines and lines starting with # are ignored; trimming also removes the carriage
        // return of Windows line ends.
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const QString name = line.trimmed();
            if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
                expected.insert(name);
        }
    }
    int passed = 0, failed = 0;
    QMap<QString, QPair<int, int>> categories;
    QStringList regressions;
    for (const QString &path : files) {
        // The category is the part before the first underscore: "name_Short.txt" has the name
        // "name_Short" and the category "name".
        const QString name = QFileInfo(path).completeBaseName();
        const QString category = name.section(QLatin1Char('_'), 0, 0);
        QFile file(path);
        // Stays false if the file cannot be opened or the run throws, so both count as failures.
        bool ok = false;
        QString got, want;
        if (file.open(QIODevice::ReadOnly)) {
            Fixture f;
            f.sections = readSections(QString::fromUtf8(file.readAll()));
            want = trimEnd(f.sections.value(QStringLiteral("RESULT")));
            for (const QJsonValue &v : QJsonDocument::fromJson(f.sections.value(QStringLiteral("INPUT")).toUtf8()).array()) {
                QJsonObject o = v.toObject();
                if (o.value(QStringLiteral("id")).isDouble())
                    o.insert(QStringLiteral("id"), QString::number(o.value(QStringLiteral("id")).toInt()));
                f.items.append(o);
            }
            try {
                got = trimEnd(runFixture(f));
                ok = got == want;
            } catch (const std::exception &e) {
                got = QStringLiteral("error: ") + errorDetail(e);
            }
        }
        // Creates the category's counters at zero on first use; first counts passes and second
        // failures.
        auto &cat = categories[category];
        if (ok) {
            ++passed;
            ++cat.first;
            out << "PASS " << name << "\n";
            // Flushed at once, so the passes so far are visible even if a later fixture brings the
            // process down.
            out.flush();
        } else {
            ++failed;
            ++cat.second;
            out << "FAIL " << name << "\n";
            if (showDiff) {
                const QStringList w = want.split(QLatin1Char('\n'));
                const QStringList g = got.split(QLatin1Char('\n'));
                // value() gives an empty string past the end, so surplus lines on either side are
                // shown against an empty one.
                for (int i = 0; i < std::max(w.size(), g.size()); ++i)
                    if (w.value(i) != g.value(i))
                        out << "  want: " << w.value(i) << "\n  got:  " << g.value(i) << "\n";
            }
            // Only listed names affect the exit status, so fixtures that are not expected to pass
            // yet can stay in the folder.
            if (expected.contains(name))
                regressions.append(name);
        }
    }
    for (auto it = categories.cbegin(); it != categories.cend(); ++it)
        out << "category " << it.key() << ": " << it.value().first << " of " << (it.value().first + it.value().second) << " passed\n";
    for (const QString &r : regressions)
        out << "REGRESSION " << r << " was expected to pass\n";
    out << passed << " passed, " << failed << " failed\n";
    return regressions.isEmpty() ? 0 : 1;
}
