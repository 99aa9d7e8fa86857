/*
 * Creates the tables of a manuscript file, upgrades older files and lists what a file still lacks.
 * schema.sql is the reference: it is cut into statements, which are run directly on a new file
 * and, for comparisons, in an in-memory database whose tables and columns are then read back. The
 * migration first applies its own numbered steps from the constants below, then adds what
 * schema.sql has beyond them, and stamps the version last. Installing and migrating each run in
 * one transaction on a connection opened with foreign keys off, which the rebuild of
 * research_items depends on.
 */
#include "database/schemainstaller.h"

#include "database/dbhandler.h"
#include "database/indexhitslayout.h"
#include "database/sqliteconnection.h"
#include "utils/errors.h"

#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QRegularExpression>

namespace larkspan {

namespace {

// Layouts the upgrade creates. They match schema.sql, except where a later
// step adds a column (entities' range columns, compile_presets.is_builtin)
// or rebuilds the table (the earlier research_items).
struct TableDdl {
    // Has to equal the table name inside `create`: createWhenMissing looks for this one among the
    // file's tables, while SQLite reads the other.
    const char *name;
    const char *create;
    // The list only points to its array, which lives as long as the constant initialised with it.
    // These constants last for the whole run; a TableDdl copied out of a shorter-lived one would
    // be left pointing at a dead array.
    std::initializer_list<const char *> indexes;
};

// The key alone is the primary key and there is no manuscript_id, so a file holds one value per
// key.
const TableDdl MANUSCRIPT_SETTINGS{"manuscript_settings",
    "CREATE TABLE IF NOT EXISTS manuscript_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)", {}};

// Uniqueness is on the normalised form, not on the term as typed: two spellings that normalise to
// the same text cannot both be stored for one manuscript.
const TableDdl INDEX_TERMS{"index_terms",
    "CREATE TABLE IF NOT EXISTS index_terms (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, term TEXT NOT NULL, "
    "normalized_term TEXT NOT NULL, source_line INTEGER NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "UNIQUE (manuscript_id, normalized_term))", {}};

// Shares its statement with IndexHitsLayout, so a table made by the migration and one rewritten by
// IndexHitsLayout::upgrade have the same key order. A file that already has index_hits keeps its
// layout here, term-first or not.
const TableDdl INDEX_HITS{"index_hits", IndexHitsLayout::CREATE_STATEMENT, {}};

// The introduction and exit columns are absent on purpose of the CREATE statement: step 7 of
// runMigration adds them to new and old tables alike. The type is part of the unique key, so a
// character and a location may share a name.
const TableDdl ENTITIES{"entities",
    "CREATE TABLE IF NOT EXISTS entities (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, entity_type TEXT NOT NULL, "
    "primary_name TEXT NOT NULL, keywords TEXT NOT NULL DEFAULT '[]', description TEXT NOT NULL DEFAULT '', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "UNIQUE (manuscript_id, entity_type, primary_name))",
    {"CREATE INDEX IF NOT EXISTS idx_entities_manuscript_type ON entities (manuscript_id, entity_type)"}};

// With entity_id as the primary key an entity has at most one row here, removed with the entity by
// the cascade. The three profile tables that follow are built the same way.
const TableDdl CHARACTER_PROFILES{"character_profiles",
    "CREATE TABLE IF NOT EXISTS character_profiles (entity_id TEXT PRIMARY KEY, character_class TEXT, "
    "age_life_stage TEXT, pronouns TEXT, story_role TEXT, key_relationships TEXT, affiliations TEXT, "
    "manifested_form TEXT, core_motivation TEXT, primary_conflict TEXT, traits_voice TEXT, status TEXT, "
    "FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE)", {}};

const TableDdl LOCATION_PROFILES{"location_profiles",
    "CREATE TABLE IF NOT EXISTS location_profiles (entity_id TEXT PRIMARY KEY, location_type TEXT, "
    "parent_location TEXT, era_time_period TEXT, atmosphere_mood TEXT, key_features TEXT, status TEXT, access TEXT, "
    "FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE)", {}};

const TableDdl ITEM_PROFILES{"item_profiles",
    "CREATE TABLE IF NOT EXISTS item_profiles (entity_id TEXT PRIMARY KEY, item_category TEXT, origin_maker TEXT, "
    "current_holder TEXT, physical_description TEXT, properties_abilities TEXT, status TEXT, "
    "FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE)", {}};

const TableDdl ORGANISATION_PROFILES{"organisation_profiles",
    "CREATE TABLE IF NOT EXISTS organisation_profiles (entity_id TEXT PRIMARY KEY, organisation_type TEXT, "
    "leader_key_figure TEXT, goals_agenda TEXT, allegiances TEXT, rivals TEXT, territory_base TEXT, scale TEXT, "
    "status TEXT, FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE)", {}};

// NOCASE carries over into the UNIQUE constraint, so “Age” and “age” are the same key for one
// entity and the second insert is refused. SQLite folds only ASCII letters this way; “É” and “é”
// stay different.
const TableDdl ENTITY_VARIABLES{"entity_variables",
    "CREATE TABLE IF NOT EXISTS entity_variables (id TEXT PRIMARY KEY, entity_id TEXT NOT NULL, "
    "variable_key TEXT NOT NULL COLLATE NOCASE, variable_value TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL, FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE, "
    "UNIQUE (entity_id, variable_key))",
    {"CREATE INDEX IF NOT EXISTS idx_entity_variables_entity ON entity_variables (entity_id)"}};

// The partial index on is_default speeds up finding the default but is not unique, so the table
// itself does not stop two presets of a manuscript from both being marked. is_builtin comes from
// step 4 of runMigration.
const TableDdl COMPILE_PRESETS{"compile_presets",
    "CREATE TABLE IF NOT EXISTS compile_presets (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "preset_name TEXT NOT NULL, settings_json TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, UNIQUE (manuscript_id, preset_name))",
    {"CREATE INDEX IF NOT EXISTS idx_compile_presets_manuscript ON compile_presets (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_compile_presets_default ON compile_presets (manuscript_id, is_default) "
     "WHERE is_default = 1"}};

