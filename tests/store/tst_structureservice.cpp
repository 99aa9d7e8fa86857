/*
 * Runs StructureService against a real project database and checks how it creates, splits, moves,
 * rolls up and deletes nodes in the tree of manuscript, chapters, scenes and sections. A test
 * builds a Book, lays out rows with plain inserts, calls the service through book.structure and
 * reads the tables back with SQL. The rule behind many cases is that prose sits in the leaves: a
 * node that gains children gives up its content, and a node left with one child by a delete or a
 * move takes that child's text back. Refusals are compared by exact message, often with a check
 * that no row was written. Temporary triggers make a write fail midway, to show that the whole
 * operation is undone.
 */
#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// The blank paragraph expected between two pieces of prose when children are folded into their
// parent. Content is compared as plain strings, so this has to match the service's separator
// character for character, down to the style attribute and the br inside.
const QString kSep = QStringLiteral("<p style=\"-qt-paragraph-type:empty;\"><br/></p>");

// A freshly created manuscript with a structure service pointed at it. The
// tree is laid out with plain inserts so every position is exactly as the
// case needs it.
struct Book {
    // The order of these members matters, because C++ initialises them as declared: the database
    // needs the path of the temporary home, the manuscript service needs the database, the id
    // comes from that service, and the structure service needs both database and id. Destruction
    // runs the other way, so the database goes before the home that holds it.
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    StructureService structure{db, id};

    // Returns a QVariant and not a string, so that a test can tell a NULL column from one holding
    // text.
    QVariant value(const QString &sql, const QVariantList &params = {}) { return db.execute(sql, params).scalar(); }
    int count(const QString &sql, const QVariantList &params = {}) { return value(sql, params).toInt(); }
    // The table name is put into the text with arg() because an SQL placeholder can stand for a
    // value but not for an identifier. The id is still bound as a parameter. The same holds for
    // position() and exists() below.
    QVariant content(const QString &table, const QString &nodeId) {
        return value(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {nodeId});
    }
    int position(const QString &table, const QString &nodeId) {
        return value(QStringLiteral("SELECT position FROM %1 WHERE id = ?").arg(table), {nodeId}).toInt();
    }
    bool exists(const QString &table, const QString &nodeId) {
        return count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ?").arg(table), {nodeId}) == 1;
    }
    // SQLite's total_changes() counts the rows inserted, updated or deleted through this
    // connection since it was opened, and a rollback does not wind it back. Equal readings before
    // and after a call therefore mean that the service changed no row at all, not merely that it
    // undid its changes. It works here because the service shares this connection.
    int changesSoFar() { return value(QStringLiteral("SELECT total_changes()")).toInt(); }

    void setManuscriptContent(const QVariant &content) {
        db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {content, id});
    }
    // Writes the position as given, without shifting or checking neighbours, so front, normal and
    // back chapters can share a number. The defaults give a normal chapter with NULL content and
    // NULL special type; front and back matter need both the anchor and the type passed in.
    QString chapter(int position, const QVariant &content = {}, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &special = {}) {
        const QString nodeId = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {nodeId, id, QStringLiteral("Ch %1").arg(position), content, position, anchor, special});
        return nodeId;
    }
    // The title is built from the position, so a scene at position 1 is called "Scene 1". The last
    // test in the file reads that title back, so a change of wording here has to be made there
    // too.
    QString scene(const QString &chapterId, int position, const QVariant &content = {}) {
        const QString nodeId = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                   {nodeId, chapterId, QStringLiteral("Scene %1").arg(position), content, position});
        return nodeId;
    }
    QString section(const QString &sceneId, int position, const QVariant &content = {}) {
        const QString nodeId = newUuid();
        db.execute(
            QStringLiteral("INSERT INTO sections (id, scene_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
            {nodeId, sceneId, QStringLiteral("Section %1").arg(position), content, position});
        return nodeId;
    }
    // Hangs a note on a node, named by the pair of type and id. The anchor is always 3 to 7, which
    // lets a test see whether the start offset was left alone when the note was moved to another
    // node.
    QString annotate(const QString &nodeType, const QString &nodeId) {
        const QString noteId = newUuid();
        db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at, "
                                  "anchor_start, anchor_end) VALUES (?, ?, ?, ?, 'note', '2026-01-01T00:00:00+00:00', "
                                  "3, 7)"),
                   {noteId, id, nodeType, nodeId});
        return noteId;
    }
    // Gives the node a row in node_timeline, so that tests can check whether the row stays with a
    // surviving node or goes away with a removed one.
    void place(const QString &nodeType, const QString &nodeId) {
        db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, ?, 1)"),
                   {nodeId, nodeType});
    }
    // Packs type, id and start offset into one string, such as "scene:<id>@3", so that a single
    // comparison covers all three. A note that no longer exists gives a null string: value(0) on
    // an empty list returns a default Row, where indexing the list would be out of bounds.
    QString annotationNode(const QString &noteId) {
        const Row row = db.execute(QStringLiteral("SELECT node_type, node_id, anchor_start FROM annotations WHERE id = ?"),
                                   {noteId})
                            .rows()
                            .value(0);
        return row.isEmpty() ? QString()
                             : row.value(0).toString() + QLatin1Char(':') + row.value(1).toString()
                                   + QLatin1Char('@') + row.value(2).toString();
    }
    int timelineRows(const QString &nodeId) {
        return count(QStringLiteral("SELECT COUNT(*) FROM node_timeline WHERE node_id = ?"), {nodeId});
    }
};

