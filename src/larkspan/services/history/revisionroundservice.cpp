/*
 * Freezes the status words of a manuscript's chapters, scenes and sections into rows of
 * revision_round_nodes, and later sets those rows against the present statuses. createRound walks
 * the tree through three shared queries, and compareToRound walks it again through the same
 * queries, so both see nodes alike. The two walks meet in the pair of node type and node id, so
 * the type words written by one must equal those looked up by the other. Nothing is kept between
 * calls except the database handle.
 */
#include "services/history/revisionroundservice.h"

#include "database/dbhandler.h"
#include "utils/clock.h"
#include "utils/ids.h"

#include <QHash>

namespace larkspan {

namespace {

const QString TODO = QStringLiteral("todo");

const QString CHAPTERS_SQL = QStringLiteral(
    "SELECT c.id, c.title, (SELECT value FROM chapter_settings WHERE chapter_id = c.id AND key = ?) "
    "FROM chapters c WHERE c.manuscript_id = ? "
    "ORDER BY CASE c.chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 1 END, c.position");
const QString SCENES_SQL = QStringLiteral(
    "SELECT s.id, s.title, (SELECT value FROM scene_settings WHERE scene_id = s.id AND key = ?) "
    "FROM scenes s WHERE s.chapter_id = ? ORDER BY s.position");
const QString SECTIONS_SQL = QStringLiteral(
    "SELECT x.id, x.title, (SELECT value FROM section_settings WHERE section_id = x.id AND key = ?) "
    "FROM sections x WHERE x.scene_id = ? ORDER BY x.position");

// A status row's word; no row means "todo". A row whose value is NULL reads
// the same, since a snapshot row must hold a word.
QString statusOf(const QVariant &value) { return value.isValid() && !value.isNull() ? value.toString() : TODO; }

// NULL and empty titles both take the fallback; a title made of blanks is kept as it is.
QString labelOf(const QVariant &title, const char *fallback) {
    const QString text = title.isValid() && !title.isNull() ? title.toString() : QString();
    return text.isEmpty() ? QLatin1String(fallback) : text;
}

// The separator character keeps type and id apart, so two different pairs do not run together into
// the same key.
QString nodeKey(const QString &type, const QString &id) { return type + QLatin1Char('\x1f') + id; }

} // namespace

RevisionRoundService::RevisionRoundService(DBHandler &dbHandler) : m_db(dbHandler) {}

int RevisionRoundService::statusRank(const QString &status) {
    if (status == QLatin1String("draft"))
        return 1;
    if (status == QLatin1String("revised"))
        return 2;
    if (status == QLatin1String("final"))
        return 3;
    return 0;
}

QString RevisionRoundService::createRound(const QString &manuscriptId, const QString &name) {
    const QString roundId = newUuidHex();
    const QString createdAt = isoNowLocalMicros();
    m_db.transaction([&] {
        m_db.execute(QStringLiteral("INSERT INTO revision_rounds (id, manuscript_id, name, created_at) VALUES (?, ?, ?, ?)"),
                     {roundId, manuscriptId, name, createdAt});
        const QString insertNode = QStringLiteral(
            "INSERT INTO revision_round_nodes (id, round_id, node_type, node_id, status) VALUES (?, ?, ?, ?, ?)");
        // Held as a list because the chapters are walked twice: once to store their own statuses
        // and once to fetch their scenes.
        const QList<Row> chapters = m_db.execute(CHAPTERS_SQL, {QStringLiteral("chapter_status"), manuscriptId}).rows();
        for (const Row &chapter : chapters)
            m_db.execute(insertNode, {newUuidHex(), roundId, QStringLiteral("chapter"), chapter[0], statusOf(chapter[2])});
        QList<Row> scenes;
        for (const Row &chapter : chapters)
            scenes += m_db.execute(SCENES_SQL, {QStringLiteral("scene_status"), chapter[0]}).rows();
        // as_const keeps the loop from detaching the Qt list, which is read again below to find
        // the sections.
        for (const Row &scene : std::as_const(scenes))
            m_db.execute(insertNode, {newUuidHex(), roundId, QStringLiteral("scene"), scene[0], statusOf(scene[2])});
        for (const Row &scene : std::as_const(scenes))
            for (const Row &section : m_db.execute(SECTIONS_SQL, {QStringLiteral("section_status"), scene[0]}))
                m_db.execute(insertNode,
                             {newUuidHex(), roundId, QStringLiteral("section"), section[0], statusOf(section[2])});
    });
    return roundId;
}

QList<RevisionRound> RevisionRoundService::getRounds(const QString &manuscriptId) {
    QList<RevisionRound> rounds;
    // Rounds made within one clock tick keep the order they were made in.
    const ResultSet rows = m_db.execute(
        QStringLiteral("SELECT id, name, created_at FROM revision_rounds WHERE manuscript_id = ? "
                       "ORDER BY created_at DESC, rowid DESC"),
        {manuscriptId});
    for (const Row &row : rows)
        rounds.append({row[0].toString(), row[1].toString(), row[2].toString()});
    return rounds;
}

void RevisionRoundService::deleteRound(const QString &roundId) {
    // Node rows go before the round they point to, so no step leaves them without a parent and no
    // cascade in the schema is relied on.
    m_db.transaction([&] {
        m_db.execute(QStringLiteral("DELETE FROM revision_round_nodes WHERE round_id = ?"), {roundId});
        m_db.execute(QStringLiteral("DELETE FROM revision_rounds WHERE id = ?"), {roundId});
    });
}

RoundComparison RevisionRoundService::compareToRound(const QString &manuscriptId, const QString &roundId) {
    QHash<QString, QString> snapshot;
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT node_type, node_id, status FROM revision_round_nodes WHERE round_id = ?"), {roundId}))
        snapshot.insert(nodeKey(row[0].toString(), row[1].toString()), statusOf(row[2]));

    RoundComparison result;
    // Compares ranks, not words: "draft" to "final" is 1 to 3 and adds one to forward, no more
    // than "draft" to "revised" does. Two different unknown words both rank 0 and count as
    // unchanged.
    auto count = [&](const QString &then, const QString &now) {
        const int a = statusRank(then), b = statusRank(now);
        if (b > a)
            ++result.summary.forward;
        else if (b < a)
            ++result.summary.backward;
        else
            ++result.summary.unchanged;
    };
    auto thenOf = [&](const char *type, const QString &id) {
        return snapshot.value(nodeKey(QLatin1String(type), id), TODO);
    };

    for (const Row &c : m_db.execute(CHAPTERS_SQL, {QStringLiteral("chapter_status"), manuscriptId})) {
        RoundChapterEntry chapter{c[0].toString(), labelOf(c[1], "Untitled Chapter"), thenOf("chapter", c[0].toString()),
                                  statusOf(c[2]), {}};
        // A chapter's own status is counted beside those of its scenes and sections; none is
        // derived from another.
        count(chapter.then, chapter.now);
        for (const Row &s : m_db.execute(SCENES_SQL, {QStringLiteral("scene_status"), chapter.chapterId})) {
            RoundSceneEntry scene{s[0].toString(), labelOf(s[1], "Untitled Scene"), thenOf("scene", s[0].toString()),
                                  statusOf(s[2]), {}};
            count(scene.then, scene.now);
            for (const Row &x : m_db.execute(SECTIONS_SQL, {QStringLiteral("section_status"), scene.sceneId})) {
                RoundSectionEntry section{x[0].toString(), labelOf(x[1], "Untitled Section"),
                                          thenOf("section", x[0].toString()), statusOf(x[2])};
                count(section.then, section.now);
                scene.sections.append(section);
            }
            // append copies the scene, so its sections must all be in place by now. The same holds
            // for the chapter below.
            chapter.scenes.append(scene);
        }
        result.chapters.append(chapter);
    }
    return result;
}

} // namespace larkspan