// Value may be NULL here, unlike in manuscript_settings, so a key stored without a value can be
// told from a key that has no row. The chapter and section tables follow the same pattern.
const TableDdl SCENE_SETTINGS{"scene_settings",
    "CREATE TABLE IF NOT EXISTS scene_settings (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT, FOREIGN KEY (scene_id) REFERENCES scenes(id) ON DELETE CASCADE, UNIQUE (scene_id, key))",
    {"CREATE INDEX IF NOT EXISTS idx_scene_settings_scene ON scene_settings (scene_id)"}};

const TableDdl CHAPTER_SETTINGS{"chapter_settings",
    "CREATE TABLE IF NOT EXISTS chapter_settings (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT, FOREIGN KEY (chapter_id) REFERENCES chapters(id) ON DELETE CASCADE, UNIQUE (chapter_id, key))",
    {"CREATE INDEX IF NOT EXISTS idx_chapter_settings_chapter ON chapter_settings (chapter_id)"}};

// No uniqueness on the date: one day may have several sessions. delta is a stored column that no
// constraint ties to start_count and end_count, so whoever writes a row must keep the three in
// step.
const TableDdl WRITING_SESSIONS{"writing_sessions",
    "CREATE TABLE IF NOT EXISTS writing_sessions (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "session_date TEXT NOT NULL, start_count INTEGER NOT NULL DEFAULT 0, end_count INTEGER NOT NULL DEFAULT 0, "
    "delta INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_writing_sessions_manuscript ON writing_sessions (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_writing_sessions_date ON writing_sessions (manuscript_id, session_date)"}};

// Here the date is unique within a manuscript, so a second baseline for the same day has to update
// the row or it is refused.
const TableDdl DAILY_WORD_BASELINES{"daily_word_baselines",
    "CREATE TABLE IF NOT EXISTS daily_word_baselines (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "baseline_date TEXT NOT NULL, word_count INTEGER NOT NULL DEFAULT 0, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, UNIQUE (manuscript_id, baseline_date))",
    {"CREATE INDEX IF NOT EXISTS idx_daily_baselines_manuscript ON daily_word_baselines (manuscript_id, baseline_date)"}};

const TableDdl CUSTOM_DICTIONARY{"custom_dictionary",
    "CREATE TABLE IF NOT EXISTS custom_dictionary (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "word TEXT NOT NULL COLLATE NOCASE, FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "UNIQUE (manuscript_id, word))",
    {"CREATE INDEX IF NOT EXISTS idx_custom_dictionary_manuscript ON custom_dictionary (manuscript_id)"}};

const TableDdl SECTION_SETTINGS{"section_settings",
    "CREATE TABLE IF NOT EXISTS section_settings (id TEXT PRIMARY KEY, section_id TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT, FOREIGN KEY (section_id) REFERENCES sections(id) ON DELETE CASCADE, UNIQUE (section_id, key))",
    {"CREATE INDEX IF NOT EXISTS idx_section_settings_section ON section_settings (section_id)"}};

// A node may live in more than one table, so node_type and node_id carry no foreign key and
// deleting the node does not cascade to its annotations. The anchor columns allow NULL, for an
// annotation without a text range.
const TableDdl ANNOTATIONS{"annotations",
    "CREATE TABLE IF NOT EXISTS annotations (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "node_type TEXT NOT NULL, node_id TEXT NOT NULL, body TEXT NOT NULL, author TEXT NOT NULL DEFAULT 'Author', "
    "created_at TEXT NOT NULL, resolved INTEGER NOT NULL DEFAULT 0, anchor_start INTEGER, anchor_end INTEGER, "
    "anchor_quote TEXT, FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_annotations_node ON annotations (node_type, node_id)",
     "CREATE INDEX IF NOT EXISTS idx_annotations_manuscript ON annotations (manuscript_id)"}};

