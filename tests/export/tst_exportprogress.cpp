/*
 * Runs each export format on the same five-chapter book while a CountingProgress watches, and
 * checks both the reported steps and what is left behind after a stop. An ExportProgress::Scope
 * makes the observer current for the thread, the exporter asks it before each chapter, and a false
 * answer ends the export with ExportCancelled. formats() supplies the same table of exporters to
 * both data-driven tests, and init() gives every row a fresh book. The last two tests cover an
 * export without an observer and the nesting of scopes.
 */
#include <QtTest>

#include "export/beta/betareaderpackage.h"
#include "export/docx/docxexporter.h"
#include "export/epub/epub3exporter.h"
#include "export/exportprogress.h"
#include "export/fountain/fountainexporter.h"
#include "export/html/htmlexporter.h"
#include "export/latex/latexexporter.h"
#include "export/markdown/markdownexporter.h"
#include "export/pdf/pdfexporter.h"
#include "export/text/plaintextexporter.h"
#include "support/fixturebook.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>

using namespace larkspan;

namespace {

// Counts what the exporter reports and says stop once `stopAt` chapters
// are done (never when negative).
class CountingProgress : public ExportProgress {
public:
    // The count of finished chapters is never negative, so the default of -1 matches no call and
    // the export runs to its end.
    explicit CountingProgress(int stopAt = -1) : m_stopAt(stopAt) {}
    // The call is recorded before it is answered, so the one that stops the export is in the list
    // too.
    bool chapterReached(int done, int total) override {
        calls.append({done, total});
        return done != m_stopAt;
    }
    QList<QPair<int, int>> calls;

private:
    int m_stopAt;
};

using Export = std::function<void(test::FixtureBook &, const QString &path, const QSet<QString> &chosen)>;

// Builds the expected calls from 0 up to and including `last`: upTo(1, 5) is (0, 5), (1, 5).
QList<QPair<int, int>> upTo(int last, int total) {
    QList<QPair<int, int>> calls;
    for (int done = 0; done <= last; ++done)
        calls.append({done, total});
    return calls;
}

} // namespace

// QVariant has to know the type before it can be a test data column. The macro must stand outside
// any namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(Export)

// Every format reports each chapter of its loop before writing it, and
// stops between two chapters when told: nothing written, nothing changed.
class TestExportProgress : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and again before each data row, so no export
    // sees a book that an earlier one has used.
    void init();
    void everyChapterIsReportedInOrder_data() { formats(); }
    void everyChapterIsReportedInOrder();
    void stopAfterTheFirstChapterWritesNothing_data() { formats(); }
    void stopAfterTheFirstChapterWritesNothing();
    void withoutAnObserverTheExportRunsToTheEnd();
    void theObserverIsThePerThreadOneOfItsScope();

private:
    void formats();
    QStringList snapshot();

    std::unique_ptr<test::FixtureBook> m_book;
    QStringList m_chapters;
};

void TestExportProgress::init() {
    m_book = std::make_unique<test::FixtureBook>();
    // The test object lives across all rows. Without clearing, the indexes used below would still
    // point at ids from the first book.
    m_chapters.clear();
    const QStringList titles{"Arrival", "The Lantern Room", "The Storm", "Low Tide", "Departure"};
    for (int i = 0; i < titles.size(); ++i) {
        const QString chapter = m_book->chapter(titles[i], i + 1);
        // The prose sits in a scene and holds a token, so an export has to walk below the chapter
        // and resolve something. The chapter's title in the text lets a test tell which chapters
        // were written.
        m_book->scene(chapter, QStringLiteral("Scene %1").arg(i + 1), 1,
                      test::qtRichText(QStringLiteral("<p>Prose of %1 with <<author>>.</p>").arg(titles[i])));
        m_chapters << chapter;
    }
}

