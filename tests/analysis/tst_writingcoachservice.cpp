/*
 * Checks, with Qt Test, the cards that WritingCoachService builds from a manuscript held in a
 * database. A test fills a Coach fixture with chapters, scenes, settings or session rows, asks it
 * for the cards, and compares their status, headline and sometimes detail with exact text. The
 * fixture holds one set of services over one book and makes a new coach for each request, so
 * figures kept in those services carry over from one request to the next within a test. Tests
 * share nothing with each other, since each makes its own fixture. Rows must be written before the
 * card that reads them is requested.
 */
#include "entities/bookfixture.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/analysis/writingcoachservice.h"
#include "gui/analysis/reportdialog.h"
#include "gui/analysis/writingcoachdialog.h"
#include "services/entities/entityservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodereferenceservice.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QtTest>

using namespace larkspan;

namespace {

// Takes plain text, not markup: characters such as < and & are escaped, so they arrive as words of
// the text and cannot break the paragraph.
QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// The full stop is joined to the last word without a space, so it does not add to the word count,
// and the whole text is one sentence. For example, words(3) gives "word word word.".
QString words(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("word"));
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

// Everything a coach reads, over one book.
struct Coach {
    // Declaration order matters here, because members are initialised in this order: book must
    // come first as the others take its db, settings must precede query, entities must precede
    // report, and query must precede sessions.
    test::Book book;
    EntityService entities{book.db};
    SettingsService settings{book.db};
    QueryService query{book.db, book.id, &settings};
    ReportService report{book.db, book.id, entities};
    WritingSessionService sessions{book.db, query};
    NodeReferenceService references{book.db};

    // The coach is given references and pointers to this fixture's members, so it must not outlive
    // the fixture. A null writingSessions pointer is what drops the two session cards, and a null
    // style pointer stands for no style check at hand.
    WritingCoachService service(bool withSessions, const StyleCheckService *style = nullptr) {
        return WritingCoachService({.report = report,
                                    .query = query,
                                    .settings = settings,
                                    .db = book.db,
                                    .manuscriptId = book.id,
                                    .writingSessions = withSessions ? &sessions : nullptr,
                                    .styleCheck = style,
                                    .references = &references});
    }
    // Runs the whole analysis and picks the card by its exact category text. When no card matches,
    // a default card comes back instead of a failure, so a mistyped category shows up only as a
    // mismatch in the caller's comparison.
    InsightCard card(const QString &category, bool withSessions = true, const StyleCheckService *style = nullptr,
                     const std::optional<QString> &scope = std::nullopt) {
        for (const InsightCard &found : service(withSessions, style).analyse(scope))
            if (found.category == category)
                return found;
        return {};
    }
    // Writes the row straight into the table, so a test can choose both the day and the word
    // change. The start count is 0, which makes the end count equal to delta. The date must be ISO
    // text, since the creation time is made by appending to it.
    void session(const QString &date, qint64 delta) {
        book.db.execute(QStringLiteral("INSERT INTO writing_sessions (id, manuscript_id, session_date, start_count, "
                                       "end_count, delta, created_at) VALUES (?, ?, ?, 0, ?, ?, ?)"),
                        {newUuid(), book.id, date, delta, delta, date + QStringLiteral("T10:00:00")});
    }
};

} // namespace

// The writing coach's cards over a real book: which cards, their edges, and
// what a card says when its source fails.
class TestWritingCoachService : public QObject {
    Q_OBJECT
private slots:
    void thirteenCardsWithoutSessionsFifteenWith();
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs the test once
    // for each row that slot adds. Renaming one of a pair without the other breaks the link.
    void velocity_data();
    void velocity();
    void wordTarget_data();
    void wordTarget();
    void dailyGoal_data();
    void dailyGoal();
    void aGoalThatIsNoNumberEndsTheAnalysis();
    void chapterBalance_data();
    void chapterBalance();
    void aFailingSourceShowsTheFailure();
    void aFailingReadInsideACardFailsTheCard_data();
    void aFailingReadInsideACardFailsTheCard();
    void styleCardReadsThisManuscriptsFindingsOnly();
    void descriptionsAndEmptyNodesAreListed();
    void phraseAndSentenceCardsSayWhatTheyCount();
};