// Either end of the range may be NULL, and the node columns have no foreign key; only deleting the
// entity removes a row by cascade.
const TableDdl ENTITY_SIGNATURES{"entity_signatures",
    "CREATE TABLE IF NOT EXISTS entity_signatures (id TEXT PRIMARY KEY, entity_id TEXT NOT NULL, "
    "label TEXT NOT NULL DEFAULT '', signature TEXT NOT NULL DEFAULT '', start_node_type TEXT, start_node_id TEXT, "
    "end_node_type TEXT, end_node_id TEXT, FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_entity_signatures_entity ON entity_signatures (entity_id)"}};

const TableDdl REVISION_ROUNDS{"revision_rounds",
    "CREATE TABLE IF NOT EXISTS revision_rounds (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "name TEXT NOT NULL, created_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_revision_rounds_manuscript ON revision_rounds (manuscript_id)"}};

const TableDdl REVISION_ROUND_NODES{"revision_round_nodes",
    "CREATE TABLE IF NOT EXISTS revision_round_nodes (id TEXT PRIMARY KEY, round_id TEXT NOT NULL, "
    "node_type TEXT NOT NULL, node_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'todo', "
    "FOREIGN KEY (round_id) REFERENCES revision_rounds(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_revision_round_nodes_round ON revision_round_nodes (round_id)"}};

// Also the source from which runMigration fills node_timeline the first time that table is made.
const TableDdl SCENE_TIMELINE{"scene_timeline",
    "CREATE TABLE IF NOT EXISTS scene_timeline (scene_id TEXT PRIMARY KEY, ordinal INTEGER, story_date TEXT, "
    "thread TEXT, notes TEXT, FOREIGN KEY (scene_id) REFERENCES scenes(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_scene_timeline_ordinal ON scene_timeline (ordinal)"}};

// The key pairs the id with the node type, which lets chapters and sections have entries beside
// scenes. There is no foreign key, so unlike scene_timeline a row outlives its node unless
// something deletes it.
const TableDdl NODE_TIMELINE{"node_timeline",
    "CREATE TABLE IF NOT EXISTS node_timeline (node_id TEXT NOT NULL, node_type TEXT NOT NULL, ordinal INTEGER, "
    "story_date TEXT, story_time TEXT, thread TEXT, notes TEXT, PRIMARY KEY (node_id, node_type))",
    {"CREATE INDEX IF NOT EXISTS idx_node_timeline_ordinal ON node_timeline (ordinal)"}};

const TableDdl BIBLIOGRAPHY_ENTRIES{"bibliography_entries",
    "CREATE TABLE IF NOT EXISTS bibliography_entries (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "citation_key TEXT NOT NULL, csl_json TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'manual', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, UNIQUE (manuscript_id, citation_key))",
    {"CREATE INDEX IF NOT EXISTS idx_bibliography_manuscript ON bibliography_entries (manuscript_id)"}};

// The unique hash means the same bytes are stored once per manuscript; repeated use is expressed
// by rows in image_placements that point to the one image.
const TableDdl IMAGES{"images",
    "CREATE TABLE IF NOT EXISTS images (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, short_id TEXT NOT NULL, "
    "name TEXT, keywords TEXT, sha256 TEXT NOT NULL, mime_type TEXT NOT NULL, byte_size INTEGER NOT NULL, "
    "width_px INTEGER NOT NULL, height_px INTEGER NOT NULL, original_name TEXT, thumb_webp BLOB, "
    "data BLOB NOT NULL, created_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "UNIQUE (manuscript_id, sha256), UNIQUE (manuscript_id, short_id))",
    {"CREATE INDEX IF NOT EXISTS idx_images_manuscript ON images (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_images_short_id ON images (manuscript_id, short_id)",
     "CREATE INDEX IF NOT EXISTS idx_images_name ON images (manuscript_id, name)"}};

// The second CHECK splits the rows in two: 'inline' and 'background' need a node and no entity,
// 'entity_reference' needs an entity and no node. The partial unique index at the end allows one
// background per node, so a second background on the same scene is refused while further inline
// images on it are accepted.
const TableDdl IMAGE_PLACEMENTS{"image_placements",
    "CREATE TABLE IF NOT EXISTS image_placements (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "image_id TEXT NOT NULL, placement_kind TEXT NOT NULL, node_id TEXT, node_type TEXT, entity_id TEXT, "
    "display_width_px INTEGER, display_height_px INTEGER, alignment TEXT, bg_opacity REAL, bg_fit TEXT, "
    "caption TEXT, sort_order INTEGER, alt_text TEXT, vertical_align TEXT NOT NULL DEFAULT 'baseline', "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE CASCADE, "
    "FOREIGN KEY (entity_id) REFERENCES entities(id) ON DELETE CASCADE, "
    "CHECK (placement_kind IN ('inline', 'background', 'entity_reference')), "
    "CHECK ((placement_kind IN ('inline', 'background') AND node_id IS NOT NULL AND node_type IS NOT NULL "
    "AND entity_id IS NULL) OR (placement_kind = 'entity_reference' AND entity_id IS NOT NULL "
    "AND node_id IS NULL AND node_type IS NULL)), "
    "CHECK (node_type IS NULL OR node_type IN ('chapter', 'scene', 'section')), "
    "CHECK (bg_opacity IS NULL OR (bg_opacity >= 0.0 AND bg_opacity <= 1.0)), "
    "CHECK (vertical_align IN ('top', 'middle', 'baseline', 'bottom')))",
    {"CREATE INDEX IF NOT EXISTS idx_placements_manuscript ON image_placements (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_placements_image ON image_placements (image_id)",
     "CREATE INDEX IF NOT EXISTS idx_placements_node ON image_placements (node_type, node_id) WHERE node_id IS NOT NULL",
     "CREATE INDEX IF NOT EXISTS idx_placements_entity ON image_placements (entity_id, sort_order) "
     "WHERE entity_id IS NOT NULL",
     "CREATE UNIQUE INDEX IF NOT EXISTS uq_placements_one_background_per_node ON image_placements (node_type, node_id) "
     "WHERE placement_kind = 'background'"}};

