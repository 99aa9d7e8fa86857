/*
 * Checks the word-count and daily-progress texts that WordTargetService produces, from the bare
 * formatting up to whole status texts read from a stored manuscript. The table-driven tests at the
 * start call the static formatters with plain numbers and need no store. The later tests build a
 * Book, add chapters, scenes and sections, write content or settings into its database, and
 * compare what the service reads back through the same database. Those expected strings partly
 * reuse the formatters, so they rely on the exact wording and colours pinned down by the first
 * tests.
 */
#include "images/storefixture.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// Builds one paragraph holding n one-letter words, so the expected count is simply n. Zero or a
// negative n skips the loop and gives an empty paragraph.
QString words(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("w");
    return QStringLiteral("<p>") + list.join(QLatin1Char(' ')) + QStringLiteral("</p>");
}

// Wires the services over the fixture's database. Members are constructed in declaration order
// after the base, and each service takes references to earlier ones, so query must stay above
// sessions, and settings and sessions above both target services.
struct Book : test::StoreFixture {
    SettingsService settings{db};
    QueryService query{db, manuscriptId};
    WritingSessionService sessions{db, query};
    WordTargetService targets{db, query, settings, sessions, manuscriptId};
    // The same over no manuscript.
    WordTargetService noBook{db, query, settings, sessions, QString()};

    // Asks the service bound to the fixture's manuscript; tests of the empty-manuscript case have
    // to call noBook directly.
    WordTargetService::StatusTexts texts(NodeType type, const QString &id) {
        return targets.statusTexts(type, id);
    }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name. Because the Q_OBJECT class lives in a source file, its moc output
// has to be included at the end.
class TestWordTargets : public QObject {
    Q_OBJECT
private slots:
    void segment_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no target") << 12345 << 0 << "Chapter: 12,345 words";
        // A negative target behaves like no target: plain text, with no percentage and no colour.
        QTest::newRow("negative target") << 5 << -1 << "Chapter: 5 words";
        QTest::newRow("one word") << 1 << 0 << "Chapter: 1 word";
        QTest::newRow("near") << 1700 << 2000
                              << "<span style=\"color:#e65100;\">Chapter: 1,700&nbsp;/&nbsp;2,000 words (85%)</span>";
        QTest::newRow("reached") << 2000 << 2000
                                 << "<span style=\"color:#2e7d32;\">Chapter: 2,000&nbsp;/&nbsp;2,000 words (100%)</span>";
        // Together with the 80% row in today_data, this places the change from red to orange above
        // 75% and no higher than 80%.
        QTest::newRow("far") << 1500 << 2000
                             << "<span style=\"color:#c62828;\">Chapter: 1,500&nbsp;/&nbsp;2,000 words (75%)</span>";
        // 1 of 8 is 12.5%, and the tie goes to the even 12, where rounding halves up would give
        // 13.
        QTest::newRow("half to even down") << 1 << 8
                                           << "<span style=\"color:#c62828;\">Chapter: 1&nbsp;/&nbsp;8 words (12%)</span>";
        // 7 of 200 is 3.5%, and the tie goes to the even 4. Truncation would pass the previous row
        // but give 3 here, so both rows are needed to fix the rounding rule.
        QTest::newRow("half to even up") << 7 << 200
                                         << "<span style=\"color:#c62828;\">Chapter: 7&nbsp;/&nbsp;200 words (4%)</span>";
        // 123456 of 1000 is 12345.6%, shown as 12346%: the percentage is not capped at 100, and
        // only the two counts get thousands separators.
        QTest::newRow("over, no separators in percent")
            << 123456 << 1000
            << "<span style=\"color:#2e7d32;\">Chapter: 123,456&nbsp;/&nbsp;1,000 words (12346%)</span>";
    }
    void segment() {
        QFETCH(int, count);
        QFETCH(int, target);
        QFETCH(QString, expected);
        QCOMPARE(WordTargetService::wordCountPart(QStringLiteral("Chapter"), count, target), expected);
    }

