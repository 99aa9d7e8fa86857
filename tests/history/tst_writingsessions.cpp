/*
 * Drives WritingSessionService against a manuscript database and checks what it records when a
 * session begins, changes, ends or is cut off. Book supplies one chapter and a clock that stands
 * still until a test moves it, so a case writes a known number of words, shifts the time and reads
 * back the history, the daily baseline and the live deltas. Counts come from the stored chapter
 * text, so a test has to write before beginSession() to get a start count above zero. The last
 * case uses a second service on the same database to play a run of the program that died.
 */
#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/planning/writingsessionservice.h"
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/ids.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// Joins n copies of the word with single spaces inside one paragraph: words(3) gives "<p>word word
// word</p>". With n = 0 the paragraph is empty and must count as no words, which the "from
// nothing" row relies on.
QString words(int n, const QString &word = QStringLiteral("word")) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << word;
    return QStringLiteral("<p>%1</p>").arg(list.join(QLatin1Char(' ')));
}

// A manuscript whose one chapter holds the prose, and a clock the test moves.
struct Book {
    // Members are built in the order declared, and later ones use earlier ones: manuscripts takes
    // handler, id comes from manuscripts, query takes id and sessions takes query. They are
    // destroyed in reverse, so home outlives the database handler. Keep this order when adding a
    // member.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"));
    QString chapter = newUuid();
    QueryService query{handler, id};
    WritingSessionService sessions{handler, query};
    QDateTime now{QDate(2025, 3, 1), QTime(9, 0, 0)};

    Book() {
        // The lambda reads the member at each call, so assigning to now or calling later() takes
        // effect at once. It holds a pointer to this Book, which therefore must not be copied or
        // moved while the override is set.
        Clock::setOverride([this] { return now; });
        handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position) "
                                       "VALUES (?, ?, 'One', '', 1)"),
                        {chapter, id});
    }
    // The override is static and would outlive the Book; without this reset a later clock read
    // would call a lambda whose object is gone.
    ~Book() { Clock::clearOverride(); }
    // Sets the chapter to n words in total, not n more: write(100) followed by write(150) adds 50.
    // It goes straight to the table, so the session service is not told of the change.
    void write(int n) { handler.execute(QStringLiteral("UPDATE chapters SET content = ? WHERE id = ?"), {words(n), chapter}); }
    void later(int seconds) { now = now.addSecs(seconds); }
};

} // namespace

class TestWritingSessions : public QObject {
    Q_OBJECT
private slots:
    void sessionWithoutChangeStoresNothing();
    void sessionDeltas_data();
    void sessionDeltas();
    void firstBaselineOfTheDayStays();
    void newDayHasNoBaselineUntilOpened();
    void sessionDeltaBelongsToItsManuscript();
    void historyNewestFirstAndTodayTotal();
    void failuresAreSwallowed();
    void aKilledSessionEndsAtItsLastSave_data();
    void aKilledSessionEndsAtItsLastSave();
};

void TestWritingSessions::sessionWithoutChangeStoresNothing() {
    Book book;
    book.write(40);
    book.sessions.beginSession(book.id);
    QCOMPARE(book.sessions.openSessionManuscript(), std::optional<QString>(book.id));
    book.later(600);
    book.sessions.endSession();
    QVERIFY(!book.sessions.openSessionManuscript());
    QVERIFY(book.sessions.getHistory(book.id).isEmpty());
    // The baseline is stored when the session begins, so it remains even though the unchanged
    // session left no history.
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(40));
    book.sessions.endSession(); // nothing open: nothing happens
    QVERIFY(book.sessions.getHistory(book.id).isEmpty());
}

void TestWritingSessions::sessionDeltas_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("words added") << 100 << 350;
    // A loss stays negative: 80 - 200 gives -120, not 0.
    QTest::newRow("120 words deleted") << 200 << 80;
    QTest::newRow("from nothing") << 0 << 12;
}