void TestExportProgress::formats() {
    QTest::addColumn<Export>("run");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("total");
    // Most formats have no choice of chapters. This wrapper gives them the common signature and
    // drops the chosen set, so their total stays 5 whatever the test passes.
    auto all = [](auto make) -> Export {
        return [make](test::FixtureBook &b, const QString &path, const QSet<QString> &) { make(b, path); };
    };
    QTest::newRow("docx") << all([](test::FixtureBook &b, const QString &p) {
        DocxExporter(b.db, nullptr, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "docx" << 5;
    QTest::newRow("epub") << all([](test::FixtureBook &b, const QString &p) {
        Epub3Exporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "epub" << 5;
    QTest::newRow("html") << all([](test::FixtureBook &b, const QString &p) {
        HtmlExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "html" << 5;
    QTest::newRow("markdown") << all([](test::FixtureBook &b, const QString &p) {
        MarkdownExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "md" << 5;
    QTest::newRow("text") << all([](test::FixtureBook &b, const QString &p) {
        PlainTextExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "txt" << 5;
    QTest::newRow("latex") << all([](test::FixtureBook &b, const QString &p) {
        LatexExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "tex" << 5;
    QTest::newRow("fountain") << all([](test::FixtureBook &b, const QString &p) {
        FountainExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "fountain" << 5;
    QTest::newRow("pdf") << all([](test::FixtureBook &b, const QString &p) {
        PdfExporter(b.db, b.settings.get(), b.id, b.images.get()).exportTo(p);
    }) << "pdf" << 5;
    // The package runs only the chosen chapters: three of the five.
    QTest::newRow("beta reader") << Export([](test::FixtureBook &b, const QString &p, const QSet<QString> &chosen) {
        BetaReaderRequest request;
        // This row is the one that uses the chosen ids, which is why its total is 3 while the book
        // has five chapters.
        request.chapterIds = chosen;
        BetaReaderPackage(b.db, nullptr, b.settings.get(), b.id, b.images.get()).exportTo(p, request);
    }) << "pdf" << 3;
}

// Turns the three content tables and all settings into text, so that two states of the book can be
// compared with one QCOMPARE. Ordering by id keeps the rows comparable, and a mismatch shows the
// differing row.
QStringList TestExportProgress::snapshot() {
    QStringList rows;
    for (const char *sql : {"SELECT id, title, position, content FROM chapters ORDER BY id",
                            "SELECT id, title, position, content FROM scenes ORDER BY id",
                            "SELECT id, title, position, content FROM sections ORDER BY id"})
        for (const Row &row : m_book->db.execute(QString::fromLatin1(sql)).rows()) {
            QStringList cells;
            for (const QVariant &cell : row)
                cells << cell.toString();
            rows << cells.join(QLatin1Char('|'));
        }
    rows << QString::fromStdString(m_book->settings->getAll().dump());
    return rows;
}

void TestExportProgress::everyChapterIsReportedInOrder() {
    QFETCH(Export, run);
    QFETCH(QString, extension);
    QFETCH(int, total);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("book.") + extension);
    CountingProgress progress;
    {
        const ExportProgress::Scope scope(&progress);
        // Three of the five chapters are chosen, with gaps between them.
        run(*m_book, path, {m_chapters[0], m_chapters[2], m_chapters[4]});
    }
    // The first number counts finished chapters and is reported before the next one is written, so
    // it runs from 0 to total - 1: for five chapters the last call is (4, 5), and there is no (5,
    // 5).
    QCOMPARE(progress.calls, upTo(total - 1, total));
    QVERIFY(QFileInfo(path).size() > 0);
}

void TestExportProgress::stopAfterTheFirstChapterWritesNothing() {
    QFETCH(Export, run);
    QFETCH(QString, extension);
    QFETCH(int, total);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("book.") + extension);
    // Taken before the export, because the comparison at the end has to show that a cancelled run
    // left the content and the settings as they were.
    const QStringList before = snapshot();
    // With 1 as the stop, the call (0, total) lets the first chapter through and (1, total) is
    // refused.
    CountingProgress progress(1);
    bool cancelled = false;
    {
        const ExportProgress::Scope scope(&progress);
        try {
            run(*m_book, path, {m_chapters[0], m_chapters[2], m_chapters[4]});
        } catch (const ExportCancelled &) {
            cancelled = true;
        }
    }
    QVERIFY(cancelled);
    // Asked before the first and the second chapter, never again: the rest
    // of the book was not read.
    QCOMPARE(progress.calls, upTo(1, total));
    // Hidden entries are included so that a leftover temporary file with a leading dot would be
    // noticed as well. "." and ".." have to be excluded, or no directory would ever count as
    // empty.
    QVERIFY2(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             qPrintable(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ")));
    QCOMPARE(snapshot(), before);
}

void TestExportProgress::withoutAnObserverTheExportRunsToTheEnd() {
    // The test means something only if no scope from an earlier test is still in force on this
    // thread.
    QVERIFY(ExportProgress::current() == nullptr);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("book.txt"));
    PlainTextExporter(m_book->db, m_book->settings.get(), m_book->id).exportTo(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // "Departure" is the last chapter, so finding its prose shows that the export did not end
    // early.
    QVERIFY(file.readAll().contains("Prose of Departure"));
}

void TestExportProgress::theObserverIsThePerThreadOneOfItsScope() {
    CountingProgress outer;
    CountingProgress inner;
    const ExportProgress::Scope outerScope(&outer);
    {
        // The inner scope hides the outer one only until the end of this block. Scopes therefore
        // have to end in the reverse order of their creation, which block nesting ensures.
        const ExportProgress::Scope innerScope(&inner);
        QCOMPARE(ExportProgress::current(), &inner);
        // Another thread has none of its own.
        ExportProgress *seen = &inner;
        // `seen` starts as a non-null pointer, so the null found later must have been written by
        // the other thread. The lambda holds a reference to a local variable, so the thread has to
        // be waited for before that variable is read or goes out of scope.
        std::unique_ptr<QThread> other(QThread::create([&seen] { seen = ExportProgress::current(); }));
        other->start();
        QVERIFY(other->wait());
        QVERIFY(seen == nullptr);
    }
    QCOMPARE(ExportProgress::current(), &outer);
}

LARKSPAN_TEST_MAIN(TestExportProgress)
#include "tst_exportprogress.moc"
