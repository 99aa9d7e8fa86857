/*
 * Reads the manuscript tree from the database, turns its markup into prose and gathers the
 * report's figures into a snapshot. Control runs from a public call through memo(), which drops
 * everything computed once the database has changed, to tree(), then scopeProseLeaves(), then
 * leafText(), where merge tokens and citations come in. Results are kept in the shared Memo by
 * scope key or node id, so later reports reuse the work of earlier ones. The methods hold
 * references into that Memo while they work, which is why they open a CallScope first or run
 * inside a caller's.
 */
#include "services/analysis/reportservice.h"

#include "database/dbhandler.h"
#include "services/entities/mergetokenresolver.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/reportmemo.h"
#include "services/citations/citationprocessor.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "services/entities/entityservice.h"
#include "services/store/treereader.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"

#include <sqlite3.h>

#include <algorithm>

namespace larkspan {

namespace {

// A missing title and an empty one both give the fallback; a title of blanks alone is kept as it
// stands.
QString titleOr(const std::optional<QString> &title, const QString &fallback) {
    return title && !title->isEmpty() ? *title : fallback;
}

const QString UNTITLED_CHAPTER = QStringLiteral("Untitled Chapter");
const QString UNTITLED_SCENE = QStringLiteral("Untitled Scene");
const QString UNTITLED_SECTION = QStringLiteral("Untitled Section");
const QString PATH_SEPARATOR = QStringLiteral(" > ");

} // namespace

const QStringList &ReportService::entityTypes() {
    static const QStringList types = {EntityService::CHARACTER_TYPE, EntityService::LOCATION_TYPE,
                                      EntityService::ITEM_TYPE, EntityService::ORGANISATION_TYPE};
    return types;
}

// A type outside the table gets its own name in title case. Any character that isn't a letter
// starts a new word and is itself kept, so "story_arc" becomes "Story_Arc".
QString ReportService::entityLabel(const QString &entityType) {
    static const QHash<QString, QString> labels = {{EntityService::CHARACTER_TYPE, QStringLiteral("Characters")},
                                                   {EntityService::LOCATION_TYPE, QStringLiteral("Locations")},
                                                   {EntityService::ITEM_TYPE, QStringLiteral("Items")},
                                                   {EntityService::ORGANISATION_TYPE,
                                                    QStringLiteral("Organisations / Factions")}};
    const auto it = labels.constFind(entityType);
    if (it != labels.constEnd())
        return *it;
    QString title = entityType;
    bool start = true;
    for (QChar &c : title) {
        c = start ? c.toUpper() : c.toLower();
        start = !c.isLetter();
    }
    return title;
}

ReportService::ReportService(DBHandler &db, const QString &manuscriptId, EntityService &entities)
    : m_db(db), m_manuscriptId(manuscriptId), m_entities(entities) {}

// Defined here because unique_ptr needs the complete type to destroy what it holds, and Memo is
// only declared where the class is defined; reportmemo.h completes it.
ReportService::~ReportService() = default;

// A number that moves when the database may have changed. SQLite's data_version doesn't move for
// this connection's own writes, and the change counter sees no others, so both are needed.
quint64 ReportService::dataStamp() {
    SqliteConnection &connection = m_db.requireConnection();
    // Writes on this connection, and commits by any other one.
    const quint64 ownChanges = quint64(sqlite3_total_changes64(connection.handle()));
    const quint64 version = quint64(m_db.execute(QStringLiteral("PRAGMA data_version")).scalar().toLongLong());
    // The shift keeps the change count clear of the low 20 bits, where the version sits: 3 changes
    // at version 5 give 3145733 before the handle is mixed in, and a fourth gives 4194309. The
    // handle makes a reopened connection, whose change count starts again at zero, differ from the
    // old one.
    return (ownChanges << 20) ^ version ^ (quint64(quintptr(connection.handle())) << 1);
}

// Compares the stamp once per outer call and trusts it for the rest of that call, so nested
// methods share one Memo and their references into it stay valid. With m_callDepth at zero every
// access compares again.
ReportService::Memo &ReportService::memo() {
    if (!m_stampChecked || m_callDepth == 0) {
        const quint64 stamp = dataStamp();
        if (!m_memo || stamp != m_memoStamp) {
            // This destroys the tree and every cached text, so no reference taken from memo() or
            // tree() may be kept beyond the call that took it.
            m_memo = std::make_unique<Memo>();
            m_memoStamp = stamp;
            // The bibliography or the style may have changed with the file.
            m_citations.reset();
            m_citationsRead = false;
        }
        // Outside a call the flag stays false, which makes the next access compare the stamp
        // again.
        m_stampChecked = m_callDepth > 0;
    }
    return *m_memo;
}

// Built on first use: a report answered wholly from cached texts never asks for it.
MergeTokenResolver &ReportService::resolver() {
    if (!m_resolver)
        m_resolver = std::make_unique<MergeTokenResolver>(m_db, MergeTokenResolver::SettingsSource::minimal(),
                                                          m_manuscriptId);
    return *m_resolver;
}

// Gives null when the processor can't be built, and the texts are then prepared without citations.
// Callers go through memo() first, since that is what discards a processor built from older data.
CitationProcessor *ReportService::citations() {
    if (m_citationsRead)
        return m_citations.get();
    // Set before the attempt, so that a failure is remembered too and isn't repeated for every
    // leaf. It holds until memo() finds changed data.
    m_citationsRead = true;
    try {
        QString style;
        const OrderedJson stored = SettingsService(m_db).get(QStringLiteral("citation_style"));
        if (stored.is_string())
            style = QString::fromStdString(stored.get<std::string>()).trimmed();
        // A setting that is missing, not a string or only blanks ends up here as an empty style.
        if (style.isEmpty())
            style = QStringLiteral("chicago");
        m_citations = std::make_unique<CitationProcessor>(m_db, m_manuscriptId, style);
    } catch (const std::exception &error) {
        ignoreError(error, "the report leaves citations out of the prose it counts");
        m_citations.reset();
    }
    return m_citations.get();
}

// Loads the whole tree on first use and keeps it in the memo. Nodes are stored by value, once in
// their parent's list and once in byId, so a change made to one copy wouldn't reach the other.
ReportService::Tree &ReportService::tree() {
    Memo &m = memo();
    if (m.tree)
        return *m.tree;
    Tree t;
    const ResultSet manuscript =
        m_db.execute(QStringLiteral("SELECT title, content FROM manuscript WHERE id = ?"), {m_manuscriptId});
    if (!manuscript.empty()) {
        t.manuscriptTitle = textOf(manuscript.rows().first().value(0));
        t.manuscriptContent = textOf(manuscript.rows().first().value(1));
    }
    TreeReader reader(m_db);
    for (const TreeReader::ChapterRow &row : reader.chaptersInReadingOrder(m_manuscriptId)) {
        Tree::Node node{row.id, QStringLiteral("chapter"), row.title, row.content.value_or(QString()), m_manuscriptId,
                        row.position};
        t.chapters.append(node);
        t.byId.insert(node.id, node);
    }
    // Files each row under its parent and in byId. The rows arrive in rowid order and the stable
    // sort keeps that order among equal positions: positions 2, 1, 1 come out as the second, third
    // and first row.
    auto readChildren = [&](const QString &sql, const QString &type, QHash<QString, QList<Tree::Node>> &into) {
        for (const Row &row : m_db.execute(sql, {m_manuscriptId})) {
            Tree::Node node{textOf(row.value(0)),    type, optionalText(row.value(2)), textOf(row.value(3)),
                            textOf(row.value(1)), row.value(4).toLongLong()};
            into[node.parentId].append(node);
            t.byId.insert(node.id, node);
        }
        for (QList<Tree::Node> &children : into)
            std::stable_sort(children.begin(), children.end(),
                             [](const Tree::Node &a, const Tree::Node &b) { return a.position < b.position; });
    };
    readChildren(QStringLiteral("SELECT s.id, s.chapter_id, s.title, s.content, s.position FROM scenes s "
                                "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ? ORDER BY s.rowid"),
                 QStringLiteral("scene"), t.scenesOf);
    readChildren(QStringLiteral("SELECT x.id, x.scene_id, x.title, x.content, x.position FROM sections x "
                                "JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id "
                                "WHERE c.manuscript_id = ? ORDER BY x.rowid"),
                 QStringLiteral("section"), t.sectionsOf);
    // Stored only when complete: if a query throws, the memo holds no half-read tree and the next
    // call starts afresh.
    m.tree = std::move(t);
    return *m.tree;
}

// Runs all the reports inside one CallScope, so they describe the same state of the data. The
// checkpoint is called between the slower steps; if it throws, no snapshot is returned, but what
// the finished steps put in the memo remains.
ReportService::Snapshot ReportService::snapshot(const Scope &scope, const std::function<void()> &checkpoint) {
    const CallScope call(*this);
    auto step = [&] {
        if (checkpoint)
            checkpoint();
    };
    Snapshot s;
    s.scopeTree = getScopeTree();
    s.scope = scope;
    // An id that is no longer in the tree has no leaves, so its figures would all be taken over no
    // text. Read the scope that was used from the snapshot, not from the argument.
    if (scope && std::none_of(s.scopeTree.cbegin(), s.scopeTree.cend(),
                              [&](const ScopeTreeEntry &entry) { return entry.id == *scope; }))
        s.scope.reset(); // the node is gone: the whole book
    step();
    s.reading = getReadingLevelMetrics(s.scope);
    step();
    s.usage = getEntityUsageReport(s.scope);
    step();
    s.breakdown = getSentenceBreakdownReport(s.scope);
    step();
    s.phrases = getTopRepeatedPhrases(30, DEFAULT_PHRASE_NGRAM_SIZE, s.scope);
    step();
    // From here on the reports take no scope: they cover the whole book even in a snapshot of a
    // single scene.
    s.completeness = getEntityCompletenessReport();
    step();
    s.conflicts = getConflictingKeywordsReport();
    s.normalised = getNormalisedKeywordConflictReport();
    s.shadows = getKeywordShadowReport();
    return s;
}

// Lists parents before their children in reading order. A chapter with one scene of two sections,
// followed by a bare chapter, gives depths 0, 1, 2, 2, 0.
QList<ScopeTreeEntry> ReportService::getScopeTree() {
    const CallScope call(*this);
    const Tree &t = tree();
    QList<ScopeTreeEntry> entries;
    for (const Tree::Node &chapter : t.chapters) {
        entries.append({chapter.id, chapter.type, titleOr(chapter.title, UNTITLED_CHAPTER), 0});
        for (const Tree::Node &scene : t.scenesOf.value(chapter.id)) {
            entries.append({scene.id, scene.type, titleOr(scene.title, UNTITLED_SCENE), 1});
            for (const Tree::Node &section : t.sectionsOf.value(scene.id))
                entries.append({section.id, section.type, titleOr(section.title, UNTITLED_SECTION), 2});
        }
    }
    return entries;
}

QList<std::pair<QString, QString>> ReportService::getChapterList() {
    const CallScope call(*this);
    QList<std::pair<QString, QString>> out;
    for (const Tree::Node &chapter : tree().chapters)
        out.append({chapter.id, titleOr(chapter.title, QStringLiteral("Untitled"))});
    return out;
}

// Knows chapters, scenes and sections only; the manuscript's own id gives nullopt, as an unknown
// id does.
std::optional<QString> ReportService::resolveScopeType(const QString &nodeId) {
    const CallScope call(*this);
    const Tree &t = tree();
    const auto it = t.byId.constFind(nodeId);
    if (it == t.byId.constEnd())
        return std::nullopt;
    return it->type;
}

// Fills in the ancestors of the scope as chapter, scene, section. Section x in scene s of chapter
// c gives {c, s, x}, scene s gives {c, s, none}, and no scope gives an empty filter.
ReportService::ScopeFilter ReportService::scopeFilter(const Scope &scope) {
    const CallScope call(*this);
    if (!scope)
        return {};
    const Tree &t = tree();
    const auto it = t.byId.constFind(*scope);
    if (it != t.byId.constEnd() && it->type == QLatin1String("section")) {
        const QString sceneId = it->parentId;
        return {t.byId.value(sceneId).parentId, sceneId, *scope};
    }
    if (it != t.byId.constEnd() && it->type == QLatin1String("scene"))
        return {it->parentId, *scope, std::nullopt};
    // Reached for a chapter and also for an unknown id, which is passed on in the chapter's place
    // rather than widened to the whole book.
    return {*scope, std::nullopt, std::nullopt};
}

ReportService::Scope ReportService::containingChapterId(const Scope &scope) {
    const CallScope call(*this);
    if (!scope)
        return std::nullopt;
    return scopeFilter(scope).chapterId;
}

QString ReportService::getManuscriptTitle() {
    // One row: the tree, with every node's content, is not read for a title.
    const ResultSet rows = m_db.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {m_manuscriptId});
    return rows.empty() ? QString() : textOf(rows.rows().first().value(0));
}

