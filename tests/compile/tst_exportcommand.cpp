/*
 * Exports one small book with a citation twice, by running larkspan_export as a process and
 * through an ExportJob in this process, and compares the two in text and in warnings.
 * initTestCase() registers the citation processor before a job can need it, and cleanupTestCase()
 * takes it away again. Each comparison builds its own FixtureBook, whose manuscript file and home
 * folder serve both sides. The command has to run first: the preset's values are stored in the
 * book afterwards, for the job, so the command must apply the preset by itself.
 */
#include <QtTest>

#include "services/citations/citationprocessor.h"
#include "export/exportformats.h"
#include "gui/compile/exportjob.h"
#include "services/citations/citeprocsession.h"
#include "services/compile/compilepresetservice.h"
#include "support/fixturebook.h"
#include "support/validators.h"

using namespace larkspan;
using test::FixtureBook;
using test::qtRichText;

namespace {

// LARKSPAN_BINARY_DIR has to be a string literal, since it is joined to the file name at compile
// time.
QString commandPath() { return QStringLiteral(LARKSPAN_BINARY_DIR "/larkspan_export"); }

// What a reader of the format sees: the file's text, or what the format's
// own reader makes of it.
QString visibleText(const QString &path, const QString &format) {
    // A tool that fails gives its own description in place of the text, so a failed comparison
    // shows the reason. Wrapping is off in pandoc to keep line breaks out of the phrases the test
    // looks for.
    test::ToolRun run;
    if (format == QLatin1String("docx") || format == QLatin1String("epub"))
        run = test::runTool(QStringLiteral("pandoc"), {QStringLiteral("-f"), format, QStringLiteral("-t"),
                                                       QStringLiteral("plain"), QStringLiteral("--wrap=none"), path});
    else if (format == QLatin1String("pdf"))
        run = test::runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    else {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    return run.ok() ? QString::fromUtf8(run.output) : run.describe(format);
}

} // namespace

// The command-line export, run as a process over a manuscript file, against
// the export dialog's job over the same file.
class TestExportCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsLikeTheDialog_data();
    void exportsLikeTheDialog();
    void unknownFormatIsRefused();
};

void TestExportCommand::initTestCase() {
    // As the launcher does, before any export thread runs.
    ExportFormats::registerCitationProcessor();
    QVERIFY2(QFileInfo(commandPath()).isExecutable(), qPrintable(commandPath()));
}

// The sessions are cleared while the engine is still set; then an empty engine takes its place.
void TestExportCommand::cleanupTestCase() {
    clearCiteprocSessions();
    setCiteprocEngine({});
}

// The name also serves as file extension and as the choice of reader in visibleText(). It differs
// from the dialog's key in places, as epub does from epub3 and md from markdown.
void TestExportCommand::exportsLikeTheDialog_data() {
    QTest::addColumn<QString>("name");   // the command's name of the format
    QTest::addColumn<QString>("format"); // the dialog's
    QTest::addColumn<bool>("renders");   // the format renders citations
    QTest::newRow("docx") << "docx" << "docx" << true;
    QTest::newRow("epub") << "epub" << "epub3" << true;
    QTest::newRow("html") << "html" << "html" << true;
    QTest::newRow("md") << "md" << "markdown" << true;
    QTest::newRow("txt") << "txt" << "plain_text" << true;
    QTest::newRow("pdf") << "pdf" << "pdf" << true;
    QTest::newRow("tex") << "tex" << "latex" << false;
    QTest::newRow("fountain") << "fountain" << "fountain" << false;
}

