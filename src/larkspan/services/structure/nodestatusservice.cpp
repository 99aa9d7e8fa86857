#include "services/structure/nodestatusservice.h"

#include "database/dbhandler.h"
#include "services/planning/corkboardservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <utility>

namespace larkspan {

namespace {

struct StatusTable {
    QString table;
    QString nodeColumn;
    QString key;
};

// Every level but the manuscript keeps its status in its own settings table,
// under "<level>_status".
bool carriesStatus(NodeType nodeType) { return !nodeLevel(nodeType).settingsTable.isEmpty(); }

// reconcileAll() and readManuscriptStatuses() write such names out in their SQL, for instance
// chapter_settings, chapter_id and 'chapter_status', so those queries have to agree with the level
// table.
StatusTable statusTableFor(NodeType nodeType) {
    const NodeLevel &level = nodeLevel(nodeType);
    return {level.settingsTable, level.idColumn, level.name + QStringLiteral("_status")};
}

// The statuses the automatic side may replace. Revised, final and any text outside the four stay
// as they are, including the empty text that a NULL value turns into.
bool isAutomatic(const QString &status) {
    return status == NodeStatusService::STATUS_TODO || status == NodeStatusService::STATUS_DRAFT;
}

// A missing row counts as todo; a NULL value is a row holding no known status.
QString storedOrDefault(const QVariant &stored) {
    return stored.isValid() ? stored.toString() : NodeStatusService::STATUS_TODO;
}

// At least one character must stand between the brackets, so an empty pair is kept as text.
// headShowsText() walks by the same rule and has to change with this pattern.
const QRegularExpression &tagRe() {
    static const QRegularExpression re(QStringLiteral("<[^>]+>"));
    return re;
}

// Whether the unescaped head of some markup shows a character for certain:
// one outside every tag the tag pattern would strip, and not a space. A head
// that ends inside an open "<" decides nothing, nor does one of only tags
// and spaces: the rest of the text may close the tag or hold the word.
bool headShowsText(const QString &head) {
    // Given a tag, a space, another tag and then "Hi", the scan skips the tag, passes the space,
    // skips the second tag and returns true at the H. Without the word it would reach the end and
    // return false.
    const qsizetype n = head.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = head.at(i);
        if (c == QLatin1Char('<')) {
            const qsizetype close = head.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0)
                return false;
            if (close > i + 1) {
                i = close;
                continue;
            }
            return true; // "<>" is no tag: its "<" shows
        }
        if (!isSpaceChar(c.unicode()))
            return true;
    }
    return false;
}

// Opening a book reads only this many characters of each text; the rest is
// read, by id, only for a head that shows nothing.
constexpr int HEAD_READ = 2048;

} // namespace

// Judges a text of which at most the first HEAD_READ characters were read. A shorter head is the
// whole text and goes to hasVisibleText(). A full one may be cut, so it can only settle the
// question by showing something; otherwise the content is read in full by id. The table name is
// spliced into the SQL, and reconcileAll() passes fixed names.
bool NodeStatusService::showsText(const QString &table, const QString &id, const QVariant &head) {
    const QString text = head.isValid() && !head.isNull() ? head.toString() : QString();
    // SQLite's substr counts characters, not UTF-16 units.
    qsizetype characters = 0;
    // A character made of a surrogate pair is counted once. A text of 2000 characters, 60 of them
    // such pairs, has 2060 units but counts as 2000, below 2048, and is thus known to be whole.
    for (const QChar c : text)
        characters += c.isLowSurrogate() ? 0 : 1;
    if (characters < HEAD_READ)
        return hasVisibleText(head);
    // The head ends before a "<", which no entity or tag spans.
    const qsizetype cut = text.lastIndexOf(QLatin1Char('<'));
    if (cut > 0 && headShowsText(htmlUnescape(text.left(cut))))
        return true;
    return hasVisibleText(
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {id}).scalar());
}

NodeStatusService::NodeStatusService(DBHandler &dbHandler, SettingsService &settingsService,
                                     const QString &manuscriptId, QObject *parent)
    : QObject(parent), m_dbHandler(dbHandler), m_settingsService(settingsService), m_manuscriptId(manuscriptId) {}

