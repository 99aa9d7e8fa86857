/*
 * Checks the display side of the research library, largely through tables of inputs and expected
 * texts with a short comparing body. Palettes are reached in two ways, by theme name and through
 * the theme applied to the application, and the style sheet built from a palette is searched as
 * plain text. The card test sends its own enter and leave events and waits for the animated shadow
 * to arrive. The applied theme is shared by the whole process, so cleanup() sets it back to light
 * after each row.
 */
#include "gui/common/themeservice.h"
#include "gui/research/liftablecard.h"
#include "gui/research/researchlook.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

// The research library's look: glyphs, the three palettes and the style
// sheet made of them, the display formatters and the lifting card.
class TestResearchLook : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    // Runs after every row, including those that never called setUpWindowFixture(), so the
    // teardown has to cope with a fixture that was not set up.
    void cleanup() {
        applyTheme(*qApp, Theme::LIGHT);
        tearDownWindowFixture();
    }

    void kindAndDocumentGlyphs_data();
    void kindAndDocumentGlyphs();
    void palettes_data();
    void palettes();
    void theWindowsThemeChoosesThePalette_data();
    void theWindowsThemeChoosesThePalette();
    void styleSheetCarriesEveryRuleInPaletteColours();
    void byteSizes_data();
    void byteSizes();
    void orientations_data();
    void orientations();
    void friendlyTexts_data();
    void friendlyTexts();
    void cardLiftsAndSinks();
};

// The functions under test are called right here while the table is built; the body only compares
// two finished strings. A crash in one of them would therefore show up in this function and not in
// the named row.
void TestResearchLook::kindAndDocumentGlyphs_data() {
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder") << ResearchLook::kindPrefix("folder") << "\U0001F4C1";
    // The expected text is the bare code point, without the U+FE0F that would ask for the coloured
    // emoji form.
    QTest::newRow("image, no variation selector") << ResearchLook::kindPrefix("image") << "\U0001F5BC";
    QTest::newRow("quotation") << ResearchLook::kindPrefix("quotation") << "\U0001F4AC";
    QTest::newRow("unknown kind") << ResearchLook::kindPrefix("video") << "?";
    QTest::newRow("PDF in capitals") << ResearchLook::documentGlyphForMime("Application/PDF") << "\U0001F4D5";
    QTest::newRow("EPUB") << ResearchLook::documentGlyphForMime("application/epub+zip") << "\U0001F4D6";
    QTest::newRow("CSV") << ResearchLook::documentGlyphForMime("text/csv") << "\U0001F4C8";
    QTest::newRow("no type") << ResearchLook::documentGlyphForMime("") << "\U0001F4CE";
    // Types without a glyph of their own share one fallback, as this row and the one above show.
    QTest::newRow("zip") << ResearchLook::documentGlyphForMime("application/zip") << "\U0001F4CE";
}

void TestResearchLook::kindAndDocumentGlyphs() {
    QFETCH(QString, glyph);
    QFETCH(QString, expected);
    QCOMPARE(glyph, expected);
}

void TestResearchLook::palettes_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("canvas");
    QTest::addColumn<QString>("surfaceWhite");
    QTest::addColumn<QString>("textMuted");
    QTest::newRow("light") << "light" << "#F5E6C8" << "white" << "#6E5238";
    // Theme names are matched without regard to case.
    QTest::newRow("Dark, any case") << "Dark" << "#2b2b2b" << "#3a3a3a" << "#a8a8a8";
    QTest::newRow("high contrast") << "high_contrast" << "#000000" << "#000000" << "#cccccc";
    // A colour-vision theme has no research palette of its own and takes the light values.
    QTest::newRow("a colour-vision theme is light") << "deuteranopia" << "#F5E6C8" << "white" << "#6E5238";
    QTest::newRow("no name") << "" << "#F5E6C8" << "white" << "#6E5238";
}

void TestResearchLook::palettes() {
    QFETCH(QString, theme);
    QFETCH(QString, canvas);
    QFETCH(QString, surfaceWhite);
    QFETCH(QString, textMuted);
    const ResearchPalette palette = ResearchLook::researchPalette(theme);
    QCOMPARE(palette.size(), 21);
    // The palette's own keys are expected in ascending order, so the declared list is sorted
    // before the two are compared. Equality catches a missing key as well as a surplus one.
    QStringList keys = ResearchLook::paletteKeys();
    keys.sort();
    QCOMPARE(QStringList(palette.keys()), keys);
    QCOMPARE(palette.value("canvas"), canvas);
    QCOMPARE(palette.value("surface_white"), surfaceWhite);
    QCOMPARE(palette.value("text_muted"), textMuted);
}

