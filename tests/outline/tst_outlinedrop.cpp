/*
 * Drops chapters, scenes and sections onto other outline nodes through handleTreeDropMove and
 * checks what the store holds afterwards. Each test builds its own OutlineBook, names a dragged
 * node, a target node and an indicator (above, on or below the target), and reads the result back
 * as titles or by SQL. The return value tells whether the drop was carried out: it is false for a
 * pair of nodes that do not go together and also when the user answers No. Rebuild requests gather
 * in book.rebuilds, and the tests run nextTurns before they look at that list.
 */
#include "outlinefixture.h"
#include "services/structure/outlinedrop.h"

#include <QtTest>

using namespace larkspan;
using Indicator = OutlineDrop::Indicator;

// Table rows name chapters and scenes by index from 0, while expected positions count from 1 as in
// the store. Ids cannot stand in the tables, since they exist only once a test has built its book.
class TestOutlineDrop : public QObject {
    Q_OBJECT
private slots:
    void chapterDrops_data();
    void chapterDrops();
    void sceneDropsOnChapters_data();
    void sceneDropsOnChapters();
    void sectionDrops_data();
    void sectionDrops();
    void refusedDropsRunNoGate_data();
    void refusedDropsRunNoGate();
    void refusedGateReportsNotHandled();
    void sceneDropRenumbersBothChapters();
};

void TestOutlineDrop::chapterDrops_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target"); // -1: the manuscript root
    // Carried as int and cast back in the test, so the enum itself needs no support from the test
    // tables.
    QTest::addColumn<int>("indicator");
    QTest::addColumn<QString>("order");
    // The start is ABCD. Dropped on C, A takes C's old place 3 and gives BCAD; below C it takes
    // place 4 and gives BCDA. D above B takes place 2 and gives ADBC. A drop on the root goes to
    // the end, so B gives ACDB.
    QTest::newRow("A on C") << 0 << 2 << int(Indicator::OnItem) << "BCAD";
    QTest::newRow("A below C") << 0 << 2 << int(Indicator::BelowItem) << "BCDA";
    QTest::newRow("D above B") << 3 << 1 << int(Indicator::AboveItem) << "ADBC";
    QTest::newRow("B on root") << 1 << -1 << int(Indicator::OnItem) << "ACDB";
    QTest::newRow("D above A") << 3 << 0 << int(Indicator::AboveItem) << "DABC";
}

void TestOutlineDrop::chapterDrops() {
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(int, indicator);
    QFETCH(QString, order);
    test::OutlineBook book;
    QStringList ids;
    // Makes chapters titled A to D at positions 1 to 4, so the joined titles spell the order.
    for (int i = 0; i < 4; ++i)
        ids.append(book.chapter(i + 1, QString(QChar(u'A' + i))));
    // The root is told apart first because its row carries -1, which must not be used as an index
    // into ids.
    const bool moved = target < 0
                           ? book.commands.handleTreeDropMove({NodeType::CHAPTER, ids[source]},
                                                              {NodeType::MANUSCRIPT, book.id}, Indicator(indicator))
                           : book.commands.handleTreeDropMove({NodeType::CHAPTER, ids[source]},
                                                              {NodeType::CHAPTER, ids[target]}, Indicator(indicator));
    QVERIFY(moved);
    QCOMPARE(book.chapterTitles().join(QString()), order);
    // Lets queued work run before the rebuilds are read. The list must then hold exactly one entry
    // with the dragged chapter's id, so a second rebuild for the same drop would fail too.
    book.nextTurns();
    QCOMPARE(book.rebuilds, (QList<std::optional<QString>>{ids[source]}));
}

void TestOutlineDrop::sceneDropsOnChapters_data() {
    QTest::addColumn<int>("targetChapter");
    QTest::addColumn<int>("indicator");
    QTest::addColumn<int>("landsInChapter");
    QTest::addColumn<int>("position");
    // The first chapter holds a and b, the second holds c. Above a chapter means the end of the
    // one before it, so above the second lands after a and b at 3. Above the first there is no
    // earlier chapter, and the scene goes to the start of the first. Below a chapter means its
    // start, and on it means its end, after c at 2.
    QTest::newRow("above first chapter") << 0 << int(Indicator::AboveItem) << 0 << 1;
    QTest::newRow("above second chapter") << 1 << int(Indicator::AboveItem) << 0 << 3;
    QTest::newRow("below second chapter") << 1 << int(Indicator::BelowItem) << 1 << 1;
    QTest::newRow("on second chapter") << 1 << int(Indicator::OnItem) << 1 << 2;
}