// Runs the work and returns the message of the InvalidValue it throws. NotFound is a kind of
// InvalidValue, so its message is caught here as well. Any other exception passes through and
// fails the test. When nothing is thrown, the marker text makes the comparison fail with a
// readable result instead of an empty string.
template <typename F>
QString refusal(F &&work) {
    try {
        work();
    } catch (const InvalidValue &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// QtTest calls the private slots as test cases, and a slot ending in _data supplies the rows for
// the slot of the same name without that ending. The class holds no state: tests that need a
// database build their own Book, so they do not depend on the order in which they run. A new test
// has to be declared here to be run.
class TestStructureService : public QObject {
    Q_OBJECT
private slots:
    void nodeLevelsMatchTheSchema();
    void firstChildTakesParentProse_data();
    void firstChildTakesParentProse();
    void createdChildPositions();
    void createSceneRefusedInSpecialChapter();
    void createOnMissingParentWritesNothing();
    void failedTwoChildCreationLeavesProse();
    void addSiblingAfterShiftsLaterSiblingsOnly();
    void addSiblingAfterRefusals_data();
    void addSiblingAfterRefusals();
    void splitToChildren();
    void splitToChildrenRefusals();
    void splitToSiblingLeavesFrontAndBackMatter();
    void splitToSiblingOfScene();
    void splitToSiblingRefusals_data();
    void splitToSiblingRefusals();

    void normaliseFragment_data();
    void normaliseFragment();
    void rollUpJoinsChildrenAndMovesAnnotations();
    void rollUpRefusals();
    void deletingOneOfTwoScenesCollapses();
    void deletingOneOfThreeScenesKeepsTheRest();
    void deletingOnlySceneLeavesEmptyLeaf();
    void deletingChapterFoldsLastIntoManuscript();
    void deletingSpecialChapterNeverFolds();
    void purgeToleratesMissingTable();
    void moveWithinParent_data();
    void moveWithinParent();
    void moveToOwnPlaceWritesNothing();
    void moveChapterAmongNormalChaptersOnly();
    void moveIntoChapterHoldingProseSplitsAndCollapses();
    void moveIntoEmptyChapter();
    void moveSectionAcrossScenes();
    void moveRefusals_data();
    void moveRefusals();
    void failureRollsBackWholeMove();
    void missingNodesRaiseNotFound();
    void failedAnnotationMoveKeepsEveryAnnotation_data();
    void failedAnnotationMoveKeepsEveryAnnotation();
    void movePlaceCountsMovableSiblings();
    void moveTargetsListOtherParentsInReadingOrder();
};

// ---- the level table ---------------------------------------------------------

void TestStructureService::nodeLevelsMatchTheSchema() {
    Book book;
    const auto columnsOf = [&](const QString &table) {
        QStringList columns;
        for (const Row &row : book.db.execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
            columns << row.value(0).toString();
        return columns;
    };
    // Compares the level table with the real schema, since SQL built from wrong names would fail
    // only when it is run. The links are checked from both ends: the parent's child must be this
    // type and the child's parent must be this type, so a break in one direction cannot hide.
    for (const NodeType type : {NodeType::MANUSCRIPT, NodeType::CHAPTER, NodeType::SCENE, NodeType::SECTION}) {
        const NodeLevel &level = nodeLevel(type);
        QVERIFY(level.type == type);
        QVERIFY(nodeTypeFromString(level.name) == type);
        QVERIFY2(columnsOf(level.table).contains(QStringLiteral("id")), qPrintable(level.table));
        if (level.parent) {
            QVERIFY(nodeLevel(*level.parent).child == type);
            QVERIFY2(columnsOf(level.table).contains(level.parentColumn), qPrintable(level.parentColumn));
            // The column that points to the parent must have the name the parent level gives as
            // its id column. For a scene that is chapter_id, which the chapter level has to name
            // as well.
            QCOMPARE(level.parentColumn, nodeLevel(*level.parent).idColumn);
        } else {
            QVERIFY(level.parentColumn.isEmpty());
        }
        if (level.child)
            QVERIFY(nodeLevel(*level.child).parent == type);
        // A settings table refers to its node through the level's own id column, as scene_settings
        // does with scene_id. A level without a settings table leaves the name empty and is passed
        // over.
        if (!level.settingsTable.isEmpty())
            QVERIFY2(columnsOf(level.settingsTable).contains(level.idColumn), qPrintable(level.settingsTable));
    }
    // The two ends of the chain have nothing beyond them, and asking for it raises an error, so a
    // caller need not test for an empty level.
    QVERIFY_THROWS_EXCEPTION(InvalidValue, parentLevel(NodeType::MANUSCRIPT));
    QVERIFY_THROWS_EXCEPTION(InvalidValue, childLevel(NodeType::SECTION));
}

// ---- creating ---------------------------------------------------------------

void TestStructureService::firstChildTakesParentProse_data() {
    // Three parent levels times three kinds of content make nine rows. The last column is the
    // number of children one create call should produce: 2 if the parent holds prose, because the
    // first child takes that prose and the second is the new empty one, and 1 if there is nothing
    // to hand down. Whitespace alone, with or without a line break, counts as nothing.
    QTest::addColumn<QString>("level");
    QTest::addColumn<QVariant>("parentContent");
    QTest::addColumn<int>("children");
    const QVariant hello = QStringLiteral("<p>Hello</p>");
    for (const QString &level : {QStringLiteral("manuscript"), QStringLiteral("chapter"), QStringLiteral("scene")}) {
        QTest::addRow("%s holds prose", qPrintable(level)) << level << hello << 2;
        QTest::addRow("%s null", qPrintable(level)) << level << QVariant() << 1;
        QTest::addRow("%s blanks", qPrintable(level)) << level << QVariant(QStringLiteral("  \n ")) << 1;
    }
}

// The three create calls must follow one rule, so the same checks run on each level, with only the
// table names differing. All of them ask for position 7. That number is used when a single child
// is made, but when the parent holds prose the two children get positions 1 and 2 instead.
void TestStructureService::firstChildTakesParentProse() {
    QFETCH(QString, level);
    QFETCH(QVariant, parentContent);
    QFETCH(int, children);
    Book book;
    // Front and back matter never count as the manuscript's children.
    book.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));

    QString table;
    QString parentId;
    QStringList ids;
    if (level == QLatin1String("manuscript")) {
        book.setManuscriptContent(parentContent);
        table = QStringLiteral("manuscript");
        parentId = book.id;
        ids = book.structure.createChapter(QStringLiteral("First"), {}, 7);
    } else if (level == QLatin1String("chapter")) {
        table = QStringLiteral("chapters");
        parentId = book.chapter(1, parentContent);
        ids = book.structure.createScene(parentId, QStringLiteral("First"), {}, 7);
    } else {
        table = QStringLiteral("scenes");
        parentId = book.scene(book.chapter(1), 1, parentContent);
        ids = book.structure.createSection(parentId, QStringLiteral("First"), {}, 7);
    }
    // The children live one table below the parent, so this follows the same three-way choice as
    // the branches above.
    const QString childTable = level == QLatin1String("manuscript") ? QStringLiteral("chapters")
                               : level == QLatin1String("chapter")  ? QStringLiteral("scenes")
                                                                    : QStringLiteral("sections");
    QCOMPARE(ids.size(), children);
    for (const QString &childId : ids)
        QVERIFY(isCanonicalUuid(childId));
    // With prose in the parent, the title goes to the child that receives the text, while the
    // second child has neither title nor content. The parent's column must end as NULL: if the
    // text stayed there too, the same prose would be stored twice.
    if (children == 2) {
        QCOMPARE(book.content(childTable, ids[0]), parentContent);
        QCOMPARE(book.position(childTable, ids[0]), 1);
        QCOMPARE(book.value(QStringLiteral("SELECT title FROM %1 WHERE id = ?").arg(childTable), {ids[0]}).toString(),
                 QStringLiteral("First"));
        QVERIFY(book.content(childTable, ids[1]).isNull());
        QCOMPARE(book.position(childTable, ids[1]), 2);
        QVERIFY(book.value(QStringLiteral("SELECT title FROM %1 WHERE id = ?").arg(childTable), {ids[1]}).isNull());
        QVERIFY(book.content(table, parentId).isNull());
    } else {
        // The given position is used as it is; a blank parent keeps its column.
        QCOMPARE(book.position(childTable, ids[0]), 7);
        // The single child starts with NULL content. The parent's blanks are not copied into it.
        QVERIFY(book.content(childTable, ids[0]).isNull());
        QCOMPARE(book.content(table, parentId), parentContent);
    }
    // Chapters made under a manuscript must be normal ones with no special type, although front
    // and back matter are present. IFNULL is needed because joining a NULL with || makes the whole
    // result NULL, which would hide the anchor.
    if (level == QLatin1String("manuscript"))
        for (const QString &childId : ids)
            QCOMPARE(book.value(QStringLiteral("SELECT chapter_anchor || '/' || IFNULL(special_type, '-') FROM chapters "
                                               "WHERE id = ?"),
                                {childId})
                         .toString(),
                     QStringLiteral("normal/-"));
}

// Shows both ways of choosing a position for a new child: left out, the child goes after the last
// sibling, and given, the number is stored as it is.
void TestStructureService::createdChildPositions() {
    Book book;
    const QString chapterId = book.chapter(1);
    book.scene(chapterId, 1);
    book.scene(chapterId, 2);
    // The chapter already has scenes at 1 and 2, so a scene created without a position lands at 3.
    const QStringList appended = book.structure.createScene(chapterId);
    QCOMPARE(appended.size(), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), appended[0]), 3);
    // A given position does not push the others along. Scene 1 keeps its number and the chapter
    // now has two scenes at position 1, which the count below confirms. addSiblingAfter is the
    // call that makes room for its new node.
    const QStringList first = book.structure.createScene(chapterId, {}, {}, 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), first[0]), 1);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = ? AND position = 1"), {chapterId}),
             2);
    // Normal chapters are numbered among themselves, whatever the back matter holds.
    book.chapter(900, {}, QStringLiteral("back"), QStringLiteral("bibliography"));
    // The normal chapters end at 1, so the new one gets 2. Taking the highest position of the
    // whole table would have given 901.
    const QStringList next = book.structure.createChapter();
    QCOMPARE(book.position(QStringLiteral("chapters"), next[0]), 2);
}

