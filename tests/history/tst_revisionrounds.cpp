/*
 * Exercises RevisionRoundService against a database in a temporary home: taking a round copies the
 * status of chapters, scenes and sections, and a comparison sets those copies against the statuses
 * stored now. Each test builds its own Book, adds nodes and statuses by direct SQL, then calls the
 * service on the same handler and checks what it returns or what the tables hold. Nodes have to
 * exist before createRound to be part of the round. Tests that need fixed times override the
 * shared Clock, which is reset after each test.
 */
#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/history/revisionroundservice.h"
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace larkspan;

namespace {

// A fresh manuscript in a temporary home with helpers to add nodes and set
// statuses the way the outline's status commands store them.
struct Book {
    // Members are initialised in this order and destroyed in reverse. The service is built from
    // handler, and id comes from a call on the service, so reordering the declarations would use a
    // member before it is constructed.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"));

    // The title is a QVariant so that a test can pass no title at all, with QVariant(), as well as
    // an empty string. Positions are stored as given, and chapters under different anchors may
    // share one.
    QString chapter(const QVariant &title, int position, const QString &anchor = QStringLiteral("normal")) {
        const QString node = newUuid();
        handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) "
                                       "VALUES (?, ?, ?, ?, ?)"),
                        {node, id, title, position, anchor});
        return node;
    }
    QString scene(const QString &chapterId, const QVariant &title, int position) {
        const QString node = newUuid();
        handler.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, ?, ?)"),
                        {node, chapterId, title, position});
        return node;
    }
    QString section(const QString &sceneId, const QVariant &title, int position) {
        const QString node = newUuid();
        handler.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES (?, ?, ?, ?)"),
                        {node, sceneId, title, position});
        return node;
    }
    // Expects "chapter", "scene" or "section". For "scene" the row goes to scene_settings, with
    // the node in scene_id and the key "scene_status".
    void setStatus(const QString &type, const QString &node, const QString &status) {
        // A table name cannot be a bound parameter, so it is spliced in from three fixed words;
        // arg() fills both %1 places at once. The row id is new on each call, so replacing an
        // earlier status rests on the table's own uniqueness rule and not on the id.
        handler.execute(QStringLiteral("INSERT OR REPLACE INTO %1_settings (id, %1_id, key, value) VALUES (?, ?, ?, ?)")
                            .arg(type == QLatin1String("chapter") ? "chapter" : type == QLatin1String("scene") ? "scene" : "section"),
                        {newUuidHex(), node, type + QStringLiteral("_status"), status});
    }
    // Returns qlonglong, which is why the expected counts carry an LL suffix: QCOMPARE wants the
    // same type on both sides.
    qlonglong count(const QString &sql, const QVariantList &params = {}) { return handler.execute(sql, params).scalar().toLongLong(); }
};

} // namespace

// The class is declared in a .cpp file, so the .moc file generated for Q_OBJECT has to be included
// at the end of this file.
class TestRevisionRounds : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, even when a check has failed
    // and returned early. Without it a fixed time would leak into the next test, and the override
    // in roundsNewestFirst would outlive the local variable it refers to.
    void cleanup() { Clock::clearOverride(); }
    void roundSnapshotsEveryStatus();
    void statusMoves_data();
    void statusMoves();
    void nodesCreatedAndDeletedAfterTheRound();
    void labelsAndReadingOrder();
    void roundsNewestFirst();
    void failedRoundLeavesNothing();
    void deletingRemovesSnapshotRows();
};

void TestRevisionRounds::roundSnapshotsEveryStatus() {
    Book book;
    const QString front = book.chapter("Prologue", 1, "front");
    const QString one = book.chapter("One", 1);
    const QString scene = book.scene(one, "Harbour", 1);
    const QString plain = book.scene(one, "Road", 2);
    const QString section = book.section(scene, "Dawn", 1);
    book.setStatus("chapter", front, "final");
    book.setStatus("section", section, "revised");
    book.setStatus("scene", plain, "not-a-status");

    // The 123 milliseconds make the stored precision visible: createdAt has to end in ".123000",
    // six fractional digits.
    Clock::setOverride([] { return QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5, 123)); });
    RevisionRoundService service(book.handler);
    const QString round = service.createRound(book.id, QStringLiteral("  Second pass  "));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(round).hasMatch());

    const auto rounds = service.getRounds(book.id);
    QCOMPARE(rounds.size(), 1);
    QCOMPARE(rounds[0].id, round);
    // The surrounding spaces are expected back, so the service must not trim the name.
    QCOMPARE(rounds[0].name, QStringLiteral("  Second pass  "));
    QCOMPARE(rounds[0].createdAt, QStringLiteral("2025-03-01T09:30:05.123000"));

    QMap<QString, QString> stored;
    for (const Row &row : book.handler.execute(
             QStringLiteral("SELECT node_type, node_id, status, length(id) FROM revision_round_nodes WHERE round_id = ?"), {round})) {
        // The key joins node type and id, so a status filed under the wrong type is missed by the
        // lookups below.
        stored.insert(row[0].toString() + ":" + row[1].toString(), row[2].toString());
        QCOMPARE(row[3].toInt(), 32);
    }
    // Two chapters, two scenes and one section.
    QCOMPARE(stored.size(), 5);
    QCOMPARE(stored.value("chapter:" + front), QStringLiteral("final"));
    QCOMPARE(stored.value("chapter:" + one), QStringLiteral("todo"));
    QCOMPARE(stored.value("scene:" + scene), QStringLiteral("todo"));
    QCOMPARE(stored.value("scene:" + plain), QStringLiteral("not-a-status")); // copied without validation
    QCOMPARE(stored.value("section:" + section), QStringLiteral("revised"));
}

