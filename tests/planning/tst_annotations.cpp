/*
 * Checks how AnnotationService stores, orders and filters notes, working on a fixture database
 * without a window. Each test builds its own Setup, which holds the store, one chapter with one
 * scene, and a fake clock. A node note has neither offsets nor a quote; a span note has both until
 * its offsets are cleared. Since each clock call gives a later second, the tests can name the
 * exact order of a listing, and idsOf() cuts the records down to ids for that comparison.
 */
#include "images/storefixture.h"
#include "services/structure/annotationservice.h"
#include "support/testhome.h"
#include "utils/clock.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// A manuscript with one scene and a clock that moves one second per call,
// so creation order is time order.
struct Setup {
    // Members are initialised in the order they stand here: the service takes the database and id
    // from f, and the scene needs the chapter's id. The clock override only starts in the
    // constructor body, so creating the chapter and scene uses up none of its seconds.
    StoreFixture f;
    AnnotationService notes{f.db, f.manuscriptId};
    QString chapter = f.addChapter("One", 1);
    QString scene = f.addScene(chapter, "S", 1);
    QDateTime next = QDateTime(QDate(2026, 5, 4), QTime(9, 0, 0), Qt::UTC);

    Setup() {
        // The lambda keeps a pointer to this Setup, so the object must stay where it was built
        // until the destructor clears the override. It hands out the old value before moving on:
        // the first call gives 09:00:00, the second 09:00:01.
        Clock::setOverride([this] {
            const QDateTime now = next;
            next = next.addSecs(1);
            return now;
        });
    }
    ~Setup() { Clock::clearOverride(); }

    QString span(qint64 start, qint64 end, const QString &quote, const QString &body = QStringLiteral("note")) {
        return notes.addSpanAnnotation(NodeRef{NodeType::SCENE, scene}, body, start, end, quote);
    }
};

// Keeps the order of the records, so comparing the result checks sorting as well as content.
QStringList idsOf(const QList<AnnotationRecord> &records) {
    QStringList ids;
    for (const auto &r : records)
        ids << r.id;
    return ids;
}

} // namespace

class TestAnnotations : public QObject {
    Q_OBJECT
private slots:
    void nodeNote();
    void spanNote();
    void spanRangeRefused_data();
    void spanRangeRefused();
    void orphanAndReanchor();
    void resolvedListings();
    void spanOrder();
    void manuscriptWideListings();
};

void TestAnnotations::nodeNote() {
    Setup s;
    const QString id = s.notes.addAnnotation(NodeRef{NodeType::SCENE, s.scene}, "  \n Check the dates.\nTwice. \t\n");
    QVERIFY(isCanonicalUuid(id));
    const auto list = s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene});
    QCOMPARE(list.size(), 1);
    const AnnotationRecord &r = list.first();
    QCOMPARE(r.id, id);
    QCOMPARE(r.body, QStringLiteral("Check the dates.\nTwice."));
    QCOMPARE(r.author, QStringLiteral("Author"));
    // The first clock reading after Setup is the note's time, written with an explicit UTC offset.
    QCOMPARE(r.createdAt, QStringLiteral("2026-05-04T09:00:00+00:00"));
    QVERIFY(!r.resolved);
    QVERIFY(!r.anchorStart && !r.anchorEnd && !r.anchorQuote);
    // A node note is no span.
    QVERIFY(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene}).isEmpty());

    s.notes.addAnnotation(NodeRef{NodeType::MANUSCRIPT, s.f.manuscriptId}, "Root note", "Editor");
    QCOMPARE(s.notes.getAnnotations(NodeRef{NodeType::MANUSCRIPT, s.f.manuscriptId}).first().author,
             QStringLiteral("Editor"));
    s.notes.deleteAnnotation(id);
    QVERIFY(s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene}).isEmpty());
    s.notes.deleteAnnotation(newUuid()); // unknown ids change nothing
}

void TestAnnotations::spanNote() {
    Setup s;
    const QString id = s.span(4, 9, "quick");
    const auto list = s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene});
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().id, id);
    QCOMPARE(list.first().anchorStart, std::optional<qint64>(4));
    QCOMPARE(list.first().anchorEnd, std::optional<qint64>(9));
    QCOMPARE(list.first().anchorQuote, std::optional<QString>("quick"));
    // Offsets and quote are changed by separate calls and neither touches the other, which is what
    // lets a note keep its quote after losing its place.
    s.notes.updateAnchor(id, 6, 11);
    s.notes.updateAnchorQuote(id, "quicker");
    const AnnotationRecord moved = s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene}).first();
    QCOMPARE(moved.anchorStart, std::optional<qint64>(6));
    QCOMPARE(moved.anchorEnd, std::optional<qint64>(11));
    QCOMPARE(moved.anchorQuote, std::optional<QString>("quicker"));
}

void TestAnnotations::spanRangeRefused_data() {
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QString>("message");
    // The end must lie past the start, so 5 to 5 is refused just like 12 to 3. The message names
    // the end first.
    QTest::newRow("empty range") << qint64(5) << qint64(5) << "anchor_end (5) must be > anchor_start (5)";
    QTest::newRow("inverted") << qint64(12) << qint64(3) << "anchor_end (3) must be > anchor_start (12)";
}