// The research library's first layout: no description, no documents.
const TableDdl RESEARCH_ITEMS_EARLIER{"research_items",
    "CREATE TABLE IF NOT EXISTS research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, "
    "kind TEXT NOT NULL, title TEXT NOT NULL, body_md TEXT, image_id TEXT, url TEXT, url_title TEXT, "
    "url_description TEXT, excerpt_text TEXT, source_citation TEXT, position INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "FOREIGN KEY (parent_id) REFERENCES research_items(id) ON DELETE CASCADE, "
    "FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE SET NULL, "
    "CHECK (kind IN ('folder', 'note', 'image', 'link', 'quotation')))",
    {"CREATE INDEX IF NOT EXISTS idx_research_items_manuscript ON research_items (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_research_items_parent ON research_items (manuscript_id, parent_id, position)",
     "CREATE INDEX IF NOT EXISTS idx_research_items_image ON research_items (image_id) WHERE image_id IS NOT NULL"}};

// The current layout, built under a temporary name and renamed into place.
const char *researchItemsNew =
    "CREATE TABLE research_items_new (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, "
    "kind TEXT NOT NULL, title TEXT NOT NULL, description TEXT, body_md TEXT, image_id TEXT, document_id TEXT, "
    "url TEXT, url_title TEXT, url_description TEXT, excerpt_text TEXT, source_citation TEXT, "
    "position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "FOREIGN KEY (parent_id) REFERENCES research_items(id) ON DELETE CASCADE, "
    "FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE SET NULL, "
    "FOREIGN KEY (document_id) REFERENCES research_documents(id) ON DELETE SET NULL, "
    "CHECK (kind IN ('folder', 'note', 'image', 'link', 'quotation', 'document')))";

// These name research_items, not research_items_new, so they can run only after the rename in step
// 18. The last one covers document_id, a column the earlier layout does not have.
const char *researchItemsIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_research_items_manuscript ON research_items (manuscript_id)",
    "CREATE INDEX IF NOT EXISTS idx_research_items_parent ON research_items (manuscript_id, parent_id, position)",
    "CREATE INDEX IF NOT EXISTS idx_research_items_image ON research_items (image_id) WHERE image_id IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_research_items_document ON research_items (document_id) "
    "WHERE document_id IS NOT NULL"};

const TableDdl RESEARCH_ITEM_TAGS{"research_item_tags",
    "CREATE TABLE IF NOT EXISTS research_item_tags (research_item_id TEXT NOT NULL, tag TEXT NOT NULL, "
    "FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE, UNIQUE (research_item_id, tag))",
    {"CREATE INDEX IF NOT EXISTS idx_research_item_tags_tag ON research_item_tags (tag)"}};

// target_id may point into any of four kinds of target, which one foreign key cannot express.
// Deleting an item removes its bindings by cascade; deleting a target does not.
const TableDdl RESEARCH_ITEM_BINDINGS{"research_item_bindings",
    "CREATE TABLE IF NOT EXISTS research_item_bindings (research_item_id TEXT NOT NULL, "
    "target_type TEXT NOT NULL CHECK (target_type IN ('chapter', 'scene', 'section', 'entity')), "
    "target_id TEXT NOT NULL, created_at TEXT NOT NULL, "
    "FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE, "
    "UNIQUE (research_item_id, target_type, target_id))",
    {"CREATE INDEX IF NOT EXISTS idx_research_item_bindings_item ON research_item_bindings (research_item_id)",
     "CREATE INDEX IF NOT EXISTS idx_research_item_bindings_target ON research_item_bindings (target_type, target_id)"}};

// Unlike images, the hash has a plain index: it makes a lookup by content quick, but the table
// accepts the same document twice.
const TableDdl RESEARCH_DOCUMENTS{"research_documents",
    "CREATE TABLE IF NOT EXISTS research_documents (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, "
    "sha256 TEXT NOT NULL, mime_type TEXT NOT NULL, byte_size INTEGER NOT NULL, original_name TEXT, "
    "data BLOB NOT NULL, created_at TEXT NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE)",
    {"CREATE INDEX IF NOT EXISTS idx_research_documents_manuscript ON research_documents (manuscript_id)",
     "CREATE INDEX IF NOT EXISTS idx_research_documents_sha ON research_documents (manuscript_id, sha256)"}};