// The prologue is given prose on purpose. In a normal chapter, createScene would move that prose
// into a first scene, so the refusal has to come before any such write. The text must still be in
// the chapter afterwards and no scene may exist.
void TestStructureService::createSceneRefusedInSpecialChapter() {
    Book book;
    const QString prologue = book.chapter(5, QStringLiteral("<p>Once</p>"), QStringLiteral("front"),
                                          QStringLiteral("prologue"));
    QCOMPARE(refusal([&] { book.structure.createScene(prologue); }),
             QStringLiteral("Special chapters cannot contain scenes (chapter is 'prologue')."));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
    QCOMPARE(book.content(QStringLiteral("chapters"), prologue), QVariant(QStringLiteral("<p>Once</p>")));
}

// The parent ids are fresh and match no row. Besides leaving the tables empty, the failed calls
// must not leave a transaction open, since later writes on the connection would then become part
// of it.
void TestStructureService::createOnMissingParentWritesNothing() {
    Book book;
    QVERIFY_THROWS_EXCEPTION(LarkspanError, book.structure.createSection(newUuid()));
    QVERIFY_THROWS_EXCEPTION(LarkspanError, book.structure.createScene(newUuid()));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM sections")), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
    QVERIFY(!book.db.connection->inTransaction());
}

void TestStructureService::failedTwoChildCreationLeavesProse() {
    Book book;
    const QString chapterId = book.chapter(1, QStringLiteral("<p>Prose</p>"));
    // The trigger refuses only the scene at position 2, so the first child, holding the parent's
    // prose, has already been inserted when the error comes. RAISE(ABORT) undoes just the failing
    // statement and leaves the transaction open, so the empty scenes table below shows that the
    // service itself rolls the first insert back.
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER no_second_scene BEFORE INSERT ON scenes WHEN NEW.position = 2 "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.createScene(chapterId));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
    QCOMPARE(book.content(QStringLiteral("chapters"), chapterId), QVariant(QStringLiteral("<p>Prose</p>")));
}

// Adding after the second of four scenes puts the new one at 3 and moves the old 3 and 4 to 4 and
// 5. Scenes before the gap keep their numbers. The new node gets neither title nor content.
void TestStructureService::addSiblingAfterShiftsLaterSiblingsOnly() {
    Book book;
    const QString chapterId = book.chapter(1);
    QStringList scenes;
    for (int i = 1; i <= 4; ++i)
        scenes << book.scene(chapterId, i);
    const QString added = book.structure.addSiblingAfter({NodeType::SCENE, scenes[1]});
    QCOMPARE(book.position(QStringLiteral("scenes"), scenes[0]), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), scenes[1]), 2);
    QCOMPARE(book.position(QStringLiteral("scenes"), added), 3);
    QCOMPARE(book.position(QStringLiteral("scenes"), scenes[2]), 4);
    QCOMPARE(book.position(QStringLiteral("scenes"), scenes[3]), 5);
    QVERIFY(book.content(QStringLiteral("scenes"), added).isNull());
    QVERIFY(book.value(QStringLiteral("SELECT title FROM scenes WHERE id = ?"), {added}).isNull());

    const QString one = book.chapter(1);
    const QString two = book.chapter(2);
    const QString three = book.chapter(3);
    // Back matter is laid out at 1, 2 and 3, the same numbers as the normal chapters. If the shift
    // did not look at the anchor, the back chapter at 3 would move to 4 together with the normal
    // one.
    QStringList back;
    for (int i = 1; i <= 3; ++i)
        back << book.chapter(i, {}, QStringLiteral("back"), i == 3 ? QStringLiteral("appendix") : QStringLiteral("epilogue"));
    const QString newChapter = book.structure.addSiblingAfter({NodeType::CHAPTER, two});
    QCOMPARE(book.position(QStringLiteral("chapters"), one), 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), newChapter), 3);
    QCOMPARE(book.position(QStringLiteral("chapters"), three), 4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(book.position(QStringLiteral("chapters"), back[i]), i + 1);
    QCOMPARE(book.value(QStringLiteral("SELECT chapter_anchor FROM chapters WHERE id = ?"), {newChapter}).toString(),
             QStringLiteral("normal"));
}

void TestStructureService::addSiblingAfterRefusals_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("manuscript") << "manuscript" << "Cannot add a sibling to the manuscript node.";
    QTest::newRow("special chapter") << "special" << "Cannot add a sibling to a special chapter.";
}

void TestStructureService::addSiblingAfterRefusals() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    Book book;
    const QString dedication = book.chapter(2, {}, QStringLiteral("front"), QStringLiteral("dedication"));
    // Read after the set-up, so that the inserts made by the test itself are not counted. What
    // remains between the two readings is the work of the refused call.
    const int before = book.changesSoFar();
    QCOMPARE(refusal([&] {
                 if (target == QLatin1String("manuscript"))
                     book.structure.addSiblingAfter({NodeType::MANUSCRIPT, book.id});
                 else
                     book.structure.addSiblingAfter({NodeType::CHAPTER, dedication});
             }),
             message);
    QCOMPARE(book.changesSoFar(), before);
}

// Splitting puts two given texts into two new children at positions 1 and 2 and sets the node's
// own content to NULL. The node itself keeps its id, its notes and its timeline row.
void TestStructureService::splitToChildren() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString sceneId = book.scene(chapterId, 1, QStringLiteral("<p>AB</p>"));
    const QString noteId = book.annotate(QStringLiteral("scene"), sceneId);
    book.place(QStringLiteral("scene"), sceneId);
    // Both halves come from the caller and are not checked against what the node holds: the scene
    // contains AB, yet an empty first half and B are accepted. The empty half still gets a section
    // of its own, so the result is two children and not one.
    const QStringList ids = book.structure.splitToChildren({NodeType::SCENE, sceneId}, QString(), QStringLiteral("<p>B</p>"));
    QCOMPARE(ids.size(), 2);
    QCOMPARE(book.content(QStringLiteral("sections"), ids[0]), QVariant(QString()));
    QCOMPARE(book.position(QStringLiteral("sections"), ids[0]), 1);
    QCOMPARE(book.content(QStringLiteral("sections"), ids[1]), QVariant(QStringLiteral("<p>B</p>")));
    QCOMPARE(book.position(QStringLiteral("sections"), ids[1]), 2);
    QVERIFY(book.content(QStringLiteral("scenes"), sceneId).isNull());
    // The split node keeps what hangs on it.
    QCOMPARE(book.annotationNode(noteId), QStringLiteral("scene:%1@3").arg(sceneId));
    QCOMPARE(book.timelineRows(sceneId), 1);

    // A manuscript with only front matter has no children yet and may split.
    Book other;
    other.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    other.setManuscriptContent(QStringLiteral("<p>All</p>"));
    const QStringList chapters = other.structure.splitToChildren({NodeType::MANUSCRIPT, other.id},
                                                                 QStringLiteral("<p>A</p>"), QStringLiteral("<p>ll</p>"));
    QCOMPARE(other.count(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE chapter_anchor = 'normal'")), 2);
    QCOMPARE(other.content(QStringLiteral("chapters"), chapters[0]), QVariant(QStringLiteral("<p>A</p>")));
    QVERIFY(other.content(QStringLiteral("manuscript"), other.id).isNull());
}

// Three reasons to refuse: sections are the lowest level, a scene that already has sections cannot
// be split again, and the node must exist. The last case raises DatabaseError and not
// InvalidValue, so a caller that catches only refusals will not catch it. The count of 1 is the
// section made in the set-up.
void TestStructureService::splitToChildrenRefusals() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString sceneId = book.scene(chapterId, 1);
    const QString sectionId = book.section(sceneId, 1, QStringLiteral("<p>x</p>"));
    QCOMPARE(refusal([&] { book.structure.splitToChildren({NodeType::SECTION, sectionId}, {}, {}); }),
             QStringLiteral("Sections cannot have children — splitToChildren is not valid at section level."));
    QCOMPARE(refusal([&] { book.structure.splitToChildren({NodeType::SCENE, sceneId}, {}, {}); }),
             QStringLiteral("Cannot split to children: scene '%1' already has children.").arg(sceneId));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.splitToChildren({NodeType::SCENE, newUuid()}, {}, {}));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM sections")), 1);
}