void TestWritingCoachService::thirteenCardsWithoutSessionsFifteenWith() {
    Coach coach;
    QStringList without, with;
    for (const InsightCard &card : coach.service(false).analyse())
        without.append(card.category);
    for (const InsightCard &card : coach.service(true).analyse())
        with.append(card.category);
    // The lists are compared in order as well as in content, so moving a card fails the test too.
    QCOMPARE(without, (QStringList{"Readability", "Sentence Balance", "Repeated Phrases", "Entity Coverage",
                                   "Merge Token Adoption", "Entity Data Quality", "Reference Integrity", "Word Target",
                                   "Style Check", "Chapter Length Balance", "Empty Content", "Manuscript Synopsis",
                                   "Node Descriptions"}));
    // Sessions add "Daily Writing Goal" at index 9 and "Writing Velocity" at index 12, which
    // shifts the cards behind them. The index checks further down count in this longer list.
    QCOMPARE(with, (QStringList{"Readability", "Sentence Balance", "Repeated Phrases", "Entity Coverage",
                                "Merge Token Adoption", "Entity Data Quality", "Reference Integrity", "Word Target",
                                "Style Check", "Daily Writing Goal", "Chapter Length Balance", "Empty Content",
                                "Writing Velocity", "Manuscript Synopsis", "Node Descriptions"}));
    const QList<InsightCard> cards = coach.service(true).analyse();
    // The tab a card's "Open in Reports" brings forward.
    const auto tabOf = [](const InsightCard &card) {
        // The section is optional and may be read only when set, so a card without one yields
        // nullopt instead of a tab name.
        return card.reportSection ? std::optional<QString>(ReportDialog::tabLabel(*card.reportSection))
                                  : std::nullopt;
    };
    QCOMPARE(tabOf(cards.at(0)), std::optional<QString>(QStringLiteral("Statistics & Readability")));
    // Index 7 is "Word Target", which leads to no report section. Index 8 is "Style Check", which
    // carries a style link in place of a section.
    QVERIFY(!cards.at(7).reportSection);
    QVERIFY(cards.at(8).styleLink);
    QVERIFY(!cards.at(8).reportSection);
    QCOMPARE(tabOf(cards.at(12)), std::optional<QString>(QStringLiteral("Writing Sessions")));
}

void TestWritingCoachService::velocity_data() {
    // Deltas are listed newest first. With six sessions, the average of the first three is set
    // against the average of the last three, and the headline shows the recent average.
    QTest::addColumn<QList<qint64>>("deltas");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("headline");
    const QString dash = QStringLiteral(" \u2014 ");
    QTest::newRow("improving") << QList<qint64>{115, 115, 115, 100, 100, 100} << "ok"
                               << "Writing pace is improving" + dash + "averaging 115 words/session";
    QTest::newRow("declining") << QList<qint64>{89, 89, 89, 100, 100, 100} << "warning"
                               << "Writing pace is declining" + dash + "averaging 89 words/session";
    // This row and the next pin the edges: 90 against 100 and 110 against 100 both still count as
    // steady, while 89 is declining and 115 is improving.
    QTest::newRow("90 is steady") << QList<qint64>{90, 90, 90, 100, 100, 100} << "ok"
                                  << "Writing pace is steady" + dash + "averaging 90 words/session";
    QTest::newRow("110 is steady") << QList<qint64>{110, 110, 110, 100, 100, 100} << "ok"
                                   << "Writing pace is steady" + dash + "averaging 110 words/session";
    // With a prior average of 0 there is nothing to form a ratio with, so even a jump to 500 reads
    // as steady.
    QTest::newRow("prior average of 0") << QList<qint64>{500, 500, 500, 0, 0, 0} << "ok"
                                        << "Writing pace is steady" + dash + "averaging 500 words/session";
    QTest::newRow("two sessions") << QList<qint64>{5, 5} << "ok" << "Not enough sessions to show a trend yet";
    // Three sessions give a recent average but no earlier group, so no trend is named. The sum
    // 3001 divided by 3 is 1000.33, shown as 1,000.
    QTest::newRow("three sessions") << QList<qint64>{1000, 1000, 1001} << "ok" << "Recent sessions averaging 1,000 words";
}