void TestOutlineDrop::sceneDropsOnChapters() {
    QFETCH(int, targetChapter);
    QFETCH(int, indicator);
    QFETCH(int, landsInChapter);
    QFETCH(int, position);
    test::OutlineBook book;
    const QStringList chapters = {book.chapter(1, QStringLiteral("One")), book.chapter(2, QStringLiteral("Two")),
                                  book.chapter(3, QStringLiteral("Three"))};
    book.scene(chapters[0], 1, QStringLiteral("a"));
    book.scene(chapters[0], 2, QStringLiteral("b"));
    book.scene(chapters[1], 1, QStringLiteral("c"));
    // The dragged scene starts in the third chapter, which is no target in the table, so each row
    // has to change its chapter.
    const QString moving = book.scene(chapters[2], 1, QStringLiteral("moving"));
    book.scene(chapters[2], 2, QStringLiteral("stays"));
    QVERIFY(book.commands.handleTreeDropMove({NodeType::SCENE, moving}, {NodeType::CHAPTER, chapters[targetChapter]},
                                             Indicator(indicator)));
    QCOMPARE(book.value(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {moving}).toString(),
             chapters[landsInChapter]);
    // A title that is not found gives -1 + 1 = 0, which matches no row of the table.
    QCOMPARE(book.sceneTitles(chapters[landsInChapter]).indexOf(QStringLiteral("moving")) + 1, position);
}

void TestOutlineDrop::sectionDrops_data() {
    QTest::addColumn<int>("target"); // 0, 1: scenes; 2: the first section of scene 1
    QTest::addColumn<int>("indicator");
    QTest::addColumn<int>("landsInScene");
    QTest::addColumn<int>("position");
    // The first scene holds x and y; the second holds z, moving and w. Above the second scene
    // means the end of the first, place 3, and above the first scene means its start. On z the
    // section takes z's place, 1.
    QTest::newRow("above second scene") << 1 << int(Indicator::AboveItem) << 0 << 3;
    QTest::newRow("above first scene") << 0 << int(Indicator::AboveItem) << 0 << 1;
    QTest::newRow("on section") << 2 << int(Indicator::OnItem) << 1 << 1;
    // The section already stands second, right below z, so this drop leaves it where it was and
    // must still report success.
    QTest::newRow("below section") << 2 << int(Indicator::BelowItem) << 1 << 2;
}

void TestOutlineDrop::sectionDrops() {
    QFETCH(int, target);
    QFETCH(int, indicator);
    QFETCH(int, landsInScene);
    QFETCH(int, position);
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    const QStringList scenes = {book.scene(chapter, 1, QStringLiteral("s1")), book.scene(chapter, 2, QStringLiteral("s2"))};
    book.section(scenes[0], 1, QStringLiteral("x"));
    book.section(scenes[0], 2, QStringLiteral("y"));
    const QString firstOfSecond = book.section(scenes[1], 1, QStringLiteral("z"));
    const QString moving = book.section(scenes[1], 2, QStringLiteral("moving"));
    book.section(scenes[1], 3, QStringLiteral("w"));
    // Target 2 stands for the section z and is handled first, since scenes has only the indexes 0
    // and 1.
    const bool moved = target == 2
                           ? book.commands.handleTreeDropMove({NodeType::SECTION, moving},
                                                              {NodeType::SECTION, firstOfSecond}, Indicator(indicator))
                           : book.commands.handleTreeDropMove({NodeType::SECTION, moving},
                                                              {NodeType::SCENE, scenes[target]}, Indicator(indicator));
    QVERIFY(moved);
    QCOMPARE(book.value(QStringLiteral("SELECT scene_id FROM sections WHERE id = ?"), {moving}).toString(),
             scenes[landsInScene]);
    // Sorted by the stored position, so the index in the list is the place the section really has
    // among its new siblings.
    const QStringList titles = book.column(
        QStringLiteral("SELECT title FROM sections WHERE scene_id = ? ORDER BY position"), {scenes[landsInScene]});
    QCOMPARE(titles.indexOf(QStringLiteral("moving")) + 1, position);
}

void TestOutlineDrop::refusedDropsRunNoGate_data() {
    // A name is enough here, because the ids each case needs are made inside the test.
    QTest::addColumn<QString>("dropCase");
    QTest::newRow("chapter on scene") << "chapter-scene";
    QTest::newRow("section on chapter") << "section-chapter";
    QTest::newRow("onto itself") << "self";
    QTest::newRow("special chapter dragged") << "special-source";
    QTest::newRow("chapter onto special chapter") << "special-target";
    QTest::newRow("scene on root") << "scene-root";
}

