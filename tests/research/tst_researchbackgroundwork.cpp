// The research library's long work in the running window: a hostile bundle
// importing, a trickling page being fetched and a crafted PDF being read
// all at once, while the window goes on taking input; Cancel ends each with
// nothing changed, and closing the window ends what still runs.
#include "hostilefiles.h"
#include "researchwindow.h"

#include "gui/research/researchdetailview.h"
#include "gui/research/researchdocumentmount.h"
#include "gui/research/researchdocumentpage.h"
#include "gui/research/researchlinkpage.h"
#include "gui/research/researchwork.h"
#include "support/fakehttpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>

using namespace larkspan;
using namespace larkspan::test;

class TestResearchBackgroundWork : public QObject, protected ResearchWindow {
    Q_OBJECT

    ResearchDetailView &view() { return *part<ResearchDetailView>(QStringLiteral("researchDetailView")); }
    void select(const QString &itemId) {
        panel().selectItemById(itemId);
        QCoreApplication::processEvents();
    }
    QList<QProgressDialog *> shownBoxes() {
        QList<QProgressDialog *> boxes;
        for (QProgressDialog *box : m_window->findChildren<QProgressDialog *>())
            if (box->isVisible())
                boxes << box;
        return boxes;
    }
    int rows(const char *table) {
        return m_db->execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).scalar().toInt();
    }

private slots:
    void cleanup() { tearDownWindowFixture(); }

    void windowTakesInputWhileTheWorkRunsAndCancelChangesNothing() {
        openResearchBook();
        QTemporaryDir dir;
        // Many entries over a few hundred megabytes of distinct documents, in
        // an archive of well under a megabyte.
        const QString bundle = dir.filePath(QStringLiteral("hostile.lkresearch"));
        writeHostileBundle(bundle, 50000, 300, 1024 * 1024);
        QVERIFY(QFile(bundle).size() < 4 * 1024 * 1024);
        const QString pdf = dir.filePath(QStringLiteral("crafted.pdf"));
        {
            QFile file(pdf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(slowPdf(5000, 200000));
        }
        FakeHttpServer server;
        FakeHttpServer::Reply trickle{200, QByteArray(8192, 'x'), "text/html"};
        trickle.trickleMs = 250;
        server.setReply(trickle);

        ResearchLibraryService research = store();
        const QString link = research.addLink({}, QStringLiteral("Tides"), server.url(QStringLiteral("/tides")));
        const QString document = research.addDocument({}, QStringLiteral("Charts"));
        panel().refreshTree();

        m_prompts.queueAnswer(bundle);
        m_prompts.queueAnswer(QStringLiteral("Top level of the research library"));
        entry("File>Import Research\u2026")->trigger();
        select(link);
        view().linkPage()->refreshButton()->click();
        select(document);
        ResearchDocumentPage *page = view().documentPage();
        page->pathField()->setText(pdf);
        QTest::keyClick(page->pathField(), Qt::Key_Return);
        // The bundle is read first, then imported: wait for the three boxes.
        auto shownLabels = [&] {
            QStringList labels;
            for (QProgressDialog *box : shownBoxes())
                labels << box->labelText().section(QLatin1Char(' '), 0, 1);
            labels.sort();
            return labels;
        };
        const QStringList expected{"Fetching\u2026", "Importing research\u2026", "Reading the"};
        QVERIFY2(QTest::qWaitFor([&] { return shownLabels() == expected; }, 20000),
                 qPrintable(shownLabels().join(QLatin1Char('|'))));
        QVERIFY(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 5000));

        // Input posted now is handled while all three still run.
        QLineEdit *field = page->pathField();
        field->clear();
        for (const QChar c : QStringLiteral("tide"))
            QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c));
        QVERIFY(QTest::qWaitFor([&] { return field->text() == QLatin1String("tide"); }, 3000));
        QCOMPARE(ResearchWork::runningCount(), 3);
        QCOMPARE(shownLabels(), expected);
        const QList<QProgressDialog *> boxes = shownBoxes();

        // Cancel on each: everything ends soon, and nothing changed.
        QElapsedTimer clock;
        clock.start();
        for (QProgressDialog *box : boxes)
            QTest::mouseClick(box->findChild<QPushButton *>(), Qt::LeftButton);
        QVERIFY(researchWorkDone());
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(asked("critical").isEmpty());
        QVERIFY(asked("information").isEmpty());
        QCOMPARE(rows("research_items"), 2);
        QCOMPARE(rows("research_documents"), 0);
        QCOMPARE(store().get(link)->urlTitle.value_or(QString()), QString());
        QCOMPARE(store().get(link)->excerptText.value_or(QString()), QString());
        QVERIFY(!store().get(document)->documentId.has_value());
        QCOMPARE(store().get(document)->excerptText.value_or(QString()), QString());
        QCOMPARE(shownRows().size(), 2);
    }

    // Closing the window while a page trickles in does not wait for it: the
    // fetch is cancelled and its thread joined before the window goes.
    void closingTheWindowCancelsTheWork() {
        openResearchBook();
        FakeHttpServer server;
        FakeHttpServer::Reply trickle{200, QByteArray(8192, 'x'), "text/html"};
        trickle.trickleMs = 250;
        server.setReply(trickle);
        const QString link = store().addLink({}, QStringLiteral("Tides"), server.url(QStringLiteral("/tides")));
        panel().refreshTree();
        select(link);
        view().linkPage()->refreshButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 5000));
        QCOMPARE(ResearchWork::runningCount(), 1);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_window->close());
        QCOMPARE(ResearchWork::runningCount(), 0);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(store().get(link)->urlTitle.value_or(QString()), QString());
    }
};

LARKSPAN_TEST_MAIN(TestResearchBackgroundWork)
#include "tst_researchbackgroundwork.moc"