void TestWritingCoachService::velocity() {
    QFETCH(QList<qint64>, deltas);
    Coach coach;
    // Each later delta is dated one day further back, so index 0 is the newest session, as the
    // data rows expect.
    for (int i = 0; i < deltas.size(); ++i)
        coach.session(QDate(2026, 6, 30).addDays(-i).toString(Qt::ISODate), deltas.at(i));
    const InsightCard card = coach.card(QStringLiteral("Writing Velocity"));
    // QTEST compares the value with the current row's column of that name, so these two columns
    // need no QFETCH.
    QTEST(severityKey(card.status), "status");
    QTEST(card.headline, "headline");
}

void TestWritingCoachService::wordTarget_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("headline");
    QTest::newRow("80% is on track") << 800 << "ok" << "Manuscript on track \u2014 800 of 1,000 words (80%)";
    // The status follows the exact share while the headline rounds it: 799 of 1,000 is 79.9%,
    // which is below the 80% edge yet is printed as 80%.
    QTest::newRow("799 is below") << 799 << "warning" << "Manuscript below target \u2014 799 of 1,000 words (80%)";
    QTest::newRow("reached") << 1200 << "ok" << "Manuscript target reached \u2014 1,200 of 1,000 words (120%)";
}

void TestWritingCoachService::wordTarget() {
    QFETCH(int, written);
    Coach coach;
    const QString chapter = coach.book.chapter("Arrival", 1);
    coach.book.scene(chapter, "Quay", 1, para(words(written)));
    // The target is stored for the manuscript alone, which is what lets the chapter-scoped check
    // at the end find none.
    coach.settings.setManuscript(QStringLiteral("target_word_count"), 1000);
    const InsightCard card = coach.card(QStringLiteral("Word Target"));
    QTEST(severityKey(card.status), "status");
    QTEST(card.headline, "headline");
    // A chapter without a target of its own says so for the chapter.
    QCOMPARE(coach.card(QStringLiteral("Word Target"), true, nullptr, chapter).headline,
             QStringLiteral("No word count target set for this chapter"));
}

void TestWritingCoachService::dailyGoal_data() {
    QTest::addColumn<int>("baseline");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("headline");
    // The book holds 350 words, and the day's count is that total less the baseline: 350 - 0 =
    // 350, which is exactly 70% of 500.
    QTest::newRow("70% is on track") << 0 << "ok" << "On track for today \u2014 350 of 500 words (70%)";
    // The share is cut to whole per cent, as the Writing Sessions tab shows it.
    QTest::newRow("69.8% is behind and says 69%") << 1 << "warning" << "Behind on daily goal \u2014 349 of 500 words (69%)";
    // Words removed during the day make the count negative: 350 - 400 = -50, or -10% of 500. It is
    // shown as it stands, not raised to 0.
    QTest::newRow("a day of removals is behind") << 400 << "warning" << "Behind on daily goal \u2014 -50 of 500 words (-10%)";
}

void TestWritingCoachService::dailyGoal() {
    QFETCH(int, baseline);
    Coach coach;
    const QString chapter = coach.book.chapter("Arrival", 1);
    coach.book.scene(chapter, "Quay", 1, para(words(350)));
    // The baseline goes in before the card is requested, because the card measures today's words
    // from it.
    coach.sessions.ensureDailyBaseline(coach.book.id, baseline);
    coach.settings.setManuscript(QStringLiteral("daily_word_goal"), 500);
    const InsightCard card = coach.card(QStringLiteral("Daily Writing Goal"));
    QTEST(severityKey(card.status), "status");
    QTEST(card.headline, "headline");
}