void TestOutlineDrop::refusedDropsRunNoGate() {
    QFETCH(QString, dropCase);
    test::OutlineBook book;
    // With confirmation on, an accepted move would ask first. Without this setting, the empty list
    // of prompts checked below would prove nothing.
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    const QString one = book.chapter(1, QStringLiteral("One"));
    const QString two = book.chapter(2, QStringLiteral("Two"));
    const QString scene = book.scene(one, 1, QStringLiteral("s"));
    const QString section = book.section(scene, 1, QStringLiteral("x"));
    const QString prologue = book.structure.createSpecialChapter(QStringLiteral("prologue"));
    // Starts as true so that only a call that really returned false can pass the check below.
    bool moved = true;
    if (dropCase == QLatin1String("chapter-scene"))
        moved = book.commands.handleTreeDropMove({NodeType::CHAPTER, two}, {NodeType::SCENE, scene}, Indicator::OnItem);
    else if (dropCase == QLatin1String("section-chapter"))
        moved =
            book.commands.handleTreeDropMove({NodeType::SECTION, section}, {NodeType::CHAPTER, two}, Indicator::OnItem);
    else if (dropCase == QLatin1String("self"))
        moved = book.commands.handleTreeDropMove({NodeType::CHAPTER, two}, {NodeType::CHAPTER, two}, Indicator::OnItem);
    else if (dropCase == QLatin1String("special-source"))
        moved = book.commands.handleTreeDropMove({NodeType::CHAPTER, prologue}, {NodeType::CHAPTER, two},
                                                 Indicator::OnItem);
    else if (dropCase == QLatin1String("special-target"))
        moved = book.commands.handleTreeDropMove({NodeType::CHAPTER, one}, {NodeType::CHAPTER, prologue},
                                                 Indicator::AboveItem);
    else
        moved = book.commands.handleTreeDropMove({NodeType::SCENE, scene}, {NodeType::MANUSCRIPT, book.id},
                                                 Indicator::OnItem);
    QVERIFY(!moved);
    // An impossible drop has to be turned down before the gate, or the user would be asked to
    // confirm a move that cannot happen.
    QVERIFY(book.prompts.asked().isEmpty());
    // The prologue is not among these titles; the list holds the two ordinary chapters, still in
    // their first order.
    QCOMPARE(book.chapterTitles(), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
}

void TestOutlineDrop::refusedGateReportsNotHandled() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    const QString a = book.chapter(1, QStringLiteral("A"));
    // A second chapter gives the drop something to change: moving A to the end would turn AB into
    // BA.
    book.chapter(2, QStringLiteral("B"));
    // The answer is queued before the drop, because the prompt comes up inside the call.
    book.prompts.queueAnswer(int(QMessageBox::No));
    QVERIFY(
        !book.commands.handleTreeDropMove({NodeType::CHAPTER, a}, {NodeType::MANUSCRIPT, book.id}, Indicator::OnItem));
    // Exactly one question, so the gate neither was skipped nor asked twice.
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Move Chapter"));
    QCOMPARE(book.prompts.asked()[0].text, QStringLiteral("Move this chapter to the new location?\n\nThis cannot be undone."));
    QCOMPARE(book.chapterTitles().join(QString()), QStringLiteral("AB"));
    // Without running the queued work first, an empty list could just mean that a rebuild had not
    // arrived yet.
    book.nextTurns();
    QVERIFY(book.rebuilds.isEmpty());
}

void TestOutlineDrop::sceneDropRenumbersBothChapters() {
    test::OutlineBook book;
    const QString one = book.chapter(1, QStringLiteral("One"));
    const QString two = book.chapter(2, QStringLiteral("Two"));
    book.scene(one, 1, QStringLiteral("Scene 1"));
    const QString moving = book.scene(one, 2, QStringLiteral("Scene 2"));
    book.scene(one, 3, QStringLiteral("Scene 3"));
    book.scene(two, 1, QStringLiteral("Scene 1"));
    QVERIFY(
        book.commands.handleTreeDropMove({NodeType::SCENE, moving}, {NodeType::CHAPTER, two}, Indicator::BelowItem));
    // "Scene 3" moves up to place 2 and is retitled "Scene 2": a title that only numbers its scene
    // follows the place.
    QCOMPARE(book.sceneTitles(one), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2")}));
    // Below the chapter means its start, so the moved "Scene 2" becomes "Scene 1" and the scene
    // that had that title becomes "Scene 2".
    QCOMPARE(book.sceneTitles(two), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2")}));
    // The titles would read the same if the scene had been put last, so only its stored position
    // proves that it came first.
    QCOMPARE(book.value(QStringLiteral("SELECT position FROM scenes WHERE id = ?"), {moving}).toInt(), 1);
}

LARKSPAN_TEST_MAIN(TestOutlineDrop)
#include "tst_outlinedrop.moc"
