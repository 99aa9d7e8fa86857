#!/usr/bin/env bash
# Rebuilds the seed manuscripts of fuzz_manuscript from the program's own
# layout (schema.sql) with the sqlite3 shell: small pages keep each file a
# few kilobytes, so a mutated seed is quick to write, open and upgrade.
#   current:    the current layout, a row in every table the opener reads
#   hugesettings: the same with numbers beyond any whole number or double
#   legacy:     unstamped, the node tables alone (the whole upgrade runs)
#   v3:         stamped 3, an earlier layout of several tables with rows
#   newer:      stamped by a later version (refused)
#   nochapters: unstamped and without chapters (the upgrade fails, the backup is restored)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/manuscript"
schema="$here/../src/larkspan/database/schema.sql"
mkdir -p "$out"
rm -f "$out"/*.larkspan

ms="'0b7d3f0e-5a52-4c55-9a43-0d4c1e9b2a11'"
ch="'c0000000-0000-4000-8000-000000000001'"
sc="'c0000000-0000-4000-8000-000000000002'"
rows="
INSERT INTO manuscript (id, title, author, created_at, updated_at) VALUES ($ms, 'Book', 'Jane Doe', '2024-01-01', '2024-01-01');
INSERT INTO chapters (id, manuscript_id, title, position, content) VALUES ($ch, $ms, 'Arrival', 1, '<p><<author>> [[cite:doe]]</p>');
INSERT INTO scenes (id, chapter_id, title, position, content) VALUES ($sc, $ch, 'Dock', 1, '<p>Mara</p>');
INSERT INTO sections (id, scene_id, title, position) VALUES ('c0000000-0000-4000-8000-000000000003', $sc, 'Pier', 1);
"

base="PRAGMA page_size = 512;
CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT, synopsis TEXT, content TEXT, author TEXT, created_at TEXT, updated_at TEXT);
CREATE TABLE chapters (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, title TEXT, description TEXT, content TEXT, position INTEGER);
CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL, title TEXT, description TEXT, content TEXT, position INTEGER);
CREATE TABLE sections (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL, title TEXT, description TEXT, content TEXT, position INTEGER);"

sqlite3 "$out/current.larkspan" <<SQL
PRAGMA page_size = 512;
.read $schema
PRAGMA user_version = 7;
$rows
UPDATE chapters SET chapter_anchor = 'back', special_type = 'acknowledgments', title = 'acknoweledegments' WHERE id = $ch;
INSERT INTO manuscript_settings (key, value) VALUES ('author', '"Jane Doe"'), ('bibliography_label', '{"a": [1, 2]}'), ('default_font_size', '12.5');
INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, created_at, updated_at)
    VALUES ('e1', $ms, 'character', 'Mara', '["Mara", "captain"]', '2024', '2024'),
           ('e2', $ms, 'item', 'Ash', 'not json', '2024', '2024');
INSERT INTO bibliography_entries (id, manuscript_id, citation_key, csl_json, created_at, updated_at)
    VALUES ('b1', $ms, 'doe', '{"type": "book", "title": "On Gates", "author": [{"family": "Doe"}]}', '2024', '2024');
VACUUM;
SQL

cp "$out/current.larkspan" "$out/hugesettings.larkspan"
sqlite3 "$out/hugesettings.larkspan" <<SQL
INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES ('index_page_size', '"Custom"'),
    ('index_custom_words_per_page', '1e300'), ('target_word_count', '-1e300'), ('daily_word_goal', '1e999');
UPDATE bibliography_entries SET csl_json = '{"type": "book", "issued": {"date-parts": [[1e400]]}}';
SQL

sqlite3 "$out/legacy.larkspan" <<SQL
$base
$rows
VACUUM;
SQL

sqlite3 "$out/v3.larkspan" <<SQL
$base
CREATE TABLE manuscript_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE entities (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, entity_type TEXT NOT NULL, primary_name TEXT NOT NULL, keywords TEXT NOT NULL DEFAULT '[]', description TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE compile_presets (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, preset_name TEXT NOT NULL, settings_json TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE annotations (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, node_type TEXT NOT NULL, node_id TEXT NOT NULL, body TEXT NOT NULL, author TEXT NOT NULL DEFAULT 'Author', created_at TEXT NOT NULL, resolved INTEGER NOT NULL DEFAULT 0);
CREATE TABLE scene_timeline (scene_id TEXT PRIMARY KEY, ordinal INTEGER, story_date TEXT, thread TEXT, notes TEXT);
CREATE TABLE research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, kind TEXT NOT NULL, title TEXT NOT NULL, body_md TEXT, image_id TEXT, url TEXT, url_title TEXT, url_description TEXT, excerpt_text TEXT, source_citation TEXT, position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
PRAGMA user_version = 3;
$rows
INSERT INTO manuscript_settings (key, value) VALUES ('author', '');
INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) VALUES ('e1', $ms, 'location', 'Gate', '2024', '2024');
INSERT INTO scene_timeline (scene_id, ordinal, story_date) VALUES ($sc, 1, 'Day 1');
INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, url_description, created_at, updated_at)
    VALUES ('r1', $ms, 'folder', 'Notes', ' kept text ', NULL, '2024', '2024'),
           ('r2', $ms, 'link', 'Site', NULL, 'A page', '2024', '2024');
VACUUM;
SQL

sqlite3 "$out/newer.larkspan" <<SQL
PRAGMA page_size = 512;
CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT);
PRAGMA user_version = 99;
VACUUM;
SQL

sqlite3 "$out/nochapters.larkspan" <<SQL
PRAGMA page_size = 512;
CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT);
INSERT INTO manuscript VALUES ($ms, 'Book');
VACUUM;
SQL

ls -l "$out"
