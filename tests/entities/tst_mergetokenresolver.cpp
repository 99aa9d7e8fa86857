/*
 * Checks how MergeTokenResolver replaces double-bracketed tokens in manuscript text with entity
 * names, variables, keywords, settings and chapter or scene titles, and which warnings come back
 * with the text. ResolverBook fills a database, a resolver is built over that database and the
 * manuscript id, and resolveText returns the new text paired with its warnings. The two large
 * tables run against one shared book with a new resolver for each row, while later tests that need
 * a database build their own. Style and token-scanning tests call static functions and need no
 * book at all.
 */
#include "bookfixture.h"
#include "services/entities/mergetokenresolver.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// One manuscript that every resolver case reads: chapters with a title page
// before them, characters for the indexed selector, two entities named Ash
// (the character enters only in the last chapter), and values that need
// escaping.
struct ResolverBook {
    // Must stay declared before settings, which is initialised from book.db; members are
    // constructed in declaration order.
    test::Book book;
    SettingsService settings{book.db};
    // Maps the labels used in the data tables to generated node ids. Looking up an unknown label,
    // such as the empty one, gives an empty id, which the rows use for "no node".
    QHash<QString, QString> nodes;

    ResolverBook() {
        EntityService entities(book.db);
        settings.setManuscript("author", "Jane Doe");
        book.chapter("Title Page", 1, "front", "title");
        const QString arrival = book.chapter("Arrival", 2);
        // The blanks around the title are deliberate: the row for chapter_1_1 expects plain
        // "Dock".
        nodes["dock"] = book.scene(arrival, "  Dock  ", 1);
        nodes["untitled scene"] = book.scene(arrival, QString(), 2);
        nodes["last"] = book.chapter(QString(), 3);

        // Created out of order and in mixed case, so the indexed rows can tell sorted order from
        // creation order.
        for (const char *name : {"Bea", "abe", "Cal"})
            entities.createCharacter(book.id, name, name);
        const QString mara = entities.createCharacter(book.id, "Mara", "Mara");
        entities.replaceEntityVariables(mara, {{"Eye Colour", "grey"},
                                               {"motto", "<<author>>"},
                                               {"saga", "the fall of the tower"}});
        // The last argument is a comma-separated keyword list, so "keyword 2" is cinder here and
        // ember for the item Ash. The differing second keyword shows which Ash a token picked.
        const QString ash = entities.createCharacter(book.id, "Ash", "ash, cinder");
        entities.setIntroductionNode(ash, "chapter", nodes["last"]);
        entities.createItem(book.id, "Ash", "ash, ember");
        const QString gate = entities.createLocation(book.id, "Harbour Gate", "gate");
        // A variable called "name" competes with the primary name. The name part then gives "The
        // Gate", while primary_name still gives "Harbour Gate".
        entities.replaceEntityVariables(gate, {{"name", "The Gate"}});
        // Shares the keyword "gate" with Harbour Gate, which makes that selector ambiguous by
        // keyword though no entity is named so.
        entities.createItem(book.id, "Lantern", "gate");
        entities.createOrganisation(book.id, "Tom & Jerry", "duo");
        entities.createEntity("concept", book.id, "Concept 1", "idea");
    }
};

// The body must be given as the warning prints it, not as the text spells it: for a token written
// Zed:name the rows expect zed:name.
QString unresolved(const QString &body) { return QStringLiteral("Unresolved merge token: <<%1>>").arg(body); }

} // namespace

class TestMergeTokenResolver : public QObject {
    Q_OBJECT
    // The table-driven cases only read, so they share one manuscript.
    std::unique_ptr<ResolverBook> m_shared;

private slots:
    void initTestCase() { m_shared = std::make_unique<ResolverBook>(); }
    void cleanupTestCase() { m_shared.reset(); }
    // Qt Test runs a slot once for each row that the slot of the same name ending in _data adds.
    void resolvesText_data();
    void resolvesText();
    void plainTextOutput_data();
    void plainTextOutput();
    void styles_data();
    void styles();
    void contextTitlesAndNode();
    void minimalSettingsSource();
    void singleTokenLookupsKeepWarningsUntilNextText();
    void fixedEntityListIsUsed();
    void everyCallReadsCurrentRows();
    void findsTokensInEverySpelling();
};