// The type must match as well as the id: asking for a scene's id as a chapter gives an empty
// string, the same as an unknown id.
QString ReportService::getNodeContent(const NodeRef &node) {
    const CallScope call(*this);
    const Tree &t = tree();
    const auto it = t.byId.constFind(node.nodeId);
    if (it == t.byId.constEnd() || it->type != toString(node.nodeType))
        return {};
    return it->content;
}

// Walks down to the nodes that carry the prose. A node with children is represented by them alone,
// and its own content is left out: chapter One with a bare scene A and a scene B of sections x and
// y gives "One > A", "One > B > x" and "One > B > y". Leaves with empty content are listed too, so
// callers filter them. An unknown id gives an empty list.
QList<ReportLeaf> ReportService::scopeProseLeaves(const Scope &scope) {
    const CallScope call(*this);
    Memo &m = memo();
    const QString key = scopeKey(scope);
    const auto cached = m.leaves.constFind(key);
    if (cached != m.leaves.constEnd())
        return *cached;
    const Tree &t = tree();
    QList<ReportLeaf> leaves;
    auto sceneLeaves = [&](const Tree::Node &chapter, const Tree::Node &scene) {
        const QString scenePath =
            titleOr(chapter.title, UNTITLED_CHAPTER) + PATH_SEPARATOR + titleOr(scene.title, UNTITLED_SCENE);
        const QList<Tree::Node> sections = t.sectionsOf.value(scene.id);
        if (sections.isEmpty()) {
            leaves.append({scene.type, scene.id, scenePath, scene.content});
            return;
        }
        for (const Tree::Node &section : sections)
            leaves.append({section.type, section.id,
                           scenePath + PATH_SEPARATOR + titleOr(section.title, UNTITLED_SECTION), section.content});
    };
    auto chapterLeaves = [&](const Tree::Node &chapter) {
        const QList<Tree::Node> scenes = t.scenesOf.value(chapter.id);
        if (scenes.isEmpty()) {
            leaves.append({chapter.type, chapter.id, titleOr(chapter.title, UNTITLED_CHAPTER), chapter.content});
            return;
        }
        for (const Tree::Node &scene : scenes)
            sceneLeaves(chapter, scene);
    };
    if (!scope) {
        for (const Tree::Node &chapter : t.chapters)
            chapterLeaves(chapter);
    } else if (const auto it = t.byId.constFind(*scope); it != t.byId.constEnd()) {
        if (it->type == QLatin1String("chapter")) {
            chapterLeaves(*it);
        } else if (it->type == QLatin1String("scene")) {
            // A scope below chapter level still gets its full path, so the ancestors are looked up
            // for their titles.
            sceneLeaves(t.byId.value(it->parentId), *it);
        } else {
            const Tree::Node scene = t.byId.value(it->parentId);
            const Tree::Node chapter = t.byId.value(scene.parentId);
            leaves.append({it->type, it->id,
                           titleOr(chapter.title, UNTITLED_CHAPTER) + PATH_SEPARATOR +
                               titleOr(scene.title, UNTITLED_SCENE) + PATH_SEPARATOR +
                               titleOr(it->title, UNTITLED_SECTION),
                           it->content});
        }
    }
    m.leaves.insert(key, leaves);
    return leaves;
}

