/*
 * Small SQLite files act as manuscripts while RestorePointService copies them into restore points,
 * lists, names, prunes and deletes those, and copies them back. The tests compare the returned
 * records with the files on disk. Points live in a folder named after the manuscript under
 * restore_points, with word count, milestone state and shown label in a .meta.json sidecar. The
 * undo point has a fixed name in the same folder and is replaced each time. Other file names start
 * with the time, so most tests fix the clock and step it between points.
 */
#include "database/sqliteconnection.h"
#include "services/history/restorepointservice.h"
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;

namespace {

QByteArray readAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Opening a file for writing does not create its folders, so they are made first.
void writeAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// A small SQLite file standing in for a manuscript: one table of lines.
QString makeManuscript(const QString &path, const QStringList &lines) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A leftover file would already hold the table and make CREATE TABLE fail.
    QFile::remove(path);
    SqliteConnection db(path);
    db.execute(QStringLiteral("CREATE TABLE lines (text TEXT)"));
    for (const QString &line : lines)
        db.execute(QStringLiteral("INSERT INTO lines VALUES (?)"), {line});
    return path;
}

// Opening read-only keeps the check from changing the file it looks at. Sorting by rowid gives the
// lines in the order they were inserted.
QStringList linesOf(const QString &path) {
    SqliteConnection db(path, {SqliteConnection::Mode::ReadOnly});
    QStringList out;
    for (const Row &row : db.execute(QStringLiteral("SELECT text FROM lines ORDER BY rowid")))
        out << row[0].toString();
    return out;
}

// No time zone is given, so this is local time, and the file names and createdAt values expected
// below show the same figures that go in.
QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)); }

// Sets the clock to `when` plus one second per point made.
struct SteppingClock {
    // Time stands still until step() is called, so two points made without a step share one stamp.
    // The override holds the address of this object, which therefore must not be copied or moved
    // while it is in force.
    explicit SteppingClock(QDateTime start) : next(std::move(start)) {
        Clock::setOverride([this] { return next; });
    }
    // Clearing here also covers a test that returns early at a failed check, when the lambda would
    // otherwise refer to a dead object.
    ~SteppingClock() { Clock::clearOverride(); }
    void step(int seconds = 1) { next = next.addSecs(seconds); }
    QDateTime next;
};

// E is named by the caller and F is deduced. An exception of another type passes through to the
// caller, and a call that does not throw gives a marker text that matches none of the expected
// messages.
template <typename E, typename F>
QString errorOf(F &&call) {
    try {
        call();
    } catch (const E &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestRestorePoints : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, also when a check failed halfway.
    void cleanup() { Clock::clearOverride(); }
    void labelSlugs_data();
    void labelSlugs();
    void folderBesideManuscript();
    void pointNamesAndRecords();
    void pointsWithinOneMillisecondKeepBoth();
    void pointNamesCarryMicroseconds();
    void sidecars_data();
    void sidecars();
    void backupThroughOpenConnectionCommitsFirst();
    void creationErrors();
    void listingOrderAndForeignFiles();
    void deleting();
    void pruning_data();
    void pruning();
    void naming();
    void restoreAndUndoRestore();
    void restoreErrors();
};

void TestRestorePoints::labelSlugs_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("slug");
    // Letters are lowered, and a run of other characters becomes one underscore, so the dash with
    // its two spaces gives a single one. When nothing is left, as with the punctuation row, the
    // slug falls back to restore_point.
    QTest::newRow("dash and words") << QStringLiteral("Corkboard reorder — scene moved") << "corkboard_reorder_scene_moved";
    QTest::newRow("only punctuation") << "!!!" << "restore_point";
    QTest::newRow("empty") << "" << "restore_point";
    QTest::newRow("null") << QString() << "restore_point";
    QTest::newRow("trimmed and lowered") << "  Before Importing Research  " << "before_importing_research";
    // The accented letter is not turned into a plain one. Together with the space after it, it
    // becomes the separator.
    QTest::newRow("accents separate") << QStringLiteral("Café 2") << "caf_2";
    QTest::newRow("auto") << "auto" << "auto";
}

void TestRestorePoints::labelSlugs() {
    QFETCH(QString, label);
    QFETCH(QString, slug);
    QCOMPARE(RestorePointService::sanitizeLabel(label), slug);
}

