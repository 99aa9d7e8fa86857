/*
 * Exports an eight-chapter manuscript from the window's menu and steers the worker with
 * ExportJob::chapterHook(), a static hook that each test sets before the dialog opens and
 * cleanup() empties. withExportDialog() triggers the menu entry and lets a lambda of the test act
 * on the dialog, by way of the handler in m_prompts. One test holds the worker between two
 * chapters and cancels it, then compares folder and database with their earlier state; the other
 * lets the export run out and checks the counts it reported. The target path is queued in
 * m_prompts before the click on Export.
 */
#include "gui/common/openmanuscript.h"
#include "gui/compile/exportdialog.h"
#include "gui/compile/exportjob.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <atomic>

using namespace larkspan;

// A long export from File > Export… through the running window: the
// progress dialog counts the chapters the worker has written, and Cancel
// stops the exporter between two chapters, leaving no file and the
// manuscript as it was.
class TestExportCancel : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void progressCountsChaptersAndCancelStopsTheExporter_data();
    void progressCountsChaptersAndCancelStopsTheExporter();
    void finishedExportCountedEveryChapter();

private:
    void withExportDialog(const std::function<void(ExportDialog &)> &body);
    QStringList manuscriptRows();
    QStringList leftoversIn(const QString &folder) const;

    // Must stay above two, so that a worker stopped at the second chapter has others it never
    // reached. The list 0 to 7 in finishedExportCountedEveryChapter() is written out and has to
    // change with it.
    static constexpr int CHAPTERS = 8;
    QTemporaryDir m_out;
};

void TestExportCancel::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Harbour Lights"), QString());
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->manuscript().isOpen());
    for (int i = 1; i <= CHAPTERS; ++i) {
        const QString chapter = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_db->execute("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) VALUES (?, ?, ?, ?, "
                      "'normal')",
                      {chapter, id, QStringLiteral("Chapter %1").arg(i), i});
        m_db->execute("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, 0)",
                      {QUuid::createUuid().toString(QUuid::WithoutBraces), chapter, QStringLiteral("Scene %1").arg(i),
                       QStringLiteral("<p>The tide turned for the %1th time.</p>").arg(i)});
    }
    // Prompts recorded during the set-up would otherwise count among those the tests read from
    // asked().
    m_prompts.clear();
}

// The hook and the handler hold references to locals of the test that set them, so both are
// emptied before the next test can run an export.
void TestExportCancel::cleanup() {
    ExportJob::chapterHook() = nullptr;
    m_prompts.dialogHandler = nullptr;
    tearDownWindowFixture();
    // QTemporaryDir makes its folder once, in its constructor, so the folder is emptied by
    // removing it and making it again under the same path. The leftover check of the next row
    // needs it empty.
    QDir(m_out.path()).removeRecursively();
    QDir().mkpath(m_out.path());
}

// A QVERIFY that fails inside the body returns from the lambda alone; the rest of the calling test
// still runs.
void TestExportCancel::withExportDialog(const std::function<void(ExportDialog &)> &body) {
    bool ran = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *exportDialog = qobject_cast<ExportDialog *>(&dialog);
        if (!exportDialog)
            return int(QDialog::Rejected);
        ran = true;
        body(*exportDialog);
        return dialog.result();
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Export\u2026"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QVERIFY(ran);
}

// Flattens each row to its cells joined by a bar. The ORDER BY clauses give two snapshots the same
// order, so they can be compared as plain lists.
QStringList TestExportCancel::manuscriptRows() {
    QStringList rows;
    for (const char *sql : {"SELECT id, title, position, content FROM chapters ORDER BY id",
                            "SELECT id, title, position, content FROM scenes ORDER BY id",
                            "SELECT key, value FROM manuscript_settings ORDER BY key"})
        for (const Row &row : m_db->execute(QString::fromLatin1(sql)).rows()) {
            QStringList cells;
            for (const QVariant &cell : row)
                cells << cell.toString();
            rows << cells.join(QLatin1Char('|'));
        }
    return rows;
}

QStringList TestExportCancel::leftoversIn(const QString &folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The format must be the exact text of the combo entry, as findText() matches whole strings; the
// label is the shorter name the progress text uses.
void TestExportCancel::progressCountsChaptersAndCancelStopsTheExporter_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("label");
    QTest::newRow("docx") << "DOCX (.docx)" << "book.docx" << "DOCX";
    QTest::newRow("pdf") << "PDF (.pdf)" << "book.pdf" << "PDF";
    // Written into a staging folder with its picture folder.
    QTest::newRow("markdown") << "Markdown (.md)" << "book.md" << "Markdown";
    QTest::newRow("epub") << "EPUB 3 (.epub)" << "book.epub" << "EPUB 3";
}

