/*
 * Saves titles, planning text and prose of the manuscript tree and keeps the book index in step
 * with them. Index terms come from the lines of the chapter whose special type is "index"; where
 * they occur is worked out by an IndexHitCache shared per connection and manuscript. Every method
 * that refreshes hits follows one protocol: change the database and the cache inside a
 * transaction, call committed after it succeeds, and call forget if it throws. Work on hits that a
 * save puts off is finished by storeIndexHits.
 */
#include "services/store/editservice.h"

#include "database/dbhandler.h"
#include "services/store/indexhitcache.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/jsontext.h"
#include "utils/markuphygiene.h"
#include "utils/textrules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

// Table names come only from the node level.
const QString &tableFor(NodeType nodeType) { return nodeLevel(nodeType).table; }

// Unknown names throw here, before the string overloads below reach the database.
NodeType supportedNodeType(const QString &nodeType) {
    if (auto type = nodeTypeFromString(nodeType))
        return *type;
    throw InvalidValue(QStringLiteral("Unsupported node type: %1").arg(nodeType));
}




// A stored setting row read as JSON, or its raw text when it is not JSON.
OrderedJson storedSetting(const QVariant &value) {
    const QString text = value.toString();
    try {
        return jsonLoads(text);
    } catch (const JsonParseError &) {
        return OrderedJson(toStd(text));
    }
}

} // namespace

// The pointer aims at this object's own copy, so the caller's string need not outlive the call.
EditService::EditService(DBHandler &dbHandler, const QString &manuscriptId)
    : m_dbHandler(dbHandler), m_ownManuscriptId(manuscriptId), m_manuscriptId(&m_ownManuscriptId) {}

// Only the address of the id is kept, so the string behind it must outlive this service.
EditService::EditService(DBHandler &dbHandler, Following following)
    : m_dbHandler(dbHandler), m_manuscriptId(&following.manuscriptId) {}


void EditService::updateTitle(const QString &nodeType, const QString &nodeId, const QString &title) {
    updateTitle({supportedNodeType(nodeType), nodeId}, title);
}

void EditService::updatePlanningText(const QString &nodeType, const QString &nodeId, const QString &text) {
    updatePlanningText({supportedNodeType(nodeType), nodeId}, text);
}

void EditService::updateContent(const QString &nodeType, const QString &nodeId, const QString &content) {
    updateContent({supportedNodeType(nodeType), nodeId}, content);
}

void EditService::updateTitle(const NodeRef &node, const QString &title) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const QString sql = QStringLiteral("UPDATE %1 SET title = ? WHERE id = ?").arg(tableFor(nodeType));
    // The registry is updated after this transaction returns, so a failed write leaves the
    // registered title as it was.
    m_dbHandler.transaction([&] { m_dbHandler.execute(sql, {title, nodeId}); });
    // The registry names the manuscript in the selection and delete lists,
    // so it follows the root's title.
    if (nodeType == NodeType::MANUSCRIPT)
        m_dbHandler.setRegisteredTitle(nodeId, title);
}

void EditService::updatePlanningText(const NodeRef &node, const QString &text) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // The root keeps its planning text in another column than the other levels. Table and column
    // names cannot be bound as parameters, so they are filled in from fixed names, while the
    // values are bound.
    const QString column = nodeType == NodeType::MANUSCRIPT ? QStringLiteral("synopsis") : QStringLiteral("description");
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(tableFor(nodeType), column);
    m_dbHandler.transaction([&] { m_dbHandler.execute(sql, {text, nodeId}); });
}

// Only chapters carry the manuscript id, so scenes and sections reach it through joins. A node
// without a row gives nullopt.
std::optional<QString> EditService::manuscriptOf(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    QString sql;
    switch (nodeType) {
    case NodeType::MANUSCRIPT: sql = QStringLiteral("SELECT id FROM manuscript WHERE id = ?"); break;
    case NodeType::CHAPTER: sql = QStringLiteral("SELECT manuscript_id FROM chapters WHERE id = ?"); break;
    case NodeType::SCENE:
        sql = QStringLiteral("SELECT c.manuscript_id FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                             "WHERE s.id = ?");
        break;
    case NodeType::SECTION:
        sql = QStringLiteral("SELECT c.manuscript_id FROM sections x JOIN scenes s ON s.id = x.scene_id "
                             "JOIN chapters c ON c.id = s.chapter_id WHERE x.id = ?");
        break;
    }
    const QVariant id = m_dbHandler.execute(sql, {nodeId}).scalar();
    if (!id.isValid() || id.isNull())
        return std::nullopt;
    return id.toString();
}

// Tells a missing node from an empty one: no row gives nullopt, a row with NULL content gives a
// null string. The manuscript root gives nullopt without a query.
std::optional<QString> EditService::storedContent(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    const ResultSet rows =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(tableFor(nodeType)), {nodeId});
    if (rows.empty())
        return std::nullopt;
    const QVariant value = rows.scalar();
    return value.isNull() ? QString() : value.toString();
}

