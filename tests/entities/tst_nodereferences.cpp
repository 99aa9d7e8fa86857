/*
 * Checks how NodeReferenceService finds, clears, re-points and audits stored links to manuscript
 * nodes, each link being a node type and a node id. Searches and audits return records that name
 * the table, row and columns holding a link, and clearReferences and remapReferences write through
 * those records. Tests therefore collect records first, change the book where needed, and then
 * pass the records back. Some rows are inserted with plain SQL so that links to nodes that do not
 * exist can be set up.
 */
#include "bookfixture.h"
#include "services/entities/entityservice.h"
#include "services/structure/nodereferenceservice.h"
#include "utils/errors.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// Keeps the order of the records, so comparing the result also checks the order in which the
// service returns them.
QStringList kinds(const QList<NodeReferenceRecord> &refs) {
    QStringList out;
    for (const auto &r : refs)
        out << r.refKind;
    return out;
}

// Gives introduction type and id, then exit type and id; mid(0, 2) is therefore the introduction
// pair. The entity must exist, since first() needs a row.
QVariantList endPoints(test::Book &book, const QString &entityId) {
    const Row row = book.db
                        .execute("SELECT introduction_node_type, introduction_node_id, exit_node_type, exit_node_id "
                                 "FROM entities WHERE id = ?",
                                 {entityId})
                        .rows()
                        .first();
    return row;
}

void annotate(test::Book &book, const QString &nodeType, const QString &nodeId, const QString &body) {
    book.db.execute("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) "
                    "VALUES (?, ?, ?, ?, ?, '2026-01-01T00:00:00+00:00')",
                    {newUuid(), book.id, nodeType, nodeId, body});
}

} // namespace

// Holds no shared state: every test builds its own book, so writes in one cannot affect another.
class TestNodeReferences : public QObject {
    Q_OBJECT
private slots:
    void subtreeOfADeletedChapterIsCleared();
    void manuscriptRollUpMovesOnlyNormalChapters();
    void typeAndIdMustBothMatch();
    void auditOrdersMissingFirst();
    void auditDependents();
    void anUnreadableNodeTableIsAnErrorNotDanglingReferences();
    void unknownColumnsAreRefused_data();
    void unknownColumnsAreRefused();
};

void TestNodeReferences::subtreeOfADeletedChapterIsCleared() {
    test::Book book;
    EntityService entities(book.db);
    NodeReferenceService refs(book.db);
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Dock", 1);
    const QString section = book.section(scene, "Night", 1);
    const QString mara = entities.createCharacter(book.id, "Mara", "mara");
    entities.setIntroductionNode(mara, "scene", scene);
    entities.setExitNode(mara, "section", section);
    // The signature starts at the chapter and ends at the scene, so one row holds two separate
    // links and should yield two records.
    entities.saveEntitySignatures(mara, {{{}, "scar", "a scar", "chapter", chapter, "scene", scene}});

    // Collected while the chapter still exists; after the delete these records are all that
    // clearing has to go by.
    const auto found = refs.findReferencesForSubtree(NodeRef{NodeType::CHAPTER, chapter});
    // Links come in tree order: the chapter's first, then the scene's, then the section's. Within
    // the scene the entity link precedes the signature link.
    QCOMPARE(kinds(found), QStringList({"signature_start", "entity_intro", "signature_end", "entity_exit"}));
    QCOMPARE(found[0].signatureLabel, QString("scar"));
    QCOMPARE(found[0].entityId, mara);
    QCOMPARE(found[0].entityName, QString("Mara"));
    QCOMPARE(found[0].fieldLabel, QString("Signature start"));
    // Links held by the entity itself have no signature label, and their row id is the entity's
    // own id.
    QCOMPARE(found[1].signatureLabel, std::nullopt);
    QCOMPARE(found[1].rowId, mara);

    book.db.execute("DELETE FROM chapters WHERE id = ?", {chapter});
    refs.clearReferences(found);
    // Clearing empties type and id together, so no half link remains.
    QCOMPARE(endPoints(book, mara), QVariantList({QVariant(), QVariant(), QVariant(), QVariant()}));
    const auto signature = entities.getEntitySignatures(mara).first();
    QVERIFY(!signature.startNodeId && !signature.startNodeType && !signature.endNodeId);
    // An empty list is accepted and does nothing.
    refs.clearReferences({});
}

