/*
 * Tests the story time service straight against a database, with no window. Each test builds a
 * fresh StoreFixture, adds chapters, scenes and sections, writes through TimelineService and reads
 * the records or the leaf list back. Story time hangs on leaves, the nodes without children, so
 * several tests turn a leaf into a parent and check that listing and renumbering pass it over. A
 * record is found by node type and id together.
 */
#include "images/storefixture.h"
#include "services/structure/structureservice.h"
#include "services/planning/timelineservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

using Mapping = QMap<qint64, qint64>;
// The macro can't take a type with a comma in it, so the map goes in under its alias.
Q_DECLARE_METATYPE(Mapping)

class TestTimeline : public QObject {
    Q_OBJECT
private slots:
    void getWithoutRow();
    void saveCleansAndOverwrites();
    void partialUpdatesKeepTheRest();
    void renumberRule_data();
    void renumberRule();
    void renumberManuscript();
    void leavesInReadingOrder();
    void leafTest();
    void suggestedOrdinal();
    void threadsAndClear();
};

void TestTimeline::getWithoutRow() {
    StoreFixture f;
    TimelineService timeline(f.db);
    // An id the store has never seen gives a record with every field null, not an error.
    const TimelineRecord r = timeline.get(NodeRef{NodeType::SCENE, newUuid()});
    QVERIFY(!r.ordinal && !r.storyDate && !r.storyTime && !r.thread && !r.notes);
}

void TestTimeline::saveCleansAndOverwrites() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString scene = f.addScene(f.addChapter("One", 1), "S", 1);
    // The arguments are ordinal, date, time, thread and notes. Outer blanks are cut, and a text
    // with nothing left, such as "  " or "", becomes null.
    timeline.save(NodeRef{NodeType::SCENE, scene}, 10, QString("  "), QString(" dawn\t"), QString(" Mars "),
                  QString(""));
    TimelineRecord r = timeline.get(NodeRef{NodeType::SCENE, scene});
    QCOMPARE(r.ordinal, std::optional<qint64>(10));
    QVERIFY(!r.storyDate.has_value());
    QCOMPARE(r.storyTime, std::optional<QString>("dawn"));
    QCOMPARE(r.thread, std::optional<QString>("Mars"));
    QVERIFY(!r.notes.has_value());

    // save() replaces the whole record: the nulls given for time and thread wipe "dawn" and
    // "Mars". To change some fields and keep the rest, setPlacement() or setOrdinal() is the call
    // to use.
    timeline.save(NodeRef{NodeType::SCENE, scene}, 40, QString("Day 3"), std::nullopt, std::nullopt, QString("n"));
    r = timeline.get(NodeRef{NodeType::SCENE, scene});
    QCOMPARE(r.ordinal, std::optional<qint64>(40));
    QCOMPARE(r.storyDate, std::optional<QString>("Day 3"));
    QVERIFY(!r.storyTime.has_value());
    QVERIFY(!r.thread.has_value());
    QCOMPARE(r.notes, std::optional<QString>("n"));
    // The second save updated the row of the first instead of adding another.
    QCOMPARE(f.db.execute("SELECT COUNT(*) FROM node_timeline").scalar().toInt(), 1);
    // The same id under another type word is another row.
    QVERIFY(!timeline.get(NodeRef{NodeType::CHAPTER, scene}).ordinal.has_value());
}

