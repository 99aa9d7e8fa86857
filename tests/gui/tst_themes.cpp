/*
 * Pins the colours, style sheets and name lookups behind the application's themes. Many tests are
 * rows of a theme and its expected colours, checked against lookups that take the theme as an
 * argument. Others call applyTheme on the one QApplication and read back its palette, style and
 * sheet; the active theme is then worked out from the palette's window colour. As that application
 * is shared, cleanup empties the sheet and returns to the light theme after each run. The last
 * test draws a real menu and compares its pixels.
 */
#include "gui/common/themeservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QtTest>

using namespace larkspan;

class TestThemes : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void palettes_data();
    void palettes();
    void disabledGroupDimsOnlyTextRoles();
    void menuSheetText();
    void applyingTwiceKeepsOneSheetAfterTheCallersOwn();
    void applyingSwitchesStyleAndPalette();
    void resolveTheme_data();
    void resolveTheme();
    void labels();
    void detectionFromWindowColour_data();
    void detectionFromWindowColour();
    void accents_data();
    void accents();
    void unknownAccentRaises();
    void entityHighlights_data();
    void entityHighlights();
    void timelineCardColours_data();
    void timelineCardColours();
    void surfaceSheetsFollowTheAppliedTheme_data();
    void surfaceSheetsFollowTheAppliedTheme();
    void titleBarHookIsInertOffWindows();
    void disabledMenuEntriesLookDisabled_data();
    void disabledMenuEntriesLookDisabled();
};

namespace {

// The roles in the order of the palette table's rows.
const QList<QPalette::ColorRole> &tableRoles() {
    // The colour lists are matched to these twenty roles by position, so a role added or moved
    // here needs the same change in each list. Index 0 is Window, 5 is PlaceholderText and 9 is
    // Highlight.
    static const QList<QPalette::ColorRole> roles = {
        QPalette::Window,     QPalette::WindowText,      QPalette::Base,        QPalette::AlternateBase,
        QPalette::Text,       QPalette::PlaceholderText, QPalette::Button,      QPalette::ButtonText,
        QPalette::BrightText, QPalette::Highlight,       QPalette::HighlightedText, QPalette::Link,
        QPalette::LinkVisited, QPalette::ToolTipBase,    QPalette::ToolTipText, QPalette::Mid,
        QPalette::Dark,       QPalette::Shadow,          QPalette::Light,       QPalette::Midlight};
    return roles;
}

// One colour for each entry of tableRoles(), in the same order. It also serves as the base that
// lightWith() copies for the colour-blind themes.
const QStringList LIGHT = {"#f0f0f0", "#111111", "#ffffff", "#f7f7f7", "#111111", "#888888", "#e8e8e8",
                           "#111111", "#ffffff", "#2a6fd8", "#ffffff", "#1a5fc8", "#6a3eaa", "#ffffe1",
                           "#111111", "#bfbfbf", "#7a7a7a", "#5a5a5a", "#ffffff", "#dcdcdc"};

// The light column with the five rows the colour-blind themes replace.
QStringList lightWith(const QString &bright, const QString &highlight, const QString &highlighted,
                      const QString &link, const QString &visited) {
    // Works on a copy, so LIGHT keeps its own values. Indexes 8 to 12 are BrightText, Highlight,
    // HighlightedText, Link and LinkVisited in tableRoles(), and the other fifteen colours stay
    // those of the light theme.
    QStringList column = LIGHT;
    column[8] = bright;
    column[9] = highlight;
    column[10] = highlighted;
    column[11] = link;
    column[12] = visited;
    return column;
}

// What apply_theme installs for a theme on an empty application sheet.
QString installedSheet(const QString &placeholder) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // From Qt 6.5 on the menu sheet stands alone, so the same text is expected for each theme and
    // the colour passed in plays no part.
    Q_UNUSED(placeholder);
    return menuStyleSheet();
#else
    // Before Qt 6.5 one more rule follows the menu sheet and names the placeholder colour
    // outright. It has the same selector as the sheet's own rule for disabled entries, and of two
    // equal selectors the later one wins, so it must come last. The colour is entry 5 of the
    // theme's list, such as #888888 for dark.
    return menuStyleSheet() + "\n\nQMenu::item:disabled {\n    color: " + placeholder + ";\n}";
#endif
}

