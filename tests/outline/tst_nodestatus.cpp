#include "images/storefixture.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace larkspan;

namespace {

// A store with one manuscript, the service under test and a log of what it announced. The order of
// the members matters: statuses takes a reference to settings, so settings has to be declared
// first.
struct Book : test::StoreFixture {
    SettingsService settings{db};
    NodeStatusService statuses{db, settings, manuscriptId};
    QList<std::tuple<NodeType, QString, QString>> written;

    Book() {
        // The lambda captures this without a context object, which works because the sender is a
        // member of the same Book: the connection ends when statuses is destroyed.
        QObject::connect(&statuses, &NodeStatusService::statusWritten,
                         [this](const NodeRef &node, const QString &status) {
                             written.append({node.nodeType, node.nodeId, status});
                         });
    }
    QVariant stored(const QString &table, const QString &column, const QString &key, const QString &id) {
        return db.execute(QStringLiteral("SELECT value FROM %1 WHERE %2 = ? AND key = ?").arg(table, column), {id, key})
            .scalar();
    }
    QVariant sceneStatus(const QString &id) {
        return stored(QStringLiteral("scene_settings"), QStringLiteral("scene_id"), QStringLiteral("scene_status"), id);
    }
    QVariant chapterStatus(const QString &id) {
        return stored(QStringLiteral("chapter_settings"), QStringLiteral("chapter_id"),
                      QStringLiteral("chapter_status"), id);
    }
    QVariant sectionStatus(const QString &id) {
        return stored(QStringLiteral("section_settings"), QStringLiteral("section_id"),
                      QStringLiteral("section_status"), id);
    }
    // Stores the switch for this manuscript through the settings service, the same one that
    // statuses was given.
    void autoOff() { settings.setManuscript(QStringLiteral("auto_status_enabled"), false); }
};

} // namespace

class TestNodeStatus : public QObject {
    Q_OBJECT
private slots:
    void labelsAndColoursInMenuOrder() {
        // The order counts as much as the names: the label and colour lists below are built by
        // walking these keys.
        QCOMPARE(NodeStatusService::nodeStatusKeys(),
                 QStringList({QStringLiteral("todo"), QStringLiteral("draft"), QStringLiteral("revised"),
                              QStringLiteral("final")}));
        QStringList labels, colours;
        for (const QString &key : NodeStatusService::nodeStatusKeys()) {
            labels << NodeStatusService::statusLabel(key);
            colours << NodeStatusService::statusColour(key);
        }
        QCOMPARE(labels, QStringList({"To Do", "Draft", "Revised", "Final"}));
        QCOMPARE(colours, QStringList({"#D32F2F", "#F57C00", "#1565C0", "#2E7D32"}));
        // An unknown key gives an empty colour rather than a fallback one.
        QVERIFY(NodeStatusService::statusColour(QStringLiteral("done")).isEmpty());
    }

