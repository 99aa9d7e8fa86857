#pragma once

// A fresh manuscript file in a temporary HOME, with helpers that add nodes
// and entities straight into their tables (so positions and anchors are
// exactly what a case needs) for tests of the services above
// the tree.

#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QString>
#include <QVariant>

namespace larkspan::test {

class StoreFixture {
public:
    StoreFixture() : db(home.path()) {
        ManuscriptService manuscripts(db, db.defaultProjectDir);
        manuscriptId = manuscripts.createManuscript(QStringLiteral("Test"), QStringLiteral("Author"));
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
        exec("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
             "VALUES (?, ?, 'character', ?, '', '')",
             {id, manuscriptId, name});
        return id;
    }

    TestHome home;
    DBHandler db;
    QString manuscriptId;
};

} // namespace larkspan::test