// The darkest grey level among the pixels of a band of the image.
int darkest(const QImage &image, const QRect &band) {
    // Starts at the lightest level, so a band without pixels gives 255. The loops do not clip the
    // band, so the caller has to keep it inside the image.
    int level = 255;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            level = qMin(level, qGray(image.pixel(x, y)));
    return level;
}

} // namespace

// QtTest calls this after each data row as well as after each plain test. The sheet is emptied
// first because applyTheme keeps rules it finds there, and a test's own rules would otherwise live
// on in the next one.
void TestThemes::cleanup() {
    qApp->setStyleSheet(QString());
    applyTheme(*qApp, Theme::LIGHT);
}

void TestThemes::palettes_data() {
    QTest::addColumn<Theme>("theme");
    QTest::addColumn<QStringList>("colours");
    QTest::newRow("light") << Theme::LIGHT << LIGHT;
    QTest::newRow("dark") << Theme::DARK
                          << QStringList{"#2b2b2b", "#e8e8e8", "#1e1e1e", "#262626", "#e8e8e8", "#888888", "#3a3a3a",
                                         "#e8e8e8", "#ffffff", "#4a90d9", "#ffffff", "#6ab0f0", "#b88ad6", "#3a3a3a",
                                         "#e8e8e8", "#525252", "#1a1a1a", "#0d0d0d", "#666666", "#3f3f3f"};
    QTest::newRow("high contrast") << Theme::HIGH_CONTRAST
                                   << QStringList{"#000000", "#ffffff", "#000000", "#1a1a1a", "#ffffff", "#cccccc",
                                                  "#000000", "#ffffff", "#ffff00", "#ffff00", "#000000", "#00ffff",
                                                  "#ff00ff", "#ffff00", "#000000", "#aaaaaa", "#666666", "#ffffff",
                                                  "#444444", "#222222"};
    // The three colour-blind themes differ from light in five roles only, so their rows list just
    // those, in the order bright text, highlight, highlighted text, link, visited link.
    QTest::newRow("deuteranopia") << Theme::DEUTERANOPIA
                                  << lightWith("#ff7700", "#0066cc", "#ffffff", "#003a99", "#cc6600");
    QTest::newRow("protanopia") << Theme::PROTANOPIA
                                << lightWith("#dd7700", "#005577", "#ffffff", "#004466", "#dd7700");
    QTest::newRow("tritanopia") << Theme::TRITANOPIA
                                << lightWith("#aa2222", "#aa2222", "#ffffff", "#aa2222", "#226622");
}

// Compares the built palette role by role with the row's list, then applies the theme and samples
// one role to see that the palette reached the application.
void TestThemes::palettes() {
    QFETCH(Theme, theme);
    QFETCH(QStringList, colours);
    const QPalette palette = buildPalette(theme);
    for (int i = 0; i < tableRoles().size(); ++i) {
        const QPalette::ColorRole role = tableRoles().at(i);
        const QString label = QString::number(int(role));
        QCOMPARE(palette.color(QPalette::Active, role).name(), colours.at(i));
        // The inactive group has to match the active one, so a window keeps its colours when it
        // loses focus.
        QCOMPARE(palette.color(QPalette::Inactive, role).name(), colours.at(i));
        // name() gives only red, green and blue, so a see-through colour would pass the
        // comparisons above; the alpha is checked by itself.
        QCOMPARE(palette.color(QPalette::Active, role).alpha(), 255);
    }
    applyTheme(*qApp, theme);
    // Index 9 is Highlight in tableRoles().
    QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Highlight).name(), colours.at(9));
}