void TestWritingCoachService::aGoalThatIsNoNumberEndsTheAnalysis() {
    Coach coach;
    // The setting holds text where a number is needed. Unlike a failed database read, which
    // becomes an error card, this InvalidValue leaves analyse() and no cards are returned at all.
    coach.settings.setManuscript(QStringLiteral("daily_word_goal"), "lots");
    QVERIFY_THROWS_EXCEPTION(InvalidValue, coach.service(true).analyse());
    // Without sessions the goal is never read.
    QCOMPARE(coach.service(false).analyse().size(), 13);
}

void TestWritingCoachService::chapterBalance_data() {
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("headline");
    // The longest chapter may be up to three times the shortest. Here 301 / 100 = 3.01 is over the
    // edge, though one decimal prints it as 3.0, while 300 / 100 in the next row is exactly 3 and
    // passes.
    QTest::newRow("100 and 301") << QList<int>{100, 301} << "warning"
                                 << "Chapter lengths vary widely \u2014 3.0\u00d7 difference";
    QTest::newRow("100 and 300") << QList<int>{100, 300} << "ok" << "Chapter lengths are reasonably balanced";
    // Chapters under 100 words are left out of the comparison. Counting the 99 would give about 10
    // times, but without it 1000 / 500 = 2 is balanced.
    QTest::newRow("99 takes no part") << QList<int>{99, 1000, 500} << "ok" << "Chapter lengths are reasonably balanced";
    // Two chapters exist but only one reaches 100 words, which gives a different message from the
    // next row, where the book has just one chapter.
    QTest::newRow("one chapter of weight") << QList<int>{99, 1000} << "ok" << "Most chapters are still being written";
    QTest::newRow("one chapter") << QList<int>{1000} << "ok" << "Not enough chapters to compare";
}

void TestWritingCoachService::chapterBalance() {
    QFETCH(QList<int>, counts);
    Coach coach;
    // The words are stored on the chapter itself, with no scenes. Titles and positions count from
    // 1, so the first count belongs to "Chapter 1".
    for (int i = 0; i < counts.size(); ++i)
        coach.book.chapter(QStringLiteral("Chapter %1").arg(i + 1), i + 1, "normal", {}, para(words(counts.at(i))));
    const InsightCard card = coach.card(QStringLiteral("Chapter Length Balance"));
    QTEST(severityKey(card.status), "status");
    QTEST(card.headline, "headline");
    // The detail names chapters and counts that belong to this row alone, so it is checked only
    // there.
    if (counts == QList<int>{100, 301})
        QCOMPARE(card.detail, QStringLiteral("Shortest: \"Chapter 1\" (100 words), longest: \"Chapter 2\" (301 words). "
                                             "Consider evening out pacing."));
}

void TestWritingCoachService::aFailingSourceShowsTheFailure() {
    Coach coach;
    coach.book.chapter("Arrival", 1, "normal", {}, para(words(10)));
    // The chapter has to be written before this point, since the closed connection makes every
    // later read fail. The analysis must still return its cards instead of throwing.
    coach.book.db.closeConnection();
    QStringList headlines, statuses;
    for (const InsightCard &card : coach.service(false).analyse()) {
        headlines.append(card.headline);
        statuses.append(severityKey(card.status));
    }
    // All thirteen cards come back in their usual order, each with a failure text of its own,
    // apart from the style card.
    QCOMPARE(headlines, (QStringList{"Unable to compute readability", "Unable to compute sentence breakdown",
                                     "Unable to analyse phrases", "Unable to check entity coverage",
                                     "Unable to check merge token usage", "Unable to check entity data quality",
                                     "Unable to check node references", "Unable to read word count",
                                     "Style check has not been run yet", "Unable to check chapter lengths",
                                     "Unable to check for empty nodes", "Unable to check manuscript synopsis",
                                     "Unable to check node descriptions"}));
    // Only the style card, which reads no file, is at ease.
    QStringList expected(13, QStringLiteral("error"));
    // Index 8 is "Style Check" in the list without sessions.
    expected[8] = QStringLiteral("ok");
    QCOMPARE(statuses, expected);
    QCOMPARE(WritingCoachDialog::statusColour(Severity::Error), QStringLiteral("#E53935"));
}