void TestWritingSessions::sessionDeltas() {
    QFETCH(int, start);
    QFETCH(int, end);
    Book book;
    book.write(start);
    book.sessions.beginSession(book.id);
    book.write(end);
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(end - start));
    // The two deltas agree because this is the first session of the day, so the session start and
    // the daily baseline are the same count.
    QCOMPARE(book.sessions.getLiveTodayDelta(book.id), qint64(end - start));
    book.later(3600);
    book.sessions.endSession();

    const auto history = book.sessions.getHistory(book.id);
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].startCount, qint64(start));
    QCOMPARE(history[0].endCount, qint64(end));
    QCOMPARE(history[0].delta, qint64(end - start));
    QCOMPARE(history[0].sessionDate, QStringLiteral("2025-03-01"));
    // The clock has not moved since endSession(), so now is still the end time, 10:00, and not the
    // 09:00 start. The stored stamp follows the end.
    QCOMPARE(history[0].createdAt, isoUtcSeconds(book.now));
    QVERIFY(history[0].createdAt.endsWith(QStringLiteral("+00:00")));
    // A UUID written without braces has 32 hex digits and 4 hyphens.
    QCOMPARE(history[0].id.size(), 36);
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(0));
}

void TestWritingSessions::firstBaselineOfTheDayStays() {
    Book book;
    book.write(100);
    book.sessions.beginSession(book.id);
    book.write(150);
    book.sessions.endSession();
    book.later(7200);
    // Opened again the same day: the baseline and the live delta still count
    // from the first opening.
    book.sessions.beginSession(book.id);
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(100));
    book.write(170);
    // The day counts from its first opening, 170 - 100 = 70, while the session check below counts
    // from the second one, 170 - 150 = 20.
    QCOMPARE(book.sessions.getLiveTodayDelta(book.id), qint64(70));
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(20));
    book.sessions.ensureDailyBaseline(book.id, 999);
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(100));
    // The call with 999 must neither overwrite the baseline nor add a second row for the day.
    QCOMPARE(book.handler.execute(QStringLiteral("SELECT count(*) FROM daily_word_baselines")).scalar().toInt(), 1);
}

void TestWritingSessions::newDayHasNoBaselineUntilOpened() {
    Book book;
    book.write(100);
    // Ten minutes before midnight, so the 20 minutes added below lead to 00:10 on 2 March.
    book.now = QDateTime(QDate(2025, 3, 1), QTime(23, 50, 0));
    book.sessions.beginSession(book.id);
    book.write(130);
    // Past midnight with the manuscript still open.
    book.later(20 * 60);
    // -1 stands for "no baseline today" and stays distinct from 0, a valid baseline for an empty
    // manuscript. Without a baseline the live delta is 0, although 30 words were added.
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(-1));
    QCOMPARE(book.sessions.getLiveTodayDelta(book.id), qint64(0));
    book.sessions.endSession();
    const auto history = book.sessions.getHistory(book.id);
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0].sessionDate, QStringLiteral("2025-03-02")); // the date it ended on
    book.sessions.beginSession(book.id);
    // Reopening stores the count of that moment, 130, as the new day's baseline; the 100 of the
    // day before is not carried over.
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(130));
}

void TestWritingSessions::sessionDeltaBelongsToItsManuscript() {
    Book book;
    book.write(10);
    book.sessions.beginSession(book.id);
    book.write(25);
    QCOMPARE(book.sessions.getCurrentSessionDelta(newUuid()), qint64(0));
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(15));
    // A new session replaces the open one without recording it.
    book.sessions.beginSession(book.id);
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(0));
    book.sessions.endSession();
    // Neither session leaves a record: the first was replaced while 15 words up, the second
    // started at 25 words and ended at 25.
    QVERIFY(book.sessions.getHistory(book.id).isEmpty());
}

void TestWritingSessions::historyNewestFirstAndTodayTotal() {
    Book book;
    book.write(10);
    book.now = QDateTime(QDate(2025, 2, 28), QTime(10, 0, 0));
    book.sessions.beginSession(book.id);
    book.write(20);
    book.sessions.endSession();

    book.now = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0));
    book.sessions.beginSession(book.id);
    book.write(50);
    book.sessions.endSession();
    book.later(3600);
    book.sessions.beginSession(book.id);
    book.write(45);
    book.sessions.endSession();
    // Ended within the same second as the one before.
    book.sessions.beginSession(book.id);
    book.write(60);
    book.sessions.endSession();

    QList<qint64> deltas;
    for (const auto &record : book.sessions.getHistory(book.id))
        deltas << record.delta;
    // The last two sessions of 1 March carry the same time to the second, so the time alone cannot
    // order them; 15 must still come before -5.
    QCOMPARE(deltas, (QList<qint64>{15, -5, 30, 10}));
    // 30 - 5 + 15 = 40; the 10 words of 28 February belong to another day.
    QCOMPARE(book.sessions.getTodayTotal(book.id), qint64(40));
    QCOMPARE(book.sessions.getTodayTotal(newUuid()), qint64(0));
    QVERIFY(book.sessions.getHistory(newUuid()).isEmpty());
}

