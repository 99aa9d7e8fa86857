/*
 * Runs a LanguageTool HTTP client against a scripted fake server and checks both directions: the
 * bytes the client posts, and what it makes of good, broken and oversized answers. Most tests
 * start their own server, point a client at its address, call check() and then compare the
 * recorded request or the returned matches. Failures are expected as GrammarUnavailable, whose
 * message is compared as the user would read it. The parsing tests skip the network and feed JSON
 * straight to the static parsers, while the hostile-answer test goes through the grammar service
 * with a real manuscript and settings. State is local to each test, apart from the process-wide
 * memory peak that the hostile rows measure.
 */
#include "database/dbhandler.h"
#include "integrations/grammar/grammarunavailable.h"
#include "integrations/grammar/languagetoolhttpclient.h"
#include "services/analysis/grammarservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/testhome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <sys/resource.h>

using namespace larkspan;
using test::FakeLanguageTool;

// Qt Test calls the private slots in declaration order, and a slot ending in _data fills the table
// for the slot of the same name, which then runs once per row. Renaming one of a pair without the
// other leaves its QFETCH calls with no data.
class TestLanguageToolClient : public QObject {
    Q_OBJECT
private slots:
    void checkPostsTheFormAndTheThreeHeaders();
    void probeSendsOnlyLanguageAndText();
    void emptyTextSendsNothing();
    void trailingSlashesAreDropped();
    void matchesCarryReplacementsContextRuleAndCategory();
    void failuresGiveTheirSentence_data();
    void failuresGiveTheirSentence();
    void stallGivesTheTimeOutSentence();
    void matchFromJson_data();
    void matchFromJson();
    void emptyAddressIsRefused();
    void hostileAnswers_data();
    void hostileAnswers();
    void numbersBeyondADoubleAreAMalformedAnswer();
};

void TestLanguageToolClient::checkPostsTheFormAndTheThreeHeaders() {
    FakeLanguageTool server;
    LanguageToolHttpClient client(server.url(), QStringLiteral("en-US"));
    client.disableSpellchecking();
    // Each character tests one encoding rule: é becomes two UTF-8 bytes (%C3%A9), a bare & would
    // end the field, a literal + must differ from an encoded space, % must not start an escape,
    // and the newline becomes %0A.
    const QString text = QStringLiteral("Caf\u00e9 & co: 50% + more\nline");
    client.check(text);
    const QList<FakeLanguageTool::Request> checks = server.checks();
    // QCOMPARE returns from the test on a mismatch, so first() below is not reached with an empty
    // list.
    QCOMPARE(checks.size(), 1);
    const FakeLanguageTool::Request &request = checks.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/v2/check"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Larkspan-Grammar"));
    QCOMPARE(request.form.size(), 3);
    // Fields are compared by position, so reordering the form breaks this test even though a form
    // decoder would read the same values.
    QCOMPARE(request.form.at(0), qMakePair(QStringLiteral("language"), QStringLiteral("en-US")));
    QCOMPARE(request.form.at(1), qMakePair(QStringLiteral("text"), text));
    QCOMPARE(request.form.at(2), qMakePair(QStringLiteral("disabledCategories"), QStringLiteral("TYPOS")));
    // Standard form encoding: spaces as "+", reserved and non-ASCII bytes percent-encoded.
    QVERIFY(request.body.startsWith("language=en-US&text=Caf%C3%A9+%26+co%3A+50%25+%2B+more%0Aline&"));
}

void TestLanguageToolClient::probeSendsOnlyLanguageAndText() {
    FakeLanguageTool server;
    QVERIFY(LanguageToolHttpClient::probeServer(server.url(), 3));
    // value(0) gives a default-built request when nothing arrived, so a probe that sent nothing
    // fails the body comparison instead of indexing past the end.
    const FakeLanguageTool::Request request = server.checks().value(0);
    QCOMPARE(request.body, QByteArray("language=en-GB&text=test"));
    server.setError(503, "Service Unavailable");
    QVERIFY(!LanguageToolHttpClient::probeServer(server.url(), 3));
    // A missing address makes the probe answer false, whereas the constructor throws for a blank
    // one.
    QVERIFY(!LanguageToolHttpClient::probeServer(QString(), 3));
}

