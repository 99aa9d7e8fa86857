/*
 * Pins the limits, wording and row order of the five prose checks, and how the service collects
 * its text and keeps its results. Most tests call the static checks on hand-made leaves, which
 * keeps the database out of the arithmetic. The others build a book, let the service read its
 * leaves or run all checks, and look at the findings, which come in a fixed order: overused words,
 * passive voice, adverbs, dialogue, openers. Several tests pick a finding by that position.
 */
#include "entities/bookfixture.h"
#include "services/analysis/stylecheckservice.h"
#include "services/citations/bibliographyservice.h"

#include <QtTest>

using namespace larkspan;

namespace {

using Leaf = StyleCheckService::Leaf;

QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// `count` different content words of four letters, none a stop word.
QString distinctWords(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // The index is written as three base-26 digits, lowest first: 0 gives "qaaa", 1 "qbaa" and
        // 26 "qaba". Words begin to repeat after 26 × 26 × 26 = 17,576, far above the counts used
        // here.
        QString word = QStringLiteral("q");
        for (int n = i, d = 0; d < 3; ++d, n /= 26)
            word += QChar(u'a' + n % 26);
        out.append(word);
    }
    return out.join(QLatin1Char(' '));
}

// The single space between copies matters: the splitter cuts a sentence only where blank space
// follows its closing punctuation.
QString repeat(const QString &sentence, int times) {
    QStringList out;
    for (int i = 0; i < times; ++i)
        out.append(sentence);
    return out.join(QLatin1Char(' '));
}

// The checks take plain prose, so these leaves hold no markup, unlike the scenes stored through
// para().
QList<Leaf> oneLeaf(const QString &prose) { return {{QStringLiteral("s1"), QStringLiteral("scene"), QStringLiteral("Arrival \u2013 Quay"), prose}}; }

// Picks a check by the name in the data row, so that one test body serves all five. The keywords
// matter to the overused check alone.
StyleFinding runCheck(const QString &check, const QString &prose, const QSet<QString> &keywords = {}) {
    const QList<Leaf> leaves = oneLeaf(prose);
    if (check == QLatin1String("overused"))
        return StyleCheckService::checkOverusedWords(leaves, keywords);
    if (check == QLatin1String("passive"))
        return StyleCheckService::checkPassiveVoice(leaves);
    if (check == QLatin1String("adverb"))
        return StyleCheckService::checkAdverbDensity(leaves);
    if (check == QLatin1String("dialogue"))
        return StyleCheckService::checkDialogueAttribution(leaves);
    // Any name not matched above ends up here, so a mistyped check name in a data row would be
    // measured as openers.
    return StyleCheckService::checkRepeatedOpeners(leaves);
}

const QString ACTIVE = QStringLiteral("Mara walks home.");
const QString PASSIVE = QStringLiteral("The door was opened.");
// Three adverbs in one sentence is the least that counts as dense.
const QString DENSE = QStringLiteral("She quickly and quietly and softly left.");

} // namespace

// The five prose checks: their edges, the leaves they read and what they keep.
class TestStyleCheckService : public QObject {
    Q_OBJECT
private slots:
    void thresholdEdges_data();
    void thresholdEdges();
    void overusedWordsThreshold_data();
    void overusedWordsThreshold();
    void sentencesAreCutAfterClosingPunctuation_data();
    void sentencesAreCutAfterClosingPunctuation();
    void leafRowsCarryTheNodeAndAreOrderedByCount();
    void leavesInReadingOrder();
    void noChaptersGivesAnEmptyListNotNothing();
    void emptyLeavesGiveFiveOkFindings();
    void extremeTextsGiveAResult_data();
    void extremeTextsGiveAResult();
    void findingsAreKeptForTheirManuscript();
    void eachRunReadsTheBookAsItIsNow();
};