    void formatCount_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // The casts matter: Qt Test requires a row value to have exactly the column's type, and a
        // bare 0 would be an int.
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("three digits") << qint64(999) << "999";
        QTest::newRow("thousand") << qint64(1000) << "1,000";
        QTest::newRow("million") << qint64(1234567) << "1,234,567";
        QTest::newRow("negative") << qint64(-1234) << "-1,234";
    }
    void formatCount() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(WordTargetService::formatCount(count), text);
    }

    void today_data() {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("goal");
        QTest::addColumn<QString>("expected");
        // The change carries its sign even when it is zero or positive, and a goal of 0 means that
        // no goal is shown.
        QTest::newRow("fallen below") << -120 << 0 << "Today: -120 words";
        QTest::newRow("no change") << 0 << 0 << "Today: +0 words";
        QTest::newRow("gain") << 1500 << 0 << "Today: +1,500 words";
        QTest::newRow("one word gained") << 1 << 0 << "Today: +1 word";
        // The singular follows the size of the change, not its sign, so -1 is also "word".
        QTest::newRow("one word lost") << -1 << 0 << "Today: -1 word";
        QTest::newRow("near goal") << 400 << 500
                                   << "<span style=\"color:#e65100;\">Today: +400&nbsp;/&nbsp;500 words (80%)</span>";
        // Falling below the baseline gives a negative percentage, -50 of 500 being -10%, instead
        // of being held at zero.
        QTest::newRow("below against goal")
            << -50 << 500 << "<span style=\"color:#c62828;\">Today: -50&nbsp;/&nbsp;500 words (-10%)</span>";
    }
    void today() {
        QFETCH(int, delta);
        QFETCH(int, goal);
        QFETCH(QString, expected);
        QCOMPARE(WordTargetService::todayWordsPart(delta, goal), expected);
    }

    void chapterTargets() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        // With no row stored yet, the target reads as 0.
        QCOMPARE(book.targets.getChapterTarget(chapter), 0);
        book.targets.setChapterTarget(chapter, 2000);
        QCOMPARE(book.targets.getChapterTarget(chapter), 2000);
        // The row's id is kept so that the checks below can tell an update in place from a delete
        // and a new insert.
        const QVariant id = book.db.execute(QStringLiteral("SELECT id FROM chapter_settings WHERE chapter_id = ?"),
                                            {chapter})
                                .scalar();
        QCOMPARE(id.toString().size(), 36);
        book.targets.setChapterTarget(chapter, 0);
        QCOMPARE(book.targets.getChapterTarget(chapter), 0);
        // Setting the target to 0 keeps the single row under its old id and stores the text "0";
        // it neither removes the row nor adds a second one.
        const auto rows = book.db.execute(QStringLiteral("SELECT id, value FROM chapter_settings WHERE chapter_id = ?"),
                                          {chapter})
                              .fetchAll();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(0), id);
        QCOMPARE(rows.first().value(1).toString(), QStringLiteral("0"));

        // The value column holds text, so unusable content is written by direct SQL here; both a
        // word and an empty string must read as no target.
        book.exec(QStringLiteral("UPDATE chapter_settings SET value = 'lots' WHERE chapter_id = ?"), {chapter});
        QCOMPARE(book.targets.getChapterTarget(chapter), 0);
        book.exec(QStringLiteral("UPDATE chapter_settings SET value = '' WHERE chapter_id = ?"), {chapter});
        QCOMPARE(book.targets.getChapterTarget(chapter), 0);
    }

    void sectionShowsEveryLevelAgainstItsTarget_data() {
        QTest::addColumn<int>("chapterWords");
        QTest::addColumn<QString>("chapterSegment");
        QTest::newRow("85%") << 1700
                             << "<span style=\"color:#e65100;\">Chapter: 1,700&nbsp;/&nbsp;2,000 words (85%)</span>";
        QTest::newRow("100%") << 2000
                              << "<span style=\"color:#2e7d32;\">Chapter: 2,000&nbsp;/&nbsp;2,000 words (100%)</span>";
        QTest::newRow("75%") << 1500
                             << "<span style=\"color:#c62828;\">Chapter: 1,500&nbsp;/&nbsp;2,000 words (75%)</span>";
    }
    void sectionShowsEveryLevelAgainstItsTarget() {
        QFETCH(int, chapterWords);
        QFETCH(QString, chapterSegment);
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);
        const QString other = book.addSection(scene, QStringLiteral("Y"), 1);
        book.setContent(QStringLiteral("sections"), section, words(100));
        // The two sections add up to chapterWords, for example 100 + 1600 = 1700, so the scene,
        // chapter and manuscript share one total while the selected section shows only its own
        // 100. A row below 100 words would break that sum.
        book.setContent(QStringLiteral("sections"), other, words(chapterWords - 100));
        book.targets.setChapterTarget(chapter, 2000);

        const auto texts = book.texts(NodeType::SECTION, section);
        const QString sep = WordTargetService::SEGMENT_SEPARATOR;
        // Only the chapter has a target, so the manuscript and scene segments are expected in
        // their plain form.
        const QString manuscriptSegment = WordTargetService::wordCountPart(QStringLiteral("Manuscript"), chapterWords);
        QCOMPARE(texts.wordCountText, manuscriptSegment + sep + chapterSegment + sep +
                                          WordTargetService::wordCountPart(QStringLiteral("Scene"), chapterWords) +
                                          sep + QStringLiteral("Section: 100 words"));
        // No baseline recorded today: the today label stays empty.
        QVERIFY(texts.todayWordsText.isEmpty());
    }

    void manuscriptTargetAndScene() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        book.setContent(QStringLiteral("scenes"), scene, words(10));
        book.settings.setManuscript(QStringLiteral("target_word_count"), 1000);
        QCOMPARE(book.texts(NodeType::SCENE, scene).wordCountText,
                 QStringLiteral("<span style=\"color:#c62828;\">Manuscript: 10&nbsp;/&nbsp;1,000 words (1%)</span>") +
                     WordTargetService::SEGMENT_SEPARATOR + QStringLiteral("Chapter: 10 words") +
                     WordTargetService::SEGMENT_SEPARATOR + QStringLiteral("Scene: 10 words"));
        // One separator means two segments: selecting a chapter shows the manuscript and the
        // chapter, and nothing for the scene below it.
        QCOMPARE(book.texts(NodeType::CHAPTER, chapter).wordCountText.count(WordTargetService::SEGMENT_SEPARATOR), 1);
    }

    void targetsReadFromAnyNumber_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("fraction truncated") << 2500.9 << 2500;
        // A number too large for an int reads as 0, meaning no target, and is not clamped to the
        // largest int. Converting such a double directly would be undefined behaviour in C++.
        QTest::newRow("beyond any whole number") << 1e300 << 0;
        QTest::newRow("far below") << -1e300 << 0;
    }

    void targetsReadFromAnyNumber() {
        QFETCH(double, stored);
        QFETCH(int, expected);
        Book book;
        // The same stored number goes into both settings, so the manuscript target and the daily
        // goal are held to one reading rule.
        book.settings.setManuscript(QStringLiteral("target_word_count"), stored);
        book.settings.setManuscript(QStringLiteral("daily_word_goal"), stored);
        QCOMPARE(book.targets.manuscriptTarget(), expected);
        QCOMPARE(book.targets.dailyGoal(), expected);
    }

    void rootListsSpecialChaptersOnlyWithoutNormalOnes() {
        Book book;
        // The chapters are added out of order on purpose: the expected list puts front before
        // back, and within the front position 0 before position 1. The ampersand checks that
        // titles are HTML-escaped.
        book.addChapter(QStringLiteral("Back & Cover"), 0, QStringLiteral("back"), QStringLiteral("back_cover"));
        book.addChapter(QStringLiteral("Title Page"), 1, QStringLiteral("front"), QStringLiteral("title"));
        book.addChapter(QStringLiteral("Front Cover"), 0, QStringLiteral("front"), QStringLiteral("front_cover"));
        QCOMPARE(book.texts(NodeType::MANUSCRIPT, book.manuscriptId).wordCountText,
                 QStringLiteral("Manuscript: 0 words") + WordTargetService::SEGMENT_SEPARATOR +
                     QStringLiteral("Special chapters: Front Cover, Title Page, Back &amp; Cover (edit in tree)"));
        // A single ordinary chapter is enough to make the special chapter list disappear.
        book.addChapter(QStringLiteral("One"), 0);
        QCOMPARE(book.texts(NodeType::MANUSCRIPT, book.manuscriptId).wordCountText,
                 QStringLiteral("Manuscript: 0 words"));
    }

    void nothingWithoutNodeOrOnFailure() {
        Book book;
        const WordTargetService::StatusTexts none;
        QCOMPARE(book.noBook.statusTexts(NodeType::MANUSCRIPT, book.manuscriptId), none);
        QCOMPARE(book.targets.statusTexts(std::nullopt, std::nullopt), none);
        // Dropping the connection makes the lookup fail, and the service must answer with empty
        // texts instead of letting the error out. It comes last because the book's database is
        // unusable afterwards.
        book.db.connection.reset();
        QCOMPARE(book.texts(NodeType::MANUSCRIPT, book.manuscriptId), none);
    }

    void missingParentsCountZero() {
        Book book;
        const QString chapter = book.addChapter(QStringLiteral("One"), 0);
        const QString scene = book.addScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.addSection(scene, QStringLiteral("X"), 0);
        // Foreign key enforcement goes off first so that the section can be pointed at a scene
        // that does not exist.
        book.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        book.exec(QStringLiteral("UPDATE sections SET scene_id = 'gone' WHERE id = ?"), {section});
        // The chain upwards breaks at the missing scene, yet all four levels still appear, each
        // counting zero.
        QCOMPARE(book.texts(NodeType::SECTION, section).wordCountText,
                 QStringList({"Manuscript: 0 words", "Chapter: 0 words", "Scene: 0 words", "Section: 0 words"})
                     .join(WordTargetService::SEGMENT_SEPARATOR));
    }

    void todayAgainstBaselineAndGoal() {
        Book book;
        QVERIFY(book.targets.todayWordsText(50).isEmpty());
        // The baseline is what today's change is measured from: 220 - 100 gives +120, and without
        // it the text above is empty.
        book.sessions.ensureDailyBaseline(book.manuscriptId, 100);
        QCOMPARE(book.targets.todayWordsText(220), QStringLiteral("Today: +120 words"));
        QCOMPARE(book.targets.todayWordsText(100), QStringLiteral("Today: +0 words"));
        book.settings.setManuscript(QStringLiteral("daily_word_goal"), 500);
        // 600 - 100 is 500, exactly the goal, so the text turns green at 100%.
        QCOMPARE(book.targets.todayWordsText(600),
                 QStringLiteral("<span style=\"color:#2e7d32;\">Today: +500&nbsp;/&nbsp;500 words (100%)</span>"));
        // Without a manuscript the text stays empty, although the shared services now hold a
        // baseline and a goal for this book.
        QVERIFY(book.noBook.todayWordsText(600).isEmpty());
    }
};

LARKSPAN_TEST_MAIN(TestWordTargets)
#include "tst_wordtargets.moc"