// The card's first read works, a later one fails: the card says it could
// not check, instead of counting what it could not read as fine.
void TestWritingCoachService::aFailingReadInsideACardFailsTheCard_data() {
    // Each row names the one table that will fail. The chapters table is left readable in every
    // row, so a card can get past its first read before it meets the failure.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("headline");
    QTest::newRow("chapter lengths") << "scenes" << "Chapter Length Balance" << "Unable to check chapter lengths";
    QTest::newRow("empty nodes") << "scenes" << "Empty Content" << "Unable to check for empty nodes";
    QTest::newRow("scene descriptions") << "scenes" << "Node Descriptions" << "Unable to check node descriptions";
    QTest::newRow("section descriptions") << "sections" << "Node Descriptions" << "Unable to check node descriptions";
}

void TestWritingCoachService::aFailingReadInsideACardFailsTheCard() {
    QFETCH(QString, table);
    Coach coach;
    // Builds chapter, scene and section at every level, with 150 and 300 words in the sections. A
    // ratio of 2 is within the balance limit, so a warning about lengths could not be mistaken for
    // the expected failure.
    for (int i = 1; i <= 2; ++i) {
        const QString chapter = coach.book.chapter(QStringLiteral("Chapter %1").arg(i), i);
        const QString scene = coach.book.scene(chapter, QStringLiteral("Scene %1").arg(i), 1);
        coach.book.section(scene, QStringLiteral("Section %1").arg(i), 1, para(words(150 * i)));
    }
    // The report's figures are kept from a first run, so only the coach's own
    // later reads meet the table, which is there but fails every read, as a
    // damaged or locked one does.
    coach.service(false).analyse();
    // The real table moves aside to free its name for the view below. A table name cannot be bound
    // as a parameter, so it is put into the statement text; it comes only from the fixed rows
    // above.
    coach.book.db.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %1_kept").arg(table));
    // The view makes the name resolve again, but working out its id calls json() on malformed
    // text, which SQLite raises as an error.
    coach.book.db.execute(QStringLiteral("CREATE VIEW %1 AS SELECT json('{') AS id").arg(table));
    QFETCH(QString, category);
    // This makes a new coach, yet the report and query objects are the same as in the first run,
    // so the figures they kept still serve.
    const InsightCard found = coach.card(category);
    // Proves that a card was really found, because card() hands back an empty one when the
    // category is missing.
    QCOMPARE(found.category, category);
    QTEST(found.headline, "headline");
    QCOMPARE(severityKey(found.status), QStringLiteral("error"));
}

