/*
 * Runs EntityService against a real test database and checks both what it returns and what it
 * leaves in the tables. Tests that need data build their own test::Book and a service over
 * book.db, so no rows carry over between tests or data rows. They act through the service, then
 * read back through its getters, through book.content or with plain SQL. The largest group renames
 * an entity and checks which <<...>> tokens in manuscript, chapter and scene text follow the new
 * name. Timestamps are predictable because the clock is overridden before each test.
 */
#include "bookfixture.h"
#include "services/entities/entityservice.h"
#include "utils/clock.h"
#include "utils/errors.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// Reads the raw column instead of the record's parsed list, so the comparison covers the exact
// JSON text, including its spacing and escapes.
QString storedKeywords(test::Book &book, const QString &entityId) {
    return book.db.execute(QStringLiteral("SELECT keywords FROM entities WHERE id = ?"), {entityId}).scalar().toString();
}

// Counts content writes per table, so a test can tell a row was left alone.
void countContentWrites(test::Book &book) {
    // The log table and the triggers are TEMP, so they live in the connection's temp schema and
    // vanish with it. A TEMP trigger may watch a table in main while writing to a temp table.
    book.db.execute(QStringLiteral("CREATE TEMP TABLE writes (tbl TEXT)"));
    // arg() fills every %1, giving for example trigger w_scenes on main.scenes that logs 'scenes'.
    // SQLite fires UPDATE OF content once per row whenever the column is set, even to the same
    // text, so a needless rewrite is counted too.
    for (const QString &table : {QStringLiteral("manuscript"), QStringLiteral("chapters"), QStringLiteral("scenes"),
                                 QStringLiteral("sections")})
        book.db.execute(QStringLiteral("CREATE TEMP TRIGGER w_%1 AFTER UPDATE OF content ON main.%1 "
                                       "BEGIN INSERT INTO writes VALUES ('%1'); END")
                            .arg(table));
}
// Totals the logged updates of all four tables; a test that needs to know which table was written
// must query the tbl column itself.
int writes(test::Book &book) {
    return book.db.execute(QStringLiteral("SELECT count(*) FROM temp.writes")).scalar().toInt();
}

} // namespace

// QtTest finds its tests through the private slots: a new test must be declared there to run, and
// a slot with the suffix _data feeds rows to the slot of the same name without it.
class TestEntityService : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row. The single-digit
    // hour, minute and second make the expected text 09:05:07 prove zero padding.
    void init() {
        Clock::setOverride([] { return QDateTime(QDate(2026, 1, 31), QTime(9, 5, 7), Qt::UTC); });
    }
    // Runs after a failed test as well, so a later time set in the middle of a test cannot leak
    // into the next one.
    void cleanup() { Clock::clearOverride(); }

    void typedKindsKeepTheirProfiles_data();
    void typedKindsKeepTheirProfiles();
    void conceptHasNoProfileAndListsByName();
    void keywordInput_data();
    void keywordInput();
    void refusals_data();
    void refusals();
    void typedOperationsCheckTheKind();
    void tokenSlug_data();
    void tokenSlug();
    void renameSweepsTokenHeads();
    void renameSweepsOnlyTokensOfThatEntity();
    void renameSweepCases_data();
    void renameSweepCases();
    void renameSweepBareTokens_data();
    void renameSweepBareTokens();
    void variables();
    void signaturesAndEndPoints();
    void deleteCascades();
    void withoutManuscriptEveryCallFails();
};

// One row per kind that has a profile. firstKey and lastKey pin the two ends of the key order and
// keyCount its length, so adding a profile key means changing the count here, and the end keys too
// if it goes first or last.
void TestEntityService::typedKindsKeepTheirProfiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<QString>("lastKey");
    QTest::addColumn<int>("keyCount");
    QTest::newRow("character") << "character" << "characterClass" << "status" << 11;
    QTest::newRow("location") << "location" << "locationType" << "access" << 7;
    QTest::newRow("item") << "item" << "itemCategory" << "status" << 6;
    QTest::newRow("organisation") << "organisation" << "organisationType" << "status" << 8;
}