// The rows stand on either side of each limit. Many neighbours share a severity and differ only in
// the headline, so both are compared.
void TestStyleCheckService::thresholdEdges_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("headline");
    const QString dash = QStringLiteral("\u2014");

    // Both rows are ok; only the headline shows that word frequency is judged from 100 words on.
    QTest::newRow("99 words") << "overused" << distinctWords(99) << "ok" << "Not enough content to analyse word frequency";
    QTest::newRow("100 words") << "overused" << distinctWords(100) << "ok" << "No significantly overused words detected";

    // 3 of 20 is exactly 15%, which is still ok: the limit has to be exceeded.
    QTest::newRow("15% passive") << "passive" << repeat(PASSIVE, 3) + " " + repeat(ACTIVE, 17) << "ok"
                                 << "Passive voice at a reasonable level " + dash + " 3 of 20 sentences (15%)";
    // 4 of 26 is 15.4%, which warns although the headline rounds it to 15%. The comparison must
    // therefore use the unrounded share.
    QTest::newRow("just above 15%") << "passive" << repeat(PASSIVE, 4) + " " + repeat(ACTIVE, 22) << "warning"
                                    << "Passive voice in 4 of 26 sentences (15%)";
    // The upper limit works the same way: 5 of 20 is exactly 25% and warns, while 6 of 20 in the
    // next row is an error.
    QTest::newRow("25% passive") << "passive" << repeat(PASSIVE, 5) + " " + repeat(ACTIVE, 15) << "warning"
                                 << "Passive voice in 5 of 20 sentences (25%)";
    QTest::newRow("above 25%") << "passive" << repeat(PASSIVE, 6) + " " + repeat(ACTIVE, 14) << "error"
                               << "Passive voice in 6 of 20 sentences (30%)";
    // 1 of 8 is 12.5%. Rounding half to even shows 12, where the usual rounding half up would show
    // 13.
    QTest::newRow("1 in 8 rounds half to even") << "passive" << PASSIVE + " " + repeat(ACTIVE, 7) << "ok"
                                                << "Passive voice at a reasonable level " + dash + " 1 of 8 sentences (12%)";
    QTest::newRow("a word between the verbs") << "passive" << "It was quickly painted." << "error"
                                              << "Passive voice in 1 of 1 sentences (100%)";

    // The number of dense sentences decides here, not their share: up to five warn, the sixth
    // makes an error.
    QTest::newRow("5 dense sentences") << "adverb" << repeat(DENSE, 5) << "warning" << "5 sentence(s) with 3+ adverbs";
    QTest::newRow("6 dense sentences") << "adverb" << repeat(DENSE, 6) << "error" << "6 sentence(s) with 3+ adverbs";
    // All three words end in "ly". Counted as adverbs, they would make this sentence dense and the
    // result a warning.
    QTest::newRow("only, early and family are no adverbs")
        << "adverb" << "Only the early family came." << "ok" << "Adverb density looks fine";
    // The third adverb is spelled with letters outside ASCII and is needed to reach three.
    QTest::newRow("adverbs in any script") << "adverb" << "Él habló fastly, slowly y ñañly." << "warning"
                                           << "1 sentence(s) with 3+ adverbs";

    // Attribution is judged from five attributions on, so four of the same verb are still ok.
    const QString said = QStringLiteral("\"Go,\" she said.");
    QTest::newRow("4 attributions") << "dialogue" << repeat(said, 4) << "ok"
                                    << "Not enough dialogue to analyse attribution variety";
    QTest::newRow("5 saids dominate")
        << "dialogue" << repeat(said, 5) << "warning"
        << "Dialogue attribution lacks variety " + dash + " \"said\" (100%) of total";
    // 17 of 20 is exactly 85%, and a verb dominates only above that.
    QTest::newRow("exactly 85% does not dominate")
        << "dialogue" << repeat(said, 17) + " " + repeat("\"Go,\" she whispered.", 3) << "ok"
        << "Dialogue attribution variety looks good";
    // The fifth "said" stands in a sentence without a quotation mark, so the count stays at four
    // and below the minimum.
    QTest::newRow("said without a quote is not counted")
        << "dialogue" << repeat(said, 4) + " She said nothing." << "ok"
        << "Not enough dialogue to analyse attribution variety";
    // The curly apostrophe is also the closing single quote. It makes the last sentence pass as
    // dialogue, which brings the fifth "said" and with it the warning.
    QTest::newRow("a contraction's apostrophe makes dialogue")
        << "dialogue" << repeat(said, 4) + " It\u2019s late, he said." << "warning"
        << "Dialogue attribution lacks variety " + dash + " \"said\" (100%) of total";

    // A run is counted once at its full length: four openers are not two overlapping runs of
    // three.
    QTest::newRow("four Elias openers are one run")
        << "openers" << "Elias ran. Elias hid. Elias slept. Elias woke." << "warning"
        << "1 instance(s) of repeated sentence openers";
    // Three sentences in a row open with the same word, but stop words make no run.
    QTest::newRow("The is a stop word") << "openers" << "The cat ran. The dog hid. The owl slept." << "ok"
                                        << "No repeated sentence openers detected";
    QTest::newRow("two sentences are passed over") << "openers" << "Elias ran. Elias hid." << "ok"
                                                   << "No repeated sentence openers detected";
    // Up to two runs warn; the third, in the next row, makes an error.
    QTest::newRow("runs of 2 openers")
        << "openers" << "Elias ran. Elias hid. Elias slept. Mara came. Mara went. Mara stayed." << "warning"
        << "2 instance(s) of repeated sentence openers";
    QTest::newRow("runs of 3 openers")
        << "openers" << "Elias ran. Elias hid. Elias slept. Mara came. Mara went. Mara stayed. Oren sat. Oren ate. Oren slept."
        << "error" << "3 instance(s) of repeated sentence openers";
}