void TestResearchLook::theWindowsThemeChoosesThePalette_data() {
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("canvas");
    QTest::newRow("light") << int(Theme::LIGHT) << "#F5E6C8";
    QTest::newRow("dark") << int(Theme::DARK) << "#2b2b2b";
    QTest::newRow("high contrast") << int(Theme::HIGH_CONTRAST) << "#000000";
    QTest::newRow("protanopia reads as light") << int(Theme::PROTANOPIA) << "#F5E6C8";
}

// Unlike palettes(), no theme name is passed: getPalette() has to find the active theme by itself,
// with a window on screen and the theme applied to the application. The second check follows the
// same colour into the finished sheet.
void TestResearchLook::theWindowsThemeChoosesThePalette() {
    QFETCH(int, theme);
    QFETCH(QString, canvas);
    setUpWindowFixture();
    QVERIFY(showWindow());
    applyTheme(*qApp, Theme(theme));
    const ResearchPalette palette = ResearchLook::getPalette();
    QCOMPARE(palette.value("canvas"), canvas);
    QVERIFY(ResearchLook::researchQss(palette).contains("QWidget#researchArchival { background: " + canvas));
}

void TestResearchLook::styleSheetCarriesEveryRuleInPaletteColours() {
    const QString sheet = ResearchLook::researchQss(ResearchLook::researchPalette("dark"));
    QVERIFY(!sheet.contains('{' + QString("canvas") + '}'));
    // A slot in the template is a lower-case key directly between braces, such as {canvas}.
    // Ordinary rule bodies have spaces, colons and semicolons inside their braces, so they don't
    // match the pattern.
    QVERIFY2(!sheet.contains(QRegularExpression("\\{[a-z_]+\\}")), "a colour key was left unfilled");
    const QStringList names = {"researchArchival",      "researchContainer",   "researchDrawerInterior",
                               "researchCoverCard",     "researchCoverCardWhite", "researchFolderTab",
                               "researchLeafTitle",     "researchImageMount",  "researchLinkUrl",
                               "researchBindingsList"};
    // Starting at -1 lets a rule stand at offset 0 and still makes a missing name fail, because
    // indexOf then returns -1, which is not greater.
    qsizetype last = -1;
    for (const QString &name : names) {
        // The trailing space keeps "researchCoverCard" from matching inside
        // "researchCoverCardWhite". Each hit must lie beyond the one before, so the list above
        // also fixes the order of the rules, which matters in a style sheet where later rules of
        // equal weight win.
        const qsizetype at = sheet.indexOf('#' + name + ' ');
        QVERIFY2(at > last, qPrintable(name));
        last = at;
    }
    // The bracket follows the name directly here, so the search with a trailing space in the loop
    // above cannot find this rule.
    QVERIFY(sheet.contains("QFrame#researchImageMount[dragActive=\"true\"] { background: #404040; border: 2px dashed "
                           "#8a8a8a; }"));
    QVERIFY(sheet.contains("QFrame#researchCoverCardWhite { background: #3a3a3a; border: 1px solid #5a5a5a;"));
    // The light sheet keeps the table's own spelling of its colours.
    QVERIFY(ResearchLook::researchQss(ResearchLook::researchPalette("light"))
                .contains("QWidget#researchLeafPage { background: white; }"));
}

void TestResearchLook::byteSizes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "\u2014";
    // Zero and negative sizes both count as unknown and show a dash.
    QTest::newRow("negative") << qint64(-5) << "\u2014";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.0 KB";
    QTest::newRow("1536") << qint64(1536) << "1.5 KB";
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB, and 1023.999 rounds to 1024.0. From 1048576 on the unit is MB,
    // with two decimals instead of one.
    QTest::newRow("1,048,575") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1,048,576") << qint64(1048576) << "1.00 MB";
}

void TestResearchLook::byteSizes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(ResearchLook::formatByteSize(bytes), text);
}

void TestResearchLook::orientations_data() {
    // The dimensions are variants so that a row can pass a missing one as an invalid QVariant,
    // which a plain int could not express.
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<QString>("text");
    QTest::newRow("landscape") << QVariant(800) << QVariant(600) << "Landscape";
    QTest::newRow("portrait") << QVariant(600) << QVariant(800) << "Portrait";
    QTest::newRow("square") << QVariant(5) << QVariant(5) << "Square";
    // A zero side is treated like a missing one, otherwise 0 by 600 would be called portrait.
    QTest::newRow("zero width") << QVariant(0) << QVariant(600) << "\u2014";
    QTest::newRow("missing height") << QVariant(800) << QVariant() << "\u2014";
}