void TestNodeReferences::manuscriptRollUpMovesOnlyNormalChapters() {
    test::Book book;
    EntityService entities(book.db);
    NodeReferenceService refs(book.db);
    // A front matter chapter, whose links must stay in place when the normal chapters are rolled
    // up into the manuscript.
    const QString front = book.chapter("Title", 1, "front", "title");
    const QString normal = book.chapter("One", 1);
    const QString scene = book.scene(normal, "Dock", 1);
    const QString a = entities.createCharacter(book.id, "A", "a");
    const QString b = entities.createCharacter(book.id, "B", "b");
    entities.setIntroductionNode(a, "scene", scene);
    entities.setIntroductionNode(b, "chapter", front);

    auto moving = refs.findReferencesForSubtree(NodeRef{NodeType::MANUSCRIPT, book.id});
    // Only the link to the scene is found, though it lies below a chapter; the link to the title
    // page is left out.
    QCOMPARE(moving.size(), 1);
    refs.remapReferences(moving, NodeRef{NodeType::MANUSCRIPT, book.id});
    QCOMPARE(endPoints(book, a).mid(0, 2), QVariantList({"manuscript", book.id}));
    QCOMPARE(endPoints(book, b).mid(0, 2), QVariantList({"chapter", front}));
}

void TestNodeReferences::typeAndIdMustBothMatch() {
    test::Book book;
    EntityService entities(book.db);
    NodeReferenceService refs(book.db);
    const QString chapter = book.chapter("One", 1);
    const QString mara = entities.createCharacter(book.id, "Mara", "mara");
    // Stores the chapter's id under the type "scene". No scene has that id, so the chapter search
    // skips the link and the audit reports it missing.
    entities.setIntroductionNode(mara, "scene", chapter);
    QVERIFY(refs.findReferences(NodeRef{NodeType::CHAPTER, chapter}).isEmpty());
    const auto audited = refs.audit(book.id);
    QCOMPARE(audited.size(), 1);
    QVERIFY(audited[0].missing);
    QCOMPARE(audited[0].resolvedTitle, std::nullopt);
}

void TestNodeReferences::auditOrdersMissingFirst() {
    test::Book book;
    EntityService entities(book.db);
    NodeReferenceService refs(book.db);
    // The title is empty on purpose: the audit is expected to show "Untitled" for it.
    const QString chapter = book.chapter("", 1);
    const QString resolved = entities.createCharacter(book.id, "Aaron", "aaron");
    const QString zed = entities.createCharacter(book.id, "zed", "zed");
    const QString bea = entities.createCharacter(book.id, "Bea", "bea");
    const QString root = entities.createCharacter(book.id, "Cal", "cal");
    entities.setIntroductionNode(resolved, "chapter", chapter);
    entities.setIntroductionNode(zed, "chapter", newUuid());
    entities.setExitNode(bea, "section", newUuid());
    // A link to the manuscript itself is also listed as missing by this audit, hence "Cal!" below.
    entities.setIntroductionNode(root, "manuscript", book.id);

    const auto audited = refs.audit(book.id);
    QStringList names;
    for (const auto &r : audited)
        names << r.entityName + (r.missing ? "!" : "");
    // Missing links come first and names sort without regard to case, so zed follows Cal, and
    // Aaron is last because his chapter exists.
    QCOMPARE(names, QStringList({"Bea!", "Cal!", "zed!", "Aaron"}));
    QCOMPARE(audited.last().resolvedTitle, QString("Untitled"));
    // The first three records are the missing ones; clearing them leaves Aaron's link as the only
    // entry in both audits.
    refs.clearReferences(audited.mid(0, 3));
    QCOMPARE(refs.audit(book.id).size(), 1);
    QCOMPARE(refs.auditAll(book.id).size(), 1);
}