void TestStyleCheckService::thresholdEdges() {
    QFETCH(QString, check);
    QFETCH(QString, prose);
    const StyleFinding finding = runCheck(check, prose);
    QTEST(severityKey(finding.severity), "severity");
    QTEST(finding.headline, "headline");
}

// The text has filler + repeats words. The fillers are all different, so "harbour" is the one word
// that can reach the threshold.
void TestStyleCheckService::overusedWordsThreshold_data() {
    QTest::addColumn<int>("filler");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QSet<QString>>("keywords");
    QTest::addColumn<QString>("headline");
    // 1,000 words: the threshold is 5; 400 words: 3, not 2.
    QTest::newRow("1000 words, 5 times") << 995 << 5 << QSet<QString>() << "1 frequently repeated word(s) found";
    // One repeat fewer at the same length, 996 + 4 = 1,000 words, falls just short of the
    // threshold.
    QTest::newRow("1000 words, 4 times") << 996 << 4 << QSet<QString>() << "No significantly overused words detected";
    QTest::newRow("400 words, 3 times") << 397 << 3 << QSet<QString>() << "1 frequently repeated word(s) found";
    QTest::newRow("400 words, 2 times") << 398 << 2 << QSet<QString>() << "No significantly overused words detected";
    // Five times in 400 words is above the threshold of 3, so only the keyword keeps the word out.
    QTest::newRow("an entity keyword never counts")
        << 395 << 5 << QSet<QString>{"harbour"} << "No significantly overused words detected";
    // A keyword is compared whole with single words, so "harbour lights" does not shield
    // "harbour".
    QTest::newRow("a keyword of several words removes nothing")
        << 395 << 5 << QSet<QString>{"harbour lights"} << "1 frequently repeated word(s) found";
}

void TestStyleCheckService::overusedWordsThreshold() {
    QFETCH(int, filler);
    QFETCH(int, repeats);
    QFETCH(QSet<QString>, keywords);
    // The word is capitalised in the prose but lower case in the keywords and in the expected
    // label: counting ignores case.
    const QString prose = distinctWords(filler) + " " + repeat(QStringLiteral("Harbour"), repeats);
    const StyleFinding finding = runCheck(QStringLiteral("overused"), prose, keywords);
    QTEST(finding.headline, "headline");
    if (finding.severity == Severity::Warning) {
        QCOMPARE(finding.breakdown.size(), 1);
        QCOMPARE(finding.breakdown.first().label, QStringLiteral("harbour"));
        QCOMPARE(finding.breakdown.first().count, repeats);
        // These rows stand for a word across the whole text, not for a place in the book, so there
        // is no node to go to.
        QVERIFY(!finding.breakdown.first().isLeaf());
        QCOMPARE(finding.detail, QStringLiteral("Most repeated: \"harbour\" (%1\u00d7). Consider varying your vocabulary.")
                                     .arg(repeats));
    }
    // Two-letter words are never overused, however often they come.
    QCOMPARE(severityKey(runCheck(QStringLiteral("overused"), distinctWords(100) + " " + repeat("ox", 50)).severity),
             QStringLiteral("ok"));
}

void TestStyleCheckService::sentencesAreCutAfterClosingPunctuation_data() {
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QStringList>("sentences");
    // The last piece has no closing punctuation and is kept all the same.
    QTest::newRow("three ends") << "One. Two! Three? Four" << QStringList{"One.", "Two!", "Three?", "Four"};
    // The full stop is followed by the quote, not by blank space, so no cut is made there.
    QTest::newRow("a closing quote keeps the sentence whole")
        << "\"Stop.\" She ran." << QStringList{"\"Stop.\" She ran."};
    QTest::newRow("a no-break space cuts too") << "One.\u00a0Two." << QStringList{"One.", "Two."};
    // Blank prose gives an empty list, not a list with one empty sentence, which would add to the
    // sentence count that shares are taken from.
    QTest::newRow("nothing but blanks") << "   " << QStringList{};
}

void TestStyleCheckService::sentencesAreCutAfterClosingPunctuation() {
    QFETCH(QString, prose);
    QTEST(StyleCheckService::splitSentences(prose), "sentences");
}