// Sends the same input through the create, get and update methods of the row's kind, so the four
// kinds are held to the same rules for trimming, timestamps and profiles.
void TestEntityService::typedKindsKeepTheirProfiles() {
    QFETCH(QString, kind);
    QFETCH(QString, firstKey);
    QFETCH(QString, lastKey);
    QFETCH(int, keyCount);
    test::Book book;
    EntityService entities(book.db);

    // Covers a value to trim, the last key and an unknown key that must be dropped. QVariantMap
    // sorts by key, so the order in the record has to come from the service: for a location the
    // map holds access before locationType, yet locationType is expected first.
    const QVariantMap profile{{firstKey, "  first  "}, {lastKey, "last"}, {"notAKey", "ignored"}};
    QString id;
    if (kind == "character")
        id = entities.createCharacter(book.id, " Mara Vell ", "Mara, Vell", "  A smuggler ", profile);
    else if (kind == "location")
        id = entities.createLocation(book.id, " Mara Vell ", "Mara, Vell", "  A smuggler ", profile);
    else if (kind == "item")
        id = entities.createItem(book.id, " Mara Vell ", "Mara, Vell", "  A smuggler ", profile);
    else
        id = entities.createOrganisation(book.id, " Mara Vell ", "Mara, Vell", "  A smuggler ", profile);
    QVERIFY(isCanonicalUuid(id));

    // Reads the record afresh at each call, so it serves both before and after the update. The
    // return type is deduced, which requires the four getters to return the same type.
    auto get = [&]() {
        if (kind == "character")
            return entities.getCharacter(id);
        if (kind == "location")
            return entities.getLocation(id);
        if (kind == "item")
            return entities.getItem(id);
        return entities.getOrganisation(id);
    };
    const auto record = get();
    // QVERIFY leaves the test when the record is absent, which guards the dereferences below.
    QVERIFY(record);
    QCOMPARE(record->entityType, kind);
    QCOMPARE(record->primaryName, QString("Mara Vell"));
    QCOMPARE(record->keywords, QStringList({"Mara", "Vell"}));
    QCOMPARE(record->description, QString("A smuggler"));
    QCOMPARE(record->createdAt, QString("2026-01-31T09:05:07+00:00"));
    QCOMPARE(record->updatedAt, record->createdAt);
    QVERIFY(!record->introductionNodeId && !record->exitNodeType);
    QVERIFY(record->profile);
    // Only two known keys were supplied, but the whole profile comes back: a character has 11
    // entries, nine of them empty.
    QCOMPARE(record->profile->size(), keyCount);
    QCOMPARE(record->profile->first(), std::make_pair(firstKey, QString("first")));
    QCOMPARE(record->profile->last(), std::make_pair(lastKey, QString("last")));
    // Tells an unknown key from an unset one: the unknown key yields nullopt, while an unset
    // profile key yields empty text.
    QCOMPARE(textPairValue(*record->profile, "notAKey"), std::nullopt);
    QCOMPARE(EntityService::profileKeys(kind).size(), keyCount);

    // The record's map form keeps its key order, profile last.
    const OrderedJson json = record->toJson();
    QCOMPARE(QString::fromStdString(json.begin().key()), QString("id"));
    QCOMPARE(QString::fromStdString((--json.end()).key()), QString("profile"));

    // An update replaces the profile whole: an omitted key is emptied.
    Clock::setOverride([] { return QDateTime(QDate(2026, 2, 1), QTime(10, 0, 0), Qt::UTC); });
    const QVariantMap onlyLast{{lastKey, "changed"}};
    if (kind == "character")
        entities.updateCharacter(id, "Mara Vell", "Mara", {}, onlyLast);
    else if (kind == "location")
        entities.updateLocation(id, "Mara Vell", "Mara", {}, onlyLast);
    else if (kind == "item")
        entities.updateItem(id, "Mara Vell", "Mara", {}, onlyLast);
    else
        entities.updateOrganisation(id, "Mara Vell", "Mara", {}, onlyLast);
    const auto updated = get();
    // Equality with QString() means the key is still present with empty text; a key missing from
    // the profile would give nullopt and fail.
    QCOMPARE(textPairValue(*updated->profile, firstKey), QString());
    QCOMPARE(textPairValue(*updated->profile, lastKey), QString("changed"));
    // The clock was moved on before the update, so these two lines show that an update stamps
    // updatedAt and keeps createdAt.
    QCOMPARE(updated->updatedAt, QString("2026-02-01T10:00:00+00:00"));
    QCOMPARE(updated->createdAt, QString("2026-01-31T09:05:07+00:00"));
    // The {} passed as description clears the earlier text; it does not mean "leave as it is".
    QCOMPARE(updated->description, QString());
}

