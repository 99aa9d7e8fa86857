/*
 * Runs ResearchLibraryService against a throwaway manuscript store and checks positions, titles,
 * moves, tags, bindings, deletion and the exact wording of errors and log lines. init() builds the
 * store first and then the service on the store's database and manuscript id; cleanup() takes them
 * down in the opposite order. Two process-wide hooks are in play as well: the stderr sink that
 * fills m_stderr, and the stamp override that some tests put on Clock. A test with a _data()
 * partner runs once per row, with init() and cleanup() around each row. Results are read back
 * through the service, or with raw SQL where the number of stored rows matters.
 */
#include "images/storefixture.h"
#include "services/research/researcherrors.h"
#include "services/research/researchlibraryservice.h"
#include "utils/clock.h"
#include "utils/stderrlog.h"

#include <QRegularExpression>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

class TestResearchLibraryService : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void positionsLeaveGapsAfterDelete();
    void insertRefuses_data();
    void insertRefuses();
    void titlesTrimmedAndImportedBlankIsUntitled();
    void moveIntoOwnSubtreeRefused_data();
    void moveIntoOwnSubtreeRefused();
    void moveUnderSameParentGoesLast();
    void updateStampsOnlyWhenGiven();
    void setTagsKeepsTrimmedDistinctSorted_data();
    void setTagsKeepsTrimmedDistinctSorted();
    void addingABindingTwiceKeepsTheFirst();
    void effectiveBindingsNearestLevelWins();
    void sweepWritesItsLine_data();
    void sweepWritesItsLine();
    void bindingLabels_data();
    void bindingLabels();
    void deletingAFolderTakesItsSubtree();
    void timestampsCarryMicroseconds();
    void recordsHaveTheSeventeenColumns();

private:
    // Declared before m_research because the service is built on this store's database: members
    // are destroyed in reverse order, so the service still goes first if the object dies without a
    // cleanup().
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<ResearchLibraryService> m_research;
    // One entry per line the sink received since the last init().
    QStringList m_stderr;
    // Dereferences m_store, so it may be called only between init() and cleanup().
    QString ms() const { return m_store->manuscriptId; }
};

// Qt Test calls this before every test row, so each one starts with an empty library. The test
// object itself lives on through the whole run, which is why m_stderr has to be emptied by hand.
void TestResearchLibraryService::init() {
    m_store = std::make_unique<StoreFixture>();
    m_research = std::make_unique<ResearchLibraryService>(m_store->db, m_store->manuscriptId);
    m_stderr.clear();
    // The lambda holds a bare this pointer, so the sink must be taken out again before this object
    // goes away; cleanup() does that.
    setStderrSink([this](const QString &line) { m_stderr << line; });
}

// Runs after a failed row too. Tests that set a stamp override rely on this and don't restore the
// clock themselves, since a failing QCOMPARE would return before they got there.
void TestResearchLibraryService::cleanup() {
    setStderrSink({});
    Clock::clearOverride();
    // The service goes before the store whose database it was given.
    m_research.reset();
    m_store.reset();
}

// A new item goes one past the highest position left among its siblings, not at their count. With
// 0, 1, 2 stored and 1 deleted, two notes remain; using the count would give 2, which the last
// note already holds, so the expected position is 3.
void TestResearchLibraryService::positionsLeaveGapsAfterDelete() {
    const QString folder = m_research->addFolder({}, QStringLiteral("Places"));
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << m_research->addNote(folder, QStringLiteral("Note %1").arg(i));
    QList<qint64> positions;
    for (const auto &item : m_research->listChildren(folder))
        positions << item.position;
    QCOMPARE(positions, (QList<qint64>{0, 1, 2}));
    m_research->deleteItem(ids[1]);
    const QString next = m_research->addNote(folder, QStringLiteral("Later"));
    QCOMPARE(m_research->get(next)->position, 3);
    // The top level counts on its own.
    QCOMPARE(m_research->get(folder)->position, 0);
}

void TestResearchLibraryService::insertRefuses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank title") << "note" << "   " << "Research item title cannot be empty";
    QTest::newRow("empty title") << "folder" << "" << "Research item title cannot be empty";
    QTest::newRow("unknown kind") << "video" << "Clip" << "Unknown research item kind: 'video'";
    // Both arguments are bad in this row, and the expected message shows that the kind is checked
    // before the title.
    QTest::newRow("kind before title") << "video" << "  " << "Unknown research item kind: 'video'";
}

