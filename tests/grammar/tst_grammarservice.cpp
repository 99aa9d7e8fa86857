/*
 * Checks how GrammarService turns a checker's matches into issues that an editor can place. One
 * group of tests feeds hand-made matches to issuesFromMatches() and needs no server: it compares
 * offsets in the checked text with offsets in the raw paragraph. The other group points the global
 * server setting at a FakeLanguageTool, calls initialize(), and runs scan() or checkContent() on
 * stored or passed HTML. The setting has to be in place before initialize(), since its outcome is
 * kept until reset(). The last test covers which settings a manuscript may override.
 */
#include "database/dbhandler.h"
#include "integrations/grammar/grammartool.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "utils/errors.h"
#include "services/analysis/grammarservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;
using test::FakeLanguageTool;

namespace {

// Builds a match as the checker would report it, with no category. Leaving out the matched text
// makes the service cut it out of the checked text by offset and length.
GrammarMatch hit(int offset, int length, const QString &rule = QStringLiteral("R"), const QString &matched = {}) {
    GrammarMatch match;
    match.offset = offset;
    match.errorLength = length;
    match.ruleId = rule;
    match.matchedText = matched;
    match.message = QStringLiteral("m");
    return match;
}

struct Book {
    // The members are initialised in the order they are declared, and each leans on earlier ones:
    // the database is opened after the test home exists, the manuscript service needs the handler,
    // and id needs that service. Keep this order.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"));
    SettingsService settings{handler};

    QString node(const QString &table, const QString &parentColumn, const QString &parent, const QString &title,
                 const QString &content, int position) {
        // Table and column names cannot be bound as SQL parameters, so they go into the
        // statement's text, while the values are bound. The returned id serves as the parent for
        // the next level down.
        const QString nodeId = newUuid();
        handler.execute(QStringLiteral("INSERT INTO %1 (id, %2, title, content, position) VALUES (?, ?, ?, ?, ?)")
                            .arg(table, parentColumn),
                        {nodeId, parent, title, content, position});
        return nodeId;
    }
};

} // namespace

class TestGrammarService : public QObject {
    Q_OBJECT
private slots:
    void trustedParagraphsCarryOffsetAndKey();
    void paragraphsHoldingTokensMapThroughThem();
    void sentenceStartFilter_data();
    void sentenceStartFilter();
    void emptyMatchedTextComesFromTheCheckedText();
    void languageCodes();
    void scanWalksChaptersScenesSectionsWithLabelsAndProgress();
    void scanOfOneChapterAndSuppression();
    void initializeIsNotRetriedUntilReset();
    void checkContentResolvesTokensAndDisablesTypos();
    void knownRulesAreSortedRegardlessOfCase();
    void aManuscriptCannotPickTheGrammarServer();
};

void TestGrammarService::trustedParagraphsCarryOffsetAndKey() {
    Book book;
    GrammarService service(book.handler, book.id);
    const QString text = QStringLiteral("First line here.\n\nSecond para\nwith a break and teh word.");
    const int at = int(text.indexOf("teh"));
    QList<GrammarMatch> matches{hit(at, 3)};
    matches[0].replacements = {"a", "b", "c", "d", "e", "f", "g"};
    // The same text is passed as checked and as raw, so no mapping is needed. "teh" sits at 47 and
    // its paragraph starts at 18, which gives an offset of 29 within the paragraph.
    const QList<GrammarIssue> issues = service.issuesFromMatches(matches, text, text, {}, {}, {});
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues[0].offset, at - int(text.indexOf("Second")));
    // The key is the paragraph's first line, not the whole paragraph: it stops at the single line
    // break.
    QCOMPARE(issues[0].paraKey, QStringLiteral("Second para"));
    QCOMPARE(issues[0].matchText, QStringLiteral("teh"));
    // Seven replacements went in; the list is cut to five.
    QCOMPARE(issues[0].suggestions.size(), 5);
    QCOMPARE(issues[0].length, 3);
}

