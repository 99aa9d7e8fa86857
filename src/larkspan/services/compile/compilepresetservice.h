#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;

struct CompilePreset {
    QString id;
    QString manuscript_id; // empty for a global preset
    QString preset_name;
    ordered_json settings = ordered_json::object();
    bool is_default = false;
    QString created_at;
    QString updated_at;
    bool is_builtin = false;
};

// Named sets of export settings, per manuscript (the compile_presets table)
// and for the whole profile (config.json's "global_compile_presets").
class CompilePresetService {
public:
    static inline const char *GLOBAL_PRESETS_CONFIG_KEY = "global_compile_presets";

    explicit CompilePresetService(DBHandler &dbHandler);
    DBHandler &db;

    // (name, is_default, settings) in creation order.
    struct Seed {
        QString name;
        bool isDefault;
        ordered_json settings;
    };
    static const QList<Seed> &STARTER_PRESETS();
    static const QList<Seed> &GLOBAL_STARTER_PRESETS();
    static const QList<Seed> &PUBLISHER_PRESETS();

    QString create_preset(const QString &manuscript_id, const QString &preset_name, const ordered_json &settings,
                          bool is_default = false, bool is_builtin = false);
    std::optional<CompilePreset> get_preset(const QString &preset_id);
    QList<CompilePreset> list_presets(const QString &manuscript_id);
    std::optional<CompilePreset> get_default_preset(const QString &manuscript_id);
    bool update_preset(const QString &preset_id, const std::optional<QString> &preset_name = std::nullopt,
                       const std::optional<ordered_json> &settings = std::nullopt,
                       std::optional<bool> is_default = std::nullopt);
    bool delete_preset(const QString &preset_id);
    bool set_default_preset(const QString &preset_id);
    bool preset_exists(const QString &preset_id);
    bool preset_name_exists(const QString &manuscript_id, const QString &preset_name);
    void ensure_starter_presets(const QString &manuscript_id);
    void ensure_publisher_presets(const QString &manuscript_id);

    void ensure_global_starter_presets();
    QList<CompilePreset> list_global_presets();
    std::optional<CompilePreset> get_global_preset(const QString &preset_id);
    std::optional<CompilePreset> get_default_global_preset();
    QString create_global_preset(const QString &preset_name, const ordered_json &settings, bool is_default = false);

    std::pair<ordered_json, ordered_json> _load_global_presets();
    void _save_global_presets(ordered_json config, const ordered_json &presets);

private:
    static CompilePreset fromGlobal(const ordered_json &record);
};

} // namespace larkspan