// The split chapter keeps the first half at position 2, the new chapter takes the second half at
// 3, and the normal chapter at 3 moves to 4. The special chapters have numbers that a shift
// without an anchor check would change: the prologue at 5 would become 6 and the appendix at 3
// would become 4.
void TestStructureService::splitToSiblingLeavesFrontAndBackMatter() {
    Book book;
    const QString one = book.chapter(1);
    const QString two = book.chapter(2, QStringLiteral("<p>AB</p>"));
    const QString three = book.chapter(3);
    const QString prologue = book.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    const QString epilogue = book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    const QString appendix = book.chapter(3, {}, QStringLiteral("back"), QStringLiteral("appendix"));
    const QString noteId = book.annotate(QStringLiteral("chapter"), two);

    const QString added = book.structure.splitToSibling({NodeType::CHAPTER, two}, QStringLiteral("<p>A</p>"),
                                                        QStringLiteral("<p>B</p>"));
    QCOMPARE(book.position(QStringLiteral("chapters"), one), 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), two), 2);
    QCOMPARE(book.position(QStringLiteral("chapters"), added), 3);
    QCOMPARE(book.position(QStringLiteral("chapters"), three), 4);
    QCOMPARE(book.position(QStringLiteral("chapters"), prologue), 5);
    QCOMPARE(book.position(QStringLiteral("chapters"), epilogue), 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), appendix), 3);
    QCOMPARE(book.content(QStringLiteral("chapters"), two), QVariant(QStringLiteral("<p>A</p>")));
    QCOMPARE(book.content(QStringLiteral("chapters"), added), QVariant(QStringLiteral("<p>B</p>")));
    // The new chapter must be a normal one without a special type, since that is what places it in
    // the same run as the chapter it was split from. The note stays on the chapter that keeps the
    // first half.
    QCOMPARE(book.value(QStringLiteral("SELECT chapter_anchor FROM chapters WHERE id = ?"), {added}).toString(),
             QStringLiteral("normal"));
    QVERIFY(book.value(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {added}).isNull());
    QCOMPARE(book.annotationNode(noteId), QStringLiteral("chapter:%1@3").arg(two));
}

// The same split one level down, where siblings are simply the scenes of one chapter. The new
// scene goes to 2 and the scene that was there moves to 3.
void TestStructureService::splitToSiblingOfScene() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString a = book.scene(chapterId, 1, QStringLiteral("<p>AB</p>"));
    const QString b = book.scene(chapterId, 2);
    const QString added =
        book.structure.splitToSibling({NodeType::SCENE, a}, QStringLiteral("<p>A</p>"), QStringLiteral("<p>B</p>"));
    QCOMPARE(book.position(QStringLiteral("scenes"), added), 2);
    QCOMPARE(book.position(QStringLiteral("scenes"), b), 3);
    QCOMPARE(book.content(QStringLiteral("scenes"), a), QVariant(QStringLiteral("<p>A</p>")));
    QCOMPARE(book.content(QStringLiteral("scenes"), added), QVariant(QStringLiteral("<p>B</p>")));
}

void TestStructureService::splitToSiblingRefusals_data() {
    // The ids are made up at run time, so the messages carry %1 and the test fills it in. A
    // missing scene gives the same message as a lone one, because no siblings can be found for an
    // id that is not there.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("manuscript") << "manuscript"
                                << "Cannot split the manuscript into siblings — only one manuscript may exist.";
    QTest::newRow("only scene") << "only" << "Cannot split to sibling: scene '%1' has no siblings.";
    QTest::newRow("scene with sections") << "parent"
                                         << "Cannot split to sibling: scene '%1' has children and is not authoritative.";
    QTest::newRow("missing scene") << "missing" << "Cannot split to sibling: scene '%1' has no siblings.";
}

void TestStructureService::splitToSiblingRefusals() {
    QFETCH(QString, target);
    QFETCH(QString, message);
    Book book;
    // The fixtures separate the two rules. The lone scene has prose but no sibling. The other one
    // has a sibling and a section, so having children is the only reason left to refuse it.
    const QString lonely = book.scene(book.chapter(1), 1, QStringLiteral("<p>x</p>"));
    const QString twoChapter = book.chapter(2);
    const QString parent = book.scene(twoChapter, 1);
    book.scene(twoChapter, 2);
    book.section(parent, 1);
    QString nodeId = target == QLatin1String("only") ? lonely : target == QLatin1String("parent") ? parent : newUuid();
    const int before = book.changesSoFar();
    QCOMPARE(refusal([&] {
                 if (target == QLatin1String("manuscript"))
                     book.structure.splitToSibling({NodeType::MANUSCRIPT, book.id}, {}, {});
                 else
                     book.structure.splitToSibling({NodeType::SCENE, nodeId}, {}, {});
             }),
             message.contains(QLatin1String("%1")) ? message.arg(nodeId) : message);
    QCOMPARE(book.changesSoFar(), before);
}

// ---- moving, rolling up, deleting ----------------------------------------------

void TestStructureService::normaliseFragment_data() {
    // The rows cover what the cleaning does before texts are joined: the document wrapper goes,
    // empty paragraphs go at both ends, and surrounding whitespace is trimmed. NULL and empty
    // input both give an empty string.
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("empty") << QVariant(QString()) << "";
    // A whole document reduced to its one real paragraph. The style in the head must not survive
    // as text, BODY must be recognised in capitals and with attributes, and both kinds of empty
    // paragraph, one with a br and one with a space, are dropped from the ends.
    QTest::newRow("qt document") << QVariant(QStringLiteral(
        "<!DOCTYPE HTML><html><head><style type=\"text/css\">p {}</style></head><BODY style=\"x\">\n"
        "<p style=\"-qt-paragraph-type:empty;\"><br /></p><p>Text</p><p> </p>\n</body></html>"))
                                 << "<p>Text</p>";
    // Only the ends are trimmed. The empty paragraph between A and B is part of the text and
    // stays, while the capitalised one at the end is recognised as empty and removed.
    QTest::newRow("inner empty stays") << QVariant(QStringLiteral("<p>A</p><p></p><p>B</p><P><BR></P>  "))
                                       << "<p>A</p><p></p><p>B</p>";
    QTest::newRow("only empties") << QVariant(QStringLiteral("<p><br/></p>\n<p> </p>")) << "";
    QTest::newRow("plain text") << QVariant(QStringLiteral("  words  ")) << "words";
}

void TestStructureService::normaliseFragment() {
    QFETCH(QVariant, input);
    QFETCH(QString, expected);
    // The function takes an optional, and a NULL column becomes nullopt here. Turning it into a
    // string first would make the null row the same test as the empty one.
    const std::optional<QString> content =
        input.isNull() ? std::nullopt : std::optional<QString>(input.toString());
    QCOMPARE(normaliseHtmlFragment(content), expected);
}

