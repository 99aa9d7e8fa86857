/*
 * Drives the research window into four failures and checks that each raises a single warning or
 * critical box in plain words, while the technical detail ends up in the log. Each data row names
 * a road, the opening of the box text and a fragment the log must hold. The test body sets up the
 * failure, queues the prompt answers, triggers the menu entry or button and reads back what was
 * asked. Program lines and Qt warnings are gathered in one list, so either may supply the
 * fragment.
 */
#include "researchwindow.h"
#include "export/exportformats.h"
#include "utils/stderrlog.h"
#include "utils/zipwriter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace larkspan;
using namespace larkspan::test;

namespace {
// Qt's warnings are the log of the layers below the program's own.
QStringList *gWarnings = nullptr;
// The handler that was in place before a test. Messages are passed on to it, so they are still
// printed, and cleanup puts it back.
QtMessageHandler gPrevious = nullptr;
// Qt takes a plain function pointer here, which cannot capture the test object; that is why the
// list is reached through a global.
void keepWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (gWarnings && type == QtWarningMsg)
        *gWarnings << text;
    if (gPrevious)
        gPrevious(type, context, text);
}
} // namespace

// A failure tells the author what happened and what to do in plain words;
// the store's, the system's and the libraries' own words go to the log.
class TestPlainFailures : public QObject, protected ResearchWindow {
    Q_OBJECT
private slots:
    void init() {
        // The launcher's citation processor, so the window offers Load CSL File.
        ExportFormats::registerCitationProcessor();
        // The sink captures this object, so cleanup has to replace it with an empty one.
        setStderrSink([this](const QString &line) { m_log << line; });
        gWarnings = &m_log;
        gPrevious = qInstallMessageHandler(keepWarnings);
    }
    void cleanup() {
        // The window's own handler goes first: it puts back the one it chained to.
        tearDownWindowFixture();
        qInstallMessageHandler(gPrevious);
        gWarnings = nullptr;
        setStderrSink({});
    }
    void failuresReadInPlainWords_data();
    void failuresReadInPlainWords();

private:
    QStringList m_log;
};

void TestPlainFailures::failuresReadInPlainWords_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("shownStart"); // what the box says happened
    QTest::addColumn<QString>("logged");     // the detail the log keeps
    QTest::newRow("research export into a folder that is a file")
        << "export" << "The research could not be exported:\n" << "Larkspan: writing ";
    QTest::newRow("research bundle with a damaged list of items")
        << "bundle" << "That does not look like a research bundle:\n" << "parse_error";
    QTest::newRow("citation style that does not parse")
        << "style" << "Could not install this CSL file:\n" << "reading the style";
    QTest::newRow("research store without its table")
        << "store" << "The folder could not be added: " << "no such table";
}

void TestPlainFailures::failuresReadInPlainWords() {
    QFETCH(QString, road);
    QFETCH(QString, shownStart);
    QFETCH(QString, logged);
    openResearchBook();
    QTemporaryDir dir;
    // Drops whatever opening the book logged, so the expected fragment has to come from the
    // failure itself.
    m_log.clear();
    if (road == QLatin1String("export")) {
        // An empty library has nothing to export and would never reach the write that is meant to
        // fail.
        store().addNote({}, QStringLiteral("Gulls"), QStringLiteral("They circle."));
        // An ordinary file takes the folder's name, so no path below it can be created.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Answers are queued before the trigger, in the order the prompts use them: what to
        // export, then where to.
        m_prompts.queueAnswer(QStringLiteral("Everything in the research library"));
        m_prompts.queueAnswer(dir.filePath(QStringLiteral("not-a-folder/research.lkresearch")));
        entry(QStringLiteral("File>Export Research\u2026"))->trigger();
        QVERIFY(researchWorkDone());
    } else if (road == QLatin1String("bundle")) {
        const QString path = dir.filePath(QStringLiteral("damaged.lkresearch"));
        ZipWriter zip;
        // The archive itself is sound; the JSON inside stops in the middle of an object.
        zip.add(QStringLiteral("research.json"), QByteArray("{\"items\": [ {\"kind\": "));
        zip.writeTo(path);
        m_prompts.queueAnswer(path);
        m_prompts.queueAnswer(QStringLiteral("Top level of the research library"));
        entry(QStringLiteral("File>Import Research\u2026"))->trigger();
        QVERIFY(researchWorkDone());
    } else if (road == QLatin1String("style")) {
        const QString path = dir.filePath(QStringLiteral("broken.csl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // None of the three elements is closed, so the XML ends too early.
        file.write("<style xmlns=\"http://purl.org/net/xbiblio/csl\"><citation><layout>");
        file.close();
        m_prompts.queueAnswer(path);
        entry(QStringLiteral("Citation>Get More Citation Styles>Load CSL File\u2026"))->trigger();
    } else {
        // Removes the table under the open window, so the next folder added fails in the database.
        m_db->execute(QStringLiteral("DROP TABLE research_items"));
        m_prompts.queueAnswer(QStringLiteral("Box"));
        press("researchAddFolderAction");
    }
    QStringList shown;
    // The list also holds the prompts answered above, so it is filtered by kind.
    for (const auto &record : m_prompts.asked())
        if (record.kind == QLatin1String("critical") || record.kind == QLatin1String("warning"))
            shown << record.text;
    // None would mean a silent failure, two that the same failure was told twice.
    QCOMPARE(shown.size(), 1);
    const QString text = shown.first();
    QVERIFY2(text.startsWith(shownStart), qPrintable(text));
    // No class names, exception codes, errno texts or SQL reach the author.
    static const QRegularExpression programmerWords(
        QStringLiteral(R"(Error:|Exception|exception|json\.|parse_error|Errno|errno|Permission denied|No such file|)"
                       R"(Not a directory|no such (table|column)|SQL|sqlite|constraint failed|Start tag|Premature end|)"
                       R"(Expected|what\(\))"));
    // Searches the whole text, so the explanation after the expected opening is covered too.
    const QRegularExpressionMatch found = programmerWords.match(text);
    QVERIFY2(!found.hasMatch(), qPrintable(found.captured() + QStringLiteral(" in: ") + text));
    // What to do is said, not only what failed.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral(R"(\b(Choose|Check|Try|Export|Free|report)\b)"))),
             qPrintable(text));
    const QString log = m_log.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(logged), qPrintable(log));
}

LARKSPAN_TEST_MAIN(TestPlainFailures)
#include "tst_plainfailures.moc"