// The kind column also picks the entry point: note and folder use their own add methods, and any
// other value goes through importItem, the one call of the three that takes a kind as an argument.
void TestResearchLibraryService::insertRefuses() {
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    try {
        // importItem turns blank titles into "Untitled"; the add path must not.
        if (kind == "note")
            m_research->addNote({}, title);
        else if (kind == "folder")
            m_research->addFolder({}, title);
        else
            m_research->importItem({}, kind, title, {});
        // QFAIL records the failure and leaves the function, so an insert that goes through
        // without an exception cannot pass unnoticed.
        QFAIL("the insert was accepted");
    } catch (const ResearchLibraryError &error) {
        QCOMPARE(error.message(), message);
    }
    // A refusal must come before anything is written: the store was empty at the start of the row
    // and has to be empty still.
    QVERIFY(m_research->listAllForManuscript().isEmpty());
}

// Three ways of handling a title: adding trims it, importing replaces a blank one with "Untitled",
// and updating to a blank one throws. The last check shows that the refused update left the
// earlier title in place.
void TestResearchLibraryService::titlesTrimmedAndImportedBlankIsUntitled() {
    const QString trimmed = m_research->addNote({}, QStringLiteral("  Harbour  "));
    QCOMPARE(m_research->get(trimmed)->title, QStringLiteral("Harbour"));
    const QString imported = m_research->importItem({}, QStringLiteral("note"), QStringLiteral("  "), {});
    QCOMPARE(m_research->get(imported)->title, QStringLiteral("Untitled"));
    ResearchItemUpdate blank;
    blank.title = QStringLiteral(" \t");
    QVERIFY_THROWS_EXCEPTION(ResearchLibraryError, m_research->update(trimmed, blank));
    QCOMPARE(m_research->get(trimmed)->title, QStringLiteral("Harbour"));
}

void TestResearchLibraryService::moveIntoOwnSubtreeRefused_data() {
    QTest::addColumn<int>("depth"); // 0: into itself, 1: its child, 2: its grandchild
    QTest::newRow("itself") << 0;
    QTest::newRow("child") << 1;
    QTest::newRow("grandchild") << 2;
}

// Builds the chain Top, Child, Grandchild and uses depth as an index into it to choose the new
// parent for Top. Accepting one of these targets would make Top its own ancestor and cut the whole
// chain off from the top level.
void TestResearchLibraryService::moveIntoOwnSubtreeRefused() {
    QFETCH(int, depth);
    const QString top = m_research->addFolder({}, QStringLiteral("Top"));
    const QString child = m_research->addFolder(top, QStringLiteral("Child"));
    const QString grandchild = m_research->addFolder(child, QStringLiteral("Grandchild"));
    const QString target = QStringList{top, child, grandchild}[depth];
    // A snapshot from before the attempt, compared after the refusal to show that the failed move
    // changed nothing in the record.
    const auto before = m_research->get(top);
    try {
        m_research->move(top, target);
        QFAIL("the move was accepted");
    } catch (const ResearchLibraryError &error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot move a research item into its own subtree"));
    }
    QCOMPARE(m_research->get(top), before);
    // Out to the top level is always allowed.
    m_research->move(grandchild, {});
    // An empty parent id is how the top level is expressed, both as an argument to move() and in
    // the stored record.
    QVERIFY(m_research->get(grandchild)->parentId.isEmpty());
    // The target is a permitted one here, so the exception can only come from the unknown item id.
    QVERIFY_THROWS_EXCEPTION(ResearchLibraryError, m_research->move(QStringLiteral("nope"), {}));
}

// Moving an item to the parent it already has is not a no-op: it is sent to the end. The notes
// start at a = 0 and b = 1, and after the move a stands at 2, which is why listChildren returns b
// first.
void TestResearchLibraryService::moveUnderSameParentGoesLast() {
    const QString folder = m_research->addFolder({}, QStringLiteral("F"));
    const QString a = m_research->addNote(folder, QStringLiteral("a"));
    const QString b = m_research->addNote(folder, QStringLiteral("b"));
    m_research->move(a, folder);
    const auto children = m_research->listChildren(folder);
    QCOMPARE(children.size(), 2);
    QCOMPARE(children[0].id, b);
    QCOMPARE(children[1].id, a);
    QCOMPARE(children[1].position, 2);
}

