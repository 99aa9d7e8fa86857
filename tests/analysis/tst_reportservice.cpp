/*
 * Checks the figures behind the reports: reading level, syllables, sentence lengths, repeated
 * phrases, entity usage, keyword clashes and completeness. Some tests give plain text to the
 * static functions of ProseStatistics; the others write a manuscript row by row and ask
 * ReportService, which gathers the prose from the tree of chapters, scenes and sections first.
 * Much of the work lies in rules that several reports share, such as which node's text is read and
 * what counts as a word or a sentence. Changing one of these moves figures in several tests
 * together.
 */
#include "entities/bookfixture.h"
#include "services/analysis/keywordscanner.h"
#include "services/analysis/prosestatistics.h"
#include "services/analysis/reportservice.h"
#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QtTest>

using namespace larkspan;

namespace {

// Escaping keeps tokens such as <<wren:name>> as text in the markup; unescaped, the angle brackets
// would be read as tags.
QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// Puts single blanks between the words and no mark at the end, so the caller decides where the
// sentence stops.
QString words(int count, const QString &word = QStringLiteral("word")) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(word);
    return out.join(QLatin1Char(' '));
}

// One entity service per book for the length of the test process.
EntityService &entitiesOf(test::Book &book) {
    // ReportService is given the entity service by reference, so that must stay alive after this
    // call returns. The vector may move its pointers as it grows, but the services they own stay
    // where they are, and references handed out earlier remain good.
    static std::vector<std::unique_ptr<EntityService>> kept;
    // Makes a new service on each call, without looking for one made earlier for the same book.
    kept.push_back(std::make_unique<EntityService>(book.db));
    return *kept.back();
}

} // namespace

// The report's figures, read from a manuscript written row by row.
class TestReportService : public QObject {
    Q_OBJECT
private slots:
    void readingLevel_data();
    void readingLevel();
    void syllables_data();
    void syllables();
    void sentenceBuckets_data();
    void sentenceBuckets();
    void phraseRateRoundsHalfToEven();
    void stopWordPhrasesNeverCount_data();
    void stopWordPhrasesNeverCount();
    void leavesAndScopes();
    void breakdownFollowsTheTree();
    void wholeProseReadsTheJoinedMarkup_data();
    void wholeProseReadsTheJoinedMarkup();
    void proseWithoutWordsGivesZeros_data();
    void proseWithoutWordsGivesZeros();
    void findings_data();
    void findings();
    void keywordReports();
    void entityUsageAndOccurrences();
    void usageIsRecomputedAfterAnEdit();
    void scannerAgreesWithThePattern_data();
    void scannerAgreesWithThePattern();
    void phraseSizeBelowTwoIsRefused();
    void everyTabCountsByOneRule_data();
    void everyTabCountsByOneRule();
};

void TestReportService::readingLevel_data() {
    QTest::addColumn<QString>("text");
    // The type must be that of the field it is compared with: QFETCH and QTEST do not convert
    // between int and qint64.
    QTest::addColumn<qint64>("words");
    QTest::addColumn<qint64>("sentences");
    QTest::addColumn<qint64>("syllables");
    QTest::addColumn<double>("average");
    QTest::addColumn<QVariant>("ease");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QVariant>("grade");
    // 6 words in 2 sentences with 6 syllables give an average of 3.0 and one syllable a word, the
    // ratios on which ease and grade are built.
    QTest::newRow("two short sentences") << "The cat sat. The dog ran." << qint64(6) << qint64(2) << qint64(6) << 3.0
                                         << QVariant(119.2) << "Very Easy" << QVariant(-2.6);
    // An invalid QVariant stands for "no value": ease and grade are undefined without words, which
    // is different from 0.
    QTest::newRow("empty") << "" << qint64(0) << qint64(0) << qint64(0) << 0.0 << QVariant() << "\u2014" << QVariant();
    // 2.25 is exact in binary: the tie goes to the even digit.
    QTest::newRow("nine words in four sentences")
        << "Go now. Go now. Go now please. Go now." << qint64(9) << qint64(4) << qint64(9) << 2.2
        << QVariant(120.0) << "Very Easy" << QVariant(-2.9);
    // Marks without a word are no sentence, here as in the breakdown.
    QTest::newRow("only full stops") << "..." << qint64(0) << qint64(0) << qint64(0) << 0.0 << QVariant() << "\u2014"
                                     << QVariant();
}

