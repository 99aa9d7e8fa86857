/*
 * Checks how citation tokens in running text are recognised, taken apart and mapped to reference
 * keys, and how style ids are normalised. A token reads [[kind:head|part|part]]. citationTokenRe()
 * finds it and parseCitationToken() reads the resulting match, so the expression alone decides
 * what is a token and the parser only sees text that has already matched. referenceKeysFor() then
 * works on the parsed value. The style id tests stand apart and share no state with the token
 * tests.
 */
#include <QtTest>

#include "services/citations/citationprocessor.h"
#include "services/citations/cslstyles.h"
#include "support/testhome.h"

using namespace larkspan;

namespace {

// Optional texts in the table: "~" stands for null.
std::optional<QString> opt(const QString &v) { return v == QLatin1String("~") ? std::nullopt : std::optional<QString>(v); }

} // namespace

// QtTest finds the private slots through the meta-object and runs them in order of declaration. A
// slot whose name ends in _data is not a test: it fills the table for the slot it is named after,
// which then runs once per row.
class TestCitationTokens : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void notTokens_data();
    void notTokens();
    void tokenBoundaries_data();
    void tokenBoundaries();
    void referenceKeys();
    void styleIds_data();
    void styleIds();
};

// Each token has to be the whole text, because parse() compares the full match with it. Tokens
// with text around them belong in tokenBoundaries_data().
void TestCitationTokens::parse_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("locator");
    QTest::addColumn<QString>("nameFormat");
    QTest::addColumn<bool>("etal");
    QTest::newRow("plain") << "[[cite:smith2020]]" << "cite" << QStringList{"smith2020"} << "~" << "~" << "~" << false;
    // One space is enough for the expression to match, but nothing is left after trimming, so the
    // key list is empty. With no character at all, as in [[cite:]], there is no token.
    QTest::newRow("blank key") << "[[cite: ]]" << "cite" << QStringList{} << "~" << "~" << "~" << false;
    QTest::newRow("spaces and capitals") << "[[ CITE : smith2020 | p. 42 ]]" << "cite" << QStringList{"smith2020"} << "~"
                                         << "p. 42" << "~" << false;
    QTest::newRow("kind letter case") << "[[Cite-In:a]]" << "cite-in" << QStringList{"a"} << "~" << "~" << "~" << false;
    QTest::newRow("space before colon") << "[[cite-in :a]]" << "cite-in" << QStringList{"a"} << "~" << "~" << "~" << false;
    // The head is split at semicolons, each piece is trimmed and empty pieces are dropped, so ";;"
    // adds no key.
    QTest::newRow("several keys") << "[[cite:  a  ;  b ;;c |  p.3  ]]" << "cite" << QStringList{"a", "b", "c"} << "~"
                                  << "p.3" << "~" << false;
    QTest::newRow("duplicates kept") << "[[cite:a;a]]" << "cite" << QStringList{"a", "a"} << "~" << "~" << "~" << false;
    // cite-name takes its whole head as a single key and falls back to the format "last". The
    // other kinds leave the format null.
    QTest::newRow("name not split") << "[[cite-name:x;y]]" << "cite-name" << QStringList{"x;y"} << "~" << "~" << "last"
                                    << false;
    QTest::newRow("sec not split") << "[[cite-sec:a;b|c]]" << "cite-sec" << QStringList{"a;b"} << "c" << "~" << "~"
                                   << false;
    // An unknown fmt value is dropped and not taken for a locator, so the "p. 3" behind it still
    // fills that place.
    QTest::newRow("bogus fmt") << "[[cite:a|fmt:bogus|p. 3]]" << "cite" << QStringList{"a"} << "~" << "p. 3" << "~"
                               << false;
    QTest::newRow("first locator wins") << "[[cite:a|p. 3|p. 4]]" << "cite" << QStringList{"a"} << "~" << "p. 3" << "~"
                                        << false;
    QTest::newRow("etal any case") << "[[cite:a|ETAL]]" << "cite" << QStringList{"a"} << "~" << "~" << "~" << true;
    // Outside cite-name a format needs the "fmt:" prefix. A bare word such as "initials" is
    // ordinary text here and becomes the locator.
    QTest::newRow("bare format is locator") << "[[cite:x|initials]]" << "cite" << QStringList{"x"} << "~" << "initials"
                                            << "~" << false;
    // For formats the last one given wins, while for locators the first one does.
    QTest::newRow("name later format wins") << "[[cite-name:x|initials|last]]" << "cite-name" << QStringList{"x"} << "~"
                                            << "~" << "last" << false;
    QTest::newRow("name format etal") << "[[cite-name:KEY|full|etal]]" << "cite-name" << QStringList{"KEY"} << "~" << "~"
                                      << "full" << true;
    QTest::newRow("name locator dropped") << "[[cite-name:x|p. 4]]" << "cite-name" << QStringList{"x"} << "~" << "~"
                                          << "last" << false;
    QTest::newRow("fmt part") << "[[cite-in:KEY|p. 4|fmt:Initials|etal]]" << "cite-in" << QStringList{"KEY"} << "~"
                              << "p. 4" << "initials" << true;
    QTest::newRow("fmt later wins") << "[[cite:a|fmt:full|fmt: last-first ]]" << "cite" << QStringList{"a"} << "~" << "~"
                                    << "last-first" << false;
    QTest::newRow("sec no read source") << "[[cite-sec:orig]]" << "cite-sec" << QStringList{"orig"} << "~" << "~" << "~"
                                        << false;
    // Blank parts are skipped before places are given out, so "b" becomes the read source and not
    // the locator.
    QTest::newRow("sec blank read source") << "[[cite-sec:a| |b]]" << "cite-sec" << QStringList{"a"} << "~" << "b" << "~"
                                           << false;
    // In cite-sec the first part is the read source and the next the locator. "etal" has no effect
    // on this kind.
    QTest::newRow("sec locator etal ignored") << "[[cite-sec:o|r|p. 9|etal]]" << "cite-sec" << QStringList{"o"} << "r"
                                              << "p. 9" << "~" << false;
    QTest::newRow("empty part skipped") << "[[cite:a||p. 3]]" << "cite" << QStringList{"a"} << "~" << "p. 3" << "~"
                                        << false;
    QTest::newRow("empty tail") << "[[cite:a|]]" << "cite" << QStringList{"a"} << "~" << "~" << "~" << false;
    // Only the ends of a key are trimmed, so the line break inside it survives.
    QTest::newRow("line break in head") << "[[cite:smith\n2020]]" << "cite" << QStringList{"smith\n2020"} << "~" << "~"
                                        << "~" << false;
    QTest::newRow("no-break spaces") << "[[cite:\u00A0a\u00A0|\u00A0p. 1\u00A0]]" << "cite" << QStringList{"a"} << "~"
                                     << "p. 1" << "~" << false;
    // Opening brackets are allowed in the head, so the match starts at the first "[[" and swallows
    // the second one into the key.
    QTest::newRow("bracket in head") << "[[cite:a [[cite:b]]" << "cite" << QStringList{"a [[cite:b"} << "~" << "~" << "~"
                                     << false;
}

