/*
 * Stores named sets of export settings in two places: rows of compile_presets for one manuscript,
 * and an array in the config for the whole profile. Row writes run in transactions, and both
 * creating and seeding go through one insert routine that checks the name and moves the default
 * flag. Global presets are loaded as a list, changed in memory and saved back with the rest of the
 * config. Both kinds reach callers as the same preset struct, with settings reduced to a JSON
 * object whatever was stored.
 */
#include "services/compile/compilepresetservice.h"

#include "database/dbhandler.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <algorithm>

namespace larkspan {

namespace {

// The column order is a contract with fromRow, which reads by position. The trailing space lets
// callers append their WHERE clause directly.
const QString kSelect = QStringLiteral(
    "SELECT id, manuscript_id, preset_name, settings_json, is_default, created_at, updated_at, is_builtin "
    "FROM compile_presets ");

// Blank text, text that does not parse and valid JSON of another type, such as [1], all become an
// empty object, so callers can look up keys without checking the type.
OrderedJson decodeSettings(const QString &text) {
    if (text.trimmed().isEmpty())
        return OrderedJson::object();
    try {
        OrderedJson value = jsonLoads(text);
        return value.is_object() ? value : OrderedJson::object();
    } catch (const JsonParseError &) {
        // A damaged preset row opens with the defaults rather than not at all.
        return OrderedJson::object();
    }
}

// The indexes follow the column list of kSelect; a column added in the middle there shifts the
// ones read here.
CompilePreset fromRow(const Row &row) {
    CompilePreset preset;
    preset.id = textOf(row.value(0));
    preset.manuscriptId = textOf(row.value(1));
    preset.presetName = textOf(row.value(2));
    preset.settings = decodeSettings(textOf(row.value(3)));
    preset.isDefault = row.value(4).toLongLong() != 0;
    preset.createdAt = textOf(row.value(5));
    preset.updatedAt = textOf(row.value(6));
    preset.isBuiltin = row.value(7).toLongLong() != 0;
    return preset;
}

// Standard JSON with non-ASCII escaped and keys in insertion order.
QString encodeSettings(const OrderedJson &settings) {
    // An indent of -1 keeps the text on one line. A value that is not an object is stored as {},
    // matching what decodeSettings would return for it.
    return QString::fromStdString((settings.is_object() ? settings : OrderedJson::object()).dump(-1, ' ', true));
}

// Returns the trimmed name, and callers must store and compare that result: " Draft " and "Draft"
// then count as the same name. A name of blanks alone throws.
QString requireName(const QString &name) {
    if (name.trimmed().isEmpty())
        throw InvalidValue(QStringLiteral("Preset name cannot be empty"));
    return name.trimmed();
}

// The parameters are the choices in which the starter presets differ; the remaining values are
// common to them. Keys keep this insertion order when the settings are written out.
OrderedJson starterSettings(bool scenes, bool sections, bool special, int indexColumns, bool toc) {
    OrderedJson s = OrderedJson::object();
    s["show_chapter_titles_in_derived"] = true;
    s["show_scene_titles_in_derived"] = scenes;
    s["show_section_titles_in_derived"] = sections;
    s["include_author_notes_in_derived"] = false;
    s["include_special_in_contents"] = special;
    s["contents_use_node_title"] = true;
    s["index_column_count"] = indexColumns;
    s["page_margin_mm"] = 5;
    s["text_heading_separator"] = "---";
    s["markdown_include_front_matter"] = true;
    s["markdown_chapter_heading_level"] = 1;
    s["html_include_toc"] = toc;
    s["html_css_style"] = "minimal";
    return s;
}

} // namespace

CompilePresetService::CompilePresetService(DBHandler &dbHandler) : db(dbHandler) {}

// The order matters twice: globalStarterPresets picks entries 0 and 1 by position, and seeding
// inserts in this order. Draft alone carries the default flag, as a manuscript should start with
// one default.
const QList<CompilePresetService::Seed> &CompilePresetService::starterPresets() {
    static const QList<Seed> seeds{
        {QStringLiteral("Draft"), true, starterSettings(false, false, true, 2, true)},
        {QStringLiteral("Detailed"), false, starterSettings(true, true, true, 2, true)},
        {QStringLiteral("Submission"), false, starterSettings(false, false, false, 1, false)},
    };
    return seeds;
}

// Reuses the settings of Draft and Detailed, so a change to those starters also reaches the global
// ones seeded afterwards.
const QList<CompilePresetService::Seed> &CompilePresetService::globalStarterPresets() {
    static const QList<Seed> seeds{
        {QStringLiteral("Global Draft"), true, starterPresets()[0].settings},
        {QStringLiteral("Global Detailed"), false, starterPresets()[1].settings},
    };
    return seeds;
}

// Built once, on first use. These sets hold just the keys that matter to their output format,
// unlike the starters, which share one full set of keys. None is marked default, so seeding them
// leaves the chosen default alone.
const QList<CompilePresetService::Seed> &CompilePresetService::publisherPresets() {
    static const QList<Seed> seeds = [] {
        OrderedJson kindle = OrderedJson::object();
        kindle["output_format"] = "epub3";
        kindle["show_chapter_titles_in_derived"] = true;
        kindle["show_scene_titles_in_derived"] = false;
        kindle["show_section_titles_in_derived"] = false;
        kindle["include_author_notes_in_derived"] = false;
        kindle["default_font_family"] = "Georgia";
        kindle["default_font_size"] = 12;
        OrderedJson print = OrderedJson::object();
        print["output_format"] = "pdf";
        print["pdf_page_size"] = "6x9";
        print["page_margin_mm"] = 19;
        print["show_chapter_titles_in_derived"] = true;
        print["show_scene_titles_in_derived"] = false;
        print["show_section_titles_in_derived"] = false;
        print["include_author_notes_in_derived"] = false;
        OrderedJson submission = OrderedJson::object();
        submission["output_format"] = "docx";
        submission["docx_font_family"] = "Times New Roman";
        submission["docx_font_size_pt"] = 12;
        submission["docx_line_spacing"] = 2.0;
        submission["docx_margin_inches"] = 1.0;
        submission["submission_check"] = true;
        submission["show_chapter_titles_in_derived"] = true;
        submission["show_scene_titles_in_derived"] = false;
        submission["show_section_titles_in_derived"] = false;
        submission["include_author_notes_in_derived"] = false;
        submission["include_special_in_contents"] = false;
        return QList<Seed>{{QStringLiteral("Kindle / KDP (EPUB)"), false, kindle},
                           {QStringLiteral("Print Paperback (PDF)"), false, print},
                           {QStringLiteral("Standard Manuscript Submission (DOCX)"), false, submission}};
    }();
    return seeds;
}

QString CompilePresetService::createPreset(const QString &manuscriptId, const QString &presetName,
                                            const OrderedJson &settings, bool isDefault, bool isBuiltin) {
    // The name check, clearing the old default and the insert stand or fall
    // together, so a failed insert never leaves the manuscript without one.
    return db.transaction([&] { return insertPreset(manuscriptId, presetName, settings, isDefault, isBuiltin); });
}

// Throws on an empty or taken name before anything is written. It opens no transaction itself,
// which lets the seeding methods insert several presets within one of their own.
QString CompilePresetService::insertPreset(const QString &manuscriptId, const QString &presetName,
                                            const OrderedJson &settings, bool isDefault, bool isBuiltin) {
    const QString name = requireName(presetName);
    if (presetNameExists(manuscriptId, name))
        throw InvalidValue(QStringLiteral("Preset '%1' already exists for this manuscript").arg(name));
    const QString id = newUuid();
    const QString now = isoNowLocalMicros();
    // Clears the flag across the manuscript before the insert; done afterwards, it would also
    // clear the new preset's flag.
    if (isDefault)
        db.execute(QStringLiteral("UPDATE compile_presets SET is_default = 0 WHERE manuscript_id = ?"), {manuscriptId});
    // Both timestamps get the same value, so a preset that was never changed has equal creation
    // and update times.
    db.execute(QStringLiteral("INSERT INTO compile_presets (id, manuscript_id, preset_name, settings_json, is_default, "
                              "created_at, updated_at, is_builtin) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               {id, manuscriptId, name, encodeSettings(settings), isDefault ? 1 : 0, now, now, isBuiltin ? 1 : 0});
    return id;
}

std::optional<CompilePreset> CompilePresetService::getPreset(const QString &presetId) {
    const ResultSet result = db.execute(kSelect + QStringLiteral("WHERE id = ?"), {presetId});
    if (result.empty())
        return std::nullopt;
    return fromRow(result.rows().first());
}

// Newest first, so the starters come back in reverse of their seeding: Submission, Detailed,
// Draft.
QList<CompilePreset> CompilePresetService::listPresets(const QString &manuscriptId) {
    QList<CompilePreset> presets;
    // Presets seeded together share a timestamp; the row order breaks the tie.
    for (const Row &row : db.execute(kSelect + QStringLiteral("WHERE manuscript_id = ? ORDER BY created_at DESC, rowid DESC"),
                                     {manuscriptId}))
        presets << fromRow(row);
    return presets;
}

// Gives no value when no preset is flagged; it neither seeds the starters nor falls back to
// another preset.
std::optional<CompilePreset> CompilePresetService::getDefaultPreset(const QString &manuscriptId) {
    const ResultSet result =
        db.execute(kSelect + QStringLiteral("WHERE manuscript_id = ? AND is_default = 1 LIMIT 1"), {manuscriptId});
    if (result.empty())
        return std::nullopt;
    return fromRow(result.rows().first());
}

// An absent argument leaves that field as it is. Returns false for an unknown id, and throws on an
// empty name or one held by another preset of the manuscript.
bool CompilePresetService::updatePreset(const QString &presetId, const std::optional<QString> &presetName,
                                         const std::optional<OrderedJson> &settings, std::optional<bool> isDefault) {
    const std::optional<CompilePreset> existing = getPreset(presetId);
    if (!existing)
        return false;
    // With nothing to change the call still succeeds, and updated_at keeps its old value.
    if (!presetName && !settings && !isDefault)
        return true;
    db.transaction([&] {
        // The two lists grow in step: the values must be bound in the order in which their
        // placeholders are joined.
        QStringList assignments;
        QVariantList params;
        if (presetName) {
            const QString name = requireName(*presetName);
            // The preset's own row is left out of the search, so saving it under its present name
            // is no clash.
            const ResultSet clash = db.execute(
                QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? AND preset_name = ? AND id <> ?"),
                {existing->manuscriptId, name, presetId});
            if (!clash.empty())
                throw InvalidValue(QStringLiteral("Preset '%1' already exists for this manuscript").arg(name));
            assignments << QStringLiteral("preset_name = ?");
            params << name;
        }
        if (settings) {
            assignments << QStringLiteral("settings_json = ?");
            params << encodeSettings(*settings);
        }
        // Passing false clears the flag on this preset alone and picks no successor, so the
        // manuscript may be left without a default.
        if (isDefault) {
            assignments << QStringLiteral("is_default = ?");
            params << (*isDefault ? 1 : 0);
            // This also clears the row being updated; the final UPDATE below sets its flag again,
            // so the two statements must keep this order.
            if (*isDefault)
                db.execute(QStringLiteral("UPDATE compile_presets SET is_default = 0 WHERE manuscript_id = ?"),
                           {existing->manuscriptId});
        }
        // Always present, so the SET list is never empty. The id comes last because it fills the
        // WHERE placeholder: a change of name alone gives "preset_name = ?, updated_at = ?" and
        // binds three values.
        assignments << QStringLiteral("updated_at = ?");
        params << isoNowLocalMicros() << presetId;
        // The column list is built from the fixed names above only.
        db.execute(QStringLiteral("UPDATE compile_presets SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", "))),
                   params);
    });
    return true;
}

// Built-in presets throw, while an unknown id deletes no row and returns false. Deleting the
// default preset does not promote another one.
bool CompilePresetService::deletePreset(const QString &presetId) {
    const std::optional<CompilePreset> existing = getPreset(presetId);
    if (existing && existing->isBuiltin)
        throw InvalidValue(QStringLiteral("Built-in presets cannot be deleted. Duplicate it to customise instead."));
    return db.execute(QStringLiteral("DELETE FROM compile_presets WHERE id = ?"), {presetId}).changedRows() > 0;
}

bool CompilePresetService::setDefaultPreset(const QString &presetId) {
    if (!presetExists(presetId))
        return false;
    // Goes through updatePreset so that the former default is cleared in the same transaction;
    // updated_at moves as well, even if the preset was already the default.
    return updatePreset(presetId, std::nullopt, std::nullopt, true);
}

bool CompilePresetService::presetExists(const QString &presetId) {
    return !db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE id = ?"), {presetId}).empty();
}

// Expects a trimmed name, since names are trimmed before they are stored.
bool CompilePresetService::presetNameExists(const QString &manuscriptId, const QString &presetName) {
    return !db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? AND preset_name = ?"),
                       {manuscriptId, presetName})
                .empty();
}

// Seeds only a manuscript without a single preset, so on a new one this must run before
// ensurePublisherPresets, whose rows would count as existing presets. Once all presets are
// deleted, the next call seeds the starters again.
void CompilePresetService::ensureStarterPresets(const QString &manuscriptId) {
    // All three or none: a half-seeded manuscript would never be seeded again.
    db.transaction([&] {
        if (!db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? LIMIT 1"), {manuscriptId})
                 .empty())
            return;
        for (const Seed &seed : starterPresets())
            insertPreset(manuscriptId, seed.name, seed.settings, seed.isDefault, false);
    });
}

// Checks each name separately, so a repeated call adds just the missing ones. A preset the user
// has already given one of these names stays, and the built-in one is skipped. The final true
// marks them as built-in, which deletePreset refuses to remove.
void CompilePresetService::ensurePublisherPresets(const QString &manuscriptId) {
    db.transaction([&] {
        for (const Seed &seed : publisherPresets())
            if (!presetNameExists(manuscriptId, seed.name))
                insertPreset(manuscriptId, seed.name, seed.settings, false, true);
    });
}

// A config that is not an object, a missing key and a value that is not an array all lead to an
// empty list. The list is a copy that callers may edit, while the config itself stays const.
CompilePresetService::GlobalPresets CompilePresetService::loadGlobalPresets() {
    std::shared_ptr<const OrderedJson> config = db.readConfig();
    const auto found = config->is_object() ? config->find(globalPresetsConfigKey) : config->end();
    OrderedJson presets = found != config->end() && found->is_array() ? *found : OrderedJson::array();
    return {std::move(config), std::move(presets)};
}

// Takes the config by value, so the shared one that was loaded is not altered. Only the preset key
// is replaced; the other settings are written back as they were read.
void CompilePresetService::saveGlobalPresets(OrderedJson config, const OrderedJson &presets) {
    config[globalPresetsConfigKey] = presets;
    db.saveConfig(config);
}

// Reads a record leniently, as the config may hold damaged entries. The type check comes first
// because value() throws on anything but an object. The manuscript id stays empty and the built-in
// flag false.
CompilePreset CompilePresetService::fromGlobal(const OrderedJson &record) {
    CompilePreset preset;
    if (!record.is_object())
        return preset;
    preset.id = jsonString(record.value("id", OrderedJson()));
    preset.presetName = jsonString(record.value("preset_name", OrderedJson()));
    const OrderedJson settings = record.value("settings", OrderedJson::object());
    preset.settings = settings.is_object() ? settings : OrderedJson::object();
    const OrderedJson flag = record.value("is_default", OrderedJson(false));
    // Only a real JSON boolean counts; a flag stored as 1 or "true" reads as false.
    preset.isDefault = flag.is_boolean() ? flag.get<bool>() : false;
    preset.createdAt = jsonString(record.value("created_at", OrderedJson()));
    preset.updatedAt = jsonString(record.value("updated_at", OrderedJson()));
    return preset;
}

// Does nothing once the list has an entry, so a global preset created before the first seeding
// keeps the starters from being added.
void CompilePresetService::ensureGlobalStarterPresets() {
    auto [config, presets] = loadGlobalPresets();
    if (!presets.empty())
        return;
    const std::string now = toStd(isoNowLocalMicros());
    OrderedJson seeded = OrderedJson::array();
    for (const Seed &seed : globalStarterPresets()) {
        OrderedJson record = OrderedJson::object();
        record["id"] = toStd(newUuid());
        record["preset_name"] = toStd(seed.name);
        record["settings"] = seed.settings;
        record["is_default"] = seed.isDefault;
        record["created_at"] = now;
        record["updated_at"] = now;
        seeded.push_back(record);
    }
    saveGlobalPresets(*config, seeded);
}

QList<CompilePreset> CompilePresetService::listGlobalPresets() {
    ensureGlobalStarterPresets();
    QList<CompilePreset> presets;
    // Loads again after the seeding above, so new starters are included. The returned struct lives
    // until the loop ends, because the loop is bound to one of its members.
    for (const OrderedJson &record : loadGlobalPresets().presets)
        presets << fromGlobal(record);
    // Sorts without regard to case, so "Global Detailed" precedes "Global Draft"; names equal in
    // lower case keep their stored order.
    std::stable_sort(presets.begin(), presets.end(), [](const CompilePreset &a, const CompilePreset &b) {
        return a.presetName.toLower() < b.presetName.toLower();
    });
    return presets;
}

// Entries that are not objects are passed over. No starters are seeded here, so an unseeded
// profile gives no value.
std::optional<CompilePreset> CompilePresetService::getGlobalPreset(const QString &presetId) {
    for (const OrderedJson &record : loadGlobalPresets().presets)
        if (record.is_object() && jsonString(record.value("id", OrderedJson())) == presetId)
            return fromGlobal(record);
    return std::nullopt;
}

// If several records carry the flag, the first in stored order wins.
std::optional<CompilePreset> CompilePresetService::getDefaultGlobalPreset() {
    for (const OrderedJson &record : loadGlobalPresets().presets) {
        const CompilePreset preset = fromGlobal(record);
        if (preset.isDefault)
            return preset;
    }
    return std::nullopt;
}

// The name is compared exactly after trimming, so "Draft" and "draft" may both exist.
QString CompilePresetService::createGlobalPreset(const QString &presetName, const OrderedJson &settings, bool isDefault) {
    const QString name = requireName(presetName);
    auto [config, presets] = loadGlobalPresets();
    for (const OrderedJson &record : presets)
        if (record.is_object() && jsonString(record.value("preset_name", OrderedJson())) == name)
            throw InvalidValue(QStringLiteral("Global preset '%1' already exists").arg(name));
    // Changes the loaded copy only; the cleared flags and the new record reach the config together
    // in the one save below.
    if (isDefault)
        for (OrderedJson &record : presets)
            if (record.is_object())
                record["is_default"] = false;
    const QString id = newUuid();
    const std::string now = toStd(isoNowLocalMicros());
    OrderedJson record = OrderedJson::object();
    record["id"] = toStd(id);
    record["preset_name"] = toStd(name);
    record["settings"] = settings.is_object() ? settings : OrderedJson::object();
    record["is_default"] = isDefault;
    record["created_at"] = now;
    record["updated_at"] = now;
    presets.push_back(record);
    saveGlobalPresets(*config, presets);
    return id;
}

} // namespace larkspan