const QStringList &NodeStatusService::nodeStatusKeys() {
    static const QStringList keys{STATUS_TODO, STATUS_DRAFT, STATUS_REVISED, STATUS_FINAL};
    return keys;
}

// nodestatuses.h holds the same labels and colours in a table of its own, so a change has to be
// made in both places. A status outside the four gives an empty string, the default of
// QHash::value().
QString NodeStatusService::statusLabel(const QString &status) {
    static const QHash<QString, QString> labels{{STATUS_TODO, QStringLiteral("To Do")},
                                                {STATUS_DRAFT, QStringLiteral("Draft")},
                                                {STATUS_REVISED, QStringLiteral("Revised")},
                                                {STATUS_FINAL, QStringLiteral("Final")}};
    return labels.value(status);
}

QString NodeStatusService::statusColour(const QString &status) {
    static const QHash<QString, QString> colours{{STATUS_TODO, QStringLiteral("#D32F2F")},
                                                 {STATUS_DRAFT, QStringLiteral("#F57C00")},
                                                 {STATUS_REVISED, QStringLiteral("#1565C0")},
                                                 {STATUS_FINAL, QStringLiteral("#2E7D32")}};
    return colours.value(status);
}

// A chapter without a special type has a status, and so has any special type but the three named.
// reconcileAll() repeats the list in SQL; a type added here alone would still get a status on
// loading.
bool NodeStatusService::specialTypeCarriesStatus(const QVariant &specialType) {
    if (!specialType.isValid() || specialType.isNull())
        return true;
    const QString key = specialType.toString();
    return key != QLatin1String("title") && key != QLatin1String("contents") && key != QLatin1String("index");
}

// Markup around nothing counts as content here, while hasVisibleText() finds nothing in it. The
// SQL that judges parents applies this same test: not null and not empty.
bool NodeStatusService::hasRawContent(const QVariant &content) {
    return content.isValid() && !content.isNull() && !content.toString().isEmpty();
}

// The short way through the head can only answer yes; when it proves nothing, the whole text is
// worked through. Both ways unescape first and look for tags second, and need that same order to
// agree.
bool NodeStatusService::hasVisibleText(const QVariant &content) {
    const QString markup = (content.isValid() && !content.isNull()) ? content.toString() : QString();
    // Opening a book asks this of every node: most show a word within their
    // first tags, so a short head decides before the whole text is
    // unescaped and stripped. The head ends before a "<", which no entity
    // spans, so it unescapes as it does within the whole text.
    constexpr qsizetype HEAD_CHARS = 2048;
    if (markup.size() > HEAD_CHARS) {
        const qsizetype cut = markup.lastIndexOf(QLatin1Char('<'), HEAD_CHARS);
        if (cut > 0 && headShowsText(htmlUnescape(markup.left(cut))))
            return true;
    }
    QString text = htmlUnescape(markup);
    text.remove(tagRe());
    return !stripSpace(text).isEmpty();
}

QString NodeStatusService::getNodeStatus(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return storedOrDefault(m_dbHandler
                                   .execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"),
                                            {CorkboardService::statusKey(NodeType::MANUSCRIPT)})
                                   .scalar());
    if (!carriesStatus(nodeType))
        return STATUS_TODO;
    const StatusTable t = statusTableFor(nodeType);
    const QVariant value =
        m_dbHandler
            .execute(QStringLiteral("SELECT value FROM %1 WHERE %2 = ? AND key = ?").arg(t.table, t.nodeColumn),
                     {nodeId, t.key})
            .scalar();
    return storedOrDefault(value);
}

// Returns true once the row is stored, false for a failed write or a level without a settings
// table. The status text is not checked against the four.
bool NodeStatusService::setNodeStatus(const NodeRef &node, const QString &status) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (!carriesStatus(nodeType))
        return false;
    try {
        writeNodeStatus(node, status);
    } catch (const LarkspanError &error) {
        // The old status stays; the caller tells the author by the result.
        logError(QStringLiteral("Storing a node's status"), error);
        return false;
    }
    return true;
}

