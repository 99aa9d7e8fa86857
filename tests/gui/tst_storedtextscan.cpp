/*
 * Checks the quick scans of stored markup against what Qt's rich text engine makes of the same
 * markup. Each test runs over a table of rows: the scan's answer is compared with the row first,
 * and then, for headings and mentions, the markup is loaded into a QTextDocument and searched with
 * the NavigationCommands helpers. The agreement is one-sided: a scan may say yes where the
 * document shows nothing, but a no has to be borne out by the loaded text.
 */
#include "gui/shell/storedtextscan.h"
#include "gui/shell/navigationcommands.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

// The quick looks at stored markup that let the heading and mention walks
// pass nodes unloaded. Each "no" must hold for what the editor would show:
// the cases are checked against a document made from the same markup.
class TestStoredTextScan : public QObject {
    Q_OBJECT
private slots:
    void roughTextKeepsTheWordsTheEditorShows_data();
    void roughTextKeepsTheWordsTheEditorShows();
    void headings_data();
    void headings();
    void mentions_data();
    void mentions();
};

void TestStoredTextScan::roughTextKeepsTheWordsTheEditorShows_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("words");
    QTest::newRow("runs join") << "<p>Zeb<b>ul</b><i>on</i> came</p>" << "Zebulon came";
    QTest::newRow("blocks part") << "<p>end</p><p>start</p>" << "end start";
    QTest::newRow("line break") << "<p>one<br />two</p>" << "one two";
    QTest::newRow("entities") << "<p>Tom &amp; Jerry &lt;b&gt; caf&#233; caf&eacute;</p>" << "Tom & Jerry <b> café café";
    // Style rules and the title are text between tags too, yet the editor shows neither, so the
    // head must add no words.
    QTest::newRow("head left out")
        << "<html><head><style>p { color: red; }</style><title>Named</title></head><body><p>Text</p></body></html>"
        << "Text";
    // The comment holds a paragraph tag of its own. Read as a tag it would part the letters, so
    // the expected "ab" proves the comment is skipped whole.
    QTest::newRow("comment left out") << "<p>a<!-- hidden <p> -->b</p>" << "ab";
    // A closing bracket inside a quoted attribute does not end the tag. If it did, the rest of the
    // title would stand before "word".
    QTest::newRow("quoted bracket") << "<p title=\"a>b\">word</p>" << "word";
    // Content without tags goes through the same scan, and a bare ampersand that starts no entity
    // stays as it is.
    QTest::newRow("plain text") << "first line\nsecond & third" << "first line second & third";
}

void TestStoredTextScan::roughTextKeepsTheWordsTheEditorShows() {
    QFETCH(QString, markup);
    QFETCH(QString, words);
    // simplified() trims the ends and folds each run of blanks to one space, so the rows pin where
    // words part, not which character parts them.
    QCOMPARE(StoredTextScan::roughText(markup).simplified(), words);
}

void TestStoredTextScan::headings_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("mayHold");
    // The body states 11 points, the same size the scan is given as normal, so this size alone
    // must not count as a heading.
    const QString body = QStringLiteral("<html><body style=\" font-size:11pt;\">%1</body></html>");
    QTest::newRow("plain") << body.arg("<p>Harbour</p>") << false;
    QTest::newRow("body size only") << body.arg("<p><span style=\" font-style:italic;\">Harbour</span></p>") << false;
    // 13 points is larger than the body's 11 and still no heading, while 14 below is one, so the
    // limit for this body size lies between them.
    QTest::newRow("small run") << body.arg("<p><span style=\" font-size:13pt;\">Harbour</span></p>") << false;
    QTest::newRow("heading tag") << body.arg("<h3>Harbour</h3>") << true;
    QTest::newRow("large run") << body.arg("<p><span style=\" font-size:14pt;\">Harbour</span></p>") << true;
    QTest::newRow("pixels") << body.arg("<p><span style=\" font-size:24px;\">Harbour</span></p>") << true;
    // A size that cannot be compared with the body's gets a yes, because a wrong yes costs only a
    // load and a wrong no would hide a heading.
    QTest::newRow("unreadable size") << body.arg("<p><span style=\" font-size:large;\">Harbour</span></p>") << true;
    QTest::newRow("font tag") << body.arg("<p><font size=\"6\">Harbour</font></p>") << true;
}

void TestStoredTextScan::headings() {
    QFETCH(QString, markup);
    QFETCH(bool, mayHold);
    QCOMPARE(StoredTextScan::mayHoldHeading(markup, 11), mayHold);
    if (!mayHold) {
        // What the walk would find in the loaded node agrees.
        QTextDocument document;
        // Text with no size of its own has to stand at the 11 points the scan was told, or the two
        // would judge different sizes.
        QFont font = document.defaultFont();
        font.setPointSizeF(11);
        document.setDefaultFont(font);
        document.setHtml(markup);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            QVERIFY(!NavigationCommands::isHeadingBlock(block));
    }
}

void TestStoredTextScan::mentions_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("mayHold");
    QTest::newRow("none") << "<p>Rain on the quay.</p>" << false;
    // "Annabel" begins with "Anna", but a term counts only as a whole word.
    QTest::newRow("inside a longer word") << "<p>Annabel waved.</p>" << false;
    QTest::newRow("in the head only") << "<html><head><title>Anna</title></head><body><p>Rain.</p></body></html>"
                                      << false;
    QTest::newRow("plain") << "<p>Anna waved.</p>" << true;
    QTest::newRow("other case") << "<p>ANNA waved.</p>" << true;
    // The tags fall inside the word, so the scan has to join "An" and "na" before it looks for the
    // term.
    QTest::newRow("cut by formatting") << "<p>An<b>na</b> waved.</p>" << true;
    // A paragraph end between the two words of a term counts like the space in it.
    QTest::newRow("two words over two lines") << "<p>Rain on Zebulon</p><p>Quarrington</p>" << true;
    // The reference &#65; is the letter A, so it must be decoded before the search.
    QTest::newRow("written as a reference") << "<p>&#65;nna waved.</p>" << true;
    // The resolved view would show the token's value.
    QTest::newRow("merge token") << "<p>&lt;&lt;hero&gt;&gt; waved.</p>" << true;
    // Neither term stands in this text; the token alone is enough for a yes.
    QTest::newRow("citation token") << "<p>As [[cite: lee2020]] says.</p>" << true;
}

void TestStoredTextScan::mentions() {
    QFETCH(QString, markup);
    QFETCH(bool, mayHold);
    const QStringList terms{QStringLiteral("Anna"), QStringLiteral("Zebulon Quarrington")};
    QCOMPARE(StoredTextScan::mayHoldMention(markup, terms), mayHold);
    QTextDocument document;
    document.setHtml(markup);
    const bool shown = !NavigationCommands::findEntityMentions(document.toPlainText(), terms).isEmpty();
    // A mention the editor would show is never passed over.
    if (shown)
        QVERIFY(mayHold);
}

QTEST_MAIN(TestStoredTextScan)
#include "tst_storedtextscan.moc"
