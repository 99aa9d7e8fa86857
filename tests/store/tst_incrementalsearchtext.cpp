/*
 * Checks that search text derived step by step from a changing document equals the text derived
 * from its whole markup at once. A document is built as one string, edited in place, and handed
 * after each edit to the same IncrementalSearchText object, whose answer must match
 * IndexHitCache::searchText on that string. The object is kept between edits because the markup it
 * saw before is what the next derivation can build on. Scripted edits cover chosen edge cases,
 * seeded random ones cover mixtures of them, and a last test bounds how much is derived anew for
 * one typed letter.
 */
#include "services/store/indexhitcache.h"
#include "services/store/incrementalsearchtext.h"
#include "support/testhome.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;

namespace {

// A document as the editor writes it: a head with its style block, then one
// paragraph a line.
QString editorDocument(const QStringList &paragraphs) {
    QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-size:12pt;\">\n");
    // Paragraphs go in unescaped, so a test can pass tags and references such as <b> or &amp; as
    // live markup.
    for (const QString &paragraph : paragraphs)
        html += QStringLiteral("<p style=\" margin-top:0px; -qt-block-indent:0;\">") + paragraph +
                QStringLiteral("</p>\n");
    return html + QStringLiteral("</body></html>");
}

// Steps through the eight words by three, so a line takes in all eight before its last four repeat
// the first four. The start moves by five per paragraph, which makes eight consecutive paragraphs
// differ; paragraph 8 reads like paragraph 0 again.
QStringList prose(int count) {
    static const QStringList words = {"oak", "river", "the", "lantern", "was", "lit", "&amp;", "<b>bold</b>"};
    QStringList paragraphs;
    for (int p = 0; p < count; ++p) {
        QStringList line;
        for (int w = 0; w < 12; ++w)
            line << words.at((p * 5 + w * 3) % words.size());
        paragraphs << line.join(QLatin1Char(' '));
    }
    return paragraphs;
}

} // namespace

class TestIncrementalSearchText : public QObject {
    Q_OBJECT
private slots:
    void editsDeriveAsTheWholeMarkup_data();
    void editsDeriveAsTheWholeMarkup();
    void randomEditsDeriveAsTheWholeMarkup();
    void aLetterTypedDerivesItsParagraphOnly();
};

void TestIncrementalSearchText::editsDeriveAsTheWholeMarkup_data() {
    // Successive changes of one document: each replaces the first occurrence
    // of `from` (after the body's start) with `to`.
    QTest::addColumn<QStringList>("paragraphs");
    // Entries of `from` and `to` pair up by position, so `to` needs at least as many as `from`.
    // Each `from` is looked up in the markup left by the steps before it.
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("to");
    const QStringList three = {"oak river", "the lantern", "was lit"};
    QTest::newRow("letters typed and deleted") << three << QStringList{"lantern", "lanternx", "lanternxy", "river"}
                                               << QStringList{"lanternx", "lanternxy", "lantern", "riv"};
    // The second step finds only the break typed in the first: the paragraphs of editorDocument
    // open with "<p style", which "</p>\n<p>" does not match. Joining leaves "thelantern".
    QTest::newRow("a paragraph split and joined")
        << three << QStringList{"the lantern", "</p>\n<p>"} << QStringList{"the</p>\n<p>lantern", ""};
    QTest::newRow("a reference completed across typing")
        << three << QStringList{"lantern", "&am", "&amp"} << QStringList{"&am", "&amp", "&amp;"};
    QTest::newRow("a reference whose end is typed in the next paragraph")
        << three << QStringList{"oak river", "was"} << QStringList{"oak &amp", ";was"};
    QTest::newRow("an open bracket closed two paragraphs later")
        << three << QStringList{"the lantern", "was lit"} << QStringList{"the < lantern", "was > lit"};
    QTest::newRow("an open bracket at a paragraph's end")
        << three << QStringList{"oak river", "was"} << QStringList{"oak river <", "w>as"};
    QTest::newRow("a line break before a paragraph's end")
        << three << QStringList{"oak river", "<br />"} << QStringList{"oak river<br />", "<br/>x"};
    QTest::newRow("an open bracket before a line break at a paragraph's end")
        << three << QStringList{"oak river", "the"} << QStringList{"oak < river<br />", "th>e"};
    QTest::newRow("an open bracket before a paragraph closed inside it")
        << three << QStringList{"oak river", "the"} << QStringList{"oak < river</div>", "th>e"};
    // The block first has no end, then gets one in a new paragraph, then has that end respelled
    // with a space, and at last loses its start while the end stays behind.
    QTest::newRow("a style block typed into the body and out again")
        << three << QStringList{"lantern", "<style>", "</style>", "<style>"}
        << QStringList{"lantern<style>", "<style></p>\n<p>x</style>", "</style >", ""};
    QTest::newRow("a script left open in the body")
        << three << QStringList{"the lantern", "was"} << QStringList{"the <script>lantern", "</script>was"};
    QTest::newRow("the head's style changed") << three << QStringList{"pre-wrap", "oak"}
                                              << QStringList{"normal", "oaks"};
    // The third step removes the two spaces after "oak river", the first pair in the body, not
    // those that replaced "the lantern".
    QTest::newRow("white space across paragraphs")
        << three << QStringList{"oak river", "the lantern", "  ", "was lit"}
        << QStringList{"oak river  ", "  ", "", " \t was lit "};
    QTest::newRow("empty paragraphs") << three << QStringList{"the lantern", "was lit", "oak river"}
                                      << QStringList{"", " ", ""};
    // The long s folds to a plain s when case is ignored, and the emoji takes two UTF-16 units in
    // a QString.
    QTest::newRow("a long s and a surrogate pair")
        << three << QStringList{"lantern", "la\u017Fntern", "lit"}
        << QStringList{"la\u017Fntern", "lantern", QStringLiteral("l") + QString::fromUcs4(U"\U0001F600") + "it"};
    QTest::newRow("an upper-case paragraph end") << three << QStringList{"</p>\n<p", "lantern"}
                                                 << QStringList{"</P>\n<p", "lanterns"};
    QTest::newRow("everything deleted") << three << QStringList{"oak river", "the lantern", "was lit"}
                                        << QStringList{"", "", ""};
}