void TestRestorePoints::folderBesideManuscript() {
    test::TestHome home;
    RestorePointService service;
    QCOMPARE(service.getRestorePointDirectory(home.filePath("Projects/1234.larkspan")),
             home.filePath("Projects/restore_points/1234"));
    // Only the last suffix is dropped. Cutting at the first dot would give my.larkspan and
    // my.book.larkspan the same folder.
    QCOMPARE(service.getRestorePointDirectory(home.filePath("Projects/my.book.larkspan")),
             home.filePath("Projects/restore_points/my.book"));
    QCOMPARE(service.getUndoRestorePointPath(home.filePath("Projects/a.larkspan")),
             home.filePath("Projects/restore_points/a/undo_restore.larkspan"));
    // Asking for paths must not create anything on disk. The manuscripts named above do not exist
    // either.
    QVERIFY(!QFileInfo::exists(home.filePath("Projects/restore_points")));
}

void TestRestorePoints::pointNamesAndRecords() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    SteppingClock clock(at(2025, 3, 1, 9, 5, 3, 120));
    RestorePointService service;
    // The null pointer means that no connection is open on the manuscript, and 321 is the word
    // count to record.
    const RestorePointRecord record = service.createRestorePoint(ms, QStringLiteral("auto"), nullptr, 321);
    // The name holds date, time, six digits of microseconds and the slug. The clock's 120
    // milliseconds therefore appear as 120000, while createdAt leaves the fraction out.
    QCOMPARE(record.filename, QStringLiteral("2025-03-01_09-05-03_120000_auto.larkspan"));
    QCOMPARE(record.path, home.filePath("Projects/restore_points/book/2025-03-01_09-05-03_120000_auto.larkspan"));
    QCOMPARE(record.createdAt, QStringLiteral("2025-03-01 09:05:03"));
    QCOMPARE(record.label, QStringLiteral("auto"));
    QCOMPARE(record.wordCount, qint64(321));
    QCOMPARE(record.sizeBytes, QFileInfo(ms).size());
    QVERIFY(!record.isMilestone);
    QCOMPARE(linesOf(record.path), QStringList{"one"});

    // A name with six-digit microseconds parses the same way.
    const QString dir = service.getRestorePointDirectory(ms);
    // The third field is 120 microseconds here, not milliseconds. The file is copied by hand
    // without a sidecar, so its word count reads as 0.
    QFile::copy(ms, dir + "/2025-03-01_09-05-03_000120_auto.larkspan");
    const RestorePointRecord handMade = RestorePointService::readRecord(dir + "/2025-03-01_09-05-03_000120_auto.larkspan");
    QCOMPARE(handMade.createdAt, QStringLiteral("2025-03-01 09:05:03"));
    QCOMPARE(handMade.label, QStringLiteral("auto"));
    QCOMPARE(handMade.wordCount, qint64(0));

    // A label with underscores keeps them in the label part.
    clock.step();
    // The label of an ordinary point comes back from its slug, with spaces for underscores, so the
    // capital and the dash are lost. Only the first three underscores of the name separate fields.
    const RestorePointRecord longLabel = service.createRestorePoint(ms, QStringLiteral("Corkboard reorder — scene moved"));
    QCOMPARE(longLabel.filename, QStringLiteral("2025-03-01_09-05-04_120000_corkboard_reorder_scene_moved.larkspan"));
    QCOMPARE(longLabel.label, QStringLiteral("corkboard reorder scene moved"));
}

void TestRestorePoints::pointsWithinOneMillisecondKeepBoth() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    // The clock is not stepped in this test, so both points ask for the same name. The second
    // moves on by one microsecond, from 007000 to 007001, and does not overwrite the first.
    SteppingClock clock(at(2025, 3, 1, 9, 5, 3, 7));
    RestorePointService service;
    const auto first = service.createRestorePoint(ms, QStringLiteral("auto"));
    const auto second = service.createRestorePoint(ms, QStringLiteral("auto"));
    QCOMPARE(first.filename, QStringLiteral("2025-03-01_09-05-03_007000_auto.larkspan"));
    QCOMPARE(second.filename, QStringLiteral("2025-03-01_09-05-03_007001_auto.larkspan"));
    QCOMPARE(service.listRestorePoints(ms).size(), 2);
    // The raised number also has to sort as the newer one, because the list starts with the newest
    // point.
    QCOMPARE(service.listRestorePoints(ms).first().filename, second.filename);
}