// The concepts are created in reverse name order, so getting a before b proves sorting. The
// character Aaron would come first if the listing did not filter by kind. The keywords arrive as a
// QStringList and as a QVariantList, whose number 7 must become the text "7".
void TestEntityService::conceptHasNoProfileAndListsByName() {
    test::Book book;
    EntityService entities(book.db);
    const QString b = entities.createEntity("concept", book.id, "beacon law", QStringList{"law"});
    const QString a = entities.createEntity("concept", book.id, "Ashen Creed", QVariantList{"creed", 7});
    entities.createEntity("character", book.id, "Aaron", "aaron");

    const auto record = entities.getEntity(a);
    QVERIFY(record);
    QVERIFY(!record->profile);
    QCOMPARE(record->keywords, QStringList({"creed", "7"}));
    const auto listed = entities.listEntities("concept", book.id);
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].id, a);
    QCOMPARE(listed[1].id, b);
    // Looking up an unknown id gives an empty result, not an exception.
    QVERIFY(!entities.getEntity(newUuid()));

    // A character made by the generic create has an empty profile.
    const QString plain = entities.createEntity("character", book.id, "Cal", "cal");
    const auto typed = entities.getCharacter(plain);
    QVERIFY(typed && typed->profile);
    QCOMPARE(textPairValue(*typed->profile, "pronouns"), QString());
    // Counts Aaron and Cal: both came from the generic create, and the typed listing must still
    // include them.
    QCOMPARE(entities.listCharacters(book.id).size(), 2);
}

// The stored column holds the expected JSON text; an empty one means the input must be refused. In
// the first row the text splits at commas into blank, tower, Tower, Keep and blank: blanks go,
// Tower repeats tower ignoring case, and the first spelling stays, leaving tower and Keep.
void TestEntityService::keywordInput_data() {
    QTest::addColumn<QVariant>("keywords");
    QTest::addColumn<QString>("stored");
    QTest::newRow("one text") << QVariant(", tower,Tower , Keep,") << R"(["tower", "Keep"])";
    QTest::newRow("list") << QVariant(QStringList{" Keep ", "", "KEEP", "gate"}) << R"(["Keep", "gate"])";
    // The input holds a real é, while the expected raw string holds a backslash, u00e9 and no
    // accented letter: the column keeps non-ASCII characters as JSON escapes.
    QTest::newRow("non-ascii escaped") << QVariant("Caf\u00e9") << R"(["Caf\u00e9"])";
    QTest::newRow("empty list") << QVariant(QStringList{}) << QString();
    QTest::newRow("commas and blanks") << QVariant(" , ,  ") << QString();
    QTest::newRow("nothing") << QVariant() << QString();
}