void TestTimeline::partialUpdatesKeepTheRest() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString chapter = f.addChapter("One", 1);
    timeline.save(NodeRef{NodeType::CHAPTER, chapter}, 20, QString("Spring"), QString("noon"), QString("B"),
                  QString("notes"));
    // setPlacement() writes ordinal and thread and leaves date, time and notes as they were.
    timeline.setPlacement(NodeRef{NodeType::CHAPTER, chapter}, 30, QString("C"));
    TimelineRecord r = timeline.get(NodeRef{NodeType::CHAPTER, chapter});
    QCOMPARE(r.ordinal, std::optional<qint64>(30));
    QCOMPARE(r.thread, std::optional<QString>("C"));
    QCOMPARE(r.storyDate, std::optional<QString>("Spring"));
    QCOMPARE(r.storyTime, std::optional<QString>("noon"));
    QCOMPARE(r.notes, std::optional<QString>("notes"));

    // A null ordinal takes the node off the timeline but keeps its row, so the thread is still
    // there when it is placed again.
    timeline.setOrdinal(NodeRef{NodeType::CHAPTER, chapter}, std::nullopt);
    r = timeline.get(NodeRef{NodeType::CHAPTER, chapter});
    QVERIFY(!r.ordinal.has_value());
    QCOMPARE(r.thread, std::optional<QString>("C"));
    QCOMPARE(r.storyDate, std::optional<QString>("Spring"));
    const auto leaves = timeline.getAllForManuscript(f.manuscriptId);
    QCOMPARE(leaves.size(), 1);
    QVERIFY(!leaves.first().effectiveOrdinal.has_value()); // now in the unplaced list
    QCOMPARE(leaves.first().thread, std::optional<QString>("C"));

    const QString fresh = f.addChapter("Two", 2);
    timeline.setOrdinal(NodeRef{NodeType::CHAPTER, fresh},
                        50); // a node without a row gets one
    QCOMPARE(timeline.get(NodeRef{NodeType::CHAPTER, fresh}).ordinal, std::optional<qint64>(50));
}

void TestTimeline::renumberRule_data() {
    QTest::addColumn<QList<qint64>>("ordinals");
    QTest::addColumn<QList<qint64>>("renumbered");
    // Each value is rounded to the nearest ten, then raised to at least ten above the one before.
    // 5 gives 10; 7 would also give 10 and becomes 20; 54 gives 50 and 55 gives 60.
    QTest::newRow("round down then compact") << QList<qint64>{5, 7, 54, 55} << QList<qint64>{10, 20, 50, 60};
    QTest::newRow("already tidy") << QList<qint64>{10, 20, 30} << QList<qint64>{10, 20, 30};
    // 24 rounds to 20, which is taken, so it gets 30 and pushes 28, 30 and 40 on to 40, 50 and 60.
    // The run ends at the gap: 100 stays 100.
    QTest::newRow("gaps and runs") << QList<qint64>{10, 20, 24, 28, 30, 40, 100, 110, 112, 116}
                                   << QList<qint64>{10, 20, 30, 40, 50, 60, 100, 110, 120, 130};
    QTest::newRow("half rounds up") << QList<qint64>{45} << QList<qint64>{50};
    // Results start at 10, so -30 becomes 10 and 0 follows with 20.
    QTest::newRow("zero and negatives compact") << QList<qint64>{-30, 0} << QList<qint64>{10, 20};
    QTest::newRow("empty") << QList<qint64>{} << QList<qint64>{};
}

void TestTimeline::renumberRule() {
    QFETCH(QList<qint64>, ordinals);
    QFETCH(QList<qint64>, renumbered);
    Mapping expected;
    for (qsizetype i = 0; i < ordinals.size(); ++i)
        expected.insert(ordinals[i], renumbered[i]);
    QList<qint64> shuffled = ordinals;
    // Handing the values over in reverse shows that the rule sorts them itself and doesn't rely on
    // the caller's order.
    std::reverse(shuffled.begin(), shuffled.end());
    QCOMPARE(computeAutoRenumber(shuffled), expected);
}

