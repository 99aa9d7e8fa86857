/*
 * Checks how grammar issues become underlines in a QTextEdit and how a place in the text leads
 * back to its issue. Most tests hand-build issues, give them to an enabled highlighter and compare
 * the resulting selections as "start+length" strings. The last test runs the whole path instead: a
 * fake server reports a hit, the grammar service turns it into issues from the editor's HTML, the
 * highlighter underlines them, and the suggestion is written back through a cursor. Positions in
 * selections and hits count from the start of the document, while issue offsets and the column
 * given to matchAt count within a block.
 */
#include "database/dbhandler.h"
#include "gui/editor/grammarhighlighter.h"
#include "services/analysis/grammarservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/fakelanguagetool.h"
#include "support/testhome.h"

#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace larkspan;

namespace {

// Builds an issue whose length follows from the match text, so the two cannot disagree. The
// default offset of -1 stands for a hit without a place.
GrammarIssue issue(const QString &match, int offset = -1, const QString &key = {}, const QStringList &suggestions = {}) {
    GrammarIssue out;
    out.matchText = match;
    out.offset = offset;
    out.length = int(match.size());
    out.paraKey = key;
    out.suggestions = suggestions;
    return out;
}

// Turns each selection into "start+length" in document positions, so a failed comparison prints
// readable places: "16+3" covers positions 16 to 18.
QStringList placed(const GrammarHighlighter &highlighter) {
    QStringList out;
    for (const QTextEdit::ExtraSelection &selection : highlighter.selections())
        out << QStringLiteral("%1+%2").arg(selection.cursor.selectionStart()).arg(selection.cursor.selectionEnd() -
                                                                                    selection.cursor.selectionStart());
    return out;
}

} // namespace

class TestGrammarHighlighter : public QObject {
    Q_OBJECT
private slots:
    void enablingFiresOnceAndDisabledShowsNothing();
    void placing_data();
    void placing();
    void matchAtGivesTheFirstEntryAndRemoveMatchDropsEveryCopy();
    void underlinesOnlyTheHit_data();
    void underlinesOnlyTheHit();
};

void TestGrammarHighlighter::enablingFiresOnceAndDisabledShowsNothing() {
    QTextEdit editor;
    editor.setPlainText("the other");
    GrammarHighlighter highlighter(&editor);
    int fired = 0;
    highlighter.setRefreshCallback([&] { ++fired; });
    // Issues set while disabled are kept but stay silent: no callback and no selection until the
    // highlighter is enabled, when the same issue shows up as "0+3".
    highlighter.setIssues({issue("the", 0, "the other")});
    QCOMPARE(fired, 0);
    QVERIFY(highlighter.selections().isEmpty());
    highlighter.setEnabled(true);
    // The second call changes nothing and so must not fire again; the count stays at 1.
    highlighter.setEnabled(true);
    QCOMPARE(fired, 1);
    QCOMPARE(placed(highlighter), QStringList({"0+3"}));
    const QTextEdit::ExtraSelection first = highlighter.selections().first();
    QCOMPARE(first.format.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    QCOMPARE(first.format.underlineColor(), QColor("green"));
    highlighter.setIssues({issue(QString())});
    QVERIFY(highlighter.entries().isEmpty()); // no match text, not kept
    highlighter.setEnabled(false);
    // Counted afresh, so that only the calls made after disabling matter: neither setting nor
    // clearing issues may fire then.
    fired = 0;
    highlighter.setIssues({});
    highlighter.clearIssues();
    QCOMPARE(fired, 0);
}

void TestGrammarHighlighter::placing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<GrammarIssue>>("issues");
    QTest::addColumn<QStringList>("expected");
    // Both blocks hold "teh" at column 6, and the key decides. The first block takes 9 characters
    // and its separator one, so the second starts at 10 and the hit lies at 10 + 6 = 16.
    QTest::newRow("key picks the block") << "Alpha teh\nBravo teh"
                                         << QList<GrammarIssue>{issue("teh", 6, "Bravo teh")} << QStringList({"16+3"});
    // "Bra" is the beginning of the key "Bravo x", so both blocks fit it and a single issue gives
    // two underlines, one at 0 and one at 4, where the second block starts.
    QTest::newRow("short block matches the key's start")
        << "Bra\nBravo x" << QList<GrammarIssue>{issue("Bra", 0, "Bravo x")} << QStringList({"0+3", "4+3"});
    // Straight quotes and a hyphen in the match stand for curly quotes and a dash in the text.
    // Each replaces one character by one, so offset 8 and length 12 still hold.
    QTest::newRow("curly quotes and dashes") << QStringLiteral("He said \u201Cno\u201D \u2014 twice")
                                             << QList<GrammarIssue>{issue("\"no\" - twice", 8, "He said")}
                                             << QStringList({"8+12"});
    // Here three dots stand for one character, so the offset is two too high: "teh" begins at 6 in
    // the block, and 8 falls on its "h". Nothing is underlined rather than the wrong letters.
    QTest::newRow("an ellipsis before the hit") << QStringLiteral("Wait\u2026 teh end")
                                                << QList<GrammarIssue>{issue("teh", 8, "Wait... teh end")}
                                                << QStringList();
    QTest::newRow("text that no longer matches") << "Alpha tea" << QList<GrammarIssue>{issue("teh", 6, "Alpha")}
                                                 << QStringList();
    // A hit the service could not place is not looked for by its letters.
    QTest::newRow("unplaced hit") << "the other" << QList<GrammarIssue>{issue("the")} << QStringList();
}

