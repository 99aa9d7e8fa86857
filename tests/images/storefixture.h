#pragma once

// A fresh manuscript file in a temporary HOME, with helpers that add nodes
// and entities straight into their tables for tests of the services above
// the tree.

#include "database/dbhandler.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QString>
#include <QVariant>

namespace larkspan::test {

class StoreFixture {
public:
    StoreFixture() : db(home.path()) {
        auto &c = db.getConnection(db.defaultProjectDir + "/test.larkspan");
        c.executeScript(QStringLiteral(R"SQL(
CREATE TABLE IF NOT EXISTS manuscript (id TEXT PRIMARY KEY, title TEXT, synopsis TEXT, content TEXT, author TEXT, created_at TEXT, updated_at TEXT);
CREATE TABLE IF NOT EXISTS chapters (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER, chapter_anchor TEXT NOT NULL DEFAULT 'normal', special_type TEXT);
CREATE TABLE IF NOT EXISTS scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER);
CREATE TABLE IF NOT EXISTS sections (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER);
CREATE TABLE IF NOT EXISTS manuscript_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS entities (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, name TEXT NOT NULL, entity_type TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS annotations (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) ON DELETE CASCADE, node_type TEXT NOT NULL, node_id TEXT NOT NULL, body TEXT NOT NULL, author TEXT NOT NULL DEFAULT 'Author', created_at TEXT NOT NULL, resolved INTEGER NOT NULL DEFAULT 0, anchor_start INTEGER, anchor_end INTEGER, anchor_quote TEXT);
CREATE TABLE IF NOT EXISTS node_timeline (node_id TEXT NOT NULL, node_type TEXT NOT NULL, ordinal INTEGER, story_date TEXT, story_time TEXT, thread TEXT, notes TEXT, PRIMARY KEY (node_id, node_type));
CREATE TABLE IF NOT EXISTS images (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) ON DELETE CASCADE, short_id TEXT NOT NULL, name TEXT, keywords TEXT, sha256 TEXT NOT NULL, mime_type TEXT NOT NULL, byte_size INTEGER NOT NULL, width_px INTEGER NOT NULL, height_px INTEGER NOT NULL, original_name TEXT, thumb_webp BLOB, data BLOB NOT NULL, created_at TEXT NOT NULL, UNIQUE (manuscript_id, sha256), UNIQUE (manuscript_id, short_id));
CREATE TABLE IF NOT EXISTS image_placements (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) ON DELETE CASCADE, image_id TEXT NOT NULL REFERENCES images(id) ON DELETE CASCADE, placement_kind TEXT NOT NULL CHECK (placement_kind IN ('inline','background','entity_reference')), node_id TEXT, node_type TEXT, entity_id TEXT REFERENCES entities(id) ON DELETE CASCADE, display_width_px INTEGER, display_height_px INTEGER, alignment TEXT, bg_opacity REAL, bg_fit TEXT, caption TEXT, sort_order INTEGER, alt_text TEXT, vertical_align TEXT NOT NULL DEFAULT 'baseline', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS uq_placements_one_background_per_node ON image_placements (node_type, node_id) WHERE placement_kind = 'background';
CREATE TABLE IF NOT EXISTS research_documents (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, sha256 TEXT NOT NULL, mime_type TEXT NOT NULL, byte_size INTEGER NOT NULL, original_name TEXT, data BLOB NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, kind TEXT NOT NULL, title TEXT NOT NULL, description TEXT, body_md TEXT, image_id TEXT REFERENCES images(id) ON DELETE SET NULL, document_id TEXT, url TEXT, url_title TEXT, url_description TEXT, excerpt_text TEXT, source_citation TEXT, position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)
)SQL"));
        manuscriptId = newUuid();
        exec("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, 'Test', '', '')", {manuscriptId});
    }

    void exec(const QString &sql, const QVariantList &params = {}) { db.execute(sql, params); }

    QString addChapter(const QString &title, int position, const QString &anchor = QStringLiteral("normal"),
                       const QVariant &specialType = {}) {
        const QString id = newUuid();
        exec("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             {id, manuscriptId, title, position, anchor, specialType});
        return id;
    }
    QString addScene(const QString &chapterId, const QString &title, int position) {
        const QString id = newUuid();
        exec("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, ?, ?)",
             {id, chapterId, title, position});
        return id;
    }
    QString addSection(const QString &sceneId, const QString &title, int position) {
        const QString id = newUuid();
        exec("INSERT INTO sections (id, scene_id, title, position) VALUES (?, ?, ?, ?)", {id, sceneId, title, position});
        return id;
    }
    // `table` is one of the program's node tables.
    void setContent(const QString &table, const QString &id, const QString &html) {
        exec(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(table), {html, id});
    }
    QString addEntity(const QString &name) {
        const QString id = newUuid();
        exec("INSERT INTO entities (id, manuscript_id, name, entity_type) VALUES (?, ?, ?, 'character')",
             {id, manuscriptId, name});
        return id;
    }

    TestHome home;
    DBHandler db;
    QString manuscriptId;
};

} // namespace larkspan::test
