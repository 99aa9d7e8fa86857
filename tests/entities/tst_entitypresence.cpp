/*
 * Checks where an entity counts as present in a book, from reading order up to names found in
 * prose. The lowest nodes that hold prose are numbered in reading order, and a range is compared
 * through those ordinals. Text matching works from name and keyword patterns and from merge
 * tokens; attribution combines it with the ranges. Tests that only read share one static Tree
 * among their rows, while the test that deletes a section builds its own.
 */
#include "bookfixture.h"
#include "services/entities/entityservice.h"
#include "utils/textrules.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// Chapter A without scenes, then chapter B with scene B1 (no sections) and
// scene B2 with sections S1 and S2, and an empty back chapter C whose
// contents page sits in front of everything.
struct Tree {
    test::Book book;
    QHash<QString, QString> ids;
    // Siblings are created in a different order from the one they are read in, so a correct result
    // has to come from matter and position. C has position 1 like A, but as back matter it follows
    // B. S2 has no title, which brings out the substitute label.
    Tree() {
        ids["C"] = book.chapter("C", 1, "back", "epilogue");
        ids["B"] = book.chapter("B", 2);
        ids["A"] = book.chapter("A", 1);
        ids["contents"] = book.chapter("Contents", 6, "front", "contents");
        ids["B2"] = book.scene(ids["B"], "B2", 2);
        ids["B1"] = book.scene(ids["B"], "B1", 1);
        ids["S2"] = book.section(ids["B2"], "", 2);
        ids["S1"] = book.section(ids["B2"], "S1", 1);
    }
};

// An empty introduction or exit is left unset and not stored as an empty id: an unset end means
// the range is open on that side.
EntityRecord entity(const QString &id, const QStringList &keywords, const QString &intro = {},
                    const QString &exit = {}, const QString &name = {}) {
    EntityRecord e;
    e.id = id;
    e.primaryName = name;
    e.keywords = keywords;
    if (!intro.isEmpty())
        e.introductionNodeId = intro;
    if (!exit.isEmpty())
        e.exitNodeId = exit;
    return e;
}

} // namespace

class TestEntityPresence : public QObject {
    Q_OBJECT
private slots:
    void leavesInReadingOrder();
    void manuscriptIsTheOnlyLeaf_data();
    void manuscriptIsTheOnlyLeaf();
    void activeRange_data();
    void activeRange();
    void danglingEndIsUnbounded();
    void rangesOverlap_data();
    void rangesOverlap();
    void attribution_data();
    void attribution();
    void namingInText_data();
    void namingInText();
    void namingAgreesWithThePattern_data();
    void namingAgreesWithThePattern();
    void keywordPattern_data();
    void keywordPattern();
};

void TestEntityPresence::leavesInReadingOrder() {
    Tree tree;
    EntityService entities(tree.book.db);
    // A leaf is a node without children of the next level: chapter A, scene B1, sections S1 and
    // S2, chapter C. Their ordinals run from 0 to 4 in this order, and the labels carry the path
    // from the chapter down.
    const auto leaves = entities.listProseNodes(tree.book.id);
    const QString dash = QStringLiteral(" \u2013 ");
    QCOMPARE(leaves, (QList<ProseLeaf>{{"chapter", tree.ids["A"], "A"},
                                       {"scene", tree.ids["B1"], "B" + dash + "B1"},
                                       {"section", tree.ids["S1"], "B" + dash + "B2" + dash + "S1"},
                                       {"section", tree.ids["S2"], "B" + dash + "B2" + dash + "Untitled Section"},
                                       {"chapter", tree.ids["C"], "C"}}));

    const NodeRangeOrdinals ordinals = entities.getNodeRangeOrdinals(tree.book.id);
    QCOMPARE(ordinals.value(tree.ids["A"]), std::make_pair(0, 0));
    QCOMPARE(ordinals.value(tree.ids["S2"]), std::make_pair(3, 3));
    // A container spans its first to its last leaf: B covers B1, S1 and S2, so 1 to 3, and B2
    // covers the two sections, 2 to 3.
    QCOMPARE(ordinals.value(tree.ids["B"]), std::make_pair(1, 3));
    QCOMPARE(ordinals.value(tree.ids["B2"]), std::make_pair(2, 3));
    QCOMPARE(ordinals.value(tree.ids["C"]), std::make_pair(4, 4));
    QVERIFY(!ordinals.contains(tree.ids["contents"]));
    QVERIFY(!ordinals.contains(tree.book.id));
    // Five leaves and the containers B and B2. The contents page and the manuscript itself have no
    // entry.
    QCOMPARE(ordinals.size(), 7);
}

