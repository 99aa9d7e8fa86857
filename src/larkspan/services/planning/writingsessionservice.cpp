#include "services/planning/writingsessionservice.h"

#include "database/dbhandler.h"
#include "services/store/queryservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"

namespace larkspan {

WritingSessionService::WritingSessionService(DBHandler &dbHandler, QueryService &queryService)
    : m_db(dbHandler), m_query(queryService) {}

std::optional<qint64> WritingSessionService::countWords(const QString &manuscriptId) {
    try {
        return m_query.getWordCount(NodeType::MANUSCRIPT, manuscriptId);
    } catch (const LarkspanError &) {
        // Session figures are bookkeeping: a file that refuses them still
        // saves and shows the prose.
        return std::nullopt;
    }
}

void WritingSessionService::beginSession(const QString &manuscriptId) {
    beginSession(manuscriptId, countWords(manuscriptId).value_or(0));
}

void WritingSessionService::beginSession(const QString &manuscriptId, qint64 count) {
    m_sessionManuscript = manuscriptId;
    m_startCount = count;
    ensureDailyBaseline(manuscriptId, count);
}

void WritingSessionService::endSession() {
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
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
    }
}

void WritingSessionService::ensureDailyBaseline(const QString &manuscriptId, qint64 currentCount) {
    try {
        m_db.execute(QStringLiteral("INSERT OR IGNORE INTO daily_word_baselines (id, manuscript_id, baseline_date, "
                                    "word_count) VALUES (?, ?, ?, ?)"),
                     {newUuid(), manuscriptId, localIsoDate(Clock::now()), currentCount});
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
    }
}

qint64 WritingSessionService::getDailyBaseline(const QString &manuscriptId) {
    try {
        const QVariant value = m_db.execute(QStringLiteral("SELECT word_count FROM daily_word_baselines "
                                                           "WHERE manuscript_id = ? AND baseline_date = ?"),
                                            {manuscriptId, localIsoDate(Clock::now())})
                                   .scalar();
        return value.isValid() && !value.isNull() ? value.toLongLong() : -1;
    } catch (const LarkspanError &) {
        // Session figures are bookkeeping: a file that refuses them still
        // saves and shows the prose.
        return -1;
    }
}

qint64 WritingSessionService::getLiveTodayDelta(const QString &manuscriptId) {
    const qint64 baseline = getDailyBaseline(manuscriptId);
    if (baseline < 0)
        return 0;
    const std::optional<qint64> now = countWords(manuscriptId);
    return now ? *now - baseline : 0;
}

qint64 WritingSessionService::getCurrentSessionDelta(const QString &manuscriptId) {
    if (!m_sessionManuscript || *m_sessionManuscript != manuscriptId)
        return 0;
    const std::optional<qint64> now = countWords(manuscriptId);
    return now ? *now - m_startCount : 0;
}

QList<WritingSessionRecord> WritingSessionService::getHistory(const QString &manuscriptId) {
    QList<WritingSessionRecord> history;
    try {
        // Two sessions stored within one second keep the order they ended in.
        const ResultSet rows = m_db.execute(
            QStringLiteral("SELECT id, session_date, start_count, end_count, delta, created_at FROM writing_sessions "
                           "WHERE manuscript_id = ? ORDER BY session_date DESC, created_at DESC, rowid DESC"),
            {manuscriptId});
        for (const Row &row : rows)
            history.append({row[0].toString(), row[1].toString(), row[2].toLongLong(), row[3].toLongLong(),
                            row[4].toLongLong(), row[5].toString()});
    } catch (const LarkspanError &) {
        // Session figures are bookkeeping: a file that refuses them still
        // saves and shows the prose.
        return {};
    }
    return history;
}

qint64 WritingSessionService::getTodayTotal(const QString &manuscriptId) {
    try {
        return m_db.execute(QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM writing_sessions "
                                           "WHERE manuscript_id = ? AND session_date = ?"),
                            {manuscriptId, localIsoDate(Clock::now())})
            .scalar()
            .toLongLong();
    } catch (const LarkspanError &) {
        // Session figures are bookkeeping: a file that refuses them still
        // saves and shows the prose.
        return 0;
    }
}

} // namespace larkspan