// Only installing may create a file; the other operations work on files
// that must already exist and never leave an empty one behind.
SqliteConnection::Options installerOptions(bool mayCreate = false) {
    // Foreign keys are off because, with them on, DROP TABLE first deletes the table's rows.
    // Dropping the old research_items in step 18 would then cascade into research_item_tags and
    // research_item_bindings and empty them. SQLite ignores a change of this setting inside a
    // transaction, so it has to be chosen when the connection is opened.
    SqliteConnection::Options options;
    options.mode = mayCreate ? SqliteConnection::Mode::ReadWriteCreate : SqliteConnection::Mode::ReadWrite;
    options.foreignKeys = false;
    return options;
}

// The indexes follow the table they are built on. Every statement here says IF NOT EXISTS, so a
// second run changes nothing.
void createTable(SqliteConnection &db, const TableDdl &table) {
    db.execute(QString::fromUtf8(table.create));
    for (const char *index : table.indexes)
        db.execute(QString::fromUtf8(index));
}

// `existing` is the caller's list and is not updated here. A table the file already has is left
// entirely alone, its missing columns and indexes included; those are the business of the later
// steps.
void createWhenMissing(SqliteConnection &db, const QStringList &existing, const TableDdl &table) {
    if (!existing.contains(QString::fromUtf8(table.name)))
        createTable(db, table);
}

// `table` and `column` come from the constants above; ALTER TABLE takes no
// parameters for names.
void addColumnWhenMissing(SqliteConnection &db, const char *table, const char *column, const char *definition) {
    // ADD COLUMN has no IF NOT EXISTS form and fails on a duplicate name, so this check is what
    // lets the migration run again on a file that was already upgraded.
    const QString tableName = QString::fromUtf8(table);
    if (db.columnNames(tableName).contains(QString::fromUtf8(column)))
        return;
    db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                   .arg(tableName, QString::fromUtf8(column), QString::fromUtf8(definition)));
}

// What ADD COLUMN needs to recreate a column, as SQLite reports it. primaryKey is true for every
// column of a composite key, since any of them rules out adding the column later.
struct RequiredColumn {
    QString name;
    QString type;
    bool notNull = false;
    QString defaultSql; // the default expression as written, empty for none
    bool primaryKey = false;
};

// The tables and columns schema.sql makes, read from an in-memory database
// built from it, so the layout is SQLite's own reading of the statements.
QMap<QString, QList<RequiredColumn>> requiredLayout(const QStringList &statements) {
    // Each in-memory connection starts with an empty database that vanishes when it closes, so the
    // file being examined is not touched. A statement SQLite cannot run raises its error here,
    // before any comparison.
    SqliteConnection scratch(QStringLiteral(":memory:"), installerOptions(true));
    for (const QString &statement : statements)
        scratch.execute(statement);
    // Keyed by lower-case table name. QMap iterates in key order, so the parts missingParts
    // reports come out sorted by table.
    QMap<QString, QList<RequiredColumn>> layout;
    for (const QString &table : scratch.tableNames()) {
        if (table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            continue; // SQLite's own, made as it needs them
        QList<RequiredColumn> columns;
        // dflt_value is the SQL text of the default, quotes included: a column declared DEFAULT
        // 'normal' gives 'normal' with its quotes, ready to be pasted into another statement. pk
        // is the column's position in the primary key counted from 1, and 0 outside it, hence the
        // test against 0.
        for (const QVariantList &row :
             scratch.execute(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"),
                             {table})
                 .rows())
            columns.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toInt() != 0,
                            row.value(3).isNull() ? QString() : row.value(3).toString(), row.value(4).toInt() != 0});
        layout.insert(table.toLower(), columns);
    }
    return layout;
}

