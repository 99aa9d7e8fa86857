#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// The GUI reads frame -> areas -> common: the shell (the frame and the
// app-wide controllers) may use every area, an area uses only its own files,
// the common pieces and the core, and common pieces use nothing of the GUI
// above them. What one area needs of another reaches it through its context.

namespace {

const QStringList AREAS = {"outline", "editor",   "entities", "planning", "citations",
                           "research", "analysis", "compile",  "settings", "images", "help"};

const QStringList LAYERS = {"common", "shell", "startup"};

struct Include {
    QString file;   // relative to src/larkspan, e.g. "gui/outline/outlinecommands.cpp"
    QString target; // as written, e.g. "gui/shell/mainwindow.h"
};

// The area a GUI path belongs to ("gui/editor/x.h" -> "editor"); empty outside gui/.
QString guiFolderOf(const QString &path) {
    const QStringList parts = path.split('/');
    return parts.size() >= 3 && parts[0] == "gui" ? parts[1] : QString();
}

// Every include in an area's files of a GUI file of another area.
QStringList crossAreaIncludes(const QList<Include> &includes) {
    QStringList found;
    for (const Include &include : includes) {
        const QString from = guiFolderOf(include.file);
        const QString to = guiFolderOf(include.target);
        if (AREAS.contains(from) && AREAS.contains(to) && from != to)
            found << include.file + " -> " + include.target;
    }
    return found;
}

QList<Include> includesUnder(const QString &folder) {
    const QDir root(QStringLiteral(LARKSPAN_SOURCE_DIR "/src/larkspan"));
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    QList<Include> found;
    QDirIterator it(root.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = include.globalMatch(text); match.hasNext();)
            found.append({root.relativeFilePath(path), match.next().captured(1)});
    }
    return found;
}

// A string literal that opens with an SQL statement keyword. Labels are
// never written in capitals, so letter case tells the two apart.
const QRegularExpression SQL_LITERAL(
    QStringLiteral("\"\\s*(SELECT|INSERT|UPDATE|DELETE FROM|REPLACE INTO|CREATE |ALTER TABLE|DROP |PRAGMA)\\b"));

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
        for (int i = 0; i < lines.size(); ++i)
            if (SQL_LITERAL.match(lines[i]).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(root.relativeFilePath(path)).arg(i + 1).arg(lines[i].trimmed());
    }
    return found;
}

} // namespace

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
    void theCoreIncludesNoGui();
    void coreLayersIncludeNothingAbove_data();
    void coreLayersIncludeNothingAbove();
    void sqlLiteralsAreRecognised_data();
    void sqlLiteralsAreRecognised();
    void theGuiWritesNoSql();
};

void TestIncludeGraph::theTreeIsRead() {
    const QList<Include> all = includesUnder("gui");
    QVERIFY(all.size() > 100);
    bool seen = false;
    for (const Include &include : all)
        seen |= include.file == "gui/shell/mainwindow.cpp" && include.target == "gui/outline/outlinecommands.h";
    QVERIFY2(seen, "the frame's own includes were not found; the reader is broken");
}

void TestIncludeGraph::commonIncludesNothingAboveIt() {
    QStringList wrong;
    for (const Include &include : includesUnder("gui/common"))
        if (include.target.startsWith("gui/") && !include.target.startsWith("gui/common/"))
            wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TestIncludeGraph::areasNeverIncludeTheShell() {
    QStringList wrong;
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
    for (const QString &folder : gui.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY2(AREAS.contains(folder) || LAYERS.contains(folder), qPrintable(folder));
}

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
    QCOMPARE(crossAreaIncludes({{file, target}}).size(), crosses ? 1 : 0);
}

void TestIncludeGraph::noAreaIncludesAnotherArea() {
    QList<Include> all;
    for (const QString &area : AREAS)
        all += includesUnder("gui/" + area);
    const QStringList wrong = crossAreaIncludes(all);
    QVERIFY2(wrong.isEmpty(), qPrintable("an area includes another area:\n" + wrong.join('\n')));
}

void TestIncludeGraph::theCoreIncludesNoGui() {
    QStringList wrong;
    for (const QString &folder : {"database", "services", "export", "integrations", "utils", "import", "csl"})
        for (const Include &include : includesUnder(folder))
            if (include.target.startsWith("gui/"))
                wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// The exporters read the store and the services; nothing below them reads an
// exporter, so a service never waits on a format's code. The CSL library links
// QtCore alone, and the integrations stand beside the application layer.
void TestIncludeGraph::coreLayersIncludeNothingAbove_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("forbidden");
    for (const char *folder : {"database", "services", "utils", "import", "integrations", "csl"})
        QTest::newRow(qPrintable(QStringLiteral("%1 -> export").arg(folder))) << QString(folder) << "export/";
    QTest::newRow("integrations -> services/app") << "integrations"
                                                  << "services/app/";
    for (const char *forbidden : {"database/", "services/", "integrations/", "import/"})
        QTest::newRow(qPrintable(QStringLiteral("csl -> %1").arg(forbidden))) << "csl" << QString(forbidden);
    // The open book's session sits on top of the services: it includes them, none includes it.
    for (const char *folder : {"services/analysis", "services/app", "services/citations", "services/compile",
                               "services/entities", "services/history", "services/images", "services/planning",
                               "services/research", "services/samples", "services/spelling", "services/store",
                               "services/structure", "database", "utils", "import", "integrations", "export"})
        QTest::newRow(qPrintable(QStringLiteral("%1 -> services/session").arg(folder)))
            << QString(folder) << "services/session/";
}

void TestIncludeGraph::coreLayersIncludeNothingAbove() {
    QFETCH(QString, folder);
    QFETCH(QString, forbidden);
    const QList<Include> all = includesUnder(folder);
    QVERIFY2(!all.isEmpty(), qPrintable(folder + " was not read"));
    QStringList wrong;
    for (const Include &include : all)
        if (include.target.startsWith(forbidden))
            wrong << include.file + " -> " + include.target;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TestIncludeGraph::sqlLiteralsAreRecognised_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isSql");
    QTest::newRow("select") << R"src(db.execute(QStringLiteral("SELECT id FROM manuscript"));)src" << true;
    QTest::newRow("indented insert") << R"src(    "  INSERT INTO chapters (id) VALUES (?)")src" << true;
    QTest::newRow("update") << R"src(QStringLiteral("UPDATE %1 SET content = ?"))src" << true;
    QTest::newRow("delete") << R"src(QStringLiteral("DELETE FROM scenes WHERE id = ?"))src" << true;
    QTest::newRow("label") << R"src(menu->addAction(QStringLiteral("Select All"));)src" << false;
    QTest::newRow("update label") << R"src(QStringLiteral("Update Check"))src" << false;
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

LARKSPAN_TEST_MAIN(TestIncludeGraph)
#include "tst_includegraph.moc"
