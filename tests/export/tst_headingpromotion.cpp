/*
 * Tests promoteHeadingParagraphs, which turns a paragraph made up of one bold span into a heading
 * whose level follows from the span's size relative to the body's font size. Two helpers build a
 * page with a 12pt body and such a paragraph, and the tables pair input with the exact HTML
 * expected. The other tests check that attributes survive and that a second run over the result
 * alters nothing.
 */
#include <QtTest>

#include "export/headingpromotion.h"
#include "support/testhome.h"

using namespace larkspan;

namespace {

QString body12(const QString &inner) {
    return QStringLiteral("<body style=\" font-family:'Sans'; font-size:12pt;\">") + inner + QStringLiteral("</body>");
}
// The default weight counts as bold; a row below passes 600 to show that a large size alone is not
// enough.
QString boldSpan(const QString &size, const QString &weight = QStringLiteral("700")) {
    return QStringLiteral("<p><span style=\" font-size:%1pt; font-weight:%2;\">Heading</span></p>").arg(size, weight);
}

} // namespace

class TestHeadingPromotion : public QObject {
    Q_OBJECT
private slots:
    void promotes_data();
    void promotes();
    void keepsStartTagAttributes();
    void secondPassChangesNothing_data();
    void secondPassChangesNothing();
};

void TestHeadingPromotion::promotes_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    const QString heading = QStringLiteral("<span style=\" font-size:%1pt; font-weight:700;\">Heading</span>");
    // Each template gets its own arg call before the parts are joined, because arg on the joined
    // string would put the level into the font size's %1 as well. The span itself stays inside the
    // heading.
    auto h = [&](int level, const QString &size) {
        return QStringLiteral("<h%1>").arg(level) + heading.arg(size) + QStringLiteral("</h%1>").arg(level);
    };
    // The level follows from the size divided by 12: 24 gives 2, 21 gives 1.75, 18 gives 1.5 and
    // 15 gives 1.25.
    QTest::newRow("12pt body, 24pt is h1") << body12(boldSpan("24")) << body12(h(1, "24"));
    QTest::newRow("21pt is h2") << body12(boldSpan("21")) << body12(h(2, "21"));
    QTest::newRow("18pt is h3") << body12(boldSpan("18")) << body12(h(3, "18"));
    QTest::newRow("15pt is h4") << body12(boldSpan("15")) << body12(h(4, "15"));
    QTest::newRow("14pt stays (1.17)") << body12(boldSpan("14")) << body12(boldSpan("14"));
    // Without a body tag the base is 11pt: 22 / 11 = 2 and, in the next row, 13.75 / 11 = 1.25,
    // the ratios of h1 and h4.
    QTest::newRow("no body: 22pt is h1 against 11") << boldSpan("22") << h(1, "22");
    QTest::newRow("no body: 13.75pt is h4") << boldSpan("13.75") << h(4, "13.75");
    // A ratio may miss its level by a little: 24.5 / 12 is about 0.04 above 2 and passes, 24.7 /
    // 12 is about 0.06 above and does not.
    QTest::newRow("24.5pt (2.04) is still h1") << body12(boldSpan("24.5")) << body12(h(1, "24.5"));
    QTest::newRow("24.7pt (2.06) is not") << body12(boldSpan("24.7")) << body12(boldSpan("24.7"));
    QTest::newRow("weight 600 is not a heading") << body12(boldSpan("24", "600")) << body12(boldSpan("24", "600"));
    QTest::newRow("title (3x) never") << body12(boldSpan("36")) << body12(boldSpan("36"));
    // Bold text at body size has to stay a paragraph, or plain emphasis would turn into headings.
    QTest::newRow("heading 5 (1x) never") << body12(boldSpan("12")) << body12(boldSpan("12"));
    const QString trailing =
        QStringLiteral("<p><span style=\" font-size:24pt; font-weight:700;\">Heading</span> and more</p>");
    QTest::newRow("text after the span") << body12(trailing) << body12(trailing);
    const QString pixels = QStringLiteral("<p><span style=\" font-size:32px; font-weight:700;\">Heading</span></p>");
    QTest::newRow("size not in points") << body12(pixels) << body12(pixels);
    QTest::newRow("no paragraph") << "<div>plain</div>" << "<div>plain</div>";
    QTest::newRow("empty") << "" << "";
}

void TestHeadingPromotion::promotes() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(promoteHeadingParagraphs(html), expected);
}

void TestHeadingPromotion::keepsStartTagAttributes() {
    // The capital P is matched as well, and only the tag name changes at both ends, so alignment
    // and margin carry over. The paragraphs on either side must not be drawn into the match.
    const QString html = body12(QStringLiteral(
        "<p>before</p><P align=\"center\" style=\" margin-top:12px;\"><span style=\" font-size:24pt; "
        "font-weight:700;\">Centred</span></P><p>after</p>"));
    QCOMPARE(promoteHeadingParagraphs(html),
             body12(QStringLiteral("<p>before</p><h1 align=\"center\" style=\" margin-top:12px;\"><span style=\" "
                                   "font-size:24pt; font-weight:700;\">Centred</span></h1><p>after</p>")));
}

void TestHeadingPromotion::secondPassChangesNothing_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    const QString h1 = QStringLiteral("<h1><span style=\" font-size:24pt; font-weight:700;\">Heading</span></h1>");
    const QString h3 = QStringLiteral("<h3><span style=\" font-size:18pt; font-weight:700;\">Heading</span></h3>");
    QTest::newRow("two headings and a paragraph")
        << body12(boldSpan("24") + boldSpan("18") + QStringLiteral("<p>x</p>")) << body12(h1 + h3 + "<p>x</p>");
    // A paragraph left open before a heading is no heading itself, neither
    // before the heading's promotion nor after it.
    const QString open = QStringLiteral("<p><span style=\" font-size:18pt; font-weight:700;\">Open");
    // The open span has 18pt, the ratio of an h3, and a closing span and paragraph do follow after
    // "tail". A search that ran on to them across the heading would promote the wrong paragraph.
    QTest::newRow("a paragraph left open before a heading")
        << body12(open + boldSpan("24") + QStringLiteral("<p>tail</span></p>"))
        << body12(open + h1 + QStringLiteral("<p>tail</span></p>"));
}

void TestHeadingPromotion::secondPassChangesNothing() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const QString once = promoteHeadingParagraphs(html);
    QCOMPARE(once, expected);
    // The second pass meets the same bold spans inside h tags and must neither wrap them again nor
    // change their level.
    QCOMPARE(promoteHeadingParagraphs(once), once);
}

LARKSPAN_TEST_MAIN(TestHeadingPromotion)
#include "tst_headingpromotion.moc"