// Doubles inner quotes, as SQL asks: a"b becomes "a""b". Names cannot be bound as parameters in
// ALTER TABLE, so they have to be quoted into the text.
QString quotedName(const QString &name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// A file written by another program may hold a table without some of the
// columns this version reads. Each one that SQLite can add to a table that
// already has rows is added; any other stops the upgrade with a sentence
// that names it.
void addMissingColumns(SqliteConnection &db, const QMap<QString, QList<RequiredColumn>> &layout) {
    const QStringList present = db.tableNames();
    for (auto table = layout.cbegin(); table != layout.cend(); ++table) {
        // A table that is missing altogether is no error: the schema statements run after this
        // create it whole. Names are compared without case because SQLite treats them so.
        if (!present.contains(table.key(), Qt::CaseInsensitive))
            continue;
        const QStringList have = db.columnNames(table.key());
        for (const RequiredColumn &column : table.value()) {
            if (have.contains(column.name, Qt::CaseInsensitive))
                continue;
            // Built before the checks because both ways of failing use it: the refusal known in
            // advance and the one that comes from SQLite.
            const QString refusal =
                QStringLiteral("The table \u201c%1\u201d of this file has no column \u201c%2\u201d, which this version "
                               "of Larkspan needs, and it cannot be added to the file as it is.")
                    .arg(table.key(), column.name);
            // SQLite never adds a primary key column, and a NOT NULL column without a default
            // would leave the existing rows with no valid value. Throwing here ends the
            // surrounding transaction, so columns added earlier in the run are undone as well.
            if (column.primaryKey || (column.notNull && column.defaultSql.isEmpty()))
                throw InvalidValue(refusal);
            // A required TEXT column chapter_anchor, NOT NULL with default 'normal', ends up as
            // "chapter_anchor" TEXT NOT NULL DEFAULT 'normal'. The default goes in as reported,
            // without further quoting.
            QString definition = quotedName(column.name) + QLatin1Char(' ') + column.type;
            if (column.notNull)
                definition += QStringLiteral(" NOT NULL");
            if (!column.defaultSql.isEmpty())
                definition += QStringLiteral(" DEFAULT ") + column.defaultSql;
            // Some columns pass the test above and are still refused, such as one with the default
            // CURRENT_TIMESTAMP on a table that has rows. SQLite's own message is then appended in
            // brackets.
            try {
                db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quotedName(table.key()), definition));
            } catch (const DatabaseError &error) {
                throw InvalidValue(refusal + QStringLiteral(" (") + error.message() + QLatin1Char(')'));
            }
        }
    }
}

} // namespace

// Only the path is set here. The text is read anew by each method that needs it, so a missing
// schema.sql shows up as MissingFile there and not on construction.
SchemaInstaller::SchemaInstaller() : schemaPath(DBHandler::defaultSchemaPath()) {}