void TestReportService::readingLevel() {
    QFETCH(QString, text);
    const ReadingLevel level = ProseStatistics::readingLevel(text);
    QTEST(level.wordCount, "words");
    QTEST(level.sentenceCount, "sentences");
    QTEST(level.syllableCount, "syllables");
    QTEST(level.avgWordsPerSentence, "average");
    QFETCH(QVariant, ease);
    QFETCH(QVariant, grade);
    // Compared before the dereferences below. QCOMPARE leaves the function on a mismatch, so those
    // lines are reached only when ease is there as expected.
    QCOMPARE(level.fleschEase.has_value(), ease.isValid());
    if (ease.isValid()) {
        QCOMPARE(*level.fleschEase, ease.toDouble());
        QCOMPARE(*level.fleschKincaidGrade, grade.toDouble());
    }
    QTEST(level.fleschEaseLabel, "label");
}

void TestReportService::syllables_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("syllables");
    // The ending -le after a consonant keeps its syllable: ta-ble.
    QTest::newRow("table") << "table" << 2;
    QTest::newRow("make") << "make" << 1;
    // After a vowel the same ending is silent, so this is the counterpart to "table".
    QTest::newRow("whale") << "whale" << 1;
    QTest::newRow("people") << "people" << 2;
    // No a, e, i, o or u, so the y has to count as a vowel.
    QTest::newRow("rhythm") << "rhythm" << 1;
    // Its only vowel is a final e. Dropping that as silent would leave 0, but a word with letters
    // has at least one syllable.
    QTest::newRow("the") << "the" << 1;
    // Digits have no vowels to count, so this word adds to the word count without adding a
    // syllable.
    QTest::newRow("1984") << "1984" << 0;
    QTest::newRow("capitals and punctuation") << "\"Reading,\"" << 2;
}

void TestReportService::syllables() {
    QFETCH(QString, word);
    QTEST(ProseStatistics::countSyllables(word), "syllables");
}

void TestReportService::sentenceBuckets_data() {
    QTest::addColumn<int>("words");
    QTest::addColumn<QString>("bucket");
    // The rows sit on both sides of the two limits: short goes up to 12 words, medium from 13 to
    // 20, long starts at 21.
    QTest::newRow("12") << 12 << "short";
    QTest::newRow("13") << 13 << "medium";
    QTest::newRow("20") << 20 << "medium";
    QTest::newRow("21") << 21 << "long";
}

void TestReportService::sentenceBuckets() {
    QFETCH(int, words);
    QFETCH(QString, bucket);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    // The text has one sentence of the wanted length and then one of two words, which is short in
    // every row. The local variable hides the helper of the same name, hence the :: in front.
    const QString scene =
        book.scene(chapter, QStringLiteral("Quay"), 1, para(::words(words) + QStringLiteral(". Short one!")));
    ReportService service(book.db, book.id, entitiesOf(book));
    const QList<NodeSentence> sentences = service.getNodeSentences(NodeRef{NodeType::SCENE, scene});
    QCOMPARE(sentences.size(), 2);
    QCOMPARE(sentences.first().wordCount, words);
    QCOMPARE(sentences.first().bucket, bucket);
    // The optional bucket filters the list. For "short" both sentences pass, for the other two
    // just the first.
    QCOMPARE(service.getNodeSentences(NodeRef{NodeType::SCENE, scene}, bucket).size(), bucket == "short" ? 2 : 1);
    // The breakdown has to agree with the list of single sentences read above.
    const SentenceStats stats = service.getSentenceBreakdownReport().manuscript;
    QCOMPARE(stats.totalSentences, 2);
    QCOMPARE(stats.shortCount, bucket == "short" ? 2 : 1);
    QCOMPARE(stats.mediumCount, bucket == "medium" ? 1 : 0);
    QCOMPARE(stats.longCount, bucket == "long" ? 1 : 0);
}

void TestReportService::phraseRateRoundsHalfToEven() {
    // Every token gets a number of its own, so nothing repeats until the two pairs are planted
    // below.
    QStringList tokens(160000, QStringLiteral("w"));
    for (int i = 0; i < 160000; ++i)
        tokens[i] = QStringLiteral("w%1").arg(i);
    // The neighbours of both pairs differ, so "red kite" is the one phrase of two words that
    // occurs twice.
    tokens[10] = QStringLiteral("red");
    tokens[11] = QStringLiteral("kite");
    tokens[500] = QStringLiteral("red");
    tokens[501] = QStringLiteral("kite");
    const RepeatedPhrases phrases = ProseStatistics::repeatedPhrases(tokens, 2, 30);
    QCOMPARE(phrases.totalWords, 160000);
    QCOMPARE(phrases.rows.size(), 1);
    QCOMPARE(phrases.rows.first().phrase, QStringLiteral("red kite"));
    QCOMPARE(phrases.rows.first().count, 2);
    // 2 / 160000 * 10000 = 0.125, which binary floating point holds exactly. It is a true tie, and
    // the even digit wins: 0.12, where rounding half up would give 0.13.
    QCOMPARE(phrases.rows.first().per10kWords, 0.12);
}

void TestReportService::stopWordPhrasesNeverCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("phrases");
    // "of the" occurs twice but is made of stop words alone. "the sea" and "the sky" would be
    // allowed but occur once each.
    QTest::newRow("of the") << "of the sea, of the sky" << 2 << QStringList();
    // One word that is no stop word is enough to keep the phrase.
    QTest::newRow("one other word counts") << "in the sea and in the sea" << 3 << QStringList{"in the sea"};
    // The dash makes one token of both words. If it split them, "cold dark" would occur twice and
    // be reported.
    QTest::newRow("em dash joins") << "cold\u2014dark night, cold\u2014dark day" << 2 << QStringList();
    // Dash and hyphen lead to the same token, so the two spellings count together and are shown
    // with the hyphen.
    QTest::newRow("hyphenated repeated") << "cold\u2014dark night, cold-dark night" << 2
                                         << QStringList{"cold-dark night"};
    // "b c" and "a d" both occur twice. At equal counts the alphabet decides, not the place in the
    // text, where "b c" comes first.
    QTest::newRow("ties by phrase order") << "b c b c a d a d" << 2 << QStringList{"a d", "b c"};
}

void TestReportService::stopWordPhrasesNeverCount() {
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QStringList, phrases);
    QStringList found;
    // The loop may run over a member of a temporary, because binding to the member keeps the whole
    // result alive. Through a function returning a reference to the rows it would not.
    for (const RepeatedPhrase &row : ProseStatistics::repeatedPhrases(ProseStatistics::phraseTokens(text), size, 30).rows)
        found.append(row.phrase);
    QCOMPARE(found, phrases);
}

// The rows are written out of order on purpose, and text is put on nodes that must not be read, so
// that the order and choice of leaves cannot come out right by chance.
void TestReportService::leavesAndScopes() {
    test::Book book(QStringLiteral("Tides"));
    // Text of the manuscript itself. It opens the whole prose but is not listed among the leaves.
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {para("Front words."), book.id});
    // The back chapter has index 0 and the front one index 9, yet the result runs front, normal,
    // back: the kind goes before the index.
    const QString back = book.chapter(QStringLiteral("Afterword"), 0, QStringLiteral("back"), {}, para("Back."));
    // A chapter with scenes is no leaf, so its own text is left out. The empty title tests the
    // name given in its place.
    const QString one = book.chapter(QString(), 2, QStringLiteral("normal"), {}, para("Never read."));
    const QString front = book.chapter(QStringLiteral("Preface"), 9, QStringLiteral("front"), {}, para("Pre."));
    // Stored before the first scene but with index 2, so the index has to set the order and not
    // the insertion.
    const QString s2 = book.scene(one, QStringLiteral("Second"), 2, para("Scene two."));
    // The same rule one level down: this scene has a section, and the section's text is read
    // instead of its own.
    const QString s1 = book.scene(one, QString(), 1, para("Not read either."));
    const QString x1 = book.section(s1, QStringLiteral("Part"), 1, para("Section words."));
    ReportService service(book.db, book.id, entitiesOf(book));

    QStringList paths;
    for (const ReportLeaf &leaf : service.scopeProseLeaves())
        paths.append(leaf.path);
    QCOMPARE(paths, (QStringList{"Preface", "Untitled Chapter > Untitled Scene > Part", "Untitled Chapter > Second",
                                 "Afterword"}));
    QCOMPARE(service.getAllProseText(), QStringLiteral("Front words. Pre. Section words. Scene two. Back."));
    // Within a chapter the opening text of the manuscript is left out.
    QCOMPARE(service.getAllProseText(one), QStringLiteral("Section words. Scene two."));
    // The scene and its one section give the same text, since the section is the scene's only
    // leaf.
    QCOMPARE(service.getAllProseText(s1), QStringLiteral("Section words."));
    QCOMPARE(service.getAllProseText(x1), QStringLiteral("Section words."));
    QCOMPARE(service.getReadingLevelMetrics(s2).wordCount, 2);

    // Goes up from section to scene to chapter. An id that is not found comes back unchanged, so a
    // result here does not prove that the chapter exists.
    QCOMPARE(service.containingChapterId(x1), std::optional<QString>(one));
    QCOMPARE(service.containingChapterId(QStringLiteral("gone")), std::optional<QString>("gone"));
    // An unknown scope gives no text, and does not fall back to the whole manuscript.
    QCOMPARE(service.getAllProseText(QStringLiteral("gone")), QString());
    // The chapter list says "Untitled" where paths and tree say "Untitled Chapter". Position 1 is
    // the normal chapter, after the Preface.
    QCOMPARE(service.getChapterList().at(1).second, QStringLiteral("Untitled"));

    QStringList tree;
    // Depth is written as that many dashes: none for a chapter, one for a scene, two for a
    // section.
    for (const ScopeTreeEntry &entry : service.getScopeTree())
        tree.append(QStringLiteral("%1%2").arg(QString(entry.depth, QLatin1Char('-')), entry.title));
    QCOMPARE(tree, (QStringList{"Preface", "Untitled Chapter", "-Untitled Scene", "--Part", "-Second", "Afterword"}));
    Q_UNUSED(back);
    Q_UNUSED(front);
}