void TestRestorePoints::pointNamesCarryMicroseconds() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    // QDateTime stops at milliseconds, so the 120 microseconds have to come in through a stamp.
    Clock::setStampOverride([] { return stampAt(at(2025, 3, 1, 9, 5, 3), 120); });
    RestorePointService service;
    const RestorePointRecord record = service.createRestorePoint(ms, QStringLiteral("auto"));
    QCOMPARE(record.filename, QStringLiteral("2025-03-01_09-05-03_000120_auto.larkspan"));
    QCOMPARE(record.createdAt, QStringLiteral("2025-03-01 09:05:03"));
    QCOMPARE(record.label, QStringLiteral("auto"));
    // Within one microsecond the next point takes the next free one.
    QCOMPARE(service.createRestorePoint(ms, QStringLiteral("auto")).filename,
             QStringLiteral("2025-03-01_09-05-03_000121_auto.larkspan"));
}

void TestRestorePoints::sidecars_data() {
    QTest::addColumn<bool>("milestone");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("sidecar");
    QTest::addColumn<QString>("shownLabel");
    // An ordinary point stores its word count alone. The note is dropped, and the label lives only
    // in the file name.
    QTest::newRow("ordinary") << false << "manual" << "ignored" << QByteArray("{\"wordCount\": 1234}") << "manual";
    QTest::newRow("milestone") << true << "  First draft  " << QStringLiteral("Café notes")
                               << QByteArray("{\"wordCount\": 1234, \"isMilestone\": true, \"note\": \"Caf\\u00e9 notes\", "
                                             "\"displayLabel\": \"First draft\"}")
                               << "First draft";
    // An empty note is still written as a key, so milestones have the same four keys with or
    // without one.
    QTest::newRow("milestone without note") << true << "Done" << ""
                                            << QByteArray("{\"wordCount\": 1234, \"isMilestone\": true, \"note\": \"\", "
                                                          "\"displayLabel\": \"Done\"}")
                                            << "Done";
}

void TestRestorePoints::sidecars() {
    QFETCH(bool, milestone);
    QFETCH(QString, label);
    QFETCH(QString, note);
    QFETCH(QByteArray, sidecar);
    QFETCH(QString, shownLabel);
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    const auto record = service.createRestorePoint(ms, label, nullptr, 1234, milestone, note);
    // The comparison is byte for byte, so key order, the spaces after colons and commas, and the
    // absence of a final newline are all part of the format.
    QCOMPARE(readAll(record.path + ".meta.json"), sidecar);
    QCOMPARE(record.label, shownLabel);
    QCOMPARE(record.isMilestone, milestone);
    // The record has to agree with the sidecar: the note given for an ordinary point does not show
    // up in it either.
    QCOMPARE(record.note, milestone ? note : QString());
    QCOMPARE(record.wordCount, qint64(1234));
}

void TestRestorePoints::backupThroughOpenConnectionCommitsFirst() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    // This connection plays the open window. Its second line is still inside a transaction, so a
    // copy that looked only at committed data would miss it.
    SqliteConnection open(ms);
    open.begin();
    open.execute(QStringLiteral("INSERT INTO lines VALUES (?)"), {QStringLiteral("two, not yet committed")});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    // Passing the connection lets the service commit the pending work before it copies. That is
    // why the transaction is over afterwards and the point holds both lines.
    const auto point = service.createRestorePoint(ms, QStringLiteral("manual"), &open, 3);
    QVERIFY(!open.inTransaction());
    QCOMPARE(linesOf(point.path), (QStringList{"one", "two, not yet committed"}));
    // The window's connection goes on working afterwards.
    open.execute(QStringLiteral("INSERT INTO lines VALUES (?)"), {QStringLiteral("three")});
    // linesOf opens a connection of its own, so it sees the third line only because that insert
    // was committed at once. The point stays at two lines, being a separate copy.
    QCOMPARE(linesOf(ms).size(), 3);
    QCOMPARE(linesOf(point.path).size(), 2);

    // The undo point through the connection replaces the last one whole.
    service.createUndoRestorePoint(ms, &open);
    // The first undo point holds three lines. Emptying the table before the second one shows
    // whether old content survives the replacement.
    open.execute(QStringLiteral("DELETE FROM lines"));
    const auto undo = service.createUndoRestorePoint(ms, &open);
    QCOMPARE(undo.filename, QStringLiteral("undo_restore.larkspan"));
    QCOMPARE(linesOf(undo.path), QStringList());
    // The undo point has no sidecar, so the folder should hold three files: the manual point, its
    // sidecar and the undo point.
    QVERIFY(!QFileInfo::exists(undo.path + ".meta.json"));
    // Nothing but the two points is left in the folder.
    QCOMPARE(QDir(service.getRestorePointDirectory(ms)).entryList(QDir::Files).size(), 3);
}