void TestEntityService::keywordInput() {
    QFETCH(QVariant, keywords);
    QFETCH(QString, stored);
    test::Book book;
    EntityService entities(book.db);
    // Rows without expected JSON take the refusal path. The empty listing afterwards shows that
    // the refused create left no item behind.
    if (stored.isEmpty()) {
        try {
            entities.createEntity("item", book.id, "Lamp", keywords);
            QFAIL("accepted no keywords");
        } catch (const InvalidValue &e) {
            QCOMPARE(e.message(), QString("At least one keyword is required"));
        }
        QCOMPARE(entities.listItems(book.id).size(), 0);
        return;
    }
    const QString id = entities.createEntity("item", book.id, "Lamp", keywords);
    QCOMPARE(storedKeywords(book, id), stored);
}

// Each row is tried against a book that already holds the location "north tower". In the last row
// " North Tower " is trimmed, matches that name ignoring case, and is quoted in the message in its
// trimmed incoming spelling.
void TestEntityService::refusals_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown kind") << "dragon" << "Smaug" << "Unknown entity type: 'dragon'";
    QTest::newRow("blank name") << "location" << "   " << "Primary name is required";
    QTest::newRow("duplicate ignoring case") << "location" << " North Tower "
                                             << "Duplicate location name in manuscript: 'North Tower'";
}

void TestEntityService::refusals() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, message);
    test::Book book;
    EntityService entities(book.db);
    entities.createLocation(book.id, "north tower", "tower");
    try {
        entities.createEntity(kind, book.id, name, "word");
        QFAIL("no refusal");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), message);
    }
    // Counts entities of all kinds, so the one row left is the location made at the start and the
    // refused create added nothing.
    QCOMPARE(book.db.execute("SELECT count(*) FROM entities").scalar().toInt(), 1);
    // Another kind may share the name.
    entities.createCharacter(book.id, "North Tower", "tower");
}

// Separates the two ways a typed call can miss: an id that does not exist, and an id that belongs
// to another kind. Updates refuse both with different messages, while the getters return nothing
// and delete refuses only the second.
void TestEntityService::typedOperationsCheckTheKind() {
    test::Book book;
    EntityService entities(book.db);
    const QString place = entities.createLocation(book.id, "Harbour", "harbour", {}, {{"status", "open"}});
    const QString idea = entities.createEntity("concept", book.id, "Tide Law", "tide");
    const QString lamp = entities.createItem(book.id, "Lamp", "lamp", {}, {{"status", "lit"}});

    // Takes the call as a lambda so that it runs inside the try block. Only InvalidValue and types
    // derived from it are caught; another exception would escape and fail the test.
    auto expectError = [](auto &&call, const QString &message) {
        try {
            call();
            QFAIL(qPrintable("no error: " + message));
        } catch (const InvalidValue &e) {
            QCOMPARE(e.message(), message);
        }
    };
    expectError([&] { entities.updateCharacter(newUuid(), "X", "x"); }, "Character not found");
    expectError([&] { entities.updateLocation(newUuid(), "X", "x"); }, "Location not found");
    expectError([&] { entities.updateItem(place, "X", "x"); }, "Entity is not an Item");
    expectError([&] { entities.updateOrganisation(place, "X", "x"); }, "Entity is not an Organisation");
    expectError([&] { entities.updateLocation(lamp, "X", "x"); }, "Entity is not a Location");
    expectError([&] { entities.updateEntity(newUuid(), "X", "x"); }, "Entity not found");
    // The same call was caught as InvalidValue just above, so NotFound must stay derived from
    // InvalidValue for callers that catch the broader type.
    QVERIFY_THROWS_EXCEPTION(NotFound, entities.updateEntity(newUuid(), "X", "x"));
    QVERIFY_THROWS_EXCEPTION(NotFound, entities.updateCharacter(newUuid(), "X", "x"));
    expectError([&] { entities.deleteCharacter(idea); }, "Entity is not a Character");
    // Deleting an unknown id is a silent no-op, unlike deleting an entity of another kind.
    entities.deleteCharacter(newUuid());

    QVERIFY(!entities.getItem(place));
    // Leaving out the profile argument of a typed update counts as an empty profile, so the status
    // "lit" is wiped along with the other keys.
    entities.updateItem(lamp, "Lamp", "lamp");
    const auto emptied = entities.getItem(lamp);
    for (const auto &[key, value] : *emptied->profile)
        QCOMPARE(value, QString());
    // A baseline update leaves the profile alone.
    entities.updateEntity(place, "Harbour", "harbour");
    QCOMPARE(textPairValue(*entities.getLocation(place)->profile, "status"), QString("open"));
}