// The stored markup of the scope in one string. The manuscript's own content comes first, and only
// for the whole book, since it belongs to no single node.
QString ReportService::allRawContent(const Scope &scope) {
    const CallScope call(*this);
    Memo &m = memo();
    const QString key = scopeKey(scope);
    const auto cached = m.raw.constFind(key);
    if (cached != m.raw.constEnd())
        return *cached;
    QStringList pieces;
    if (!scope && !tree().manuscriptContent.isEmpty())
        pieces.append(tree().manuscriptContent);
    for (const ReportLeaf &leaf : scopeProseLeaves(scope))
        if (!leaf.content.isEmpty())
            pieces.append(leaf.content);
    const QString raw = pieces.join(QLatin1Char(' '));
    m.raw.insert(key, raw);
    return raw;
}

QString ReportService::getAllProseText(const Scope &scope) {
    const CallScope call(*this);
    Memo &m = memo();
    const QString key = scopeKey(scope);
    const auto cached = m.prose.constFind(key);
    if (cached != m.prose.constEnd())
        return *cached;
    // Pieces that each strip alone give the text of the whole by joining
    // their texts; otherwise the joined markup is prepared as one.
    QStringList texts;
    bool standAlone = true;
    // Calls leafText before reading leafStandsAlone, because that call is what fills the flag. A
    // text that strips to nothing is dropped so that the join leaves no double space.
    auto add = [&](const QString &id, const QString &content) {
        if (content.isEmpty())
            return;
        const QString text = leafText(id, content);
        standAlone = standAlone && memo().leafStandsAlone.value(id, false);
        if (!text.isEmpty())
            texts.append(text);
    };
    if (!scope)
        add(QStringLiteral("manuscript:") + m_manuscriptId, tree().manuscriptContent);
    for (const ReportLeaf &leaf : scopeProseLeaves(scope))
        add(leaf.nodeId, leaf.content);
    QString text;
    if (standAlone) {
        text = texts.join(QLatin1Char(' '));
    } else {
        AnalysisSources sources;
        sources.resolver = &resolver();
        sources.citations = citations();
        text = AnalysisText::prepare(AnalysisVariant::Report, allRawContent(scope), sources);
    }
    m.prose.insert(key, text);
    return text;
}