// Disabled text keeps the hue of enabled text and is dimmed through its alpha, 140 of 255. Base
// and Highlight keep the colours of the active group, and Base stays opaque, so a disabled field
// does not let what lies behind it show through.
void TestThemes::disabledGroupDimsOnlyTextRoles() {
    const QPalette dark = buildPalette(Theme::DARK);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        const QColor disabled = dark.color(QPalette::Disabled, role);
        QCOMPARE(disabled.name(), QString("#e8e8e8"));
        QCOMPARE(disabled.alpha(), 140);
    }
    QCOMPARE(dark.color(QPalette::Disabled, QPalette::Base), QColor("#1e1e1e"));
    QCOMPARE(dark.color(QPalette::Disabled, QPalette::Highlight), QColor("#4a90d9"));
    QCOMPARE(dark.color(QPalette::Disabled, QPalette::Base).alpha(), 255);
}

void TestThemes::menuSheetText() {
    // Built from the rule table: selector, " {", one declaration a line
    // indented four blanks, "}", rules joined by line breaks.
    const QList<std::pair<QString, QStringList>> rules = {
        {"QMenuBar",
         {"background-color: palette(window)", "color: palette(window-text)", "border-bottom: 1px solid palette(mid)"}},
        {"QMenuBar::item", {"background: transparent", "color: palette(window-text)", "padding: 4px 10px"}},
        {"QMenuBar::item:selected", {"background-color: palette(highlight)", "color: palette(highlighted-text)"}},
        {"QMenuBar::item:pressed", {"background-color: palette(highlight)", "color: palette(highlighted-text)"}},
        {"QMenu",
         {"background-color: palette(window)", "color: palette(window-text)", "border: 1px solid palette(mid)"}},
        {"QMenu::item", {"background: transparent", "color: palette(window-text)", "padding: 4px 24px 4px 20px"}},
        {"QMenu::item:selected", {"background-color: palette(highlight)", "color: palette(highlighted-text)"}},
        {"QMenu::item:disabled", {"color: palette(placeholder-text)"}},
        {"QMenu::separator", {"background: palette(mid)", "height: 1px", "margin: 4px 8px"}},
    };
    // Rebuilds the sheet from the table so that the comparison covers each character, indents and
    // line breaks included. The rule for disabled entries comes out as its selector and " {", then
    // "    color: palette(placeholder-text);" on a line of its own, then "}" with no line break
    // after it.
    QStringList blocks;
    for (const auto &[selector, declarations] : rules) {
        QString block = selector + " {\n";
        for (const QString &declaration : declarations)
            block += "    " + declaration + ";\n";
        blocks << block + "}";
    }
    QCOMPARE(menuStyleSheet(), blocks.join("\n"));
    applyTheme(*qApp, Theme::DARK);
    // Because cleanup left the sheet empty, the installed text has to start directly with the menu
    // rules, with no blank lines before them.
    QCOMPARE(qApp->styleSheet(), installedSheet("#888888"));
}

void TestThemes::applyingTwiceKeepsOneSheetAfterTheCallersOwn() {
    // The caller's sheet ends in blank lines and spaces on purpose. The expected text below shows
    // that this tail is cut and exactly one empty line is put before the theme's part.
    const QString own = "QToolTip { color: red; }\n  \n";
    qApp->setStyleSheet(own);
    applyTheme(*qApp, Theme::DARK);
    applyTheme(*qApp, Theme::DARK);
    // Going to a third theme must replace what the dark one installed. On older Qt the expected
    // sheet names #cccccc, the placeholder colour of high contrast, and #888888 must be gone.
    applyTheme(*qApp, Theme::HIGH_CONTRAST);
    QCOMPARE(qApp->styleSheet(), "QToolTip { color: red; }\n\n" + installedSheet("#cccccc"));
    // Three calls must leave one copy of the menu rules; a growing sheet would mean each change of
    // theme adds its text again.
    QCOMPARE(qApp->styleSheet().count(menuStyleSheet()), 1);
}