void TestTimeline::renumberManuscript() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString chapter = f.addChapter("One", 1);
    QStringList scenes;
    for (int i = 1; i <= 5; ++i)
        scenes << f.addScene(chapter, QString("S%1").arg(i), i);
    // Two scenes share 30 on purpose: equal ordinals mean the same moment and must stay equal
    // after renumbering.
    const QList<qint64> ordinals{30, 24, 30, 10, 20};
    for (int i = 0; i < 5; ++i)
        timeline.save(NodeRef{NodeType::SCENE, scenes[i]}, ordinals[i], std::nullopt, std::nullopt,
                      QString("T%1").arg(i), std::nullopt);
    // A scene that later got sections is no leaf: its row is left alone.
    const QString parent = f.addScene(chapter, "Parent", 6);
    f.addSection(parent, "x", 1);
    // If this 7 were counted it would take 10 and push the other values to 20, 30, 40 and 50, so
    // the mapping below would show it.
    timeline.save(NodeRef{NodeType::SCENE, parent}, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt);

    const Mapping mapping = timeline.autoRenumber(f.manuscriptId);
    // The mapping runs from old to new ordinal, one entry for each distinct value, and includes
    // those that don't change, such as 10 to 10.
    QCOMPARE(mapping, (Mapping{{10, 10}, {20, 20}, {24, 30}, {30, 40}}));
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, scenes[0]}).ordinal, std::optional<qint64>(40));
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, scenes[1]}).ordinal, std::optional<qint64>(30));
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, scenes[2]}).ordinal, std::optional<qint64>(40));
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, scenes[3]}).ordinal, std::optional<qint64>(10));
    // Renumbering touches the ordinal and leaves the thread alone.
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, scenes[1]}).thread, std::optional<QString>("T1"));
    QCOMPARE(timeline.get(NodeRef{NodeType::SCENE, parent}).ordinal, std::optional<qint64>(7));
}

void TestTimeline::leavesInReadingOrder() {
    StoreFixture f;
    StructureService structure(f.db, f.manuscriptId);
    TimelineService timeline(f.db);
    const QString chapter = structure.createChapter(QString("Middle")).first();
    // The returned list holds the new scene last, also when the chapter already has one.
    const QString scene1 = structure.createScene(chapter, QString("Scene 1")).last();
    const QString scene2 = structure.createScene(chapter, QString("Scene 2")).last();
    const QString section1 = structure.createSection(scene2, QString("Section 1")).last();
    const QString section2 = structure.createSection(scene2, QString("Section 2")).last();
    // Special chapters made last still list at their ends of the book.
    const QString epilogue = structure.createSpecialChapter("epilogue");
    const QString prologue = structure.createSpecialChapter("prologue");
    // One leaf gets a story time; the others have to be listed without a row of their own.
    timeline.save(NodeRef{NodeType::SECTION, section2}, 15, QString("Day 1"), std::nullopt, std::nullopt, std::nullopt);

    const auto leaves = timeline.getAllForManuscript(f.manuscriptId);
    QStringList ids, types;
    for (const auto &leaf : leaves) {
        ids << leaf.node.nodeId;
        types << toString(leaf.node.nodeType);
    }
    // The chapter "Middle" and Scene 2 are missing because they have children; the two sections
    // stand in Scene 2's place.
    QCOMPARE(ids, (QStringList{prologue, scene1, section1, section2, epilogue}));
    QCOMPARE(types, (QStringList{"chapter", "scene", "section", "section", "chapter"}));

    const TimelineLeafRow &pro = leaves[0];
    QCOMPARE(pro.chapterId, prologue);
    // The anchor order sorts before the position: 0 for the prologue, 1 for ordinary chapters and
    // 2 for the epilogue.
    QCOMPARE(pro.chapterAnchorOrder, 0);
    QCOMPARE(pro.chapterSpecialType, std::optional<QString>("prologue"));
    QVERIFY(!pro.sceneId.has_value() && !pro.scenePos.has_value());
    // A chapter that is itself the leaf has no scene, and its own position is the chapter's.
    QCOMPARE(pro.nodePos, pro.chapterPos);

    const TimelineLeafRow &s1 = leaves[1];
    QCOMPARE(s1.title, std::optional<QString>("Scene 1"));
    QCOMPARE(s1.chapterId, chapter);
    QCOMPARE(s1.chapterTitle, std::optional<QString>("Middle"));
    // For a scene leaf the scene id is its own id; for a section leaf, further down, it is the
    // parent scene's.
    QCOMPARE(s1.sceneId, std::optional<QString>(scene1));
    QCOMPARE(s1.chapterAnchorOrder, 1);
    QVERIFY(!s1.chapterSpecialType.has_value());

    const TimelineLeafRow &sec2 = leaves[3];
    QCOMPARE(sec2.sceneId, std::optional<QString>(scene2));
    QCOMPARE(sec2.sceneTitle, std::optional<QString>("Scene 2"));
    QCOMPARE(sec2.ordinal, std::optional<qint64>(15));
    QCOMPARE(sec2.effectiveOrdinal, std::optional<qint64>(15));
    QCOMPARE(sec2.storyDate, std::optional<QString>("Day 1"));
    QVERIFY(sec2.nodePos > leaves[2].nodePos);
    QCOMPARE(leaves[4].chapterAnchorOrder, 2);
}