// update() stamps updatedAt when at least one field is given, whether or not the value differs,
// and leaves it alone when none is. createdAt keeps the stamp of the insert throughout.
void TestResearchLibraryService::updateStampsOnlyWhenGiven() {
    // The second argument of stampAt is the microsecond part, padded to six digits in the text:
    // 123456 becomes .123456, and the 7 used further down becomes .000007.
    Clock::setStampOverride([] { return stampAt(QDateTime(QDate(2026, 7, 24), QTime(10, 15, 30), Qt::UTC), 123456); });
    const QString id = m_research->addNote({}, QStringLiteral("n"), QStringLiteral("body"));
    Clock::setStampOverride([] { return stampAt(QDateTime(QDate(2026, 7, 25), QTime(8, 0, 0), Qt::UTC), 7); });
    // The clock already stands on the next day, so a stamp written by this empty update would show
    // up in the comparison.
    m_research->update(id, {});
    QCOMPARE(m_research->get(id)->updatedAt, QStringLiteral("2026-07-24T10:15:30.123456+00:00"));
    ResearchItemUpdate same;
    // The same text as stored, which proves that giving a field is what counts, not changing it.
    same.bodyMd = QStringLiteral("body");
    m_research->update(id, same);
    QCOMPARE(m_research->get(id)->updatedAt, QStringLiteral("2026-07-25T08:00:00.000007+00:00"));
    QCOMPARE(m_research->get(id)->createdAt, QStringLiteral("2026-07-24T10:15:30.123456+00:00"));
}

void TestResearchLibraryService::setTagsKeepsTrimmedDistinctSorted_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("stored");
    // " a" and "a" become the same tag once trimmed, so the order of work matters: trim first,
    // then drop blanks and duplicates.
    QTest::newRow("blanks and duplicates") << QStringList{" a", "a", "", "b "} << QStringList{"a", "b"};
    // Tags differing only in case are two tags, and the sort is by code point, which puts the
    // capital F before the small one.
    QTest::newRow("case is kept apart") << QStringList{"foo", "Foo"} << QStringList{"Foo", "foo"};
    QTest::newRow("emptied") << QStringList{"  ", ""} << QStringList{};
}

void TestResearchLibraryService::setTagsKeepsTrimmedDistinctSorted() {
    QFETCH(QStringList, given);
    QFETCH(QStringList, stored);
    const QString id = m_research->addNote({}, QStringLiteral("n"));
    // A tag that is in none of the rows, stored first so that a setTags() that merged instead of
    // replacing would leave it behind and fail the comparison.
    m_research->setTags(id, {QStringLiteral("old")});
    m_research->setTags(id, given);
    QCOMPARE(m_research->getTags(id), stored);
    // The count covers the whole table. That works because this item is the only one in the store,
    // and it catches leftover rows that getTags() might hide.
    QCOMPARE(m_store->db.execute("SELECT COUNT(*) FROM research_item_tags").scalar().toInt(), stored.size());
}

// A binding is identified by item, target type and target id. Adding the same three again a month
// later raises no error, adds no second row and keeps the January stamp.
void TestResearchLibraryService::addingABindingTwiceKeepsTheFirst() {
    const QString id = m_research->addNote({}, QStringLiteral("n"));
    Clock::setStampOverride([] { return stampAt(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0), Qt::UTC), 0); });
    // No chapter with this id exists, and the binding is accepted all the same: the target's type
    // is checked on insert, its existence is not. The sweep test depends on this to create its
    // orphans.
    m_research->addBinding(id, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));
    Clock::setStampOverride([] { return stampAt(QDateTime(QDate(2026, 2, 1), QTime(0, 0, 0), Qt::UTC), 0); });
    m_research->addBinding(id, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));
    const auto bindings = m_research->getDirectBindings(id);
    QCOMPARE(bindings.size(), 1);
    // With zero microseconds the stamp has no fraction at all, rather than .000000.
    QCOMPARE(bindings[0].createdAt, QStringLiteral("2026-01-01T00:00:00+00:00"));
    try {
        m_research->addBinding(id, QStringLiteral("planet"), QStringLiteral("x"));
        QFAIL("an unknown target type was accepted");
    } catch (const ResearchLibraryError &error) {
        QCOMPARE(error.message(), QStringLiteral("Unknown binding target type: 'planet'"));
    }
}