// The node column holds a key of ResolverBook::nodes, not an id. Values must be streamed in the
// order the columns are added.
void TestMergeTokenResolver::resolvesText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("warnings");

    // A typed empty list, since the value streamed into a column has to match the column's
    // QStringList type.
    const QStringList none;
    QTest::newRow("entity name") << "<p><<mara:name>></p>" << "" << "<p>Mara</p>" << none;
    // Case and the missing blank do not matter when a selector is compared with an entity name.
    QTest::newRow("normalised selector, primary_name")
        << "<<HARBOURGATE:primary_name>>" << "" << "Harbour Gate" << none;
    QTest::newRow("variable named name wins") << "<<harbour_gate:name>>" << "" << "The Gate" << none;
    QTest::newRow("variable through underscores") << "<<mara:eye_colour>>" << "" << "grey" << none;
    QTest::newRow("keyword with blank") << "<<mara:keyword 1>>" << "" << "Mara" << none;
    QTest::newRow("keyword without blank, upper") << "<<Mara:Keyword1:upper>>" << "" << "MARA" << none;
    // Mara has a single keyword. A token that cannot be resolved stays in the text and adds one
    // warning.
    QTest::newRow("missing keyword") << "<<mara:keyword 2>>" << "" << "<<mara:keyword 2>>"
                                     << QStringList{unresolved("mara:keyword 2")};
    // Characters are numbered in name order without regard to case: abe, Ash, Bea, Cal, Mara. The
    // third is Bea; an order that put capitals first would give Cal.
    QTest::newRow("indexed selector") << "<<character_3:name>>" << "" << "Bea" << none;
    QTest::newRow("indexed beyond count") << "<<character_6:name>>" << "" << "<<character_6:name>>"
                                          << QStringList{unresolved("character_6:name")};
    QTest::newRow("concept is no indexed kind") << "<<concept_1:name>>" << "" << "Concept 1" << none;
    // The book has one location, so the bare kind is unambiguous here; with five characters the
    // same form draws a warning further down.
    QTest::newRow("kind name selector") << "<<location:name>>" << "" << "The Gate" << none;
    // Both entities named Ash match and the character is used. The warning suggests character_2
    // because Ash is second in the sorted character list.
    QTest::newRow("ambiguous without node")
        << "<<ash:keyword 2>>" << "" << "cinder"
        << QStringList{"Ambiguous merge token: <<ash:keyword 2>> matched 2 entities by primary-name; using 'Ash'. "
                       "Prefer <<character_2:keyword 2>> for clarity."};
    // The warning names the entity by its primary name, Harbour Gate, although the text receives
    // the value of its "name" variable.
    QTest::newRow("ambiguous by keyword")
        << "<<gate:name>>" << "" << "The Gate"
        << QStringList{"Ambiguous merge token: <<gate:name>> matched 2 entities by keyword; using 'Harbour Gate'. "
                       "Prefer <<location_1:name>> for clarity."};
    QTest::newRow("ambiguous by kind")
        << "<<character:name>>" << "" << "abe"
        << QStringList{"Ambiguous merge token: <<character:name>> matched 5 entities by type; using 'abe'. "
                       "Prefer <<character_1:name>> for clarity."};
    // Dock lies in a chapter before the one where the character Ash is introduced, so only the
    // item is active. That leaves one match and no warning.
    QTest::newRow("range preference picks the active one") << "<<ash:keyword 2>>" << "dock" << "ember" << none;
    // From the last chapter on the character is active as well, and the ambiguity returns. The
    // warning quotes the token without its style part.
    QTest::newRow("both active at the last chapter")
        << "<<ash:keyword 2:lower>>" << "last" << "cinder"
        << QStringList{"Ambiguous merge token: <<ash:keyword 2>> matched 2 entities by primary-name; using 'Ash'. "
                       "Prefer <<character_2:keyword 2>> for clarity."};
    // The letter i limits the match to items, which settles the ambiguity without a node.
    QTest::newRow("filter letter") << "<<ash:keyword 2:i>>" << "" << "ember" << none;
    QTest::newRow("filter and style") << "<< ash : keyword 2 : i : upper >>" << "" << "EMBER" << none;
    // An unknown filter is dropped rather than making the token fail: both Ash entities match
    // again, and the style after it still turns cinder into CINDER.
    QTest::newRow("non-letter filter means none")
        << "<<ash:keyword 2:x:upper>>" << "" << "CINDER"
        << QStringList{"Ambiguous merge token: <<ash:keyword 2>> matched 2 entities by primary-name; using 'Ash'. "
                       "Prefer <<character_2:keyword 2>> for clarity."};
    QTest::newRow("proper style") << "<<mara:saga:proper>>" << "" << "The Fall of the Tower" << none;

    QTest::newRow("author") << "<<Author>>" << "" << "Jane Doe" << none;
    QTest::newRow("author with blanks") << "<< author >>" << "" << "Jane Doe" << none;
    // Only the bare word is the author token. With a second part, author is looked up as an entity
    // selector, and no entity matches.
    QTest::newRow("author with a part is an entity token")
        << "<<author:upper>>" << "" << "<<author:upper>>" << QStringList{unresolved("author:upper")};
    QTest::newRow("manuscript title") << "<<manuscript_title>>" << "" << "Book" << none;
    QTest::newRow("escaped brackets") << "<p>&lt;&lt;manuscript_title&gt;&gt;</p>" << "" << "<p>Book</p>" << none;
    // Brackets escaped twice are still recognised, and the whole escaped spelling is replaced.
    QTest::newRow("escaped twice") << "&amp;lt;&amp;lt;manuscript_title&amp;gt;&amp;gt;" << "" << "Book" << none;
    // The front matter title page is not counted, so number 1 is Arrival although it was created
    // with position 2.
    QTest::newRow("first normal chapter") << "<<chapter_1>>" << "" << "Arrival" << none;
    // The token counts normal chapters, but the substitute title uses the stored position: the
    // second normal chapter has position 3, hence "Chapter 3".
    QTest::newRow("untitled chapter") << "<<chapter_2>>" << "" << "Chapter 3" << none;
    QTest::newRow("chapter beyond count") << "<<chapter_3>>" << "" << "<<chapter_3>>"
                                          << QStringList{unresolved("chapter_3")};
    // Numbering starts at 1, so zero is left unresolved instead of falling back to the first
    // chapter.
    QTest::newRow("chapter zero") << "<<chapter_0>>" << "" << "<<chapter_0>>" << QStringList{unresolved("chapter_0")};
    QTest::newRow("scene title trimmed") << "<<chapter_1_1>>" << "" << "Dock" << none;
    QTest::newRow("untitled scene") << "<<chapter_1_2>>" << "" << "Scene 2" << none;
    // An empty result still counts as resolved: the token disappears and no warning is given.
    QTest::newRow("year at default prints nothing") << "[<<copyright_year>>]" << "" << "[]" << none;
    QTest::newRow("boolean on") << "<<show_chapter_titles_in_derived>>" << "" << "True" << none;
    QTest::newRow("text setting") << "<<copyright_region>>" << "" << "UK" << none;
    // No chapter title was set in the context, which differs from a title set to an empty string;
    // contextTitlesAndNode covers the latter.
    QTest::newRow("context title missing") << "<<chapter_title>>" << "" << "<<chapter_title>>"
                                           << QStringList{unresolved("chapter_title")};

    // Warnings are sorted by text and not by place: nothing_here comes before zed:name, and the
    // repeated token is reported once.
    QTest::newRow("unknown tokens sorted, once each")
        << "<<zed:name>> <<nothing_here>> <<zed:name>>" << "" << "<<zed:name>> <<nothing_here>> <<zed:name>>"
        << QStringList{unresolved("nothing_here"), unresolved("zed:name")};
    // The text comes back exactly as written, while the warning uses the decoded, lower-case body.
    QTest::newRow("unresolved keeps its escaped spelling")
        << "&lt;&lt;Zed:name&gt;&gt; &amp; more" << "" << "&lt;&lt;Zed:name&gt;&gt; &amp; more"
        << QStringList{unresolved("zed:name")};
    // The ampersand in the entity name is ignored in matching, so tom_jerry finds it. The inserted
    // value is escaped because the output is markup.
    QTest::newRow("values are escaped in markup") << "<p><<tom_jerry:name>></p>" << "" << "<p>Tom &amp; Jerry</p>"
                                                  << none;
    QTest::newRow("escaped markup stays markup")
        << "<p>&lt;script&gt;alert(1)&lt;/script&gt; &lt; <<mara:name>></p>" << ""
        << "<p>&lt;script&gt;alert(1)&lt;/script&gt; &lt; Mara</p>" << none;
    // Inserted values are not scanned again. Otherwise this would print Jane Doe instead of the
    // escaped motto.
    QTest::newRow("a value that looks like a token") << "<<mara:motto>>" << "" << "&lt;&lt;author&gt;&gt;" << none;
    QTest::newRow("empty text") << "" << "" << "" << none;
}

