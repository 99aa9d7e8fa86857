#pragma once

#include <QList>
#include <QString>

namespace larkspan {

class DBHandler;

struct RevisionRound {
    QString id;
    QString name;
    QString createdAt;
};

struct RoundSectionEntry {
    QString sectionId;
    QString label;
    QString then;
    QString now;
};

struct RoundSceneEntry {
    QString sceneId;
    QString label;
    QString then;
    QString now;
    QList<RoundSectionEntry> sections;
};

struct RoundChapterEntry {
    QString chapterId;
    QString label;
    QString then;
    QString now;
    QList<RoundSceneEntry> scenes;
};

struct RoundSummary {
    int forward = 0;
    int backward = 0;
    int unchanged = 0;
    bool operator==(const RoundSummary &) const = default;
};

struct RoundComparison {
    QList<RoundChapterEntry> chapters;
    RoundSummary summary;
};

// Named snapshots of every chapter, scene and section status, and the
// comparison of the present statuses with one of them.
class RevisionRoundService {
public:
    explicit RevisionRoundService(DBHandler &dbHandler);

    // Snapshots every status in one transaction: a failure leaves no part
    // of the round behind. Returns the round id (32 hexadecimal digits).
    QString createRound(const QString &manuscriptId, const QString &name);
    // Newest first.
    QList<RevisionRound> getRounds(const QString &manuscriptId);
    void deleteRound(const QString &roundId);
    RoundComparison compareToRound(const QString &manuscriptId, const QString &roundId);

    // "todo" 0, "draft" 1, "revised" 2, "final" 3; any other word 0.
    static int statusRank(const QString &status);

private:
    DBHandler &m_db;
};

} // namespace larkspan