void TestReportService::breakdownFollowsTheTree() {
    test::Book book;
    const QString one = book.chapter(QStringLiteral("One"), 1);
    // No scenes here, so the chapter's own text is read: three short sentences.
    const QString two = book.chapter(QStringLiteral("Two"), 2, QStringLiteral("normal"), {}, para("A b. C d. E f."));
    // Two sentences that must not show up, because the sections below take the place of this text.
    const QString s1 = book.scene(one, QStringLiteral("S1"), 1, para("Ignored. Ignored."));
    // 13 words is the shortest medium sentence and 21, in the next section, the shortest long one.
    book.section(s1, QStringLiteral("X1"), 1, para(words(13) + "."));
    book.section(s1, QStringLiteral("X2"), 2, para(words(21) + "."));
    book.scene(one, QStringLiteral("S2"), 2, para("One. Two."));
    ReportService service(book.db, book.id, entitiesOf(book));
    const SentenceBreakdown report = service.getSentenceBreakdownReport();
    // The numbers are total, short, medium and long. Chapter One gives 4, 2, 1, 1 and chapter Two
    // gives 3, 3, 0, 0, which add up to 7, 5, 1, 1.
    QCOMPARE(report.manuscript, (SentenceStats{7, 5, 1, 1}));
    QCOMPARE(report.chapters.size(), 2);
    QCOMPARE(report.chapters[0].stats, (SentenceStats{4, 2, 1, 1}));
    QCOMPARE(report.chapters[0].scenes[0].stats, (SentenceStats{2, 0, 1, 1}));
    QCOMPARE(report.chapters[0].scenes[0].sections.size(), 2);
    QCOMPARE(report.chapters[1].stats, (SentenceStats{3, 3, 0, 0}));
    QCOMPARE(report.chapters[1].id, two);
    // A scene as scope still comes wrapped in its chapter, but siblings are gone and the totals
    // cover just the scope: the two sentences of X1 and X2.
    const SentenceBreakdown scoped = service.getSentenceBreakdownReport(s1);
    QCOMPARE(scoped.chapters.size(), 1);
    QCOMPARE(scoped.chapters[0].scenes.size(), 1);
    QCOMPARE(scoped.manuscript, (SentenceStats{2, 0, 1, 1}));
}

// Rows whose markup opens in one scene and closes in the next. Stripped one by one, the halves
// would leave bits of markup or hidden text behind.
void TestReportService::wholeProseReadsTheJoinedMarkup_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("prose");
    QTest::newRow("closed pieces") << "<p>One</p>" << "<p>Two</p>" << "One Two";
    // Once joined, the comment runs from the first scene to the --> in the second and takes "Two"
    // with it.
    QTest::newRow("comment across leaves") << "<p>One</p><!-- hidden" << "<p>Two</p> --> <p>Three</p>" << "One Three";
    // The tag begins in one scene and ends in the other; joined, it is a normal tag and leaves no
    // trace.
    QTest::newRow("tag across leaves") << "<p>One <b" << "class=x>Two</b></p>" << "One Two";
    // Script text is dropped with its tags, on both sides of the seam.
    QTest::newRow("script across leaves") << "<p>One</p><script>var" << "x;</script><p>Two</p>" << "One Two";
}

void TestReportService::wholeProseReadsTheJoinedMarkup() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    book.scene(chapter, QStringLiteral("A"), 1, first);
    book.scene(chapter, QStringLiteral("B"), 2, second);
    ReportService service(book.db, book.id, entitiesOf(book));
    // The leaves read one by one first, as the sentence tab does.
    service.getSentenceBreakdownReport();
    // The text must come from the joined markup even after the leaves were read singly. Putting
    // together those single results would bring the hidden parts back.
    QTEST(service.getAllProseText(), "prose");
}

void TestReportService::proseWithoutWordsGivesZeros_data() {
    // A QVariant, so that a row can store NULL as well as text.
    QTest::addColumn<QVariant>("content");
    QTest::addColumn<qint64>("words");
    QTest::newRow("null") << QVariant() << qint64(0);
    QTest::newRow("only markup") << QVariant("<html><body><p><br /></p></body></html>") << qint64(0);
    // The token is escaped in the markup and reaches the prose as <<author>>, but counts no word.
    QTest::newRow("only a token") << QVariant("<p>&lt;&lt;author&gt;&gt;</p>") << qint64(0);
    // Unlike the token, an image mark does count as one word.
    QTest::newRow("only an image") << QVariant("<p>[[img:77]]</p>") << qint64(1);
    // Tags that are not closed, or closed without being opened, do not cost the text between them.
    QTest::newRow("unbalanced") << QVariant("<p><b><i>x</p></div>") << qint64(1);
    QTest::newRow("raw script") << QVariant("<script>alert(1)</script>") << qint64(0);
    // An unclosed comment is no comment: its text stays prose.
    QTest::newRow("unclosed comment") << QVariant("<p>a</p><!-- b") << qint64(2);
}

