#include "gui/app/themeservice.h"

#include "services/store/settingsservice.h"

#include <exception>

namespace larkspan {

// Kept apart from the tables so that code using only the tables does not
// pull in the settings service.
Theme read_active_theme(const SettingsService *settingsService) {
    if (!settingsService)
        return Theme::LIGHT;
    try {
        const ordered_json value = settingsService->get(QString(ACTIVE_THEME_SETTING_KEY));
        if (!value.is_string())
            return Theme::LIGHT;
        return resolve_theme(QString::fromStdString(value.get<std::string>()));
    } catch (const std::exception &) {
        return Theme::LIGHT;
    }
}

} // namespace larkspan