// "before" and "after" are the stored words around the round, "then" and "now" what the comparison
// must report. The last two columns count nodes, not steps: draft to final skips a status and is
// still one move forward.
void TestRevisionRounds::statusMoves_data() {
    QTest::addColumn<QString>("before"); // empty: no status row
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("forward");
    QTest::addColumn<int>("backward");
    QTest::newRow("no row to draft") << "" << "draft" << "todo" << "draft" << 1 << 0;
    QTest::newRow("final back to revised") << "final" << "revised" << "final" << "revised" << 0 << 1;
    QTest::newRow("unknown word equals todo") << "wip" << "todo" << "wip" << "todo" << 0 << 0;
    QTest::newRow("todo to unknown word") << "todo" << "wip" << "todo" << "wip" << 0 << 0;
    QTest::newRow("draft to final") << "draft" << "final" << "draft" << "final" << 1 << 0;
    QTest::newRow("unchanged") << "revised" << "revised" << "revised" << "revised" << 0 << 0;
}

void TestRevisionRounds::statusMoves() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, then);
    QFETCH(QString, now);
    QFETCH(int, forward);
    QFETCH(int, backward);
    Book book;
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Harbour", 1);
    // With an empty "before" no row is written at all, which differs from storing an empty status.
    if (!before.isEmpty())
        book.setStatus("scene", scene, before);
    RevisionRoundService service(book.handler);
    const QString round = service.createRound(book.id, QStringLiteral("R1"));
    book.setStatus("scene", scene, after);

    // The book has two nodes, chapter and scene, so the unchanged count is 2 less the moves: "no
    // row to draft" gives forward 1, backward 0, unchanged 1.
    const RoundComparison result = service.compareToRound(book.id, round);
    QCOMPARE(result.chapters.size(), 1);
    // This refers into result, which therefore has to stay alive for the checks that follow.
    const RoundSceneEntry &entry = result.chapters[0].scenes.at(0);
    QCOMPARE(entry.sceneId, scene);
    QCOMPARE(entry.then, then);
    QCOMPARE(entry.now, now);
    // The chapter stayed "todo" throughout and counts as unchanged.
    QCOMPARE(result.summary, (RoundSummary{forward, backward, 2 - forward - backward}));
}

