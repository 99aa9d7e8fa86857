#include "gui/common/themeservice.h"

#include "services/store/settingsservice.h"

#include <exception>

namespace larkspan {

// Kept apart from the tables so that code using only the tables does not
// pull in the settings service.
Theme readActiveTheme(const SettingsService *settingsService) {
    if (!settingsService)
        return Theme::LIGHT;
    const OrderedJson value = settingsService->valueOr(QString(ACTIVE_THEME_SETTING_KEY), OrderedJson());
    if (!value.is_string())
        return Theme::LIGHT;
    return resolveTheme(QString::fromStdString(value.get<std::string>()));
}

} // namespace larkspan
