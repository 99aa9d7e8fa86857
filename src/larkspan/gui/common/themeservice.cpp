/*
 * Turns a theme into a palette, named colours and style sheet text, and puts it on the running
 * application. The palettes and colour tables are built on first use and kept for the life of the
 * process, so the references handed out stay valid. applyTheme sets the style, the palette and the
 * menu rules. The panel style sheets go the other way: they read the theme back from the
 * application's Window colour, so they give the new colours only when asked again after
 * applyTheme.
 */
#include "gui/common/themeservice.h"

#include "utils/errors.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dwmapi.h>
#endif

namespace larkspan {

namespace {

using Role = QPalette::ColorRole;

// Pairs colours with roles by position, so a list must follow the order of `roles` and hold at
// most its twenty entries; one more would read past the array. A shorter list leaves the last
// roles out of the palette.
ThemePalette makePalette(std::initializer_list<const char *> hexes) {
    static const Role roles[] = {Role::Window,        Role::WindowText,      Role::Base,       Role::AlternateBase,
                                 Role::Text,          Role::PlaceholderText, Role::Button,     Role::ButtonText,
                                 Role::BrightText,    Role::Highlight,       Role::HighlightedText, Role::Link,
                                 Role::LinkVisited,   Role::ToolTipBase,     Role::ToolTipText, Role::Mid,
                                 Role::Dark,          Role::Shadow,          Role::Light,      Role::Midlight};
    ThemePalette palette;
    int i = 0;
    for (const char *hex : hexes)
        palette.append({roles[i++], QColor(QString::fromLatin1(hex))});
    return palette;
}

// Serves LIGHT and is the base lightWith copies, so a change here also reaches the three
// colour-blind palettes, apart from the roles they replace.
const ThemePalette &lightPalette() {
    static const ThemePalette p =
        makePalette({"#f0f0f0", "#111111", "#ffffff", "#f7f7f7", "#111111", "#888888", "#e8e8e8",
                     "#111111", "#ffffff", "#2a6fd8", "#ffffff", "#1a5fc8", "#6a3eaa", "#ffffe1",
                     "#111111", "#bfbfbf", "#7a7a7a", "#5a5a5a", "#ffffff", "#dcdcdc"});
    return p;
}

// The colour-blind themes are the light palette with five roles replaced.
ThemePalette lightWith(const char *bright, const char *highlight, const char *highlighted, const char *link,
                       const char *visited) {
    // A copy, so the loop below leaves the shared light palette as it is.
    ThemePalette p = lightPalette();
    const QHash<Role, const char *> replaced = {{Role::BrightText, bright},
                                                {Role::Highlight, highlight},
                                                {Role::HighlightedText, highlighted},
                                                {Role::Link, link},
                                                {Role::LinkVisited, visited}};
    for (auto &[role, colour] : p)
        if (replaced.contains(role))
            colour = QColor(QString::fromLatin1(replaced.value(role)));
    return p;
}

// Which column of the light/dark/high-contrast tables a theme reads.
enum class Column { Light, Dark, HighContrast };
// The default takes in the colour-blind themes, and would take in a theme added later until it
// gets a case of its own here.
Column columnOf(Theme theme) {
    switch (theme) {
    case Theme::DARK:
        return Column::Dark;
    case Theme::HIGH_CONTRAST:
        return Column::HighContrast;
    default:
        return Column::Light;
    }
}

// One accent in its three variants. The pointers refer to string literals, which live as long as
// the program.
struct Triple {
    const char *light;
    const char *dark;
    const char *highContrast;
    QString pick(Theme theme) const {
        switch (columnOf(theme)) {
        case Column::Dark:
            return QString::fromLatin1(dark);
        case Column::HighContrast:
            return QString::fromLatin1(highContrast);
        case Column::Light:
            break;
        }
        return QString::fromLatin1(light);
    }
};

// A name has to stand here before accent() accepts it, and needs all three colours: a left-out one
// would be a null pointer and come back as an empty string.
const QHash<QString, Triple> &accentTable() {
    static const QHash<QString, Triple> table = {
        {QStringLiteral("panel_header_bg"), {"#eeeeee", "#1f1f1f", "#000000"}},
        {QStringLiteral("panel_header_border"), {"#cccccc", "#3a3a3a", "#ffffff"}},
        {QStringLiteral("corkboard_card_bg"), {"#ffffff", "#4a4530", "#1a1a1a"}},
        {QStringLiteral("corkboard_card_border"), {"#cccccc", "#7a7050", "#ffffff"}},
        {QStringLiteral("corkboard_secondary_text"), {"#555555", "#d8d3b8", "#ffffff"}},
        {QStringLiteral("timeline_card_bg"), {"#ffffff", "#333333", "#1a1a1a"}},
    };
    return table;
}

// Unlike Triple, this gives the colour-blind themes columns of their own, with DEUTERANOPIA and
// PROTANOPIA sharing redGreen. The table fills the members by position, so their order here is the
// order of its columns.
struct HighlightRow {
    const char *light, *dark, *highContrast, *redGreen, *tritanopia;
};

const QHash<QString, HighlightRow> &highlightTable() {
    static const QHash<QString, HighlightRow> table = {
        {QStringLiteral("character"), {"#ffb3d9", "#7a3050", "#ffff00", "#b3d1ff", "#ffb3b3"}},
        {QStringLiteral("location"), {"#fff59d", "#7a6a20", "#00ffff", "#ffd9a3", "#b3e6b3"}},
        {QStringLiteral("item"), {"#b3e5fc", "#1d4d6a", "#ff00ff", "#c4a3ff", "#d9d9d9"}},
        {QStringLiteral("organisation"), {"#c8e6c9", "#2f5a36", "#ffffff", "#9999cc", "#e6c9b3"}},
        {QStringLiteral("concept"), {"#e1bee7", "#5a2a70", "#00ff00", "#e6b3d9", "#b3e6e6"}},
    };
    return table;
}

} // namespace

// resolveTheme compares against these strings to get from a name back to a theme, so after a
// change of spelling a name stored earlier would resolve to LIGHT.
QString themeValue(Theme theme) {
    switch (theme) {
    case Theme::LIGHT:
        return QStringLiteral("light");
    case Theme::DARK:
        return QStringLiteral("dark");
    case Theme::HIGH_CONTRAST:
        return QStringLiteral("high_contrast");
    case Theme::DEUTERANOPIA:
        return QStringLiteral("deuteranopia");
    case Theme::PROTANOPIA:
        return QStringLiteral("protanopia");
    case Theme::TRITANOPIA:
        return QStringLiteral("tritanopia");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return QStringLiteral("light");
}

const QList<std::pair<Theme, QString>> &themeLabels() {
    static const QList<std::pair<Theme, QString>> labels = {
        {Theme::LIGHT, QStringLiteral("Light (default)")},
        {Theme::DARK, QStringLiteral("Dark")},
        {Theme::HIGH_CONTRAST, QStringLiteral("High contrast (accessibility)")},
        {Theme::DEUTERANOPIA, QStringLiteral("Colour-blind: Deuteranopia (red-green)")},
        {Theme::PROTANOPIA, QStringLiteral("Colour-blind: Protanopia (red-green)")},
        {Theme::TRITANOPIA, QStringLiteral("Colour-blind: Tritanopia (blue-yellow)")},
    };
    return labels;
}

// Empty for a theme that has no entry in themeLabels().
QString themeLabel(Theme theme) {
    for (const auto &[t, label] : themeLabels())
        if (t == theme)
            return label;
    return {};
}

// resolveTheme searches this list, so a theme left out here could not be found by its name.
const QList<Theme> &allThemes() {
    static const QList<Theme> themes = {Theme::LIGHT,        Theme::DARK,       Theme::HIGH_CONTRAST,
                                        Theme::DEUTERANOPIA, Theme::PROTANOPIA, Theme::TRITANOPIA};
    return themes;
}

// The first call builds all five palettes held here, whichever theme is asked for. The light one
// comes from lightPalette(), which also answers for a value outside the enumeration.
const ThemePalette &themePalette(Theme theme) {
    // The first colour, Window, is also what themeFromWindowColour knows the theme by: #2b2b2b
    // adds up to 129, under its limit of 256. A Window colour at or over that limit would be read
    // back as LIGHT.
    static const ThemePalette dark =
        makePalette({"#2b2b2b", "#e8e8e8", "#1e1e1e", "#262626", "#e8e8e8", "#888888", "#3a3a3a",
                     "#e8e8e8", "#ffffff", "#4a90d9", "#ffffff", "#6ab0f0", "#b88ad6", "#3a3a3a",
                     "#e8e8e8", "#525252", "#1a1a1a", "#0d0d0d", "#666666", "#3f3f3f"});
    // Window has to stay pure black, the one colour that is read back as HIGH_CONTRAST.
    static const ThemePalette highContrast =
        makePalette({"#000000", "#ffffff", "#000000", "#1a1a1a", "#ffffff", "#cccccc", "#000000",
                     "#ffffff", "#ffff00", "#ffff00", "#000000", "#00ffff", "#ff00ff", "#ffff00",
                     "#000000", "#aaaaaa", "#666666", "#ffffff", "#444444", "#222222"});
    static const ThemePalette deuteranopia = lightWith("#ff7700", "#0066cc", "#ffffff", "#003a99", "#cc6600");
    static const ThemePalette protanopia = lightWith("#dd7700", "#005577", "#ffffff", "#004466", "#dd7700");
    static const ThemePalette tritanopia = lightWith("#aa2222", "#aa2222", "#ffffff", "#aa2222", "#226622");
    switch (theme) {
    case Theme::DARK:
        return dark;
    case Theme::HIGH_CONTRAST:
        return highContrast;
    case Theme::DEUTERANOPIA:
        return deuteranopia;
    case Theme::PROTANOPIA:
        return protanopia;
    case Theme::TRITANOPIA:
        return tritanopia;
    case Theme::LIGHT:
        break;
    }
    return lightPalette();
}

Theme resolveTheme(const QString &name) {
    for (Theme theme : allThemes())
        if (themeValue(theme) == name)
            return theme;
    return Theme::LIGHT;
}

QString accent(const QString &name, Theme theme) {
    const auto it = accentTable().constFind(name);
    if (it == accentTable().constEnd())
        throw UnknownKey(QStringLiteral("Unknown accent: '%1'").arg(name));
    return it->pick(theme);
}

QString entityHighlightColor(const QString &entityType, Theme theme) {
    const auto it = highlightTable().constFind(entityType);
    // An unknown type is no error here, unlike in accent(). It gets the light theme's location
    // colour under every theme, the dark ones included.
    if (it == highlightTable().constEnd())
        return QStringLiteral("#fff59d");
    switch (theme) {
    case Theme::DARK:
        return QString::fromLatin1(it->dark);
    case Theme::HIGH_CONTRAST:
        return QString::fromLatin1(it->highContrast);
    case Theme::DEUTERANOPIA:
    case Theme::PROTANOPIA:
        return QString::fromLatin1(it->redGreen);
    case Theme::TRITANOPIA:
        return QString::fromLatin1(it->tritanopia);
    case Theme::LIGHT:
        break;
    }
    return QString::fromLatin1(it->light);
}

// The three types named here have just a dark and a light variant, so HIGH_CONTRAST shares the
// dark one. Other types go to the accent table, which tells the two apart: under HIGH_CONTRAST a
// scene gets #333333, but an unlisted type #1a1a1a.
QString timelineCardBgForType(const QString &nodeType, Theme theme) {
    const bool darkish = theme == Theme::DARK || theme == Theme::HIGH_CONTRAST;
    if (nodeType == QLatin1String("chapter"))
        return darkish ? QStringLiteral("#2c3550") : QStringLiteral("#e8f0fe");
    if (nodeType == QLatin1String("scene"))
        return darkish ? QStringLiteral("#333333") : QStringLiteral("#ffffff");
    if (nodeType == QLatin1String("section"))
        return darkish ? QStringLiteral("#4a4530") : QStringLiteral("#fef9e8");
    return accent(QStringLiteral("timeline_card_bg"), theme);
}

Theme themeFromWindowColour(const QColor &window) {
    // An invalid QColor reports 0 for red, green and blue, and would otherwise pass for
    // HIGH_CONTRAST.
    if (!window.isValid())
        return Theme::LIGHT;
    const int r = window.red(), g = window.green(), b = window.blue();
    // Black is tested first because its sum of 0 would also pass the dark test below.
    if (r == 0 && g == 0 && b == 0)
        return Theme::HIGH_CONTRAST;
    // A plain sum of the channels: #2b2b2b gives 129 and counts as dark, #f0f0f0 gives 720 and
    // counts as light.
    if (r + g + b < 256)
        return Theme::DARK;
    return Theme::LIGHT;
}

Theme activeThemeFromApplication() {
    // The palette belongs to a GUI application. Without one, as in a process running on a plain
    // QCoreApplication, the answer is LIGHT.
    if (!QCoreApplication::instance() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Theme::LIGHT;
    return themeFromWindowColour(QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
}

// Under DARK this gives "background: #1f1f1f; border-bottom: 1px solid #3a3a3a;". The text has no
// selector, so Qt applies it to the widget it is set on and to that widget's children.
QString panelHeaderStylesheet() {
    const Theme theme = activeThemeFromApplication();
    return QStringLiteral("background: %1; border-bottom: 1px solid %2;")
        .arg(accent(QStringLiteral("panel_header_bg"), theme), accent(QStringLiteral("panel_header_border"), theme));
}

QString secondarySurfaceStylesheet() {
    switch (activeThemeFromApplication()) {
    case Theme::DARK:
        return QStringLiteral("background: #2b2b2b; border-bottom: 1px solid #3a3a3a;");
    case Theme::HIGH_CONTRAST:
        return QStringLiteral("background: #000000; border-bottom: 1px solid #ffffff;");
    default:
        return QStringLiteral("background: #f5f5f5; border-bottom: 1px solid #dddddd;");
    }
}

// The colours are palette() references, so one text serves all themes. applyTheme searches the
// application's sheet for this exact text to see whether it was added before. Between rules of
// equal weight the later one wins, so :disabled stands after :selected to keep its text colour on
// a disabled entry that is selected.
const QString &menuStyleSheet() {
    static const QString sheet = QStringLiteral(
        "QMenuBar {\n"
        "    background-color: palette(window);\n"
        "    color: palette(window-text);\n"
        "    border-bottom: 1px solid palette(mid);\n"
        "}\n"
        "QMenuBar::item {\n"
        "    background: transparent;\n"
        "    color: palette(window-text);\n"
        "    padding: 4px 10px;\n"
        "}\n"
        "QMenuBar::item:selected {\n"
        "    background-color: palette(highlight);\n"
        "    color: palette(highlighted-text);\n"
        "}\n"
        "QMenuBar::item:pressed {\n"
        "    background-color: palette(highlight);\n"
        "    color: palette(highlighted-text);\n"
        "}\n"
        "QMenu {\n"
        "    background-color: palette(window);\n"
        "    color: palette(window-text);\n"
        "    border: 1px solid palette(mid);\n"
        "}\n"
        "QMenu::item {\n"
        "    background: transparent;\n"
        "    color: palette(window-text);\n"
        "    padding: 4px 24px 4px 20px;\n"
        "}\n"
        "QMenu::item:selected {\n"
        "    background-color: palette(highlight);\n"
        "    color: palette(highlighted-text);\n"
        "}\n"
        "QMenu::item:disabled {\n"
        "    color: palette(placeholder-text);\n"
        "}\n"
        "QMenu::separator {\n"
        "    background: palette(mid);\n"
        "    height: 1px;\n"
        "    margin: 4px 8px;\n"
        "}");
    return sheet;
}

QPalette buildPalette(Theme theme) {
    QPalette palette;
    for (const auto &[role, colour] : themePalette(theme)) {
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
        // Only these text roles fade when disabled: alpha 140 of 255 lets the background show
        // through. The other roles get their full colour in the Disabled group too, which would
        // otherwise keep Qt's default.
        if (role == Role::WindowText || role == Role::Text || role == Role::ButtonText) {
            QColor dimmed = colour;
            dimmed.setAlpha(140);
            palette.setColor(QPalette::Disabled, role, dimmed);
        } else {
            palette.setColor(QPalette::Disabled, role, colour);
        }
    }
    return palette;
}

namespace {
// With an application style sheet Qt hands out a wrapper around the real
// style, which it keeps as the wrapper's child.
QString baseStyleName(QApplication &app) {
    QStyle *style = app.style();
    if (!style)
        return {};
    if (!style->inherits("QStyleSheetStyle"))
        return style->objectName();
    const QList<QStyle *> styles = style->findChildren<QStyle *>(Qt::FindDirectChildrenOnly);
    // Children stand in the order they were added, so walking from the back finds the latest real
    // style. If there is none, the empty name makes applyTheme set Fusion afresh.
    for (auto it = styles.crbegin(); it != styles.crend(); ++it)
        if (!(*it)->inherits("QStyleSheetStyle"))
            return (*it)->objectName();
    return {};
}
} // namespace

// Style sheets before Qt 6.5 do not know the placeholder-text palette role
// and silently paint disabled menu entries like enabled ones; there the
// role's colour is added as a literal rule after the menu sheet.
static constexpr bool kSheetsKnowPlaceholderText = QT_VERSION >= QT_VERSION_CHECK(6, 5, 0);

// colour.name() gives lower-case #rrggbb, the form applyTheme's pattern looks for. Change this
// text and that pattern together, or the old rules pile up with each switch of theme.
static QString disabledMenuFallback(Theme theme) {
    for (const auto &[role, colour] : themePalette(theme))
        if (role == Role::PlaceholderText)
            return QStringLiteral("QMenu::item:disabled {\n    color: %1;\n}").arg(colour.name());
    return {};
}

void applyTheme(QApplication &app, Theme theme) {
    // The style is replaced only when its base is not Fusion yet, so later switches change just
    // the palette and the sheet. If Fusion cannot be created, the present style stays.
    if (baseStyleName(app).toLower() != QLatin1String("fusion")) {
        if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(fusion);
    }
    QApplication::setPalette(buildPalette(theme));
    // Works on a copy of the present sheet, so rules that others have put there are kept.
    QString sheet = app.styleSheet();
    static const QRegularExpression previousFallback(
        QStringLiteral("\n\nQMenu::item:disabled \\{\n    color: #[0-9a-f]{6};\n\\}$"));
    // The fallback holds its colour as a literal, so the former theme's rule goes before the new
    // one is added: from DARK to HIGH_CONTRAST, #888888 makes way for #cccccc. The pattern matches
    // only at the end of the sheet, where the rule was appended.
    if (!kSheetsKnowPlaceholderText)
        sheet.remove(previousFallback);
    if (!sheet.contains(menuStyleSheet())) {
        // Trailing white space is cut so that one empty line parts the existing rules from the
        // menu rules.
        while (!sheet.isEmpty() && sheet.back().isSpace())
            sheet.chop(1);
        sheet = sheet.isEmpty() ? menuStyleSheet() : sheet + QStringLiteral("\n\n") + menuStyleSheet();
    }
    if (!kSheetsKnowPlaceholderText)
        sheet += QStringLiteral("\n\n") + disabledMenuFallback(theme);
    // Setting a sheet makes Qt restyle the widgets, so an unchanged one is not set again.
    if (sheet != app.styleSheet())
        app.setStyleSheet(sheet);
}

void applyWindowsDarkTitleBar(QWidget *widget) {
#ifdef Q_OS_WIN
    if (!widget)
        return;
    const Theme theme = active_theme_from_application();
    if (theme != Theme::DARK && theme != Theme::HIGH_CONTRAST)
        return;
    // winId() makes Qt create the native window if the widget has none yet.
    const auto handle = reinterpret_cast<HWND>(widget->winId());
    if (!handle)
        return;
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return;
    using SetAttribute = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up at run time; where the function is not found, the title bar stays as it is.
    auto set = reinterpret_cast<SetAttribute>(GetProcAddress(dwm, "DwmSetWindowAttribute"));
    if (set) {
        const int32_t on = 1;
        // 20 is the immersive dark-mode attribute; earlier Windows 10 builds numbered it 19.
        if (set(handle, 20, &on, sizeof(on)) != 0)
            set(handle, 19, &on, sizeof(on));
    }
    // Balances LoadLibraryW above; `set` must not be called after this.
    FreeLibrary(dwm);
#else
    Q_UNUSED(widget);
#endif
}

#ifdef Q_OS_WIN
namespace {
// Gives each top-level window its title bar once, from the theme in force at
// its first show (the native handle exists only by then).
class DarkTitleBarFilter : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, the filter sees the events of all its objects, hence the
    // narrowing to Show events of top-level windows. Returning false lets the event go on to its
    // receiver.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow() && !m_seen.contains(widget)) {
                m_seen.insert(widget);
                apply_windows_dark_title_bar(widget);
            }
        }
        return false;
    }

private:
    QSet<const QObject *> m_seen;
};
} // namespace
#endif

void installDarkTitleBarHook(QApplication &app) {
#ifdef Q_OS_WIN
    // Repeated calls install a single filter. The application is its parent and deletes it.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    app.installEventFilter(new DarkTitleBarFilter(&app));
#else
    Q_UNUSED(app);
#endif
}

} // namespace larkspan