void TestAnnotations::spanRangeRefused() {
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QString, message);
    Setup s;
    try {
        s.span(start, end, "x");
        // Reached only when nothing was thrown. QFAIL returns from the test function, so it does
        // not land in the catch below.
        QFAIL("expected InvalidValue");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), message);
    }
    QVERIFY(s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene}).isEmpty());
}

void TestAnnotations::orphanAndReanchor() {
    Setup s;
    const QString node = s.notes.addAnnotation(NodeRef{NodeType::SCENE, s.scene}, "whole scene");
    const QString early = s.span(2, 5, "abc");
    const QString lost = s.span(10, 20, "vanished text");
    // Clearing both offsets orphans the note: it drops out of the default span listings but keeps
    // its row and its quote.
    s.notes.updateAnchor(lost, std::nullopt, std::nullopt);

    QCOMPARE(idsOf(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene})), QStringList{early});
    QCOMPARE(idsOf(s.notes.getAllSpanAnnotations()), QStringList{early});
    // Still listed with its quote among the node's notes, newest first.
    const auto all = s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene});
    QCOMPARE(idsOf(all), (QStringList{lost, early, node}));
    QCOMPARE(all.first().anchorQuote, std::optional<QString>("vanished text"));
    QVERIFY(!all.first().anchorStart.has_value());

    // With orphans: rows without offsets first (the node note among them, told apart by its missing quote).
    const auto withOrphans = s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene}, false, true);
    QCOMPARE(idsOf(withOrphans), (QStringList{node, lost, early}));
    QVERIFY(!withOrphans[0].anchorQuote.has_value());

    // Re-anchoring brings it back in text order.
    s.notes.updateAnchor(lost, 0, 3);
    // lost now starts at 0 and early at 2, so lost leads although it was made later. The ranges 0
    // to 3 and 2 to 5 overlap, and that is allowed.
    QCOMPARE(idsOf(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene})), (QStringList{lost, early}));
}

// The defaults differ: getAnnotations() includes resolved notes unless given false, while the
// manuscript-wide and span listings leave them out unless given true.
void TestAnnotations::resolvedListings() {
    Setup s;
    const QString open = s.span(0, 4, "open");
    const QString done = s.span(5, 9, "done");
    s.notes.resolveAnnotation(done);

    QCOMPARE(idsOf(s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene})), (QStringList{done, open}));
    QCOMPARE(s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene}).first().resolved, true);
    QCOMPARE(idsOf(s.notes.getAnnotations(NodeRef{NodeType::SCENE, s.scene}, false)), QStringList{open});
    QCOMPARE(idsOf(s.notes.getAllAnnotations()), QStringList{open});
    QCOMPARE(idsOf(s.notes.getAllAnnotations(true)), (QStringList{open, done}));
    QCOMPARE(idsOf(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene})), QStringList{open});
    QCOMPARE(idsOf(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene}, true)), (QStringList{open, done}));
    QCOMPARE(idsOf(s.notes.getAllSpanAnnotations(true)), (QStringList{open, done}));
    // Only open notes count: one of the two here, both once done is reopened below.
    QCOMPARE(s.notes.getAnnotationCounts(), (QHash<QString, int>{{s.scene, 1}}));

    s.notes.resolveAnnotation(done, false);
    QCOMPARE(idsOf(s.notes.getAllAnnotations()), (QStringList{open, done}));
    QCOMPARE(s.notes.getAnnotationCounts(), (QHash<QString, int>{{s.scene, 2}}));
}

void TestAnnotations::spanOrder() {
    Setup s;
    const QString later = s.span(30, 35, "c");
    const QString firstAt10 = s.span(10, 12, "a");
    // Same start as the note before; this one is both newer and longer, and comes second.
    const QString secondAt10 = s.span(10, 20, "b");
    QCOMPARE(idsOf(s.notes.listSpanAnnotations(NodeRef{NodeType::SCENE, s.scene})),
             (QStringList{firstAt10, secondAt10, later}));
}

void TestAnnotations::manuscriptWideListings() {
    Setup s;
    const QString other = s.f.addChapter("Two", 2);
    const QString a = s.notes.addAnnotation(NodeRef{NodeType::CHAPTER, other}, "chapter note");
    const QString b = s.span(1, 2, "x");
    // Unlike a single node's notes, which come newest first, the manuscript-wide list runs from
    // oldest to newest.
    const auto all = s.notes.getAllAnnotations();
    QCOMPARE(idsOf(all), (QStringList{a, b}));
    QCOMPARE(all[0].nodeType, QStringLiteral("chapter"));
    QCOMPARE(all[0].nodeId, other);
    QCOMPARE(all[1].nodeType, QStringLiteral("scene"));
    QCOMPARE(all[1].nodeId, s.scene);
    // A service bound to another manuscript id sees none of these notes, though the database is
    // the same.
    QVERIFY(AnnotationService(s.f.db, newUuid()).getAllAnnotations().isEmpty());
}

LARKSPAN_TEST_MAIN(TestAnnotations)
#include "tst_annotations.moc"