// An item inherits the bindings of the folders above it. Chapter c1 is bound at all three levels
// but must appear once, credited to the item itself, because the nearest level wins. The expected
// list runs from the item outwards: its own binding, then the folder's scene, then the top
// folder's entity.
void TestResearchLibraryService::effectiveBindingsNearestLevelWins() {
    const QString top = m_research->addFolder({}, QStringLiteral("Top"));
    const QString folder = m_research->addFolder(top, QStringLiteral("Folder"));
    const QString item = m_research->addNote(folder, QStringLiteral("Item"));
    m_research->addBinding(top, RESEARCH_TARGET_ENTITY, QStringLiteral("e1"));
    m_research->addBinding(top, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));
    m_research->addBinding(folder, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));
    m_research->addBinding(item, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));
    m_research->addBinding(folder, RESEARCH_TARGET_SCENE, QStringLiteral("s1"));
    // Each binding is flattened to one readable string so that a single comparison covers target,
    // source, inherited flag and order.
    QStringList seen;
    for (const auto &binding : m_research->effectiveBindings(item))
        seen << QStringLiteral("%1:%2 from %3 %4")
                    .arg(binding.targetType, binding.targetId,
                         binding.sourceItemId == item     ? QStringLiteral("item")
                         : binding.sourceItemId == folder ? QStringLiteral("folder")
                                                          : QStringLiteral("top"),
                         binding.inherited ? QStringLiteral("inherited") : QStringLiteral("own"));
    QCOMPARE(seen, (QStringList{"chapter:c1 from item own", "scene:s1 from folder inherited",
                                "entity:e1 from top inherited"}));
}

void TestResearchLibraryService::sweepWritesItsLine_data() {
    QTest::addColumn<bool>("withOrphans");
    QTest::newRow("orphans") << true;
    QTest::newRow("nothing to sweep") << false;
}

// The item has two bindings to a chapter and an entity that exist; the orphan row adds three more
// whose ids match nothing. The sweep must return 3 or 0 and leave the two good bindings in both
// cases.
void TestResearchLibraryService::sweepWritesItsLine() {
    QFETCH(bool, withOrphans);
    const QString chapter = m_store->addChapter(QStringLiteral("One"), 0);
    const QString entity = m_store->addEntity(QStringLiteral("Ada"));
    const QString item = m_research->addNote({}, QStringLiteral("n"));
    m_research->addBinding(item, RESEARCH_TARGET_CHAPTER, chapter);
    m_research->addBinding(item, RESEARCH_TARGET_ENTITY, entity);
    if (withOrphans) {
        m_research->addBinding(item, RESEARCH_TARGET_CHAPTER, QStringLiteral("gone-1"));
        m_research->addBinding(item, RESEARCH_TARGET_CHAPTER, QStringLiteral("gone-2"));
        m_research->addBinding(item, RESEARCH_TARGET_ENTITY, QStringLiteral("gone-3"));
    }
    const int removed = m_research->sweepOrphanedBindings();
    QCOMPARE(removed, withOrphans ? 3 : 0);
    QCOMPARE(m_research->getDirectBindings(item).size(), 2);
    // A line is written only when something was removed. It carries the first eight characters of
    // the manuscript id and splits the total by target type, here 3 into chapter=2 and entity=1.
    if (withOrphans)
        QCOMPARE(m_stderr, QStringList{QStringLiteral("researchLibraryService.sweepOrphanedBindings: removed 3 orphaned "
                                                      "binding(s) for manuscript %1...  (chapter=2, entity=1)")
                                           .arg(ms().left(8))});
    else
        QVERIFY(m_stderr.isEmpty());
}

// An expected text that ends in a space is a prefix: the ids are made at run time, so the body
// appends the first eight characters of the id before comparing. "One" has no trailing space and
// is compared as it stands.
void TestResearchLibraryService::bindingLabels_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("which"); // titled, untitled, deleted
    QTest::addColumn<QString>("expected");
    QTest::newRow("titled chapter") << "chapter" << "titled" << "One";
    // An untitled chapter gets the same label as a deleted one, although its row is there.
    QTest::newRow("untitled chapter") << "chapter" << "untitled" << "(missing) ";
    QTest::newRow("deleted chapter") << "chapter" << "deleted" << "(missing) ";
    QTest::newRow("unknown type") << "planet" << "titled" << "?: ";
}