void TestIncrementalSearchText::editsDeriveAsTheWholeMarkup() {
    QFETCH(QStringList, paragraphs);
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    QString markup = editorDocument(paragraphs);
    IncrementalSearchText incremental;
    QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
    // The head has a "</style>" of its own, so a search from the start would edit that one. The
    // offset is not renewed after a head edit: "normal" is two characters shorter than "pre-wrap",
    // which leaves it just inside the body tag, still before the first "oak".
    const qsizetype body = markup.indexOf(QStringLiteral("<body"));
    for (int step = 0; step < from.size(); ++step) {
        const qsizetype at = markup.indexOf(from[step], from[step] == QStringLiteral("pre-wrap") ? 0 : body);
        // Without a match the step would change nothing it was meant to, so the row fails here and
        // shows the text it sought.
        QVERIFY2(at >= 0, qPrintable(from[step]));
        markup.replace(at, from[step].size(), to[step]);
        QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
    }
}

void TestIncrementalSearchText::randomEditsDeriveAsTheWholeMarkup() {
    // Fragments that start or end what the derivation removes or decodes.
    const QStringList fragments = {"a",   "b",   " ",     "\n",     "\t",      "<",        ">",    "&",
                                   "amp", ";",   "#38",   "</p>\n", "<p>",     "</p>",     "<br>", "<b>",
                                   "</b>", "<style>", "</style>", "<head>", "\u00A0", "x y", "&lt;", "</div>"};
    // The fixed seed repeats the same edits on every run, so a failure can be reproduced.
    QRandomGenerator random(20261227);
    // Kept across rounds, so each round also begins with a jump from a much edited document back
    // to a fresh one.
    IncrementalSearchText incremental;
    for (int round = 0; round < 20; ++round) {
        QString markup = editorDocument(prose(8));
        const qsizetype body = markup.indexOf(QStringLiteral("<body"));
        QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
        for (int step = 0; step < 60; ++step) {
            const qsizetype at = body + random.bounded(markup.size() - body);
            // About one edit in four may also remove 0 to 11 characters, fewer near the end: with
            // 5 left, at most 4. The others only insert.
            const qsizetype removed = random.bounded(4) == 0 ? random.bounded(qMin<qsizetype>(12, markup.size() - at)) : 0;
            markup.replace(at, removed, fragments.at(random.bounded(fragments.size())));
            QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
        }
    }
}

void TestIncrementalSearchText::aLetterTypedDerivesItsParagraphOnly() {
    const QStringList paragraphs = prose(200);
    QString markup = editorDocument(paragraphs);
    IncrementalSearchText incremental;
    // The first call takes in the whole document, so that the calls measured below start from
    // known markup.
    incremental.searchText(markup);
    const qsizetype paragraph = markup.indexOf(paragraphs.at(100));
    for (int i = 0; i < 5; ++i) {
        // Three characters in is the end of the paragraph's first word, "was", so the letter lands
        // in plain text and not in a tag or reference.
        markup.insert(paragraph + 3, QLatin1Char('x'));
        QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
        // The paragraph has 71 characters, so the limit is 242, far less than the markup of 200
        // paragraphs.
        QVERIFY2(incremental.lastDerived() < 2 * paragraphs.at(100).size() + 100, qPrintable(QString::number(incremental.lastDerived())));
    }
    // The same markup again derives nothing.
    QCOMPARE(incremental.searchText(markup), IndexHitCache::searchText(markup));
    QCOMPARE(incremental.lastDerived(), 0);
}

LARKSPAN_TEST_MAIN(TestIncrementalSearchText)
#include "tst_incrementalsearchtext.moc"
