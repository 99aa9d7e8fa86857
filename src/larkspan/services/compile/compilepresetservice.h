/*
 * Declares the preset value that callers receive and the service that creates, finds, changes and
 * seeds presets. Manuscript presets are addressed by id or by manuscript, global ones through a
 * separate group of methods over the config. Lookups return an optional, empty when nothing
 * matches, while refused names and deletions are raised as errors.
 */
#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;

// A detached copy of one stored preset: changing its fields stores nothing until they are passed
// to the service.
struct CompilePreset {
    QString id;
    QString manuscriptId; // empty for a global preset
    QString presetName;
    // An object in every preset the service returns, even where the stored value was damaged.
    OrderedJson settings = OrderedJson::object();
    bool isDefault = false;
    QString createdAt;
    QString updatedAt;
    bool isBuiltin = false;
};

// Named sets of export settings, per manuscript (the compile_presets table)
// and for the whole profile (config.json's "global_compile_presets").
class CompilePresetService {
public:
    static inline const char *globalPresetsConfigKey = "global_compile_presets";

    explicit CompilePresetService(DBHandler &dbHandler);
    // Held by reference, so the handler must outlive the service.
    DBHandler &db;

    // (name, is_default, settings) in creation order.
    struct Seed {
        QString name;
        bool isDefault;
        OrderedJson settings;
    };
    static const QList<Seed> &starterPresets();
    static const QList<Seed> &globalStarterPresets();
    static const QList<Seed> &publisherPresets();

    QString createPreset(const QString &manuscriptId, const QString &presetName, const OrderedJson &settings,
                          bool isDefault = false, bool isBuiltin = false);
    std::optional<CompilePreset> getPreset(const QString &presetId);
    QList<CompilePreset> listPresets(const QString &manuscriptId);
    std::optional<CompilePreset> getDefaultPreset(const QString &manuscriptId);
    // Returns false only for an unknown id; an absent argument means "leave unchanged".
    bool updatePreset(const QString &presetId, const std::optional<QString> &presetName = std::nullopt,
                       const std::optional<OrderedJson> &settings = std::nullopt,
                       std::optional<bool> isDefault = std::nullopt);
    // False when no such preset exists; throws for a built-in one.
    bool deletePreset(const QString &presetId);
    bool setDefaultPreset(const QString &presetId);
    bool presetExists(const QString &presetId);
    bool presetNameExists(const QString &manuscriptId, const QString &presetName);
    void ensureStarterPresets(const QString &manuscriptId);
    void ensurePublisherPresets(const QString &manuscriptId);

    void ensureGlobalStarterPresets();
    QList<CompilePreset> listGlobalPresets();
    std::optional<CompilePreset> getGlobalPreset(const QString &presetId);
    std::optional<CompilePreset> getDefaultGlobalPreset();
    QString createGlobalPreset(const QString &presetName, const OrderedJson &settings, bool isDefault = false);

    // The global config file and its list of preset records.
    struct GlobalPresets {
        // Kept beside the list because saving writes the whole config, not just the presets.
        std::shared_ptr<const OrderedJson> config;
        OrderedJson presets;
    };
    GlobalPresets loadGlobalPresets();
    void saveGlobalPresets(OrderedJson config, const OrderedJson &presets);

private:
    // The body of createPreset, inside a transaction the caller holds.
    QString insertPreset(const QString &manuscriptId, const QString &presetName, const OrderedJson &settings,
                         bool isDefault, bool isBuiltin);
    static CompilePreset fromGlobal(const OrderedJson &record);
};

} // namespace larkspan
