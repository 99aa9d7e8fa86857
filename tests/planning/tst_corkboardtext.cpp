/*
 * Checks, from tables of input and expected output, how stored markup is turned into plain text,
 * counted in words and cut to an excerpt, and how card sizes follow the zoom. Counting and
 * stripping are tied together: each counted sample is also stripped and split, and both ways must
 * give the same number. No widget is needed, as everything under test is a static function of its
 * arguments.
 */
#include "gui/planning/corkboardmetrics.h"
#include "services/planning/corkboardtext.h"

#include "support/testhome.h"

#include <QtTest>

using namespace larkspan;

// The text the cards and collections read out of stored markup, and the
// card sizes at every zoom step.
class TestCorkboardText : public QObject {
    Q_OBJECT
private slots:
    void stripHtml_data();
    void stripHtml();
    void wordCount_data();
    void wordCount();
    void excerpt_data();
    void excerpt();
    void zoomMetrics_data();
    void zoomMetrics();
    void zoomClampAndLabel_data();
    void zoomClampAndLabel();
};

void TestCorkboardText::stripHtml_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "" << "";
    // Each tag turns into a blank, then runs of blanks shrink to one and the ends are trimmed.
    QTest::newRow("tags become blanks") << "<p>One</p><p>two</p>" << "One two";
    QTest::newRow("entity kept") << "<p>salt&amp;pepper</p>" << "salt&amp;pepper";
    QTest::newRow("style block dropped across lines")
        << "<html><head><STYLE type=\"text/css\">\np { color: red; }\n</Style></head><body>Hi</body></html>" << "Hi";
    // The whole block goes without leaving a blank, unlike a single tag, so a and b join up.
    QTest::newRow("script block dropped") << "a<script>var x = '<b>';</script>b" << "ab";
    // With no closing tag there is no block to drop. Only the tag itself goes, and the text after
    // it survives.
    QTest::newRow("unclosed style is a tag") << "<style>a b" << "a b";
    // The tag reaches from the first opening angle to the next closing one and takes "2 and" with
    // it, which leaves 1 and here.
    QTest::newRow("angle to the next close is a tag") << "1 < 2 and <> here" << "1 here";
    QTest::newRow("unclosed angle stays") << "a < b" << "a < b";
    // A tag needs at least one character between its angles, so an empty pair stays as text.
    QTest::newRow("empty angles stay") << "c <> d" << "c <> d";
    QTest::newRow("unicode white space collapses") << QString::fromUtf8("a\u00a0\u2028 b\n\tc ") << "a b c";
    QTest::newRow("tag across lines") << "x<a\nhref='y'>z</a>" << "x z";
}

void TestCorkboardText::stripHtml() {
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(CorkboardText::stripHtml(html), text);
}

void TestCorkboardText::wordCount_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("words");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("only tags") << "<p><br /></p>" << 0;
    QTest::newRow("every tag is a blank") << "<p>un<b>break</b>able</p>" << 3;
    QTest::newRow("two paragraphs") << "<p>One</p><p>two</p>" << 2;
    QTest::newRow("entity is a word") << "<p>salt &amp; pepper</p>" << 3;
    QTest::newRow("joined by an entity") << "<p>salt&amp;pepper</p>" << 1;
    QTest::newRow("style words not counted") << "<style>a b c</style><p>d e</p>" << 2;
    QTest::newRow("no-break space separates") << QString::fromUtf8("one\u00a0two") << 2;
    // Each of these letters takes two UTF-16 units. The two stand together and count as one word,
    // with x as the second.
    QTest::newRow("astral letters") << QString::fromUtf8("\U0001D49C\U0001D49E x") << 2;
}

void TestCorkboardText::wordCount() {
    QFETCH(QString, html);
    QFETCH(int, words);
    QCOMPARE(CorkboardText::wordCount(html), qsizetype(words));
    // Counting without building the text agrees with splitting the text.
    const QString text = CorkboardText::stripHtml(html);
    // Splitting an empty string gives one empty part, which would count as 1, so empty text is
    // taken as 0 beforehand.
    QCOMPARE(qsizetype(text.isEmpty() ? 0 : text.split(u' ').size()), qsizetype(words));
}