void TestExportCancel::progressCountsChaptersAndCancelStopsTheExporter() {
    QFETCH(QString, format);
    QFETCH(QString, fileName);
    QFETCH(QString, label);
    // The worker waits at the second chapter until the author has pressed Cancel.
    std::atomic<int> reports{0};
    QSemaphore reached;
    QSemaphore resume;
    // Runs on the worker with the number of chapters already written: 0 passes, 1 wakes the test
    // and then blocks. It touches nothing but an atomic and the two semaphores, which may be
    // shared between threads.
    ExportJob::chapterHook() = [&](int done, int) {
        ++reports;
        if (done == 1) {
            reached.release();
            resume.acquire();
        }
    };
    m_prompts.queueAnswer(m_out.filePath(fileName));
    QStringList before;
    withExportDialog([&](ExportDialog &dialog) {
        // A failed check below must not leave the worker waiting for ever.
        const std::unique_ptr<QSemaphore, void (*)(QSemaphore *)> unblock(&resume, [](QSemaphore *s) { s->release(); });
        auto *formats = dialog.findChild<QComboBox *>("formatCombo");
        const int index = formats->findText(format);
        QVERIFY2(index >= 0, qPrintable(format));
        formats->setCurrentIndex(index);
        QSignalSpy finished(&dialog, &ExportDialog::exportFinished);
        QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
        QVERIFY(dialog.runningJob());
        auto *progress = dialog.findChild<QProgressDialog *>("exportProgress");
        QVERIFY(progress && progress->isVisible());
        // The export has written the page settings before its worker started.
        before = manuscriptRows();
        // Polled instead of acquired: a blocking acquire would stop this thread's event loop,
        // which has to go on serving the window.
        QTRY_VERIFY_WITH_TIMEOUT(reached.available() > 0, 60000);
        // The window keeps answering, and the count arrives from the worker.
        QTRY_COMPARE_WITH_TIMEOUT(progress->value(), 1, 60000);
        QCOMPARE(progress->maximum(), CHAPTERS);
        // For the docx row this reads "Exporting DOCX to book.docx…", then "1 of 8 chapters done":
        // the bare file name, not its path.
        QCOMPARE(progress->labelText(),
                 QStringLiteral("Exporting %1 to %2\u2026\n1 of %3 chapters done").arg(label, fileName).arg(CHAPTERS));
        // Cancel is pressed while the worker is still held, so the request stands before the
        // second chapter can go on.
        QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
        resume.release();
        QVERIFY(finished.wait(60000));
        QVERIFY(dialog.runningJob() == nullptr);
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(dialog.findChild<QProgressDialog *>("exportProgress") == nullptr ||
                !dialog.findChild<QProgressDialog *>("exportProgress")->isVisible());
    });
    // Stopped at the second chapter: the other six were never reached.
    QCOMPARE(reports.load(), 2);
    QVERIFY2(leftoversIn(m_out.path()).isEmpty(), qPrintable(leftoversIn(m_out.path()).join(", ")));
    QCOMPARE(manuscriptRows(), before);
    // A cancel is no failure: no box at all.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind != "information" && record.kind != "critical", qPrintable(record.title));
}

void TestExportCancel::finishedExportCountedEveryChapter() {
    QList<int> seen;
    ExportJob::chapterHook() = [&seen](int done, int total) {
        // The hook reports before each chapter, so eight chapters give 0 to 7 and no 8.
        if (total == CHAPTERS)
            seen << done;
    };
    m_prompts.queueAnswer(m_out.filePath("book.docx"));
    withExportDialog([&](ExportDialog &dialog) {
        QSignalSpy finished(&dialog, &ExportDialog::exportFinished);
        QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
        // A job that has already ended has sent its signal, and waiting for another would run into
        // the timeout.
        if (dialog.runningJob())
            QVERIFY(finished.wait(60000));
    });
    QCOMPARE(seen, QList<int>({0, 1, 2, 3, 4, 5, 6, 7}));
    QVERIFY(QFileInfo(m_out.filePath("book.docx")).size() > 0);
    const auto box = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                  [](const auto &record) { return record.kind == "information"; });
    QVERIFY(box != m_prompts.asked().end());
    QCOMPARE(box->title, QString("Export Completed"));
}

LARKSPAN_TEST_MAIN(TestExportCancel)
#include "tst_exportcancel.moc"