void TestCitationTokens::parse() {
    QFETCH(QString, token);
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(QString, secondary);
    QFETCH(QString, locator);
    QFETCH(QString, nameFormat);
    QFETCH(bool, etal);
    // The expression is not tied to the ends of the text, so hasMatch() alone could accept a part
    // of the token. Comparing captured(0) proves that all of it was consumed.
    const QRegularExpressionMatch m = citationTokenRe().match(token);
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(0), token);
    const ParsedCitation p = parseCitationToken(m);
    QCOMPARE(p.kind, kind);
    QCOMPARE(p.keys, keys);
    QCOMPARE(p.secondaryKey, opt(secondary));
    QCOMPARE(p.locator, opt(locator));
    QCOMPARE(p.nameFormat, opt(nameFormat));
    QCOMPARE(p.forceEtal, etal);
}

void TestCitationTokens::notTokens_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty head") << "[[cite:]]";
    // Space may stand before the colon but not inside the kind.
    QTest::newRow("space inside kind") << "[[cite -in:a]]";
    // A single "]" in the tail already breaks the match, unlike "[[" in the head.
    QTest::newRow("bracket in tail") << "[[cite:a|b]c]]";
    QTest::newRow("unknown kind") << "[[quote:a]]";
    QTest::newRow("image token") << "[[img:0f8fad5b-d9cb-469f-a165-70867728950e]]";
    QTest::newRow("single brackets") << "[cite:a]";
}