void TestRestorePoints::creationErrors() {
    test::TestHome home;
    RestorePointService service;
    const QString missing = home.filePath("Projects/gone.larkspan");
    // An empty path is a wrong argument and gives InvalidValue, while a path that leads nowhere
    // gives MissingFile. Both ways of creating a point keep to this split.
    QCOMPARE(errorOf<InvalidValue>([&] { service.createRestorePoint(QString(), QStringLiteral("x")); }),
             QStringLiteral("manuscriptPath is required"));
    QCOMPARE(errorOf<MissingFile>([&] { service.createRestorePoint(missing, QStringLiteral("x")); }),
             QStringLiteral("Manuscript not found: ") + missing);
    QCOMPARE(errorOf<MissingFile>([&] { service.createUndoRestorePoint(missing); }),
             QStringLiteral("Manuscript not found: ") + missing);
    QCOMPARE(errorOf<InvalidValue>([&] { service.createUndoRestorePoint(QString()); }),
             QStringLiteral("manuscriptPath is required"));
    // The query does not throw for an empty path but answers false.
    QVERIFY(!service.hasUndoRestorePoint(QString()));
    // The manuscript is checked before the folder is made, so a failed attempt leaves no empty
    // folder behind.
    QVERIFY(!QFileInfo::exists(service.getRestorePointDirectory(missing)));
}

void TestRestorePoints::listingOrderAndForeignFiles() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    RestorePointService service;
    // The folder does not exist yet, which counts as having no points and is not an error.
    QVERIFY(service.listRestorePoints(ms).isEmpty());
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    service.createRestorePoint(ms, QStringLiteral("first"));
    clock.step(3600);
    service.createRestorePoint(ms, QStringLiteral("second"));
    service.createUndoRestorePoint(ms);
    const QString dir = service.getRestorePointDirectory(ms);
    // A file with the right suffix but no time in its name is still listed as a point.
    QFile::copy(ms, dir + "/foo.larkspan");
    QFile foo(dir + "/foo.larkspan");
    // The file has to be open for setFileTime to work. The date is set far before the other
    // points, to tell sorting by name from sorting by time.
    QVERIFY(foo.open(QIODevice::ReadWrite));
    QVERIFY(foo.setFileTime(at(2024, 12, 24, 18, 30, 15), QFileDevice::FileModificationTime));
    foo.close();
    // This is valid JSON but not an object, so it must read like an empty sidecar.
    writeAll(dir + "/foo.larkspan.meta.json", "[1, 2, 3]");
    writeAll(dir + "/notes.txt", "not a point");

    const auto points = service.listRestorePoints(ms);
    QStringList names;
    for (const auto &p : points)
        names << p.filename;
    // The order is by file name, descending: u comes after f, and f after the digits. So foo
    // stands before the dated points although it is the oldest file, and notes.txt is left out for
    // its suffix.
    QCOMPARE(names, (QStringList{"undo_restore.larkspan", "foo.larkspan", "2025-03-01_10-00-00_000000_second.larkspan",
                                 "2025-03-01_09-00-00_000000_first.larkspan"}));
    QCOMPARE(points[0].label, QStringLiteral("undo restore"));
    QCOMPARE(points[1].label, QStringLiteral("foo"));
    // Without a time in the name, createdAt falls back to the file's modification time.
    QCOMPARE(points[1].createdAt, QStringLiteral("2024-12-24 18:30:15"));
    QCOMPARE(points[1].wordCount, qint64(0));
    QVERIFY(!points[1].isMilestone);
    QCOMPARE(points[2].createdAt, QStringLiteral("2025-03-01 10:00:00"));
    QVERIFY(service.hasUndoRestorePoint(ms));

    // A malformed sidecar reads as empty too.
    writeAll(points[2].path + ".meta.json", "{\"wordCount\": 4");
    QCOMPARE(RestorePointService::readRecord(points[2].path).wordCount, qint64(0));
}