// Catches nothing itself: setNodeStatus() turns an error into false, a direct caller receives it.
// The news follows the statement, so a failed write is neither announced nor held.
void NodeStatusService::writeNodeStatus(const NodeRef &node, const QString &status) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT) {
        // The book's own status, which the corkboard's manuscript card sets,
        // sits in the file's settings (the file holds one manuscript).
        m_dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                            {CorkboardService::statusKey(NodeType::MANUSCRIPT), status});
    } else {
        const StatusTable t = statusTableFor(nodeType);
        // The id is new at each write, so it is not what finds the older row: replacing that one
        // rests on a unique constraint over node column and key. The replacing row also carries a
        // different id.
        m_dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (id, %2, key, value) VALUES (?, ?, ?, ?)")
                                .arg(t.table, t.nodeColumn),
                            {newUuidHex(), nodeId, t.key, status});
    }
    // syncAutoStatusOnLoad() sets m_heldWrites for the length of its transaction, whose rows may
    // still be rolled back, and announces them afterwards.
    if (m_heldWrites)
        m_heldWrites->append({node, status});
    else
        emit statusWritten(node, status);
}

// On by default. Each JSON form has its own rule: a number is on unless it is 0, and a string is
// trimmed and lowered first, so " Off " and "" switch off while "yes" stays on. Of the remaining
// forms null alone means off.
bool NodeStatusService::autoStatusEnabled() const {
    const OrderedJson value = m_settingsService.valueOr(QStringLiteral("auto_status_enabled"), OrderedJson(true));
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return !(text.isEmpty() || text == QLatin1String("false") || text == QLatin1String("0") ||
                 text == QLatin1String("no") || text == QLatin1String("off"));
    }
    return !value.is_null();
}

bool NodeStatusService::autoUpdateNodeStatus(const NodeRef &node, bool hasContent) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (!autoStatusEnabled() || !carriesStatus(nodeType))
        return false;
    try {
        const QString current = getNodeStatus({nodeType, nodeId});
        if (!isAutomatic(current))
            return false;
        const QString target = hasContent ? STATUS_DRAFT : STATUS_TODO;
        if (target == current)
            return false;
        return setNodeStatus({nodeType, nodeId}, target);
    } catch (const LarkspanError &error) {
        ignoreError(error, "automatic statuses are a convenience; a failed one changes nothing else");
        return false;
    }
}

// For a section this updates its scene and then its chapter, for a scene the chapter alone.
// Contents are read from the file, so the new text has to be stored before the call. Parents are
// judged by stored content, not by the statuses of their children.
void NodeStatusService::autoUpdateParentStatuses(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (!autoStatusEnabled() || (nodeType != NodeType::SCENE && nodeType != NodeType::SECTION))
        return;
    try {
        QString sceneId = nodeId;
        if (nodeType == NodeType::SECTION) {
            const QVariant scene =
                m_dbHandler.execute(QStringLiteral("SELECT scene_id FROM sections WHERE id = ?"), {nodeId}).scalar();
            if (!scene.isValid() || scene.isNull())
                return;
            sceneId = scene.toString();
            // The scene is judged by its sections alone. Text stored in the scene itself does not
            // count here, though it does for the chapter below.
            const bool sceneHasContent =
                m_dbHandler
                    .execute(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sections WHERE scene_id = ? AND content IS "
                                            "NOT NULL AND content != '')"),
                             {sceneId})
                    .scalar()
                    .toInt() != 0;
            autoUpdateNodeStatus({NodeType::SCENE, sceneId}, sceneHasContent);
        }
        const QVariant chapter =
            m_dbHandler.execute(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {sceneId}).scalar();
        if (!chapter.isValid() || chapter.isNull())
            return;
        const QString chapterId = chapter.toString();
        const bool chapterHasContent =
            m_dbHandler
                .execute(QStringLiteral("SELECT EXISTS (SELECT 1 FROM scenes WHERE chapter_id = ? AND content IS NOT "
                                        "NULL AND content != '') OR EXISTS (SELECT 1 FROM sections sec JOIN scenes s "
                                        "ON sec.scene_id = s.id WHERE s.chapter_id = ? AND sec.content IS NOT NULL "
                                        "AND sec.content != '')"),
                         {chapterId, chapterId})
                .scalar()
                .toInt() != 0;
        autoUpdateNodeStatus({NodeType::CHAPTER, chapterId}, chapterHasContent);
    } catch (const LarkspanError &error) {
        ignoreError(error, "automatic statuses are a hint: the parents keep the statuses they had");
    }
}