void TestResearchLook::orientations() {
    QFETCH(QVariant, width);
    QFETCH(QVariant, height);
    QFETCH(QString, text);
    QCOMPARE(ResearchLook::orientationFrom(width, height), text);
}

void TestResearchLook::friendlyTexts_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("PNG in capitals") << ResearchLook::friendlyMime("IMAGE/PNG") << "PNG";
    QTest::newRow("jpg") << ResearchLook::friendlyMime("image/jpg") << "JPEG";
    QTest::newRow("other type unchanged") << ResearchLook::friendlyMime("image/tiff") << "image/tiff";
    QTest::newRow("no type") << ResearchLook::friendlyMime("") << "\u2014";
    // The day is read in the offset the stamp itself carries. Converted to local time, 23:30 UTC
    // would become 5 July on a machine an hour east of it, and the test would depend on where it
    // runs.
    QTest::newRow("own offset, not local time")
        << ResearchLook::friendlyDatetime("2026-07-04T23:30:00+00:00") << "04 Jul 2026";
    QTest::newRow("microseconds") << ResearchLook::friendlyDatetime("2026-07-24T10:15:30.123456+00:00")
                                  << "24 Jul 2026";
    // In UTC this moment is already 09:30 on 1 January 2027, so the row fails if the stamp is
    // normalised to UTC before its date is taken.
    QTest::newRow("a far offset keeps its own day")
        << ResearchLook::friendlyDatetime("2026-12-31T23:30:00-10:00") << "31 Dec 2026";
    QTest::newRow("trailing Z") << ResearchLook::friendlyDatetime("2026-01-02T03:04:05Z") << "02 Jan 2026";
    // Text that cannot be parsed is shown unchanged instead of being replaced by a dash.
    QTest::newRow("not a timestamp") << ResearchLook::friendlyDatetime("last Tuesday") << "last Tuesday";
    QTest::newRow("empty") << ResearchLook::friendlyDatetime("") << "\u2014";
}

void TestResearchLook::friendlyTexts() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

// At rest the shadow has offset 2 and blur 6; lifted, it has 6 and 16. The test lifts the card,
// turns it round halfway through sinking, and then lets it come fully to rest.
void TestResearchLook::cardLiftsAndSinks() {
    LiftableCard card;
    card.resize(120, 80);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QGraphicsDropShadowEffect *shadow = card.shadow();
    QCOMPARE(shadow->color(), QColor(0, 0, 0, 60));
    QCOMPARE(shadow->xOffset(), 0.0);
    QCOMPARE(shadow->yOffset(), 2.0);
    QCOMPARE(shadow->blurRadius(), 6.0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), card.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&card, &enter);
    // The event only starts the animation, so the value is polled while the event loop runs. Two
    // seconds leave ample room for a movement of 150 ms.
    QTRY_COMPARE_WITH_TIMEOUT(shadow->yOffset(), 6.0, 2000);
    QCOMPARE(shadow->blurRadius(), 16.0);
    // Coming back while it sinks starts from where the shadow is, not from rest.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    // Waits just until the shadow has begun to sink, so that the next enter event catches it on
    // the way down.
    QTRY_VERIFY_WITH_TIMEOUT(shadow->yOffset() < 6.0, 2000);
    // No event loop runs between this reading and the next sendEvent, so the animation cannot move
    // the shadow on and the value is exactly what the new lift should start from.
    const qreal sunkTo = shadow->yOffset();
    QApplication::sendEvent(&card, &enter);
    const QList<QPropertyAnimation *> animations = card.findChildren<QPropertyAnimation *>();
    // One animation moves the offset and the other the blur. Finding exactly two after three
    // events shows that they are reused and not added to on each hover.
    QCOMPARE(animations.size(), 2);
    for (QPropertyAnimation *animation : animations) {
        QCOMPARE(animation->duration(), 150);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutQuad);
        if (animation->propertyName() == "yOffset")
            QCOMPARE(animation->startValue().toReal(), sunkTo);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shadow->yOffset(), 6.0, 2000);
    QApplication::sendEvent(&card, &leave);
    QTRY_COMPARE_WITH_TIMEOUT(shadow->yOffset(), 2.0, 2000);
    QCOMPARE(shadow->blurRadius(), 6.0);
}

LARKSPAN_TEST_MAIN(TestResearchLook)
#include "tst_researchlook.moc"
