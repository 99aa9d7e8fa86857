#include "gui/editor/grammarhighlighter.h"
#include "support/testhome.h"

#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace larkspan;

namespace {

GrammarIssue issue(const QString &match, int offset = -1, const QString &key = {}, const QStringList &suggestions = {}) {
    GrammarIssue out;
    out.matchText = match;
    out.offset = offset;
    out.length = int(match.size());
    out.paraKey = key;
    out.suggestions = suggestions;
    return out;
}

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
};

void TestGrammarHighlighter::enablingFiresOnceAndDisabledShowsNothing() {
    QTextEdit editor;
    editor.setPlainText("the other");
    GrammarHighlighter highlighter(&editor);
    int fired = 0;
    highlighter.setRefreshCallback([&] { ++fired; });
    highlighter.setIssues({issue("the")});
    QCOMPARE(fired, 0);
    QVERIFY(highlighter.selections().isEmpty());
    highlighter.setEnabled(true);
    highlighter.setEnabled(true);
    QCOMPARE(fired, 1);
    QCOMPARE(placed(highlighter), QStringList({"0+3", "5+3"})); // "the" inside "other" too
    const QTextEdit::ExtraSelection first = highlighter.selections().first();
    QCOMPARE(first.format.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    QCOMPARE(first.format.underlineColor(), QColor("green"));
    highlighter.setIssues({issue(QString())});
    QVERIFY(highlighter.entries().isEmpty()); // no match text, not kept
    highlighter.setEnabled(false);
    fired = 0;
    highlighter.setIssues({});
    highlighter.clearIssues();
    QCOMPARE(fired, 0);
}

void TestGrammarHighlighter::placing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<GrammarIssue>>("issues");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("key picks the block") << "Alpha teh\nBravo teh"
                                         << QList<GrammarIssue>{issue("teh", 6, "Bravo teh")} << QStringList({"16+3"});
    QTest::newRow("short block matches the key's start")
        << "Bra\nBravo x" << QList<GrammarIssue>{issue("Bra", 0, "Bravo x")} << QStringList({"0+3", "4+3"});
    QTest::newRow("curly quotes and dashes") << QStringLiteral("He said \u201Cno\u201D \u2014 twice")
                                             << QList<GrammarIssue>{issue("\"no\" - twice", 8, "He said")}
                                             << QStringList({"8+12"});
    QTest::newRow("an ellipsis before the hit") << QStringLiteral("Wait\u2026 teh end")
                                                << QList<GrammarIssue>{issue("teh", 8, "Wait... teh end")}
                                                << QStringList();
    QTest::newRow("text that no longer matches") << "Alpha tea" << QList<GrammarIssue>{issue("teh", 6, "Alpha")}
                                                 << QStringList();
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
    highlighter.setIssues({issue("teh two", 4, "one", {"the two"}), issue("teh", -1, {}, {"the"})});
    const QTextBlock first = editor.document()->firstBlock();
    GrammarHighlighter::Hit hit = highlighter.matchAt(first, 5);
    QCOMPARE(hit.matchText, QStringLiteral("teh two"));
    QCOMPARE(hit.position, 4);
    hit = highlighter.matchAt(first.next(), 1);
    QCOMPARE(hit.matchText, QStringLiteral("teh"));
    QCOMPARE(hit.position, 12);
    QCOMPARE(highlighter.matchAt(first, 0).position, -1);
    fired = 0;
    highlighter.removeMatch("teh");
    QCOMPARE(fired, 1);
    QCOMPARE(highlighter.entries().size(), 1);
    highlighter.removeMatch("nothing");
    QCOMPARE(fired, 1);
}

LARKSPAN_TEST_MAIN(TestGrammarHighlighter)
#include "tst_grammarhighlighter.moc"