void TestStyleCheckService::leafRowsCarryTheNodeAndAreOrderedByCount() {
    // The leaves hold 1, 3 and 2 passive sentences, in that order, so the sorted rows must differ
    // from the input order. Together that is 6 of 8 sentences, 75% and an error.
    const QList<Leaf> leaves = {{"a", "scene", "One", PASSIVE + " " + repeat(ACTIVE, 1)},
                                {"b", "section", "Two", repeat(PASSIVE, 3)},
                                {"c", "chapter", "Three", repeat(PASSIVE, 2) + " " + ACTIVE}};
    const StyleFinding finding = StyleCheckService::checkPassiveVoice(leaves);
    QCOMPARE(severityKey(finding.severity), QStringLiteral("error"));
    QStringList order;
    for (const StyleBreakdownItem &row : finding.breakdown) {
        order.append(row.nodeId);
        QVERIFY(row.isLeaf());
        // The samples are capped at two, so leaf "b" shows two of its three passive sentences
        // while its count still decides the order.
        QVERIFY(row.samples.size() <= 2);
    }
    QCOMPARE(order, (QStringList{"b", "c", "a"}));
    QCOMPARE(finding.breakdown.first().nodeType, QStringLiteral("section"));
    QCOMPARE(finding.breakdown.first().samples, (QStringList{PASSIVE, PASSIVE}));

    // The opener rows describe each run.
    const StyleFinding openers = StyleCheckService::checkRepeatedOpeners(
        {{"d", "scene", "Four", "\u2018Elias ran. \u2018Elias hid. \u2018Elias slept. Mara came. Mara went. Mara sat."}});
    // Openers are compared in lower case, and a leading curly quote stays part of the word, so it
    // turns up in the sample.
    QCOMPARE(openers.breakdown.first().samples,
             (QStringList{"\"\u2018elias\" repeated 3\u00d7", "\"mara\" repeated 3\u00d7"}));
    // The count of an opener row is the number of runs in the leaf, here two, not the six
    // sentences in them.
    QCOMPARE(openers.breakdown.first().count, 2);
}

// Chapters are created out of order on purpose: the leaves must come as front matter, body, back
// matter, and by position within each. Only the lowest level that exists is read, so a chapter
// with scenes and a scene with sections give no prose of their own.
void TestStyleCheckService::leavesInReadingOrder() {
    test::Book book;
    const QString back = book.chapter("Afterword", 0, "back", {}, para("Back words."));
    const QString withScenes = book.chapter("Arrival", 1, "normal", {}, para("Never read: the chapter has scenes."));
    const QString quay = book.scene(withScenes, "", 2, para("Scene words."));
    // Created after the other scene but placed before it. Its section is read in its stead.
    const QString hill = book.scene(withScenes, "Hill", 1);
    book.section(hill, "Top", 7, para("Section words."));
    book.chapter("Contents", 0, "front", "contents", para("Contents words."));
    const QString front = book.chapter("", 1, "front", {}, para("Front words."));
    StyleCheckService service(book.db);
    QStringList seen;
    for (const Leaf &leaf : service.fetchLeaves(book.id))
        seen.append(leaf.nodeType + ":" + leaf.label + ":" + leaf.prose);
    QCOMPARE(seen, (QStringList{"chapter:Untitled Chapter:Front words.", "section:Arrival \u2013 Section 7:Section words.",
                                "scene:Arrival \u2013 Untitled Scene:Scene words.", "chapter:Afterword:Back words."}));
    Q_UNUSED(back);
    Q_UNUSED(quay);
    Q_UNUSED(front);
}

void TestStyleCheckService::noChaptersGivesAnEmptyListNotNothing() {
    test::Book book;
    StyleCheckService service(book.db);
    // Before the first run there is no result at all; after a run over an empty book there is an
    // empty one. Callers can thus tell "not yet checked" from "nothing to check".
    QVERIFY(!service.lastResults());
    QVERIFY(service.run(book.id).isEmpty());
    QVERIFY(service.lastResults());
    QVERIFY(service.lastResults()->isEmpty());
}