void TestMergeTokenResolver::resolvesText() {
    QFETCH(QString, text);
    QFETCH(QString, node);
    QFETCH(QString, expected);
    QFETCH(QStringList, warnings);
    ResolverBook &fixture = *m_shared;
    // A new resolver for each row keeps the warnings of one row out of the next.
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    MergeTokenContext context;
    context.nodeId = fixture.nodes.value(node);
    const auto [resolved, found] = resolver.resolveText(text, context);
    QCOMPARE(resolved, expected);
    QCOMPARE(found, warnings);
}

// Plain text output decodes character references in the whole text, not just inside tokens, and
// inserts values without escaping them.
void TestMergeTokenResolver::plainTextOutput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("references decoded everywhere") << "1 &lt; 2 &amp;&amp; <<mara:name>>" << "1 < 2 && Mara";
    QTest::newRow("values as they are") << "<<tom_jerry:name>>" << "Tom & Jerry";
    QTest::newRow("token-like value not resolved again") << "&lt;&lt;mara:motto&gt;&gt;" << "<<author>>";
    QTest::newRow("unresolved in decoded spelling") << "&lt;&lt;zed:name&gt;&gt;" << "<<zed:name>>";
}

void TestMergeTokenResolver::plainTextOutput() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    ResolverBook &fixture = *m_shared;
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    QCOMPARE(resolver.resolveText(text, {}, MergeTokenResolver::Output::PlainText).first, expected);
}