// Keeps the leaves apart where getAllProseText joins them, so a leaf that ends without a full stop
// can't run its last sentence into the next leaf. A leaf whose markup holds no text still adds an
// empty entry.
QStringList ReportService::scopePieceTexts(const Scope &scope) {
    QStringList texts;
    if (!scope && !tree().manuscriptContent.isEmpty())
        texts.append(leafText(QStringLiteral("manuscript:") + m_manuscriptId, tree().manuscriptContent));
    for (const ReportLeaf &leaf : scopeProseLeaves(scope))
        if (!leaf.content.isEmpty())
            texts.append(leafText(leaf.nodeId, leaf.content));
    return texts;
}

// The raw markup in which merge tokens are looked for, with entities decoded. It works on markup
// rather than prose because leafText has already put the tokens through the resolver.
QString ReportService::tokenSource(const Scope &scope) {
    Memo &m = memo();
    const QString key = scopeKey(scope);
    const auto cached = m.tokenSource.constFind(key);
    if (cached != m.tokenSource.constEnd())
        return *cached;
    QStringList contents;
    if (!scope && !tree().manuscriptContent.isEmpty())
        contents.append(tree().manuscriptContent);
    for (const ReportLeaf &leaf : scopeProseLeaves(scope))
        if (!leaf.content.isEmpty())
            contents.append(leaf.content);
    // Pieces without a token are left out; where one was, a NUL keeps its
    // neighbours from reading as one token.
    QString source;
    bool previousKept = false;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const bool kept = AnalysisText::mayHoldMergeToken(contents.at(i));
        if (kept) {
            // Two kept neighbours are joined by a space, as in allRawContent. With A and C kept
            // and B dropped the result is A, space, NUL, space, C; a dropped first piece also
            // leaves the NUL in front of the next kept one.
            if (i > 0)
                source += previousKept ? QStringLiteral(" ") : QStringLiteral(" \u0000 ");
            source += contents.at(i);
        }
        previousKept = kept;
    }
    const QString decoded = htmlUnescape(source);
    m.tokenSource.insert(key, decoded);
    return decoded;
}

