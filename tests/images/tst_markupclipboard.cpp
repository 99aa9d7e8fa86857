/*
 * Checks that chip colours are taken out of HTML style attributes while other styling survives. An
 * attribute is rewritten when one of the chip background values occurs in it; one without them
 * comes back character for character. The colour lists are pinned first because the rows below
 * spell the same values out.
 */
#include "support/testhome.h"
#include "utils/markupclipboard.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

class TestMarkupClipboard : public QObject {
    Q_OBJECT
private slots:
    void constants();
    void stripChipStyling_data();
    void stripChipStyling();
};

void TestMarkupClipboard::constants() {
    QCOMPARE(LK_MARKUP_MIME, QStringLiteral("application/x-larkspan-markup"));
    QCOMPARE(chipBackgrounds(), QStringList({"#dbeafe", "#1d4d6a"}));
    QCOMPARE(chipForegrounds(), QStringList({"#ffffff"}));
}

void TestMarkupClipboard::stripChipStyling_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("light chip keeps only its weight")
        << "<span style=\" font-weight:700; background-color:#dbeafe; color:#ffffff;\">Ann</span>"
        << "<span style=\"font-weight:700;\">Ann</span>";
    QTest::newRow("chip background in capitals")
        << "<span style=\"background-color:#DBEAFE;\">x</span>" << "<span style=\"\">x</span>";
    // The text colour is a chip foreground, but without a chip background it counts as the
    // author's own, and even the double blank stays.
    QTest::newRow("author's note colour untouched")
        << "<span style=\" background-color:#fff3b0;  color:#ffffff;\">note</span>"
        << "<span style=\" background-color:#fff3b0;  color:#ffffff;\">note</span>";
    QTest::newRow("chip value only as text colour: re-spaced, nothing lost")
        << "<span style=\"  color : #1d4d6a ;font-style:italic\">x</span>"
        << "<span style=\"color:#1d4d6a; font-style:italic;\">x</span>";
    QTest::newRow("dark chip loses both colours")
        << "<span style=\"color:#ffffff;background-color:#1d4d6a\">x</span>" << "<span style=\"\">x</span>";
    QTest::newRow("single quotes never touched")
        << "<span style='background-color:#dbeafe;'>x</span>" << "<span style='background-color:#dbeafe;'>x</span>";
    // Names match in any case, while a declaration that is kept retains its own spelling, as
    // Font-Weight shows.
    QTest::newRow("each attribute on its own")
        << "<p style=\"margin-top:0px;\"><span STYLE = \"Background-Color:#dbeafe; Font-Weight:600\">a</span></p>"
        << "<p style=\"margin-top:0px;\"><span style=\"Font-Weight:600;\">a</span></p>";
    QTest::newRow("text outside a style attribute")
        << "<p>background-color:#dbeafe;</p>" << "<p>background-color:#dbeafe;</p>";
}

void TestMarkupClipboard::stripChipStyling() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    // The qualifier is needed: inside the class the plain name finds the test slot.
    QCOMPARE(larkspan::stripChipStyling(html), expected);
}

LARKSPAN_TEST_MAIN(TestMarkupClipboard)
#include "tst_markupclipboard.moc"
