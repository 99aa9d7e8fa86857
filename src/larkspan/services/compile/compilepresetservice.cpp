#include "services/compile/compilepresetservice.h"

#include "database/dbhandler.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <algorithm>

namespace larkspan {

namespace {

const QString kSelect = QStringLiteral(
    "SELECT id, manuscript_id, preset_name, settings_json, is_default, created_at, updated_at, is_builtin "
    "FROM compile_presets ");

ordered_json decodeSettings(const QString &text) {
    if (text.trimmed().isEmpty())
        return ordered_json::object();
    try {
        ordered_json value = jsonLoads(text);
        return value.is_object() ? value : ordered_json::object();
    } catch (...) {
        return ordered_json::object();
    }
}

CompilePreset fromRow(const Row &row) {
    CompilePreset preset;
    preset.id = textOf(row.value(0));
    preset.manuscript_id = textOf(row.value(1));
    preset.preset_name = textOf(row.value(2));
    preset.settings = decodeSettings(textOf(row.value(3)));
    preset.is_default = row.value(4).toLongLong() != 0;
    preset.created_at = textOf(row.value(5));
    preset.updated_at = textOf(row.value(6));
    preset.is_builtin = row.value(7).toLongLong() != 0;
    return preset;
}

// Standard JSON with non-ASCII escaped and keys in insertion order.
QString encodeSettings(const ordered_json &settings) {
    return QString::fromStdString((settings.is_object() ? settings : ordered_json::object()).dump(-1, ' ', true));
}

QString requireName(const QString &name) {
    if (name.trimmed().isEmpty())
        throw ValueError(QStringLiteral("Preset name cannot be empty"));
    return name.trimmed();
}

ordered_json starterSettings(bool scenes, bool sections, bool special, int indexColumns, bool toc) {
    ordered_json s = ordered_json::object();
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

const QList<CompilePresetService::Seed> &CompilePresetService::STARTER_PRESETS() {
    static const QList<Seed> seeds{
        {QStringLiteral("Draft"), true, starterSettings(false, false, true, 2, true)},
        {QStringLiteral("Detailed"), false, starterSettings(true, true, true, 2, true)},
        {QStringLiteral("Submission"), false, starterSettings(false, false, false, 1, false)},
    };
    return seeds;
}

const QList<CompilePresetService::Seed> &CompilePresetService::GLOBAL_STARTER_PRESETS() {
    static const QList<Seed> seeds{
        {QStringLiteral("Global Draft"), true, STARTER_PRESETS()[0].settings},
        {QStringLiteral("Global Detailed"), false, STARTER_PRESETS()[1].settings},
    };
    return seeds;
}

const QList<CompilePresetService::Seed> &CompilePresetService::PUBLISHER_PRESETS() {
    static const QList<Seed> seeds = [] {
        ordered_json kindle = ordered_json::object();
        kindle["output_format"] = "epub3";
        kindle["show_chapter_titles_in_derived"] = true;
        kindle["show_scene_titles_in_derived"] = false;
        kindle["show_section_titles_in_derived"] = false;
        kindle["include_author_notes_in_derived"] = false;
        kindle["default_font_family"] = "Georgia";
        kindle["default_font_size"] = 12;
        ordered_json print = ordered_json::object();
        print["output_format"] = "pdf";
        print["pdf_page_size"] = "6x9";
        print["page_margin_mm"] = 19;
        print["show_chapter_titles_in_derived"] = true;
        print["show_scene_titles_in_derived"] = false;
        print["show_section_titles_in_derived"] = false;
        print["include_author_notes_in_derived"] = false;
        ordered_json submission = ordered_json::object();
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

QString CompilePresetService::create_preset(const QString &manuscript_id, const QString &preset_name,
                                            const ordered_json &settings, bool is_default, bool is_builtin) {
    const QString name = requireName(preset_name);
    if (preset_name_exists(manuscript_id, name))
        throw ValueError(QStringLiteral("Preset '%1' already exists for this manuscript").arg(name));
    const QString id = newUuid();
    const QString now = isoLocalMicros(Clock::now());
    // Clearing the old default and inserting the new one stand or fall
    // together, so a failed insert never leaves the manuscript without one.
    db.transaction([&] {
        if (is_default)
            db.execute(QStringLiteral("UPDATE compile_presets SET is_default = 0 WHERE manuscript_id = ?"), {manuscript_id});
        db.execute(QStringLiteral("INSERT INTO compile_presets (id, manuscript_id, preset_name, settings_json, is_default, "
                                  "created_at, updated_at, is_builtin) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {id, manuscript_id, name, encodeSettings(settings), is_default ? 1 : 0, now, now, is_builtin ? 1 : 0});
    });
    return id;
}

std::optional<CompilePreset> CompilePresetService::get_preset(const QString &preset_id) {
    const ResultSet result = db.execute(kSelect + QStringLiteral("WHERE id = ?"), {preset_id});
    if (result.empty())
        return std::nullopt;
    return fromRow(result.rows().first());
}

QList<CompilePreset> CompilePresetService::list_presets(const QString &manuscript_id) {
    QList<CompilePreset> presets;
    // Presets seeded together share a timestamp; the row order breaks the tie.
    for (const Row &row : db.execute(kSelect + QStringLiteral("WHERE manuscript_id = ? ORDER BY created_at DESC, rowid DESC"),
                                     {manuscript_id}))
        presets << fromRow(row);
    return presets;
}

std::optional<CompilePreset> CompilePresetService::get_default_preset(const QString &manuscript_id) {
    const ResultSet result =
        db.execute(kSelect + QStringLiteral("WHERE manuscript_id = ? AND is_default = 1 LIMIT 1"), {manuscript_id});
    if (result.empty())
        return std::nullopt;
    return fromRow(result.rows().first());
}

bool CompilePresetService::update_preset(const QString &preset_id, const std::optional<QString> &preset_name,
                                         const std::optional<ordered_json> &settings, std::optional<bool> is_default) {
    const std::optional<CompilePreset> existing = get_preset(preset_id);
    if (!existing)
        return false;
    QStringList assignments;
    QVariantList params;
    if (preset_name) {
        const QString name = requireName(*preset_name);
        const ResultSet clash = db.execute(
            QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? AND preset_name = ? AND id <> ?"),
            {existing->manuscript_id, name, preset_id});
        if (!clash.empty())
            throw ValueError(QStringLiteral("Preset '%1' already exists for this manuscript").arg(name));
        assignments << QStringLiteral("preset_name = ?");
        params << name;
    }
    if (settings) {
        assignments << QStringLiteral("settings_json = ?");
        params << encodeSettings(*settings);
    }
    if (is_default) {
        assignments << QStringLiteral("is_default = ?");
        params << (*is_default ? 1 : 0);
    }
    if (assignments.isEmpty())
        return true;
    assignments << QStringLiteral("updated_at = ?");
    params << isoLocalMicros(Clock::now()) << preset_id;
    db.transaction([&] {
        if (is_default && *is_default)
            db.execute(QStringLiteral("UPDATE compile_presets SET is_default = 0 WHERE manuscript_id = ?"),
                       {existing->manuscript_id});
        // The column list is built from the fixed names above only.
        db.execute(QStringLiteral("UPDATE compile_presets SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", "))),
                   params);
    });
    return true;
}

bool CompilePresetService::delete_preset(const QString &preset_id) {
    const std::optional<CompilePreset> existing = get_preset(preset_id);
    if (existing && existing->is_builtin)
        throw ValueError(QStringLiteral("Built-in presets cannot be deleted. Duplicate it to customise instead."));
    return db.execute(QStringLiteral("DELETE FROM compile_presets WHERE id = ?"), {preset_id}).rowcount() > 0;
}

bool CompilePresetService::set_default_preset(const QString &preset_id) {
    if (!preset_exists(preset_id))
        return false;
    return update_preset(preset_id, std::nullopt, std::nullopt, true);
}

bool CompilePresetService::preset_exists(const QString &preset_id) {
    return !db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE id = ?"), {preset_id}).empty();
}

bool CompilePresetService::preset_name_exists(const QString &manuscript_id, const QString &preset_name) {
    return !db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? AND preset_name = ?"),
                       {manuscript_id, preset_name})
                .empty();
}

void CompilePresetService::ensure_starter_presets(const QString &manuscript_id) {
    if (!db.execute(QStringLiteral("SELECT 1 FROM compile_presets WHERE manuscript_id = ? LIMIT 1"), {manuscript_id}).empty())
        return;
    for (const Seed &seed : STARTER_PRESETS())
        create_preset(manuscript_id, seed.name, seed.settings, seed.isDefault);
}

void CompilePresetService::ensure_publisher_presets(const QString &manuscript_id) {
    for (const Seed &seed : PUBLISHER_PRESETS())
        if (!preset_name_exists(manuscript_id, seed.name))
            create_preset(manuscript_id, seed.name, seed.settings, false, true);
}

std::pair<ordered_json, ordered_json> CompilePresetService::_load_global_presets() {
    ordered_json config = db.loadConfig();
    ordered_json presets = config.is_object() && config.contains(GLOBAL_PRESETS_CONFIG_KEY) &&
                                   config[GLOBAL_PRESETS_CONFIG_KEY].is_array()
                               ? config[GLOBAL_PRESETS_CONFIG_KEY]
                               : ordered_json::array();
    return {config, presets};
}

void CompilePresetService::_save_global_presets(ordered_json config, const ordered_json &presets) {
    config[GLOBAL_PRESETS_CONFIG_KEY] = presets;
    db.saveConfig(config);
}

CompilePreset CompilePresetService::fromGlobal(const ordered_json &record) {
    CompilePreset preset;
    if (!record.is_object())
        return preset;
    preset.id = jsonString(record.value("id", ordered_json()));
    preset.preset_name = jsonString(record.value("preset_name", ordered_json()));
    const ordered_json settings = record.value("settings", ordered_json::object());
    preset.settings = settings.is_object() ? settings : ordered_json::object();
    const ordered_json flag = record.value("is_default", ordered_json(false));
    preset.is_default = flag.is_boolean() ? flag.get<bool>() : false;
    preset.created_at = jsonString(record.value("created_at", ordered_json()));
    preset.updated_at = jsonString(record.value("updated_at", ordered_json()));
    return preset;
}

void CompilePresetService::ensure_global_starter_presets() {
    auto [config, presets] = _load_global_presets();
    if (!presets.empty())
        return;
    const std::string now = toStd(isoLocalMicros(Clock::now()));
    ordered_json seeded = ordered_json::array();
    for (const Seed &seed : GLOBAL_STARTER_PRESETS()) {
        ordered_json record = ordered_json::object();
        record["id"] = toStd(newUuid());
        record["preset_name"] = toStd(seed.name);
        record["settings"] = seed.settings;
        record["is_default"] = seed.isDefault;
        record["created_at"] = now;
        record["updated_at"] = now;
        seeded.push_back(record);
    }
    _save_global_presets(config, seeded);
}

QList<CompilePreset> CompilePresetService::list_global_presets() {
    ensure_global_starter_presets();
    QList<CompilePreset> presets;
    for (const ordered_json &record : _load_global_presets().second)
        presets << fromGlobal(record);
    std::stable_sort(presets.begin(), presets.end(), [](const CompilePreset &a, const CompilePreset &b) {
        return a.preset_name.toLower() < b.preset_name.toLower();
    });
    return presets;
}

std::optional<CompilePreset> CompilePresetService::get_global_preset(const QString &preset_id) {
    for (const ordered_json &record : _load_global_presets().second)
        if (record.is_object() && jsonString(record.value("id", ordered_json())) == preset_id)
            return fromGlobal(record);
    return std::nullopt;
}

std::optional<CompilePreset> CompilePresetService::get_default_global_preset() {
    for (const ordered_json &record : _load_global_presets().second) {
        const CompilePreset preset = fromGlobal(record);
        if (preset.is_default)
            return preset;
    }
    return std::nullopt;
}

QString CompilePresetService::create_global_preset(const QString &preset_name, const ordered_json &settings, bool is_default) {
    const QString name = requireName(preset_name);
    auto [config, presets] = _load_global_presets();
    for (const ordered_json &record : presets)
        if (record.is_object() && jsonString(record.value("preset_name", ordered_json())) == name)
            throw ValueError(QStringLiteral("Global preset '%1' already exists").arg(name));
    if (is_default)
        for (ordered_json &record : presets)
            if (record.is_object())
                record["is_default"] = false;
    const QString id = newUuid();
    const std::string now = toStd(isoLocalMicros(Clock::now()));
    ordered_json record = ordered_json::object();
    record["id"] = toStd(id);
    record["preset_name"] = toStd(name);
    record["settings"] = settings.is_object() ? settings : ordered_json::object();
    record["is_default"] = is_default;
    record["created_at"] = now;
    record["updated_at"] = now;
    presets.push_back(record);
    _save_global_presets(config, presets);
    return id;
}

} // namespace larkspan