void TestExportCommand::exportsLikeTheDialog() {
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(bool, renders);
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"type": "book", "author": [{"family": "Brown", "given": "Bo"}],
        "issued": {"date-parts": [[2001]]}, "title": "Lights of the Coast", "publisher": "Harbour Press"})"));
    // A numbered style tells the two ways of citing apart: it gives [1], where the built-in form
    // would give Brown 2001.
    book.settings->setManuscript(QStringLiteral("citation_style"), "csl:ieee");
    book.chapter(QStringLiteral("Harbourmaster Chapter"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral("<p>As [[cite:brown]] says.</p>")));
    // The manuscript's default preset leaves chapter titles out.
    CompilePresetService presets(book.db);
    presets.createPreset(book.id, QStringLiteral("No titles"),
                         OrderedJson{{"show_chapter_titles_in_derived", false}}, true);
    const QString manuscriptFile = book.db.requireConnection().path();
    QFile original(manuscriptFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The whole file is kept, so even a write that left the rows alike would show.
    const QByteArray before = original.readAll();
    original.close();

    QTemporaryDir dir;
    const QString extension = name == QLatin1String("tex") ? QStringLiteral("tex") : name;
    const QString fromShell = dir.filePath(QStringLiteral("shell.") + extension);
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command gets the home folder that the job receives as homeDir below, not that of the
    // user running the test.
    environment.insert(QStringLiteral("HOME"), book.home.path());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the command needs no display of its own
    command.setProcessEnvironment(environment);
    command.start(commandPath(), {manuscriptFile, name, fromShell});
    QVERIFY(command.waitForFinished(120000));
    const QString errors = QString::fromUtf8(command.readAllStandardError());
    // The exit code means something only after a normal exit, so the status is tested first.
    QVERIFY2(command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0, qPrintable(errors));
    QVERIFY2(QFileInfo(fromShell).size() > 0, qPrintable(errors));
    // The author's file is never written.
    QVERIFY(original.open(QIODevice::ReadOnly));
    QVERIFY(original.readAll() == before);
    original.close();

    // The dialog's export of the same book, once its starting preset is stored.
    const std::optional<CompilePreset> preset = ExportFormats::startingPreset(presets, book.id);
    QVERIFY(preset);
    // Stored any earlier, these values would already be in the file the command reads, and its own
    // handling of the preset would go untested.
    ExportFormats::writePresetSettings(*book.settings, preset->settings);
    if (format == QLatin1String("docx") || format == QLatin1String("pdf")) {
        const OrderedJson compile = ExportFormats::compileSettings(preset->settings);
        for (const auto &[key, value] : compile.items())
            book.settings->setManuscript(QString::fromStdString(key), value);
    }
    const QString fromDialog = dir.filePath(QStringLiteral("dialog.") + extension);
    ExportJob job;
    QSignalSpy finished(&job, &ExportJob::finished);
    ExportJobRequest request;
    request.format = format;
    request.homeDir = book.home.path();
    request.manuscriptFile = manuscriptFile;
    request.manuscriptId = book.id;
    request.targetPath = fromDialog;
    // The command was given no such values on its command line, so these have to equal what it
    // uses by itself, or the scene headings would differ.
    if (format == QLatin1String("fountain")) {
        request.fountainSlugPrefix = QStringLiteral("INT./EXT.");
        request.fountainTimeSuffix = QStringLiteral("DAY");
    }
    job.start(request);
    QVERIFY(finished.wait(120000));
    QVERIFY2(job.result().ok, qPrintable(job.result().error));

    const QString shellText = visibleText(fromShell, name);
    // Both files go through the same reader, so differences in packing do not count, only those in
    // the text.
    QCOMPARE(shellText, visibleText(fromDialog, name));
    // Qt's own notices may stand beside the warnings on standard error.
    QCOMPARE(errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^warning: "))),
             QStringList(job.result().warnings).replaceInStrings(QRegularExpression(QStringLiteral("^")),
                                                                  QStringLiteral("warning: ")));
    if (renders) {
        // The book's own style, through the CSL processor: numbered, never
        // the built-in author-date form.
        QVERIFY2(shellText.contains(QLatin1String("[1]")), qPrintable(shellText));
        QVERIFY2(!shellText.contains(QLatin1String("Brown 2001")), qPrintable(shellText));
        QVERIFY2(!shellText.contains(QLatin1String("Harbourmaster Chapter")), qPrintable(shellText));
    } else {
        // LaTeX and Fountain keep the citation's key in the text instead of a rendered reference.
        QVERIFY2(shellText.contains(QLatin1String("cite:brown")), qPrintable(shellText));
    }
}

// No row above uses odt. The refusal is exit code 2, and no file may appear at the target.
void TestExportCommand::unknownFormatIsRefused() {
    FixtureBook book;
    QTemporaryDir dir;
    QProcess command;
    command.start(commandPath(), {book.db.requireConnection().path(), QStringLiteral("odt"), dir.filePath("x.odt")});
    QVERIFY(command.waitForFinished(60000));
    QCOMPARE(command.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(dir.filePath("x.odt")));
}

QTEST_MAIN(TestExportCommand)
#include "tst_exportcommand.moc"
