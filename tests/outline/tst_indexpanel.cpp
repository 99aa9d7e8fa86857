/*
 * Tests the index panel together with its service and table model on a real book. setManuscript,
 * refreshNow and a delayed scheduleRefresh fill the model with the terms of the Index chapter and
 * their hits, and visibilityWanted tells the surroundings whether there is anything to show. The
 * tests read the rows through the view's model and count signals with spies, which they attach
 * only after the setup whose signals should not count.
 */
#include "gui/outline/indexpanel.h"
#include "gui/outline/indextablemodel.h"
#include "outlinefixture.h"
#include "services/structure/indexservice.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

using namespace larkspan;

namespace {

// Turns each row into "term=hits" in model order, so one list comparison covers the terms, their
// order and their counts.
QStringList shownRows(const QTableView &table) {
    const QAbstractItemModel &model = *table.model();
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.index(row, 0).data().toString() + QLatin1Char('=') + model.index(row, 1).data().toString());
    return rows;
}

// A book whose Index chapter lists `lines`; the prose mentions harbour once.
struct IndexedBook : test::OutlineBook {
    // Members are initialised in this order after the base, so db and edit exist before the
    // service takes them, and prose can already call chapter() on a finished fixture.
    IndexService service{db, edit};
    QString prose = chapter(1, QStringLiteral("One"));
    QString index;

    void addIndex(const QString &lines) {
        index = structure.createSpecialChapter(QStringLiteral("index"));
        edit.updateContent({NodeType::CHAPTER, index}, lines);
    }
    void writeProse(const QString &markup) { edit.updateContent({NodeType::CHAPTER, prose}, markup); }
};

} // namespace

class TestIndexPanel : public QObject {
    Q_OBJECT
private slots:
    void panelLayout();
    void termsInLineOrderWithHits();
    void noIndexChapterShowsNothing();
    void clearForgetsTheManuscript();
    void typingRefreshesOnceAfterThePause();
};

void TestIndexPanel::panelLayout() {
    IndexedBook book;
    IndexPanel panel(book.service);
    panel.show();
    // Waits until the window is really on screen, so the layout is checked on a shown panel.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.objectName(), QStringLiteral("indexPanel"));
    QCOMPARE(panel.layout()->spacing(), 4);
    auto *header = panel.findChild<QLabel *>();
    QCOMPARE(header->text(), QStringLiteral("<b>Index Terms</b>"));
    QVERIFY(header->styleSheet().startsWith(QStringLiteral("background: ")));
    QCOMPARE(header->minimumHeight(), 28);
    // Equal minimum and maximum heights pin the header at 28 pixels.
    QCOMPARE(header->maximumHeight(), 28);
    QTableView *table = panel.table();
    QCOMPARE(panel.findChild<QTableView *>(QStringLiteral("indexTable")), table);
    QCOMPARE(table->model(), panel.model());
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(table->model()->columnCount(), 2);
    QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Term"));
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Hits"));
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    QVERIFY(!table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->alternatingRowColors());
    QCOMPARE(panel.refreshDelay(), IndexPanel::defaultRefreshDelayMs);
}

void TestIndexPanel::termsInLineOrderWithHits() {
    IndexedBook book;
    // Hits count once per printed page, so the second one sits pages later.
    book.scene(book.prose, 1, QStringLiteral("Scene 1"),
               QStringLiteral("<p>Zebra met the lantern. %1</p>").arg(QStringLiteral("filler ").repeated(3000)));
    book.scene(book.prose, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>Another Zebra here.</p>"));
    const QString index = book.structure.createSpecialChapter(QStringLiteral("index"));
    // Content goes in by plain SQL and the stored terms are deleted, so the table of terms is
    // empty when the panel opens. The rows expected below therefore have to be worked out from the
    // chapter's text.
    book.db.execute(QStringLiteral("UPDATE chapters SET content = ? WHERE id = ?"),
                    {QStringLiteral("<p>Orchard</p><p>Zebra</p><p>Marmalade</p>"), index});
    book.db.execute(QStringLiteral("DELETE FROM index_terms WHERE manuscript_id = ?"), {book.id});
    IndexPanel panel(book.service);
    QSignalSpy wanted(&panel, &IndexPanel::visibilityWanted);
    panel.show();
    panel.setManuscript(book.id);
    QCOMPARE(panel.manuscriptId(), book.id);
    // The order is that of the lines in the Index chapter, neither alphabetical nor by hits. Zebra
    // gets 2 because some 21,000 characters of filler separate its two mentions and put them on
    // different pages; terms without a mention stay listed with 0.
    QCOMPARE(shownRows(*panel.table()),
             (QStringList{QStringLiteral("Orchard=0"), QStringLiteral("Zebra=2"), QStringLiteral("Marmalade=0")}));
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.at(0).at(0).toBool(), true);
    // The model holds exactly what the service reports.
    QCOMPARE(panel.model()->terms(), book.service.termHits(book.id));
    QVERIFY(book.service.hasIndexChapter(book.id));
}

