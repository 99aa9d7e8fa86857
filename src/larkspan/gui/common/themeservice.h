#pragma once

// The six colour themes: palettes, named colours for panels that paint their
// own surfaces, entity highlight colours, and switching the application.

#include <QColor>
#include <QLatin1StringView>
#include <QList>
#include <QPalette>
#include <QString>
#include <utility>

class QApplication;
class QWidget;

namespace larkspan {

class SettingsService;

// Values are what the "active_theme" setting stores.
enum class Theme { LIGHT, DARK, HIGH_CONTRAST, DEUTERANOPIA, PROTANOPIA, TRITANOPIA };

inline constexpr QLatin1StringView ACTIVE_THEME_SETTING_KEY("active_theme");

QString themeValue(Theme theme);
// Theme -> display name, in enumeration order.
const QList<std::pair<Theme, QString>> &themeLabels();
QString themeLabel(Theme theme);
const QList<Theme> &allThemes();

// One colour per palette role; roles not listed keep Qt's defaults.
using ThemePalette = QList<std::pair<QPalette::ColorRole, QColor>>;
const ThemePalette &themePalette(Theme theme);

// The theme whose value equals `name`; anything else (empty, "DARK") is LIGHT.
Theme resolveTheme(const QString &name);
// The stored theme; LIGHT without a settings service or when reading fails.
Theme readActiveTheme(const SettingsService *settingsService);

// Named colour of a theme. An unknown name raises UnknownKey so that a
// misspelt accent surfaces instead of painting black.
QString accent(const QString &name, Theme theme);
QString entityHighlightColor(const QString &entityType, Theme theme);
QString timelineCardBgForType(const QString &nodeType, Theme theme);

// Guesses the theme from the running application's palette (the colour-blind
// themes read as LIGHT, whose accents they share).
Theme activeThemeFromApplication();
// Guesses from a given Window colour, as active_theme_from_application does.
Theme themeFromWindowColour(const QColor &window);

QString panelHeaderStylesheet();
QString secondarySurfaceStylesheet();

// The menu bar and menu rules appended to the application's style sheet.
const QString &menuStyleSheet();

QPalette buildPalette(Theme theme);
void applyTheme(QApplication &app, Theme theme);

// Dark title bars on Windows under the dark and high-contrast themes; both
// do nothing elsewhere.
void applyWindowsDarkTitleBar(QWidget *widget);
void installDarkTitleBarHook(QApplication &app);

} // namespace larkspan
