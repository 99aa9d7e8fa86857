#include "services/planning/writingsessionservice.h"

#include "database/dbhandler.h"
#include "services/store/queryservice.h"
#include "utils/clock.h"
#include "utils/ids.h"

namespace larkspan {

WritingSessionService::WritingSessionService(DBHandler &dbHandler, QueryService &queryService)
    : m_db(dbHandler), m_query(queryService) {}

std::optional<qint64> WritingSessionService::countWords(const QString &manuscriptId) {
    try {
        return m_query.getWordCount(NodeType::MANUSCRIPT, manuscriptId);
    } catch (...) {
        return std::nullopt;
    }
}

void WritingSessionService::begin_session(const QString &manuscript_id) {
    const qint64 count = countWords(manuscript_id).value_or(0);
    m_sessionManuscript = manuscript_id;
    m_startCount = count;
    ensure_daily_baseline(manuscript_id, count);
}

void WritingSessionService::end_session() {
    if (!m_sessionManuscript)
        return;
    // Closed before anything can fail, so a session is never recorded twice.
    const QString manuscriptId = *m_sessionManuscript;
    const qint64 start = m_startCount;
    m_sessionManuscript.reset();
    m_startCount = 0;

    const std::optional<qint64> end = countWords(manuscriptId);
    if (!end || *end == start)
        return;
    try {
        const QDateTime now = Clock::now();
        m_db.execute(QStringLiteral("INSERT INTO writing_sessions (id, manuscript_id, session_date, start_count, "
                                    "end_count, delta, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {newUuid(), manuscriptId, localIsoDate(now), start, *end, *end - start, isoUtcSeconds(now)});
    } catch (...) {
    }
}

void WritingSessionService::ensure_daily_baseline(const QString &manuscript_id, qint64 current_count) {
    try {
        m_db.execute(QStringLiteral("INSERT OR IGNORE INTO daily_word_baselines (id, manuscript_id, baseline_date, "
                                    "word_count) VALUES (?, ?, ?, ?)"),
                     {newUuid(), manuscript_id, localIsoDate(Clock::now()), current_count});
    } catch (...) {
    }
}

qint64 WritingSessionService::get_daily_baseline(const QString &manuscript_id) {
    try {
        const QVariant value = m_db.execute(QStringLiteral("SELECT word_count FROM daily_word_baselines "
                                                           "WHERE manuscript_id = ? AND baseline_date = ?"),
                                            {manuscript_id, localIsoDate(Clock::now())})
                                   .scalar();
        return value.isValid() && !value.isNull() ? value.toLongLong() : -1;
    } catch (...) {
        return -1;
    }
}

qint64 WritingSessionService::get_live_today_delta(const QString &manuscript_id) {
    const qint64 baseline = get_daily_baseline(manuscript_id);
    if (baseline < 0)
        return 0;
    const std::optional<qint64> now = countWords(manuscript_id);
    return now ? *now - baseline : 0;
}

qint64 WritingSessionService::get_current_session_delta(const QString &manuscript_id) {
    if (!m_sessionManuscript || *m_sessionManuscript != manuscript_id)
        return 0;
    const std::optional<qint64> now = countWords(manuscript_id);
    return now ? *now - m_startCount : 0;
}

QList<WritingSessionRecord> WritingSessionService::get_history(const QString &manuscript_id) {
    QList<WritingSessionRecord> history;
    try {
        // Two sessions stored within one second keep the order they ended in.
        const ResultSet rows = m_db.execute(
            QStringLiteral("SELECT id, session_date, start_count, end_count, delta, created_at FROM writing_sessions "
                           "WHERE manuscript_id = ? ORDER BY session_date DESC, created_at DESC, rowid DESC"),
            {manuscript_id});
        for (const Row &row : rows)
            history.append({row[0].toString(), row[1].toString(), row[2].toLongLong(), row[3].toLongLong(),
                            row[4].toLongLong(), row[5].toString()});
    } catch (...) {
        return {};
    }
    return history;
}

qint64 WritingSessionService::get_today_total(const QString &manuscript_id) {
    try {
        return m_db.execute(QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM writing_sessions "
                                           "WHERE manuscript_id = ? AND session_date = ?"),
                            {manuscript_id, localIsoDate(Clock::now())})
            .scalar()
            .toLongLong();
    } catch (...) {
        return 0;
    }
}

} // namespace larkspan