void TestRevisionRounds::nodesCreatedAndDeletedAfterTheRound() {
    Book book;
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Harbour", 1);
    const QString doomed = book.section(scene, "Dusk", 1);
    const QString kept = book.section(scene, "Dawn", 2);
    book.setStatus("section", doomed, "final");
    book.setStatus("section", kept, "draft");
    RevisionRoundService service(book.handler);
    const QString round = service.createRound(book.id, QStringLiteral("R1"));

    // Deleted directly in the table after the round, so the round holds a status for a node that
    // the manuscript no longer has.
    book.handler.execute(QStringLiteral("DELETE FROM sections WHERE id = ?"), {doomed});
    const QString later = book.scene(chapter, "New scene", 2);
    book.setStatus("scene", later, "draft");

    const RoundComparison result = service.compareToRound(book.id, round);
    const auto &scenes = result.chapters[0].scenes;
    QCOMPARE(scenes.size(), 2);
    QCOMPARE(scenes[0].sections.size(), 1);
    QCOMPARE(scenes[0].sections[0].sectionId, kept);
    QCOMPARE(scenes[0].sections[0].then, QStringLiteral("draft"));
    QCOMPARE(scenes[1].sceneId, later);
    QCOMPARE(scenes[1].then, QStringLiteral("todo"));
    QCOMPARE(scenes[1].now, QStringLiteral("draft"));
    // chapter, first scene, kept section unchanged; the new scene forward; the deleted section not counted.
    QCOMPARE(result.summary, (RoundSummary{1, 0, 3}));
    // Neither deleting the section nor comparing removes its row from the round.
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_round_nodes WHERE node_id = ?"), {doomed}), 1LL);

    // A round id without rows compares every node with "todo".
    const RoundComparison none = service.compareToRound(book.id, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(none.summary, (RoundSummary{2, 0, 2}));
}

void TestRevisionRounds::labelsAndReadingOrder() {
    Book book;
    // Created out of order on purpose. Three of the chapters share position 1, so the expected
    // order can only come from sorting by anchor first (front, normal, back) and by position
    // within it.
    const QString back = book.chapter("Epilogue", 1, "back");
    const QString two = book.chapter(QVariant(), 2);
    const QString one = book.chapter("", 1);
    const QString front = book.chapter("Prologue", 1, "front");
    const QString sceneB = book.scene(one, "Second", 2);
    const QString sceneA = book.scene(one, QVariant(), 1);
    book.section(sceneA, "", 1);
    RevisionRoundService service(book.handler);
    // The inner createRound runs first, as its result is an argument of the comparison. No status
    // differs; only labels and order matter here.
    const RoundComparison result = service.compareToRound(book.id, service.createRound(book.id, QStringLiteral("R")));
    QStringList chapters;
    for (const auto &c : result.chapters)
        chapters << c.chapterId;
    QCOMPARE(chapters, (QStringList{front, one, two, back}));
    // The chapter with an empty title and the one with no title get the same placeholder, and
    // scenes and sections follow the same rule with their own word.
    QCOMPARE(result.chapters[1].label, QStringLiteral("Untitled Chapter"));
    QCOMPARE(result.chapters[2].label, QStringLiteral("Untitled Chapter"));
    QCOMPARE(result.chapters[1].scenes[0].sceneId, sceneA);
    QCOMPARE(result.chapters[1].scenes[0].label, QStringLiteral("Untitled Scene"));
    QCOMPARE(result.chapters[1].scenes[0].sections[0].label, QStringLiteral("Untitled Section"));
    QCOMPARE(result.chapters[1].scenes[1].sceneId, sceneB);
    QCOMPARE(result.chapters[1].scenes[1].label, QStringLiteral("Second"));
}

void TestRevisionRounds::roundsNewestFirst() {
    Book book;
    RevisionRoundService service(book.handler);
    QDateTime when(QDate(2025, 3, 1), QTime(9, 0, 0));
    // Captures by reference, so changing "when" below moves the clock without a new override.
    Clock::setOverride([&] { return when; });
    const QString first = service.createRound(book.id, QStringLiteral("First"));
    // The second and third rounds are both created at 09:01:00. Their times tie, so the order has
    // to come from something that records creation order.
    when = when.addSecs(60);
    const QString second = service.createRound(book.id, QStringLiteral("Second"));
    // Within one tick of the clock the later round still lists first.
    const QString third = service.createRound(book.id, QStringLiteral("Third"));
    QStringList ids;
    for (const auto &r : service.getRounds(book.id))
        ids << r.id;
    QCOMPARE(ids, (QStringList{third, second, first}));
    // An unknown manuscript gives an empty list, not an error.
    QVERIFY(service.getRounds(newUuid()).isEmpty());
}

void TestRevisionRounds::failedRoundLeavesNothing() {
    Book book;
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Harbour", 1);
    book.section(scene, "Dawn", 1);
    // The write of the section's snapshot row fails, after the round row and
    // the chapter and scene rows were written.
    book.handler.execute(QStringLiteral(
        "CREATE TEMP TRIGGER fail_sections BEFORE INSERT ON revision_round_nodes WHEN NEW.node_type = 'section' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    // The trigger is temporary, so it exists only on the connection that created it; the test
    // relies on the service writing through that same handler.
    RevisionRoundService service(book.handler);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, service.createRound(book.id, QStringLiteral("Broken")));
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. The round,
    // chapter and scene rows written before it vanish only if the service rolls back, and the
    // inTransaction check confirms that it did not leave the transaction open.
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_rounds")), 0LL);
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_round_nodes")), 0LL);
    QVERIFY(!book.handler.requireConnection().inTransaction());

    book.handler.execute(QStringLiteral("DROP TRIGGER fail_sections"));
    // A successful round on the same connection shows that the failure left it usable; the three
    // rows are chapter, scene and section.
    service.createRound(book.id, QStringLiteral("Works"));
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_round_nodes")), 3LL);
}

void TestRevisionRounds::deletingRemovesSnapshotRows() {
    Book book;
    const QString chapter = book.chapter("One", 1);
    book.scene(chapter, "Harbour", 1);
    RevisionRoundService service(book.handler);
    const QString keep = service.createRound(book.id, QStringLiteral("Keep"));
    const QString drop = service.createRound(book.id, QStringLiteral("Drop"));
    service.deleteRound(drop);
    QCOMPARE(service.getRounds(book.id).size(), 1);
    QCOMPARE(service.getRounds(book.id)[0].id, keep);
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_round_nodes WHERE round_id = ?"), {drop}), 0LL);
    // The surviving round keeps both its rows, chapter and scene, so the deletion is limited to
    // one round id.
    QCOMPARE(book.count(QStringLiteral("SELECT count(*) FROM revision_round_nodes WHERE round_id = ?"), {keep}), 2LL);
    service.deleteRound(drop); // already gone: nothing happens
}

LARKSPAN_TEST_MAIN(TestRevisionRounds)
#include "tst_revisionrounds.moc"