void TestStyleCheckService::emptyLeavesGiveFiveOkFindings() {
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    // One scene has no content and the other a paragraph holding a single blank. Both still count
    // as leaves, so the checks report, where a book without chapters gives an empty list.
    book.scene(chapter, "Quay", 1, "");
    book.scene(chapter, "Hill", 2, para(" "));
    StyleCheckService service(book.db);
    const QList<StyleFinding> findings = service.run(book.id);
    QStringList categories, headlines;
    for (const StyleFinding &finding : findings) {
        QCOMPARE(severityKey(finding.severity), QStringLiteral("ok"));
        categories.append(finding.category);
        headlines.append(finding.headline);
    }
    QCOMPARE(categories, (QStringList{"Overused Words", "Passive Voice", "Adverb Density", "Dialogue Attribution",
                                      "Repeated Sentence Openers"}));
    QCOMPARE(headlines, (QStringList{"Not enough content to analyse word frequency", "No prose content to analyse",
                                     "No prose content to analyse", "Not enough dialogue to analyse attribution variety",
                                     "No repeated sentence openers detected"}));
}

// The severities are listed in the order the service runs its checks. In the first text a quote
// follows each closing mark, so it is never cut and counts as one sentence. Its 160 words are four
// words used 40 times each, which is why only the first check warns. The second text is one
// sentence too: 1 of 1 passive is an error, but one dense sentence only warns.
void TestStyleCheckService::extremeTextsGiveAResult_data() {
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QStringList>("severities");
    QTest::newRow("dialogue only")
        << repeat(QStringLiteral("\u201cWhere?\u201d \u201cHere.\u201d \u201cNow?\u201d \u201cYes!\u201d"), 40)
        << QStringList{"warning", "ok", "ok", "ok", "ok"};
    // One sentence of 5,000 words, with passive and dense stretches all through it.
    QTest::newRow("one 5,000-word sentence")
        << repeat(QStringLiteral("the door was opened slowly quietly softly by Elias and"), 500) + QStringLiteral(" then.")
        << QStringList{"warning", "error", "warning", "ok", "ok"};
}

void TestStyleCheckService::extremeTextsGiveAResult() {
    QFETCH(QString, prose);
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    book.scene(chapter, "Quay", 1, para(prose));
    StyleCheckService service(book.db);
    const QList<StyleFinding> findings = service.run(book.id);
    QStringList severities;
    for (const StyleFinding &finding : findings)
        severities.append(severityKey(finding.severity));
    QTEST(severities, "severities");
}

void TestStyleCheckService::findingsAreKeptForTheirManuscript() {
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    book.scene(chapter, "Quay", 1, para(repeat(PASSIVE, 3)));
    StyleCheckService service(book.db);
    QCOMPARE(service.runCount(), quint64(0));
    service.run(book.id);
    QCOMPARE(service.runCount(), quint64(1));
    QVERIFY(service.lastResultsFor(book.id));
    // Position 1 is the passive voice finding; three passive sentences out of three are well above
    // 25%.
    QCOMPARE(severityKey(service.lastResultsFor(book.id)->at(1).severity), QStringLiteral("error"));
    // The kept findings belong to one manuscript, and asking for another id must not hand them
    // out.
    QVERIFY(!service.lastResultsFor(QStringLiteral("another-manuscript")));
    // A run that fails keeps what the last one found.
    book.db.closeConnection();
    QVERIFY_THROWS_EXCEPTION(std::exception, service.run(book.id));
    // Only a completed run raises the count, so it can serve to tell whether the kept findings
    // have changed.
    QCOMPARE(service.runCount(), quint64(1));
    QCOMPARE(service.lastResults()->size(), 5);
}

void TestStyleCheckService::eachRunReadsTheBookAsItIsNow() {
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    book.scene(chapter, "Quay", 1, para("As shown [[cite:a]] before."));
    StyleCheckService service(book.db);
    // The source is not in the bibliography yet, so the marker is dropped together with one of the
    // blanks around it, leaving no double space.
    QCOMPARE(service.fetchLeaves(book.id).first().prose, QStringLiteral("As shown before."));
    // A source added between two runs is cited in the second.
    OrderedJson csl = OrderedJson::object();
    csl["type"] = "book";
    csl["title"] = "Book a";
    csl["author"] = OrderedJson::array({{{"family", "Authora"}, {"given", "Ann"}}});
    // In CSL JSON, date-parts is a list of dates that are lists themselves, here with the year
    // alone.
    csl["issued"] = {{"date-parts", OrderedJson::array({OrderedJson::array({2001})})}};
    // The entry's key has to equal the "a" in the scene's marker for the citation to resolve.
    BibliographyService(book.db).upsertEntry(book.id, QStringLiteral("a"), csl);
    // The same service object is asked again, so citations kept from the first read would make
    // this fail.
    const QString prose = service.fetchLeaves(book.id).first().prose;
    QVERIFY2(prose.contains(QStringLiteral("Authora")), qPrintable(prose));
}

QTEST_GUILESS_MAIN(TestStyleCheckService)
#include "tst_stylecheckservice.moc"