void EditService::updateContent(const NodeRef &node, const QString &content,
                                IndexHits indexHits) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // Prose may be saved only on a node without children. A level that has no child level leaves
    // this empty, which skips the check.
    QString childSql;
    if (const std::optional<NodeType> childType = nodeLevel(nodeType).child) {
        const NodeLevel &child = nodeLevel(*childType);
        childSql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(child.table, child.parentColumn);
        // Front and back matter never make the manuscript a parent.
        if (nodeType == NodeType::MANUSCRIPT)
            childSql += QStringLiteral(" AND chapter_anchor = 'normal'");
    }
    if (!childSql.isEmpty() && m_dbHandler.execute(childSql, {nodeId}).scalar().toLongLong() > 0)
        throw InvalidValue(QStringLiteral("Content is not editable for %1 %2: node has children and is not the "
                                        "authoritative prose level.")
                             .arg(toString(nodeType), nodeId));

    // Null content stays null and is stored as SQL NULL further down.
    const QString cleaned = content.isNull() ? QString() : stripRootFrameTable(content);
    const QString updateSql = QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(tableFor(nodeType));
    // Declared outside the transaction because both the error path and the step after the commit
    // need it.
    std::shared_ptr<IndexHitCache> cache;
    bool hitsLater = false;
    try {
        m_dbHandler.transaction([&] {
            // Looking the manuscript up first changes nothing and lets the
            // index cache see whether this save is the only change since its
            // last commit.
            const std::optional<QString> manuscriptId = manuscriptOf({nodeType, nodeId});
            bool onlyThisSave = false;
            if (manuscriptId && nodeType != NodeType::MANUSCRIPT) {
                cache = IndexHitCache::forConnection(m_dbHandler, *manuscriptId);
                // This has to be asked before the UPDATE, which would itself count as a change
                // since the last commit.
                onlyThisSave = cache->untouchedSinceCommit(m_dbHandler);
            }
            m_dbHandler.execute(updateSql, {cleaned.isNull() ? QVariant() : QVariant(cleaned), nodeId});
            if (manuscriptId && nodeType == NodeType::CHAPTER) {
                const QVariant special = m_dbHandler.execute(
                    QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId}).scalar();
                if (special.toString() == QLatin1String("index")) {
                    // Set only for the index chapter when the caller puts hits off. This save then
                    // writes the chapter's text alone, and storeIndexHits later reads the terms
                    // from it.
                    hitsLater = indexHits == IndexHits::Later;
                    if (!hitsLater)
                        replaceIndexTerms(*manuscriptId, cleaned);
                    // The terms may have changed, so the refresh below must not treat this save as
                    // an edit of one node's prose.
                    onlyThisSave = false;
                }
            }
            if (cache && !hitsLater) {
                std::optional<IndexHitCache::LeafEdit> edit;
                // With nothing else changed, the cache is handed the one new text; otherwise the
                // edit stays empty and it has to look for itself.
                if (onlyThisSave)
                    edit = IndexHitCache::LeafEdit{toString(nodeType), nodeId, cleaned};
                cache->refresh(m_dbHandler, indexWordsPerPage(), false, edit, indexHits == IndexHits::Later);
            }
        });
    } catch (...) {
        // The rollback undoes the database but not the cache's memory, so the cache must drop what
        // it took from this save.
        if (cache)
            cache->forget();
        throw;
    }
    // The transaction above is never a caller's (it refuses to start inside
    // one), so its commit makes the hits final.
    if (cache)
        cache->committed(m_dbHandler);
}

// Numbers start at 1 and blank lines count although they are left out: the lines "Apple", "" and
// "Pear" give 1 for Apple and 3 for Pear.
QList<QPair<int, QString>> EditService::indexChapterLines(const QString &markup) {
    QList<QPair<int, QString>> result;
    const QStringList lines = splitIntoLines(IndexHitCache::plainText(markup));
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = collapseWhiteSpace(lines.at(i));
        if (!text.isEmpty())
            result.append({i + 1, text});
    }
    return result;
}

QString EditService::indexSearchText(const QString &markup) {
    return IndexHitCache::searchText(markup);
}

