/*
 * Checks citation sessions for CSL styles without a real CSL processor. FakeSession renders
 * predictable strings and records what it was asked, while Engine installs a factory that counts
 * builds, so a test can tell a reused session from a new one. cslSessionFor() picks the session
 * for a style id and an entries map, and CitationProcessor gets its renderings through the same
 * route. The installed engine and the stored sessions are shared by the whole process, so each
 * test has to leave both empty.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>

using namespace larkspan;

namespace {

// Stands in for a CSL processor: renders "(KEY 2020, PAGE)", "[1]" for the
// key num, and fails for the key boom.
class FakeSession : public CiteprocSession {
public:
    // In items(std::move(items)) the name outside the parentheses is the member, the one inside
    // the parameter.
    explicit FakeSession(QList<OrderedJson> items) : items(std::move(items)) {}
    // Gives one entry for each remembered item and keeps repeats, so a key cited three times
    // appears three times. Tests use this to count what was remembered.
    QStringList bibliographyEntries(const QString &fmt) override {
        QStringList out;
        for (const auto &citation : remembered)
            for (const CiteItem &item : citation)
                out << (fmt == QLatin1String("html") ? "<b>" + item.key + "</b>" : item.key);
        std::sort(out.begin(), out.end());
        return out;
    }
    QList<OrderedJson> items;
    // registered receives every citation that was rendered, remembered only those meant for the
    // reference list. The difference between them shows how secondary citations are handled.
    QList<QList<CiteItem>> registered, remembered;

protected:
    QString renderCitation(const QList<CiteItem> &cited, bool remember) override {
        // Runs before anything is recorded, so a failing citation leaves both lists as they were.
        for (const CiteItem &item : cited)
            if (item.key == QLatin1String("boom"))
                throw InvalidState(QStringLiteral("bad item"));
        registered << cited;
        if (remember)
            remembered << cited;
        QStringList parts;
        for (const CiteItem &item : cited) {
            // Returns for the whole citation at once, without author or year, which gives the
            // callers a rendering that cannot be split.
            if (item.key == QLatin1String("num"))
                return QStringLiteral("[1]");
            parts << item.prefix.value_or(QString()) + item.key + " 2020" + (item.page ? ", " + *item.page : QString()) +
                         item.suffix.value_or(QString());
        }
        return "(" + parts.join("; ") + ")";
    }
};

// The installed function captures this, so an Engine must neither move nor end while sessions are
// still being requested. cleanup() removes the function before the next test.
struct Engine {
    int builds = 0;
    std::shared_ptr<FakeSession> last;
    void install() {
        setCiteprocEngine([this](const QString &path, const QString &locale, const QList<OrderedJson> &items) {
            ++builds;
            lastLocale = locale;
            // The engine and the caller share the session, so a test can look into last while the
            // code under test uses the same object.
            last = std::make_shared<FakeSession>(items);
            return last;
        });
    }
    QString lastLocale;
};

// Call it with a TestHome in place. The folder is created first because QFile does not make
// missing folders. The default-locale in the text is what the engine later receives as its locale.
void writeUserStyle(const QString &stem) {
    QDir().mkpath(userStylesDir(true));
    QFile f(QDir(userStylesDir()).filePath(stem + ".csl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<style default-locale=\"de-DE\"><info><title>T</title></info></style>");
}

// Copies the entries into a new object on each call, so two calls give equal maps at different
// addresses. The cache test depends on that.
std::shared_ptr<const EntriesByKey> mapOf(const EntriesByKey &entries) { return std::make_shared<const EntriesByKey>(entries); }

} // namespace

class TestCiteprocSession : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this after every test function and every data row. Without it an engine from one
    // test would still be there when noSessionWithoutEngineOrFile() expects none.
    void cleanup() {
        setCiteprocEngine({});
        clearCiteprocSessions();
    }
    void splitting_data();
    void splitting();
    void modes_data();
    void modes();
    void locatorsAndErrors();
    void cachePerMapObject();
    void noSessionWithoutEngineOrFile();
    void processorUsesSession();
};

void TestCiteprocSession::splitting_data() {
    QTest::addColumn<QString>("rendering");
    QTest::addColumn<QString>("narrative");
    QTest::addColumn<QString>("author");
    QTest::newRow("chicago") << "(Smith 2020, 42)" << "Smith (2020, 42)" << "Smith";
    // The comma between author and year is dropped, while the one after the year stays inside the
    // parentheses.
    QTest::newRow("apa") << "(Smith, 2020, p. 42)" << "Smith (2020, p. 42)" << "Smith";
    QTest::newRow("two and letter") << " (Smith and Jones 2020a) " << "Smith and Jones (2020a)" << "Smith and Jones";
    // An empty narrative column means that no split is expected. Neither a bare number nor "n.d."
    // offers a year to split at.
    QTest::newRow("numeric") << "[1]" << "" << "";
    QTest::newRow("undated") << "(Smith n.d.)" << "" << "";
}

void TestCiteprocSession::splitting() {
    QFETCH(QString, rendering);
    QFETCH(QString, narrative);
    QFETCH(QString, author);
    const auto split = splitParenthetical(rendering);
    QCOMPARE(bool(split), !narrative.isEmpty());
    if (split) {
        QCOMPARE(split->narrative(), narrative);
        QCOMPARE(split->author, author);
    }
}

void TestCiteprocSession::modes_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("expected");
    // Counts citations and not keys, so two keys cited together add one.
    QTest::addColumn<int>("remembered");
    QTest::newRow("parenthetical") << QStringList{"Smith"} << "parenthetical" << "" << "(Smith 2020, 42)" << 1;
    QTest::newRow("unknown mode") << QStringList{"Smith"} << "bogus" << "" << "(Smith 2020, 42)" << 1;
    QTest::newRow("narrative") << QStringList{"Smith"} << "narrative" << "" << "Smith (2020, 42)" << 1;
    QTest::newRow("author only") << QStringList{"Smith"} << "author-only" << "" << "Smith" << 1;
    // The rendering has no author to pull out, so the mode has no effect and "[1]" stays whole.
    QTest::newRow("numeric narrative") << QStringList{"num"} << "narrative" << "" << "[1]" << 1;
    // Two renderings are joined: the original without locator, then the read source with it. Only
    // the second is remembered.
    QTest::newRow("secondary") << QStringList{"Darwin"} << "secondary" << "Smith" << "(Darwin 2020, cited in Smith 2020, 42)" << 1;
    QTest::newRow("secondary without read") << QStringList{"Darwin"} << "secondary" << "" << "(Darwin 2020)" << 0;
    // A locator cannot be tied to one of several works, so it is left out.
    QTest::newRow("several keys drop locator") << QStringList{"A", "B"} << "parenthetical" << "" << "(A 2020; B 2020)" << 1;
    // Empty keys are removed first. With none left, nothing is rendered and the result is empty.
    QTest::newRow("no keys") << QStringList{"", ""} << "parenthetical" << "" << "" << 0;
}

void TestCiteprocSession::modes() {
    QFETCH(QStringList, keys);
    QFETCH(QString, mode);
    QFETCH(QString, secondary);
    QFETCH(QString, expected);
    QFETCH(int, remembered);
    FakeSession session({});
    const std::optional<QString> read = secondary.isEmpty() ? std::nullopt : std::optional<QString>(secondary);
    QCOMPARE(session.cite(keys, QStringLiteral("42"), std::nullopt, std::nullopt, mode, read), expected);
    QCOMPARE(session.remembered.size(), remembered);
}

void TestCiteprocSession::locatorsAndErrors() {
    FakeSession session({});
    // Page labels such as "Pages" and "p." are cut off before the locator reaches the renderer.
    // Other labels, like "chap.", stay.
    QCOMPARE(session.cite({"A"}, QStringLiteral("  Pages 12-14")), QStringLiteral("(A 2020, 12-14)"));
    QCOMPARE(session.cite({"A"}, QStringLiteral("p.7")), QStringLiteral("(A 2020, 7)"));
    QCOMPARE(session.cite({"A"}, QStringLiteral("chap. 2"), QStringLiteral("see "), QStringLiteral("!")),
             QStringLiteral("(see A 2020, chap. 2!)"));
    // An exception from the renderer becomes visible text that names all keys of the citation, so
    // one bad item does not stop the caller.
    QCOMPARE(session.cite({"A", "boom"}), QStringLiteral("[cite: A; boom \u2014 error: bad item]"));
    // The original of a secondary citation is registered (numbered) but not remembered.
    session.cite({"O"}, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("secondary"), QStringLiteral("R"));
    QCOMPARE(session.registered.last().first().key, QStringLiteral("R"));
    QCOMPARE(session.registered[session.registered.size() - 2].first().key, QStringLiteral("O"));
    // Three successful citations of A and the read source R. The failed citation and the original
    // O are absent.
    QCOMPARE(session.bibliographyEntries(QStringLiteral("plain")), (QStringList{"A", "A", "A", "R"}));
}

void TestCiteprocSession::cachePerMapObject() {
    test::TestHome home;
    writeUserStyle("house");
    Engine engine;
    engine.install();
    QVERIFY(citeprocAvailable);
    // k1 carries an id of its own and k2 has no data at all. Both must reach the engine with the
    // map key as id.
    const EntriesByKey entries = {{"k1", {{"title", "A"}, {"id", "zotero-9"}}}, {"k2", nullptr}};
    const auto map = mapOf(entries);
    const auto first = cslSessionFor(QStringLiteral("csl:user:house"), map);
    QVERIFY(first);
    QCOMPARE(engine.lastLocale, QStringLiteral("de-DE"));
    // The processor sees every entry under its key.
    QCOMPARE(engine.last->items.size(), 2);
    QCOMPARE(engine.last->items[0]["id"], "k1");
    QCOMPARE(engine.last->items[1], (OrderedJson{{"id", "k2"}}));
    QCOMPARE(cslSessionFor(QStringLiteral("csl:user:house"), map), first);
    QCOMPARE(engine.builds, 1);
    // An equal but new map gets a session of its own.
    QVERIFY(cslSessionFor(QStringLiteral("csl:user:house"), mapOf(entries)) != first);
    // Eight more maps push the first session out.
    QList<std::shared_ptr<const EntriesByKey>> keep;
    for (int i = 0; i < 8; ++i) {
        // keep holds on to the maps, so no address is freed and used again, and each pass really
        // brings a new map object.
        keep << mapOf(entries);
        cslSessionFor(QStringLiteral("csl:user:house"), keep.last());
    }
    const int builds = engine.builds;
    // first is still held here, so its address cannot be taken by the rebuilt session and the
    // comparison is meaningful.
    QVERIFY(cslSessionFor(QStringLiteral("csl:user:house"), map) != first);
    QCOMPARE(engine.builds, builds + 1);
}

void TestCiteprocSession::noSessionWithoutEngineOrFile() {
    test::TestHome home;
    writeUserStyle("house");
    const auto map = mapOf(OrderedJson::object());
    QVERIFY(!citeprocAvailable);
    QVERIFY(!cslSessionFor(QStringLiteral("csl:user:house"), map));
    Engine engine;
    engine.install();
    // Only ids with the "csl:" prefix lead to a session, even when an engine is there.
    QVERIFY(!cslSessionFor(QStringLiteral("chicago"), map));
    QVERIFY(!cslSessionFor(QStringLiteral("csl:user:missing"), map));
    QVERIFY(!cslSessionFor(QStringLiteral("csl:no-such-style"), map));
    // An engine that throws has to result in no session and not in an exception for the caller.
    setCiteprocEngine([](const QString &, const QString &, const QList<OrderedJson> &) -> std::shared_ptr<CiteprocSession> {
        throw InvalidState(QStringLiteral("style rejected"));
    });
    QVERIFY(!cslSessionFor(QStringLiteral("csl:user:house"), map));
    // The three refused ids never reached the counting engine: they were turned away before any
    // build.
    QCOMPARE(engine.builds, 0);
}

void TestCiteprocSession::processorUsesSession() {
    test::TestHome home;
    writeUserStyle("house");
    Engine engine;
    engine.install();
    DBHandler handler;
    ManuscriptService manuscripts(handler, handler.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("CSL"), QString());
    BibliographyService bib(handler);
    bib.upsertEntry(id, QStringLiteral("orig"), {{"title", "O"}});
    bib.upsertEntry(id, QStringLiteral("read"), {{"title", "R"}});
    bib.upsertEntry(id, QStringLiteral("num"), {{"title", "N"}});

    CitationProcessor processor(handler, id, QStringLiteral("csl:user:house"));
    // Covers three modes in one text: narrative with its page label cut off, secondary without a
    // read source, and author only.
    QCOMPARE(processor.processHtml(QStringLiteral("[[cite-in:read|p. 3]] [[cite-sec:orig]] [[cite-name:read]]")),
             QStringLiteral("read (2020, 3) (orig 2020) read"));
    // A secondary citation without read source renders the original alone and lists nothing.
    QCOMPARE(processor.usedKeys(), QStringList{"read"});
    QVERIFY(processor.warnings().isEmpty());
    // All three tokens share one session, so the style is loaded once.
    QCOMPARE(engine.builds, 1);
    // The fake lists each remembered citation, so "read" appears for the narrative and for the
    // name token.
    QCOMPARE(processor.referenceEntries(QStringLiteral("html")), (QStringList{"<b>read</b>", "<b>read</b>"}));
    // A numeric rendering cannot be split and stays as the style gives it.
    QCOMPARE(processor.processPlain(QStringLiteral("[[cite-in:num]]")), QStringLiteral("[1]"));
}

LARKSPAN_TEST_MAIN(TestCiteprocSession)
#include "tst_citeprocsession.moc"
