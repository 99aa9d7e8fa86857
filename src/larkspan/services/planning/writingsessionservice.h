#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;
class QueryService;

struct WritingSessionRecord {
    QString id;
    QString sessionDate;
    qint64 startCount = 0;
    qint64 endCount = 0;
    qint64 delta = 0;
    QString createdAt;
};

// Records how many words each writing session added or removed, and the
// first word count of each day. A background courtesy: it never reports a
// failure, and a write that fails is simply not made.
class WritingSessionService {
public:
    // Today's words as a share of the daily goal, in whole per cent cut
    // towards zero (negative when words were removed); 0 without a goal.
    // Whole numbers throughout, so 29 of 100 is 29 wherever it is shown.
    static qint64 goalCompletionPercent(qint64 words, qint64 goal) { return goal > 0 ? words * 100 / goal : 0; }

    WritingSessionService(DBHandler &dbHandler, QueryService &queryService);

    // Opens a session for the manuscript (replacing any open one without
    // recording it) and sets today's baseline unless the day has one. A
    // session the file still holds as open (the program was killed) is
    // recorded first, as ended at its last save.
    void beginSession(const QString &manuscriptId);
    // The same with the manuscript's word count already known.
    void beginSession(const QString &manuscriptId, qint64 count);
    // Records the open session when its word count changed, and closes it.
    void endSession();
    // The open session's prose was saved now: what a session cut short is
    // recorded up to.
    void noteSaved();
    void ensureDailyBaseline(const QString &manuscriptId, qint64 currentCount);
    // -1 when today has no baseline.
    qint64 getDailyBaseline(const QString &manuscriptId);
    qint64 getLiveTodayDelta(const QString &manuscriptId);
    qint64 getCurrentSessionDelta(const QString &manuscriptId);
    // Newest first.
    QList<WritingSessionRecord> getHistory(const QString &manuscriptId);
    qint64 getTodayTotal(const QString &manuscriptId);

    std::optional<QString> openSessionManuscript() const { return m_sessionManuscript; }

private:
    std::optional<qint64> countWords(const QString &manuscriptId);
    // The open session is kept in the file too, so one that never ended is
    // found at the next start.
    void recordInterruptedSession(const QString &manuscriptId, qint64 currentCount);
    void keepOpenSession(const QString &manuscriptId, qint64 startCount, const QString &savedAt);
    void forgetOpenSession();
    void recordSession(const QString &manuscriptId, qint64 start, qint64 end, const QDateTime &endedAt);

    DBHandler &m_db;
    QueryService &m_query;
    std::optional<QString> m_sessionManuscript;
    qint64 m_startCount = 0;
    QString m_startedAt;
};

} // namespace larkspan