QString SchemaInstaller::readSchemaText(const QString &path) {
    QFile file(path);
    // The isFile test makes a folder at this path count as a missing schema, the same as a file
    // that cannot be opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw MissingFile(QStringLiteral("schema.sql not located."));
    QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression lineComment(QStringLiteral("--[^\n]*"));
    static const QRegularExpression blockComment(QStringLiteral("/\\*.*?\\*/"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    // Line comments go first, and neither pattern knows about SQL strings. schema.sql therefore
    // has to keep -- out of its block comments and both comment marks out of its string literals,
    // or part of a statement is removed.
    text.remove(lineComment);
    text.remove(blockComment);
    return text;
}

// Cuts the text at every semicolon, after the comments are gone so that one inside a comment
// cannot split a statement. “A; B;” followed by a newline gives the pieces “A”, “ B” and a blank
// one, and so the list “A;”, “B;”. schema.sql can thus hold no semicolon in a literal and no
// trigger body.
QStringList SchemaInstaller::schemaStatements(const QString &path) {
    QStringList statements;
    for (const QString &piece : readSchemaText(path).split(QLatin1Char(';'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            statements << trimmed + QLatin1Char(';');
    }
    return statements;
}

// Finds only unquoted names that follow the full CREATE TABLE IF NOT EXISTS; a table declared any
// other way is not in the set. Names are returned in lower case, so a caller has to compare them
// that way.
QSet<QString> SchemaInstaller::tablesCreatedBy(const QString &schemaText) {
    static const QRegularExpression create(
        QStringLiteral("CREATE\\s+TABLE\\s+IF\\s+NOT\\s+EXISTS\\s+([A-Za-z_][A-Za-z0-9_]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QSet<QString> names;
    auto it = create.globalMatch(schemaText);
    while (it.hasNext())
        names.insert(it.next().captured(1).toLower());
    return names;
}

void SchemaInstaller::installSchema(const QString &manuscriptFile) {
    // Read before the connection is opened, so that a missing schema.sql raises its error without
    // leaving a new, empty file behind.
    const QStringList statements = schemaStatements(schemaPath);
    SqliteConnection db(manuscriptFile, installerOptions(true));
    db.transaction([&] {
        for (const QString &statement : statements)
            db.execute(statement);
        // The version lives in the database header and is part of the transaction, so a failed
        // statement leaves neither tables nor a version number.
        db.setUserVersion(CURRENT_SCHEMA_VERSION);
    });
}

// Changes the number alone and alters no table, so the caller answers for the file really having
// that layout. The file must exist already.
void SchemaInstaller::stampSchemaVersion(const QString &manuscriptFile, int version) {
    SqliteConnection db(manuscriptFile, installerOptions());
    db.setUserVersion(version);
    db.commit();
}

QSet<QString> SchemaInstaller::getActiveSchemaTables() { return tablesCreatedBy(readSchemaText(schemaPath)); }

QStringList SchemaInstaller::verifySchema(const QString &manuscriptFile) {
    // Starts from the options with foreign keys off, then narrows the mode to read-only, since a
    // check must not change the file it looks at.
    SqliteConnection::Options options = installerOptions();
    options.mode = SqliteConnection::Mode::ReadOnly;
    SqliteConnection db(manuscriptFile, options);
    return missingParts(db);
}

// Compares names only: types, defaults and constraints that differ are not reported, nor are extra
// tables or columns in the file. An empty list means that every required name is present.
QStringList SchemaInstaller::missingParts(SqliteConnection &db) {
    const QStringList present = db.tableNames();
    QStringList missing;
    const QMap<QString, QList<RequiredColumn>> layout = requiredLayout(schemaStatements(schemaPath));
    for (auto table = layout.cbegin(); table != layout.cend(); ++table) {
        // A missing table is listed once by its name, without its columns. A chapters table that
        // lacks a required special_type column is listed as “chapters.special_type”.
        if (!present.contains(table.key(), Qt::CaseInsensitive)) {
            missing << table.key();
            continue;
        }
        const QStringList have = db.columnNames(table.key());
        for (const RequiredColumn &column : table.value())
            if (!have.contains(column.name, Qt::CaseInsensitive))
                missing << table.key() + QLatin1Char('.') + column.name;
    }
    return missing;
}

void SchemaInstaller::migrateSchema(const QString &manuscriptFile) {
    SqliteConnection db(manuscriptFile, installerOptions());
    // One transaction: a failure leaves the file as it was, though callers
    // restore from their backup anyway.
    db.transaction([&] { runMigration(db); });
}

void SchemaInstaller::runMigration(SqliteConnection &db) {
    // 1. Anchor columns; a file without chapters fails here.
    const QStringList chapterColumns = db.columnNames(QStringLiteral("chapters"));
    // An empty column list is taken to mean that the table does not exist, and the error uses
    // SQLite's wording for that. Nothing has been changed yet at this point.
    if (chapterColumns.isEmpty())
        throw DatabaseError(QStringLiteral("no such table: chapters"), 1);
    // SQLite adds a NOT NULL column only with a default that is not NULL. Chapters already in the
    // file all become 'normal', and their special_type is NULL.
    addColumnWhenMissing(db, "chapters", "chapter_anchor", "TEXT NOT NULL DEFAULT 'normal'");
    addColumnWhenMissing(db, "chapters", "special_type", "TEXT");

    // 2.-3.
    QStringList existing = db.tableNames();
    // Tables made from here on are not entered in `existing`, so the later tests of that list ask
    // whether the file had a table before this run.
    for (const TableDdl *table : {&MANUSCRIPT_SETTINGS, &INDEX_TERMS, &INDEX_HITS, &ENTITIES, &CHARACTER_PROFILES,
                                  &LOCATION_PROFILES, &ITEM_PROFILES, &ORGANISATION_PROFILES, &ENTITY_VARIABLES,
                                  &COMPILE_PRESETS})
        createWhenMissing(db, existing, *table);
    // 4.
    addColumnWhenMissing(db, "compile_presets", "is_builtin", "INTEGER NOT NULL DEFAULT 0");
    // 5.
    for (const TableDdl *table : {&SCENE_SETTINGS, &CHAPTER_SETTINGS, &WRITING_SESSIONS, &DAILY_WORD_BASELINES,
                                  &CUSTOM_DICTIONARY, &SECTION_SETTINGS, &ANNOTATIONS})
        createWhenMissing(db, existing, *table);
    // 6.
    if (existing.contains(QStringLiteral("annotations"))) {
        // Reached only for a table the file already had; a new one gets the three columns from its
        // CREATE statement. Older annotations have NULL in them, which means no anchor.
        addColumnWhenMissing(db, "annotations", "anchor_start", "INTEGER");
        addColumnWhenMissing(db, "annotations", "anchor_end", "INTEGER");
        addColumnWhenMissing(db, "annotations", "anchor_quote", "TEXT");
    }
    // 7.
    for (const char *column : {"introduction_node_id", "introduction_node_type", "exit_node_id", "exit_node_type"})
        addColumnWhenMissing(db, "entities", column, "TEXT");
    // 8.
    for (const TableDdl *table : {&ENTITY_SIGNATURES, &REVISION_ROUNDS, &REVISION_ROUND_NODES, &SCENE_TIMELINE})
        createWhenMissing(db, existing, *table);
    // 9.-10.
    if (existing.contains(QStringLiteral("node_timeline"))) {
        // The table exists, so its rows are kept as they are and nothing is copied from
        // scene_timeline again.
        addColumnWhenMissing(db, "node_timeline", "story_time", "TEXT");
    } else {
        createTable(db, NODE_TIMELINE);
        // Only a scene_timeline that was there before this run is copied; one made in step 8 is
        // still empty. A row with ordinal 3 arrives as the scene's id, type 'scene' and ordinal 3,
        // with story_time left NULL. Because this branch needs node_timeline to be missing, a
        // later migration cannot bring back entries deleted there.
        if (existing.contains(QStringLiteral("scene_timeline"))) {
            db.execute(QStringLiteral("INSERT OR IGNORE INTO node_timeline (node_id, node_type, ordinal, story_date, "
                                      "thread, notes) SELECT scene_id, ?, ordinal, story_date, thread, notes "
                                      "FROM scene_timeline"),
                       {QStringLiteral("scene")});
        }
    }
    // 11.-12.
    for (const TableDdl *table : {&BIBLIOGRAPHY_ENTRIES, &IMAGES, &IMAGE_PLACEMENTS})
        createWhenMissing(db, existing, *table);
    // A table made just above already has the column. Older placements take 'baseline', the same
    // default the CREATE statement uses.
    if (existing.contains(QStringLiteral("image_placements")))
        addColumnWhenMissing(db, "image_placements", "vertical_align", "TEXT NOT NULL DEFAULT 'baseline'");

    // 13.-15.
    existing = db.tableNames();
    // A file without a research library also starts from the earlier layout, so steps 16 and 18
    // bring it and an older file to the current one by the same path.
    createWhenMissing(db, existing, RESEARCH_ITEMS_EARLIER);
    createWhenMissing(db, existing, RESEARCH_ITEM_TAGS);
    createWhenMissing(db, existing, RESEARCH_ITEM_BINDINGS);

    // 16. The description column takes over the texts folders and links kept
    // elsewhere; only in the run that adds it.
    if (!db.columnNames(QStringLiteral("research_items")).contains(QStringLiteral("description"))) {
        db.execute(QStringLiteral("ALTER TABLE research_items ADD COLUMN description TEXT"));
        // Copies only citations with something other than white space in them; the character codes
        // are space, tab, line feed, vertical tab, form feed and carriage return. A blank citation
        // leaves the description NULL.
        db.execute(QStringLiteral("UPDATE research_items SET description = source_citation WHERE kind = ? "
                                  "AND description IS NULL AND source_citation IS NOT NULL "
                                  "AND trim(source_citation, char(32, 9, 10, 11, 12, 13)) != ''"),
                   {QStringLiteral("folder")});
        // Has to come after the copy, or the text would be lost. It clears every folder's
        // citation, the blank ones too. Links, by contrast, keep their url_description beside the
        // copy.
        db.execute(QStringLiteral("UPDATE research_items SET source_citation = NULL WHERE kind = ?"),
                   {QStringLiteral("folder")});
        db.execute(QStringLiteral("UPDATE research_items SET description = url_description WHERE kind = ? "
                                  "AND description IS NULL AND url_description IS NOT NULL "
                                  "AND trim(url_description, char(32, 9, 10, 11, 12, 13)) != ''"),
                   {QStringLiteral("link")});
    }

    // 17.
    createWhenMissing(db, db.tableNames(), RESEARCH_DOCUMENTS);

    // 18. Rebuild research_items into the layout that knows documents.
    const QVariant createSql = db.execute(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                          {QStringLiteral("research_items")})
                                   .scalar();
    // The stored CREATE statement is the only place where the CHECK list of allowed kinds can be
    // read.
    if (createSql.isValid()) {
        const QString text = createSql.toString();
        // Both marks are needed: the column could be added by ALTER TABLE, but SQLite cannot
        // change a CHECK that way, so a table that refuses the kind 'document' must be rebuilt.
        // After the rebuild the stored text has both, and the next migration skips this block.
        if (!text.contains(QStringLiteral("document_id")) || !text.contains(QStringLiteral("'document'"))) {
            // researchItemsNew has no IF NOT EXISTS, so a leftover table of that name would make
            // the next statement fail.
            db.execute(QStringLiteral("DROP TABLE IF EXISTS research_items_new"));
            db.execute(QString::fromUtf8(researchItemsNew));
            // The columns are listed by name because the two layouts order them differently.
            // document_id is not in the list and starts as NULL in every row. Step 16 has to come
            // first, since description is read here.
            db.execute(QStringLiteral(
                "INSERT INTO research_items_new (id, manuscript_id, parent_id, kind, title, description, body_md, "
                "image_id, url, url_title, url_description, excerpt_text, source_citation, position, created_at, "
                "updated_at) SELECT id, manuscript_id, parent_id, kind, title, description, body_md, image_id, url, "
                "url_title, url_description, excerpt_text, source_citation, position, created_at, updated_at "
                "FROM research_items"));
            db.execute(QStringLiteral("DROP TABLE research_items"));
            // The rename works only once the old table is gone. The new table's parent_id already
            // refers to research_items, so after the rename it points to its own table, and the
            // tags and bindings find their items under the same name and ids.
            db.execute(QStringLiteral("ALTER TABLE research_items_new RENAME TO research_items"));
            // The earlier indexes disappeared with the dropped table, so all of them are made
            // again, not just the one for documents.
            for (const char *index : researchItemsIndexes)
                db.execute(QString::fromUtf8(index));
        }
    }

    // 19. Whatever else schema.sql makes and the file still lacks: columns
    // first, so that the indexes over them can then be made with the tables.
    const QStringList statements = schemaStatements(schemaPath);
    // Throws InvalidValue for a column that cannot be added, which undoes all the steps above
    // through the transaction in migrateSchema.
    addMissingColumns(db, requiredLayout(statements));
    // Most of these tables exist by now, so each statement in schema.sql has to do nothing when
    // its object is already there, as CREATE ... IF NOT EXISTS does. An insert without such a
    // guard would be repeated at every migration.
    for (const QString &statement : statements)
        db.execute(statement);

    // 20.
    db.setUserVersion(CURRENT_SCHEMA_VERSION);
}

} // namespace larkspan