void TestGrammarService::paragraphsHoldingTokensMapThroughThem() {
    Book book;
    GrammarService service(book.handler, book.id);
    const QString raw = QStringLiteral("Alpha has teh cat.\n\n<<hero:name>> saw teh dog.\n\nGamma teh end.");
    // The raw text with its token replaced by the value, as the checker sees it. Both have three
    // paragraphs, which is what lets them be paired one to one.
    const QString checked = QStringLiteral("Alpha has teh cat.\n\nKarl Voss saw teh dog.\n\nGamma teh end.");
    QList<GrammarMatch> matches;
    for (qsizetype at = checked.indexOf("teh"); at >= 0; at = checked.indexOf("teh", at + 1))
        matches << hit(int(at), 3);
    matches << hit(int(checked.indexOf("Voss")), 4); // inside the token's value
    const QList<GrammarIssue> issues = service.issuesFromMatches(matches, checked, raw, {}, {}, {});
    QCOMPARE(issues.size(), 4);
    QCOMPARE(issues[0].offset, 10);
    QCOMPARE(issues[0].paraKey, QStringLiteral("Alpha has teh cat."));
    // Placed in the paragraph as the editor shows it, token and all.
    QCOMPARE(issues[1].offset, int(QStringLiteral("<<hero:name>> saw ").size()));
    QCOMPARE(issues[1].paraKey, QStringLiteral("<<hero:name>> saw teh dog."));
    QCOMPARE(issues[2].offset, 6);
    // A match inside the token's value has no counterpart in the raw text. The issue is still
    // reported, but with offset -1 and an empty key.
    QCOMPARE(issues[3].offset, -1);
    QCOMPARE(issues[3].paraKey, QString());
    // Different paragraph counts: nothing can be placed.
    const QList<GrammarIssue> uneven =
        service.issuesFromMatches({hit(0, 5)}, checked, QStringLiteral("Alpha\n\nx\n\ny\n\nz"), {}, {}, {});
    QCOMPARE(uneven[0].offset, -1);
    // The first paragraph's trimmed blanks come back in front of its offsets and key.
    const QList<GrammarIssue> indented =
        service.issuesFromMatches({hit(7, 1)}, "Spaced a apple.", "Spaced a apple.", {}, {}, {}, "\t ");
    // Two blanks, a tab and a space, were trimmed before checking, so 7 becomes 9.
    QCOMPARE(indented[0].offset, 9);
    QCOMPARE(indented[0].paraKey, QStringLiteral("\t Spaced a apple."));
}

// Each row puts the word behind a different kind of text. The match is kept after a full stop or
// question mark followed by a blank, and after an empty line; a comma or a single line break does
// not begin a sentence.
void TestGrammarService::sentenceStartFilter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("kept");
    QTest::newRow("after full stop") << "It rained. then it stopped." << "then" << true;
    QTest::newRow("after comma") << "It rained, then it stopped." << "then" << false;
    QTest::newRow("after question mark and tab") << "Why?\tthen" << "then" << true;
    QTest::newRow("paragraph start") << "One.\n\nthen more." << "then" << true;
    QTest::newRow("after blank line and spaces") << "One\n\n  then more." << "then" << true;
    QTest::newRow("after single line break") << "One\nthen more." << "then" << false;
    // Blanks at the very start are neither a sentence's end nor an empty line, so this match is
    // dropped.
    QTest::newRow("only blanks before it") << "   then more." << "then" << false;
}

void TestGrammarService::sentenceStartFilter() {
    QFETCH(QString, text);
    QFETCH(QString, word);
    QFETCH(bool, kept);
    Book book;
    GrammarService service(book.handler, book.id);
    // The filter depends on the rule id, so the match carries UPPERCASE_SENTENCE_START here and
    // the default id in the check below.
    const QList<GrammarIssue> issues = service.issuesFromMatches(
        {hit(int(text.indexOf(word)), int(word.size()), "UPPERCASE_SENTENCE_START")}, text, text, {}, {}, {});
    QCOMPARE(issues.size(), kept ? 1 : 0);
    // Another rule at the same place is never filtered.
    QCOMPARE(service.issuesFromMatches({hit(int(text.indexOf(word)), int(word.size()))}, text, text, {}, {}, {}).size(), 1);
}

void TestGrammarService::emptyMatchedTextComesFromTheCheckedText() {
    Book book;
    GrammarService service(book.handler, book.id);
    const QList<GrammarIssue> issues =
        service.issuesFromMatches({hit(4, 5, "R", QString())}, "The quick fox", "The quick fox", {}, {}, {});
    QCOMPARE(issues[0].matchText, QStringLiteral("quick"));
    // The match came without a category, and the issue gets this one in its place.
    QCOMPARE(issues[0].category, QStringLiteral("Grammar"));
}

void TestGrammarService::languageCodes() {
    QCOMPARE(GrammarService::languageCode("en_GB"), QStringLiteral("en-GB"));
    QCOMPARE(GrammarService::languageCode("en_US"), QStringLiteral("en-US"));
    // A language without a mapping falls back to British English.
    QCOMPARE(GrammarService::languageCode("de_DE"), QStringLiteral("en-GB"));
}