// Rolling up walks the subtree in reading order and joins the texts into the node. Scene a gives
// One, freed from its document wrapper. Scene b has no text of its own, so its sections are read:
// Two, then a blank one that is skipped, then Three. The skipped section brings no separator,
// which leaves three texts and two separators.
void TestStructureService::rollUpJoinsChildrenAndMovesAnnotations() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString a = book.scene(chapterId, 1,
                                 QStringLiteral("<html><head><style>p{}</style></head><body><p>One</p></body></html>"));
    const QString b = book.scene(chapterId, 2);
    const QString two = book.section(b, 1, QStringLiteral("<p>Two</p>"));
    book.section(b, 2, QStringLiteral("   "));
    const QString three = book.section(b, 3, QStringLiteral("<p>Three</p>"));
    const QString noteA = book.annotate(QStringLiteral("scene"), a);
    const QString noteThree = book.annotate(QStringLiteral("section"), three);
    const QString noteChapter = book.annotate(QStringLiteral("chapter"), chapterId);
    book.place(QStringLiteral("section"), two);
    book.place(QStringLiteral("chapter"), chapterId);

    book.structure.rollUp({NodeType::CHAPTER, chapterId});

    QCOMPARE(book.content(QStringLiteral("chapters"), chapterId),
             QVariant(QStringLiteral("<p>One</p>") + kSep + QStringLiteral("<p>Two</p>") + kSep
                      + QStringLiteral("<p>Three</p>")));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM sections")), 0);
    // Offsets are kept as they were.
    QCOMPARE(book.annotationNode(noteA), QStringLiteral("chapter:%1@3").arg(chapterId));
    // This note sat on a section, two levels below the chapter, and still ends up on the chapter
    // itself and not on the scene between them, which is removed as well.
    QCOMPARE(book.annotationNode(noteThree), QStringLiteral("chapter:%1@3").arg(chapterId));
    QCOMPARE(book.annotationNode(noteChapter), QStringLiteral("chapter:%1@3").arg(chapterId));
    // Notes are carried up to the surviving node, but timeline rows are not: the row of a removed
    // section is deleted. The chapter's own row stays.
    QCOMPARE(book.timelineRows(two), 0);
    QCOMPARE(book.timelineRows(chapterId), 1);

    // Children that are all empty leave the node with null content.
    const QString empty = book.chapter(2, QStringLiteral("<p>old</p>"));
    const QString blank = book.scene(empty, 1, QStringLiteral("<p><br/></p>"));
    book.scene(empty, 2);
    book.db.execute(QStringLiteral("UPDATE chapters SET content = NULL WHERE id = ?"), {empty});
    book.structure.rollUp({NodeType::CHAPTER, empty});
    QVERIFY(book.content(QStringLiteral("chapters"), empty).isNull());
    QVERIFY(!book.exists(QStringLiteral("scenes"), blank));
}

// A section can never have children. A manuscript with only a prologue counts as having none
// either, so the call is refused and the prologue must still be there afterwards.
void TestStructureService::rollUpRefusals() {
    Book book;
    const QString sectionId = book.section(book.scene(book.chapter(1), 1), 1);
    QCOMPARE(refusal([&] { book.structure.rollUp({NodeType::SECTION, sectionId}); }),
             QStringLiteral("Cannot roll up section '%1': node has no children.").arg(sectionId));
    Book bare;
    bare.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    QCOMPARE(refusal([&] { bare.structure.rollUp({NodeType::MANUSCRIPT, bare.id}); }),
             QStringLiteral("Cannot roll up manuscript '%1': node has no children.").arg(bare.id));
    QCOMPARE(bare.count(QStringLiteral("SELECT COUNT(*) FROM chapters")), 1);
}

// Deleting one of two scenes leaves a single child, and the service folds that child into the
// chapter. The kept scene has its text in two sections, so the chapter ends with K1, the separator
// and K2, where K2 has lost its body tag and its empty last paragraph.
void TestStructureService::deletingOneOfTwoScenesCollapses() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString gone = book.scene(chapterId, 1, QStringLiteral("<p>Gone</p>"));
    const QString kept = book.scene(chapterId, 2);
    const QString keptSection = book.section(kept, 1, QStringLiteral("<p>K1</p>"));
    book.section(kept, 2, QStringLiteral("<body><p>K2</p><p></p></body>"));
    const QString noteGone = book.annotate(QStringLiteral("scene"), gone);
    const QString noteKept = book.annotate(QStringLiteral("scene"), kept);
    const QString noteSection = book.annotate(QStringLiteral("section"), keptSection);
    book.place(QStringLiteral("scene"), kept);
    book.place(QStringLiteral("scene"), gone);
    // A settings row for the scene that is about to be folded. The fold removes the scene although
    // it was not the one the caller named, so its settings have to go as well.
    book.db.execute(QStringLiteral("INSERT INTO scene_settings (id, scene_id, key, value) VALUES (?, ?, 'scene_status', "
                                   "'draft')"),
                    {newUuid(), kept});

    book.structure.deleteNode({NodeType::SCENE, gone});

    QCOMPARE(book.content(QStringLiteral("chapters"), chapterId),
             QVariant(QStringLiteral("<p>K1</p>") + kSep + QStringLiteral("<p>K2</p>")));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?"), {chapterId}), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM sections")), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scene_settings")), 0);
    // The difference that matters here: notes on the folded scene and on its section move up to
    // the chapter, while the note on the deleted scene is deleted with it. Timeline rows are
    // removed for both scenes.
    QCOMPARE(book.annotationNode(noteKept), QStringLiteral("chapter:%1@3").arg(chapterId));
    QCOMPARE(book.annotationNode(noteSection), QStringLiteral("chapter:%1@3").arg(chapterId));
    QCOMPARE(book.annotationNode(noteGone), QString());
    QCOMPARE(book.timelineRows(kept), 0);
    QCOMPARE(book.timelineRows(gone), 0);
}

// Two scenes remain, so nothing is folded and the chapter's content stays NULL. A delete does not
// close the gap: the third scene keeps position 3, so later code cannot take positions to be
// consecutive.
void TestStructureService::deletingOneOfThreeScenesKeepsTheRest() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString a = book.scene(chapterId, 1, QStringLiteral("<p>A</p>"));
    const QString b = book.scene(chapterId, 2, QStringLiteral("<p>B</p>"));
    const QString c = book.scene(chapterId, 3, QStringLiteral("<p>C</p>"));
    const QString noteC = book.annotate(QStringLiteral("scene"), c);
    book.place(QStringLiteral("scene"), c);
    book.structure.deleteNode({NodeType::SCENE, b});
    QVERIFY(book.content(QStringLiteral("chapters"), chapterId).isNull());
    QVERIFY(book.exists(QStringLiteral("scenes"), a));
    QCOMPARE(book.position(QStringLiteral("scenes"), c), 3);
    QCOMPARE(book.annotationNode(noteC), QStringLiteral("scene:%1@3").arg(c));
    QCOMPARE(book.timelineRows(c), 1);
}

// With no scene left there is nothing to fold. The text of the deleted scene is not saved into the
// chapter, which becomes a leaf without content.
void TestStructureService::deletingOnlySceneLeavesEmptyLeaf() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString only = book.scene(chapterId, 1, QStringLiteral("<p>S</p>"));
    book.structure.deleteNode({NodeType::SCENE, only});
    QVERIFY(book.content(QStringLiteral("chapters"), chapterId).isNull());
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
}