void TestWritingCoachService::styleCardReadsThisManuscriptsFindingsOnly() {
    Coach coach;
    const QString chapter = coach.book.chapter("Arrival", 1);
    coach.book.scene(chapter, "Quay", 1, para("The door was opened. The window was closed. Elias ran. Elias hid. Elias sat."));
    StyleCheckService style(coach.book.db);
    // A style service for this book that has not run yet reads as having no issues, which differs
    // from the text shown when no service is handed in.
    QCOMPARE(coach.card(QStringLiteral("Style Check"), false, &style).headline, QStringLiteral("No style issues found"));
    style.run(coach.book.id);
    // The text has two passive sentences and three in a row that open with the same name, yet the
    // headline counts 1 error and names only Passive Voice.
    const InsightCard card = coach.card(QStringLiteral("Style Check"), false, &style);
    QCOMPARE(severityKey(card.status), QStringLiteral("warning"));
    QCOMPARE(card.headline, QStringLiteral("1 style error(s) \u2014 Passive Voice"));
    QVERIFY(card.styleLink);

    // The same kept service after a run over another manuscript.
    test::Book other(QStringLiteral("Other"));
    const QString otherChapter = other.chapter("Elsewhere", 1);
    other.scene(otherChapter, "Far", 1, para("Mara walks. Mara talks. Mara sleeps."));
    StyleCheckService shared(other.db);
    shared.run(other.id);
    // The findings in this service belong to the other manuscript, so the card treats them as no
    // run at all instead of showing them.
    QCOMPARE(coach.card(QStringLiteral("Style Check"), false, &shared).headline,
             QStringLiteral("Style check has not been run yet"));
}

void TestWritingCoachService::descriptionsAndEmptyNodesAreListed() {
    Coach coach;
    // The chapter has no text of its own, but is not listed as empty below: only the blank scene
    // is, while its sibling has words.
    const QString chapter = coach.book.chapter("Arrival", 1, "normal", {}, {});
    coach.book.db.execute("UPDATE chapters SET description = 'Told' WHERE id = ?", {chapter});
    const QString quay = coach.book.scene(chapter, "Quay", 1, para("Some words here."));
    coach.book.db.execute("UPDATE scenes SET description = 'Told' WHERE id = ?", {quay});
    // This scene has no title, text or description, so it is the one node both cards list. The
    // blank title appears as "Untitled Scene" after its chapter's name.
    coach.book.scene(chapter, "", 2, QString());
    InsightCard card = coach.card(QStringLiteral("Node Descriptions"));
    QCOMPARE(card.headline, QStringLiteral("1 node is missing a description"));
    QCOMPARE(card.detail, QStringLiteral("Missing: \"Arrival / Untitled Scene\". Descriptions support planning and can "
                                         "appear in exports."));
    card = coach.card(QStringLiteral("Empty Content"));
    QCOMPARE(card.headline, QStringLiteral("1 node with no written content"));
    QCOMPARE(card.detail, QStringLiteral("Empty: \"Arrival / Untitled Scene\". These may be unwritten stubs."));
}

void TestWritingCoachService::phraseAndSentenceCardsSayWhatTheyCount() {
    Coach coach;
    // A sentence of seven words holds 7 - 2 = 5 runs of three words, and writing it twice repeats
    // each run. Both sentences have seven words, which is why the balance card reports 100% as
    // short.
    const QString chapter = coach.book.chapter("Arrival", 1);
    // Five three-word phrases occur twice; the card names three of them.
    coach.book.scene(chapter, "Quay", 1, para("one two three four five six seven. one two three four five six seven."));
    const InsightCard phrases = coach.card(QStringLiteral("Repeated Phrases"));
    QCOMPARE(phrases.headline, QStringLiteral("Repeated phrases found \u2014 5 phrases used multiple times"));
    // The limit of 30 is well above 5, so the result is the full number of repeated phrases and
    // not a cut-off list.
    QCOMPARE(coach.report.getTopRepeatedPhrases(30).rows.size(), 5);
    // Each phrase named in the detail carries one multiplication sign, so counting the signs
    // counts the phrases.
    QCOMPARE(phrases.detail.count(QStringLiteral("\u00d7")), 3);
    // Short sentences are 1 to 12 words: the card says so.
    QCOMPARE(coach.card(QStringLiteral("Sentence Balance")).headline,
             QStringLiteral("Sentence lengths are unbalanced \u2014 100% of sentences are 12 words or fewer"));
}

// Starts a core application without a GUI, so the tests may call the dialogs' static functions but
// must not create a widget. The include that follows is needed because the Q_OBJECT class is
// declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestWritingCoachService)
#include "tst_writingcoachservice.moc"