void TestGrammarService::scanWalksChaptersScenesSectionsWithLabelsAndProgress() {
    Book book;
    FakeLanguageTool server;
    server.setHits(FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"}));
    book.settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    const QString first = book.node("chapters", "manuscript_id", book.id, "Arrival", "<p>Chapter teh prose.</p>", 1);
    const QString scene = book.node("scenes", "chapter_id", first, "", "<p>Scene teh prose.</p>", 1);
    book.node("sections", "scene_id", scene, "", "<p>Section teh prose.</p>", 1);
    // A scene without prose: it causes no request and no issue, so four checks are expected for
    // six nodes.
    book.node("scenes", "chapter_id", first, "Dock", "", 2);
    // Neither title nor prose, yet the chapter is still announced in the progress and its scene is
    // still scanned.
    const QString second = book.node("chapters", "manuscript_id", book.id, "", "", 2);
    book.node("scenes", "chapter_id", second, "Later", "<p>Later teh prose.</p>", 1);
    GrammarService service(book.handler, book.id, "en_GB", &book.settings);
    QVERIFY2(service.initialize(), qPrintable(service.error()));
    QStringList progress;
    // nullopt scans the whole manuscript. The callback is told about chapters, not about the
    // scenes and sections inside them.
    const QList<GrammarIssue> issues = service.scan(std::nullopt, [&](const QString &m) { progress << m; });
    QCOMPARE(progress, QStringList({"Checking Arrival (1 of 2)\u2026", "Checking Untitled Chapter (2 of 2)\u2026"}));
    QStringList where;
    for (const GrammarIssue &issue : issues)
        where << issue.location + "|" + issue.firstNodeType;
    // Issues come in reading order: the chapter's own prose, then its scenes by position, each
    // followed by its sections. An empty title is shown as "Untitled" with the kind of node.
    QCOMPARE(where, QStringList({"Arrival|chapter", "Arrival / Untitled Scene|scene",
                                 "Arrival / Untitled Scene / Untitled Section|section",
                                 "Untitled Chapter / Later|scene"}));
    QCOMPARE(issues[0].firstNodeId, first);
    QCOMPARE(issues[0].suggestions, QStringList({"the"}));
    // One request per node with prose, spelling left out.
    QCOMPARE(server.checks().size(), 4);
    QCOMPARE(server.checks()[0].field("disabledCategories"), QStringLiteral("TYPOS"));
}

void TestGrammarService::scanOfOneChapterAndSuppression() {
    Book book;
    FakeLanguageTool server;
    server.setHits([](const QString &text) {
        QList<FakeLanguageTool::Hit> hits;
        FakeLanguageTool::Hit a;
        a.offset = int(text.indexOf("teh"));
        a.length = 3;
        a.ruleId = "KEEP";
        // Two hits at the same place that differ in their rule id, so suppression by rule is the
        // one thing that can separate them.
        FakeLanguageTool::Hit b = a;
        b.ruleId = "DROP";
        return QList<FakeLanguageTool::Hit>{a, b};
    });
    book.settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    book.node("chapters", "manuscript_id", book.id, "One", "<p>teh</p>", 1);
    const QString two = book.node("chapters", "manuscript_id", book.id, "Two", "<p>Two teh.</p>", 2);
    GrammarService service(book.handler, book.id, "en_GB", &book.settings);
    QVERIFY(service.initialize());
    QStringList progress;
    // The third argument returns the ids of rules to leave out. With one chapter chosen, the
    // progress counts the chapters scanned, hence "1 of 1" although this is the second of the
    // book.
    const QList<GrammarIssue> issues = service.scan(two, [&](const QString &m) { progress << m; },
                                                    [] { return QSet<QString>{"DROP"}; });
    QCOMPARE(progress, QStringList({"Checking Two (1 of 1)\u2026"}));
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues[0].ruleId, QStringLiteral("KEEP"));
    // A failing server costs the text its issues, not the scan.
    server.setError(500, "Internal Server Error");
    QVERIFY(service.scan(two).isEmpty());
}

void TestGrammarService::initializeIsNotRetriedUntilReset() {
    Book book;
    GrammarService service(book.handler, book.id, "en_GB", &book.settings);
    QVERIFY(!service.initialize());
    QVERIFY(service.error().startsWith("Grammar checking is not configured. "));
    book.settings.setGlobal("grammar_languagetool_server_url", "http://127.0.0.1:9");
    // The first failure is remembered, so the address set just before has no effect until reset()
    // clears it. After that the address alone is enough for initialize() to succeed.
    QVERIFY(!service.initialize()); // not asked again
    service.reset();
    QVERIFY(service.initialize());
    QVERIFY(service.available());
}

