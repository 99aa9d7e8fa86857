/*
 * Recognises an index_hits table whose uniqueness index starts with the term and rebuilds it from
 * CREATE_STATEMENT. The rows pass through a temporary table because the new table takes the old
 * one's name. The work sits in a savepoint, so a database error undoes the rebuild alone and the
 * caller's transaction can go on.
 */
#include "database/indexhitslayout.h"

#include "database/sqliteconnection.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QStringList>

namespace larkspan {

bool IndexHitsLayout::isTermFirst(SqliteConnection &db) {
    static const QStringList termFirst{QStringLiteral("term_id"), QStringLiteral("node_type"),
                                       QStringLiteral("node_id"), QStringLiteral("match_start"),
                                       QStringLiteral("match_end")};
    // Origin 'u' picks the index made by a UNIQUE constraint and leaves out the primary key's. A
    // missing table yields no rows, so the answer is false and upgrade does nothing.
    const ResultSet indexes = db.execute(
        QStringLiteral("SELECT name FROM pragma_index_list('index_hits') WHERE \"unique\" = 1 AND origin = 'u'"));
    for (const Row &index : indexes) {
        QStringList columns;
        for (const Row &column : db.execute(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"),
                                            {index.value(0)}))
            columns << column.value(0).toString();
        // The order counts: the same five columns beginning with node_type do not match.
        if (columns == termFirst)
            return true;
    }
    return false;
}

bool IndexHitsLayout::upgrade(SqliteConnection &db) {
    if (!isTermFirst(db))
        return false;
    db.execute(QStringLiteral("SAVEPOINT index_hits_layout"));
    try {
        db.execute(QStringLiteral("DROP TABLE IF EXISTS temp.index_hits_kept"));
        db.execute(QStringLiteral("CREATE TEMP TABLE index_hits_kept AS SELECT id, manuscript_id, term_id, node_type, "
                                  "node_id, match_start, match_end FROM main.index_hits"));
        db.execute(QStringLiteral("DROP TABLE main.index_hits"));
        db.execute(QString::fromUtf8(CREATE_STATEMENT));
        // In key order, so that the rows of one leaf share table pages too.
        db.execute(QStringLiteral("INSERT INTO main.index_hits (id, manuscript_id, term_id, node_type, node_id, "
                                  "match_start, match_end) SELECT id, manuscript_id, term_id, node_type, node_id, "
                                  "match_start, match_end FROM temp.index_hits_kept "
                                  "ORDER BY node_type, node_id, match_start, match_end, term_id"));
        db.execute(QStringLiteral("DROP TABLE temp.index_hits_kept"));
        db.execute(QStringLiteral("RELEASE index_hits_layout"));
    } catch (const DatabaseError &error) {
        ignoreError(error, "rows the new table refuses keep the file as it was, in the old layout that still works");
        // ROLLBACK TO undoes the steps but keeps the savepoint open, so RELEASE has to follow to
        // take it off the stack.
        db.execute(QStringLiteral("ROLLBACK TO index_hits_layout"));
        db.execute(QStringLiteral("RELEASE index_hits_layout"));
        return false;
    }
    return true;
}

} // namespace larkspan