void TestCorkboardText::excerpt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QString spaced;
    while (spaced.size() < 200)
        spaced += QStringLiteral("word ");
    spaced.truncate(200);
    const QString solid(200, u'x');
    // The first 150 characters end in a blank at index 149, so the cut falls there: thirty whole
    // words, then the ellipsis.
    QTest::newRow("spaced 200 at 150") << spaced << 150 << spaced.left(spaced.left(150).lastIndexOf(u' ')) + u'\u2026';
    // With no blank to cut at, the text is cut at the limit itself. The ellipsis comes on top,
    // which makes 151 characters.
    QTest::newRow("solid 200 at 150") << solid << 150 << solid.left(150) + u'\u2026';
    QTest::newRow("exactly 150") << QString(150, u'y') << 150 << QString(150, u'y');
    QTest::newRow("trimmed first") << "  short  " << 150 << "short";
    // The first 12 characters end in the g of gamma. The last blank before it is at index 10, so
    // the unfinished word is dropped.
    QTest::newRow("small limit") << "alpha beta gamma" << 12 << QString::fromUtf8("alpha beta\u2026");
}

void TestCorkboardText::excerpt() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(CorkboardText::excerpt(text, limit), expected);
}

// The rows scale from the one at 100%. Pixel sizes and excerpt lengths drop the fraction: 150
// times 1.25 is 187.5 and gives 187. Point sizes round halves to the even number: a detail text of
// 10 gives 12 at 125% and 18 at 175%. At 50% lower limits take over, so the card is 120 wide and
// not 110.
void TestCorkboardText::zoomMetrics_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QList<int>>("metrics");
    // width, strip, margin, spacing, excerpt, title, body, meta, detail title, detail text, detail meta
    QTest::newRow("50") << 0.5 << "50%" << QList<int>{120, 4, 4, 2, 75, 6, 5, 5, 7, 6, 6};
    QTest::newRow("75") << 0.75 << "75%" << QList<int>{165, 5, 6, 3, 112, 7, 6, 5, 8, 8, 6};
    QTest::newRow("100") << 1.0 << "100%" << QList<int>{220, 7, 8, 4, 150, 9, 8, 7, 11, 10, 8};
    QTest::newRow("125") << 1.25 << "125%" << QList<int>{275, 8, 10, 5, 187, 11, 10, 9, 14, 12, 10};
    QTest::newRow("150") << 1.5 << "150%" << QList<int>{330, 10, 12, 6, 225, 14, 12, 10, 16, 15, 12};
    QTest::newRow("175") << 1.75 << "175%" << QList<int>{385, 12, 14, 7, 262, 16, 14, 12, 19, 18, 14};
    QTest::newRow("200") << 2.0 << "200%" << QList<int>{440, 14, 16, 8, 300, 18, 16, 14, 22, 20, 16};
}

void TestCorkboardText::zoomMetrics() {
    QFETCH(double, zoom);
    QFETCH(QString, label);
    QFETCH(QList<int>, metrics);
    const CorkboardMetrics m = CorkboardMetrics::forZoom(zoom);
    // Has to keep the column order given in the data function, since the two lists are compared by
    // position.
    const QList<int> actual{m.cardWidth,    m.stripHeight, m.bodyMargin,    m.bodySpacing,
                            m.excerptLimit, m.titlePt,     m.excerptPt,     m.metaPt,
                            m.detailTitlePt, m.detailTextPt, m.detailMetaPt};
    QCOMPARE(actual, metrics);
    QCOMPARE(CorkboardMetrics::zoomLabel(zoom), label);
}

// The zoom is held between 0.5 and 2.0 and rounded to two decimals, and the label is made from the
// result, so a stored 9.0 reads as 200%.
void TestCorkboardText::zoomClampAndLabel_data() {
    QTest::addColumn<double>("stored");
    QTest::addColumn<double>("applied");
    QTest::addColumn<QString>("label");
    QTest::newRow("in range") << 1.1 << 1.1 << "110%";
    QTest::newRow("rounded to two decimals") << 1.234 << 1.23 << "123%";
    QTest::newRow("below") << 0.1 << 0.5 << "50%";
    QTest::newRow("above") << 9.0 << 2.0 << "200%";
}

void TestCorkboardText::zoomClampAndLabel() {
    QFETCH(double, stored);
    QFETCH(double, applied);
    QFETCH(QString, label);
    // QCOMPARE allows doubles a tiny relative difference, so the rounded 1.23 needn't match to the
    // last bit.
    QCOMPARE(CorkboardMetrics::clampZoom(stored), applied);
    QCOMPARE(CorkboardMetrics::zoomLabel(CorkboardMetrics::clampZoom(stored)), label);
}

LARKSPAN_TEST_MAIN(TestCorkboardText)
#include "tst_corkboardtext.moc"