void TestThemes::applyingSwitchesStyleAndPalette() {
    // Starts from a style other than Fusion, as otherwise the check below would hold even if
    // applyTheme never set the style.
    QApplication::setStyle("Windows");
    applyTheme(*qApp, Theme::DARK);
    // The menu sheet wraps the style; the style underneath is Fusion.
    QStyle *base = nullptr;
    // While the application has a style sheet, style() returns Qt's wrapper and not the style that
    // was set, so the real one is looked for among the wrapper's direct children.
    QVERIFY(qApp->style()->inherits("QStyleSheetStyle"));
    for (QStyle *style : qApp->style()->findChildren<QStyle *>(Qt::FindDirectChildrenOnly))
        if (!style->inherits("QStyleSheetStyle"))
            base = style;
    QVERIFY(base);
    QCOMPARE(base->objectName().toLower(), QString("fusion"));
    // A second call keeps the style it already has.
    applyTheme(*qApp, Theme::DARK);
    // Compares the pointer and not the name: a new Fusion object in place of the old one would
    // carry the same name and still fail here.
    QVERIFY(qApp->style()->findChildren<QStyle *>(Qt::FindDirectChildrenOnly).contains(base));
    QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QString("#2b2b2b"));
    QCOMPARE(activeThemeFromApplication(), Theme::DARK);
    applyTheme(*qApp, Theme::HIGH_CONTRAST);
    QCOMPARE(activeThemeFromApplication(), Theme::HIGH_CONTRAST);
    applyTheme(*qApp, Theme::PROTANOPIA);
    // The colour-blind themes read as light.
    QCOMPARE(activeThemeFromApplication(), Theme::LIGHT);
}

void TestThemes::resolveTheme_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Theme>("theme");
    QTest::newRow("light") << "light" << Theme::LIGHT;
    QTest::newRow("dark") << "dark" << Theme::DARK;
    QTest::newRow("high_contrast") << "high_contrast" << Theme::HIGH_CONTRAST;
    QTest::newRow("deuteranopia") << "deuteranopia" << Theme::DEUTERANOPIA;
    QTest::newRow("protanopia") << "protanopia" << Theme::PROTANOPIA;
    QTest::newRow("tritanopia") << "tritanopia" << Theme::TRITANOPIA;
    // Names are matched exactly. Other letter case, a leading blank, an unknown word and an empty
    // or null string all fall back to the light theme instead of failing.
    QTest::newRow("capitals are not a value") << "DARK" << Theme::LIGHT;
    QTest::newRow("empty") << "" << Theme::LIGHT;
    QTest::newRow("null") << QString() << Theme::LIGHT;
    QTest::newRow("unknown") << "solarized" << Theme::LIGHT;
    QTest::newRow("padded") << " dark" << Theme::LIGHT;
}

void TestThemes::resolveTheme() {
    QFETCH(QString, name);
    QFETCH(Theme, theme);
    // The namespace has to be written out, because inside the class the plain name means the test
    // slot, which hides the free function.
    QCOMPARE(larkspan::resolveTheme(name), theme);
    // The way back from theme to name is checked only for rows that hold a real name. A fallback
    // row such as "solarized" gives the light theme, whose value is "light" and not the name put
    // in.
    if (theme != Theme::LIGHT || name == "light")
        QCOMPARE(themeValue(theme), name);
}

void TestThemes::labels() {
    QStringList shown;
    // Joins value and label into one string per entry, so the comparison pins the order of the
    // list as well as its texts.
    for (const auto &[theme, label] : themeLabels())
        shown << themeValue(theme) + "=" + label;
    QCOMPARE(shown, (QStringList{"light=Light (default)", "dark=Dark", "high_contrast=High contrast (accessibility)",
                                 "deuteranopia=Colour-blind: Deuteranopia (red-green)",
                                 "protanopia=Colour-blind: Protanopia (red-green)",
                                 "tritanopia=Colour-blind: Tritanopia (blue-yellow)"}));
    QCOMPARE(QString(ACTIVE_THEME_SETTING_KEY), QString("active_theme"));
}