// The proper style capitalises words but keeps minor ones such as "of" and "the" in lower case
// unless they open the value.
void TestMergeTokenResolver::styles_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expected");
    QTest::newRow("proper") << "the fall of the tower" << "proper" << "The Fall of the Tower";
    QTest::newRow("proper, minor words") << "a song for the night" << "proper" << "A Song for the Night";
    // The leading blank means "the" no longer stands at the very start, so it is treated as a
    // minor word and stays lower case.
    QTest::newRow("proper, leading blank") << " the keep" << "proper" << " the Keep";
    // The style name is accepted with other capitals and a trailing blank, and the double blanks
    // between words survive.
    QTest::newRow("proper, runs of blanks kept") << "sea  OF  glass" << "Proper " << "Sea  of  Glass";
    QTest::newRow("proper, hyphenated word") << "well-KNOWN tale" << "proper" << "Well-known Tale";
    QTest::newRow("capitalised") << "NORTH TOWER" << "capitalised" << "North tower";
    // The sharp s becomes two letters, so the result is longer than the input: six characters turn
    // into seven.
    QTest::newRow("upper, full mapping") << "stra\u00dfe" << "upper" << "STRASSE";
    QTest::newRow("lower") << "North TOWER" << "lower" << "north tower";
    QTest::newRow("unknown style") << "North TOWER" << "shout" << "North TOWER";
    QTest::newRow("empty stays empty") << "" << "upper" << "";
}