// Makes the stored terms match the chapter's lines by comparing normalised text. It opens no
// transaction of its own, so callers run it inside theirs, which keeps terms and hits together if
// a later step fails.
void EditService::replaceIndexTerms(const QString &manuscriptId, const QString &markup) {
    struct Wanted {
        QString text;
        int line;
    };
    // The first line of each term counts; later repeats are no terms of their own.
    QHash<QString, Wanted> wanted;
    for (const auto &[lineNumber, text] : indexChapterLines(markup)) {
        const QString normalized = toLowerFull(collapseWhiteSpace(text));
        if (!normalized.isEmpty() && !wanted.contains(normalized))
            wanted.insert(normalized, Wanted{text, lineNumber});
    }
    // A term that stays keeps its row and its hits: typing in one line of
    // the chapter changes that line's term only, and the hits of the others
    // need no matching again.
    const QList<Row> existing =
        m_dbHandler
            .execute(QStringLiteral("SELECT id, term, normalized_term, source_line FROM index_terms "
                                    "WHERE manuscript_id = ?"),
                     {manuscriptId})
            .rows();
    // Each stored row is either matched with a wanted term or deleted, so what is left in wanted
    // afterwards is new.
    for (const Row &row : existing) {
        const QString id = row.value(0).toString();
        const auto found = wanted.constFind(row.value(2).toString());
        if (found == wanted.cend()) {
            // The hits refer to the term by its id, so they go first.
            m_dbHandler.execute(QStringLiteral("DELETE FROM index_hits WHERE term_id = ?"), {id});
            m_dbHandler.execute(QStringLiteral("DELETE FROM index_terms WHERE id = ?"), {id});
            continue;
        }
        // Unchanged rows are not written. Besides saving work, this lets storeIndexHits see that
        // the terms are as they were.
        if (row.value(1).toString() != found->text || row.value(3).toLongLong() != found->line)
            m_dbHandler.execute(QStringLiteral("UPDATE index_terms SET term = ?, source_line = ? WHERE id = ?"),
                                {found->text, found->line, id});
        // Taking the match out also means that a second row with the same normalised term finds
        // nothing and is deleted.
        wanted.erase(found);
    }
    // New terms in the order of their lines, as a fresh list would be written.
    QList<std::pair<QString, Wanted>> added;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        added.append({it.key(), it.value()});
    // A hash has no useful order. Each line yields at most one term, so line numbers alone settle
    // the sequence.
    std::sort(added.begin(), added.end(), [](const auto &a, const auto &b) { return a.second.line < b.second.line; });
    for (const auto &[normalized, term] : added)
        m_dbHandler.execute(QStringLiteral("INSERT INTO index_terms (id, manuscript_id, term, normalized_term, "
                                           "source_line) VALUES (?, ?, ?, ?, ?)"),
                            {newUuid(), manuscriptId, term.text, normalized, term.line});
}

// With fromScratch the cache is told to rebuild rather than build on what it holds. Terms are left
// alone here.
void EditService::refreshIndexHits(const QString &manuscriptId, bool fromScratch) {
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(m_dbHandler, manuscriptId);
    try {
        m_dbHandler.transaction([&] { cache->refresh(m_dbHandler, indexWordsPerPage(), fromScratch); });
    } catch (...) {
        cache->forget();
        throw;
    }
    cache->committed(m_dbHandler);
}

// Fills in terms for a book that has an index chapter but no stored terms yet.
void EditService::syncIndexTermsFromIndexChapter() {
    // Without an open book there is no index to keep.
    const QString manuscriptId = this->manuscriptId();
    if (manuscriptId.isEmpty())
        return;
    const qlonglong terms = m_dbHandler.execute(
        QStringLiteral("SELECT COUNT(*) FROM index_terms WHERE manuscript_id = ?"), {manuscriptId}).scalar().toLongLong();
    // A single stored term is enough to stop, so existing terms are not replaced from here.
    if (terms > 0)
        return;
    const auto chapter = m_dbHandler.execute(
        QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? AND special_type = 'index' LIMIT 1"),
        {manuscriptId}).fetchOne();
    if (!chapter)
        return;
    // NULL content reads as empty text, which yields no terms.
    const QString content = chapter->value(0).isNull() ? QString() : chapter->value(0).toString();
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(m_dbHandler, manuscriptId);
    try {
        m_dbHandler.transaction([&] {
            replaceIndexTerms(manuscriptId, content);
            cache->refresh(m_dbHandler, indexWordsPerPage(), false);
        });
    } catch (...) {
        cache->forget();
        throw;
    }
    cache->committed(m_dbHandler);
}

// Without a manuscript id there is nothing to prepare, and the answer is true. Otherwise the cache
// works within the given budget and its answer is passed on.
bool EditService::prepareIndexHits(int leafBudget) {
    const QString manuscriptId = this->manuscriptId();
    return manuscriptId.isEmpty() || IndexHitCache::forConnection(m_dbHandler, manuscriptId)->prepare(m_dbHandler, leafBudget);
}