// Follows the rule of autoUpdateNodeStatus() with a status already read, which spares a query per
// node; the caller has checked the setting. A failed write is logged by setNodeStatus(), and the
// pass goes on to the next node.
void NodeStatusService::reconcile(const NodeRef &node, const QVariant &storedStatus,
                                  bool hasContent) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const QString current = storedOrDefault(storedStatus);
    if (!isAutomatic(current))
        return;
    const QString target = hasContent ? STATUS_DRAFT : STATUS_TODO;
    if (target != current)
        setNodeStatus({nodeType, nodeId}, target);
}

// Returns how many statuses were stored anew, and 0 without a manuscript, with automatic statuses
// off or when the pass fails. The order matters: hold the news, run the transaction, take the list
// out, then announce.
int NodeStatusService::syncAutoStatusOnLoad() {
    if (m_manuscriptId.isEmpty() || !autoStatusEnabled())
        return 0;
    // The column is unqualified and so belongs to the subquery it is put into: sections in pass 3,
    // scenes in pass 5. The join of sections and scenes in pass 5 has to spell out sec.content
    // instead.
    const QString rawSection = QStringLiteral("content IS NOT NULL AND content != ''");
    // One transaction: a book whose statuses all move (an import, an old
    // file) would otherwise wait for one disk sync per node. Listeners hear
    // of the rows once they are stored: a rolled-back pass shows nothing.
    m_heldWrites.emplace();
    // Ends the holding on the early return and on other exceptions too; otherwise later writes
    // would be collected and not announced.
    const auto release = qScopeGuard([this] { m_heldWrites.reset(); });
    try {
        m_dbHandler.transaction([&] { reconcileAll(rawSection); });
    } catch (const LarkspanError &error) {
        ignoreError(error, "automatic statuses are a hint: the nodes keep the statuses they had");
        return 0;
    }
    // The list is moved out and the holding ended before the first signal, so a status that a
    // listener sets in response is announced at once and does not touch the list being walked.
    const QList<std::pair<NodeRef, QString>> written = std::exchange(*m_heldWrites, {});
    m_heldWrites.reset();
    for (const auto &[node, status] : written)
        emit statusWritten(node, status);
    return int(written.size());
}