// Punctuation and letters outside ASCII are dropped, not replaced; outer blanks are trimmed and
// each inner run of whitespace becomes one underscore. So " St. Mary's  Well " gives
// St_Marys_Well, and the é of Café simply disappears.
void TestEntityService::tokenSlug_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("slug");
    QTest::newRow("punctuation and blank runs") << " St. Mary's  Well " << "St_Marys_Well";
    QTest::newRow("letters outside ASCII") << "Caf\u00e9 Noir" << "Caf_Noir";
    QTest::newRow("tab and line break") << "Old\t\nMill" << "Old_Mill";
    QTest::newRow("empty") << "" << "";
}

void TestEntityService::tokenSlug() {
    QFETCH(QString, name);
    QFETCH(QString, slug);
    QCOMPARE(EntityService::tokenSlug(name), slug);
}

// A token is matched by its head, the slug before the first colon or the closing brackets. The
// head must match whole and in the same case, so Old_Mill_Road, Old_Millstone and old_mill stay.
// Spaces inside the brackets, the HTML-escaped form and the bare form all match, and only the head
// is replaced.
void TestEntityService::renameSweepsTokenHeads() {
    test::Book book;
    EntityService entities(book.db);
    const QString mill = entities.createLocation(book.id, "Old Mill", "mill");
    entities.createLocation(book.id, "Old Mill Road", "road");
    const QString chapter = book.chapter("One", 1);
    const QString scene = book.scene(chapter, "Scene", 1,
                                     "<p><<Old_Mill:name>> and << Old_Mill :keyword 1:upper>> and "
                                     "&lt;&lt;Old_Mill:name&gt;&gt; and <<Old_Mill>></p>");
    const QString untouched =
        book.scene(chapter, "Other", 2, "<p><<Old_Mill_Road:name>> <<old_mill:name>> <<Old_Millstone>></p>");
    // Installed after the scenes are in place, so that the count reflects the rename alone.
    countContentWrites(book);

    entities.updateLocation(mill, "New Mill", "mill");
    QCOMPARE(book.content("scenes", scene).toString(),
             QString("<p><<New_Mill:name>> and << New_Mill :keyword 1:upper>> and "
                     "&lt;&lt;New_Mill:name&gt;&gt; and <<New_Mill>></p>"));
    QCOMPARE(book.content("scenes", untouched).toString(),
             QString("<p><<Old_Mill_Road:name>> <<old_mill:name>> <<Old_Millstone>></p>"));
    // Two scenes were scanned but one was written: a row whose text does not change must not be
    // updated at all.
    QCOMPARE(writes(book), 1);
}