// The fold also works at the top and through several levels. Once the first chapter is gone, the
// second is the only normal one, so its whole subtree goes into the manuscript in reading order:
// S1 from a scene, then X and Y from the sections of the next. The prologue and the epilogue
// neither prevent the fold nor take part in it.
void TestStructureService::deletingChapterFoldsLastIntoManuscript() {
    Book book;
    const QString prologue = book.chapter(5, QStringLiteral("<p>P</p>"), QStringLiteral("front"),
                                          QStringLiteral("prologue"));
    const QString first = book.chapter(1, QStringLiteral("<p>First</p>"));
    const QString second = book.chapter(2);
    const QString epilogue = book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    const QString s1 = book.scene(second, 1, QStringLiteral("<p>S1</p>"));
    const QString s2 = book.scene(second, 2);
    book.section(s2, 1, QStringLiteral("<p>X</p>"));
    book.section(s2, 2, QStringLiteral("<p>Y</p>"));
    const QString noteS1 = book.annotate(QStringLiteral("scene"), s1);
    book.place(QStringLiteral("chapter"), second);

    book.structure.deleteNode({NodeType::CHAPTER, first});

    QCOMPARE(book.content(QStringLiteral("manuscript"), book.id),
             QVariant(QStringLiteral("<p>S1</p>") + kSep + QStringLiteral("<p>X</p>") + kSep + QStringLiteral("<p>Y</p>")));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE chapter_anchor = 'normal'")), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 0);
    QVERIFY(book.exists(QStringLiteral("chapters"), prologue));
    QVERIFY(book.exists(QStringLiteral("chapters"), epilogue));
    // The note was on a scene and jumps two levels, because both the scene and its chapter
    // disappear in the fold.
    QCOMPARE(book.annotationNode(noteS1), QStringLiteral("manuscript:%1@3").arg(book.id));
    QCOMPARE(book.timelineRows(second), 0);
}

// One normal chapter is left after the delete, just as in the case above, but the node deleted was
// front matter. The fold must follow only from removing a normal chapter; otherwise, deleting a
// prologue would turn the book's only chapter into loose manuscript text.
void TestStructureService::deletingSpecialChapterNeverFolds() {
    Book book;
    const QString prologue = book.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    const QString only = book.chapter(1, QStringLiteral("<p>Only</p>"));
    const QString noteOnPrologue = book.annotate(QStringLiteral("chapter"), prologue);
    // A manuscript left with one normal chapter by other means stays as it is.
    book.structure.deleteNode({NodeType::CHAPTER, prologue});
    QVERIFY(book.exists(QStringLiteral("chapters"), only));
    QVERIFY(book.content(QStringLiteral("manuscript"), book.id).isNull());
    QCOMPARE(book.annotationNode(noteOnPrologue), QString());
}

// Clearing what hangs on a node has to cope with a project database that lacks one of the tables.
// They are dropped one after the other, to show first that a missing node_timeline does not stop
// the notes from being deleted.
void TestStructureService::purgeToleratesMissingTable() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString a = book.scene(chapterId, 1);
    const QString b = book.scene(chapterId, 2);
    const QString c = book.scene(chapterId, 3);
    const QString noteA = book.annotate(QStringLiteral("scene"), a);
    book.db.execute(QStringLiteral("DROP TABLE node_timeline"));
    book.structure.deleteNode({NodeType::SCENE, a});
    QCOMPARE(book.annotationNode(noteA), QString());
    book.db.execute(QStringLiteral("DROP TABLE annotations"));
    // Both tables are gone now, and this delete leaves one scene, so the fold that follows also
    // runs without an annotations table. The folded scene had no text, which is why the chapter's
    // content is NULL.
    book.structure.deleteNode({NodeType::SCENE, b});
    QCOMPARE(book.content(QStringLiteral("chapters"), chapterId), QVariant());
    QVERIFY(!book.exists(QStringLiteral("scenes"), c)); // the last scene folded into the chapter
}

void TestStructureService::moveWithinParent_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("order"); // scene numbers by their new position
    // The target is the place in the finished order, with the node itself counted. Moving 1 to 3
    // takes it out, leaving 2, 3, 4, and puts it back third: 2, 3, 1, 4. A target past the end,
    // such as 10 among four scenes, means the last place.
    QTest::newRow("1 to 3") << 1 << 3 << QList<int>{2, 3, 1, 4};
    QTest::newRow("1 to 10 clamps") << 1 << 10 << QList<int>{2, 3, 4, 1};
    QTest::newRow("4 to 2") << 4 << 2 << QList<int>{1, 4, 2, 3};
    QTest::newRow("3 to 1") << 3 << 1 << QList<int>{3, 1, 2, 4};
}

void TestStructureService::moveWithinParent() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, order);
    Book book;
    const QString chapterId = book.chapter(1);
    QStringList scenes;
    for (int i = 1; i <= 4; ++i)
        scenes << book.scene(chapterId, i);
    book.structure.moveNode({NodeType::SCENE, scenes[from - 1]}, chapterId, to);
    // The order list holds scene numbers starting at 1, hence both subtractions. For "4 to 2" the
    // list is 1, 4, 2, 3, so at place 2 this looks up the scene created fourth and expects it at
    // position 2.
    for (int place = 1; place <= 4; ++place)
        QCOMPARE(book.position(QStringLiteral("scenes"), scenes[order[place - 1] - 1]), place);
}

// The target is clamped before it is compared with the present place: 7 among three scenes becomes
// 3, which is where the scene already is. Neither call may rewrite positions, not even with the
// same values, since total_changes() would count that too.
void TestStructureService::moveToOwnPlaceWritesNothing() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString a = book.scene(chapterId, 1);
    book.scene(chapterId, 2);
    const QString c = book.scene(chapterId, 3);
    const int before = book.changesSoFar();
    book.structure.moveNode({NodeType::SCENE, a}, chapterId, 1);
    book.structure.moveNode({NodeType::SCENE, c}, chapterId, 7); // clamps to its own place
    QCOMPARE(book.changesSoFar(), before);
}

// Moving the third chapter to the front shifts the other two to 2 and 3. The title page and the
// epilogue both sit at position 1 and must stay there, so the renumbering has to be limited to
// normal chapters.
void TestStructureService::moveChapterAmongNormalChaptersOnly() {
    Book book;
    const QString one = book.chapter(1);
    const QString two = book.chapter(2);
    const QString three = book.chapter(3);
    const QString title = book.chapter(1, {}, QStringLiteral("front"), QStringLiteral("title"));
    const QString epilogue = book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    book.structure.moveNode({NodeType::CHAPTER, three}, book.id, 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), three), 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), one), 2);
    QCOMPARE(book.position(QStringLiteral("chapters"), two), 3);
    QCOMPARE(book.position(QStringLiteral("chapters"), title), 1);
    QCOMPARE(book.position(QStringLiteral("chapters"), epilogue), 1);
}

// One move that sets off two further changes. The target chapter holds prose and no scenes, so its
// prose first becomes an untitled scene at position 1. The source chapter is left with one scene,
// which is then folded into it.
void TestStructureService::moveIntoChapterHoldingProseSplitsAndCollapses() {
    Book book;
    const QString source = book.chapter(1);
    const QString moved = book.scene(source, 1, QStringLiteral("<p>M</p>"));
    const QString stays = book.scene(source, 2, QStringLiteral("<p>S</p>"));
    const QString noteStays = book.annotate(QStringLiteral("scene"), stays);
    const QString target = book.chapter(2, QStringLiteral("<p>Target prose</p>"));
    const QString noteTarget = book.annotate(QStringLiteral("chapter"), target);
    book.place(QStringLiteral("chapter"), target);

    // Place 1 is asked for, but the moved scene ends at 2: the chapter's existing prose stays in
    // front, so the new arrival does not come before text that was already there.
    book.structure.moveNode({NodeType::SCENE, moved}, target, 1);

    const QList<Row> targetScenes =
        book.db.execute(QStringLiteral("SELECT id, title, content, position FROM scenes WHERE chapter_id = ? ORDER BY "
                                       "position"),
                        {target})
            .rows();
    QCOMPARE(targetScenes.size(), 2);
    QVERIFY(targetScenes[0].value(1).isNull());
    QCOMPARE(targetScenes[0].value(2).toString(), QStringLiteral("<p>Target prose</p>"));
    QCOMPARE(targetScenes[0].value(3).toInt(), 1);
    QCOMPARE(targetScenes[1].value(0).toString(), moved);
    QCOMPARE(targetScenes[1].value(3).toInt(), 2);
    QVERIFY(book.content(QStringLiteral("chapters"), target).isNull());
    // The chapter's prose moves down into a scene, but its note and timeline row stay on the
    // chapter.
    QCOMPARE(book.annotationNode(noteTarget), QStringLiteral("chapter:%1@3").arg(target));
    QCOMPARE(book.timelineRows(target), 1);
    // The source keeps one scene, which folds into it in the same move.
    QVERIFY(!book.exists(QStringLiteral("scenes"), stays));
    QCOMPARE(book.content(QStringLiteral("chapters"), source), QVariant(QStringLiteral("<p>S</p>")));
    QCOMPARE(book.annotationNode(noteStays), QStringLiteral("chapter:%1@3").arg(source));
}