void TestReportService::proseWithoutWordsGivesZeros() {
    QFETCH(QVariant, content);
    QFETCH(qint64, words);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString scene = book.scene(chapter, QStringLiteral("S"), 1, content);
    EntityService entities(book.db);
    entities.createCharacter(book.id, QStringLiteral("Mara"), QStringLiteral("Mara"));
    ReportService service(book.db, book.id, entities);
    QCOMPARE(service.getReadingLevelMetrics().wordCount, words);
    QVERIFY(service.getTopRepeatedPhrases().rows.isEmpty());
    // The chapter is listed even when it holds no sentence.
    QCOMPARE(service.getSentenceBreakdownReport().chapters.size(), 1);
    QCOMPARE(service.getEntityUsageReport().first().usedCount, 0);
    // One limit for all rows, since the contents differ; the call must above all return normally
    // on NULL and broken markup.
    QVERIFY(service.getNodeSentences(NodeRef{NodeType::SCENE, scene}).size() <= 2);
    QVERIFY(service.getPhraseOccurrences(QStringLiteral("x y")).isEmpty());
}

void TestReportService::findings_data() {
    QTest::addColumn<QString>("keywordsJson");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("highest");
    // Findings that each row shares, in the order the report gives them: description, variables,
    // profile. The keyword finding comes before them.
    const QStringList rest{"missing_description", "empty_variable_value", "missing_profile_essential",
                           "missing_profile_essential"};
    QTest::newRow("short keywords") << R"(["Al", "Bo"])" << QStringList{"weak_keywords"} + rest << "Warning";
    // The two differ in case alone, so keywords are compared without regard to it.
    QTest::newRow("duplicate keywords") << R"(["Hal", "hal"])" << QStringList{"duplicate_keywords"} + rest
                                        << "Warning";
    // A blank keyword counts as none, and this is the one row whose highest severity is Error.
    QTest::newRow("no keywords") << R"([" "])" << QStringList{"missing_keywords"} + rest << "Error";
}

void TestReportService::findings() {
    QFETCH(QString, keywordsJson);
    QFETCH(QStringList, codes);
    test::Book book;
    EntityService entities(book.db);
    const QString id = entities.createCharacter(book.id, QStringLiteral("Hal"), QStringLiteral("x"));
    // Written straight into the table, so the stored JSON is exactly that of the row, blank and
    // double entries included.
    book.db.execute(QStringLiteral("UPDATE entities SET keywords = ? WHERE id = ?"), {keywordsJson, id});
    // The value is a single blank, which the report treats as empty.
    entities.setEntityVariable(id, QStringLiteral("eye colour"), QStringLiteral(" "));
    ReportService service(book.db, book.id, entities);
    const CompletenessReport report = service.getEntityCompletenessReport();
    // Four sections, one for each entity type, also for types without entities.
    QCOMPARE(report.sections.size(), 4);
    QCOMPARE(report.sections.first().entities.size(), 1);
    const CompletenessRow &row = report.sections.first().entities.first();
    QStringList found;
    for (const EntityFinding &finding : row.findings)
        found.append(finding.code);
    QCOMPARE(found, codes);
    QTEST(severityLabel(row.highestSeverity), "highest");
    // Positions follow the order of codes: 0 keywords, 1 description, 2 the variable, 3 and 4 the
    // two profile fields.
    QCOMPARE(row.findings.at(2).message, QStringLiteral("Variable \"eye colour\" has no value."));
    QCOMPARE(row.findings.at(3).field, QStringLiteral("storyRole"));
    QCOMPARE(row.findings.at(3).message, QStringLiteral("Missing essential profile field: story role."));
    // One keyword finding and the four shared ones make 5; with a single entity the total equals
    // the length of its list.
    QCOMPARE(report.summary.totalFindings, codes.size());
}