void TestCitationTokens::notTokens() {
    QFETCH(QString, text);
    // Both checks must give the same answer: text without a match must not be reported as having
    // tokens.
    QVERIFY(!citationTokenRe().match(text).hasMatch());
    QVERIFY(!hasCitationTokens(text));
}

void TestCitationTokens::tokenBoundaries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("extra closing bracket") << "[[cite:smith]]]" << QStringList{"[[cite:smith]]"};
    // The match begins at the second bracket, since a kind cannot start with "[".
    QTest::newRow("extra opening bracket") << "[[[cite:smith]]" << QStringList{"[[cite:smith]]"};
    QTest::newRow("two in a row") << "<p>A [[cite:a]] and [[cite-in:b|4]].</p>"
                                  << QStringList{"[[cite:a]]", "[[cite-in:b|4]]"};
}

void TestCitationTokens::tokenBoundaries() {
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QStringList found;
    // Matches come from left to right without overlap, so the list also checks their order.
    auto it = citationTokenRe().globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    QCOMPARE(found, tokens);
    QVERIFY(hasCitationTokens(text));
    QVERIFY(!hasCitationTokens(QString()));
}

void TestCitationTokens::referenceKeys() {
    // Does not check for a match, so pass it valid tokens only.
    auto keysOf = [](const QString &token) {
        return referenceKeysFor(parseCitationToken(citationTokenRe().match(token)));
    };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Lists with one key need none.
    QCOMPARE(keysOf("[[cite:a;b]]"), (QStringList{"a", "b"}));
    // A secondary citation refers to the source that was read, here "a", and not to the original
    // "x". Without a read source it yields no key.
    QCOMPARE(keysOf("[[cite-sec:x|a|p. 2]]"), QStringList{"a"});
    QCOMPARE(keysOf("[[cite-sec:orig]]"), QStringList{});
    QCOMPARE(keysOf("[[cite-name:n]]"), QStringList{"n"});
}

void TestCitationTokens::styleIds_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("empty") << "" << "csl:chicago-author-date";
    QTest::newRow("null") << QString() << "csl:chicago-author-date";
    QTest::newRow("chicago") << "chicago" << "csl:chicago-author-date";
    QTest::newRow("Chicago spaced") << "  Chicago " << "csl:chicago-author-date";
    QTest::newRow("HARVARD") << "HARVARD" << "csl:harvard-cite-them-right";
    QTest::newRow("apa") << "apa" << "csl:apa";
    QTest::newRow("mla") << "mla" << "csl:modern-language-association";
    QTest::newRow("user style") << "csl:user:mine" << "csl:user:mine";
    // Trimming and lower-casing serve only to recognise short names. An id that is not recognised
    // comes back unchanged, outer spaces included.
    QTest::newRow("unknown kept as is") << " Foo " << " Foo ";
}

void TestCitationTokens::styleIds() {
    QFETCH(QString, raw);
    QFETCH(QString, normalized);
    QCOMPARE(normalizeStyleId(raw), normalized);
    QVERIFY(isCslStyle(QStringLiteral("csl:apa")));
    // The "csl:" prefix is compared with case, unlike the short names.
    QVERIFY(!isCslStyle(QStringLiteral("CSL:apa")));
}

LARKSPAN_TEST_MAIN(TestCitationTokens)
#include "tst_citationtokens.moc"