void TestNodeReferences::auditDependents() {
    test::Book book;
    NodeReferenceService refs(book.db);
    const QString chapter = book.chapter("One", 1);
    const QString gone = newUuid();
    // Unlike an entity link, an annotation on the manuscript root is not reported, nor is the one
    // on the live chapter.
    annotate(book, "manuscript", book.id, "on the root");
    annotate(book, "chapter", chapter, "live");
    // The leading blank and the second line do not appear in the label: 40 letters are kept and an
    // ellipsis marks the cut.
    annotate(book, "scene", gone, QString(" %1\nmore ").arg(QString(40, 'x')));
    annotate(book, "scene", gone, "   ");
    book.db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'scene', 1)", {gone});
    book.db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'chapter', 2)", {chapter});
    // The image has an empty name, so its placement is labelled with the short id, AB12CD.
    const QString image = newUuid();
    book.db.execute("INSERT INTO images (id, manuscript_id, short_id, name, sha256, mime_type, byte_size, width_px, "
                    "height_px, data, created_at) VALUES (?, ?, 'AB12CD', '', 'f00', 'image/png', 1, 1, 1, x'00', "
                    "'2026-01-01T00:00:00+00:00')",
                    {image, book.id});
    book.db.execute("INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, node_type, "
                    "created_at, updated_at) VALUES (?, ?, ?, 'background', ?, 'scene', 'x', 'x')",
                    {newUuid(), book.id, image, gone});

    const auto found = refs.auditDependents(book.id);
    QCOMPARE(kinds(found), QStringList({"annotation", "annotation", "timeline", "image_placement_background"}));
    QCOMPARE(found[0].entityName, QString(40, 'x') + QString(QChar(0x2026)));
    QCOMPARE(found[1].entityName, QString("(empty)"));
    // The timeline row has no id of its own, so the record carries the missing node's id instead.
    QCOMPARE(found[2].rowId, gone);
    QCOMPARE(found[2].fieldLabel, QString("Timeline placement"));
    QCOMPARE(found[3].entityName, QString("AB12CD"));
    QCOMPARE(found[3].fieldLabel, QString("Background image"));
    for (const auto &r : found)
        QVERIFY(r.missing && !r.entityId && !r.resolvedTitle);

    // A timeline row is keyed by node id and type; re-pointing it works.
    refs.remapReferences({found[2]}, NodeRef{NodeType::CHAPTER, book.chapter("Two", 2)});
    // The row now points at a live chapter under the new type. The annotations and the image
    // placement still dangle, so only timeline records are counted.
    QCOMPARE(kinds(refs.auditDependents(book.id)).count("timeline"), 0);
}

void TestNodeReferences::anUnreadableNodeTableIsAnErrorNotDanglingReferences() {
    test::Book book;
    NodeReferenceService refs(book.db);
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Dock", 1);
    annotate(book, "scene", scene, "on a live scene");
    // Shows that the annotation is sound before the table is made unreadable, so the later failure
    // can only come from the read.
    QVERIFY(refs.auditDependents(book.id).isEmpty());
    // The scenes are there but cannot be read, as under another program's lock:
    // every read of the table fails at run time.
    book.db.execute("ALTER TABLE scenes RENAME TO scenes_kept");
    // Creating the view succeeds because its query is not run yet; reading it fails on the
    // malformed JSON. If that error were taken for an empty table, the live annotation would be
    // listed as dangling and might then be cleared.
    book.db.execute("CREATE VIEW scenes AS SELECT json('{') AS id");
    QVERIFY_THROWS_EXCEPTION(DatabaseError, refs.auditDependents(book.id));
}

void TestNodeReferences::unknownColumnsAreRefused_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("idColumn");
    QTest::addColumn<QString>("typeColumn");
    QTest::newRow("foreign table") << "chapters" << "title" << "content";
    // Not a column name, but text that would still form valid SQL inside a SET clause and would
    // overwrite the primary name.
    QTest::newRow("injected column") << "entities" << "primary_name = 'x', introduction_node_id"
                                     << "introduction_node_type";
    // Both columns exist and hold links, but they belong to different ends, so the pair has to be
    // checked as a whole.
    QTest::newRow("mismatched pair") << "entities" << "introduction_node_id" << "exit_node_type";
}

void TestNodeReferences::unknownColumnsAreRefused() {
    QFETCH(QString, table);
    QFETCH(QString, idColumn);
    QFETCH(QString, typeColumn);
    test::Book book;
    EntityService entities(book.db);
    NodeReferenceService refs(book.db);
    const QString chapter = book.chapter("One", 1);
    const QString mara = entities.createCharacter(book.id, "Mara", "mara");
    entities.setIntroductionNode(mara, "chapter", chapter);
    QList<NodeReferenceRecord> list = refs.findReferences(NodeRef{NodeType::CHAPTER, chapter});
    NodeReferenceRecord forged = list.first();
    forged.table = table;
    forged.idColumn = idColumn;
    forged.typeColumn = typeColumn;
    // The altered record goes last, so a service that checked each record just before writing it
    // would already have changed the sound one.
    list.append(forged);

    QVERIFY_THROWS_EXCEPTION(InvalidValue, refs.remapReferences(list, NodeRef{NodeType::SCENE, "elsewhere"}));
    QVERIFY_THROWS_EXCEPTION(InvalidValue, refs.clearReferences(list));
    // Nothing was written, not even for the sound record before it.
    QCOMPARE(endPoints(book, mara).mid(0, 2), QVariantList({"chapter", chapter}));
    // Would read "x" if the text in the id column had been run as SQL.
    QCOMPARE(entities.getCharacter(mara)->primaryName, QString("Mara"));
}

LARKSPAN_TEST_MAIN(TestNodeReferences)
#include "tst_nodereferences.moc"