// Three reports on one set of entities, each of which must pick out its own kind of clash and
// leave the others alone.
void TestReportService::keywordReports() {
    test::Book book;
    EntityService entities(book.db);
    const QString rook = entities.createCharacter(book.id, QStringLiteral("Rook"), QStringLiteral("Rook"));
    // "rook" is the name of the character, so this keyword shadows it. "tower" is the location's
    // own name and is no shadow.
    const QString tower = entities.createLocation(book.id, QStringLiteral("Tower"), QStringList{"tower", "rook"});
    // Against the next entity, Kx-47 differs in its punctuation and Ash in its case alone. The
    // first pair belongs to the normalised report, the second to the plain one.
    const QString a = entities.createItem(book.id, QStringLiteral("Crate A"), QStringList{"Kx-47", "Ash"});
    const QString b = entities.createOrganisation(book.id, QStringLiteral("Crate B"), QStringList{"kx_47", "ash"});
    ReportService service(book.db, book.id, entities);

    const KeywordShadows shadows = service.getKeywordShadowReport();
    QCOMPARE(shadows.totalShadows, 1);
    QCOMPARE(shadows.shadows.first().keyword, QStringLiteral("rook"));
    // The source is the entity that owns the keyword, the target the one whose name it hits.
    QCOMPARE(shadows.shadows.first().sourceEntity.entity.id, tower);
    QCOMPARE(shadows.shadows.first().targetEntity.entity.id, rook);
    QCOMPARE(shadows.shadows.first().sourceEntity.entityTypeLabel, QStringLiteral("Locations"));

    const NormalisedKeywordConflicts normalised = service.getNormalisedKeywordConflictReport();
    // Both spellings shrink to kx47. "Ash" and "ash" are missing here, as keywords equal but for
    // case are already a plain conflict.
    QCOMPARE(normalised.groups.size(), 1);
    QCOMPARE(normalised.groups.first().normalisedForm, QStringLiteral("kx47"));
    QCOMPARE(normalised.groups.first().keywords, (QStringList{"Kx-47", "kx_47"}));
    QCOMPARE(normalised.groups.first().entities.first().entity.id, a);
    QCOMPARE(normalised.groups.first().entities.last().entity.id, b);

    const KeywordConflicts plain = service.getConflictingKeywordsReport();
    QStringList groups;
    for (const KeywordGroup &group : plain.groups)
        groups.append(QStringLiteral("%1:%2").arg(group.keyword).arg(group.entityCount));
    // Groups come in alphabetical order. Kx-47 and kx_47 are different keywords here, so they form
    // no group.
    QCOMPARE(groups, (QStringList{"ash:2", "rook:2"}));
    // Both crates through "ash", Rook and Tower through "rook": 2 + 2 = 4.
    QCOMPARE(plain.totalEntitiesAffected, 4);
}

void TestReportService::entityUsageAndOccurrences() {
    test::Book book;
    const QString one = book.chapter(QStringLiteral("One"), 1);
    // Holds Mara as a whole word, but Ash just as the start of "ashes", which must not count.
    const QString quay = book.scene(one, QStringLiteral("Quay"), 1, para("Mara walked among the ashes of the quay."));
    // The second token has blanks around the colons and a third part; it must still be taken as a
    // use of eyes.
    book.scene(one, QStringLiteral("Hill"), 2, para("Nobody here but <<wren:name>> and <<wren : eyes : x>>."));
    EntityService entities(book.db);
    const QString mara = entities.createCharacter(book.id, QStringLiteral("Mara Voss"), QStringList{"Mara", "Ash"});
    const QString wren = entities.createCharacter(book.id, QStringLiteral("Wren"), QStringLiteral("Wren"));
    entities.setEntityVariable(wren, QStringLiteral("eyes"), QStringLiteral(" grey "));
    // Differs from the built-in name token in case alone. It gets no token of its own, and its
    // value does not replace Wren in the preview.
    entities.setEntityVariable(wren, QStringLiteral("Name"), QStringLiteral("ignored"));
    entities.setEntityVariable(wren, QStringLiteral("age"), QStringLiteral("30"));
    entities.createLocation(book.id, QStringLiteral("Harbour"), QStringLiteral("harbour"));
    ReportService service(book.db, book.id, entities);

    const QList<EntityUsageSection> usage = service.getEntityUsageReport();
    QCOMPARE(usage.size(), 4);
    QCOMPARE(usage[0].label, QStringLiteral("Characters"));
    // Used in two ways: Mara through her keyword in the prose, Wren through tokens.
    QCOMPARE(usage[0].usedCount, 2);
    QCOMPARE(usage[1].unusedCount, 1);
    const EntityUsageRow &maraRow = usage[0].entities[0];
    QCOMPARE(maraRow.entity.id, mara);
    QVERIFY(maraRow.isUsed);
    // isUsed and tokenReferenced are separate: a keyword in the text sets the first without the
    // second.
    QVERIFY(!maraRow.tokenReferenced);
    const EntityUsageRow &wrenRow = usage[0].entities[1];
    QVERIFY(wrenRow.tokenReferenced);
    QStringList tokens;
    for (const EntityTokenUsage &token : wrenRow.tokens)
        tokens.append(QStringLiteral("%1=%2%3").arg(token.tokenStr, token.valuePreview, token.isUsed ? "*" : ""));
    // The name leads, then the variables by alphabet, so age stands before eyes although it was
    // added later. The blanks around grey are trimmed, and the star marks tokens found in the
    // text.
    QCOMPARE(tokens, (QStringList{"<<wren:name>>=Wren*", "<<wren:age>>=30", "<<wren:eyes>>=grey*"}));

    const QList<Occurrence> occurrences = service.getEntityOccurrences(maraRow.entity);
    QCOMPARE(occurrences.size(), 1);
    QCOMPARE(occurrences.first().nodeId, quay);
    QCOMPARE(occurrences.first().path, QStringLiteral("One > Quay"));
    QCOMPARE(occurrences.first().excerpt, QStringLiteral("Mara walked among the ashes of the quay."));
    // A copy with the keyword Ash alone, to see what remains of the matches without Mara.
    EntityRecord ashOnly = maraRow.entity;
    ashOnly.keywords = {QStringLiteral("Ash")};
    // An excerpt comes back although "ashes" is no whole-word match, so having one does not prove
    // an occurrence. The next check shows that the occurrences themselves are strict.
    QCOMPARE(ReportService::extractKeywordExcerpt(QStringLiteral("Grey ashes fell."), ashOnly.keywords),
             QStringLiteral("Grey ashes fell."));
    QVERIFY(service.getEntityOccurrences(ashOnly).isEmpty());
}