void TestMergeTokenResolver::styles() {
    QFETCH(QString, value);
    QFETCH(QString, style);
    QFETCH(QString, expected);
    QCOMPARE(MergeTokenResolver::applyStyle(value, style), expected);
}

void TestMergeTokenResolver::contextTitlesAndNode() {
    ResolverBook fixture;
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    MergeTokenContext context;
    // The table rows set nodeId; this test sets currentNodeId instead and expects the same choice
    // between the two Ash entities.
    context.currentNodeId = fixture.nodes["dock"];
    context.chapterTitle = "Arrival";
    // Set but empty, so the token resolves to nothing without a warning, whereas the unset section
    // title stays in the text.
    context.sceneTitle = "";
    const auto [text, warnings] =
        resolver.resolveText("<<chapter_title>>/<<scene_title>>/<<ash:keyword 2>>/<<section_title>>", context);
    QCOMPARE(text, QString("Arrival//ember/<<section_title>>"));
    QCOMPARE(warnings, QStringList{unresolved("section_title")});
    QCOMPARE(resolver.resolveToken("ash:keyword 2", context), QString("ember"));
    // The node passed as an argument takes precedence over the one in the context: dock alone
    // gives ember, the last chapter gives cinder.
    QCOMPARE(resolver.resolveToken("ash:keyword 2", context, fixture.nodes["last"]), QString("cinder"));
}

// Without a settings service the author resolves to nothing and genre stays unresolved, while
// entity tokens work as usual.
void TestMergeTokenResolver::minimalSettingsSource() {
    ResolverBook fixture;
    MergeTokenResolver resolver(fixture.book.db, nullptr, fixture.book.id);
    const auto [text, warnings] = resolver.resolveText("[<<author>>] <<genre>> <<mara:name>>");
    QCOMPARE(text, QString("[] <<genre>> Mara"));
    QCOMPARE(warnings, QStringList{unresolved("genre")});
}

void TestMergeTokenResolver::singleTokenLookupsKeepWarningsUntilNextText() {
    ResolverBook fixture;
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    const auto entity = resolver.findEntityBySelector("Ash", "name");
    QVERIFY(entity);
    QCOMPARE(entity->entityType, QString("character"));
    // A direct lookup records its ambiguity in the resolver, since it has no list of warnings to
    // return.
    QCOMPARE(resolver.warnings().size(), 1);
    QVERIFY(resolver.warnings().first().startsWith("Ambiguous merge token: <<Ash:name>> matched 2"));
    // The third argument limits the match to one entity type, which reaches the item that the
    // character otherwise hides.
    QCOMPARE(resolver.findEntityBySelector("ash", "name", "item")->entityType, QString("item"));
    QVERIFY(!resolver.findEntityBySelector("  ", "name"));
    // Each resolveText call starts with an empty warning list, even for text without tokens, so
    // the earlier lookup's warning is gone.
    QCOMPARE(resolver.resolveText("plain").second, QStringList());
    QVERIFY(resolver.warnings().isEmpty());
}