void TestTimeline::leafTest() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString chapter = f.addChapter("One", 1);
    const QString scene = f.addScene(chapter, "S", 1);
    const QString lone = f.addChapter("Two", 2);
    QVERIFY(!timeline.isLeafNode(NodeRef{NodeType::MANUSCRIPT, f.manuscriptId}));
    QVERIFY(!timeline.isLeafNode(NodeRef{NodeType::CHAPTER, chapter}));
    // A chapter without scenes is a leaf, while the one above it stopped being one when it got a
    // scene.
    QVERIFY(timeline.isLeafNode(NodeRef{NodeType::CHAPTER, lone}));
    QVERIFY(timeline.isLeafNode(NodeRef{NodeType::SCENE, scene}));
    // One section is enough to turn the scene from a leaf into a parent, and the answer changes at
    // once.
    f.addSection(scene, "x", 1);
    QVERIFY(!timeline.isLeafNode(NodeRef{NodeType::SCENE, scene}));
    // The test looks for children, not for the node itself, so an id that isn't in the store
    // counts as a leaf.
    QVERIFY(timeline.isLeafNode(NodeRef{NodeType::SECTION, newUuid()}));
    QVERIFY(timeline.isLeafNode(NodeRef{NodeType::SCENE, newUuid()}));
    // Type words are matched by case: "Scene" with a capital yields no type.
    QVERIFY(!nodeTypeFromString("Scene"));
}

void TestTimeline::suggestedOrdinal() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString a = f.addChapter("A", 1);
    const QString b = f.addChapter("B", 2);
    QCOMPARE(timeline.getSuggestedOrdinal(f.manuscriptId), 10);
    timeline.setOrdinal(NodeRef{NodeType::CHAPTER, a}, 10);
    timeline.setOrdinal(NodeRef{NodeType::CHAPTER, b}, 25);
    // The next multiple of ten above the highest ordinal: 25 gives 30.
    QCOMPARE(timeline.getSuggestedOrdinal(f.manuscriptId), 30);
    timeline.setOrdinal(NodeRef{NodeType::CHAPTER, b}, 30);
    // The suggestion is strictly higher, so from 30 it goes on to 40 and doesn't offer 30 again.
    QCOMPARE(timeline.getSuggestedOrdinal(f.manuscriptId), 40);
}

void TestTimeline::threadsAndClear() {
    StoreFixture f;
    TimelineService timeline(f.db);
    const QString a = f.addChapter("A", 1);
    const QString b = f.addChapter("B", 2);
    const QString c = f.addChapter("C", 3);
    timeline.setPlacement(NodeRef{NodeType::CHAPTER, a}, 10, QString("Venus"));
    timeline.setPlacement(NodeRef{NodeType::CHAPTER, b}, 20, QString("Mars"));
    timeline.setPlacement(NodeRef{NodeType::CHAPTER, c}, 30, QString("Mars"));
    timeline.setPlacement(NodeRef{NodeType::CHAPTER, newUuid()}, 40,
                          QString("Elsewhere")); // not this manuscript's node
    // Names come sorted and without repeats: Mars is listed once for its two chapters and ahead of
    // Venus, which was stored first.
    QCOMPARE(timeline.getThreads(f.manuscriptId), (QStringList{"Mars", "Venus"}));
    timeline.clear(NodeRef{NodeType::CHAPTER, a});
    QVERIFY(!timeline.get(NodeRef{NodeType::CHAPTER, a}).ordinal.has_value());
    // The cleared chapter was the last one in Venus, so that thread is gone from the list. Threads
    // exist only through the nodes that name them.
    QCOMPARE(timeline.getThreads(f.manuscriptId), QStringList{"Mars"});
}

LARKSPAN_TEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
