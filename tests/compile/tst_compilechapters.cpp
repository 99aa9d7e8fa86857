/*
 * Looks up the chapter that holds a node at each level, and a special chapter by its type, in a
 * small book that init() writes straight into the database. That book is one chain, section x1 in
 * scene s1 in chapter c1, beside a contents chapter c2. Each test gets the book anew and just
 * reads it.
 */
#include "database/dbhandler.h"
#include "services/compile/compilechapters.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"

#include <QtTest>

using namespace larkspan;

class TestCompileChapters : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chapterOfEachLevel_data();
    void chapterOfEachLevel();
    void specialChapterIsFoundByType();

private:
    std::unique_ptr<test::TestHome> home;
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<ManuscriptService> manuscripts;
    QString ms;
};

void TestCompileChapters::init() {
    home = std::make_unique<test::TestHome>();
    db = std::make_unique<DBHandler>();
    manuscripts = std::make_unique<ManuscriptService>(*db, db->defaultProjectDir);
    ms = manuscripts->createManuscript("Book", "Ann");
    db->execute("INSERT INTO chapters (id, manuscript_id, title, position, special_type) VALUES ('c1', ?, 'One', 1, "
                "NULL), ('c2', ?, 'Contents', 0, 'contents')",
                {ms, ms});
    db->execute("INSERT INTO scenes (id, chapter_id, title, position) VALUES ('s1', 'c1', 'Night', 0)");
    db->execute("INSERT INTO sections (id, scene_id, title, position) VALUES ('x1', 's1', 'Watch', 0)");
}

void TestCompileChapters::cleanup() {
    // Torn down in reverse of init(): the service was built on *db, so it goes before the handler.
    manuscripts.reset();
    db.reset();
    home.reset();
}

void TestCompileChapters::chapterOfEachLevel_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("chapter");
    QTest::newRow("chapter") << int(NodeType::CHAPTER) << "c1" << "c1";
    QTest::newRow("scene") << int(NodeType::SCENE) << "s1" << "c1";
    QTest::newRow("section") << int(NodeType::SECTION) << "x1" << "c1";
    QTest::newRow("manuscript") << int(NodeType::MANUSCRIPT) << ms << "";
    QTest::newRow("unknown scene") << int(NodeType::SCENE) << "nope" << "";
}

void TestCompileChapters::chapterOfEachLevel() {
    QFETCH(int, type);
    QFETCH(QString, id);
    QFETCH(QString, chapter);
    const auto found = CompileChapters::chapterOf(*db, NodeRef{NodeType(type), id});
    // An empty optional and one holding an empty string both read as "" here, so the next check
    // tells them apart. For "nope" the expected chapter is "" and has_value() must be false.
    QCOMPARE(found.value_or(QString()), chapter);
    QCOMPARE(found.has_value(), !chapter.isEmpty());
}

void TestCompileChapters::specialChapterIsFoundByType() {
    QVERIFY(CompileChapters::hasSpecialChapter(*db, ms, "contents"));
    QVERIFY(!CompileChapters::hasSpecialChapter(*db, ms, "title"));
    // The contents chapter belongs to ms, so its type must not be found under another manuscript
    // id.
    QVERIFY(!CompileChapters::hasSpecialChapter(*db, "other", "contents"));
}

LARKSPAN_TEST_MAIN(TestCompileChapters)
#include "tst_compilechapters.moc"