// The cache goes by node id alone, so the content passed must be the one stored for that node;
// other content under a known id would get the earlier text back. The text and its stands-alone
// flag are always stored together.
QString ReportService::leafText(const QString &nodeId, const QString &content) {
    Memo &m = memo();
    const auto cached = m.leafText.constFind(nodeId);
    if (cached != m.leafText.constEnd())
        return *cached;
    AnalysisSources sources;
    sources.resolver = &resolver();
    sources.citations = citations();
    bool standsAlone = true;
    const QString text = AnalysisText::prepareReport(content, sources, &standsAlone);
    m.leafText.insert(nodeId, text);
    m.leafStandsAlone.insert(nodeId, standsAlone);
    return text;
}

// Differs from leafText in telling the preparation which node the text belongs to. The result has
// its own table, as the same node can read differently in the two.
QString ReportService::leafTextAtNode(const QString &nodeId, const QString &content) {
    // Without a token the node changes nothing: the text read without it serves.
    if (!AnalysisText::mayHoldMergeToken(content))
        return leafText(nodeId, content);
    Memo &m = memo();
    const auto cached = m.leafTextAtNode.constFind(nodeId);
    if (cached != m.leafTextAtNode.constEnd())
        return *cached;
    AnalysisSources sources;
    sources.resolver = &resolver();
    sources.citations = citations();
    sources.nodeId = nodeId;
    const QString text = AnalysisText::prepare(AnalysisVariant::Report, content, sources);
    m.leafTextAtNode.insert(nodeId, text);
    return text;
}

} // namespace larkspan
