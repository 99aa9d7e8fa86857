/*
 * Reads the project's source files as text, pulls out their include lines and checks them against
 * layer rules held in the constant tables at the top. includesUnder turns a folder into a list of
 * file and target pairs; crossAreaIncludes, coreRuleBroken and includeLoops then judge such pairs
 * without touching the sources, so the data-driven tests can feed them made-up input while their
 * sister tests feed them the real tree. Most checks gather offending includes in a list and pass
 * when it is empty, so a few tests also prove that the reader found something at all. The same
 * tables are compared with docs/ARCHITECTURE.md, so a rule has to be changed in both places. A
 * separate scan looks for SQL string literals in the GUI.
 */
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMap>
#include <QSet>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

// The GUI reads frame -> areas -> common: the shell (the frame and the
// app-wide controllers) may use every area, an area uses only its own files,
// the common pieces and the core, and common pieces use nothing of the GUI
// above them. What one area needs of another reaches it through its context.
// The core reads downwards only, folder by folder and, inside services/, level
// by level; it never reaches the GUI or the widget modules, and its files
// include each other in no loop.

namespace {

// A folder under gui/ has to be listed here or in LAYERS, or noAreaControllerIncludesTheFrame
// fails. Being listed here is what puts a folder under the area rules.
const QStringList AREAS = {"outline", "editor",   "entities", "planning", "citations",
                           "research", "analysis", "compile",  "settings", "images", "help"};

// GUI folders that are not areas. crossAreaIncludes ignores an include when either end lies in one
// of these, which is how the shell may use an area and an area may use common.
const QStringList LAYERS = {"common", "shell", "startup"};

struct Include {
    QString file;   // relative to src/larkspan, e.g. "gui/outline/outlinecommands.cpp"
    // A system include keeps its angle brackets here, and coreRuleBroken tells the two kinds apart
    // by the leading "<".
    QString target; // as written, e.g. "gui/shell/mainwindow.h"
};

// The area a GUI path belongs to ("gui/editor/x.h" -> "editor"); empty outside gui/.
QString guiFolderOf(const QString &path) {
    // Three parts are needed, so a file directly in gui/ ("gui/x.h", two parts) belongs to no
    // folder and gives an empty string, as does a bare "x.h".
    const QStringList parts = path.split('/');
    return parts.size() >= 3 && parts[0] == "gui" ? parts[1] : QString();
}

// Every include in an area's files of a GUI file of another area.
QStringList crossAreaIncludes(const QList<Include> &includes) {
    QStringList found;
    for (const Include &include : includes) {
        const QString from = guiFolderOf(include.file);
        const QString to = guiFolderOf(include.target);
        // An empty folder name is not in AREAS, so core headers and targets written relative to
        // the including file drop out here.
        if (AREAS.contains(from) && AREAS.contains(to) && from != to)
            found << include.file + " -> " + include.target;
    }
    return found;
}

// Only the widget rule needs system includes; the other checks compare project paths and take the
// default.
enum IncludeKinds { QuotedIncludes, WithSystemIncludes };

// Every include under `folder`; system includes keep their brackets ("<QWidget>").
QList<Include> includesUnder(const QString &folder, IncludeKinds kinds = QuotedIncludes) {
    const QDir root(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan"));
    // MultilineOption lets ^ match at the start of each line instead of only at the start of the
    // file. Only blanks may stand before the #, so an include behind // is not picked up.
    static const QRegularExpression quoted(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                           QRegularExpression::MultilineOption);
    // The (?| group makes both alternatives number their capture as 1, so the loop below can read
    // captured(1) for either kind. The brackets sit inside the second capture and therefore stay
    // in the result.
    static const QRegularExpression both(QStringLiteral("^\\s*#\\s*include\\s*(?|\"([^\"]+)\"|(<[^>]+>))"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpression &include = kinds == WithSystemIncludes ? both : quoted;
    QList<Include> found;
    QDirIterator it(root.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file is skipped without a word, and a missing folder gives an empty list.
        // Callers that would pass on an empty list rely on checks such as theTreeIsRead to notice.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        // Paths are stored relative to the source root, the same form the targets are written in,
        // so file and target can be compared with the same prefixes and tables.
        for (auto match = include.globalMatch(text); match.hasNext();)
            found.append({root.relativeFilePath(path), match.next().captured(1)});
    }
    return found;
}

// A string literal that opens with an SQL statement keyword. Labels are
// never written in capitals, so letter case tells the two apart.
const QRegularExpression SQL_LITERAL(
    QStringLiteral("\"\\s*(SELECT|INSERT|UPDATE|DELETE FROM|REPLACE INTO|CREATE |ALTER TABLE|DROP |PRAGMA)\\b"));

// Works line by line, so a literal is found only when its opening quote and its keyword stand on
// the same line.
QStringList sqlLinesUnder(const QString &folder) {
    const QDir root(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan"));
    QStringList found;
    QDirIterator it(root.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The line text goes in with the last arg call, so a placeholder inside the SQL itself, as
        // in "UPDATE %1 SET", is not filled in by mistake. Line numbers are counted from 1.
        for (int i = 0; i < lines.size(); ++i)
            if (SQL_LITERAL.match(lines[i]).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(root.relativeFilePath(path)).arg(i + 1).arg(lines[i].trimmed());
    }
    return found;
}

// The core library's folders. Each includes its own files and, of the
// others, only what its row of MAY_INCLUDE names (a folder prefix ending in
// "/", or one file).
const QStringList CORE_FOLDERS = {"csl", "database", "export", "extras", "import", "integrations", "services", "utils"};

// A folder's right to include itself is not listed, because coreRuleBroken settles that before it
// looks here. The order inside a row matters: theDocumentStatesTheseRules compares it as a list
// with the row in the document. The order of the rows does not, since QMap sorts its keys.
const QMap<QString, QStringList> MAY_INCLUDE = {
    {"export", {"services/", "import/", "database/", "utils/", "csl/"}},
    {"import", {"services/", "database/", "utils/"}},
    {"services", {"integrations/", "database/", "utils/", "csl/", "extras/extraentrypoints.h"}},
    {"integrations", {"services/store/", "database/", "utils/"}},
    {"database", {"utils/"}},
    {"utils", {"extras/extraentrypoints.h"}},
    {"extras", {"utils/"}},
    {"csl", {"utils/errors.h"}},
};

// The folders of services/, bottom first: a folder includes only folders on
// a lower level. The session, on top, holds the open manuscript's services;
// nothing else in the core includes it.
const QList<QStringList> SERVICE_LEVELS = {
    {"store"},
    {"entities", "images", "history", "compile", "planning", "citations"},
    {"structure", "research"},
    {"samples", "analysis"},
    {"spelling", "app"},
    {"session"},
};

// Includes that go against a rule on purpose, each with its reason in
// docs/ARCHITECTURE.md.
struct Declared {
    // Both fields are compared whole, so an entry frees one file for one header and not its
    // neighbours. Paths are relative to src/larkspan.
    QString file;
    QString target;
};
// The entries must stand in the same order as their rows in the document, and each include must
// still exist in the sources, or a test fails.
const QList<Declared> DECLARED = {
    {"services/store/queryservice.cpp", "services/structure/generatedpages.h"},
    {"services/store/queryservice.cpp", "services/entities/mergetokenresolver.h"},
};

// Gives the row index in SERVICE_LEVELS, so a larger number is higher up: "store" is 0,
// "structure" 2, "session" 5. An unlisted name gives -1, which callers must treat as an error and
// not as a level below store.
int serviceLevel(const QString &folder) {
    for (int level = 0; level < SERVICE_LEVELS.size(); ++level)
        if (SERVICE_LEVELS[level].contains(folder))
            return level;
    return -1;
}

// The headers of the widget modules, as Qt installed them.
const QSet<QString> &widgetHeaders() {
    // Filled once, on the first call, because coreRuleBroken asks for it on each system include of
    // a core file and listing the directories again each time would be slow.
    static const QSet<QString> headers = [] {
        QSet<QString> found;
        const QDir include(QLibraryInfo::path(QLibraryInfo::HeadersPath));
        for (const QString &module : {QStringLiteral("QtWidgets"), QStringLiteral("QtPrintSupport")}) {
            // The module name alone is a header too, as in <QtWidgets>.
            found << module;
            // Each header is stored in both spellings a source may use, "QLabel" and
            // "QtWidgets/QLabel". If the directory were not found the list would be empty, and the
            // "core -> widgets" row of coreRulesAreApplied would then fail.
            for (const QString &name : QDir(include.filePath(module)).entryList(QDir::Files))
                found << name << module + '/' + name;
        }
        return found;
    }();
    return headers;
}

// The rule `include` breaks, in words, or nothing when it keeps them all.
// Only includes made by core files are judged.
QString coreRuleBroken(const Include &include) {
    // The checks below run from the most absolute to the most general, and their order carries
    // meaning: gui/ is refused before exemptions are read, exemptions come before the session and
    // level rules, and the session rule comes before the table.
    const QString from = include.file.section('/', 0, 0);
    if (!CORE_FOLDERS.contains(from))
        return {};
    if (include.target.startsWith('<')) {
        // Strips the brackets: "<QWidget>" has 9 characters, and 7 from position 1 leave
        // "QWidget". System includes are decided here and never reach the folder rules.
        const QString header = include.target.mid(1, include.target.size() - 2);
        return widgetHeaders().contains(header) ? QStringLiteral("the core never includes QtWidgets") : QString();
    }
    const QString to = include.target.section('/', 0, 0);
    if (to == "gui")
        return QStringLiteral("the core never includes gui/");
    // For "ids.h" the first section is the whole name, which is no core folder, so the target
    // counts as a neighbour of the including file.
    if (!CORE_FOLDERS.contains(to) || !include.target.contains('/'))
        return {}; // beside the including file
    for (const Declared &declared : DECLARED)
        if (declared.file == include.file && declared.target == include.target)
            return {};
    // The second path part is the folder inside services/. It stays empty for other core folders,
    // so an include from import/ can never count as coming from the session.
    const QString fromService = from == "services" ? include.file.section('/', 1, 1) : QString();
    const QString toService = to == "services" ? include.target.section('/', 1, 1) : QString();
    // This has to come before the table: the rows of import and export allow the whole of
    // "services/", which would otherwise let the session through.
    if (toService == "session" && fromService != "session")
        return QStringLiteral("nothing in the core includes the session");
    // Only services/ has an order among its own folders; elsewhere a folder may use itself freely.
    if (from == to) {
        if (from != "services" || fromService == toService)
            return {};
        // The target must be strictly lower. planning to entities is 1 to 1 and is refused, while
        // structure to citations is 2 to 1 and passes. A target folder on no level is refused as
        // well, and from an unlisted folder (-1) every other service folder is refused.
        if (serviceLevel(toService) < 0 || serviceLevel(toService) >= serviceLevel(fromService))
            return QStringLiteral("services/%1/ is not below services/%2/").arg(toService, fromService);
        return {};
    }
    // An entry with a closing slash admits everything below it, any other entry just that one
    // file. So csl may include "utils/errors.h" but not "utils/jsontext.h", and integrations may
    // include services/store/ but not services/app/.
    for (const QString &allowed : MAY_INCLUDE.value(from))
        if (allowed.endsWith('/') ? include.target.startsWith(allowed) : include.target == allowed)
            return {};
    return QStringLiteral("%1/ may include only %2").arg(from, MAY_INCLUDE.value(from).join(", "));
}

// Every loop of includes, each as "a -> b -> a", found by a depth-first walk
// in file order.
QStringList includeLoops(const QMap<QString, QStringList> &graph) {
    QStringList loops;
    // A file not yet reached has no entry, and value() then gives 0, the third state.
    QHash<QString, int> state; // 1 on the walk's path, 2 done
    QStringList path;
    // A std::function is used because the lambda has to call itself by name. It shares loops,
    // state and path by reference across the whole recursion.
    std::function<void(const QString &)> walk = [&](const QString &file) {
        // Marked before its includes are visited, so a file that includes itself is found on the
        // path and gives "a.h -> a.h".
        state[file] = 1;
        path << file;
        for (const QString &next : graph.value(file)) {
            // Meeting a file that is still on the path closes a loop, which is cut out from that
            // file's position. With path a.h, b.h, c.h and next b.h, the index is 1 and the entry
            // reads "b.h -> c.h -> b.h", without the a.h that led there. A file in state 2 is
            // passed over, so reaching a header by two routes is no loop and no file is walked
            // twice.
            if (state.value(next) == 1)
                loops << (path.mid(path.indexOf(next)) << next).join(" -> ");
            else if (state.value(next) == 0)
                walk(next);
        }
        // Leaving the file takes it off the path before it counts as done. Were it left there,
        // later loops would be printed with files that are not part of them.
        path.removeLast();
        state[file] = 2;
    };
    // Starts again from each file not reached yet, since the graph may fall into separate pieces.
    // QMap iterates by sorted key, so the same graph gives the same report on each run.
    for (auto it = graph.cbegin(); it != graph.cend(); ++it)
        if (state.value(it.key()) == 0)
            walk(it.key());
    return loops;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name without the ending.
class TestIncludeGraph : public QObject {
    Q_OBJECT
private slots:
    void theTreeIsRead();
    void commonIncludesNothingAboveIt();
    void areasNeverIncludeTheShell();
    void noAreaControllerIncludesTheFrame();
    void crossAreaIncludesAreFound_data();
    void crossAreaIncludesAreFound();
    void noAreaIncludesAnotherArea();
    void onlyTheOutlineIncludesItsView();
    void coreRulesAreApplied_data();
    void coreRulesAreApplied();
    void theCoreKeepsItsRules();
    void everyCoreFolderHasItsRule();
    void everyDeclaredIncludeIsStillMade();
    void includeLoopsAreFound_data();
    void includeLoopsAreFound();
    void noIncludeLoopBetweenCoreFiles();
    void theDocumentStatesTheseRules();
    void sqlLiteralsAreRecognised_data();
    void sqlLiteralsAreRecognised();
    void theGuiWritesNoSql();
};

// Guards the tests that pass on an empty list: if the reader returned nothing, they would all
// succeed. It asks for a plausible number of includes and for one known include from the frame.
void TestIncludeGraph::theTreeIsRead() {
    const QList<Include> all = includesUnder("gui");
    QVERIFY(all.size() > 100);
    bool seen = false;
    for (const Include &include : all)
        seen |= include.file == "gui/shell/mainwindow.cpp" && include.target == "gui/outline/outlinecommands.h";
    QVERIFY2(seen, "the frame's own includes were not found; the reader is broken");
}

// Targets outside gui/ are left alone here, so common may use the core.
void TestIncludeGraph::commonIncludesNothingAboveIt() {
    QStringList wrong;
    for (const Include &include : includesUnder("gui/common"))
        if (include.target.startsWith("gui/") && !include.target.startsWith("gui/common/"))
            wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TestIncludeGraph::areasNeverIncludeTheShell() {
    QStringList wrong;
    // Walks the areas one by one instead of all of gui/, because the shell and startup folders may
    // include these headers themselves.
    for (const QString &area : AREAS)
        for (const Include &include : includesUnder("gui/" + area))
            if (include.target.startsWith("gui/shell/") || include.target.startsWith("gui/startup/"))
                wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// Other areas reach the outline's rows through OutlineModel and go to a
// node through NodeSelection, never through the view.
void TestIncludeGraph::onlyTheOutlineIncludesItsView() {
    QStringList wrong;
    for (const Include &include : includesUnder("gui"))
        if (include.target == "gui/outline/outlineview.h" && !include.file.startsWith("gui/outline/"))
            wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// Looks for the header by its file name, so for an area it does not matter which folder the
// frame's header is written with. In the shell only files ending in "commands.cpp" or "commands.h"
// are held to the rule; the frame's own sources and the rest of the shell may include it.
void TestIncludeGraph::noAreaControllerIncludesTheFrame() {
    QStringList wrong;
    for (const QString &area : AREAS)
        for (const Include &include : includesUnder("gui/" + area))
            if (include.target.endsWith("/mainwindow.h") || include.target == "mainwindow.h")
                wrong << include.file + " -> " + include.target;
    // Nor does any controller of the shell: each gets its context from the frame.
    for (const Include &include : includesUnder("gui/shell"))
        if (include.file.endsWith("commands.cpp") || include.file.endsWith("commands.h"))
            if (include.target.endsWith("/mainwindow.h"))
                wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    // Every area folder is one of the known areas, so none escapes the rules above.
    const QDir gui(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan/gui"));
    // A new folder under gui/ fails here until it is entered in AREAS or LAYERS.
    for (const QString &folder : gui.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY2(AREAS.contains(folder) || LAYERS.contains(folder), qPrintable(folder));
}

// The rows that expect false cover the ways an include can be allowed: same area, a target in
// common, a target in the core, and a source file in the shell.
void TestIncludeGraph::crossAreaIncludesAreFound_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("crosses");
    QTest::newRow("editor to images") << "gui/editor/nodebackground.cpp" << "gui/images/addimagedialog.h" << true;
    QTest::newRow("planning to editor header")
        << "gui/planning/annotationcommands.h" << "gui/editor/editorcommands.h" << true;
    QTest::newRow("own area") << "gui/editor/editorarea.cpp" << "gui/editor/editorcommands.h" << false;
    QTest::newRow("common") << "gui/citations/citationcommands.cpp" << "gui/common/tokeninserter.h" << false;
    QTest::newRow("core") << "gui/images/imageareadialogs.cpp" << "services/images/imageservice.h" << false;
    QTest::newRow("the frame may") << "gui/shell/mainwindow.cpp" << "gui/editor/editorcommands.h" << false;
}

void TestIncludeGraph::crossAreaIncludesAreFound() {
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(bool, crosses);
    // A single include goes in, so the result holds either one entry or none.
    QCOMPARE(crossAreaIncludes({{file, target}}).size(), crosses ? 1 : 0);
}

void TestIncludeGraph::noAreaIncludesAnotherArea() {
    QList<Include> all;
    for (const QString &area : AREAS)
        all += includesUnder("gui/" + area);
    const QStringList wrong = crossAreaIncludes(all);
    QVERIFY2(wrong.isEmpty(), qPrintable("an area includes another area:\n" + wrong.join('\n')));
}

// --- The core -----------------------------------------------------------
//
// The rules below are the ones docs/ARCHITECTURE.md states under "Include
// rules"; theDocumentStatesTheseRules reads its tables back, so the two
// cannot drift apart.

void TestIncludeGraph::coreRulesAreApplied_data() {
    // Each row is one include and whether it must be refused. Several rows come in pairs that
    // differ in one respect, so that loosening a rule too far shows up as well as making it too
    // strict.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("breaks");
    QTest::newRow("own folder") << "services/store/queryservice.cpp" << "services/store/treereader.h" << false;
    QTest::newRow("services -> database") << "services/entities/entityservice.cpp" << "database/dbhandler.h" << false;
    QTest::newRow("services -> import") << "services/analysis/manuscripthealthservice.cpp"
                                        << "import/roundtripblocks.h" << true;
    QTest::newRow("services -> export") << "services/compile/compilechapters.cpp" << "export/exportrun.h" << true;
    QTest::newRow("store -> structure") << "services/store/treereader.cpp" << "services/structure/outlinemodel.h"
                                        << true;
    QTest::newRow("store -> entities") << "services/store/editservice.cpp" << "services/entities/entityservice.h"
                                       << true;
    QTest::newRow("store -> structure, declared")
        << "services/store/queryservice.cpp" << "services/structure/generatedpages.h" << false;
    // Same header as in the row above but from another file, so the exemption must not apply and
    // store (0) to structure (2) is refused.
    QTest::newRow("declared for one file only")
        << "services/store/editservice.cpp" << "services/structure/generatedpages.h" << true;
    QTest::newRow("structure -> citations") << "services/structure/generatedpages.cpp"
                                            << "services/citations/citationprocessor.h" << false;
    QTest::newRow("citations -> structure") << "services/citations/citationusageservice.cpp"
                                            << "services/structure/structureservice.h" << true;
    QTest::newRow("same level") << "services/planning/timelineservice.cpp" << "services/entities/entityservice.h"
                                << true;
    QTest::newRow("a service -> the session") << "services/analysis/reportservice.cpp"
                                              << "services/session/manuscriptsession.h" << true;
    QTest::newRow("the session -> a service") << "services/session/manuscriptsession.cpp"
                                              << "services/spelling/spellcheckservice.h" << false;
    // The table alone would allow this, as import may use "services/"; the row holds the session
    // rule in its place ahead of the table.
    QTest::newRow("import -> the session") << "import/markdownimporter.cpp" << "services/session/manuscriptsession.h"
                                           << true;
    QTest::newRow("import -> services") << "import/roundtripblocks.cpp" << "services/entities/entityservice.h"
                                        << false;
    QTest::newRow("export -> import") << "export/roundtripexporter.cpp" << "import/roundtripblocks.h" << false;
    QTest::newRow("database -> services") << "database/dbhandler.cpp" << "services/store/settingsservice.h" << true;
    QTest::newRow("integrations -> store") << "integrations/grammar/grammarbackendmanager.cpp"
                                           << "services/store/settingsservice.h" << false;
    QTest::newRow("integrations -> app") << "integrations/grammar/grammarbackendmanager.cpp"
                                         << "services/app/telemetryservice.h" << true;
    QTest::newRow("csl -> errors") << "csl/cslengine.cpp" << "utils/errors.h" << false;
    QTest::newRow("csl -> other utils") << "csl/cslengine.cpp" << "utils/jsontext.h" << true;
    QTest::newRow("utils -> entry points") << "utils/httpclient.cpp" << "extras/extraentrypoints.h" << false;
    QTest::newRow("utils -> a plugin") << "utils/httpclient.cpp" << "extras/curlhttp.h" << true;
    QTest::newRow("extras -> utils") << "extras/curlhttp.cpp" << "utils/httpclient.h" << false;
    QTest::newRow("extras -> services") << "extras/enchantspelling.cpp" << "services/store/settingsservice.h" << true;
    QTest::newRow("core -> gui") << "services/store/queryservice.cpp" << "gui/common/nodeselection.h" << true;
    QTest::newRow("core -> widgets") << "export/exportrun.cpp" << "<QWidget>" << true;
    QTest::newRow("core -> widgets module") << "utils/ids.cpp" << "<QtWidgets/QLabel>" << true;
    // QImage belongs to QtGui, which is not one of the two modules widgetHeaders lists, so the
    // core may use it.
    QTest::newRow("core -> gui module") << "export/exportrun.cpp" << "<QImage>" << false;
    QTest::newRow("relative, own folder") << "utils/ids.cpp" << "ids.h" << false;
}

void TestIncludeGraph::coreRulesAreApplied() {
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(bool, breaks);
    const QString broken = coreRuleBroken({file, target});
    // Passes when a message is present exactly where a break is expected. On failure it prints the
    // rule that was reported, or says that none was.
    QVERIFY2(broken.isEmpty() != breaks, qPrintable(broken.isEmpty() ? QStringLiteral("no rule broken") : broken));
}

void TestIncludeGraph::theCoreKeepsItsRules() {
    QList<Include> all;
    for (const QString &folder : CORE_FOLDERS) {
        // System includes are asked for here, since the widget rule can only be judged on them.
        const QList<Include> found = includesUnder(folder, WithSystemIncludes);
        // Checked per folder, because one folder read as empty would not stand out in the combined
        // list and its files would pass unjudged.
        QVERIFY2(!found.isEmpty(), qPrintable(folder + " was not read"));
        all += found;
    }
    QStringList wrong;
    for (const Include &include : all)
        if (const QString broken = coreRuleBroken(include); !broken.isEmpty())
            wrong << include.file + " -> " + include.target + ": " + broken;
    QVERIFY2(wrong.isEmpty(), qPrintable("a core include breaks a layer rule:\n" + wrong.join('\n')));
}

// Every folder of the core and of services/ has its row, so none escapes
// the rules by being new.
void TestIncludeGraph::everyCoreFolderHasItsRule() {
    const QDir root(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan"));
    // gui and resources are the two folders beside the core; any other new folder must be added to
    // CORE_FOLDERS.
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY2(folder == "gui" || folder == "resources" || CORE_FOLDERS.contains(folder), qPrintable(folder));
    // Without a row, value() would give coreRuleBroken an empty list, and every include of another
    // core folder would be refused with a message that names no allowed folder.
    for (const QString &folder : CORE_FOLDERS)
        QVERIFY2(MAY_INCLUDE.contains(folder), qPrintable(folder));
    const QDir services(root.filePath("services"));
    for (const QString &folder : services.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY2(serviceLevel(folder) >= 0, qPrintable("services/" + folder + " is on no level"));
}

// An exemption no file needs any more is taken out of the table.
void TestIncludeGraph::everyDeclaredIncludeIsStillMade() {
    QList<Include> all;
    for (const QString &folder : CORE_FOLDERS)
        all += includesUnder(folder);
    for (const Declared &declared : DECLARED) {
        // Has to be found in the sources exactly as declared, file and target both; a renamed
        // header therefore fails here too.
        bool made = false;
        for (const Include &include : all)
            made |= include.file == declared.file && include.target == declared.target;
        QVERIFY2(made, qPrintable(declared.file + " -> " + declared.target + " is declared but no longer made"));
    }
}

void TestIncludeGraph::includeLoopsAreFound_data() {
    QTest::addColumn<QStringList>("edges"); // "from>to"
    QTest::addColumn<QString>("loop");
    // a.h reaches c.h both directly and through b.h. By the second visit c.h is done, so no loop
    // is reported.
    QTest::newRow("none") << QStringList{"a.h>b.h", "b.h>c.h", "a.h>c.h"} << QString();
    QTest::newRow("two files") << QStringList{"a.h>b.h", "b.h>a.h"} << "a.h -> b.h -> a.h";
    // The walk starts at a.h, which sorts before x.cpp, and closes the loop there. When x.cpp is
    // walked later it finds a.h done and adds no second entry.
    QTest::newRow("three files") << QStringList{"x.cpp>a.h", "a.h>b.h", "b.h>c.h", "c.h>a.h"}
                                 << "a.h -> b.h -> c.h -> a.h";
    QTest::newRow("itself") << QStringList{"a.h>a.h"} << "a.h -> a.h";
}

void TestIncludeGraph::includeLoopsAreFound() {
    QFETCH(QStringList, edges);
    QFETCH(QString, loop);
    QMap<QString, QStringList> graph;
    for (const QString &edge : edges)
        graph[edge.section('>', 0, 0)] << edge.section('>', 1, 1);
    const QStringList found = includeLoops(graph);
    // Only the first loop is compared; the graphs above hold at most one.
    QCOMPARE(found.isEmpty() ? QString() : found.first(), loop);
}

void TestIncludeGraph::noIncludeLoopBetweenCoreFiles() {
    const QDir root(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan"));
    QMap<QString, QStringList> graph;
    for (const QString &folder : CORE_FOLDERS)
        for (const Include &include : includesUnder(folder)) {
            // Gives the path the target would have next to the including file: "utils/ids.cpp"
            // with "ids.h" becomes "utils/ids.h".
            const QString beside = QFileInfo(include.file).path() + '/' + include.target;
            // The source root is tried first, then the including file's folder. A target found in
            // neither place gets no edge. Paths are cleaned so that one file has one spelling;
            // with two, the walk would treat it as two files and could miss a loop.
            if (QFileInfo::exists(root.filePath(include.target)))
                graph[include.file] << QDir::cleanPath(include.target);
            else if (QFileInfo::exists(root.filePath(beside)))
                graph[include.file] << QDir::cleanPath(beside);
        }
    // Counts the files that have at least one resolved include. A graph that came out nearly empty
    // would contain no loop and pass for the wrong reason.
    QVERIFY(graph.size() > 250);
    const QStringList loops = includeLoops(graph);
    QVERIFY2(loops.isEmpty(), qPrintable("core files include each other:\n" + loops.join('\n')));
}

// The tables of docs/ARCHITECTURE.md, read back row by row.
void TestIncludeGraph::theDocumentStatesTheseRules() {
    QFile file(QStringLiteral(LARKSPAN_SOURCE_DIR "/docs/ARCHITECTURE.md"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the section that states the rules is read, so a table elsewhere
    // in the document cannot pass for one of them.
    const QString whole = QString::fromUtf8(file.readAll());
    // The line breaks on both sides make sure the whole heading matches, not a longer one or a
    // mention in running text.
    const qsizetype start = whole.indexOf(QStringLiteral("\n## Include rules\n"));
    QVERIFY2(start >= 0, "docs/ARCHITECTURE.md has no \"## Include rules\" section");
    // Searching from start + 1 skips the line break that opens this very heading, which would
    // otherwise be found again. A "###" heading does not end the section, because the pattern
    // wants a space after two signs.
    const qsizetype end = whole.indexOf(QStringLiteral("\n## "), start + 1);
    // When this is the last section, -1 makes mid take everything to the end of the document.
    const QString text = whole.mid(start, end < 0 ? -1 : end - start);
    static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
    // Returns what stands between backticks in a table cell, in order; commas and other words
    // around it are ignored.
    const auto codesIn = [](const QString &cell) {
        QStringList found;
        for (auto match = code.globalMatch(cell); match.hasNext();)
            found << match.next().captured(1);
        return found;
    };

    // | `folder/` | `a/`, `b/` |
    static const QRegularExpression folderRow(QStringLiteral("^\\| `(\\w+)/` \\| (.*) \\|$"),
                                              QRegularExpression::MultilineOption);
    QMap<QString, QStringList> stated;
    for (auto match = folderRow.globalMatch(text); match.hasNext();) {
        const auto row = match.next();
        stated[row.captured(1)] = codesIn(row.captured(2));
    }
    // The keys are compared first, so a row missing from either side, or one too many, is caught
    // before the contents are. Both maps sort their keys, so the rows may stand in any order in
    // the document.
    QCOMPARE(stated.keys(), MAY_INCLUDE.keys());
    for (auto it = MAY_INCLUDE.cbegin(); it != MAY_INCLUDE.cend(); ++it)
        QCOMPARE(stated.value(it.key()), it.value());

    // | 0 | `store/` |
    static const QRegularExpression levelRow(QStringLiteral("^\\| (\\d) \\| (.*) \\|$"),
                                             QRegularExpression::MultilineOption);
    QList<QStringList> levels;
    for (auto match = levelRow.globalMatch(text); match.hasNext();) {
        const auto row = match.next();
        // The number in a row must equal the rows read so far, so the levels have to start at 0
        // and run upwards without a gap.
        QCOMPARE(row.captured(1).toInt(), levels.size());
        QStringList folders = codesIn(row.captured(2));
        // The document writes folders with a closing slash and the table does not: "store/"
        // becomes "store".
        for (QString &folder : folders)
            folder.chop(1);
        levels << folders;
    }
    QCOMPARE(levels, SERVICE_LEVELS);

    // | `from` → `to` | why |
    static const QRegularExpression declaredRow(QStringLiteral("^\\| `([^`]+)` → `([^`]+)` \\|"),
                                                QRegularExpression::MultilineOption);
    // The pattern stops after the second column, so the reason in the third is free text. Both
    // sides are put in the same "from -> to" form and compared in order.
    QStringList statedDeclared, declared;
    for (auto match = declaredRow.globalMatch(text); match.hasNext();) {
        const auto row = match.next();
        statedDeclared << row.captured(1) + " -> " + row.captured(2);
    }
    for (const Declared &entry : DECLARED)
        declared << entry.file + " -> " + entry.target;
    QCOMPARE(statedDeclared, declared);
}

void TestIncludeGraph::sqlLiteralsAreRecognised_data() {
    // The rows are raw strings, so the quotes of the sample code stay as they are; the pattern
    // depends on seeing the opening quote.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isSql");
    QTest::newRow("select") << R"src(db.execute(QStringLiteral("SELECT id FROM manuscript"));)src" << true;
    QTest::newRow("indented insert") << R"src(    "  INSERT INTO chapters (id) VALUES (?)")src" << true;
    QTest::newRow("update") << R"src(QStringLiteral("UPDATE %1 SET content = ?"))src" << true;
    QTest::newRow("delete") << R"src(QStringLiteral("DELETE FROM scenes WHERE id = ?"))src" << true;
    QTest::newRow("label") << R"src(menu->addAction(QStringLiteral("Select All"));)src" << false;
    QTest::newRow("update label") << R"src(QStringLiteral("Update Check"))src" << false;
    // The keyword is in capitals but no quote stands before it, so a comment does not count as
    // SQL.
    QTest::newRow("outside a literal") << R"src(// SELECT the first row)src" << false;
}

void TestIncludeGraph::sqlLiteralsAreRecognised() {
    QFETCH(QString, line);
    QFETCH(bool, isSql);
    QCOMPARE(SQL_LITERAL.match(line).hasMatch(), isSql);
}

void TestIncludeGraph::theGuiWritesNoSql() {
    // The core reads and writes the file; the GUI asks it through typed calls.
    QVERIFY(!sqlLinesUnder("services").isEmpty());
    const QStringList wrong = sqlLinesUnder("gui");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// The .moc file included below holds the code moc generates for the test class. It has to be
// included here because a class with Q_OBJECT is declared in this .cpp and not in a header.
LARKSPAN_TEST_MAIN(TestIncludeGraph)
#include "tst_includegraph.moc"
