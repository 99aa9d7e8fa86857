/*
 * Builds a new manuscript database under a temporary home and lets a test insert rows into the
 * chapters, scenes and sections tables itself. Constructing Book opens the database and creates
 * the manuscript. After that, chapter, scene and section each return a new id, which the next
 * level down takes as its parent. The content helper reads one row's stored content back, so a
 * test can compare before and after.
 */
#pragma once

#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QString>
#include <QVariant>

namespace larkspan::test {

// A fresh manuscript in its own temporary HOME, with helpers that write
// tree rows directly so a test controls positions and anchors exactly.
struct Book {
    // The order matters: db opens under home.path() and manuscripts is built on db. Members are
    // destroyed in reverse, so the directory outlives both.
    TestHome home;
    DBHandler db;
    ManuscriptService manuscripts;
    QString id;

    explicit Book(const QString &title = QStringLiteral("Book"))
        : db(home.path()), manuscripts(db, db.defaultProjectDir) {
        id = manuscripts.createManuscript(title);
    }

    QString chapter(const QString &title, int position, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &specialType = {}, const QVariant &content = {}) {
        // The id is made here, not by the database, so it can be returned without a query.
        const QString node = newUuid();
        // A null title is bound as an empty QVariant, while an empty but non-null one is still
        // passed as a string.
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                  "special_type, content) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {node, id, title.isNull() ? QVariant() : QVariant(title), position, anchor, specialType, content});
        return node;
    }
    QString scene(const QString &chapterId, const QString &title, int position, const QVariant &content = {}) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position, content) VALUES (?, ?, ?, ?, ?)"),
                   {node, chapterId, title, position, content});
        return node;
    }
    QString section(const QString &sceneId, const QString &title, int position, const QVariant &content = {}) {
        const QString node = newUuid();
        db.execute(
            QStringLiteral("INSERT INTO sections (id, scene_id, title, position, content) VALUES (?, ?, ?, ?, ?)"),
            {node, sceneId, title, position, content});
        return node;
    }
    // Table names are the test's own constants.
    QVariant content(const QString &table, const QString &nodeId) {
        return db.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {nodeId}).scalar();
    }
};

} // namespace larkspan::test