void TestReportService::usageIsRecomputedAfterAnEdit() {
    test::Book book;
    const QString one = book.chapter(QStringLiteral("One"), 1);
    const QString quay = book.scene(one, QStringLiteral("Quay"), 1, para("Nobody."));
    EntityService entities(book.db);
    entities.createCharacter(book.id, QStringLiteral("Mara"), QStringLiteral("Mara"));
    ReportService service(book.db, book.id, entities);
    // Asked before the edit, so that results kept from this first reading would show up as wrong
    // numbers below.
    QCOMPARE(service.getEntityUsageReport().first().usedCount, 0);
    QCOMPARE(service.getReadingLevelMetrics().wordCount, 1);
    // Changes the row behind the service's back, without telling it. Both figures must follow: one
    // used character, and 3 words in place of 1.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {para("Mara came back."), quay});
    QCOMPARE(service.getEntityUsageReport().first().usedCount, 1);
    QCOMPARE(service.getReadingLevelMetrics().wordCount, 3);
}

// The rows give no expected answer. Two ways of matching a keyword are run on the same text and
// have to agree, be it on a hit or on a miss.
void TestReportService::scannerAgreesWithThePattern_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole word") << "Ash" << "The ash fell.";
    QTest::newRow("inside a word") << "Ash" << "The ashes fell.";
    QTest::newRow("two words") << "the captain" << "Ask The Captain now.";
    QTest::newRow("two words split") << "the captain" << "the captains";
    QTest::newRow("punctuated") << "Kx-47" << "Unit kx-47 moved.";
    QTest::newRow("punctuated inside") << "Kx-47" << "Unit kx-471 moved.";
    QTest::newRow("leading punctuation") << "'Bo" << "He said 'bo there.";
    QTest::newRow("trailing punctuation") << "Dr." << "Ask dr.who";
    QTest::newRow("accented") << "Café" << "At the CAFÉ.";
    QTest::newRow("accented prefix") << "Caf" << "At the café.";
    QTest::newRow("digits") << "1984" << "In 1984, yes.";
    // The underscore belongs to the word, so it is no boundary after kx.
    QTest::newRow("underscore joins") << "kx" << "kx_47";
    // Two blanks in the keyword against one in the text: both ways must treat the gap alike.
    QTest::newRow("double blank") << "a  b" << "a b";
    QTest::newRow("first word longer than 63") << QString(70, QLatin1Char('q')) + " end" << "x " + QString(70, QLatin1Char('Q')) + " END.";
    // Two long words that differ by one letter in length; a scanner that lumps long words together
    // must still tell them apart.
    QTest::newRow("long words of one length") << QString(64, QLatin1Char('q')) << QString(65, QLatin1Char('q'));
    // This letter lies outside the basic plane and takes two QChars, so a check on single QChars
    // could wrongly see a boundary inside it.
    QTest::newRow("astral letters") << QStringLiteral("\U0001D504sh") << QStringLiteral("The \U0001D504sh fell.");
    // Length, first and last letter agree, so a quick comparison of those is not enough and the
    // middle has to be read as well.
    QTest::newRow("same length and ends, other middle") << "Mara" << "The mira ran.";
}

void TestReportService::scannerAgreesWithThePattern() {
    QFETCH(QString, keyword);
    QFETCH(QString, text);
    // The scanner takes a list of keywords and scan answers with one flag for each, in the same
    // order; position 0 is the one keyword given.
    const KeywordScanner scanner({keyword});
    QCOMPARE(bool(scanner.scan(text).at(0)), EntityPresence::keywordsFoundInText({keyword}, text));
}