// Brings terms and hits up to date after saves that put them off. It reads the index chapter as
// stored, so that text must have been saved first.
void EditService::storeIndexHits() {
    const QString manuscriptId = this->manuscriptId();
    if (manuscriptId.isEmpty())
        return;
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(m_dbHandler, manuscriptId);
    try {
        m_dbHandler.transaction([&] {
            // Asked once before and once after the terms are replaced: the first answer covers
            // writes since the cache's last commit, the second shows whether replacing the terms
            // wrote anything. Only if both hold is the shorter path taken.
            const bool untouched = cache->untouchedSinceCommit(m_dbHandler);
            const std::optional<Row> chapter =
                m_dbHandler
                    .execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? AND "
                                            "special_type = 'index' LIMIT 1"),
                             {manuscriptId})
                    .fetchOne();
            // Without an index chapter the stored terms stay; an index chapter with no text
            // removes them all.
            if (chapter)
                replaceIndexTerms(manuscriptId, chapter->value(0).toString());
            // With the terms as they were and nothing written since the
            // cache's last commit, the hits are those of that commit but for
            // what its prose save left behind, if anything.
            if (untouched && cache->untouchedSinceCommit(m_dbHandler))
                cache->settleLaterLeaves(m_dbHandler, indexWordsPerPage());
            else
                cache->refresh(m_dbHandler, indexWordsPerPage(), false);
        });
    } catch (...) {
        cache->forget();
        throw;
    }
    cache->committed(m_dbHandler);
}

void EditService::rebuildIndexHits() {
    // One transaction, so that a failure part-way leaves the previous hits
    // rather than a half-built set.
    if (const QString manuscriptId = this->manuscriptId(); !manuscriptId.isEmpty())
        refreshIndexHits(manuscriptId, true);
}

// Gives the words that make one page for the index. Unreadable or unknown settings fall back to
// 300, and a custom figure is held between 50 and 1,000,000,000.
int EditService::indexWordsPerPage() {
    std::optional<OrderedJson> pageSize, custom;
    try {
        for (const Row &row : m_dbHandler.execute(
                 QStringLiteral("SELECT key, value FROM manuscript_settings WHERE key IN (?, ?)"),
                 {QStringLiteral("index_page_size"), QStringLiteral("index_custom_words_per_page")})) {
            if (row.value(0).toString() == QLatin1String("index_page_size"))
                pageSize = storedSetting(row.value(1));
            else
                custom = storedSetting(row.value(1));
        }
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Reading the index page settings; the defaults apply"), error);
        // The failure may come after one of the two rows was read, so both are dropped rather than
        // mixing a stored value with a default.
        pageSize.reset();
        custom.reset();
    }
    QString size;
    // A value that is not a string is turned into its JSON text; a stored 5 becomes "5", matches
    // no name in the table and ends at 300.
    if (pageSize && !pageSize->is_null())
        size = pageSize->is_string() ? QString::fromStdString(pageSize->get<std::string>())
                                     : QString::fromStdString(pageSize->dump());
    if (size.isEmpty())
        size = QStringLiteral("A4");
    if (size == QLatin1String("Custom")) {
        if (!custom)
            return 300;
        // Stays empty for JSON null, lists, objects and text that is no whole number, such as
        // "12.5"; the result is then 300.
        std::optional<qint64> words;
        if (custom->is_boolean())
            words = custom->get<bool>() ? 1 : 0;
        else if (custom->is_number_integer())
            words = custom->get<qint64>();
        else if (custom->is_number_float()) {
            // Clamped before converting: 1e300 from a hand-edited file has
            // no qint64 value.
            const double d = custom->get<double>();
            // NaN cannot be ordered, so clamping would not bring it into range; it counts as no
            // value.
            if (!std::isnan(d))
                words = static_cast<qint64>(std::clamp(d, 50.0, 1e9));
        }
        else if (custom->is_string()) {
            bool ok = false;
            const qint64 parsed = QString::fromStdString(custom->get<std::string>()).trimmed().toLongLong(&ok);
            if (ok)
                words = parsed;
        }
        if (!words)
            return 300;
        // 20 becomes 50 and 5,000,000,000 becomes 1,000,000,000, which still fits an int. A stored
        // true counts as 1 and so also ends at 50.
        return static_cast<int>(std::clamp<qint64>(*words, 50, 1'000'000'000));
    }
    static const QList<QPair<QString, int>> table{
        {QStringLiteral("A4"), 300},
        {QStringLiteral("Letter"), 275},
        {QStringLiteral("A5"), 200},
        {QStringLiteral("B5"), 225},
        {QStringLiteral("Trade paperback (6x9\")"), 300},
        {QStringLiteral("Mass-market paperback (5x8\")"), 225},
    };
    // Names must match exactly, including case: "a4" is not found and takes the default below.
    for (const auto &[name, words] : table)
        if (name == size)
            return words;
    return 300;
}

} // namespace larkspan