    void settingAStatusReplacesTheRowWithANewId() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);
        QCOMPARE(book.statuses.getNodeStatus({NodeType::SECTION, section}), QStringLiteral("todo"));

        QVERIFY(book.statuses.setNodeStatus({NodeType::SECTION, section}, QStringLiteral("final")));
        // Reads all rows rather than one value, so that a second row for the same section would
        // show up in the count.
        const auto rows = book.db.execute(QStringLiteral("SELECT id, value FROM section_settings WHERE section_id = ?"),
                                          {section})
                              .fetchAll();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(1).toString(), QStringLiteral("final"));
        const QString firstId = rows.first().value(0).toString();
        // The id is 32 lower-case hex digits without hyphens.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(firstId).hasMatch());

        QVERIFY(book.statuses.setNodeStatus({NodeType::SECTION, section}, QStringLiteral("draft")));
        const auto after = book.db.execute(QStringLiteral("SELECT id, value FROM section_settings WHERE section_id = ?"),
                                           {section})
                               .fetchAll();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().value(1).toString(), QStringLiteral("draft"));
        // A changed id shows that the old row was replaced and not updated in place. Nothing may
        // therefore hold on to the id of a settings row across a status change.
        QVERIFY(after.first().value(0).toString() != firstId);
        QCOMPARE(book.statuses.getNodeStatus({NodeType::SECTION, section}), QStringLiteral("draft"));
        // One announcement for each successful write: "final", then "draft".
        QCOMPARE(book.written.size(), 2);
        QCOMPARE(std::get<2>(book.written.last()), QStringLiteral("draft"));

        // Chapters and scenes go to their own tables.
        QVERIFY(book.statuses.setNodeStatus({NodeType::CHAPTER, chapter}, QStringLiteral("revised")));
        QVERIFY(book.statuses.setNodeStatus({NodeType::SCENE, scene}, QStringLiteral("final")));
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("revised"));
        QCOMPARE(book.sceneStatus(scene).toString(), QStringLiteral("final"));
    }

    void aFailedWriteIsSilentAndNotAnnounced() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        // Drops the connection, so every later statement in this test has no database to run on.
        book.db.connection.reset();
        QVERIFY(!book.statuses.setNodeStatus({NodeType::CHAPTER, chapter}, QStringLiteral("final")));
        QVERIFY(book.written.isEmpty());
        QVERIFY(!book.statuses.autoUpdateNodeStatus({NodeType::CHAPTER, chapter}, true));
        // This call and the next have no result compared; the test passes when they come back
        // without an exception.
        book.statuses.autoUpdateParentStatuses({NodeType::SCENE, chapter});
        book.statuses.syncAutoStatusOnLoad();
    }

    void automaticStatusOfOneNode_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("hasContent");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("writes");
        QTest::newRow("no row, content") << QString() << true << "draft" << true;
        QTest::newRow("no row, empty") << QString() << false << "todo" << false;
        QTest::newRow("draft, emptied") << "draft" << false << "todo" << true;
        QTest::newRow("todo, content") << "todo" << true << "draft" << true;
        QTest::newRow("draft stays") << "draft" << true << "draft" << false;
        // Revised and final are the author's word and outlast the text: neither emptying a node
        // nor filling it moves them.
        QTest::newRow("revised kept when emptied") << "revised" << false << "revised" << false;
        QTest::newRow("final kept") << "final" << true << "final" << false;
    }
    void automaticStatusOfOneNode() {
        QFETCH(QString, stored);
        QFETCH(bool, hasContent);
        QFETCH(QString, expected);
        QFETCH(bool, writes);
        Book book;
        const QString scene = book.addScene(book.addChapter(QStringLiteral("One"), 0), QStringLiteral("S"), 0);
        if (!stored.isEmpty())
            book.statuses.setNodeStatus({NodeType::SCENE, scene}, stored);
        // The setup above announced its own write. Without clearing the log, the count at the end
        // would be one too high for each row with a stored status.
        book.written.clear();
        // The return value says whether something was written, not whether the node has a status:
        // "draft stays" returns false.
        QCOMPARE(book.statuses.autoUpdateNodeStatus({NodeType::SCENE, scene}, hasContent), writes);
        QCOMPARE(book.statuses.getNodeStatus({NodeType::SCENE, scene}), expected);
        QCOMPARE(book.written.size(), writes ? 1 : 0);
    }

    void theManuscriptHasNoStatus() {
        Book book;
        QVERIFY(!book.statuses.autoUpdateNodeStatus({NodeType::MANUSCRIPT, book.manuscriptId}, true));
        // Looks at the section table as well, so a manuscript reference cannot have ended up there
        // as just another node.
        QCOMPARE(book.db.execute(QStringLiteral("SELECT COUNT(*) FROM section_settings")).scalar().toInt(), 0);
    }

    void parentsFollowTheirChildren() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString other = book.addScene(chapter, QStringLiteral("T"), 1);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);

        book.setContent(QStringLiteral("sections"), section, QStringLiteral("<p>Word</p>"));
        // The section's own status and those of its parents are separate calls: this one settles
        // the section, the next starts from the same reference and climbs to the scene and on to
        // the chapter.
        book.statuses.autoUpdateNodeStatus({NodeType::SECTION, section}, true);
        book.statuses.autoUpdateParentStatuses({NodeType::SECTION, section});
        QCOMPARE(book.sectionStatus(section).toString(), QStringLiteral("draft"));
        QCOMPARE(book.sceneStatus(scene).toString(), QStringLiteral("draft"));
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("draft"));

        // Another scene still holds prose: the chapter stays a draft.
        book.setContent(QStringLiteral("scenes"), other, QStringLiteral("<p>More</p>"));
        book.exec(QStringLiteral("UPDATE sections SET content = '' WHERE id = ?"), {section});
        book.statuses.autoUpdateParentStatuses({NodeType::SECTION, section});
        QCOMPARE(book.sceneStatus(scene).toString(), QStringLiteral("todo"));
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("draft"));

        // NULL content has to count as empty just like the empty string used for the section
        // above.
        book.exec(QStringLiteral("UPDATE scenes SET content = NULL WHERE id = ?"), {other});
        book.statuses.autoUpdateParentStatuses({NodeType::SCENE, other});
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("todo"));
    }

    void anAuthorsStatusSurvivesEmptying() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);
        book.statuses.setNodeStatus({NodeType::SCENE, scene}, QStringLiteral("revised"));
        book.statuses.setNodeStatus({NodeType::CHAPTER, chapter}, QStringLiteral("draft"));
        book.statuses.autoUpdateParentStatuses({NodeType::SECTION, section});
        QCOMPARE(book.sceneStatus(scene).toString(), QStringLiteral("revised"));
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("todo"));
    }

    // Each row gives two answers for the same content. Visible text is what remains to read once
    // markup and blanks are gone; the raw test already says yes to markup alone. An empty
    // paragraph or a lone non-breaking space is thus raw content without visible text, and only
    // null and the empty string fail both.
    void visibleText_data() {
        QTest::addColumn<QVariant>("content");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("raw");
        QTest::newRow("null") << QVariant() << false << false;
        QTest::newRow("empty") << QVariant(QString("")) << false << false;
        QTest::newRow("empty paragraph") << QVariant(QString("<p><br /></p>")) << false << true;
        QTest::newRow("nbsp only") << QVariant(QString("<p>&nbsp;</p>")) << false << true;
        QTest::newRow("word") << QVariant(QString("<p><b>Hi</b></p>")) << true << true;
        // Entities are text, not markup: the decoded "<>" counts as something to read.
        QTest::newRow("encoded bracket text") << QVariant(QString("<p>&lt;&gt;</p>")) << true << true;
        QTest::newRow("plain") << QVariant(QString("plain")) << true << true;
        // Long texts, where the first few thousand characters do not decide.
        const QString emptyRun = QString("<p><br /></p>").repeated(400);
        QTest::newRow("long run of empty paragraphs") << QVariant(emptyRun) << false << true;
        QTest::newRow("word after a long empty run") << QVariant(emptyRun + "<p>late</p>") << true << true;
        QTest::newRow("long text") << QVariant(QString("<p>%1</p>").arg(QString("word ").repeated(1000))) << true
                                   << true;
        // The decoded "<" opens a tag that only closes with "<b>" after the
        // spaces: nothing shows.
        QTest::newRow("decoded bracket open past the head")
            << QVariant(QString("<p>&lt;y<b>%1</b></p>").arg(QString(" ").repeated(3000))) << false << true;
        QTest::newRow("decoded bracket open before a long empty run")
            << QVariant(QString("<p>&lt;y") + emptyRun + QString("</p>")) << false << true;
    }
    void visibleText() {
        QFETCH(QVariant, content);
        QFETCH(bool, visible);
        QFETCH(bool, raw);
        // Both checks are static and take the content as it comes from the database, so an SQL
        // NULL arrives as an invalid variant.
        QCOMPARE(NodeStatusService::hasVisibleText(content), visible);
        QCOMPARE(NodeStatusService::hasRawContent(content), raw);
    }

    void reconciliationOnLoad() {
        Book book;
        const QString empty = QStringLiteral("<p><br /></p>");
        // A chapter whose scene holds only empty markup: the scene by visible
        // text (todo), the chapter by the raw test (draft).
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString blankScene = book.addScene(chapter, QStringLiteral("S"), 0);
        book.setContent(QStringLiteral("scenes"), blankScene, empty);
        book.statuses.setNodeStatus({NodeType::SCENE, blankScene}, QStringLiteral("draft"));
        // A scene with sections, one of them with prose.
        const QString parent = book.addScene(chapter, QStringLiteral("P"), 1);
        const QString written = book.addSection(parent, QStringLiteral("X"), 0);
        const QString blank = book.addSection(parent, QStringLiteral("Y"), 1);
        book.setContent(QStringLiteral("sections"), written, QStringLiteral("<p>Text</p>"));
        book.setContent(QStringLiteral("sections"), blank, empty);
        // A finished chapter keeps its status; pages without status are skipped.
        const QString finalChapter = book.addChapter(QStringLiteral("Two"), 1);
        // The finished chapter has no text at all, so only the rule that final is kept can save
        // its status.
        book.setContent(QStringLiteral("chapters"), finalChapter, QString());
        book.statuses.setNodeStatus({NodeType::CHAPTER, finalChapter}, QStringLiteral("final"));
        const QString titlePage = book.addChapter(QStringLiteral("Title"), 0, QStringLiteral("front"),
                                                  QStringLiteral("title"));
        book.setContent(QStringLiteral("chapters"), titlePage, QStringLiteral("<p>Title</p>"));
        const QString dedication = book.addChapter(QStringLiteral("Dedication"), 1, QStringLiteral("front"),
                                                   QStringLiteral("dedication"));
        book.setContent(QStringLiteral("chapters"), dedication, QStringLiteral("<p>For you</p>"));

        book.statuses.syncAutoStatusOnLoad();
        QCOMPARE(book.sceneStatus(blankScene).toString(), QStringLiteral("todo"));
        QCOMPARE(book.chapterStatus(chapter).toString(), QStringLiteral("draft"));
        QCOMPARE(book.sectionStatus(written).toString(), QStringLiteral("draft"));
        QVERIFY(!book.sectionStatus(blank).isValid()); // todo already, nothing written
        // This scene has no text of its own; the one section with prose is enough to make it a
        // draft, whatever the blank section beside it holds.
        QCOMPARE(book.sceneStatus(parent).toString(), QStringLiteral("draft"));
        QCOMPARE(book.chapterStatus(finalChapter).toString(), QStringLiteral("final"));
        QVERIFY(!book.chapterStatus(titlePage).isValid());
        // Lying in the front part does not exempt a page. The title page has visible text and
        // still gets no row, while the dedication is treated like any other chapter.
        QCOMPARE(book.chapterStatus(dedication).toString(), QStringLiteral("draft"));
    }

    // Opening reads a head of each text and the whole only when the head shows nothing.
    void reconciliationOnLoadReadsLongTexts_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("visible");
        const QString emptyRun = QString("<p><br /></p>").repeated(400);
        // One character here is four bytes in UTF-8 and two units in a QString, so 1500 of them
        // make a QString of length 3000. A length counted in characters and one counted in UTF-16
        // units therefore disagree for this text.
        const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(1500);
        QTest::newRow("long run of empty paragraphs") << emptyRun << false;
        QTest::newRow("word after a long empty run") << emptyRun + "<p>late</p>" << true;
        QTest::newRow("long text") << QString("<p>%1</p>").arg(QString("word ").repeated(1000)) << true;
        QTest::newRow("decoded bracket open past the head")
            << QString("<p>&lt;y<b>%1</b></p>").arg(QString(" ").repeated(3000)) << false;
        // Fewer characters than the head holds, though more UTF-16 units.
        QTest::newRow("characters outside the BMP") << QString("<p>%1</p>").arg(faces) << true;
        // Tags and spaces take 3 + 2040 + 4 = 2047 characters, so the first face is character 2048
        // but fills UTF-16 units 2048 and 2049. From there on, the two ways of counting drift
        // apart by one for each face.
        QTest::newRow("spaces outside the BMP count, then a word")
            << QString("<p>%1</p>").arg(QString(" ").repeated(2040)) + faces + "<p>x</p>" << true;
        // The tag is longer than 3000 characters, so a head of the text can end inside it, before
        // the closing bracket. The cut-off attribute must not be taken for words.
        QTest::newRow("a long tag across the head") << QString("<p title=\"%1\"></p>").arg(QString("t").repeated(3000))
                                                    << false;
    }
    void reconciliationOnLoadReadsLongTexts() {
        QFETCH(QString, content);
        QFETCH(bool, visible);
        Book book;
        // The same content goes to three places that are judged by their own text: a scene without
        // sections, a section, and a chapter without scenes. The reading of long texts is thus
        // checked for each of the three tables.
        const QString withScenes = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(withScenes, QStringLiteral("S"), 0);
        const QString parent = book.addScene(withScenes, QStringLiteral("P"), 1);
        const QString section = book.addSection(parent, QStringLiteral("X"), 0);
        const QString alone = book.addChapter(QStringLiteral("Two"), 1);
        book.setContent(QStringLiteral("scenes"), scene, content);
        book.setContent(QStringLiteral("sections"), section, content);
        book.setContent(QStringLiteral("chapters"), alone, content);
        // An automatic draft with nothing to show goes back to todo.
        if (!visible) {
            book.statuses.setNodeStatus({NodeType::SCENE, scene}, QStringLiteral("draft"));
            book.statuses.setNodeStatus({NodeType::SECTION, section}, QStringLiteral("draft"));
            book.statuses.setNodeStatus({NodeType::CHAPTER, alone}, QStringLiteral("draft"));
        }
        book.statuses.syncAutoStatusOnLoad();
        const QString expected = visible ? QStringLiteral("draft") : QStringLiteral("todo");
        QCOMPARE(book.sceneStatus(scene).toString(), expected);
        QCOMPARE(book.sectionStatus(section).toString(), expected);
        QCOMPARE(book.chapterStatus(alone).toString(), expected);
        // Ties the two ways together: what the load decides for a stored text must agree with the
        // check on the whole text in memory.
        QCOMPARE(NodeStatusService::hasVisibleText(content), visible);
    }

    void switchedOffNothingMovesByItself() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        book.setContent(QStringLiteral("scenes"), scene, QStringLiteral("<p>Prose</p>"));
        // The scene already holds prose, so with the switch on, each of the automatic calls below
        // would have had a reason to write.
        book.autoOff();
        QVERIFY(!book.statuses.autoStatusEnabled());
        QVERIFY(!book.statuses.autoUpdateNodeStatus({NodeType::SCENE, scene}, true));
        book.statuses.autoUpdateParentStatuses({NodeType::SCENE, scene});
        book.statuses.syncAutoStatusOnLoad();
        QVERIFY(!book.sceneStatus(scene).isValid());
        QVERIFY(!book.chapterStatus(chapter).isValid());
        // The author's own choice still works.
        QVERIFY(book.statuses.setNodeStatus({NodeType::SCENE, scene}, QStringLiteral("final")));
    }

    // The outline is shown before the reconciliation, which recolours rows
    // through the announcements: each comes once its row is stored.
    void reconciliationAnnouncesRowsOnceStored() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        QStringList scenes;
        for (int i = 0; i < 3; ++i) {
            scenes << book.addScene(chapter, QStringLiteral("S"), i);
            book.setContent(QStringLiteral("scenes"), scenes.last(), QStringLiteral("<p>Rain.</p>"));
        }
        QList<bool> inTransaction;
        // A second listener beside the one in Book. It notes, at the moment of each announcement,
        // whether the connection is still inside a transaction, which could not be found out
        // afterwards.
        QObject::connect(&book.statuses, &NodeStatusService::statusWritten,
                         [&] { inTransaction << book.db.requireConnection().inTransaction(); });
        // The result is the number of statuses written: three scenes and their chapter.
        QCOMPARE(book.statuses.syncAutoStatusOnLoad(), 4);
        // Four times false: every announcement comes after the transaction has ended, so a
        // listener that reads the database finds the row in place and can start work of its own.
        QCOMPARE(inTransaction, QList<bool>(4, false));
        QCOMPARE(book.written.size(), 4);
        QVERIFY(book.written.contains({NodeType::CHAPTER, chapter, QStringLiteral("draft")}));
        // Looks the scenes up one by one, leaving the order of the announcements open.
        for (const QString &scene : scenes)
            QVERIFY(book.written.contains({NodeType::SCENE, scene, QStringLiteral("draft")}));
        // Nothing left to move: nothing written, nothing announced.
        QCOMPARE(book.statuses.syncAutoStatusOnLoad(), 0);
        // Still the four entries of the first run, so a second load does not recolour rows that
        // are already right.
        QCOMPARE(book.written.size(), 4);
    }

    void statusesOfOneManuscriptOnly() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);
        book.statuses.setNodeStatus({NodeType::CHAPTER, chapter}, QStringLiteral("final"));
        book.statuses.setNodeStatus({NodeType::SCENE, scene}, QStringLiteral("revised"));
        book.statuses.setNodeStatus({NodeType::SECTION, section}, QStringLiteral("draft"));
        // Returns three maps, one for each kind of node, keyed by node id.
        const auto mine = book.statuses.readManuscriptStatuses();
        QCOMPARE(mine.chapters.value(chapter), QStringLiteral("final"));
        QCOMPARE(mine.scenes.value(scene), QStringLiteral("revised"));
        QCOMPARE(mine.sections.value(section), QStringLiteral("draft"));
        // A second service on the same database but for another manuscript id. The rows written
        // above are still there, so empty maps show that the reading is limited to the service's
        // own manuscript.
        const auto other = NodeStatusService(book.db, book.settings, QStringLiteral("another")).readManuscriptStatuses();
        QVERIFY(other.chapters.isEmpty() && other.scenes.isEmpty() && other.sections.isEmpty());
    }
};

// The class carries Q_OBJECT and is defined in this source file, so the code moc generates for it
// has to be included here, after the class; without it the test slots could not be found or
// linked.
LARKSPAN_TEST_MAIN(TestNodeStatus)
#include "tst_nodestatus.moc"