void TestThemes::detectionFromWindowColour_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<Theme>("theme");
    // The decision rests on the sum of red, green and blue: 0x2b is 43, and three times 43 is 129,
    // within the dark range that ends at 255.
    QTest::newRow("#2b2b2b sums to 129") << "#2b2b2b" << Theme::DARK;
    QTest::newRow("black") << "#000000" << Theme::HIGH_CONTRAST;
    QTest::newRow("light grey") << "#f0f0f0" << Theme::LIGHT;
    // 255 + 0 + 0 is the last sum that counts as dark; the next row adds one step of green and
    // reaches 256, which is light.
    QTest::newRow("sum 255 is dark") << "#ff0000" << Theme::DARK;
    QTest::newRow("sum 256 is light") << "#ff0100" << Theme::LIGHT;
    // Only pure black stands for high contrast. A sum of 1 is already dark, so a dark theme must
    // never use #000000 as its window colour.
    QTest::newRow("one blue step is dark, not high contrast") << "#000001" << Theme::DARK;
}

void TestThemes::detectionFromWindowColour() {
    QFETCH(QString, window);
    QFETCH(Theme, theme);
    QCOMPARE(themeFromWindowColour(QColor(window)), theme);
    QPalette palette = QApplication::palette();
    // Sets the window colour straight into the palette without applyTheme, which shows that the
    // detection follows the palette and not a remembered choice.
    palette.setColor(QPalette::Active, QPalette::Window, QColor(window));
    QApplication::setPalette(palette);
    QCOMPARE(activeThemeFromApplication(), theme);
}

// The columns cover light, dark and high contrast only; the test expects the light value for the
// three colour-blind themes.
void TestThemes::accents_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    QTest::addColumn<QString>("highContrast");
    QTest::newRow("panel_header_bg") << "panel_header_bg" << "#eeeeee" << "#1f1f1f" << "#000000";
    QTest::newRow("panel_header_border") << "panel_header_border" << "#cccccc" << "#3a3a3a" << "#ffffff";
    QTest::newRow("corkboard_card_bg") << "corkboard_card_bg" << "#ffffff" << "#4a4530" << "#1a1a1a";
    QTest::newRow("corkboard_card_border") << "corkboard_card_border" << "#cccccc" << "#7a7050" << "#ffffff";
    QTest::newRow("corkboard_secondary_text") << "corkboard_secondary_text" << "#555555" << "#d8d3b8" << "#ffffff";
    QTest::newRow("timeline_card_bg") << "timeline_card_bg" << "#ffffff" << "#333333" << "#1a1a1a";
}

void TestThemes::accents() {
    QFETCH(QString, name);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    QFETCH(QString, highContrast);
    QCOMPARE(accent(name, Theme::LIGHT), light);
    QCOMPARE(accent(name, Theme::DARK), dark);
    QCOMPARE(accent(name, Theme::HIGH_CONTRAST), highContrast);
    for (Theme colourBlind : {Theme::DEUTERANOPIA, Theme::PROTANOPIA, Theme::TRITANOPIA})
        QCOMPARE(accent(name, colourBlind), light);
}

void TestThemes::unknownAccentRaises() {
    // The name is a near miss of panel_header_bg. A misspelt accent has to throw instead of giving
    // some default colour that nobody would notice.
    QVERIFY_THROWS_EXCEPTION(UnknownKey, accent("panel_header_background", Theme::LIGHT));
}

void TestThemes::entityHighlights_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("colours"); // light, dark, high contrast, deuteranopia, protanopia, tritanopia
    QTest::newRow("character") << "character"
                               << QStringList{"#ffb3d9", "#7a3050", "#ffff00", "#b3d1ff", "#b3d1ff", "#ffb3b3"};
    QTest::newRow("location") << "location"
                              << QStringList{"#fff59d", "#7a6a20", "#00ffff", "#ffd9a3", "#ffd9a3", "#b3e6b3"};
    QTest::newRow("item") << "item" << QStringList{"#b3e5fc", "#1d4d6a", "#ff00ff", "#c4a3ff", "#c4a3ff", "#d9d9d9"};
    QTest::newRow("organisation") << "organisation"
                                  << QStringList{"#c8e6c9", "#2f5a36", "#ffffff", "#9999cc", "#9999cc", "#e6c9b3"};
    QTest::newRow("concept") << "concept"
                             << QStringList{"#e1bee7", "#5a2a70", "#00ff00", "#e6b3d9", "#e6b3d9", "#b3e6e6"};
    // An unknown type gets the same yellow in all six themes, dark and high contrast included. It
    // is the light theme's colour for a location.
    const QStringList fallback(6, "#fff59d");
    QTest::newRow("organization with a z falls back") << "organization" << fallback;
    QTest::newRow("unknown type falls back") << "vehicle" << fallback;
}