void TestReportService::phraseSizeBelowTwoIsRefused() {
    test::Book book;
    EntityService entities(book.db);
    ReportService service(book.db, book.id, entities);
    try {
        // The limit comes first here and the phrase size second, the other way round from
        // repeatedPhrases.
        service.getTopRepeatedPhrases(30, 1);
        QFAIL("no error");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QStringLiteral("ngramSize must be >= 2"));
    }
    // A limit of 0 is accepted, unlike a size below 2, and the result still tells the size that
    // was asked for.
    QCOMPARE(service.getTopRepeatedPhrases(0, 3).ngramSize, 3);
}

// The last two functions stand below this, which does no harm: the main function and the moc
// output need just their declarations in the class.
QTEST_GUILESS_MAIN(TestReportService)
#include "tst_reportservice.moc"

void TestReportService::everyTabCountsByOneRule_data() {
    // Each row has text on which word and sentence counts could easily differ from one report to
    // another.
    QTest::addColumn<QStringList>("scenes");
    QTest::addColumn<qint64>("words");
    QTest::addColumn<qint64>("sentences");
    QTest::addColumn<QString>("firstSentence");
    // The citation is counted as it is printed: 4 words before it, Voss, 2001, p and 3, then 3
    // after it, 11 in all. The dot after p is U+2024 instead of a full stop, so it does not end
    // the sentence.
    QTest::newRow("a cited page") << QStringList{"<p>Tides turn as shown [[cite:src00|p. 3]] in the log.</p>"}
                                  << qint64(11) << qint64(1) << "Tides turn as shown (Voss 2001, p\u2024 3) in the log";
    // A source that is not in the bibliography leaves no text, so the same sentence has 4 + 3 = 7
    // words.
    QTest::newRow("an unknown source") << QStringList{"<p>Tides turn as shown [[cite:nobody|p. 3]] in the log.</p>"}
                                       << qint64(7) << qint64(1) << "Tides turn as shown in the log";
    // The signs are shown in the sentence but are no words: 6 in the first and 4 in the second
    // make 10.
    QTest::newRow("a typed less-than") << QStringList{"<p>If a &lt; b the gate opens. Then b &gt; a holds.</p>"}
                                       << qint64(10) << qint64(2) << "If a < b the gate opens";
    // A dash between blanks stays in the text without counting as a word.
    QTest::newRow("a dash standing alone") << QStringList{"<p>One \u2014 two.</p>"} << qint64(2) << qint64(1)
                                           << "One \u2014 two";
    // The end of a scene ends its sentence. Without that, both scenes would run together into one
    // sentence of 9 words.
    QTest::newRow("a scene without a full stop")
        << QStringList{"<p>The first scene trails off</p>", "<p>The second begins here.</p>"} << qint64(9) << qint64(2)
        << "The first scene trails off";
}

void TestReportService::everyTabCountsByOneRule() {
    QFETCH(QStringList, scenes);
    test::Book book;
    OrderedJson csl = OrderedJson::object();
    csl["type"] = "book";
    csl["title"] = "Harbour Log";
    csl["author"] = OrderedJson::array({{{"family", "Voss"}, {"given", "Karl"}}});
    csl["issued"] = {{"date-parts", OrderedJson::array({OrderedJson::array({2001})})}};
    // Entry and style are stored before any report is asked for, since the printed form of the
    // citation, and with it the word count, depends on both.
    BibliographyService(book.db).upsertEntry(book.id, QStringLiteral("src00"), csl);
    SettingsService(book.db).setManuscript(QStringLiteral("citation_style"), "apa");
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    QStringList ids;
    // Order numbers start at 1 while titles start at S0. The first id is the one whose opening
    // sentence is checked below.
    for (qsizetype i = 0; i < scenes.size(); ++i)
        ids.append(book.scene(chapter, QStringLiteral("S%1").arg(i), int(i + 1), scenes.at(i)));
    ReportService service(book.db, book.id, entitiesOf(book));
    const ReadingLevel level = service.getReadingLevelMetrics();
    QTEST(level.wordCount, "words");
    QTEST(level.sentenceCount, "sentences");
    // The three reports have to agree among themselves, not just with the expected numbers:
    // phrases on the words, breakdown on the sentences.
    QCOMPARE(service.getTopRepeatedPhrases().totalWords, level.wordCount);
    // Cast because QCOMPARE wants both sides of the same type.
    QCOMPARE(qint64(service.getSentenceBreakdownReport().manuscript.totalSentences), level.sentenceCount);
    const QList<NodeSentence> first = service.getNodeSentences(NodeRef{NodeType::SCENE, ids.first()});
    QVERIFY(!first.isEmpty());
    QTEST(first.first().text, "firstSentence");
    // No raw citation mark may be left in the prose, also when the source is unknown.
    QVERIFY(!service.getAllProseText().contains(QLatin1String("[[")));
}
