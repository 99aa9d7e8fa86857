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
const QList<std::pair<Theme, QString>> &THEME_LABELS();
QString themeLabel(Theme theme);
const QList<Theme> &allThemes();

// One colour per palette role; roles not listed keep Qt's defaults.
using ThemePalette = QList<std::pair<QPalette::ColorRole, QColor>>;
const ThemePalette &themePalette(Theme theme);

// The theme whose value equals `name`; anything else (empty, "DARK") is LIGHT.
Theme resolve_theme(const QString &name);
// The stored theme; LIGHT without a settings service or when reading fails.
Theme read_active_theme(const SettingsService *settingsService);

// Named colour of a theme. An unknown name raises KeyError so that a
// misspelt accent surfaces instead of painting black.
QString accent(const QString &name, Theme theme);
QString entity_highlight_color(const QString &entityType, Theme theme);
QString timeline_card_bg_for_type(const QString &nodeType, Theme theme);

// Guesses the theme from the running application's palette (the colour-blind
// themes read as LIGHT, whose accents they share).
Theme active_theme_from_application();
// Guesses from a given Window colour, as active_theme_from_application does.
Theme themeFromWindowColour(const QColor &window);

QString panel_header_stylesheet();
QString secondary_surface_stylesheet();

// The menu bar and menu rules appended to the application's style sheet.
const QString &menuStyleSheet();

QPalette build_palette(Theme theme);
void apply_theme(QApplication &app, Theme theme);

// Dark title bars on Windows under the dark and high-contrast themes; both
// do nothing elsewhere.
void apply_windows_dark_title_bar(QWidget *widget);
void install_dark_title_bar_hook(QApplication &app);

} // namespace larkspan