// Whitespace in the target does not count as prose, so no extra scene is made for it and the
// column is left as it was. Place 5 in an empty chapter is clamped to 1. The source is renumbered
// from 2 and 3 to 1 and 2, so a move closes the gap it leaves, and with two scenes remaining there
// is no fold.
void TestStructureService::moveIntoEmptyChapter() {
    Book book;
    const QString source = book.chapter(1);
    const QString a = book.scene(source, 1);
    const QString b = book.scene(source, 2);
    const QString c = book.scene(source, 3);
    const QString target = book.chapter(2, QStringLiteral(" \n"));
    book.structure.moveNode({NodeType::SCENE, a}, target, 5);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?"), {target}), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), a), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), b), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), c), 2);
    QCOMPARE(book.content(QStringLiteral("chapters"), target), QVariant(QStringLiteral(" \n")));
}

// Both sides are renumbered: the source closes up to 1 and 2, and in the target the arrival takes
// 2 while the section that was there goes to 3. Starting with three sections keeps the source from
// folding, so only the renumbering is tested.
void TestStructureService::moveSectionAcrossScenes() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString from = book.scene(chapterId, 1);
    const QString into = book.scene(chapterId, 2);
    const QString x = book.section(from, 1, QStringLiteral("<p>X</p>"));
    const QString y = book.section(from, 2, QStringLiteral("<p>Y</p>"));
    const QString z = book.section(from, 3, QStringLiteral("<p>Z</p>"));
    const QString i1 = book.section(into, 1);
    const QString i2 = book.section(into, 2);
    book.structure.moveNode({NodeType::SECTION, x}, into, 2);
    QCOMPARE(book.position(QStringLiteral("sections"), y), 1);
    QCOMPARE(book.position(QStringLiteral("sections"), z), 2);
    QCOMPARE(book.position(QStringLiteral("sections"), i1), 1);
    QCOMPARE(book.position(QStringLiteral("sections"), x), 2);
    QCOMPARE(book.position(QStringLiteral("sections"), i2), 3);
    QCOMPARE(book.value(QStringLiteral("SELECT scene_id FROM sections WHERE id = ?"), {x}).toString(), into);
}

void TestStructureService::moveRefusals_data() {
    QTest::addColumn<QString>("what");
    // In the messages %1 stands for the node being moved and %2 for the target parent. Front
    // matter is reported as not found: a special chapter cannot be moved, and it gets the same
    // answer as an id that does not exist.
    QTest::addColumn<QString>("message");
    QTest::newRow("manuscript") << "manuscript" << "moveNode supports chapter, scene, and section nodes only.";
    QTest::newRow("position 0") << "zero" << "newPosition must be >= 1";
    QTest::newRow("front matter") << "front" << "Chapter '%1' not found.";
    QTest::newRow("missing scene") << "missingScene" << "Scene '%1' not found.";
    QTest::newRow("other manuscript") << "otherParent" << "Chapters can only be reordered within the current manuscript.";
    QTest::newRow("missing chapter") << "missingChapter" << "Target chapter '%2' not found.";
    QTest::newRow("into epilogue") << "epilogue" << "Scenes cannot be moved into special chapters.";
    QTest::newRow("missing target scene") << "missingTargetScene" << "Target scene '%2' not found.";
}

void TestStructureService::moveRefusals() {
    QFETCH(QString, what);
    QFETCH(QString, message);
    Book book;
    const QString chapterId = book.chapter(1);
    const QString sceneId = book.scene(chapterId, 1);
    const QString sectionId = book.section(sceneId, 1);
    const QString prologue = book.chapter(5, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    const QString epilogue = book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    const QString missing = newUuid();
    // Both are filled by the assignments inside the calls below, so the id passed to the service
    // is also the one put into the expected message. Rows whose message names no id leave them
    // empty.
    QString nodeId;
    QString parentId;
    const int before = book.changesSoFar();
    const QString error = refusal([&] {
        if (what == QLatin1String("manuscript"))
            book.structure.moveNode({NodeType::MANUSCRIPT, book.id}, book.id, 1);
        else if (what == QLatin1String("zero"))
            book.structure.moveNode({NodeType::SCENE, sceneId}, chapterId, 0);
        else if (what == QLatin1String("front"))
            book.structure.moveNode({NodeType::CHAPTER, nodeId = prologue}, book.id, 1);
        else if (what == QLatin1String("missingScene"))
            book.structure.moveNode({NodeType::SCENE, nodeId = missing}, chapterId, 1);
        else if (what == QLatin1String("otherParent"))
            book.structure.moveNode({NodeType::CHAPTER, chapterId}, missing, 1);
        else if (what == QLatin1String("missingChapter"))
            book.structure.moveNode({NodeType::SCENE, sceneId}, parentId = missing, 1);
        else if (what == QLatin1String("epilogue"))
            book.structure.moveNode({NodeType::SCENE, sceneId}, epilogue, 1);
        else
            book.structure.moveNode({NodeType::SECTION, sectionId}, parentId = missing, 1);
    });
    QString expected = message;
    // replace() is used instead of arg() because arg() fills the lowest numbered marker it finds.
    // In a message that has only %2, the first argument, the node id, would end up in the parent's
    // place.
    expected.replace(QLatin1String("%1"), nodeId).replace(QLatin1String("%2"), parentId);
    QCOMPARE(error, expected);
    QCOMPARE(book.changesSoFar(), before);
}

// By the time the trigger fires, the target's prose has been put into a new scene and the moved
// scene has changed its parent. All of that has to be undone: the scene is back in the source at
// 1, the target has its prose again, and the count of 2 shows that the extra scene is gone.
void TestStructureService::failureRollsBackWholeMove() {
    Book book;
    const QString source = book.chapter(1);
    const QString moved = book.scene(source, 1, QStringLiteral("<p>M</p>"));
    const QString stays = book.scene(source, 2, QStringLiteral("<p>S</p>"));
    const QString target = book.chapter(2, QStringLiteral("<p>T</p>"));
    // The fold of the source's last scene is the last write of the move; make it fail.
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER no_scene_delete BEFORE DELETE ON scenes "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.moveNode({NodeType::SCENE, moved}, target, 1));
    QVERIFY(!book.db.connection->inTransaction());
    QCOMPARE(book.value(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {moved}).toString(), source);
    QCOMPARE(book.position(QStringLiteral("scenes"), moved), 1);
    QCOMPARE(book.position(QStringLiteral("scenes"), stays), 2);
    QCOMPARE(book.content(QStringLiteral("chapters"), target), QVariant(QStringLiteral("<p>T</p>")));
    QVERIFY(book.content(QStringLiteral("chapters"), source).isNull());
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM scenes")), 2);
}

// Callers can tell a record that is gone from a request that is wrong, so both the node and the
// target parent must be reported with the narrower type when they are missing.
void TestStructureService::missingNodesRaiseNotFound() {
    Book book;
    const QString chapterId = book.chapter(1);
    const QString sceneId = book.scene(chapterId, 1);
    const QString missing = newUuid();
    QVERIFY_THROWS_EXCEPTION(NotFound, book.structure.createScene(missing));
    QVERIFY_THROWS_EXCEPTION(NotFound, book.structure.addSiblingAfter({NodeType::SCENE, missing}));
    QVERIFY_THROWS_EXCEPTION(NotFound, book.structure.moveNode({NodeType::SCENE, missing}, chapterId, 1));
    QVERIFY_THROWS_EXCEPTION(NotFound, book.structure.moveNode({NodeType::SCENE, sceneId}, missing, 1));
    // A refusal that is not about a missing record stays a plain InvalidValue.
    try {
        // Position 0 is a bad argument while both records exist. The handler for NotFound has to
        // come first, because NotFound is a kind of InvalidValue and the broader handler would
        // take it otherwise.
        book.structure.moveNode({NodeType::SCENE, sceneId}, chapterId, 0);
        QFAIL("a position of 0 was accepted");
    } catch (const NotFound &) {
        QFAIL("a bad position reported as a missing record");
    } catch (const InvalidValue &) {
    }
}

void TestStructureService::failedAnnotationMoveKeepsEveryAnnotation_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("roll up") << QStringLiteral("rollUp");
    QTest::newRow("delete folds the last scene") << QStringLiteral("delete");
    QTest::newRow("move folds the last scene") << QStringLiteral("move");
}