void TestEntityPresence::manuscriptIsTheOnlyLeaf_data() {
    QTest::addColumn<bool>("withContentsPage");
    QTest::newRow("no chapters") << false;
    QTest::newRow("only the contents page") << true;
}

void TestEntityPresence::manuscriptIsTheOnlyLeaf() {
    QFETCH(bool, withContentsPage);
    test::Book book;
    if (withContentsPage)
        book.chapter("Contents", 6, "front", "contents");
    EntityService entities(book.db);
    // Without any prose chapter the manuscript stands in as the single leaf. A lone contents page
    // makes no difference, as it doesn't count as prose.
    QCOMPARE(entities.listProseNodes(book.id), (QList<ProseLeaf>{{"manuscript", book.id, "Manuscript"}}));
    const NodeRangeOrdinals ordinals = entities.getNodeRangeOrdinals(book.id);
    QCOMPARE(ordinals.size(), 1);
    QCOMPARE(ordinals.value(book.id), std::make_pair(0, 0));
}

// An introduction counts from the first leaf of its node, an exit up to the last, and the node
// asked about is judged by its first leaf. With S1 at 2, B starts at 1 and is inactive. An exit at
// B reaches 3, so S2 is still inside and C at 4 is not. A node without an ordinal counts as
// active.
void TestEntityPresence::activeRange_data() {
    QTest::addColumn<QString>("intro");
    QTest::addColumn<QString>("exit");
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("active");
    QTest::newRow("intro S1, at B1") << "S1" << "" << "B1" << false;
    QTest::newRow("intro S1, at S1") << "S1" << "" << "S1" << true;
    QTest::newRow("intro S1, at S2") << "S1" << "" << "S2" << true;
    QTest::newRow("intro S1, at B judged by its first leaf") << "S1" << "" << "B" << false;
    QTest::newRow("exit B, at S2") << "" << "B" << "S2" << true;
    QTest::newRow("exit B, at C") << "" << "B" << "C" << false;
    QTest::newRow("intro B2 counts from its first leaf") << "B2" << "" << "S1" << true;
    QTest::newRow("unknown node") << "S1" << "" << "nowhere" << true;
    QTest::newRow("no node") << "S1" << "" << "" << true;
    QTest::newRow("no range") << "" << "" << "A" << true;
}

void TestEntityPresence::activeRange() {
    QFETCH(QString, intro);
    QFETCH(QString, exit);
    QFETCH(QString, node);
    QFETCH(bool, active);
    // The function runs once for each row; the tree is built the first time and only read
    // afterwards.
    static Tree tree;
    static const NodeRangeOrdinals ordinals = EntityService(tree.book.db).getNodeRangeOrdinals(tree.book.id);
    const EntityRecord e = entity("e", {"x"}, tree.ids.value(intro), tree.ids.value(exit));
    // A key the tree doesn't know is passed on as it is, which is how "nowhere" arrives as an
    // unknown node.
    QCOMPARE(EntityService::entityActiveAt(e, tree.ids.value(node, node), ordinals), active);
}

void TestEntityPresence::danglingEndIsUnbounded() {
    Tree tree;
    EntityService entities(tree.book.db);
    const EntityRecord e = entity("e", {"x"}, tree.ids["S1"]);
    QVERIFY(!entities.entityActiveAt(e, tree.ids["B1"], entities.getNodeRangeOrdinals(tree.book.id)));
    // The record keeps the id of the deleted section, so its introduction now points to nothing.
    tree.book.db.execute("DELETE FROM sections WHERE id = ?", {tree.ids["S1"]});
    // The ordinals must be read again, because the earlier ones would still list S1 and keep the
    // range bounded.
    const NodeRangeOrdinals after = entities.getNodeRangeOrdinals(tree.book.id);
    for (const char *node : {"A", "B1", "S2", "B"})
        QVERIFY2(entities.entityActiveAt(e, tree.ids[node], after), qPrintable(node));
}