void TestRestorePoints::deleting() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    // The second manuscript lies in the same folder, so its points sit in a sibling of the first
    // one's folder.
    const QString other = makeManuscript(home.filePath("Projects/other.larkspan"), {"x"});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    const auto mine = service.createRestorePoint(ms, QStringLiteral("mine"), nullptr, 0, true, QStringLiteral("n"));
    const auto theirs = service.createRestorePoint(other, QStringLiteral("theirs"));
    service.createUndoRestorePoint(ms);

    const QString outside = QStringLiteral("Restore point path is outside this manuscript's restore directory");
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(ms, theirs.path); }), outside);
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(ms, ms); }), outside);
    // This path begins with the right folder and leaves it again through the two dots. It has to
    // be resolved before it is compared, since a plain prefix test would accept it.
    const QString sneaky = service.getRestorePointDirectory(ms) + "/../other/" + theirs.filename;
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(ms, sneaky); }), outside);
    QVERIFY(QFileInfo::exists(theirs.path));

    // The undo point does lie in the right folder, so it needs a check of its own. It is removed
    // through deleteUndoRestorePoint instead.
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(ms, service.getUndoRestorePointPath(ms)); }),
             QStringLiteral("Undo restore snapshot cannot be deleted via restore-point delete"));
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(QString(), mine.path); }),
             QStringLiteral("manuscriptPath is required"));
    QCOMPARE(errorOf<InvalidValue>([&] { service.deleteRestorePoint(ms, QString()); }),
             QStringLiteral("restorePointPath is required"));
    // The path is inside the folder and passes that check, so the error is the missing file and
    // not a wrong argument.
    const QString ghost = service.getRestorePointDirectory(ms) + "/2020-01-01_00-00-00_000000_x.larkspan";
    QCOMPARE(errorOf<MissingFile>([&] { service.deleteRestorePoint(ms, ghost); }),
             QStringLiteral("Restore point not found: ") + ghost);

    // The point and its sidecar go together, as a sidecar left behind would describe nothing.
    service.deleteRestorePoint(ms, mine.path);
    QVERIFY(!QFileInfo::exists(mine.path));
    QVERIFY(!QFileInfo::exists(mine.path + ".meta.json"));

    // Deleting an ordinary point leaves the undo point alone.
    QVERIFY(service.hasUndoRestorePoint(ms));
    service.deleteUndoRestorePoint(ms);
    QVERIFY(!service.hasUndoRestorePoint(ms));
    service.deleteUndoRestorePoint(ms); // nothing left to remove: no error
}

void TestRestorePoints::pruning_data() {
    QTest::addColumn<int>("unpinned");
    QTest::addColumn<QList<int>>("milestones"); // indices (0 = oldest) made milestones
    QTest::addColumn<bool>("undo");
    QTest::addColumn<int>("maxSizeInPoints"); // the size limit as a number of point files
    QTest::addColumn<qint64>("maxCount");
    QTest::addColumn<qint64>("minKeep");
    QTest::addColumn<int>("removed"); // the oldest unpinned ones
    QTest::newRow("count over limit") << 25 << QList<int>{} << false << 1000 << qint64(20) << qint64(20) << 5;
    // A count limit of 10 alone would remove 15 of the 25 points. The minimum of 20 stops the
    // pruning after 5.
    QTest::newRow("keep at least wins") << 25 << QList<int>{} << false << 1000 << qint64(10) << qint64(20) << 5;
    QTest::newRow("within limits") << 25 << QList<int>{} << false << 1000 << qint64(200) << qint64(0) << 0;
    // Ten files against room for three means seven go. The limit is an exact multiple of the file
    // size, so sidecar bytes cannot be counted, or an eighth point would have to go.
    QTest::newRow("size limit") << 10 << QList<int>{} << false << 3 << qint64(200) << qint64(0) << 7;
    QTest::newRow("size limit keeps at least") << 10 << QList<int>{} << false << 3 << qint64(200) << qint64(5) << 5;
    // With a limit of 0 the pinned files alone are too big. Pruning still stops at the two
    // unpinned points it must keep, so four of six go.
    QTest::newRow("pinned alone too big") << 6 << QList<int>{0, 1} << true << 0 << qint64(200) << qint64(2) << 4;
    // Six unpinned points against a limit of 4 makes two removals. Counting the two milestones and
    // the undo point as well would make five.
    QTest::newRow("count ignores pinned") << 6 << QList<int>{0, 1} << true << 1000 << qint64(4) << qint64(0) << 2;
    // For the size the pinned files do count: 6 + 2 + 1 = 9 files against room for six, so three
    // go, all of them unpinned.
    QTest::newRow("size counts pinned") << 6 << QList<int>{0, 3} << true << 6 << qint64(200) << qint64(0) << 3;
    // Negative limits act like zero here: nothing has to be kept and all four points go.
    QTest::newRow("negative limits") << 4 << QList<int>{} << false << -1 << qint64(-5) << qint64(-5) << 4;
}