void TestIndexPanel::noIndexChapterShowsNothing() {
    IndexedBook book;
    // Stale terms of a removed index chapter are not shown.
    book.db.execute(QStringLiteral("INSERT INTO index_terms (id, manuscript_id, term, normalized_term, source_line) "
                                   "VALUES (?, ?, 'Stale', 'stale', 1)"),
                    {newUuid(), book.id});
    QVERIFY(!book.service.hasIndexChapter(book.id));
    // An empty manuscript id is a valid question with the answer no.
    QVERIFY(!book.service.hasIndexChapter(QString()));
    QVERIFY(book.service.termHits(book.id).isEmpty());
    IndexPanel panel(book.service);
    // Puts two rows in by hand, so that the count of 0 further down proves the panel emptied the
    // model rather than never having filled it.
    panel.model()->setTerms({{QStringLiteral("Old"), 1}, {QStringLiteral("Older"), 2}});
    QCOMPARE(panel.table()->model()->rowCount(), 2);
    QSignalSpy wanted(&panel, &IndexPanel::visibilityWanted);
    panel.setManuscript(book.id);
    QCOMPARE(panel.table()->model()->rowCount(), 0);
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.at(0).at(0).toBool(), false);
}

void TestIndexPanel::clearForgetsTheManuscript() {
    IndexedBook book;
    book.addIndex(QStringLiteral("<p>harbour</p>"));
    IndexPanel panel(book.service);
    panel.setManuscript(book.id);
    QCOMPARE(shownRows(*panel.table()), QStringList{QStringLiteral("harbour=0")});
    QSignalSpy wanted(&panel, &IndexPanel::visibilityWanted);
    // Leaves a refresh waiting, so clear() has something to cancel. Were it left running, it would
    // fire later for a manuscript the panel has already let go.
    panel.scheduleRefresh();
    panel.clear();
    QVERIFY(!panel.isRefreshPending());
    QVERIFY(panel.manuscriptId().isEmpty());
    QCOMPARE(panel.table()->model()->rowCount(), 0);
    // The spy was attached after setManuscript, so this single signal comes from clear(); asking
    // for a refresh announces nothing by itself.
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.at(0).at(0).toBool(), false);
    // With no manuscript a refresh finds no index.
    panel.refreshNow();
    QCOMPARE(panel.table()->model()->rowCount(), 0);
    QCOMPARE(wanted.last().at(0).toBool(), false);
}

void TestIndexPanel::typingRefreshesOnceAfterThePause() {
    IndexedBook book;
    book.addIndex(QStringLiteral("<p>harbour</p><p>lantern</p>"));
    IndexPanel panel(book.service);
    // Shortens the pause to 20 ms to keep the test quick; it is set before any refresh is
    // scheduled.
    panel.setRefreshDelay(20);
    panel.setManuscript(book.id);
    QCOMPARE(shownRows(*panel.table()), (QStringList{QStringLiteral("harbour=0"), QStringLiteral("lantern=0")}));

    // Each refill resets the model once, so counting modelReset counts refills. Attaching the spy
    // here leaves out the one made by setManuscript.
    QSignalSpy refills(panel.model(), &QAbstractItemModel::modelReset);
    QSignalSpy wanted(&panel, &IndexPanel::visibilityWanted);
    // Three keystrokes, each saved and each asking for a refresh.
    for (const QString &markup : {QStringLiteral("<p>The harbour</p>"), QStringLiteral("<p>The harbour by</p>"),
                                  QStringLiteral("<p>The harbour by lantern</p>")}) {
        book.writeProse(markup);
        panel.scheduleRefresh();
    }
    QVERIFY(panel.isRefreshPending());
    // The loop above never returns to the event loop, so the timer cannot have fired, however slow
    // the machine is. The rows still show the counts from before the typing.
    QCOMPARE(refills.count(), 0);
    QCOMPARE(shownRows(*panel.table()), (QStringList{QStringLiteral("harbour=0"), QStringLiteral("lantern=0")}));

    // Spins the event loop until the pause has run out; a plain comparison would fail, as nothing
    // would let the timer fire.
    QTRY_COMPARE(refills.count(), 1);
    QVERIFY(!panel.isRefreshPending());
    QCOMPARE(refills.count(), 1);
    // The one refill shows the prose as it was after the last keystroke.
    QCOMPARE(shownRows(*panel.table()), (QStringList{QStringLiteral("harbour=1"), QStringLiteral("lantern=1")}));
    // Three requests end in one refill and one announcement, as each new request joins the one
    // already waiting.
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.at(0).at(0).toBool(), true);

    // A refresh asked for now takes the pending one with it.
    panel.scheduleRefresh();
    panel.refreshNow();
    // The count is already 2 without the event loop running, so refreshNow() does its work before
    // it returns.
    QCOMPARE(refills.count(), 2);
    QVERIFY(!panel.isRefreshPending());
}

LARKSPAN_TEST_MAIN(TestIndexPanel)
#include "tst_indexpanel.moc"