// In ordinals, A to B1 is 0 to 1 and S1 to C is 2 to 4, which leaves them apart. Both ends are
// inclusive, so 0 to 2 and 2 to 4 share a leaf. An exit at B reaches 3, where S2 begins.
void TestEntityPresence::rangesOverlap_data() {
    QTest::addColumn<QString>("introA");
    QTest::addColumn<QString>("exitA");
    QTest::addColumn<QString>("introB");
    QTest::addColumn<QString>("exitB");
    QTest::addColumn<bool>("overlap");
    QTest::newRow("apart") << "A" << "B1" << "S1" << "C" << false;
    QTest::newRow("touching at one leaf") << "A" << "S1" << "S1" << "C" << true;
    QTest::newRow("container end reaches its last leaf") << "A" << "B" << "S2" << "" << true;
    QTest::newRow("no range overlaps all") << "" << "" << "C" << "C" << true;
    QTest::newRow("dangling end is open") << "A" << "gone" << "C" << "" << true;
}

void TestEntityPresence::rangesOverlap() {
    QFETCH(QString, introA);
    QFETCH(QString, exitA);
    QFETCH(QString, introB);
    QFETCH(QString, exitB);
    QFETCH(bool, overlap);
    static Tree tree;
    static const NodeRangeOrdinals ordinals = EntityService(tree.book.db).getNodeRangeOrdinals(tree.book.id);
    // Unknown keys pass through, so "gone" becomes an end that points to no node, while an empty
    // key stays an unset end.
    auto id = [&](const QString &key) { return tree.ids.value(key, key); };
    const EntityRecord a = entity("a", {"a"}, id(introA), id(exitA));
    const EntityRecord b = entity("b", {"b"}, id(introB), id(exitB));
    QCOMPARE(EntityService::entitiesRangesOverlap(a, b, ordinals), overlap);
    // Overlap must not depend on which entity is named first.
    QCOMPARE(EntityService::entitiesRangesOverlap(b, a, ordinals), overlap);
}

// A shared keyword is credited only if exactly one of its owners is active at the node. At B1 both
// are, so neither gets it; at A only "second" is, at S2 only "first". A keyword with a single
// owner is credited even outside the range, as "Vell" is at A.
void TestEntityPresence::attribution_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("toFirst");
    QTest::addColumn<bool>("toSecond");
    // "first" (active from B1 on) and "second" (active up to B1) share the
    // keyword "the captain"; "first" alone owns "Vell".
    QTest::newRow("shared, both active") << "B1" << "the captain waits" << false << false;
    QTest::newRow("shared, only second active") << "A" << "The Captain waits" << false << true;
    QTest::newRow("shared, only first active") << "S2" << "the  captain" << true << false;
    QTest::newRow("own keyword before the range") << "A" << "Vell, again" << true << false;
    QTest::newRow("no occurrence") << "S2" << "the captains" << false << false;
    QTest::newRow("empty text") << "S2" << "" << false << false;
}

void TestEntityPresence::attribution() {
    QFETCH(QString, node);
    QFETCH(QString, text);
    QFETCH(bool, toFirst);
    QFETCH(bool, toSecond);
    static Tree tree;
    static const NodeRangeOrdinals ordinals = EntityService(tree.book.db).getNodeRangeOrdinals(tree.book.id);
    const EntityRecord first = entity("first", {"Vell", "the captain"}, tree.ids["B1"]);
    const EntityRecord second = entity("second", {"The Captain"}, {}, tree.ids["B1"]);
    const QList<EntityRecord> all{first, second};
    const QHash<QString, EntityRecord> byId{{"first", first}, {"second", second}};
    const KeywordOwnerIndex owners = EntityService::buildKeywordOwnerIndex(all);
    // Owners are filed under the keyword in lower case without its blank, so "the captain" and
    // "The Captain" share one entry.
    QCOMPARE(owners.value("thecaptain"), QStringList({"first", "second"}));
    QCOMPARE(EntityService::matchAttributableAt(first, tree.ids[node], text, byId, ordinals, owners), toFirst);
    QCOMPARE(EntityService::matchAttributableAt(second, tree.ids[node], text, byId, ordinals, owners), toSecond);
}

void TestEntityPresence::namingInText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("named");
    // The longest match uses up its words: "Harbour Gate" names the first entity, and the "Gate"
    // inside it no longer counts for the second. A separate "gate" does.
    QTest::newRow("longer name wins") << "at the Harbour Gate" << QStringList{"harbour"};
    QTest::newRow("keyword alone") << "at the gate" << QStringList{"gate"};
    QTest::newRow("both apart") << "Harbour Gate, then a gate" << QStringList{"gate", "harbour"};
    // Slugs that the name and keyword patterns cannot see, so only the
    // token reading names the entity.
    QTest::newRow("token by name") << "<<mara_vell:name>>" << QStringList{"mara"};
    QTest::newRow("escaped token by keyword") << "&lt;&lt;VELL_:keyword1&gt;&gt;" << QStringList{"mara"};
    // The part after the colon must follow at once, and the underscore keeps the word patterns
    // from finding "Vell" here, so nothing is named.
    QTest::newRow("blank after colon names nothing") << "<<mara_vell: name>>" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestEntityPresence::namingInText() {
    QFETCH(QString, text);
    QFETCH(QStringList, named);
    const QList<EntityRecord> all{entity("harbour", {"harbour"}, {}, {}, "Harbour Gate"),
                                  entity("gate", {"Gate"}, {}, {}, "The Gatehouse"),
                                  entity("mara", {"Vell"}, {}, {}, "Mara Vell")};
    QStringList found = EntityService::matchedEntityIds(all, text).values();
    found.sort();
    QCOMPARE(found, named);
}