// The chapter has two scenes, each with a note, so roll up folds both, while deleting or moving
// the first leaves the second to be folded. The target chapter already has a scene, which keeps
// the move from having to turn prose into one. All three operations thus reach the step that moves
// notes.
void TestStructureService::failedAnnotationMoveKeepsEveryAnnotation() {
    QFETCH(QString, operation);
    Book book;
    const QString chapterId = book.chapter(1);
    const QString first = book.scene(chapterId, 1, QStringLiteral("<p>One</p>"));
    const QString second = book.scene(chapterId, 2, QStringLiteral("<p>Two</p>"));
    const QString target = book.chapter(2);
    book.scene(target, 1, QStringLiteral("<p>T</p>"));
    const QString noteFirst = book.annotate(QStringLiteral("scene"), first);
    const QString noteSecond = book.annotate(QStringLiteral("scene"), second);
    // Every operation here folds a scene into its chapter and moves its
    // annotations there; make that move fail.
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER no_note_move BEFORE UPDATE OF node_id ON annotations "
                                   "BEGIN SELECT RAISE(ABORT, 'Annotations cannot be moved.'); END"));

    if (operation == QLatin1String("rollUp"))
        QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.rollUp({NodeType::CHAPTER, chapterId}));
    else if (operation == QLatin1String("delete"))
        QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.deleteNode({NodeType::SCENE, first}));
    else
        QVERIFY_THROWS_EXCEPTION(DatabaseError, book.structure.moveNode({NodeType::SCENE, first}, target, 1));

    QVERIFY(!book.db.connection->inTransaction());
    // Both notes have to survive on their own scenes. In the delete case the first note would have
    // gone with its scene, so finding it again shows that the rollback covers the removal as well
    // as the failed fold.
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM annotations")), 2);
    QCOMPARE(book.annotationNode(noteFirst), QStringLiteral("scene:%1@3").arg(first));
    QCOMPARE(book.annotationNode(noteSecond), QStringLiteral("scene:%1@3").arg(second));
    QVERIFY(book.exists(QStringLiteral("scenes"), first));
    QVERIFY(book.exists(QStringLiteral("scenes"), second));
    QCOMPARE(book.value(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {first}).toString(), chapterId);
    QVERIFY(book.content(QStringLiteral("chapters"), chapterId).isNull());
}

LARKSPAN_TEST_MAIN(TestStructureService)
void TestStructureService::movePlaceCountsMovableSiblings() {
    // Checks what movePlace reports for a node: the parent's id, the node's position, and how many
    // siblings there are, with the node included. Nodes that cannot be moved give nullopt. The
    // scene in the first chapter is there to show that only children of the same parent are
    // counted.
    Book book;
    book.chapter(1, {}, QStringLiteral("front"), QStringLiteral("prologue"));
    const QString one = book.chapter(1);
    const QString two = book.chapter(2);
    const QString back = book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    const QString scene = book.scene(two, 1);
    book.scene(two, 2);
    book.scene(one, 1);
    const QString section = book.section(scene, 3);

    using Place = StructureService::MovePlace;
    // Front and back matter are neither counted nor movable.
    QCOMPARE(book.structure.movePlace({NodeType::CHAPTER, two}), (Place{book.id, 2, 2}));
    QCOMPARE(book.structure.movePlace({NodeType::CHAPTER, back}), std::nullopt);
    QCOMPARE(book.structure.movePlace({NodeType::SCENE, scene}), (Place{two, 1, 2}));
    // The position is the stored number and not a rank: the section sits at 3 although it is the
    // only one in its scene. A caller therefore must not assume that the position is at most the
    // count.
    QCOMPARE(book.structure.movePlace({NodeType::SECTION, section}), (Place{scene, 3, 1}));
    QCOMPARE(book.structure.movePlace({NodeType::MANUSCRIPT, book.id}), std::nullopt);
    // An unknown id gives nullopt here, while moveNode throws NotFound for one.
    QCOMPARE(book.structure.movePlace({NodeType::SCENE, QStringLiteral("missing")}), std::nullopt);
}

void TestStructureService::moveTargetsListOtherParentsInReadingOrder() {
    Book book;
    // The second chapter is inserted before the first, so the order of creation differs from the
    // order of positions.
    const QString second = book.chapter(2);
    const QString first = book.chapter(1);
    book.chapter(1, {}, QStringLiteral("back"), QStringLiteral("epilogue"));
    // The helper always sets a title, so it has to be removed afterwards to get the untitled case.
    book.db.execute(QStringLiteral("UPDATE chapters SET title = NULL WHERE id = ?"), {second});
    const QString a = book.scene(first, 1);
    const QString b = book.scene(second, 1);
    book.section(b, 1);
    book.section(b, 2);
    const QString moved = book.section(a, 1);

    using Target = StructureService::MoveTarget;
    const auto scenes = book.structure.moveTargets({NodeType::SCENE, a}, book.id);
    QVERIFY(scenes);
    QCOMPARE(scenes->currentParentId, first);
    // Only the other normal chapter; a missing title stays empty for the caller to fill.
    QCOMPARE(scenes->targets, (QList<Target>{{second, QString(), 2, QString(), 0, 1}}));

    const auto sections = book.structure.moveTargets({NodeType::SECTION, moved}, book.id);
    QVERIFY(sections);
    QCOMPARE(sections->currentParentId, a);
    // For a section the target is a scene, so the entry names the scene's id but also gives the
    // chapter around it: position 2 and an empty title, then "Scene 1" at position 1 with its two
    // sections. The scene that holds the section now is left out.
    QCOMPARE(sections->targets,
             (QList<Target>{{b, QString(), 2, QStringLiteral("Scene 1"), 1, 2}}));

    // A chapter has no other parent to go to within its manuscript, so there is no list at all,
    // which is also the answer for an id that does not exist.
    QVERIFY(!book.structure.moveTargets({NodeType::CHAPTER, first}, book.id));
    QVERIFY(!book.structure.moveTargets({NodeType::SCENE, QStringLiteral("missing")}, book.id));
}

#include "tst_structureservice.moc"