void TestResearchLibraryService::bindingLabels() {
    QFETCH(QString, type);
    QFETCH(QString, which);
    QFETCH(QString, expected);
    QString id = m_store->addChapter(which == "untitled" ? QString("") : QStringLiteral("One"), 0);
    // Deleted with plain SQL after creation, which leaves a well-formed id whose row no longer
    // exists.
    if (which == "deleted")
        m_store->exec("DELETE FROM chapters WHERE id = ?", {id});
    const QString label = m_research->resolveBindingLabel(type, id);
    QCOMPARE(label, expected.endsWith(' ') ? expected + id.left(8) : expected);
}

// The note lies two levels below the deleted folder, so the deletion has to reach further than
// direct children. It is also the only item with a tag and a binding, which is why both tables
// must be empty afterwards.
void TestResearchLibraryService::deletingAFolderTakesItsSubtree() {
    const QString folder = m_research->addFolder({}, QStringLiteral("F"));
    const QString sub = m_research->addFolder(folder, QStringLiteral("Sub"));
    const QString note = m_research->addNote(sub, QStringLiteral("n"));
    const QString keep = m_research->addNote({}, QStringLiteral("keep"));
    m_research->setTags(note, {QStringLiteral("t")});
    m_research->addBinding(note, RESEARCH_TARGET_CHAPTER, QStringLiteral("c"));
    m_research->deleteItem(folder);
    const auto all = m_research->listAllForManuscript();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].id, keep);
    QCOMPARE(m_store->db.execute("SELECT COUNT(*) FROM research_item_tags").scalar().toInt(), 0);
    QCOMPARE(m_store->db.execute("SELECT COUNT(*) FROM research_item_bindings").scalar().toInt(), 0);
}

// No stamp override is set here, so the real clock supplies the value. The fraction is optional in
// the pattern because a stamp that falls on a whole second leaves it out; when present it has six
// digits, and the offset must be UTC.
void TestResearchLibraryService::timestampsCarryMicroseconds() {
    const QString id = m_research->addNote({}, QStringLiteral("n"));
    const QString stamp = m_research->get(id)->createdAt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\+00:00$"));
    QVERIFY2(form.match(stamp).hasMatch(), qPrintable(stamp));
}

void TestResearchLibraryService::recordsHaveTheSeventeenColumns() {
    const QString id = m_research->addLink({}, QStringLiteral("Map"), QStringLiteral("https://example.org"),
                                           QStringLiteral("Page"));
    const auto record = *m_research->get(id);
    // Every column comes through: the identifying ones, the set ones, the
    // null ones as null, and the stamps.
    QCOMPARE(record.id, id);
    QCOMPARE(record.manuscriptId, ms());
    QVERIFY(record.isTopLevel());
    QCOMPARE(record.kind, RESEARCH_KIND_LINK);
    QCOMPARE(record.title, QStringLiteral("Map"));
    // Fields that don't apply to a link, or were not passed to addLink, must come back as no value
    // rather than as an empty string.
    for (const std::optional<QString> &unset : {record.description, record.imageId, record.documentId,
                                                record.urlDescription, record.excerptText, record.sourceCitation})
        QVERIFY(!unset.has_value());
    QCOMPARE(record.position, 0);
    QVERIFY(!record.createdAt.isEmpty());
    // An insert writes one stamp to both columns, so equality means the item has not been updated
    // since.
    QCOMPARE(record.updatedAt, record.createdAt);
    QCOMPARE(record.url.value_or(QString()), QStringLiteral("https://example.org"));
    QCOMPARE(record.urlTitle.value_or(QString()), QStringLiteral("Page"));
    QVERIFY(!record.bodyMd.has_value());
    const QString image = m_research->addImage({}, QStringLiteral("Pic"), QStringLiteral(""));
    QVERIFY(!m_research->get(image)->imageId.has_value());
    // An unknown id gives an empty path here, whereas move() throws for one.
    QCOMPARE(m_research->pathToRoot(QStringLiteral("nothing")).size(), 0);
}

QTEST_GUILESS_MAIN(TestResearchLibraryService)
#include "tst_researchlibraryservice.moc"