void TestLanguageToolClient::emptyTextSendsNothing() {
    FakeLanguageTool server;
    LanguageToolHttpClient client(server.url());
    QVERIFY(client.check(QString()).isEmpty());
    QVERIFY(server.requests().isEmpty());
}

void TestLanguageToolClient::trailingSlashesAreDropped() {
    FakeLanguageTool server;
    LanguageToolHttpClient client(server.url(QStringLiteral("///")));
    QCOMPARE(client.baseUrl(), server.url());
    client.check(QStringLiteral("Hello."));
    QCOMPARE(server.checks().size(), 1);
}

void TestLanguageToolClient::matchesCarryReplacementsContextRuleAndCategory() {
    FakeLanguageTool server;
    server.setHits([](const QString &) {
        FakeLanguageTool::Hit hit;
        // Offsets count from zero: "See " fills 0 to 3, so offset 4 with length 3 covers "teh".
        hit.offset = 4;
        hit.length = 3;
        hit.message = QStringLiteral("Did you mean \"the\"?");
        hit.replacements = {QStringLiteral("the"), QStringLiteral("ten")};
        hit.ruleId = QStringLiteral("MORFOLOGIK_RULE_EN_GB");
        hit.category = QStringLiteral("Possible Typo");
        return QList<FakeLanguageTool::Hit>{hit};
    });
    LanguageToolHttpClient client(server.url());
    const QList<GrammarMatch> matches = client.check(QStringLiteral("See teh cat."));
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches[0].offset, 4);
    QCOMPARE(matches[0].errorLength, 3);
    QCOMPARE(matches[0].message, QStringLiteral("Did you mean \"the\"?"));
    QCOMPARE(matches[0].replacements, QStringList({"the", "ten"}));
    QCOMPARE(matches[0].context, QStringLiteral("See teh cat."));
    // The hit sets neither context nor matched text, so both must come from the checked text and
    // the span 4 to 7.
    QCOMPARE(matches[0].matchedText, QStringLiteral("teh"));
    QCOMPARE(matches[0].ruleId, QStringLiteral("MORFOLOGIK_RULE_EN_GB"));
    QCOMPARE(matches[0].category, QStringLiteral("Possible Typo"));
}

void TestLanguageToolClient::failuresGiveTheirSentence_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("error status") << int(FakeLanguageTool::Mode::ErrorStatus)
                                  << QStringLiteral("Could not reach LanguageTool server at ")
                                  << QStringLiteral(": Service Unavailable");
    QTest::newRow("malformed JSON") << int(FakeLanguageTool::Mode::Malformed)
                                    << QStringLiteral("LanguageTool returned a malformed response: ") << QString();
}

void TestLanguageToolClient::failuresGiveTheirSentence() {
    QFETCH(int, mode);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    FakeLanguageTool server;
    server.setMode(FakeLanguageTool::Mode(mode));
    if (FakeLanguageTool::Mode(mode) == FakeLanguageTool::Mode::ErrorStatus)
        server.setError(503, "Service Unavailable");
    LanguageToolHttpClient client(server.url());
    try {
        client.check(QStringLiteral("Some text."));
        // Reached only if check() returns normally; without it a swallowed error would pass
        // unnoticed.
        QFAIL("no error raised");
    } catch (const GrammarUnavailable &error) {
        QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
        QVERIFY2(error.message().endsWith(suffix), qPrintable(error.message()));
        if (FakeLanguageTool::Mode(mode) == FakeLanguageTool::Mode::ErrorStatus)
            QCOMPARE(error.message(), prefix + server.url() + suffix);
        else
            QVERIFY(error.message().size() > prefix.size()); // the parser's own words follow
    }
    // `matches` null is no error at all: an empty list.
    server.setMode(FakeLanguageTool::Mode::NullMatches);
    // The client that has just failed is used again, so this also shows that an error does not
    // spoil it for the next call.
    QVERIFY(client.check(QStringLiteral("Some text.")).isEmpty());
}

