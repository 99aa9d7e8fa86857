/*
 * Builds corkboard boards from the manuscript tables and writes back the values that the cards
 * edit. A board method loads its rows, counts words in the stored markup through CorkboardText and
 * merges in status, colour and target, which valuesOf fetches for a whole level in one statement.
 * On the chapters, scenes and sections levels a parent card stands first and its word count
 * includes everything beneath it, so the child cards are built before it. The object holds only
 * the database reference and the manuscript id, so each call reads the current rows. Writes run
 * inside a transaction.
 */
#include "services/planning/corkboardservice.h"

#include "database/dbhandler.h"
#include "services/planning/corkboardtext.h"
#include "utils/clock.h"
#include "utils/ids.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace larkspan {

namespace {

const QString MANUSCRIPT_STATUS_KEY = QStringLiteral("ms_status");
const QString MANUSCRIPT_COLOUR_KEY = QStringLiteral("ms_color_label");
// valuesOf asks for this key on each level, but turns it into a target for chapters only.
const QString WORD_TARGET_KEY = QStringLiteral("target_word_count");

// A list of ids as one bound JSON array, read back with json_each, so a
// level of any size is one statement with one parameter.
QString idArray(const QStringList &ids) {
    QJsonArray array;
    for (const QString &id : ids)
        array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

qsizetype wordsOf(const QVariant &content) { return CorkboardText::wordCount(textOf(content)); }

} // namespace

CorkboardService::CorkboardService(DBHandler &dbHandler, const QString &manuscriptId)
    : m_db(dbHandler), m_manuscriptId(manuscriptId) {}

// Below the manuscript, the key is the level's name plus a suffix. Changing a level's name would
// therefore leave the rows already stored under the old key unread.
QString CorkboardService::statusKey(NodeType nodeType) {
    return nodeType == NodeType::MANUSCRIPT ? MANUSCRIPT_STATUS_KEY : nodeLevel(nodeType).name + QStringLiteral("_status");
}

QString CorkboardService::colourKey(NodeType nodeType) {
    return nodeType == NodeType::MANUSCRIPT ? MANUSCRIPT_COLOUR_KEY
                                            : nodeLevel(nodeType).name + QStringLiteral("_color_label");
}

int CorkboardService::parseWordTarget(const QString &stored) {
    bool ok = false;
    // The conversion fails for empty text, for decimals such as "12.5" and for numbers beyond 64
    // bits, and each of these ends as 0.
    const qlonglong value = stored.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return 0;
    // Clamped before narrowing, so "3000000000" gives 2147483647 instead of wrapping to a negative
    // int.
    return int(std::min<qlonglong>(value, std::numeric_limits<int>::max()));
}

QHash<QString, CorkboardService::NodeValues> CorkboardService::valuesOf(NodeType nodeType, const QStringList &nodeIds) {
    QHash<QString, NodeValues> values;
    if (nodeIds.isEmpty())
        return values;
    const NodeLevel &level = nodeLevel(nodeType);
    // Table and column names cannot be bound as parameters, so they are inserted from nodeLevel
    // with arg, while the keys and ids stay bound.
    const QString sql = QStringLiteral("SELECT %1, key, value FROM %2 WHERE key IN (?, ?, ?) "
                                       "AND %1 IN (SELECT value FROM json_each(?))")
                            .arg(level.idColumn, level.settingsTable);
    const QString status = statusKey(nodeType);
    const QString colour = colourKey(nodeType);
    for (const Row &row : m_db.execute(sql, {status, colour, WORD_TARGET_KEY, idArray(nodeIds)}).rows()) {
        // The first row of a node creates its entry with the defaults, so a node that has only a
        // status row keeps "none" and 0 for the rest.
        NodeValues &entry = values[row.value(0).toString()];
        const QString key = row.value(1).toString();
        const QString value = textOf(row.value(2));
        // The query admits three keys, so a row that is neither status nor colour is the word
        // target. For scenes and sections such a row is ignored.
        if (key == status)
            entry.status = value;
        else if (key == colour)
            entry.colour = value;
        else if (nodeType == NodeType::CHAPTER)
            entry.wordTarget = parseWordTarget(value);
    }
    return values;
}

CorkboardService::NodeValues CorkboardService::manuscriptValues() {
    NodeValues values;
    // The query names no manuscript id: these settings are keyed by name alone, so the same two
    // rows answer whatever id the service was built with.
    const ResultSet rows = m_db.execute(QStringLiteral("SELECT key, value FROM manuscript_settings WHERE key IN (?, ?)"),
                                        {MANUSCRIPT_STATUS_KEY, MANUSCRIPT_COLOUR_KEY});
    for (const Row &row : rows) {
        // With two keys in the filter, whatever is not the status is the colour.
        if (row.value(0).toString() == MANUSCRIPT_STATUS_KEY)
            values.status = textOf(row.value(1));
        else
            values.colour = textOf(row.value(1));
    }
    return values;
}

CorkboardService::Board CorkboardService::chapters() {
    const QString &manuscriptId = m_manuscriptId;
    Board board;
    board.level = Level::CHAPTERS;
    board.currentId = manuscriptId;
    // Front chapters sort first and back chapters last; any other anchor, null included, falls in
    // between. Position counts only within a group, so a back chapter at position 1 still follows
    // an ordinary one at position 9.
    const QList<Row> chapterRows =
        m_db.execute(QStringLiteral("SELECT id, title, description, special_type FROM chapters WHERE manuscript_id = ? "
                                    "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'back' THEN 2 ELSE 1 END, "
                                    "position"),
                     {manuscriptId})
            .rows();
    // Returns before the parent card is built, so an empty manuscript shows the placeholder and no
    // card at all.
    if (chapterRows.isEmpty()) {
        board.placeholder = QStringLiteral("No chapters yet.");
        return board;
    }
    QHash<QString, qsizetype> words;
    // Text can sit on a chapter, its scenes or their sections, so three selects yield one row per
    // piece, each labelled with the id of its chapter. UNION ALL is needed because UNION would
    // merge identical texts within a chapter and lose their words. The numbered parameter ?1 lets
    // one bound id serve all three selects.
    const ResultSet contents = m_db.execute(
        QStringLiteral("SELECT id, content FROM chapters WHERE manuscript_id = ?1 AND content IS NOT NULL "
                       "UNION ALL SELECT s.chapter_id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                       "WHERE c.manuscript_id = ?1 AND s.content IS NOT NULL "
                       "UNION ALL SELECT s.chapter_id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                       "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?1 AND x.content IS NOT NULL"),
        {manuscriptId});
    // Pieces add up per chapter: 100 words of its own plus scenes of 200 and 50 give an entry of
    // 350.
    for (const Row &row : contents)
        words[row.value(0).toString()] += wordsOf(row.value(1));

    QStringList ids;
    for (const Row &row : chapterRows)
        ids << row.value(0).toString();
    const QHash<QString, NodeValues> values = valuesOf(NodeType::CHAPTER, ids);

    // Collected apart from the board because the parent card has to come first, yet needs the
    // total that is known only after this loop.
    QList<Card> chapterCards;
    qsizetype total = 0;
    for (const Row &row : chapterRows) {
        Card card;
        card.nodeType = NodeType::CHAPTER;
        card.nodeId = row.value(0).toString();
        card.title = textOf(row.value(1));
        card.description = textOf(row.value(2));
        // Any special_type that is not null makes the chapter special, even an empty text.
        card.special = !textOf(row.value(3)).isEmpty() || (row.value(3).isValid() && !row.value(3).isNull());
        card.wordCount = words.value(card.nodeId);
        total += card.wordCount;
        const NodeValues stored = values.value(card.nodeId);
        card.status = stored.status;
        card.colour = stored.colour;
        // The target is only masked on the card. The stored row stays, and wordTarget() still
        // returns it for a special chapter.
        card.wordTarget = card.special ? 0 : stored.wordTarget;
        chapterCards << card;
    }
    const auto manuscript =
        m_db.execute(QStringLiteral("SELECT title, synopsis FROM manuscript WHERE id = ?"), {manuscriptId}).fetchOne();
    // Without a manuscript row the chapter cards are still shown, just with no parent card above
    // them.
    if (manuscript) {
        Card card;
        card.nodeType = NodeType::MANUSCRIPT;
        card.nodeId = manuscriptId;
        card.title = textOf(manuscript->value(0));
        // Only the manuscript card gets a substitute title; the other cards pass an empty title on
        // as it is.
        if (card.title.isEmpty())
            card.title = QStringLiteral("Untitled Manuscript");
        card.description = textOf(manuscript->value(1));
        card.wordCount = total;
        const NodeValues stored = manuscriptValues();
        card.status = stored.status;
        card.colour = stored.colour;
        card.parentCard = true;
        board.cards << card;
    }
    board.cards << chapterCards;
    return board;
}

CorkboardService::Board CorkboardService::scenes(const QString &chapterId) {
    Board board;
    board.level = Level::SCENES;
    board.currentId = chapterId;
    const QList<Row> sceneRows =
        m_db.execute(QStringLiteral("SELECT id, title, description, content FROM scenes WHERE chapter_id = ? "
                                    "ORDER BY position"),
                     {chapterId})
            .rows();
    QHash<QString, qsizetype> words;
    QStringList ids;
    for (const Row &row : sceneRows) {
        const QString id = row.value(0).toString();
        ids << id;
        // The scene's own text goes in first and its sections are added to the same entry below,
        // so 300 words plus sections of 200 and 100 show as 600.
        words[id] += wordsOf(row.value(3));
    }
    if (!sceneRows.isEmpty()) {
        const ResultSet sections = m_db.execute(
            QStringLiteral("SELECT x.scene_id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                           "WHERE s.chapter_id = ? AND x.content IS NOT NULL"),
            {chapterId});
        for (const Row &row : sections)
            words[row.value(0).toString()] += wordsOf(row.value(1));
    }
    // For a chapter without scenes the id list is empty and valuesOf returns without a query. No
    // placeholder is set in that case, so the board holds just the chapter card.
    const QHash<QString, NodeValues> values = valuesOf(NodeType::SCENE, ids);
    QList<Card> sceneCards;
    qsizetype total = 0;
    for (const Row &row : sceneRows) {
        Card card;
        card.nodeType = NodeType::SCENE;
        card.nodeId = row.value(0).toString();
        card.title = textOf(row.value(1));
        card.description = textOf(row.value(2));
        card.wordCount = words.value(card.nodeId);
        total += card.wordCount;
        const NodeValues stored = values.value(card.nodeId);
        card.status = stored.status;
        card.colour = stored.colour;
        sceneCards << card;
    }
    const auto chapter = m_db.execute(QStringLiteral("SELECT title, description, content, special_type FROM chapters "
                                                     "WHERE id = ?"),
                                      {chapterId})
                             .fetchOne();
    if (chapter) {
        Card card;
        card.nodeType = NodeType::CHAPTER;
        card.nodeId = chapterId;
        card.title = textOf(chapter->value(0));
        card.description = textOf(chapter->value(1));
        // The chapter's own text is added to the scene total, which already includes sections. The
        // figure therefore agrees with the chapter's card on the chapters level.
        card.wordCount = wordsOf(chapter->value(2)) + total;
        card.special = chapter->value(3).isValid() && !chapter->value(3).isNull();
        // The earlier valuesOf call read the scene level's settings, so the chapter's values need
        // a read of their own.
        const NodeValues stored = valuesOf(NodeType::CHAPTER, {chapterId}).value(chapterId);
        card.status = stored.status;
        card.colour = stored.colour;
        card.wordTarget = card.special ? 0 : stored.wordTarget;
        card.parentCard = true;
        board.cards << card;
    }
    board.cards << sceneCards;
    return board;
}

CorkboardService::Board CorkboardService::sections(const QString &sceneId) {
    Board board;
    board.level = Level::SECTIONS;
    board.currentId = sceneId;
    const QList<Row> sectionRows =
        m_db.execute(QStringLiteral("SELECT id, title, description, content FROM sections WHERE scene_id = ? "
                                    "ORDER BY position"),
                     {sceneId})
            .rows();
    QStringList ids;
    for (const Row &row : sectionRows)
        ids << row.value(0).toString();
    const QHash<QString, NodeValues> values = valuesOf(NodeType::SECTION, ids);
    QList<Card> sectionCards;
    qsizetype total = 0;
    for (const Row &row : sectionRows) {
        Card card;
        card.nodeType = NodeType::SECTION;
        card.nodeId = row.value(0).toString();
        card.title = textOf(row.value(1));
        card.description = textOf(row.value(2));
        // Nothing is counted below a section, so its own text is the whole count.
        card.wordCount = wordsOf(row.value(3));
        total += card.wordCount;
        const NodeValues stored = values.value(card.nodeId);
        card.status = stored.status;
        card.colour = stored.colour;
        sectionCards << card;
    }
    const auto scene =
        m_db.execute(QStringLiteral("SELECT title, description, content FROM scenes WHERE id = ?"), {sceneId}).fetchOne();
    if (scene) {
        Card card;
        card.nodeType = NodeType::SCENE;
        card.nodeId = sceneId;
        card.title = textOf(scene->value(0));
        card.description = textOf(scene->value(1));
        // The scene's own text plus its sections, the same sum that scenes() shows on this scene's
        // card.
        card.wordCount = wordsOf(scene->value(2)) + total;
        const NodeValues stored = valuesOf(NodeType::SCENE, {sceneId}).value(sceneId);
        card.status = stored.status;
        card.colour = stored.colour;
        card.parentCard = true;
        board.cards << card;
    }
    board.cards << sectionCards;
    return board;
}

// Expects a chapter, scene or section, which is what the three public wrappers pass. The last
// branch of the level choice takes anything that is not a chapter or a scene.
CorkboardService::Board CorkboardService::single(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    Board board;
    board.level = nodeType == NodeType::CHAPTER ? Level::SINGLE_CHAPTER
                  : nodeType == NodeType::SCENE ? Level::SINGLE_SCENE
                                                : Level::SINGLE_SECTION;
    board.currentId = nodeId;
    const NodeLevel &level = nodeLevel(nodeType);
    // Only the chapters query selects special_type, so column 3 exists for chapters alone. The
    // type test must stay ahead of value(3) where card.special is set.
    const QString special = nodeType == NodeType::CHAPTER ? QStringLiteral(", special_type") : QString();
    const auto row = m_db.execute(QStringLiteral("SELECT title, description, content%1 FROM %2 WHERE id = ?")
                                      .arg(special, level.table),
                                  {nodeId})
                         .fetchOne();
    // A missing node gives a placeholder here, whereas scenes() and sections() just leave out the
    // parent card.
    if (!row) {
        board.placeholder = level.title + QStringLiteral(" not found.");
        return board;
    }
    Card card;
    card.nodeType = nodeType;
    card.nodeId = nodeId;
    card.title = textOf(row->value(0));
    card.description = textOf(row->value(1));
    // Counts the node's own text without its children. A chapter with 100 words of its own and 900
    // in scenes shows 100 here and 1000 on its scenes board.
    card.wordCount = wordsOf(row->value(2));
    card.special = nodeType == NodeType::CHAPTER && row->value(3).isValid() && !row->value(3).isNull();
    const NodeValues stored = valuesOf(nodeType, {nodeId}).value(nodeId);
    card.status = stored.status;
    card.colour = stored.colour;
    // valuesOf leaves the target at 0 for scenes and sections, so the type needs no further test.
    card.wordTarget = card.special ? 0 : stored.wordTarget;
    board.cards << card;
    return board;
}

CorkboardService::Board CorkboardService::singleChapter(const QString &chapterId) {
    return single({NodeType::CHAPTER, chapterId});
}

CorkboardService::Board CorkboardService::singleScene(const QString &sceneId) { return single({NodeType::SCENE, sceneId}); }

CorkboardService::Board CorkboardService::singleSection(const QString &sectionId) {
    return single({NodeType::SECTION, sectionId});
}

bool CorkboardService::chapterHasScenes(const QString &chapterId) {
    // One matching row settles the question, so LIMIT 1 saves reading the rest.
    return !m_db.execute(QStringLiteral("SELECT 1 FROM scenes WHERE chapter_id = ? LIMIT 1"), {chapterId}).empty();
}

bool CorkboardService::sceneHasSections(const QString &sceneId) {
    return !m_db.execute(QStringLiteral("SELECT 1 FROM sections WHERE scene_id = ? LIMIT 1"), {sceneId}).empty();
}

std::optional<QString> CorkboardService::parentOf(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // The manuscript is the root of the tree and has no parent to look up.
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    const NodeLevel &level = nodeLevel(nodeType);
    return optionalText(
        m_db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(level.parentColumn, level.table), {nodeId})
            .scalar());
}

std::optional<QString> CorkboardService::manuscriptOf(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    QString sql;
    switch (nodeType) {
    case NodeType::MANUSCRIPT:
        // The id is looked up instead of being handed straight back, so that an id without a row
        // can be told apart from an existing manuscript.
        sql = QStringLiteral("SELECT id FROM manuscript WHERE id = ?");
        break;
    case NodeType::CHAPTER:
        sql = QStringLiteral("SELECT manuscript_id FROM chapters WHERE id = ?");
        break;
    case NodeType::SCENE:
        // The manuscript id is stored on the chapter, so scenes and sections climb to it by inner
        // joins. If a row on the way up is missing, the query finds nothing.
        sql = QStringLiteral("SELECT c.manuscript_id FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                             "WHERE s.id = ?");
        break;
    case NodeType::SECTION:
        sql = QStringLiteral("SELECT c.manuscript_id FROM sections x JOIN scenes s ON s.id = x.scene_id "
                             "JOIN chapters c ON c.id = s.chapter_id WHERE x.id = ?");
        break;
    }
    return optionalText(m_db.execute(sql, {nodeId}).scalar());
}

std::optional<QString> CorkboardService::manuscriptTitle() {
    const auto row =
        m_db.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {m_manuscriptId}).fetchOne();
    if (!row)
        return std::nullopt;
    // Passed on without a substitute: an untitled manuscript gives an empty string here, while its
    // card reads "Untitled Manuscript".
    return textOf(row->value(0));
}

QList<CorkboardService::Crumb> CorkboardService::breadcrumb(Level level, const QString &currentId) {
    QList<Crumb> path;
    switch (level) {
    case Level::EMPTY:
    case Level::CHAPTERS:
        break;
    // Both levels carry the chapter's id in currentId, so they share one path. The next two levels
    // share theirs in the same way through the scene's id.
    case Level::SCENES:
    case Level::SINGLE_CHAPTER:
        if (const auto row = m_db.execute(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {currentId})
                                 .fetchOne())
            path << Crumb{NodeType::CHAPTER, currentId, textOf(row->value(0))};
        break;
    case Level::SECTIONS:
    case Level::SINGLE_SCENE:
        // The left join keeps the scene's own crumb even when its chapter row is gone. The chapter
        // crumb depends on the stored chapter_id, not on finding that row.
        if (const auto row = m_db.execute(QStringLiteral("SELECT s.title, s.chapter_id, c.title FROM scenes s "
                                                         "LEFT JOIN chapters c ON c.id = s.chapter_id WHERE s.id = ?"),
                                          {currentId})
                                 .fetchOne()) {
            if (!textOf(row->value(1)).isEmpty())
                path << Crumb{NodeType::CHAPTER, textOf(row->value(1)), textOf(row->value(2))};
            path << Crumb{NodeType::SCENE, currentId, textOf(row->value(0))};
        }
        break;
    case Level::SINGLE_SECTION:
        // The scene id comes from the section itself, but the chapter id comes through the scene.
        // If the scene row is missing, the chapter crumb drops out while the scene crumb stays.
        if (const auto row = m_db.execute(QStringLiteral("SELECT x.title, x.scene_id, s.title, s.chapter_id, c.title "
                                                         "FROM sections x LEFT JOIN scenes s ON s.id = x.scene_id "
                                                         "LEFT JOIN chapters c ON c.id = s.chapter_id WHERE x.id = ?"),
                                          {currentId})
                                 .fetchOne()) {
            // Crumbs are appended from the outermost level inwards, because the list order is the
            // path order.
            if (!textOf(row->value(3)).isEmpty())
                path << Crumb{NodeType::CHAPTER, textOf(row->value(3)), textOf(row->value(4))};
            if (!textOf(row->value(1)).isEmpty())
                path << Crumb{NodeType::SCENE, textOf(row->value(1)), textOf(row->value(2))};
            path << Crumb{NodeType::SECTION, currentId, textOf(row->value(0))};
        }
        break;
    }
    return path;
}

void CorkboardService::setDescription(const NodeRef &node, const QString &text) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    m_db.transaction([&] {
        // The manuscript keeps its description in the synopsis column, the one chapters() reads
        // for its card. Only this branch also stamps updated_at.
        if (nodeType == NodeType::MANUSCRIPT)
            m_db.execute(QStringLiteral("UPDATE manuscript SET synopsis = ?, updated_at = ? WHERE id = ?"),
                         {text, isoNowUtcMicros(), nodeId});
        else
            m_db.execute(QStringLiteral("UPDATE %1 SET description = ? WHERE id = ?").arg(nodeLevel(nodeType).table),
                         {text, nodeId});
    });
}

void CorkboardService::writeNodeValue(const NodeRef &node, const QString &key,
                                      const QString &value) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    m_db.transaction([&] {
        if (nodeType == NodeType::MANUSCRIPT) {
            // The node id is not stored, because manuscript settings are keyed by name alone.
            m_db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                         {key, value});
            return;
        }
        const NodeLevel &level = nodeLevel(nodeType);
        // Replacing an earlier value depends on the table having a unique constraint over node and
        // key, because the fresh id does not collide with an existing row. A replaced row gets a
        // new id each time, so nothing should hold on to the id of a settings row.
        m_db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (id, %2, key, value) VALUES (?, ?, ?, ?)")
                         .arg(level.settingsTable, level.idColumn),
                     {newUuidHex(), nodeId, key, value});
    });
}

