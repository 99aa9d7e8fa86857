/*
 * Checks how bibliography entries are stored, replaced, deleted and listed, and how citation keys
 * are minted from CSL data. The storage tests build a Fixture with one manuscript, act through
 * BibliographyService and read the outcome back through the service or with plain SQL on
 * bibliography_entries. Time is pinned through the Clock overrides, which outlive a single test
 * function, so cleanup() clears them each time. The minting rows need no database and call
 * makeCitationKey directly.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

using namespace larkspan;

namespace {

// The text names no zone, so Qt reads it as local time. It carries milliseconds at most; a finer
// stamp has to be built with stampAt.
QDateTime localTime(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

// A fresh profile with one open manuscript.
struct Fixture {
    // Members are built from top to bottom and depend on each other: manuscripts takes handler and
    // its defaultProjectDir, and id calls manuscripts. Keep this order.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Sources"), QStringLiteral("A. Writer"));
    BibliographyService service{handler};

    // Counts the whole table with no manuscript filter, which is enough because a fixture has one
    // manuscript. It bypasses the service, so it also proves that a refused write left no row
    // behind.
    qlonglong rowCount() {
        return handler.execute(QStringLiteral("SELECT COUNT(*) FROM bibliography_entries")).scalar().toLongLong();
    }
};

// Keeps the order of the list, so callers can check sorting as well as content.
QStringList keysOf(const QList<BibliographyEntry> &entries) {
    QStringList keys;
    for (const auto &e : entries)
        keys << e.citationKey;
    return keys;
}

} // namespace

class TestBibliographyService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, failed ones included, so a
    // pinned time cannot leak into the next one.
    void cleanup() { Clock::clearOverride(); }
    void upsertInsertsTrimmedKey();
    void upsertReplacesExisting();
    void timesCarryMicroseconds();
    void emptyKeyRefused_data();
    void emptyKeyRefused();
    void deleteEntry();
    void listsIgnoringCase();
    void storedJsonForms();
    void withoutManuscript();
    void mintsKeys_data();
    void mintsKeys();
};

void TestBibliographyService::upsertInsertsTrimmedKey() {
    Fixture f;
    Clock::setOverride([] { return localTime("2024-05-01T14:03:22.517"); });
    const OrderedJson csl = jsonLoads(QStringLiteral(R"({"id": "smith2020", "title": "Étude"})"));
    const QString id = f.service.upsertEntry(f.id, QStringLiteral("  smith2020 "), csl);
    QVERIFY(isCanonicalUuid(id));
    // Only the write trims. A lookup takes the key literally, so the padded form finds nothing
    // although the entry exists.
    QVERIFY(!f.service.getEntry(f.id, QStringLiteral(" smith2020 ")));
    const auto entry = f.service.getEntry(f.id, QStringLiteral("smith2020"));
    QVERIFY(entry);
    QCOMPARE(entry->id, id);
    QCOMPARE(entry->manuscriptId, f.id);
    QCOMPARE(entry->csl, csl);
    QCOMPARE(entry->source, QStringLiteral("manual"));
    // The fraction is written with six digits, so 517 milliseconds become 517000.
    QCOMPARE(entry->createdAt, QStringLiteral("2024-05-01T14:03:22.517000"));
    QCOMPARE(entry->updatedAt, entry->createdAt);
    // Stored as ASCII JSON text.
    const QString column = f.handler.execute(QStringLiteral("SELECT csl_json FROM bibliography_entries")).scalar().toString();
    QCOMPARE(column, jsonDumps(csl));
    // U+00C9 is the first letter of the title; its absence from the column shows that it was
    // escaped.
    QVERIFY(!column.contains(QChar(0xC9)));
}

void TestBibliographyService::timesCarryMicroseconds() {
    Fixture f;
    // The stamp override supplies microseconds, which setOverride cannot: a whole second plus
    // 517204 gives the fraction .517204.
    Clock::setStampOverride([] { return stampAt(localTime("2024-05-01T14:03:22.000"), 517204); });
    f.service.upsertEntry(f.id, QStringLiteral("smith2020"), {{"title", "Old"}});
    const auto entry = f.service.getEntry(f.id, QStringLiteral("smith2020"));
    QCOMPARE(entry->createdAt, QStringLiteral("2024-05-01T14:03:22.517204"));
    QCOMPARE(entry->updatedAt, entry->createdAt);
}

void TestBibliographyService::upsertReplacesExisting() {
    Fixture f;
    Clock::setOverride([] { return localTime("2024-05-01T14:03:22.000"); });
    const QString id = f.service.upsertEntry(f.id, QStringLiteral("smith2020"), {{"title", "Old"}});
    // A zero fraction is left out altogether: 14:03:22.000 is stored as 14:03:22.
    QCOMPARE(f.service.getEntry(f.id, QStringLiteral("smith2020"))->createdAt, QStringLiteral("2024-05-01T14:03:22"));
    Clock::setOverride([] { return localTime("2024-06-02T09:00:00.250"); });
    // The second write returns the id of the first, so the row is updated in place and not deleted
    // and inserted anew.
    QCOMPARE(f.service.upsertEntry(f.id, QStringLiteral("smith2020"), {{"title", "New"}}, QStringLiteral("zotero")), id);
    const auto entry = f.service.getEntry(f.id, QStringLiteral("smith2020"));
    QCOMPARE(entry->id, id);
    QCOMPARE(entry->csl, (OrderedJson{{"title", "New"}}));
    QCOMPARE(entry->source, QStringLiteral("zotero"));
    // Replacing keeps createdAt and moves only updatedAt.
    QCOMPARE(entry->createdAt, QStringLiteral("2024-05-01T14:03:22"));
    QCOMPARE(entry->updatedAt, QStringLiteral("2024-06-02T09:00:00.250000"));
    QCOMPARE(f.rowCount(), 1);
}

void TestBibliographyService::emptyKeyRefused_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "  \t ";
    // Trimming must take off U+00A0 as well as ASCII blanks, or this row would be stored under an
    // invisible key.
    QTest::newRow("no-break space") << "\u00A0";
}

void TestBibliographyService::emptyKeyRefused() {
    QFETCH(QString, key);
    Fixture f;
    try {
        f.service.upsertEntry(f.id, key, OrderedJson::object());
        QFAIL("an empty key was accepted");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), QStringLiteral("Citation key cannot be empty"));
    }
    QCOMPARE(f.rowCount(), 0);
}

void TestBibliographyService::deleteEntry() {
    Fixture f;
    f.service.upsertEntry(f.id, QStringLiteral("a"), OrderedJson::object());
    f.service.upsertEntry(f.id, QStringLiteral("b"), OrderedJson::object());
    // The return value tells whether an entry was removed; a key that is not there is no error.
    QVERIFY(!f.service.deleteEntry(f.id, QStringLiteral("nosuch")));
    // Keys match by exact case, so "A" leaves the entry "a" alone.
    QVERIFY(!f.service.deleteEntry(f.id, QStringLiteral("A")));
    QCOMPARE(f.rowCount(), 2);
    QVERIFY(f.service.deleteEntry(f.id, QStringLiteral("a")));
    QCOMPARE(keysOf(f.service.listEntries(f.id)), QStringList{"b"});
}

void TestBibliographyService::listsIgnoringCase() {
    Fixture f;
    for (const char *key : {"Cherry", "smith", "banana", "Smith", "Apple"})
        f.service.upsertEntry(f.id, QString::fromLatin1(key), {{"title", key}});
    const QStringList keys = keysOf(f.service.listEntries(f.id));
    QCOMPARE(keys.mid(0, 3), (QStringList{"Apple", "banana", "Cherry"}));
    // With case ignored these two keys are equal, so either order is allowed and they are compared
    // as a set.
    QCOMPARE(QSet<QString>(keys.begin() + 3, keys.end()), (QSet<QString>{"smith", "Smith"}));
    // Sorting ignores case but identity does not: both spellings keep their own entry.
    QVERIFY(f.service.getEntry(f.id, QStringLiteral("smith"))->csl != f.service.getEntry(f.id, QStringLiteral("Smith"))->csl);

    const EntriesByKey map = f.service.entriesByKey(f.id);
    QStringList mapKeys;
    for (auto it = map.begin(); it != map.end(); ++it)
        mapKeys << QString::fromStdString(it.key());
    // The map yields its keys in the order of listEntries, the two spellings of smith included.
    QCOMPARE(mapKeys, keys);
    QCOMPARE(map["Cherry"], (OrderedJson{{"title", "Cherry"}}));
}

void TestBibliographyService::storedJsonForms() {
    Fixture f;
    // Written with plain SQL because upsertEntry takes parsed JSON and could not produce these
    // column values.
    const QString insert = QStringLiteral(
        "INSERT INTO bibliography_entries (id, manuscript_id, citation_key, csl_json, source, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 'manual', 'x', 'x')");
    f.handler.execute(insert, {newUuid(), f.id, QStringLiteral("blank"), QString()});
    QCOMPARE(f.service.getEntry(f.id, QStringLiteral("blank"))->csl, OrderedJson::object());
    QCOMPARE(f.service.entriesByKey(f.id)["blank"], OrderedJson::object());
    f.handler.execute(insert, {newUuid(), f.id, QStringLiteral("broken"), QStringLiteral("{not json")});
    // One unreadable row makes the whole listing throw; the good entry beside it is not returned
    // alone.
    QVERIFY_THROWS_EXCEPTION(JsonParseError, f.service.listEntries(f.id));
    QVERIFY_THROWS_EXCEPTION(JsonParseError, f.service.entriesByKey(f.id));
}

void TestBibliographyService::withoutManuscript() {
    test::TestHome home;
    DBHandler handler;
    // The service can be built without an open manuscript; the missing connection is reported only
    // when it is used.
    BibliographyService service(handler);
    try {
        service.listEntries(QStringLiteral("x"));
        QFAIL("listing without a manuscript succeeded");
    } catch (const InvalidState &e) {
        QCOMPARE(e.message(), QStringLiteral("No active database connection"));
    }
}

// The rows fix the order of sources for a key: id, then the family or literal name of the author
// with the year, the editor in the author's place, the title, and last "ref". A taken key gets a
// suffix.
void TestBibliographyService::mintsKeys_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("key");
    const QString smith = R"({"author": [{"family": "Smith", "given": "J"}], "issued": {"date-parts": [[2020, 5, 1]]}})";
    // Holds smith2020 and smith2020a to smith2020z, 27 keys, so no letter is left as a suffix.
    QStringList smithTaken{"smith2020"};
    for (char c = 'a'; c <= 'z'; ++c)
        smithTaken << QStringLiteral("smith2020") + QLatin1Char(c);
    QTest::newRow("id slug") << R"({"id": "ABC-123", "title": "x"})" << QStringList{} << "abc123";
    QTest::newRow("numeric id") << R"({"id": 42})" << QStringList{} << "42";
    QTest::newRow("author year") << smith << QStringList{} << "smith2020";
    QTest::newRow("first suffix") << smith << QStringList{"smith2020"} << "smith2020a";
    QTest::newRow("next suffix") << smith << QStringList{"smith2020", "smith2020a"} << "smith2020b";
    // After z the suffix is a number starting at 2, so smith2020 becomes smith20202.
    QTest::newRow("numbers after z") << smith << smithTaken << "smith20202";
    // The inner << changes smithTaken itself, so a row that needs the shorter list has to stand
    // above this one.
    QTest::newRow("numbers go on") << smith << (smithTaken << "smith20202") << "smith20203";
    QTest::newRow("empty id falls through") << R"({"id": "", "author": [{"family": "Smith"}], "issued": {"date-parts": [[2020]]}})"
                                            << QStringList{} << "smith2020";
    // A null id counts as absent and must not turn into the text "null".
    QTest::newRow("null id") << R"({"id": null, "title": "T"})" << QStringList{} << "t";
    QTest::newRow("literal") << R"({"author": [{"literal": "World Health Organization"}]})" << QStringList{}
                             << "worldhealthorganization";
    QTest::newRow("editor") << R"({"editor": [{"family": "Ed"}], "issued": {"date-parts": [[1999]]}})" << QStringList{}
                            << "ed1999";
    QTest::newRow("title") << R"({"title": "The Origin of Species"})" << QStringList{} << "theoriginofspecies";
    QTest::newRow("nothing") << R"({})" << QStringList{} << "ref";
    QTest::newRow("nothing taken") << R"({})" << QStringList{"ref"} << "refa";
    // The Greek name leaves no usable letters, but the year alone still makes a key, so the title
    // is not tried. Without a year, as in the next row, it is.
    QTest::newRow("greek family year only") << R"({"author": [{"family": "Ωμέγα"}], "issued": {"date-parts": [[2020]]}, "title": "T"})"
                                            << QStringList{} << "2020";
    QTest::newRow("greek family no year") << R"({"author": [{"family": "Ωμέγα"}], "title": "Big Title"})" << QStringList{}
                                          << "bigtitle";
    // Accented letters are dropped and not replaced by their base letter; the hyphen and the blank
    // go too.
    QTest::newRow("accents vanish") << R"({"id": "Müller-Ève 2001"})" << QStringList{} << "mllerve2001";
}

void TestBibliographyService::mintsKeys() {
    QFETCH(QString, json);
    QFETCH(QStringList, existing);
    QFETCH(QString, key);
    // The taken keys are passed as a set, so their order in the row has no influence.
    QCOMPARE(makeCitationKey(jsonLoads(json), QSet<QString>(existing.begin(), existing.end())), key);
}

LARKSPAN_TEST_MAIN(TestBibliographyService)
#include "tst_bibliographyservice.moc"
