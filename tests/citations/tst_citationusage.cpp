/*
 * Checks how citations are found in stored manuscript texts, and how a single one is removed or
 * replaced by plain text. Tests that need a database build a Fixture, insert rows with direct SQL
 * and call CitationUsageService on the same handler. A scan yields occurrences with key,
 * breadcrumb and offset, while the editing calls address a token by node and zero-based index and
 * write the changed text back. Paragraph splitting and removal within one string are tested as
 * free functions, without a database.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

using namespace larkspan;

namespace {

// Members are initialised in the order of declaration and each needs those above it: the handler
// follows the home, the manuscript service takes the handler and its project folder, and id comes
// from that service. Reordering them would read members that are not yet constructed.
struct Fixture {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Usage"), QStringLiteral("A. Writer"));
    CitationUsageService usage{handler};

    // Inserts the row directly, so position, anchor and special type are stored just as given,
    // gaps and equal positions included. A default QVariant binds as NULL.
    QString chapter(const QString &title, const QString &content, int position, const QString &anchor = "normal",
                    const QVariant &special = QVariant()) {
        const QString cid = newUuid();
        handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                       "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        {cid, id, title, content, position, anchor, special});
        return cid;
    }
    QString scene(const QString &chapterId, const QString &content, int position) {
        const QString sid = newUuid();
        handler.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, content, position) VALUES (?, ?, ?, ?)"),
                        {sid, chapterId, content, position});
        return sid;
    }
    // The table name is put into the statement with arg(), since a placeholder can only stand for
    // a value. Reading through SQL shows what was really stored after an edit.
    QString content(const QString &table, const QString &nodeId) {
        return handler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {nodeId}).scalar().toString();
    }
};

// Keeps the order of the scan, so comparing the result checks reading order as well as labels.
QStringList breadcrumbs(const QList<CitationOccurrence> &list) {
    QStringList out;
    for (const auto &o : list)
        out << o.breadcrumb;
    return out;
}

} // namespace

class TestCitationUsage : public QObject {
    Q_OBJECT
private slots:
    void hasAnyLooksThroughEveryText_data();
    void hasAnyLooksThroughEveryText();
    void paragraphs_data();
    void paragraphs();
    void scanLabelsAndOffsets();
    void offsetsWithResolverAndRendering();
    void groupsByKey();
    void removeTidiesSpace_data();
    void removeTidiesSpace();
    void unlinkAndRemoveInNodes();
};

void TestCitationUsage::paragraphs_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("paragraphs");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("plain text") << "Old [[cite:a]] text" << QStringList{"Old [[cite:a]] text"};
    // The title is ignored along with its token, the entity is decoded, and inline tags vanish.
    // <br /> adds nothing, so "two" and "three" join. The empty <p> still gives an entry, which
    // keeps later paragraph numbers right.
    QTest::newRow("qt document")
        << "<!DOCTYPE HTML><html><head><title>x [[cite:t]]</title><style>p {}</style></head><body>"
           "<p style=\"margin:0\">One &amp; <span>two</span><br />three</p><p></p><h2>Head</h2></body></html>"
        << QStringList{"One & twothree", "", "Head"};
    // The <li> opens a paragraph that ends with no text when <p> starts, so it counts as an empty
    // one before "x".
    QTest::newRow("nested blocks") << "<li><p>x</p></li>" << QStringList{"", "x"};
    // Once there are block tags, text outside them is dropped. Content without any tags counts as
    // one paragraph, as in the "plain text" row.
    QTest::newRow("text outside blocks ignored") << "loose<div>in</div>after" << QStringList{"in"};
    QTest::newRow("unclosed") << "<p>a<p>b" << QStringList{"a", "b"};
    QTest::newRow("quoted gt in attribute") << "<p title=\"a>b\">x</p>" << QStringList{"x"};
}

void TestCitationUsage::paragraphs() {
    QFETCH(QString, content);
    QFETCH(QStringList, paragraphs);
    QCOMPARE(citationParagraphs(content), paragraphs);
}

void TestCitationUsage::hasAnyLooksThroughEveryText_data() {
    QTest::addColumn<QString>("markup"); // of a text after several without tokens
    QTest::addColumn<bool>("inSection");
    QTest::addColumn<bool>("cites");
    QTest::newRow("none") << "<p>Rain on the quay.</p>" << false << false;
    QTest::newRow("a token") << "<p>As [[cite:smith|p. 4]] says.</p>" << false << true;
    // These letters take more than one byte in UTF-8, so byte and character positions differ by
    // the time the token is reached.
    QTest::newRow("after other letters") << "<p>Fj\u00f6rd, caf\u00e9 \u2014 [[cite:smith]]</p>" << false << true;
    QTest::newRow("single brackets") << "<p>[a] [b] [[</p>" << false << false;
    QTest::newRow("brackets that are no token") << "<p>[[not a citation]]</p>" << false << false;
    // The bracket is the last character, so the search has nothing behind it to look at.
    QTest::newRow("a bracket at the end") << "<p>x</p>[" << false << false;
    QTest::newRow("a token at the very end") << "[x] [[cite:smith]]" << false << true;
    QTest::newRow("a token in a section") << "<p>[[cite:smith]]</p>" << true << true;
    QTest::newRow("none in a section") << "<p>[smith]</p>" << true << false;
}

// Whether a book cites anything: read from every stored text, whatever
// comes before the token in it.
void TestCitationUsage::hasAnyLooksThroughEveryText() {
    QFETCH(QString, markup);
    QFETCH(bool, inSection);
    QFETCH(bool, cites);
    Fixture f;
    // The chapter and the first five scenes hold single brackets but no token, so a positive
    // answer can only come from the text under test.
    const QString chapter = f.chapter(QStringLiteral("One"), QStringLiteral("<p>[Aside]</p>"), 1);
    for (int i = 0; i < 5; ++i)
        f.scene(chapter, QStringLiteral("<p>[Aside] and [more] of it.</p>"), i);
    // In section rows this scene stays empty and the markup goes into a section below it, so only
    // a search that reaches sections can find it.
    const QString last = f.scene(chapter, inSection ? QString() : markup, 9);
    if (inSection)
        f.handler.execute(QStringLiteral("INSERT INTO sections (id, scene_id, content, position) VALUES (?, ?, ?, 1)"),
                          {newUuid(), last, markup});
    QCOMPARE(f.usage.hasAny(f.id), cites);
}

void TestCitationUsage::scanLabelsAndOffsets() {
    Fixture f;
    f.chapter("  Foreword ", "<p>[[cite:fw]]</p>", 1, "front", "foreword");
    // Shares position 1 with the foreword but is expected last, so the anchor orders chapters
    // before the position does. With no title its label is just "Chap".
    f.chapter("", "<p>[[cite:back]]</p>", 1, "back", "appendix");
    // Positions 5 and 9 become Chap 1 and Chap 2: the number counts normal chapters and is not the
    // stored position.
    const QString one = f.chapter("First", "<p>[[cite:ignored]]</p>", 5);
    f.scene(one, "<p>none</p>", 1);
    f.scene(one, "<p>a</p><p>b</p><p>Smith said [[cite:a;b|p. 2]] and then [[cite-sec:orig|read]].</p>", 2);
    f.chapter("Second", "<p>[[cite:c]]</p>", 9);

    const QList<CitationOccurrence> found = f.usage.scan(f.id);
    // The paragraph with two tokens adds the character offset to its labels. "Smith said " has 11
    // characters; the first token is 17 long and " and then " 10, so the second starts at 11 + 17
    // + 10 = 38.
    QCOMPARE(breadcrumbs(found), (QStringList{"Foreword, Para 1", "Chap 1, Scene 2, Para 3, Char 11",
                                              "Chap 1, Scene 2, Para 3, Char 38", "Chap 2, Para 1", "Chap, Para 1"}));
    const CitationOccurrence &multi = found[1];
    // A token with several keys gives one occurrence under its first key. The others still count
    // in usedKeys().
    QCOMPARE(multi.key, QStringLiteral("a"));
    QCOMPARE(multi.kind, QStringLiteral("cite"));
    QCOMPARE(multi.locator, std::optional<QString>("p. 2"));
    QVERIFY(multi.nodeType == NodeType::SCENE);
    // Paragraphs are counted from 1, occurrences from 0.
    QCOMPARE(multi.paragraphIndex, 3);
    QCOMPARE(multi.occurrenceIndex, 0);
    QCOMPARE(multi.rawToken, QStringLiteral("[[cite:a;b|p. 2]]"));
    QCOMPARE(found[2].key, QStringLiteral("read"));
    QCOMPARE(found[2].occurrenceIndex, 1);
    // The chapter with scenes counts for the key set but is no leaf.
    QVERIFY(f.usage.usedKeys(f.id).contains("ignored"));
    QCOMPARE(f.usage.usedKeys(f.id), (QSet<QString>{"fw", "back", "ignored", "a", "b", "read", "c"}));
}

void TestCitationUsage::offsetsWithResolverAndRendering() {
    Fixture f;
    f.chapter("C", "<p>Smith said &lt;&lt;hero:name&gt;&gt; [[cite:x]] then [[cite:x]]</p>", 1);
    const MergeResolver resolver = [](const QString &text) {
        QString out = text;
        return out.replace(QStringLiteral("<<hero:name>>"), QStringLiteral("Anna"));
    };
    QList<CitationOccurrence> found = f.usage.scan(f.id, std::nullopt, std::nullopt, resolver);
    // "Smith said " is 11 characters, "Anna" 4 and the space 1, which makes 16. With no entries
    // given, the token counts as its 10 written characters, followed by " then " with 6.
    QCOMPARE(found[0].charOffset, 16);
    QCOMPARE(found[1].charOffset, 16 + 10 + 6);

    const EntriesByKey entries = {{"x", {{"author", {{{"family", "Li"}}}}, {"issued", {{"date-parts", {{2001}}}}}}}};
    found = f.usage.scan(f.id, entries, QStringLiteral("mla"));
    // Without a resolver the merge token counts as written; the first
    // citation counts as its rendered text "(Li 2001)".
    QCOMPARE(found[0].charOffset, 25);
    QCOMPARE(found[1].charOffset, 25 + 9 + 6);

    // An exception from the resolver must not escape the scan. The text then counts as written: 11
    // + 13 + 1 = 25.
    const MergeResolver failing = [](const QString &) -> QString { throw InvalidState(QStringLiteral("no")); };
    QCOMPARE(f.usage.scan(f.id, std::nullopt, std::nullopt, failing)[0].charOffset, 25);
}

void TestCitationUsage::groupsByKey() {
    Fixture f;
    f.chapter("C", "<p>[[cite:b]] [[cite:a]]</p><p>[[cite:b|4]]</p>", 1);
    const auto groups = f.usage.occurrencesByKey(f.id);
    QCOMPARE(groups.size(), 2);
    // Groups follow the first appearance of their key and not the alphabet, so "b" comes before
    // "a".
    QCOMPARE(groups[0].first, QStringLiteral("b"));
    QCOMPARE(groups[0].second.size(), 2);
    QCOMPARE(groups[0].second[1].breadcrumb, QStringLiteral("Chap 1, Para 2"));
    QCOMPARE(groups[1].first, QStringLiteral("a"));
}

void TestCitationUsage::removeTidiesSpace_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected");
    // Taking out the token alone would leave two spaces, so one of them goes too. Before a full
    // stop or at either end of the paragraph no space remains.
    QTest::newRow("between words") << "<p>one [[cite:a]] two</p>" << 0 << "<p>one two</p>";
    QTest::newRow("before full stop") << "<p>word [[cite:a]].</p>" << 0 << "<p>word.</p>";
    QTest::newRow("opens paragraph") << "<p>[[cite:a]] Then</p>" << 0 << "<p>Then</p>";
    QTest::newRow("ends paragraph") << "<p>End [[cite:a]]</p>" << 0 << "<p>End</p>";
    QTest::newRow("second of two") << "<p>[[cite:a]] x [[cite:b]]</p>" << 1 << "<p>[[cite:a]] x</p>";
    QTest::newRow("whole text") << "[[cite:a]]" << 0 << "";
    // An index outside the range, above or below, returns the content unchanged.
    QTest::newRow("index beyond") << "<p>[[cite:a]]</p>" << 1 << "<p>[[cite:a]]</p>";
    QTest::newRow("negative index") << "<p>[[cite:a]]</p>" << -1 << "<p>[[cite:a]]</p>";
}

void TestCitationUsage::removeTidiesSpace() {
    QFETCH(QString, content);
    QFETCH(int, index);
    QFETCH(QString, expected);
    QCOMPARE(removeOccurrenceInContent(content, index), expected);
}

void TestCitationUsage::unlinkAndRemoveInNodes() {
    Fixture f;
    const QString cid = f.chapter("C", "<p>As [[cite:firm|3]] and [[cite:gone]] say.</p>", 1);
    const EntriesByKey entries = {{"firm", {{"author", {{{"literal", "Smith & Sons"}}}}}}};
    QVERIFY(f.usage.unlinkOccurrence(NodeRef{NodeType::CHAPTER, cid}, 0, "chicago", entries));
    // The rendering is escaped for HTML, so "&" is stored as "&amp;". The entry has no date and
    // therefore shows "n.d.".
    QCOMPARE(f.content("chapters", cid), QStringLiteral("<p>As (Smith &amp; Sons n.d., 3) and [[cite:gone]] say.</p>"));
    // A token whose source is gone simply disappears.
    QVERIFY(f.usage.unlinkOccurrence(NodeRef{NodeType::CHAPTER, cid}, 0, "chicago", entries));
    QCOMPARE(f.content("chapters", cid), QStringLiteral("<p>As (Smith &amp; Sons n.d., 3) and  say.</p>"));
    QVERIFY(!f.usage.unlinkOccurrence(NodeRef{NodeType::CHAPTER, cid}, 0, "chicago", entries));

    const QString sid = f.scene(cid, "<p>one [[cite:a]] two</p>", 1);
    // The calls that must fail come first: an index that is too high, a node type without text of
    // its own, and a scene id passed as a section. The token has to survive them for the last call
    // to succeed.
    QVERIFY(!f.usage.removeOccurrence(NodeRef{NodeType::SCENE, sid}, 3));
    QVERIFY(!f.usage.removeOccurrence(NodeRef{NodeType::MANUSCRIPT, f.id}, 0));
    QVERIFY(!f.usage.removeOccurrence(NodeRef{NodeType::SECTION, sid}, 0));
    QVERIFY(f.usage.removeOccurrence(NodeRef{NodeType::SCENE, sid}, 0));
    QCOMPARE(f.content("scenes", sid), QStringLiteral("<p>one two</p>"));
}

LARKSPAN_TEST_MAIN(TestCitationUsage)
#include "tst_citationusage.moc"
