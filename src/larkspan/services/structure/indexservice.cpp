#include "services/structure/indexservice.h"

#include "database/dbhandler.h"
#include "services/store/editservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

namespace larkspan {

IndexService::IndexService(DBHandler &dbHandler, EditService &editService)
    : m_dbHandler(dbHandler), m_editService(editService) {}

// Both reads run after every save and on opening a book, for a panel that is
// only a view of data kept elsewhere. A file that cannot be read here (no
// connection, a damaged or foreign schema) has already been, or will be,
// reported by the save or open that touched it, so the panel just shows no
// index rather than a second message. Only our own errors are taken that
// way; anything else is a fault and travels on.

bool IndexService::hasIndexChapter(const QString &manuscriptId) const {
    if (manuscriptId.isEmpty())
        return false;
    try {
        return !m_dbHandler
                    .execute(QStringLiteral("SELECT 1 FROM chapters WHERE manuscript_id = ? AND special_type = ? LIMIT 1"),
                             {manuscriptId, QStringLiteral("index")})
                    .empty();
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Looking for the index chapter"), error);
        return false;
    }
}

QList<IndexTermHits> IndexService::termHits(const QString &manuscriptId) const {
    // Terms of a removed Index chapter may linger in the file; they are not
    // the book's index any more.
    if (!hasIndexChapter(manuscriptId))
        return {};
    QList<IndexTermHits> terms;
    try {
        if (m_editService.manuscriptId() == manuscriptId)
            m_editService.syncIndexTermsFromIndexChapter();
        else
            EditService(m_dbHandler, manuscriptId).syncIndexTermsFromIndexChapter();
        const ResultSet rows = m_dbHandler.execute(
            // The hits are counted in one pass: their table is keyed by leaf,
            // so looking them up term by term would index them first.
            QStringLiteral("SELECT t.term, COALESCE(c.hits, 0) FROM index_terms t LEFT JOIN "
                           "(SELECT term_id, COUNT(*) AS hits FROM index_hits GROUP BY term_id) c "
                           "ON c.term_id = t.id WHERE t.manuscript_id = ? ORDER BY t.source_line ASC"),
            {manuscriptId});
        terms.reserve(rows.rows().size());
        for (const Row &row : rows)
            terms.append(IndexTermHits{textOf(row.value(0)), int(row.value(1).toLongLong())});
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Counting the index terms' hits"), error);
        return {};
    }
    return terms;
}

} // namespace larkspan