void TestRestorePoints::pruning() {
    QFETCH(int, unpinned);
    QFETCH(QList<int>, milestones);
    QFETCH(bool, undo);
    QFETCH(int, maxSizeInPoints);
    QFETCH(qint64, maxCount);
    QFETCH(qint64, minKeep);
    QFETCH(int, removed);
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    QStringList ordinary; // oldest first
    // Milestones come on top of the unpinned points, and their indices run over both kinds
    // together.
    const int total = unpinned + int(milestones.size());
    for (int i = 0; i < total; ++i) {
        const bool milestone = milestones.contains(i);
        const auto point = service.createRestorePoint(ms, QStringLiteral("p%1").arg(i), nullptr, 0, milestone);
        if (!milestone)
            ordinary << point.path;
        // A second between points gives them distinct stamps, so the order of creation is also the
        // order of the names.
        clock.step();
    }
    if (undo)
        service.createUndoRestorePoint(ms);
    // A point made from this manuscript has the manuscript's own size, so the limit can be
    // expressed as a number of files.
    const qint64 maxSize = qint64(maxSizeInPoints) * QFileInfo(ms).size();

    const QStringList gone = service.pruneRestorePoints(ms, maxSize, maxCount, minKeep);
    // This fixes both which points go and the order in which they are reported, oldest first, with
    // milestones skipped.
    QCOMPARE(gone, ordinary.mid(0, removed));
    for (const QString &path : gone) {
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(path + ".meta.json"));
    }
    const auto left = service.listRestorePoints(ms);
    // In the row where size counts pinned files, for example, 8 points and one undo point less 3
    // leaves 6.
    QCOMPARE(left.size(), total + (undo ? 1 : 0) - removed);
    int pinnedLeft = 0;
    for (const auto &p : left)
        pinnedLeft += (p.isMilestone || p.filename == QLatin1String("undo_restore.larkspan")) ? 1 : 0;
    QCOMPARE(pinnedLeft, int(milestones.size()) + (undo ? 1 : 0));
}

void TestRestorePoints::naming() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    const auto point = service.createRestorePoint(ms, QStringLiteral("auto"), nullptr, 77);
    // The new name is trimmed and stored only in the sidecar. The file name keeps its slug, so
    // paths to the point stay valid.
    service.nameRestorePoint(point.path, QStringLiteral("  Draft 2  "));
    QCOMPARE(readAll(point.path + ".meta.json"), QByteArray("{\"wordCount\": 77, \"displayLabel\": \"Draft 2\"}"));
    QCOMPARE(service.listRestorePoints(ms).first().label, QStringLiteral("Draft 2"));
    // An empty name takes the stored label away, and the slug in the file name shows again. The
    // word count must survive both changes.
    service.nameRestorePoint(point.path, QString());
    QCOMPARE(service.listRestorePoints(ms).first().label, QStringLiteral("auto"));
    QCOMPARE(service.listRestorePoints(ms).first().wordCount, qint64(77));

    // A milestone keeps its other keys in their order.
    clock.step();
    const auto milestone = service.createRestorePoint(ms, QStringLiteral("M"), nullptr, 5, true, QStringLiteral("n"));
    // The label was already the last key and stays there, so renaming replaces the value in place.
    service.nameRestorePoint(milestone.path, QStringLiteral("Renamed"));
    QCOMPARE(readAll(milestone.path + ".meta.json"),
             QByteArray("{\"wordCount\": 5, \"isMilestone\": true, \"note\": \"n\", \"displayLabel\": \"Renamed\"}"));

    // Without a sidecar one is written.
    QFile::remove(point.path + ".meta.json");
    // The sidecar that is written anew holds only the label and makes up no word count.
    service.nameRestorePoint(point.path, QStringLiteral("Fresh"));
    QCOMPARE(readAll(point.path + ".meta.json"), QByteArray("{\"displayLabel\": \"Fresh\"}"));

    const QString ghost = service.getRestorePointDirectory(ms) + "/nothing.larkspan";
    QCOMPARE(errorOf<MissingFile>([&] { service.nameRestorePoint(ghost, QStringLiteral("x")); }),
             QStringLiteral("Restore point not found: ") + ghost);
    // An empty path is treated here as a file that is not there, not as a wrong argument, so the
    // message ends after the colon.
    QCOMPARE(errorOf<MissingFile>([&] { service.nameRestorePoint(QString(), QStringLiteral("x")); }),
             QStringLiteral("Restore point not found: "));
}