void TestGrammarHighlighter::placing() {
    QFETCH(QString, text);
    QFETCH(QList<GrammarIssue>, issues);
    QFETCH(QStringList, expected);
    QTextEdit editor;
    editor.setPlainText(text);
    GrammarHighlighter highlighter(&editor);
    highlighter.setEnabled(true);
    highlighter.setIssues(issues);
    QCOMPARE(placed(highlighter), expected);
}

void TestGrammarHighlighter::matchAtGivesTheFirstEntryAndRemoveMatchDropsEveryCopy() {
    QTextEdit editor;
    editor.setPlainText("one teh two\nteh again");
    GrammarHighlighter highlighter(&editor);
    highlighter.setEnabled(true);
    int fired = 0;
    highlighter.setRefreshCallback([&] { ++fired; });
    // The first two issues both start at column 4 of the first block and overlap, which makes
    // their order in the list matter. The last one has no offset.
    highlighter.setIssues({issue("teh two", 4, "one", {"the two"}), issue("teh", 4, "one", {"the"}),
                           issue("teh", 0, "teh again", {"the"}), issue("again", -1, {}, {"anew"})});
    const QTextBlock first = editor.document()->firstBlock();
    // Column 5 lies in "teh two" and in "teh"; the one listed first wins.
    GrammarHighlighter::Hit hit = highlighter.matchAt(first, 5);
    QCOMPARE(hit.matchText, QStringLiteral("teh two"));
    QCOMPARE(hit.position, 4);
    // The column counts within the block, the returned position within the document: the first
    // block has 11 characters, so the second starts at 12.
    hit = highlighter.matchAt(first.next(), 1);
    QCOMPARE(hit.matchText, QStringLiteral("teh"));
    QCOMPARE(hit.position, 12);
    QCOMPARE(highlighter.matchAt(first, 0).position, -1);
    QCOMPARE(highlighter.matchAt(first.next(), 5).position, -1); // unplaced: no suggestion offered
    fired = 0;
    // Two of the four entries go with one callback. "teh two" stays, because the whole match text
    // is compared and not a part of it.
    highlighter.removeMatch("teh");
    QCOMPARE(fired, 1);
    QCOMPARE(highlighter.entries().size(), 2);
    highlighter.removeMatch("nothing");
    QCOMPARE(fired, 1);
}