void TestMergeTokenResolver::fixedEntityListIsUsed() {
    ResolverBook fixture;
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    EntityRecord ghost;
    ghost.id = newUuid();
    ghost.entityType = "character";
    ghost.primaryName = "Ghost";
    ghost.keywords = {"spirit"};
    // A fixed list replaces the database rows instead of adding to them, which is why mara cannot
    // be resolved until it is withdrawn.
    resolver.setFixedEntities(QList<EntityRecord>{ghost});
    QCOMPARE(resolver.resolveText("<<spirit:name>> <<mara:name>>").first, QString("Ghost <<mara:name>>"));
    QCOMPARE(resolver.allEntities().size(), 1);
    resolver.setFixedEntities(std::nullopt);
    QCOMPARE(resolver.resolveText("<<mara:name>>").first, QString("Mara"));
    // Five characters, two items, and one location, organisation and concept.
    QCOMPARE(resolver.allEntities().size(), 10);
}

// One resolver is used before and after the changes, so anything it kept from the first call would
// show up in the second result.
void TestMergeTokenResolver::everyCallReadsCurrentRows() {
    ResolverBook fixture;
    MergeTokenResolver resolver(fixture.book.db, &fixture.settings, fixture.book.id);
    const QString text = "<<mara:eye_colour>> <<zara:name>> <<manuscript_title>> <<genre>>";
    // With a settings service present, an unset genre prints nothing, which leaves the blank at
    // the end.
    QCOMPARE(resolver.resolveText(text).first, QString("grey <<zara:name>> Book "));

    EntityService entities(fixture.book.db);
    // Index 4 is the fifth character in name order, Mara; the next line confirms it before her
    // variables are replaced.
    const QString mara = entities.listCharacters(fixture.book.id).at(4).id;
    QCOMPARE(entities.getCharacter(mara)->primaryName, QString("Mara"));
    entities.replaceEntityVariables(mara, {{"Eye Colour", "green"}});
    entities.createCharacter(fixture.book.id, "Zara", "zara");
    // Written with plain SQL, past any service that could tell the resolver about the new title.
    fixture.book.db.execute("UPDATE manuscript SET title = 'Second' WHERE id = ?", {fixture.book.id});
    fixture.settings.setManuscript("genre", "Saga");
    QCOMPARE(resolver.resolveText(text).first, QString("green Zara Second Saga"));
}

void TestMergeTokenResolver::findsTokensInEverySpelling() {
    // Four spellings of a token: plain, escaped once, escaped twice, and numeric references, where
    // even the first letter of the head is a reference.
    const QString text = "a <<Old:name>> b &lt;&lt; Old &gt;&gt; c &amp;lt;&amp;lt;x&amp;gt;&amp;gt; &#60;&#60;&#79;ld&#62;&#62;";
    const auto tokens = MergeTokenResolver::findTokens(text);
    QCOMPARE(tokens.size(), 4);
    // Offsets refer to the text as written, with end one past the last character, so a caller can
    // replace the range directly.
    QCOMPARE(text.mid(tokens[0].start, tokens[0].end - tokens[0].start), QString("<<Old:name>>"));
    QCOMPARE(text.mid(tokens[0].headStart, tokens[0].headEnd - tokens[0].headStart), QString("Old"));
    QCOMPARE(text.mid(tokens[1].start, tokens[1].end - tokens[1].start), QString("&lt;&lt; Old &gt;&gt;"));
    QCOMPARE(tokens[1].body.trimmed(), QString("Old"));
    QCOMPARE(text.mid(tokens[2].start, tokens[2].end - tokens[2].start),
             QString("&amp;lt;&amp;lt;x&amp;gt;&amp;gt;"));
    // A head spelled with character references is found but has no place
    // in the text as written.
    QCOMPARE(tokens[3].head, QString("Old"));
    QCOMPARE(tokens[3].headStart, -1);
}

LARKSPAN_TEST_MAIN(TestMergeTokenResolver)
#include "tst_mergetokenresolver.moc"