// Naming skips the pattern of a term whose leading word the text lacks; the
// shortcut must never hide a match the pattern finds.
void TestEntityPresence::namingAgreesWithThePattern_data() {
    // The table gives no expected result; the full pattern decides it. The rows are places where a
    // plain word lookup could differ from it: hyphens, characters such as the Kelvin sign that
    // equal a plain letter once case is ignored, combining marks, and words next to underscores or
    // punctuation.
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("text");
    QTest::newRow("hyphenated") << "Ann-Marie" << "and ann-marie left";
    QTest::newRow("hyphenated inside a word") << "Ann-Marie" << "Joann-Marie";
    QTest::newRow("kelvin sign") << "King" << "the \u212Aing rode";
    QTest::newRow("long s") << "Ross" << "Ro\u017F\u017F spoke";
    QTest::newRow("combining mark after") << "Ada" << "Ada\u0301 came";
    QTest::newRow("letter after") << "Ada" << "Ada\u00e9 came";
    QTest::newRow("two words over a line") << "Old Mill" << "the old\nmill";
    QTest::newRow("first word only") << "Old Mill" << "the old barn";
    QTest::newRow("punctuation end") << "Dr." << "Dr.Who";
    QTest::newRow("underscore joins") << "Ada" << "Ada_x";
    QTest::newRow("digits") << "R2" << "R2 beeped";
    QTest::newRow("non-ASCII start") << "\u00c9cole" << "\u00e9cole";
    QTest::newRow("non-ASCII after ASCII") << "Zo\u00eb" << "zo\u00eb said";
    QTest::newRow("beyond the basic plane after") << "Ada" << "Ada\U0001D49C";
    QTest::newRow("absent") << "Ada" << "Bea and Cleo";
}

void TestEntityPresence::namingAgreesWithThePattern() {
    QFETCH(QString, term);
    QFETCH(QString, text);
    const bool expected =
        unicodeRegex(EntityPresence::keywordPattern(term), QRegularExpression::CaseInsensitiveOption)
            .match(text)
            .hasMatch();
    // The term is the entity's only name and it has no keywords, so a match can come from nothing
    // else.
    const QList<EntityRecord> one{entity("e", {}, {}, {}, term)};
    QCOMPARE(EntityService::matchedEntityIds(one, text).contains("e"), expected);
}

// A guard against neighbouring letters applies only at an end that is itself a word character:
// "Dr." may run into "Who", but not follow an "X". Each blank in a keyword needs white space of
// its own, so two blanks don't match one space. A keyword of blanks alone matches nothing.
void TestEntityPresence::keywordPattern_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::newRow("blank matches a line break") << "north tower" << "North\nTower" << true;
    QTest::newRow("word guard") << "Ash" << "Ashen skies" << false;
    QTest::newRow("guard across scripts") << "Ash" << "\u00e9Ash" << false;
    QTest::newRow("trailing punctuation has no guard") << "Dr." << "Dr.Who" << true;
    QTest::newRow("leading guard still holds") << "Dr." << "XDr." << false;
    QTest::newRow("unicode case") << "\u00e9cole" << "\u00c9COLE" << true;
    QTest::newRow("blank keyword") << "  " << "anything" << false;
    // This character takes two UTF-16 units, so the pattern has to treat the pair as one
    // character.
    QTest::newRow("beyond the basic plane") << "\U0001D49C-gate" << "the \U0001D49C-GATE" << true;
    QTest::newRow("two blanks need two spaces") << "a  b" << "a b" << false;
}

void TestEntityPresence::keywordPattern() {
    QFETCH(QString, keyword);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QCOMPARE(EntityService::keywordsFoundInText({keyword}, text), found);
}

LARKSPAN_TEST_MAIN(TestEntityPresence)
#include "tst_entitypresence.moc"