void TestLanguageToolClient::stallGivesTheTimeOutSentence() {
    FakeLanguageTool server;
    server.setMode(FakeLanguageTool::Mode::Stall);
    // The server holds back for 40 s, longer than the 30 s in the expected message, so the client
    // has to give up first. This makes the test take about half a minute.
    server.setStallMs(40000);
    LanguageToolHttpClient client(server.url());
    QElapsedTimer clock;
    clock.start();
    try {
        client.check(QStringLiteral("Some text."));
        QFAIL("no error raised");
    } catch (const GrammarUnavailable &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("LanguageTool server at %1 did not respond within 30s.").arg(server.url()));
    }
    // The lower bound rules out an early failure carrying the same sentence; the upper one shows
    // the wait ended before the server's 40 s were over.
    QVERIFY(clock.elapsed() >= 29000);
    QVERIFY(clock.elapsed() < 39000);
}

void TestLanguageToolClient::matchFromJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("matched");
    QTest::addColumn<QStringList>("replacements");
    QTest::addColumn<QString>("category");
    QTest::newRow("context length 0") << QByteArray(R"({"context": {"text": "abc def", "offset": 4, "length": 0}})")
                                      << "abc def" << "" << QStringList() << "Grammar";
    QTest::newRow("context as string") << QByteArray(R"({"context": "plain snippet"})") << "plain snippet" << ""
                                       << QStringList() << "Grammar";
    // Of the six elements, the object without "value", the one with an empty value and the number
    // 7 are dropped. The bare string "b" is kept, and order is preserved, giving a, b, c.
    QTest::newRow("replacements mixed")
        << QByteArray(R"({"replacements": [{"value": "a"}, {"other": 1}, {"value": ""}, "b", 7, {"value": "c"}]})")
        << "" << "" << QStringList({"a", "b", "c"}) << "Grammar";
    // With no name present, the category falls back to its id; the next row has neither and ends
    // at "Grammar".
    QTest::newRow("category id only") << QByteArray(R"({"rule": {"id": "R", "category": {"id": "STYLE"}}})") << ""
                                      << "" << QStringList() << "STYLE";
    QTest::newRow("category empty") << QByteArray(R"({"rule": {"id": "R", "category": {}}})") << "" << ""
                                    << QStringList() << "Grammar";
    QTest::newRow("nulls") << QByteArray(R"({"rule": null, "context": null, "replacements": null, "offset": null})")
                           << "" << "" << QStringList() << "Grammar";
}

void TestLanguageToolClient::matchFromJson() {
    QFETCH(QByteArray, json);
    QFETCH(QString, context);
    QFETCH(QString, matched);
    QFETCH(QStringList, replacements);
    QFETCH(QString, category);
    const GrammarMatch match =
        LanguageToolHttpClient::matchFromJson(nlohmann::ordered_json::parse(json.toStdString())).value();
    QCOMPARE(match.context, context);
    QCOMPARE(match.matchedText, matched);
    QCOMPARE(match.replacements, replacements);
    QCOMPARE(match.category, category);
    // No row has a usable top-level offset, so 0 is the default. The first row's context offset of
    // 4 must not leak into it.
    QCOMPARE(match.offset, 0);
    // Elements of `matches` that are not objects are skipped; no `matches` is an empty list.
    QCOMPARE(LanguageToolHttpClient::parseMatches("{\"matches\": [1, \"x\", " + json + "]}").size(), 1);
    QVERIFY(LanguageToolHttpClient::parseMatches("{}").isEmpty());
}

void TestLanguageToolClient::emptyAddressIsRefused() {
    try {
        // Spaces alone count as no address, and the constructor itself throws, before any check is
        // made.
        LanguageToolHttpClient client(QStringLiteral("  "));
        QFAIL("no error raised");
    } catch (const GrammarUnavailable &error) {
        QCOMPARE(error.message(), QStringLiteral("No LanguageTool server URL configured."));
    }
}