// A character and an item share the name Ash, so the slug alone does not identify the entity. The
// trailing i in a token picks the item; without it the character is meant.
void TestEntityService::renameSweepsOnlyTokensOfThatEntity() {
    test::Book book;
    EntityService entities(book.db);
    entities.createCharacter(book.id, "Ash", "ash");
    const QString item = entities.createItem(book.id, "Ash", "ash");
    const QString author = entities.createEntity("concept", book.id, "Author", "writer");
    const QString text = "<p><<Ash:name>>, <<ash:name:i>> is no head match, <<Ash:name:i>>, "
                         "<<Ash:keyword 1:i:upper>>, <<Ash>>, <<author>>, <<Author:name>></p>";
    const QString chapter = book.chapter("One", 1, "normal", {}, text);

    // Both renames work on the same chapter in turn, so the second must build on the text left by
    // the first: Birch and Writer appear together in the result.
    entities.updateItem(item, "Birch", "ash");
    entities.updateEntity(author, "Writer", "writer");
    // The first token names the character, so it stays; so does the bare
    // token, which names the character too; <<author>> is the built-in token.
    QCOMPARE(book.content("chapters", chapter).toString(),
             QString("<p><<Ash:name>>, <<ash:name:i>> is no head match, <<Birch:name:i>>, "
                     "<<Birch:keyword 1:i:upper>>, <<Ash>>, <<author>>, <<Writer:name>></p>"));
}

// The name "!!!" leaves no characters for a slug, so the tokens keep the old head instead of
// getting an empty one. "Mara!" and "Mara" share the slug Mara, so there is nothing to replace.
// The case-only row also shows that an entity does not count as a duplicate of itself.
void TestEntityService::renameSweepCases_data() {
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("case only") << "north tower" << "North Tower" << "<<north_tower:name>>"
                               << "<<North_Tower:name>>";
    QTest::newRow("digits") << "Mara" << "1984" << "<<Mara:name>>" << "<<1984:name>>";
    QTest::newRow("punctuation only") << "Mara" << "!!!" << "<<Mara:name>>" << "<<Mara:name>>";
    QTest::newRow("same slug") << "Mara!" << "Mara" << "<<Mara:name>>" << "<<Mara:name>>";
    QTest::newRow("escaped twice") << "Mara" << "Tess" << "&amp;lt;&amp;lt;Mara:name&amp;gt;&amp;gt;"
                                   << "&amp;lt;&amp;lt;Tess:name&amp;gt;&amp;gt;";
}

void TestEntityService::renameSweepCases() {
    QFETCH(QString, oldName);
    QFETCH(QString, newName);
    QFETCH(QString, before);
    QFETCH(QString, after);
    test::Book book;
    EntityService entities(book.db);
    const QString id = entities.createLocation(book.id, oldName, "word");
    // Puts the token in the manuscript row's own content, which the sweep must cover besides
    // chapters and scenes. It has to be there before the update, since the rename is what triggers
    // the sweep.
    book.db.execute("UPDATE manuscript SET content = ? WHERE id = ?", {before, book.id});
    entities.updateLocation(id, newName, "word");
    QCOMPARE(book.content("manuscript", book.id).toString(), after);
    // The new name is saved even when no token changes, as with "!!!".
    QCOMPARE(entities.getLocation(id)->primaryName, newName);
}

// Columns one and two give the expected text of the first and second chapter after the rename.
void TestEntityService::renameSweepBareTokens_data() {
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<bool>("characterLeavesAfterOne");
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("two");
    // Both chapters hold "<<Ash>> <<Ash:name:c>> <<Ash:name:i>>"; a
    // character and an item are both called Ash.
    QTest::newRow("item renamed, the character keeps the bare token")
        << "item" << false << "<<Ash>> <<Ash:name:c>> <<Birch:name:i>>" << "<<Ash>> <<Ash:name:c>> <<Birch:name:i>>";
    QTest::newRow("character renamed, the bare token follows it")
        << "character" << false << "<<Birch>> <<Birch:name:c>> <<Ash:name:i>>"
        << "<<Birch>> <<Birch:name:c>> <<Ash:name:i>>";
    // The character exits at chapter One and still owns the bare token there, so <<Ash>> stays. In
    // chapter Two only the item is left, so the bare token becomes <<Birch>>, while <<Ash:name:c>>
    // names the character outright and stays in both.
    QTest::newRow("item renamed, past the character's exit the bare token is the item's")
        << "item" << true << "<<Ash>> <<Ash:name:c>> <<Birch:name:i>>" << "<<Birch>> <<Ash:name:c>> <<Birch:name:i>>";
}

