/*
 * Tracks how many words a writing session adds or removes and keeps a baseline count for each
 * manuscript and day. beginSession first settles a session left open in the file, then holds the
 * new one in memory; noteSaved copies it to manuscript_settings, and endSession removes that copy
 * and writes the result to writing_sessions. The in-memory manuscript id decides whether a session
 * is open, and the start count belongs to it. Database errors are swallowed throughout, so callers
 * get 0, -1, an empty list or no value instead of an exception.
 */
#include "services/planning/writingsessionservice.h"

#include "database/dbhandler.h"
#include "services/store/queryservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/jsontext.h"

namespace larkspan {

WritingSessionService::WritingSessionService(DBHandler &dbHandler, QueryService &queryService)
    : m_db(dbHandler), m_query(queryService) {}

// An empty result means the count could not be read, which callers must keep apart from a
// manuscript of 0 words.
std::optional<qint64> WritingSessionService::countWords(const QString &manuscriptId) {
    try {
        return m_query.getWordCount({NodeType::MANUSCRIPT, manuscriptId});
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
        return std::nullopt;
    }
}

void WritingSessionService::beginSession(const QString &manuscriptId) {
    beginSession(manuscriptId, countWords(manuscriptId).value_or(0));
}

void WritingSessionService::beginSession(const QString &manuscriptId, qint64 count) {
    // This has to come before the new session's first save, which would overwrite the stored copy
    // under the same key. The one count closes the old session, opens the new one and may become
    // the day's baseline.
    recordInterruptedSession(manuscriptId, count);
    m_sessionManuscript = manuscriptId;
    m_startCount = count;
    m_startedAt = isoUtcSeconds(Clock::now());
    // The open session reaches the file with its first save: opening a book
    // writes nothing, and a session without a save has nothing to recover.
    ensureDailyBaseline(manuscriptId, count);
}

void WritingSessionService::endSession() {
    if (!m_sessionManuscript)
        return;
    // Closed before anything can fail, so a session is never recorded twice.
    const QString manuscriptId = *m_sessionManuscript;
    const qint64 start = m_startCount;
    // From here on noteSaved does nothing and a second endSession returns at once.
    m_sessionManuscript.reset();
    m_startCount = 0;
    forgetOpenSession();

    // A failed count drops the session rather than recording a guess. Only the net change matters:
    // 100 words written and 100 deleted leave no row.
    const std::optional<qint64> end = countWords(manuscriptId);
    if (!end || *end == start)
        return;
    recordSession(manuscriptId, start, *end, Clock::now());
}

void WritingSessionService::noteSaved() {
    // Each save rewrites the stored copy with the same start count and a later time, so after
    // saves at 10:00 and 10:30 it holds 10:30.
    if (m_sessionManuscript)
        keepOpenSession(*m_sessionManuscript, m_startCount, isoUtcSeconds(Clock::now()));
}

void WritingSessionService::recordSession(const QString &manuscriptId, qint64 start, qint64 end,
                                          const QDateTime &endedAt) {
    try {
        // The delta may be negative: from 5000 to 4800 words stores -200. A session that runs past
        // midnight counts wholly towards the day it ended, and session_date is built by the same
        // function that getTodayTotal filters with.
        m_db.execute(QStringLiteral("INSERT INTO writing_sessions (id, manuscript_id, session_date, start_count, "
                                    "end_count, delta, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {newUuid(), manuscriptId, localIsoDate(endedAt), start, end, end - start, isoUtcSeconds(endedAt)});
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
    }
}

namespace {

// There is one key for the whole file, so at most one open session is stored; the manuscript id
// inside the value tells whose it is.
const QString openSessionKey = QStringLiteral("open_writing_session");

} // namespace

void WritingSessionService::keepOpenSession(const QString &manuscriptId, qint64 startCount, const QString &savedAt) {
    OrderedJson open = {{"manuscript_id", manuscriptId.toStdString()},
                        {"start_count", startCount},
                        {"started_at", m_startedAt.toStdString()}};
    // Without a save time the entry is left out, and recordInterruptedSession then discards the
    // session.
    if (!savedAt.isEmpty())
        open["saved_at"] = savedAt.toStdString();
    try {
        m_db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                     {openSessionKey, QString::fromStdString(open.dump())});
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
    }
}

void WritingSessionService::forgetOpenSession() {
    try {
        // Deleting a key that is not there is no error, so this can run whether or not the session
        // was ever saved.
        m_db.execute(QStringLiteral("DELETE FROM manuscript_settings WHERE key = ?"), {openSessionKey});
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
    }
}

// Finishes a session that never reached endSession, taking the manuscript's present count as its
// end. A stored start of 1000 and a present count of 1300 record +300, dated to the last save.
void WritingSessionService::recordInterruptedSession(const QString &manuscriptId, qint64 currentCount) {
    OrderedJson open;
    try {
        const QVariant stored =
            m_db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {openSessionKey}).scalar();
        // Nothing is stored when the last session ended normally or never saved.
        if (!stored.isValid() || stored.isNull())
            return;
        open = OrderedJson::parse(stored.toString().toStdString());
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a session that cannot be read back is not recorded");
        return;
    } catch (const OrderedJson::exception &error) {
        // Text that is not JSON will not parse next time either, so it is deleted; after a
        // database error the row is left for a later attempt.
        ignoreError(error, "session figures are bookkeeping: a session that cannot be read back is not recorded");
        forgetOpenSession();
        return;
    }
    // Removed before the checks and the insert, so no outcome below can lead to the same session
    // being recorded again.
    forgetOpenSession();
    // The object test must come first, because value() throws on any other JSON type and no
    // handler covers this part. The integer test does the same for the get below.
    if (!open.is_object() || jsonString(open.value("manuscript_id", OrderedJson())) != manuscriptId
        || !open.value("start_count", OrderedJson()).is_number_integer())
        return;
    const qint64 start = open.at("start_count").get<qint64>();
    // Without a save nothing of that session reached the file.
    const QDateTime savedAt =
        QDateTime::fromString(jsonString(open.value("saved_at", OrderedJson())), Qt::ISODate);
    if (!savedAt.isValid() || currentCount == start)
        return;
    // The session is dated by its last save, not by the reopening, which may be days later; local
    // time puts it on the writer's own day.
    recordSession(manuscriptId, start, currentCount, savedAt.toLocalTime());
}

void WritingSessionService::ensureDailyBaseline(const QString &manuscriptId, qint64 currentCount) {
    try {
        // A row already there for this manuscript and day wins, which relies on the table refusing
        // a second one. Opened at 5000 words and again at 5600 the same day, the baseline stays
        // 5000 and the earlier 600 still count.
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
        // -1 stands for no baseline today, since 0 is a valid count.
        return value.isValid() && !value.isNull() ? value.toLongLong() : -1;
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
        return -1;
    }
}

// Measured from the baseline to the present count, so it includes the session still open, unlike
// getTodayTotal. Without a baseline or a readable count it is 0.
qint64 WritingSessionService::getLiveTodayDelta(const QString &manuscriptId) {
    const qint64 baseline = getDailyBaseline(manuscriptId);
    if (baseline < 0)
        return 0;
    const std::optional<qint64> now = countWords(manuscriptId);
    return now ? *now - baseline : 0;
}

qint64 WritingSessionService::getCurrentSessionDelta(const QString &manuscriptId) {
    // The start count belongs to the open session's manuscript, so comparing it with another one's
    // count would be meaningless.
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
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
        // A failure partway through gives an empty history, not the rows read so far.
        return {};
    }
    return history;
}

qint64 WritingSessionService::getTodayTotal(const QString &manuscriptId) {
    try {
        // SUM over no rows is NULL, which COALESCE turns into 0. Sessions of +300 and -50 total
        // 250; the open session is not in it until it is recorded.
        return m_db.execute(QStringLiteral("SELECT COALESCE(SUM(delta), 0) FROM writing_sessions "
                                           "WHERE manuscript_id = ? AND session_date = ?"),
                            {manuscriptId, localIsoDate(Clock::now())})
            .scalar()
            .toLongLong();
    } catch (const LarkspanError &error) {
        ignoreError(error, "session figures are bookkeeping: a file that refuses them still saves and shows the prose");
        return 0;
    }
}

} // namespace larkspan
