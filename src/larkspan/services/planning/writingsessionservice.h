#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;
class QueryService;

struct WritingSessionRecord {
    QString id;
    QString session_date;
    qint64 start_count = 0;
    qint64 end_count = 0;
    qint64 delta = 0;
    QString created_at;
};

// Records how many words each writing session added or removed, and the
// first word count of each day. A background courtesy: it never reports a
// failure, and a write that fails is simply not made.
class WritingSessionService {
public:
    WritingSessionService(DBHandler &dbHandler, QueryService &queryService);

    // Opens a session for the manuscript (replacing any open one without
    // recording it) and sets today's baseline unless the day has one.
    void begin_session(const QString &manuscript_id);
    // Records the open session when its word count changed, and closes it.
    void end_session();
    void ensure_daily_baseline(const QString &manuscript_id, qint64 current_count);
    // -1 when today has no baseline.
    qint64 get_daily_baseline(const QString &manuscript_id);
    qint64 get_live_today_delta(const QString &manuscript_id);
    qint64 get_current_session_delta(const QString &manuscript_id);
    // Newest first.
    QList<WritingSessionRecord> get_history(const QString &manuscript_id);
    qint64 get_today_total(const QString &manuscript_id);

    std::optional<QString> openSessionManuscript() const { return m_sessionManuscript; }

private:
    std::optional<qint64> countWords(const QString &manuscriptId);

    DBHandler &m_db;
    QueryService &m_query;
    std::optional<QString> m_sessionManuscript;
    qint64 m_startCount = 0;
};

} // namespace larkspan