void TestEntityService::renameSweepBareTokens() {
    QFETCH(QString, renamed);
    QFETCH(bool, characterLeavesAfterOne);
    QFETCH(QString, one);
    QFETCH(QString, two);
    test::Book book;
    EntityService entities(book.db);
    const QString character = entities.createCharacter(book.id, "Ash", "ash");
    const QString item = entities.createItem(book.id, "Ash", "ash");
    const QString text = "<<Ash>> <<Ash:name:c>> <<Ash:name:i>>";
    const QString first = book.chapter("One", 1, "normal", {}, text);
    const QString second = book.chapter("Two", 2, "normal", {}, text);
    // The exit must be stored before the rename, because the owner of a bare token is worked out
    // chapter by chapter from it.
    if (characterLeavesAfterOne)
        book.db.execute("UPDATE entities SET exit_node_id = ?, exit_node_type = 'chapter' WHERE id = ?",
                        {first, character});

    if (renamed == "item")
        entities.updateItem(item, "Birch", "ash");
    else
        entities.updateCharacter(character, "Birch", "ash");
    QCOMPARE(book.content("chapters", first).toString(), one);
    QCOMPARE(book.content("chapters", second).toString(), two);
}

void TestEntityService::variables() {
    test::Book book;
    EntityService entities(book.db);
    const QString id = entities.createCharacter(book.id, "Mara", "mara");

    // The first and last keys are equal once trimmed, so the later value, green, wins. The map
    // lists age before Eye Colour, although plain byte order would put the capital E first.
    entities.replaceEntityVariables(id, {{" Eye Colour ", " grey "}, {"age", "31"}, {"Eye Colour", "green"}});
    QCOMPARE(entities.getEntityVariablesMap(id), TextPairs({{"age", "31"}, {"Eye Colour", "green"}}));
    QCOMPARE(entities.getCharacter(id)->variables, entities.getEntityVariablesMap(id));

    try {
        // Keys that differ only in case are not merged like exact repeats; the database rejects
        // them, hence DatabaseError and not InvalidValue.
        entities.replaceEntityVariables(id, {{"Age", "1"}, {"age", "2"}});
        QFAIL("accepted two keys differing in case");
    } catch (const DatabaseError &) {
    }
    try {
        entities.replaceEntityVariables(id, {{"  ", "x"}});
        QFAIL("accepted a blank key");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), QString("Variable key is required"));
    }
    try {
        // Even an empty replacement is refused for an unknown entity, so its existence is checked
        // whether or not there is anything to store.
        entities.replaceEntityVariables(newUuid(), {});
        QFAIL("accepted an unknown entity");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), QString("Entity not found"));
    }
    // The failed replacements must leave the earlier two variables intact: a replace either
    // succeeds as a whole or changes nothing.
    QCOMPARE(entities.getEntityVariablesMap(id).size(), 2);

    // Single-variable operations match keys ignoring case and keep the stored spelling.
    entities.setEntityVariable(id, "EYE COLOUR", " blue ");
    QCOMPARE(entities.getEntityVariable(id, "eye colour"), QString("blue"));
    QCOMPARE(entities.listEntityVariables(id).last(), std::make_pair(QString("Eye Colour"), QString("blue")));
    entities.deleteEntityVariable(id, "AGE");
    QCOMPARE(entities.getEntityVariable(id, "age"), std::nullopt);
    // Without a list the replacement is empty, which removes all variables.
    entities.replaceEntityVariables(id);
    QVERIFY(entities.getEntityVariablesMap(id).isEmpty());
}