void TestThemes::entityHighlights() {
    QFETCH(QString, type);
    QFETCH(QStringList, colours);
    // This order has to match the colour lists of the rows, since both are read with the same
    // index.
    const QList<Theme> order = {Theme::LIGHT,        Theme::DARK,       Theme::HIGH_CONTRAST,
                                Theme::DEUTERANOPIA, Theme::PROTANOPIA, Theme::TRITANOPIA};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(entityHighlightColor(type, order.at(i)), colours.at(i));
}

void TestThemes::timelineCardColours_data() {
    QTest::addColumn<QString>("nodeType");
    QTest::addColumn<Theme>("theme");
    QTest::addColumn<QString>("colour");
    QTest::newRow("chapter dark") << "chapter" << Theme::DARK << "#2c3550";
    QTest::newRow("scene high contrast") << "scene" << Theme::HIGH_CONTRAST << "#333333";
    QTest::newRow("section dark") << "section" << Theme::DARK << "#4a4530";
    QTest::newRow("chapter light") << "chapter" << Theme::LIGHT << "#e8f0fe";
    QTest::newRow("scene tritanopia") << "scene" << Theme::TRITANOPIA << "#ffffff";
    QTest::newRow("section deuteranopia") << "section" << Theme::DEUTERANOPIA << "#fef9e8";
    // Chapter, scene and section have colours of their own. Another type takes the
    // timeline_card_bg accent, which is #333333 in dark, #1a1a1a in high contrast and #ffffff in
    // light.
    QTest::newRow("manuscript dark takes the accent") << "manuscript" << Theme::DARK << "#333333";
    QTest::newRow("manuscript high contrast") << "manuscript" << Theme::HIGH_CONTRAST << "#1a1a1a";
    QTest::newRow("manuscript light") << "manuscript" << Theme::LIGHT << "#ffffff";
}

void TestThemes::timelineCardColours() {
    QFETCH(QString, nodeType);
    QFETCH(Theme, theme);
    QFETCH(QString, colour);
    QCOMPARE(timelineCardBgForType(nodeType, theme), colour);
}

void TestThemes::surfaceSheetsFollowTheAppliedTheme_data() {
    QTest::addColumn<Theme>("theme");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("surface");
    QTest::newRow("light") << Theme::LIGHT << "background: #eeeeee; border-bottom: 1px solid #cccccc;"
                           << "background: #f5f5f5; border-bottom: 1px solid #dddddd;";
    QTest::newRow("dark") << Theme::DARK << "background: #1f1f1f; border-bottom: 1px solid #3a3a3a;"
                          << "background: #2b2b2b; border-bottom: 1px solid #3a3a3a;";
    QTest::newRow("high contrast") << Theme::HIGH_CONTRAST << "background: #000000; border-bottom: 1px solid #ffffff;"
                                   << "background: #000000; border-bottom: 1px solid #ffffff;";
    // Its window colour is the light one, #f0f0f0, so the detection answers light and the sheets
    // come out as in the first row.
    QTest::newRow("deuteranopia reads as light")
        << Theme::DEUTERANOPIA << "background: #eeeeee; border-bottom: 1px solid #cccccc;"
        << "background: #f5f5f5; border-bottom: 1px solid #dddddd;";
}

void TestThemes::surfaceSheetsFollowTheAppliedTheme() {
    QFETCH(Theme, theme);
    QFETCH(QString, header);
    QFETCH(QString, surface);
    // The two sheet functions take no theme; they work from the one in force, so it has to be
    // applied before they are called.
    applyTheme(*qApp, theme);
    QCOMPARE(panelHeaderStylesheet(), header);
    QCOMPARE(secondarySurfaceStylesheet(), surface);
}