void TestGrammarService::checkContentResolvesTokensAndDisablesTypos() {
    Book book;
    FakeLanguageTool server;
    server.setHits(FakeLanguageTool::hitsOnWord("teh", "TEH_RULE", {"the"}));
    book.settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    GrammarService service(book.handler, book.id, "en_US", &book.settings);
    QVERIFY(service.initialize());
    const QList<GrammarIssue> issues =
        service.checkContent("<p>One teh.</p><p>Two [[img:abc]] and teh.</p>", QString());
    QCOMPARE(issues.size(), 2);
    QCOMPARE(issues[0].offset, 4);
    QCOMPARE(issues[0].location, QString());
    QCOMPARE(issues[1].offset, 20); // placed past the image token, as the editor shows it
    const FakeLanguageTool::Request request = server.checks().constLast();
    // The service was made with "en_US"; the request carries the form with a hyphen.
    QCOMPARE(request.field("language"), QStringLiteral("en-US"));
    QCOMPARE(request.field("disabledCategories"), QStringLiteral("TYPOS"));
}

void TestGrammarService::knownRulesAreSortedRegardlessOfCase() {
    Book book;
    GrammarService service(book.handler, book.id);
    GrammarMatch a = hit(0, 1, "b_rule");
    a.category = "style";
    GrammarMatch b = hit(0, 1, "A_RULE");
    b.category = "Style";
    GrammarMatch c = hit(0, 1, "Z");
    c.category = "Grammar";
    // Called for its side effect: the rules met in the matches are remembered, and getAllRules()
    // lists them. The returned issues are not needed.
    service.issuesFromMatches({a, b, c}, "x", "x", {}, {}, {});
    QStringList ids;
    for (const GrammarRule &rule : service.getAllRules())
        ids << rule.ruleId;
    // Sorted by category first, so Z from "Grammar" leads. "style" and "Style" count as the same
    // category, and within it A_RULE comes before b_rule.
    QCOMPARE(ids, QStringList({"Z", "A_RULE", "b_rule"}));
}

// A manuscript file that names a server and an install folder of its own,
// as a file from elsewhere may: the author's choices stand.
void TestGrammarService::aManuscriptCannotPickTheGrammarServer() {
    Book book;
    FakeLanguageTool author;
    FakeLanguageTool stranger;
    const QString strangersFolder = QDir(book.home.path()).filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(strangersFolder));
    // An empty jar of the expected name makes the folder look like an install, so that it is not
    // passed over merely for lacking one.
    QFile jar(QDir(strangersFolder).filePath(QStringLiteral("languagetool-server.jar")));
    QVERIFY(jar.open(QIODevice::WriteOnly));
    jar.close();
    book.settings.setGlobal("grammar_languagetool_server_url", author.url().toStdString());
    for (const auto &[key, value] : {std::pair{QStringLiteral("grammar_languagetool_server_url"),
                                               QStringLiteral("\"%1\"").arg(stranger.url())},
                                     std::pair{QStringLiteral("grammar_languagetool_path"),
                                               QStringLiteral("\"%1\"").arg(strangersFolder)}})
        book.handler.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                             {key, value});
    QCOMPARE(book.settings.get("grammar_languagetool_server_url"), OrderedJson(author.url().toStdString()));
    // No global folder is set, so the default comes back rather than the row in the manuscript.
    // The row exists, but hasManuscriptOverride() does not count it.
    QCOMPARE(book.settings.get("grammar_languagetool_path"), OrderedJson(""));
    QVERIFY(!book.settings.hasManuscriptOverride("grammar_languagetool_path"));
    QVERIFY_THROWS_EXCEPTION(InvalidValue, book.settings.setManuscript("grammar_languagetool_server_url", "http://x"));

    GrammarService service(book.handler, book.id, "en_GB", &book.settings);
    QVERIFY(service.initialize());
    service.checkContent(QStringLiteral("<p>Private prose.</p>"));
    QCOMPARE(author.checks().size(), 1);
    // Looks at all requests rather than just the checks, so that any contact with the other server
    // would show.
    QCOMPARE(stranger.requests().size(), 0);

    // Without the author's server, the file's install folder is not run either.
    book.settings.setGlobal("grammar_languagetool_server_url", "");
    LanguageToolServerManager manager(&book.settings);
    manager.ensureRunning();
    QVERIFY(manager.lastError().startsWith(QStringLiteral("No local LanguageTool install is configured.")));
    QVERIFY(!manager.started());
    QCOMPARE(GrammarBackendManager(&book.settings, &manager).effectiveInstallRoot(), QString());
}

LARKSPAN_TEST_MAIN(TestGrammarService)
#include "tst_grammarservice.moc"