// The service's placing and the underlines together, over the HTML the
// inline check sends, as the markup view shows it.
void TestGrammarHighlighter::underlinesOnlyTheHit_data() {
    // The second column is the text in front of the wrong "a"; its length is the expected
    // position. In the first row that is 31, past the earlier, correct "a" before "cat".
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("before");
    QTest::newRow("merge token") << "<<Character:Anna>> feeds a cat a apple." << "<<Character:Anna>> feeds a cat ";
    QTest::newRow("citation token") << "As [[cite:smith2020]] says, a cat ate a apple." << "As [[cite:smith2020]] says, a cat ate ";
    QTest::newRow("image token") << "[[img:abc]]  A cat ate a apple." << "[[img:abc]]  A cat ate ";
    QTest::newRow("leading tab") << "\tSpaced, a cat ate a apple.\nNext line." << "\tSpaced, a cat ate ";
    // Both paragraphs hold "a apple", but the fake server reports just the first it finds, so one
    // underline is expected, at 10.
    QTest::newRow("leading spaces, second paragraph") << "   Spaced a apple.\n\n  Then a apple." << "   Spaced ";
}

void TestGrammarHighlighter::underlinesOnlyTheHit() {
    QFETCH(QString, plain);
    QFETCH(QString, before);
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    const QString id = manuscripts.createManuscript(QStringLiteral("Book"));
    SettingsService settings{handler};
    test::FakeLanguageTool server;
    server.setHits([](const QString &text) {
        QList<test::FakeLanguageTool::Hit> hits;
        const qsizetype at = text.indexOf(QStringLiteral("a apple"));
        if (at >= 0) {
            test::FakeLanguageTool::Hit a;
            a.offset = int(at);
            a.length = 1;
            a.ruleId = QStringLiteral("EN_A_VS_AN");
            a.replacements = {QStringLiteral("an")};
            hits.append(a);
        }
        return hits;
    });
    // The stored address leads the service to the fake server, so it has to be set before the
    // service is initialised.
    settings.setGlobal("grammar_languagetool_server_url", server.url().toStdString());
    GrammarService service(handler, id, "en_GB", &settings);
    QVERIFY(service.initialize());

    QTextEdit editor;
    editor.setPlainText(plain);
    const QList<GrammarIssue> issues = service.checkContent(editor.document()->toHtml());
    QVERIFY(!issues.isEmpty());
    GrammarHighlighter highlighter(&editor);
    highlighter.setEnabled(true);
    highlighter.setIssues(issues);
    QCOMPARE(placed(highlighter), QStringList({QStringLiteral("%1+1").arg(before.size())}));
    // The "a" of "cat" offers nothing; the hit itself offers "an" and rewrites only itself.
    const QTextBlock block = editor.document()->firstBlock();
    const int cat = int(block.text().indexOf(QStringLiteral("cat")));
    // The row with leading spaces has no "cat", so this check is skipped there.
    if (cat >= 0)
        QCOMPARE(highlighter.matchAt(block, cat + 1).position, -1);
    const GrammarHighlighter::Hit hit = highlighter.matchAt(block, int(before.size()));
    QCOMPARE(hit.position, int(before.size()));
    QCOMPARE(hit.suggestions, QStringList({QStringLiteral("an")}));
    QTextCursor cursor(editor.document());
    cursor.setPosition(hit.position);
    // Moving the cursor with KeepAnchor selects exactly the hit, and insertText then replaces that
    // selection.
    cursor.setPosition(hit.position + int(hit.matchText.size()), QTextCursor::KeepAnchor);
    cursor.insertText(hit.suggestions.first());
    QVERIFY(editor.toPlainText().startsWith(before + QStringLiteral("an apple")));
}

LARKSPAN_TEST_MAIN(TestGrammarHighlighter)
#include "tst_grammarhighlighter.moc"