void TestThemes::titleBarHookIsInertOffWindows() {
#ifdef Q_OS_WIN
    // Windows is left out because the checks below expect the calls to do nothing.
    QSKIP("The hook is real on Windows");
#else
    // A helper object hung on the application would show up as a new child, so the list of
    // children is compared before and after. The hook is installed twice to cover a repeated call.
    const QList<QObject *> before = qApp->children();
    installDarkTitleBarHook(*qApp);
    installDarkTitleBarHook(*qApp);
    QCOMPARE(qApp->children(), before);
    applyTheme(*qApp, Theme::DARK);
    QWidget top;
    applyWindowsDarkTitleBar(&top);
    // Asking a widget for its native handle creates the window, which sets this attribute. It must
    // still be clear, so the call has not forced a window into being ahead of time.
    QVERIFY(!top.testAttribute(Qt::WA_WState_Created));
#endif
}

void TestThemes::disabledMenuEntriesLookDisabled_data() {
    QTest::addColumn<Theme>("theme");
    QTest::newRow("light") << Theme::LIGHT;
    QTest::newRow("dark") << Theme::DARK;
}

void TestThemes::disabledMenuEntriesLookDisabled() {
    QFETCH(Theme, theme);
    applyTheme(*qApp, theme);
    QMenu menu;
    QAction *enabled = menu.addAction("Manage Characters");
    // Both entries carry the same text, so a difference between their pixels comes from the
    // enabled state and not from the letters.
    QAction *disabled = menu.addAction("Manage Characters");
    disabled->setEnabled(false);
    // The menu is never shown, so it has to be given its full size here, before the image is made
    // from that size and the rows are measured.
    menu.adjustSize();
    QImage image(menu.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before the menu is drawn over it.
    image.fill(Qt::transparent);
    menu.render(&image);
    // Drawn in by 4 pixels at the sides and 2 above and below, which keeps the menu's border and
    // the neighbouring row out of the reading.
    const QRect enabledBand = menu.actionGeometry(enabled).adjusted(4, 2, -4, -2);
    const QRect disabledBand = menu.actionGeometry(disabled).adjusted(4, 2, -4, -2);
    // The window grey decides which way to compare: #f0f0f0 gives 240 and takes the light branch,
    // #2b2b2b gives 43 and takes the dark one.
    const int background = qGray(buildPalette(theme).color(QPalette::Window).rgb());
    const int text = darkest(image, enabledBand);
    const int dimmed = darkest(image, disabledBand);
    // The two rows read differently: the disabled text sits between the
    // enabled text and the background (lighter on a light theme, and on a
    // dark theme the placeholder grey is darker than the bright text).
    if (background > 128) {
        // On light, enabled text is #111111, level 17, and the placeholder grey #888888 is level
        // 136. The gap of about 119 leaves room for smoothed letter edges above the 60 asked for.
        QVERIFY2(dimmed > text + 60, qPrintable(QString("%1 vs %2").arg(dimmed).arg(text)));
    } else {
        // On dark the darkest pixel is the background in both rows and tells nothing, so the
        // brightest one is taken instead. Enabled text #e8e8e8 is level 232 against 136 for the
        // placeholder grey, and 136 + 60 = 196 still lies below 232.
        int brightest = 0, brightestDisabled = 0;
        for (int y = enabledBand.top(); y <= enabledBand.bottom(); ++y)
            for (int x = enabledBand.left(); x <= enabledBand.right(); ++x)
                brightest = qMax(brightest, qGray(image.pixel(x, y)));
        for (int y = disabledBand.top(); y <= disabledBand.bottom(); ++y)
            for (int x = disabledBand.left(); x <= disabledBand.right(); ++x)
                brightestDisabled = qMax(brightestDisabled, qGray(image.pixel(x, y)));
        QVERIFY2(brightestDisabled + 60 < brightest,
                 qPrintable(QString("%1 vs %2").arg(brightestDisabled).arg(brightest)));
    }
}

LARKSPAN_TEST_MAIN(TestThemes)
#include "tst_themes.moc"