void TestRestorePoints::restoreAndUndoRestore() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"chapter one"});
    SteppingClock clock(at(2025, 3, 1, 9, 0, 0));
    RestorePointService service;
    const auto point = service.createRestorePoint(ms, QStringLiteral("before"));
    {
        // The connection lives in its own block and is gone before the manuscript is replaced
        // further down.
        SqliteConnection db(ms);
        db.execute(QStringLiteral("INSERT INTO lines VALUES ('chapter two')"));
    }
    QCOMPARE(linesOf(ms).size(), 2);

    // Restoring: the undo point first, then the copy over the closed file.
    service.createUndoRestorePoint(ms);
    // SQLite takes a file of this name beside a database as its rollback journal. One left from
    // the replaced file could be applied to the restored one, so restoring has to remove it.
    writeAll(ms + "-journal", "stale journal of the replaced file");
    service.restoreRestorePoint(ms, point.path);
    QCOMPARE(linesOf(ms), QStringList{"chapter one"});
    QVERIFY(!QFileInfo::exists(ms + "-journal"));
    // The restored manuscript takes over the modification time of the point it was copied from.
    QCOMPARE(QFileInfo(ms).lastModified(), QFileInfo(point.path).lastModified());
    // Restoring copies the point and does not use it up, so it can be restored again.
    QVERIFY(QFileInfo::exists(point.path));

    // Undoing the restore brings back the state before it.
    QVERIFY(service.hasUndoRestorePoint(ms));
    // Undoing is the same restore with the undo point as its source. The undo point may be deleted
    // only after that, since it is what gets copied.
    service.restoreRestorePoint(ms, service.getUndoRestorePointPath(ms));
    service.deleteUndoRestorePoint(ms);
    QCOMPARE(linesOf(ms), (QStringList{"chapter one", "chapter two"}));
    QVERIFY(!service.hasUndoRestorePoint(ms));
    // No temporary files stay behind.
    QCOMPARE(QDir(home.filePath("Projects")).entryList(QDir::Files), (QStringList{"book.larkspan"}));
}

void TestRestorePoints::restoreErrors() {
    test::TestHome home;
    const QString ms = makeManuscript(home.filePath("Projects/book.larkspan"), {"one"});
    RestorePointService service;
    QCOMPARE(errorOf<InvalidValue>([&] { service.restoreRestorePoint(QString(), ms); }),
             QStringLiteral("manuscriptPath is required"));
    QCOMPARE(errorOf<InvalidValue>([&] { service.restoreRestorePoint(ms, QString()); }),
             QStringLiteral("restorePointPath is required"));
    // No point was made in this test, so the whole folder is missing and not just the file.
    const QString ghost = home.filePath("Projects/restore_points/book/none.larkspan");
    QCOMPARE(errorOf<MissingFile>([&] { service.restoreRestorePoint(ms, ghost); }),
             QStringLiteral("Restore point not found: ") + ghost);
    // The arguments are checked before anything is written, so a refused restore leaves the
    // manuscript as it was.
    QCOMPARE(linesOf(ms), QStringList{"one"});
}

LARKSPAN_TEST_MAIN(TestRestorePoints)
#include "tst_restorepoints.moc"
