/*
 * Tests SnapshotDiffService, which reads manuscript files, flattens them to lists of paragraphs
 * and markers, and lines two such lists up row by row. Some tests feed the static text and diff
 * functions directly; others build files with the real schema through ManuscriptFile and read them
 * by path. The reads happen while the builder's own connection is still open, so the service works
 * beside it. The remaining tests cover files that cannot be read and prove that reading leaves the
 * bytes as they were.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/history/snapshotdiffservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

using namespace larkspan;

namespace {

// Builds a manuscript file with the real schema, one node at a time.
class ManuscriptFile {
public:
    // The schema has to be in place before the root row goes in, and chapters refer to that row
    // through m_id, which its default initialiser has already set by this point. The root gets
    // prose of its own so that it would show up in the expected lists if the service ever read it.
    explicit ManuscriptFile(const QString &path) : m_path(path) {
        SchemaInstaller installer;
        installer.schemaPath = DBHandler::defaultSchemaPath();
        installer.installSchema(path);
        m_db = std::make_unique<SqliteConnection>(path);
        m_db->execute(QStringLiteral("INSERT INTO manuscript (id, title, content) VALUES (?, 'Book', ?)"),
                      {m_id, QStringLiteral("<p>The root's own prose is never compared.</p>")});
    }
    // The default id is made anew for each call. A test passes one explicitly to put the same
    // chapter into two files, as an older and a newer state.
    QString chapter(const QVariant &title, const QVariant &content, int position = 1,
                    const QString &anchor = QStringLiteral("normal"), const QVariant &special = {},
                    QString id = newUuid()) {
        m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                     "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                      {id, m_id, title, content, position, anchor, special});
        return id;
    }
    QString scene(const QString &chapterId, const QVariant &title, const QVariant &content, int position) {
        const QString id = newUuid();
        m_db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                      {id, chapterId, title, content, position});
        return id;
    }
    QString section(const QString &sceneId, const QVariant &title, const QVariant &content, int position) {
        const QString id = newUuid();
        m_db->execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                      {id, sceneId, title, content, position});
        return id;
    }
    // The reference is valid only while m_db holds the connection; close() destroys it, and the
    // insert helpers need it as well.
    SqliteConnection &db() { return *m_db; }
    QString path() const { return m_path; }
    void close() { m_db.reset(); }

private:
    QString m_path;
    QString m_id = newUuid();
    std::unique_ptr<SqliteConnection> m_db;
};

// "= text" equal, "- text" delete, "+ text" insert, "_" pad.
QString rowsText(const QList<DiffRow> &rows) {
    QStringList parts;
    for (const DiffRow &row : rows) {
        // A pad stands for an empty place opposite a row on the other side. One that carries text
        // prints differently, so the string comparison fails.
        if (row.operation == DiffOperation::Pad) {
            parts << (row.text.isEmpty() ? QStringLiteral("_") : QStringLiteral("_ with text!"));
        } else {
            const char sign = row.operation == DiffOperation::Equal ? '=' : row.operation == DiffOperation::Delete ? '-' : '+';
            parts << QStringLiteral("%1 %2").arg(QLatin1Char(sign)).arg(row.text);
        }
    }
    return parts.join(QLatin1Char('|'));
}

// Splitting an empty string would give a list with one empty element, while the tests need a list
// with none. The comma separates elements, so no element can contain one.
QStringList split(const QString &text) { return text.isEmpty() ? QStringList() : text.split(QLatin1Char(',')); }

} // namespace

class TestSnapshotComparison : public QObject {
    Q_OBJECT
private slots:
    void paragraphsOfContent_data();
    void paragraphsOfContent();
    void alignedRows_data();
    void alignedRows();
    void manuscriptParagraphsInReadingOrder();
    void chapterEntries();
    void retitledChapterShowsOldAndNewMarkers();
    void chapterOnlyInNewerFile();
    void unreadableSnapshotIsAnError_data();
    void unreadableSnapshotIsAnError();
    void readsWithoutChangingTheFile();
};

void TestSnapshotComparison::paragraphsOfContent_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("paragraphs");
    QTest::newRow("null") << QString() << QStringList();
    QTest::newRow("blank") << " \n\t " << QStringList();
    // Text without tags is split at line ends, trimmed, and its blank lines dropped; "\r\n" counts
    // as a single break.
    QTest::newRow("plain lines") << "  First line \n\n second\r\nthird  " << QStringList{"First line", "second", "third"};
    QTest::newRow("paragraphs") << "<p>One</p><p>  Two  </p><p> </p>" << QStringList{"One", "Two"};
    // Only the body counts, whatever the case of its tags: the style text before it and the
    // paragraph after it both disappear.
    QTest::newRow("body only") << "<html><head><style>p { }</style></head><BODY class=\"x\">\n<p>In</p>\n</Body><p>Out</p></html>"
                               << QStringList{"In"};
    QTest::newRow("closing tags any case") << "<P>a</P><li>b</LI><h1>c</h1><H6>d</H6><div>e</DIV>"
                                           << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("line breaks") << "one<br>two<br/>three<BR />four" << QStringList{"one", "two", "three", "four"};
    // Inline tags are removed without leaving a space, otherwise the word would fall apart.
    QTest::newRow("inline tags vanish") << "<p>un<b>break</b><span style=\"x\">able</span></p>" << QStringList{"unbreakable"};
    // "</p >" is still removed as a tag but does not end a paragraph, so both texts run together
    // as "ab".
    QTest::newRow("spaced closing tag is not a break") << "<p>a</p ><p>b</p>" << QStringList{"ab"};
    // References have to be decoded after the tags are stripped; the other way round, "&lt;b&gt;"
    // would become a tag and vanish. The no-break space is kept as its own character.
    QTest::newRow("references decoded") << "<p>Fish &amp; chips&nbsp;&quot;&lt;b&gt;</p>"
                                        << QStringList{QStringLiteral("Fish & chips\u00a0\"<b>")};
    QTest::newRow("numeric references") << "<p>Dash&#8212;and&#x2019;s&hellip;</p>"
                                        << QStringList{QStringLiteral("Dash\u2014and\u2019s\u2026")};
    // The same order protects the double angle brackets of a token, which are stored as
    // references.
    QTest::newRow("tokens stay") << "<p>&lt;&lt;Anna:name&gt;&gt; said [[cite:doe2020]]</p>"
                                 << QStringList{"<<Anna:name>> said [[cite:doe2020]]"};
}

void TestSnapshotComparison::paragraphsOfContent() {
    QFETCH(QString, content);
    QFETCH(QStringList, paragraphs);
    QCOMPARE(SnapshotDiffService::htmlToParagraphs(content), paragraphs);
}

void TestSnapshotComparison::alignedRows_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("insertions");
    QTest::addColumn<int>("deletions");
    QTest::addColumn<int>("unchanged");
    QTest::newRow("two changed into three")
        << "start,old one,old two,end" << "start,new one,new two,new three,end"
        << "= start|- old one|- old two|_|= end" << "= start|+ new one|+ new two|+ new three|= end" << 3 << 2 << 2;
    QTest::newRow("three changed into one") << "a,b,c" << "x" << "- a|- b|- c" << "+ x|_|_" << 1 << 3 << 0;
    QTest::newRow("deleted") << "a,b,c" << "a,c" << "= a|- b|= c" << "= a|_|= c" << 0 << 1 << 2;
    QTest::newRow("inserted") << "a,c" << "a,b,c" << "= a|_|= c" << "= a|+ b|= c" << 1 << 0 << 2;
    QTest::newRow("identical") << "a,b" << "a,b" << "= a|= b" << "= a|= b" << 0 << 0 << 2;
    QTest::newRow("both empty") << "" << "" << "" << "" << 0 << 0 << 0;
    QTest::newRow("repeated separators match") << "* * *,a,* * *,b" << "* * *,a,* * *,c"
                                               << "= * * *|= a|= * * *|- b" << "= * * *|= a|= * * *|+ c" << 1 << 1 << 3;
}

void TestSnapshotComparison::alignedRows() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, left);
    QFETCH(QString, right);
    // Takes two plain lists and returns one list of rows for each side.
    const auto [l, r] = SnapshotDiffService::computeAlignedDiff(split(a), split(b));
    // Both sides are read by row index, so they must always have the same length.
    QCOMPARE(l.size(), r.size());
    QCOMPARE(rowsText(l), left);
    QCOMPARE(rowsText(r), right);
    QFETCH(int, insertions);
    QFETCH(int, deletions);
    QFETCH(int, unchanged);
    // Statistics come from the finished rows of both sides; an equal row appears left and right
    // but counts once.
    QCOMPARE(SnapshotDiffService::diffStats(l, r), (DiffStats{insertions, deletions, unchanged}));
}

void TestSnapshotComparison::manuscriptParagraphsInReadingOrder() {
    test::TestHome home;
    ManuscriptFile file(home.filePath("book.larkspan"));
    // Inserted out of order: back matter first, normal chapters reversed.
    file.chapter("About the Author", "<p>Born somewhere.</p>", 1, "back", "about_the_author");
    // This chapter has no prose of its own but has a scene, so its marker is followed directly by
    // the scene's marker and text.
    const QString two = file.chapter("Two", QVariant(), 2);
    const QString one = file.chapter("One", "<p>Chapter prose, hidden while it has scenes.</p>", 1);
    file.chapter("Dedication", "For my mother.", 1, "front", "dedication");
    file.chapter(QVariant(), "<p>An untitled chapter's prose.</p>", 3);

    const QString sceneB = file.scene(one, "Harbour", QVariant(), 2);
    // Without a title, a chapter, scene or section contributes only its text and no marker. The
    // section below with an empty title behaves the same.
    file.scene(one, QVariant(), "<p>Untitled scene, first line.</p><p>Second line.</p>", 1);
    file.section(sceneB, "Dawn", "<p>Gulls.</p>", 1);
    file.section(sceneB, "", "<p>Untitled section.</p>", 2);
    file.scene(two, "Road", "<p>Dust.</p>", 1);

    SnapshotDiffService service;
    // The front chapter comes first and the back one last, with the normal ones by position
    // between them. Scenes and sections also follow position, not order of insertion. The prose of
    // "One" is missing because the chapter has scenes.
    const QStringList expected{"[Chapter: Dedication]", "For my mother.",
                               "[Chapter: One]", "Untitled scene, first line.", "Second line.",
                               "[Scene: Harbour]", "[Section: Dawn]", "Gulls.", "Untitled section.",
                               "[Chapter: Two]", "[Scene: Road]", "Dust.",
                               "An untitled chapter's prose.",
                               "[Chapter: About the Author]", "Born somewhere."};
    QCOMPARE(service.getManuscriptParagraphs(file.path()), expected);
    // Reading a single chapter leaves out the chapter's own marker and begins with its contents.
    QCOMPARE(service.getChapterParagraphs(file.path(), two), (QStringList{"[Scene: Road]", "Dust."}));
    // An unknown chapter gives an empty list, not an error; chapterOnlyInNewerFile builds on this.
    QCOMPARE(service.getChapterParagraphs(file.path(), QStringLiteral("no-such-chapter")), QStringList());
}

void TestSnapshotComparison::chapterEntries() {
    test::TestHome home;
    ManuscriptFile file(home.filePath("book.larkspan"));
    const QString back = file.chapter("Index", QVariant(), 5, "back", "index");
    const QString normal = file.chapter("", QVariant(), 1);
    // The front chapter has position 2 and the normal one position 1, so the anchor must outrank
    // the position.
    const QString front = file.chapter(QVariant(), QVariant(), 2, "front", "title");
    const QString odd = file.chapter("Odd anchor", QVariant(), 2, "sideways");
    const auto chapters = SnapshotDiffService().getChapters(file.path());
    QCOMPARE(chapters.size(), 4);
    QCOMPARE(chapters[0].id, front);
    // Here a missing or empty title becomes "Untitled", whereas the paragraph lists leave the
    // marker out.
    QCOMPARE(chapters[0].title, QStringLiteral("Untitled"));
    QCOMPARE(chapters[0].specialType, std::optional<QString>(QStringLiteral("title")));
    QCOMPARE(chapters[1].id, normal);
    QCOMPARE(chapters[1].title, QStringLiteral("Untitled"));
    // A chapter stored without a special type gives an empty optional, not an empty string.
    QCOMPARE(chapters[1].specialType, std::nullopt);
    QCOMPARE(chapters[2].id, odd); // an unknown anchor sorts with the normal chapters
    QCOMPARE(chapters[3].id, back);
}

void TestSnapshotComparison::retitledChapterShowsOldAndNewMarkers() {
    test::TestHome home;
    ManuscriptFile older(home.filePath("point.larkspan"));
    ManuscriptFile newer(home.filePath("book.larkspan"));
    const QString id = newUuid();
    older.chapter("The Beginning", "<p>It was dark.</p><p>It rained.</p>", 1, "normal", {}, id);
    newer.chapter("A Beginning", "<p>It was dark.</p><p>It rained hard.</p><p>Then sun.</p>", 1, "normal", {}, id);
    SnapshotDiffService service;
    // The diff receives nothing but text. A marker is a row like any other, so a new title on the
    // same chapter id shows as one deletion and one insertion.
    const auto [l, r] = SnapshotDiffService::computeAlignedDiff(service.getManuscriptParagraphs(older.path()),
                                                                  service.getManuscriptParagraphs(newer.path()));
    QCOMPARE(rowsText(l), QStringLiteral("- [Chapter: The Beginning]|= It was dark.|- It rained.|_"));
    QCOMPARE(rowsText(r), QStringLiteral("+ [Chapter: A Beginning]|= It was dark.|+ It rained hard.|+ Then sun."));
    // Insertions are the new marker, "It rained hard." and "Then sun."; deletions are the old
    // marker and "It rained."; one line is unchanged.
    QCOMPARE(SnapshotDiffService::diffStats(l, r), (DiffStats{3, 2, 1}));
}

void TestSnapshotComparison::chapterOnlyInNewerFile() {
    test::TestHome home;
    ManuscriptFile older(home.filePath("point.larkspan"));
    ManuscriptFile newer(home.filePath("book.larkspan"));
    // The older file is a valid manuscript with another chapter in it, so the empty result below
    // comes from the missing id alone.
    older.chapter("Kept", "<p>Same.</p>", 1);
    const QString fresh = newer.chapter("Fresh", QVariant(), 2);
    newer.scene(fresh, "Arrival", "<p>They came.</p><p>They stayed.</p>", 1);
    SnapshotDiffService service;
    const QStringList before = service.getChapterParagraphs(older.path(), fresh);
    QVERIFY(before.isEmpty());
    const auto [l, r] = SnapshotDiffService::computeAlignedDiff(before, service.getChapterParagraphs(newer.path(), fresh));
    // Nothing stands on the left, so it consists of one pad for each of the three inserted rows.
    QCOMPARE(rowsText(l), QStringLiteral("_|_|_"));
    QCOMPARE(rowsText(r), QStringLiteral("+ [Scene: Arrival]|+ They came.|+ They stayed."));
}

void TestSnapshotComparison::unreadableSnapshotIsAnError_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // "reason" is a fragment that the message must contain; the last two are SQLite's own wording,
    // which the service has to pass on.
    QTest::newRow("missing file") << "missing" << "the file does not exist";
    QTest::newRow("not a database") << "text" << "file is not a database";
    QTest::newRow("database without manuscript tables") << "empty-db" << "no such table";
}

void TestSnapshotComparison::unreadableSnapshotIsAnError() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    test::TestHome home;
    const QString path = home.filePath("broken.larkspan");
    if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // These bytes do not start with the header of an SQLite file.
        file.write(QByteArray(4096, 'x'));
    } else if (kind == QLatin1String("empty-db")) {
        // The block ends the connection's life before the service opens the file. The one table
        // makes it a real database that lacks the manuscript tables.
        SqliteConnection db(path);
        db.execute(QStringLiteral("CREATE TABLE other (x)"));
    }
    SnapshotDiffService service;
    // Each public way of reading a file has to report the failure in the same form, so all three
    // run against the same path.
    const QList<std::function<void()>> reads{
        [&] { service.getManuscriptParagraphs(path); },
        [&] { service.getChapterParagraphs(path, newUuid()); },
        [&] { service.getChapters(path); },
    };
    for (const auto &read : reads) {
        try {
            read();
            // QFAIL records the failure and leaves the test function. Only SnapshotReadError is
            // caught, so an error of another type, such as one from the database layer, also fails
            // the test.
            QFAIL("reading an unreadable snapshot must fail");
        } catch (const SnapshotReadError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("The snapshot %1 could not be read as a manuscript: ").arg(path)),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
            QVERIFY(error.message().endsWith(QLatin1Char('.')));
        }
    }
    // A missing file must still be missing afterwards. SQLite can create a file when it opens one,
    // so the service must not let that happen.
    QCOMPARE(QFileInfo::exists(path), kind != QLatin1String("missing"));
}

void TestSnapshotComparison::readsWithoutChangingTheFile() {
    test::TestHome home;
    ManuscriptFile file(home.filePath("book.larkspan"));
    file.chapter("One", "<p>Text.</p>", 1);
    // The window's connection stays open, inside a transaction of its own.
    file.db().begin();
    // The change stays uncommitted, so the service, on a connection of its own, has to see the
    // title "One".
    file.db().execute(QStringLiteral("UPDATE chapters SET title = 'Not yet committed'"));
    QFile raw(file.path());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Taken after the update, so the later comparison covers only what the service does to the
    // file.
    const QByteArray before = raw.readAll();
    raw.close();
    SnapshotDiffService service;
    QCOMPARE(service.getManuscriptParagraphs(file.path()), (QStringList{"[Chapter: One]", "Text."}));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // The file was closed and opened again, so this reads from the start and compares the entire
    // content.
    QCOMPARE(raw.readAll(), before);
    file.db().rollback();
}

LARKSPAN_TEST_MAIN(TestSnapshotComparison)
#include "tst_snapshotcomparison.moc"
