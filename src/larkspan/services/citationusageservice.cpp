/*
 * Scans the stored content of one manuscript's chapters, scenes and sections for citation tokens,
 * with one query per level and the manuscript id as its single parameter. One method stops at the
 * first token it meets, while the other parses the tokens and gathers their reference keys in a
 * set. The service keeps no result, so a later call reads the database again.
 */
#include "services/citationusageservice.h"

#include "database/dbhandler.h"
#include "export/citationprocessor.h"

#include <array>

namespace larkspan {

namespace {

// The content of every chapter, scene and section of the manuscript.
const std::array<QLatin1String, 3> CONTENT_QUERIES{
    QLatin1String("SELECT id, content FROM chapters WHERE manuscript_id = ?"),
    QLatin1String("SELECT s.id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                  "WHERE c.manuscript_id = ?"),
    QLatin1String("SELECT x.id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                  "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
};

} // namespace

CitationUsageService::CitationUsageService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

bool CitationUsageService::has_any(const QString &manuscript_id) {
    for (const QLatin1String &sql : CONTENT_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscript_id});
        for (const Row &row : rs)
            if (has_citation_tokens(row.value(1).toString()))
                return true;
    }
    return false;
}

QSet<QString> CitationUsageService::used_keys(const QString &manuscript_id) {
    QSet<QString> keys;
    for (const QLatin1String &sql : CONTENT_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscript_id});
        for (const Row &row : rs) {
            const QString content = row.value(1).toString();
            // A plain search spares content without brackets the regular expression; this relies
            // on tokens being written with a double bracket.
            if (!content.contains(QLatin1String("[[")))
                continue;
            auto it = CITATION_TOKEN_RE().globalMatch(content);
            // One token may give several keys, and the set folds repeats across tokens and levels.
            while (it.hasNext())
                for (const QString &key : reference_keys_for(parse_citation_token(it.next())))
                    keys.insert(key);
        }
    }
    return keys;
}

} // namespace larkspan