namespace {

// The kernel reports a high-water mark that does not fall when memory is freed, in kilobytes on
// Linux. A difference of two readings therefore shows only growth beyond the earlier peak.
qint64 peakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Answers a server may send, each checked on the way from the wire to the
// issues: nothing crashes, only the sound hits are kept, and a huge or deeply
// nested answer is refused before it is built.
void TestLanguageToolClient::hostileAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("issues");
    auto fixture = [](const char *name) {
        QFile file(QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../grammar/fixtures/") + QLatin1String(name));
        // The lambda must return bytes, so a missing fixture aborts the whole run rather than
        // failing one row.
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return file.readAll();
    };
    QTest::newRow("offsets past the text") << fixture("answer-offset-past-text.json") << 1;
    QTest::newRow("fractional numbers") << fixture("answer-fractional-offset.json") << 1;
    QTest::newRow("wrong types and ranges") << fixture("answer-wrong-types.json") << 1;
    QTest::newRow("context pointing away") << fixture("answer-bad-context.json") << 1;
    // Just under 32 MiB of opening brackets.
    const QByteArray open = "{\"matches\": ";
    // The prefix is 12 bytes, so the answer totals 33,554,380 bytes, 52 short of 32 MiB.
    QTest::newRow("deeply nested") << open + QByteArray(32 * 1024 * 1024 - 64, '[') << 0;
    QByteArray padded = fixture("answer-offset-past-text.json");
    // Position 1 is just behind the opening brace, so the fixture must begin with it. The same
    // fixture unpadded yields one issue in the first row, so the 0 expected here comes from the 6
    // MiB of padding.
    padded.insert(1, "\"padding\": \"" + QByteArray(6 * 1024 * 1024, 'x') + "\", ");
    QTest::newRow("larger than the cap") << padded << 0;
}

void TestLanguageToolClient::hostileAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(int, issues);
    // Declared first and so destroyed last, after the handler and services that are built below
    // it.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    const QString id = manuscripts.createManuscript(QStringLiteral("Book"));
    SettingsService settings{handler};
    FakeLanguageTool server;
    server.setMode(FakeLanguageTool::Mode::Scripted);
    server.setScriptedAnswer(answer);
    answer.clear();
    settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    GrammarService service(handler, id, "en_GB", &settings);
    // The server is already scripted with the hostile answer, so initialisation has to succeed
    // whatever that answer holds.
    QVERIFY(service.initialize());
    const qint64 before = peakMemoryKb();
    const QList<GrammarIssue> found = service.checkContent(QStringLiteral("<p>It rained. then it stopped.</p>"));
    // The count runs from the server's creation, so it covers initialize() as well, and a retry
    // after a refused answer would show up as a second check.
    QCOMPARE(server.checks().size(), 1);
    QCOMPARE(found.size(), issues);
    if (issues == 1) {
        QCOMPARE(found[0].matchText, QStringLiteral("then"));
        // The offset counts in the plain text, not the markup: "It rained. " is 11 characters,
        // while in the HTML "then" starts at 14.
        QCOMPARE(found[0].offset, 11);
    }
    const qint64 grownMb = (peakMemoryKb() - before) / 1024;
    QVERIFY2(grownMb < 300, qPrintable(QStringLiteral("the answer cost %1 MB").arg(grownMb)));
}

// The JSON reader raises out_of_range, not a parse error, for such a
// number: it must still arrive as the server's fault, not escape the check.
void TestLanguageToolClient::numbersBeyondADoubleAreAMalformedAnswer() {
    // A double ends near 1.8e308, so both numbers overflow. The first sits in a field unrelated to
    // the matches, yet the whole answer must still be refused.
    for (const QByteArray &answer : {QByteArray(R"({"software": {"buildDate": 1e400}, "matches": []})"),
                                     QByteArray(R"({"matches": [{"offset": -1e999, "length": 1}]})")})
        QVERIFY_THROWS_EXCEPTION(GrammarUnavailable, LanguageToolHttpClient::parseMatches(answer, 10));
}

// The .moc include has to follow because a Q_OBJECT class declared in a .cpp file needs its
// generated code compiled into the same unit.
LARKSPAN_TEST_MAIN(TestLanguageToolClient)
#include "tst_languagetoolclient.moc"
