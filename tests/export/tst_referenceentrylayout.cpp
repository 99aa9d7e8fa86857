/*
 * Checks how the HTML of a bibliography entry, with its CSL display blocks, is laid out for
 * different outputs. Two table-driven tests pass fixed entry strings to the layout functions, one
 * for XHTML and one for page paragraphs. The last test covers the step before: it runs the
 * citation engine on a generated style and checks that text output joins the blocks with spaces,
 * while HTML output still carries blocks for the layout functions to work on.
 */
#include <QtTest>

#include "csl/cslengine.h"
#include "export/referenceentrylayout.h"

using namespace larkspan;

namespace {

// A style whose entry shows its parts in the display blocks CSL knows.
QByteArray displayStyle(const QString &display) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">\n"
                          "  <info><title>Display</title><id>display</id></info>\n"
                          "  <citation><layout><text variable=\"title\"/></layout></citation>\n"
                          "  <bibliography><layout>\n"
                          "    <group display=\"%1\"><names variable=\"author\"><name/></names></group>\n"
                          "    <text variable=\"title\" display=\"%2\"/>\n"
                          "  </layout></bibliography>\n"
                          "</style>\n")
        .arg(display, display == QLatin1String("left-margin") ? QStringLiteral("right-inline") : display)
        .toUtf8();
}

} // namespace

class TestReferenceEntryLayout : public QObject {
    Q_OBJECT
private slots:
    void xhtmlBlocks_data();
    void xhtmlBlocks();
    void pageParagraphs_data();
    void pageParagraphs();
    void textEntriesSetBlocksApart_data();
    void textEntriesSetBlocksApart();
};

void TestReferenceEntryLayout::xhtmlBlocks_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("block");
    QTest::newRow("plain entry") << "B. Brown, <i>Lights</i>." << "<p>B. Brown, <i>Lights</i>.</p>";
    // With no deeper blocks the two divs become spans in a single paragraph, as a p element can't
    // contain a div. A space is put between them so that "[1]" and "B. Brown" don't run together.
    QTest::newRow("margin and entry") << "<div class=\"csl-left-margin\">[1]</div><div class=\"csl-right-inline\">B. "
                                         "Brown, <i>Lights</i>.</div>"
                                      << "<p class=\"csl-entry\"><span class=\"csl-left-margin\">[1]</span> <span "
                                         "class=\"csl-right-inline\">B. Brown, <i>Lights</i>.</span></p>";
    // A block within the entry rules out a p element, so the wrapper becomes a div and the inner
    // block stays as it is.
    QTest::newRow("block inside an entry")
        << "Brown<div class=\"csl-block\">Lights</div>"
        << "<div class=\"csl-entry\">Brown<div class=\"csl-block\">Lights</div></div>";
    // A block nested one level down also forces the div form, here for the margin and the text
    // alike. The space between the two is still added.
    QTest::newRow("indent nested in the text of a margin entry")
        << "<div class=\"csl-left-margin\">1.</div><div class=\"csl-right-inline\">Brown<div "
           "class=\"csl-indent\">Lights</div></div>"
        << "<div class=\"csl-entry\"><div class=\"csl-left-margin\">1.</div> <div class=\"csl-right-inline\">Brown<div "
           "class=\"csl-indent\">Lights</div></div></div>";
}

void TestReferenceEntryLayout::xhtmlBlocks() {
    QFETCH(QString, entry);
    QFETCH(QString, block);
    QCOMPARE(ReferenceEntryLayout::xhtmlBlock(entry), block);
}

void TestReferenceEntryLayout::pageParagraphs_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("paragraphs");
    QTest::newRow("plain entry") << "Brown, <i>Lights</i>." << "<p>Brown, <i>Lights</i>.</p>";
    QTest::newRow("margin and entry")
        << "<div class=\"csl-left-margin\">[1]</div><div class=\"csl-right-inline\">B. Brown.</div>"
        << "<p style=\"H\">[1]|B. Brown.</p>";
    // Text ahead of the first block gets a paragraph of its own. A plain block carries no style,
    // and an indented one takes the indent style.
    QTest::newRow("blocks become paragraphs")
        << "Brown<div class=\"csl-block\">Lights</div><div class=\"csl-indent\">Leith</div>"
        << "<p>Brown</p><p>Lights</p><p style=\"I\">Leith</p>";
    // A block nested in the entry's text doesn't start a new paragraph, since the margin and its
    // text share one. A space takes its place, giving "Brown Lights" and not "BrownLights".
    QTest::newRow("a block inside the entry's text is set apart")
        << "<div class=\"csl-left-margin\">1.</div><div class=\"csl-right-inline\">Brown<div "
           "class=\"csl-block\">Lights</div></div>"
        << "<p style=\"H\">1.|Brown Lights</p>";
}

void TestReferenceEntryLayout::pageParagraphs() {
    QFETCH(QString, entry);
    QFETCH(QString, paragraphs);
    // The arguments after the entry are the separator between margin and text, the style for
    // entries with a margin and the style for indented blocks. Short stand-out strings make each
    // easy to spot in the expected markup.
    QCOMPARE(ReferenceEntryLayout::paragraphs(entry, QStringLiteral("|"), QStringLiteral("H"), QStringLiteral("I")),
             paragraphs);
}

void TestReferenceEntryLayout::textEntriesSetBlocksApart_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("block") << "block";
    QTest::newRow("indent") << "indent";
    QTest::newRow("left margin") << "left-margin";
}

void TestReferenceEntryLayout::textEntriesSetBlocksApart() {
    QFETCH(QString, display);
    CslEngine engine(displayStyle(display));
    engine.setItems({QJsonObject{{"id", "brown"},
                                 {"type", "book"},
                                 {"title", "Lights"},
                                 {"author", QJsonArray{QJsonObject{{"family", "Brown"}, {"given", "Bo"}}}}}});
    // The id has to match the one in the item above, which supplies the data for the entry.
    engine.registerItems({QStringLiteral("brown")});
    // The style sets no delimiter or affix between author and title, so the space before "Lights"
    // can come only from the block boundary. The expected text is the same for all three display
    // values.
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList{QStringLiteral("Bo Brown Lights")});
    // The HTML keeps the blocks for each format to lay out.
    const QString html = engine.bibliographyEntries(CslFormat::Html).value(0);
    QVERIFY2(ReferenceEntryLayout::hasDisplayBlocks(html), qPrintable(html));
}

// Runs without a GUI application, which is enough because these tests handle only strings and
// JSON.
QTEST_GUILESS_MAIN(TestReferenceEntryLayout)
#include "tst_referenceentrylayout.moc"
