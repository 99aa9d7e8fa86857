#include "gui/outline/indexpanel.h"
#include "outlinefixture.h"

#include <QLabel>
#include <QTableWidget>
#include <QtTest>

using namespace larkspan;

namespace {
QStringList shownRows(const QTableWidget &table) {
    QStringList rows;
    for (int row = 0; row < table.rowCount(); ++row)
        rows.append(table.item(row, 0)->text() + QLatin1Char('=') + table.item(row, 1)->text());
    return rows;
}
} // namespace

class TestIndexPanel : public QObject {
    Q_OBJECT
private slots:
    void panelLayout();
    void termsInLineOrderWithHits();
    void noIndexChapterShowsNothing();
};

void TestIndexPanel::panelLayout() {
    IndexPanel panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.findChild<QLabel *>()->text(), QStringLiteral("<b>Index Terms</b>"));
    QTableWidget *table = panel.table();
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Term"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Hits"));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->alternatingRowColors());
}

void TestIndexPanel::termsInLineOrderWithHits() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    // Hits count once per printed page, so the second one sits pages later.
    book.scene(chapter, 1, QStringLiteral("Scene 1"),
               QStringLiteral("<p>Zebra met the lantern. %1</p>").arg(QStringLiteral("filler ").repeated(3000)));
    book.scene(chapter, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>Another Zebra here.</p>"));
    const QString index = book.structure.createSpecialChapter(QStringLiteral("index"));
    book.db.execute(QStringLiteral("UPDATE chapters SET content = ? WHERE id = ?"),
                    {QStringLiteral("<p>Orchard</p><p>Zebra</p><p>Marmalade</p>"), index});
    book.db.execute(QStringLiteral("DELETE FROM index_terms WHERE manuscript_id = ?"), {book.id});
    QVERIFY(IndexPanel::hasIndexChapter(book.db, book.id));
    IndexPanel panel;
    panel.show();
    panel.refresh(book.db, book.edit, book.id);
    QCOMPARE(shownRows(*panel.table()),
             (QStringList{QStringLiteral("Orchard=0"), QStringLiteral("Zebra=2"), QStringLiteral("Marmalade=0")}));
    // The window's own table fills the same way.
    QTableWidget windowTable(0, 2);
    IndexPanel::fillTable(windowTable, book.db, book.edit, book.id);
    QCOMPARE(shownRows(windowTable), shownRows(*panel.table()));
}

void TestIndexPanel::noIndexChapterShowsNothing() {
    test::OutlineBook book;
    // Stale terms of a removed index chapter are not shown.
    book.db.execute(QStringLiteral("INSERT INTO index_terms (id, manuscript_id, term, normalized_term, source_line) "
                                   "VALUES (?, ?, 'Stale', 'stale', 1)"),
                    {newUuid(), book.id});
    QVERIFY(!IndexPanel::hasIndexChapter(book.db, book.id));
    QVERIFY(!IndexPanel::hasIndexChapter(book.db, QString()));
    IndexPanel panel;
    panel.table()->setRowCount(4);
    panel.refresh(book.db, book.edit, book.id);
    QCOMPARE(panel.table()->rowCount(), 0);
}

LARKSPAN_TEST_MAIN(TestIndexPanel)
#include "tst_indexpanel.moc"