void TestEntityService::signaturesAndEndPoints() {
    test::Book book;
    EntityService entities(book.db);
    const QString id = entities.createCharacter(book.id, "Mara", "mara");
    const QString chapter = book.chapter("One", 1);

    // Three entries go in and two come out: the one with blank signature text is dropped, while
    // the one without a label is kept. Label and text are trimmed, an empty end point reads back
    // as nullopt, and an entry without an id is given a new UUID.
    entities.saveEntitySignatures(id, {{{}, " scar ", " left cheek scar ", "chapter", chapter, {}, QString()},
                                       {{}, "blank", "   ", {}, {}, {}, {}},
                                       {{}, {}, "grey eyes", {}, {}, {}, {}}});
    const auto signatures = entities.getEntitySignatures(id);
    QCOMPARE(signatures.size(), 2);
    QCOMPARE(signatures[0].label, QString("scar"));
    QCOMPARE(signatures[0].signature, QString("left cheek scar"));
    QCOMPARE(signatures[0].startNodeId, chapter);
    QCOMPARE(signatures[0].endNodeId, std::nullopt);
    QCOMPARE(signatures[1].signature, QString("grey eyes"));
    QVERIFY(isCanonicalUuid(signatures[1].id));
    // Saving replaces the entity's whole set, so an empty list deletes the existing signatures.
    entities.saveEntitySignatures(id, {});
    QVERIFY(entities.getEntitySignatures(id).isEmpty());
    // Signatures of an unknown entity are refused by the foreign key.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, entities.saveEntitySignatures(newUuid(), {{{}, "a", "b"}}));

    Clock::setOverride([] { return QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC); });
    // The clock now stands in 2027, so any change of updatedAt by these calls would show in the
    // last comparison. Setting the introduction or exit must leave the timestamp alone.
    entities.setIntroductionNode(id, "chapter", chapter);
    entities.setExitNode(id, "chapter", chapter);
    // An empty type and id clear the exit set just before, and both read back as nullopt; the
    // introduction is unaffected.
    entities.setExitNode(id, "", "");
    const auto record = entities.getCharacter(id);
    QCOMPARE(record->introductionNodeId, chapter);
    QCOMPARE(record->introductionNodeType, QString("chapter"));
    QCOMPARE(record->exitNodeId, std::nullopt);
    QCOMPARE(record->exitNodeType, std::nullopt);
    QCOMPARE(record->updatedAt, record->createdAt);
}

// Gives the entity a profile value, a variable and a signature first, so that each dependent table
// has something to lose. It is the book's only entity, so whole-table counts of zero are enough.
void TestEntityService::deleteCascades() {
    test::Book book;
    EntityService entities(book.db);
    const QString id = entities.createCharacter(book.id, "Mara", "mara", {}, {{"pronouns", "she"}});
    entities.replaceEntityVariables(id, {{"age", "31"}});
    entities.saveEntitySignatures(id, {{{}, "scar", "scar"}});
    entities.deleteCharacter(id);
    for (const char *table : {"entities", "character_profiles", "entity_variables", "entity_signatures"})
        QCOMPARE(book.db.execute(QStringLiteral("SELECT count(*) FROM %1").arg(table)).scalar().toInt(), 0);
    // Repeating the delete through the generic method must pass quietly, as the id is already
    // gone.
    entities.deleteEntity(id);
}

// The service is constructed outside the try block, after the manuscript is closed: construction
// must succeed, and the error appears only when a call needs the database.
void TestEntityService::withoutManuscriptEveryCallFails() {
    test::Book book;
    book.manuscripts.closeManuscript();
    EntityService entities(book.db);
    try {
        entities.listCharacters(book.id);
        QFAIL("listed without a manuscript");
    } catch (const InvalidState &e) {
        QCOMPARE(e.message(), QString("No active database connection"));
    }
}

// The class carries Q_OBJECT inside a source file, so the generated .moc has to be included after
// the class definition; without it the meta-object code is missing and the program does not link.
LARKSPAN_TEST_MAIN(TestEntityService)
#include "tst_entityservice.moc"