void TestWritingSessions::failuresAreSwallowed() {
    Book book;
    book.write(10);
    book.sessions.beginSession(book.id);
    book.write(30);
    // The connection goes while a session is open, so the calls that follow must fall back to
    // their empty answers instead of throwing.
    book.handler.closeConnection();
    // Counting fails with no connection: the session closes unrecorded.
    book.sessions.endSession();
    QVERIFY(!book.sessions.openSessionManuscript());
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(-1));
    QCOMPARE(book.sessions.getLiveTodayDelta(book.id), qint64(0));
    QCOMPARE(book.sessions.getTodayTotal(book.id), qint64(0));
    QVERIFY(book.sessions.getHistory(book.id).isEmpty());
    book.sessions.beginSession(book.id); // counts 0, baseline write fails quietly
    QCOMPARE(book.sessions.getCurrentSessionDelta(book.id), qint64(0));
    book.sessions.ensureDailyBaseline(book.id, 5);

    // Opening the manuscript restores the connection, so the checks below read what was really
    // stored: no session, and the baseline of 10 from before the cut rather than the 5 offered
    // without a connection.
    book.manuscripts.openManuscriptById(book.id);
    QVERIFY(book.sessions.getHistory(book.id).isEmpty());
    QCOMPARE(book.sessions.getDailyBaseline(book.id), qint64(10));
}

void TestWritingSessions::aKilledSessionEndsAtItsLastSave_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<int>("recorded");
    QTest::newRow("saved, then killed") << true << false << 1;
    QTest::newRow("killed before any save") << false << false << 0;
    QTest::newRow("ended as usual") << true << true << 1;
}

// The program dies without ending the session (kill -9): the next start
// records it as ended at its last save, once.
void TestWritingSessions::aKilledSessionEndsAtItsLastSave() {
    QFETCH(bool, saved);
    QFETCH(bool, ended);
    QFETCH(int, recorded);
    Book book;
    {
        // Leaving this block destroys the service, and in the rows with ended false endSession()
        // has not run. The destructor must not end the session itself: that would record it at
        // 10:10 and break both of those rows.
        WritingSessionService killed(book.handler, book.query);
        killed.beginSession(book.id);
        book.later(600);
        book.write(50);
        if (saved)
            killed.noteSaved();
        book.later(3600);
        if (ended)
            killed.endSession();
    }
    // The session began at 09:00 and the save came 600 seconds later. The usual end is another
    // 3600 seconds on, at 10:10.
    const QDateTime lastSave = QDateTime(QDate(2025, 3, 1), QTime(9, 10, 0));
    // The next start falls on another day, so a record dated by its discovery rather than by the
    // last save would show 2 March and fail.
    book.now = QDateTime(QDate(2025, 3, 2), QTime(8, 0, 0));
    book.sessions.beginSession(book.id);
    const QList<WritingSessionRecord> history = book.sessions.getHistory(book.id);
    QCOMPARE(history.size(), recorded);
    if (recorded) {
        QCOMPARE(history.first().startCount, 0);
        QCOMPARE(history.first().endCount, 50);
        QCOMPARE(history.first().sessionDate, QStringLiteral("2025-03-01"));
        QCOMPARE(history.first().createdAt, isoUtcSeconds(ended ? lastSave.addSecs(3600) : lastSave));
    }
    // Found once: a further start records nothing more.
    book.sessions.endSession();
    book.sessions.beginSession(book.id);
    // The session closed just above had no change in words, so it adds no record and the number
    // stays the same.
    QCOMPARE(book.sessions.getHistory(book.id).size(), recorded);
}

LARKSPAN_TEST_MAIN(TestWritingSessions)
#include "tst_writingsessions.moc"