void CorkboardService::setColourLabel(const NodeRef &node, const QString &colour) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    writeNodeValue({nodeType, nodeId}, colourKey(nodeType), colour);
}

void CorkboardService::setWordTarget(const QString &chapterId, int target) {
    // Stored as decimal text. A target of 0 reads back the same as no target, and so would a
    // negative one, since parseWordTarget turns it into 0.
    writeNodeValue({NodeType::CHAPTER, chapterId}, WORD_TARGET_KEY, QString::number(target));
}

QString CorkboardService::status(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // The manuscript needs its own branch because its values lie in manuscript_settings, not in a
    // per-node table. The readers are those the cards use, so the defaults agree.
    return nodeType == NodeType::MANUSCRIPT ? manuscriptValues().status : valuesOf(nodeType, {nodeId}).value(nodeId).status;
}

QString CorkboardService::colourLabel(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    return nodeType == NodeType::MANUSCRIPT ? manuscriptValues().colour : valuesOf(nodeType, {nodeId}).value(nodeId).colour;
}

int CorkboardService::wordTarget(const QString &chapterId) {
    // special_type is not consulted here, so the result can differ from the 0 that a special
    // chapter's card shows.
    return valuesOf(NodeType::CHAPTER, {chapterId}).value(chapterId).wordTarget;
}

} // namespace larkspan