void NodeStatusService::reconcileAll(const QString &rawSection) {
    const QString &ms = m_manuscriptId;
    {
        // 1. Sections, by their own visible text.
        for (const Row &row :
             m_dbHandler
                 .execute(QStringLiteral("SELECT sec.id, substr(sec.content, 1, %1), st.value FROM sections sec "
                                         "JOIN scenes s ON sec.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id "
                                         "LEFT JOIN section_settings st ON st.section_id = sec.id AND st.key = "
                                         "'section_status' WHERE c.manuscript_id = ?")
                              .arg(HEAD_READ),
                          {ms})
                 .fetchAll())
            reconcile({NodeType::SECTION, row.value(0).toString()}, row.value(2),
                      showsText(QStringLiteral("sections"), row.value(0).toString(), row.value(1)));

        // 2. Scenes without sections, by their own visible text.
        for (const Row &row :
             m_dbHandler
                 .execute(QStringLiteral("SELECT s.id, substr(s.content, 1, %1), st.value FROM scenes s JOIN chapters c "
                                         "ON s.chapter_id = c.id LEFT JOIN scene_settings st ON st.scene_id = s.id "
                                         "AND st.key = 'scene_status' WHERE c.manuscript_id = ? AND NOT EXISTS "
                                         "(SELECT 1 FROM sections WHERE scene_id = s.id)")
                              .arg(HEAD_READ),
                          {ms})
                 .fetchAll())
            reconcile({NodeType::SCENE, row.value(0).toString()}, row.value(2),
                      showsText(QStringLiteral("scenes"), row.value(0).toString(), row.value(1)));

        // 3. Scenes with sections: any section holding stored content.
        for (const Row &row :
             m_dbHandler
                 .execute(QStringLiteral("SELECT s.id, st.value, EXISTS (SELECT 1 FROM sections WHERE scene_id = "
                                         "s.id AND %1) FROM scenes s JOIN chapters c ON s.chapter_id = c.id LEFT JOIN "
                                         "scene_settings st ON st.scene_id = s.id AND st.key = 'scene_status' WHERE "
                                         "c.manuscript_id = ? AND EXISTS (SELECT 1 FROM sections WHERE scene_id = "
                                         "s.id)")
                              .arg(rawSection),
                          {ms})
                 .fetchAll())
            reconcile({NodeType::SCENE, row.value(0).toString()}, row.value(1), row.value(2).toInt() != 0);

        // The SQL form of specialTypeCarriesStatus(). The NULL test is needed because NULL NOT IN
        // (...) is not true in SQL, and ordinary chapters would drop out. In pass 4 this text
        // fills %1 although %2 stands earlier, as arg() replaces the lowest number first.
        const QString statusBearing =
            QStringLiteral("(c.special_type IS NULL OR c.special_type NOT IN ('title', 'contents', 'index'))");

        // 4. Chapters without scenes, by their own visible text.
        for (const Row &row :
             m_dbHandler
                 .execute(QStringLiteral("SELECT c.id, substr(c.content, 1, %2), st.value FROM chapters c LEFT JOIN "
                                         "chapter_settings st ON st.chapter_id = c.id AND st.key = 'chapter_status' "
                                         "WHERE c.manuscript_id = ? AND %1 AND NOT EXISTS (SELECT 1 FROM scenes WHERE "
                                         "chapter_id = c.id)")
                              .arg(statusBearing)
                              .arg(HEAD_READ),
                          {ms})
                 .fetchAll())
            reconcile({NodeType::CHAPTER, row.value(0).toString()}, row.value(2),
                      showsText(QStringLiteral("chapters"), row.value(0).toString(), row.value(1)));

        // 5. Chapters with scenes: any scene or section holding stored content.
        for (const Row &row :
             m_dbHandler
                 .execute(QStringLiteral("SELECT c.id, st.value, (EXISTS (SELECT 1 FROM scenes WHERE chapter_id = "
                                         "c.id AND %1) OR EXISTS (SELECT 1 FROM sections sec JOIN scenes s2 ON "
                                         "sec.scene_id = s2.id WHERE s2.chapter_id = c.id AND sec.content IS NOT NULL "
                                         "AND sec.content != '')) FROM chapters c LEFT JOIN chapter_settings st ON "
                                         "st.chapter_id = c.id AND st.key = 'chapter_status' WHERE c.manuscript_id = "
                                         "? AND %2 AND EXISTS (SELECT 1 FROM scenes WHERE chapter_id = c.id)")
                              .arg(rawSection, statusBearing),
                          {ms})
                 .fetchAll())
            reconcile({NodeType::CHAPTER, row.value(0).toString()}, row.value(1), row.value(2).toInt() != 0);
    }
}

NodeStatusService::ManuscriptStatuses NodeStatusService::readManuscriptStatuses() {
    ManuscriptStatuses statuses;
    // Errors are caught per level, so one that fails leaves its own map empty and the others are
    // still read.
    const auto fill = [&](QHash<QString, QString> &target, const QString &sql) {
        try {
            for (const Row &row : m_dbHandler.execute(sql, {m_manuscriptId}).fetchAll())
                target.insert(row.value(0).toString(), row.value(1).toString());
        } catch (const LarkspanError &error) {
            ignoreError(error, "a level whose statuses cannot be read shows every node as todo");
        }
    };
    fill(statuses.chapters, QStringLiteral("SELECT st.chapter_id, st.value FROM chapter_settings st JOIN chapters c ON "
                                           "st.chapter_id = c.id WHERE st.key = 'chapter_status' AND c.manuscript_id = ?"));
    fill(statuses.scenes, QStringLiteral("SELECT st.scene_id, st.value FROM scene_settings st JOIN scenes s ON "
                                         "st.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id WHERE st.key = "
                                         "'scene_status' AND c.manuscript_id = ?"));
    fill(statuses.sections,
         QStringLiteral("SELECT st.section_id, st.value FROM section_settings st JOIN sections sec ON st.section_id = "
                        "sec.id JOIN scenes s ON sec.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id WHERE "
                        "st.key = 'section_status' AND c.manuscript_id = ?"));
    return statuses;
}

} // namespace larkspan
