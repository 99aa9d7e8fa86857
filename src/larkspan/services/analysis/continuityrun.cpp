/*
 * Reads one manuscript's tree and entities into memory and runs the continuity rules over that
 * snapshot. load has to run before the rules, and its steps build on each other: the tree numbers
 * the leaves, the entities look those numbers up and number their term patterns, and the candidate
 * marks need both. Prose is held per leaf and again joined per scene and chapter, with word hashes
 * and token selectors beside it. The text rules use the hashes to rule terms out before a pattern
 * runs. Findings with something to check end in settled, which words the result.
 */
#include "services/analysis/continuityrun.h"

#include "database/dbhandler.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/continuityservice.h"
#include "utils/boundedregex.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>

namespace larkspan {

namespace {

const QString NAME_QUOTE = QStringLiteral("'");

// Sort key for loadTree: "front" comes first, "normal" next, and whatever else is stored goes to
// the end.
int anchorRank(const QString &anchor) {
    if (anchor == QLatin1String("front"))
        return 0;
    if (anchor == QLatin1String("normal"))
        return 1;
    return 2;
}

QString orFallback(const QString &text, const QString &fallback) { return text.isEmpty() ? fallback : text; }

// ASCII only on purpose: leadingRunOf takes just these characters and leaves a term that goes on
// with another letter to the pattern.
bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Runs of letters, numbers and the underscore, case-folded and hashed. A
// run never takes more than the pattern's \w does, so it ends wherever a
// matched word may end. The hash is ContinuityRun::runHash, taken as the
// run is read.
void addWordRuns(const QString &text, ContinuityRun::WordRuns &runs) {
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    // Only a guess at the number of runs, to save regrowing; a text with more of them still fits.
    runs.reserve(runs.size() + size_t(size / 6));
    bool inside = false;
    quint64 hash = 0;
    // Goes one step past the last unit, where word stays false, so that a run touching the end is
    // closed as well. For "red" the hash is pushed at i = 3.
    for (qsizetype i = 0; i <= size; ++i) {
        bool word = false;
        char16_t folded = 0;
        if (i < size) {
            const char16_t u = units[i];
            if (u < 0x80) {
                word = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || (u >= 'A' && u <= 'Z');
                folded = u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
            } else {
                const QChar c(u);
                // Looks at single UTF-16 units, so a combining mark or half of a surrogate pair is
                // no letter and ends the run. leadingRunOf gives no hash for a term that goes on
                // with one of these, so such a term is not ruled out by mistake.
                word = c.isLetterOrNumber();
                // Folding can lead back into ASCII: the Kelvin sign U+212A folds to k, so a word
                // written with it hashes like the plain one, as a case-insensitive search would
                // have it.
                folded = c.toCaseFolded().unicode();
            }
        }
        if (word) {
            if (!inside) {
                inside = true;
                hash = ContinuityRun::RUN_HASH_SEED;
            }
            hash ^= folded;
            hash *= ContinuityRun::RUN_HASH_PRIME;
        } else if (inside) {
            runs.push_back(size_t(hash));
            inside = false;
        }
    }
}

// Whether the text holds a lone surrogate. Prose seldom holds a surrogate
// at all, which one quick pass tells; only then is it decoded.
bool isWellFormed(const QString &text) {
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    bool surrogate = false;
    // The mask keeps the top five bits, which are the same for high and low surrogates: 0xD83D and
    // 0xDC00 both give 0xD800.
    for (qsizetype i = 0; i < text.size(); ++i)
        surrogate |= (units[i] & 0xF800) == 0xD800;
    // True means that no surrogate stands alone: either there is none, or they are all in pairs.
    return !surrogate || text.isValidUtf16();
}

// Whether "<<" occurs: prepared text has few "<" to stop at.
bool holdsDoubleBracket(const QString &text) {
    // In "a<b<<c" the search stops at 1, sees "b" after it, goes on to 3 and finds the second
    // bracket at 4. A "<" as the last character ends the loop, because nothing can follow it.
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('<'), at + 1))
        if (text.at(at + 1) == QLatin1Char('<'))
            return true;
    return false;
}

// The leading run of plain ASCII word characters of a term, when the term
// can only match where that run stands whole; none otherwise, leaving the
// decision to the pattern.
std::optional<size_t> leadingRunOf(const QString &term) {
    // "Rose Hill" gives the hash of "rose", since a blank ends the run. "Zoë" gives none: its
    // ASCII part "Zo" goes on with a letter, and the text's run would be the whole word with
    // another hash, so the term would wrongly be ruled out. A term that starts with an apostrophe
    // gives none either, as its run is empty.
    qsizetype end = 0;
    while (end < term.size() && isAsciiWordChar(term.at(end)))
        ++end;
    if (end == 0 || (end < term.size() && (term.at(end).isLetterOrNumber() || term.at(end).isMark() ||
                                           term.at(end).isSurrogate())))
        return std::nullopt;
    return ContinuityRun::runHash(QStringView(term).left(end));
}

// Compiled term patterns, kept per thread: the same terms come back on
// every run, and compiling hundreds of them would cost more than the run.
QRegularExpression termRegex(const QString &term) {
    // One cache per thread needs no lock, at the price of compiling a term once in each thread
    // that uses it.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.constFind(term);
    if (it == cache.constEnd()) {
        // Bounds the memory by starting afresh. This has to come before the insert, because
        // clearing afterwards would leave the iterator returned below pointing at nothing.
        if (cache.size() > 8192)
            cache.clear();
        it = cache.insert(term, unicodeRegex(EntityPresence::keywordPattern(term), QRegularExpression::CaseInsensitiveOption));
    }
    // Returned as a copy, which shares the compiled pattern and stays usable after the cache is
    // cleared.
    return *it;
}

// The same term patterns as counters: counting through QRegularExpression
// builds a match object for every hit. They run with the library's default
// limit, as the term searches above do.
std::shared_ptr<const BoundedRegex> termCounter(const QString &term) {
    // Holds shared pointers, so a counter that keywordDensity is still using survives a clearing
    // of the cache.
    thread_local QHash<QString, std::shared_ptr<const BoundedRegex>> cache;
    auto it = cache.constFind(term);
    if (it == cache.constEnd()) {
        if (cache.size() > 8192)
            cache.clear();
        it = cache.insert(term, std::make_shared<const BoundedRegex>(EntityPresence::keywordPattern(term), true,
                                                                     std::uint32_t(10000000)));
    }
    return *it;
}

// Captures the first name of a token that has at least one part after a colon: "<<hero:name>>" and
// "<<hero:name:short>>" both give "hero", while "<<hero>>" does not match. Angle brackets are
// barred from the parts, so a match cannot run on into the next token.
const QRegularExpression &fieldTokenSelectorRe() {
    static const QRegularExpression re(QStringLiteral("<<\\s*([A-Za-z0-9_]+)(?:\\s*:[^<>:]*)+>>"));
    return re;
}

// Reads the keywords column, where a list of strings is the usual form. Entries that are not
// strings are skipped. Text that parses neither as a list nor as one string, such as an empty
// column, gives no keywords.
QStringList keywordsOf(const QString &json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    QStringList out;
    if (error.error == QJsonParseError::NoError && doc.isArray()) {
        for (const QJsonValue &value : doc.array())
            if (value.isString())
                out.append(value.toString());
        return out;
    }
    // A bare JSON string is a list of that one keyword.
    const QJsonDocument wrapped = QJsonDocument::fromJson(("[" + json + "]").toUtf8(), &error);
    // Wrapping turns a lone "Ann" in quotes into a list of one. The size test refuses two strings
    // with a comma between them, which would parse as a list once the brackets are added.
    if (error.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1 &&
        wrapped.array().first().isString())
        out.append(wrapped.array().first().toString());
    return out;
}

// One node's content in its two readings: prose has merge tokens turned into words, raw keeps
// them. The runs are shared so that a leaf, its scene and its chapter point at one object, and
// markCandidates relies on that identity to read them once. The pointer is set from the start, so
// an empty node has an empty list and not a null one.
struct NodeText {
    QString prose;
    QString raw;
    std::shared_ptr<ContinuityRun::WordRuns> runs = std::make_shared<ContinuityRun::WordRuns>();
    QSet<QString> selectors;
    bool wellFormed = true;
    bool rawWellFormed = true;
    bool rawHoldsToken = false;
};

NodeText prepareNode(const QVariant &content) {
    NodeText out;
    const QString markup = textOf(content);
    if (markup.isEmpty())
        return out;
    // Without "<<", written or as a character reference, there is no merge
    // token and both readings are the same text.
    const bool mayDiffer = AnalysisText::mayHoldMergeToken(markup);
    out.prose = AnalysisText::prepare(AnalysisVariant::Continuity, markup);
    // When the two readings cannot differ, the prose is reused, which spares a second preparation
    // and, two lines below, a second surrogate check.
    out.raw = mayDiffer ? AnalysisText::prepare(AnalysisVariant::ContinuityTokens, markup) : out.prose;
    out.wellFormed = isWellFormed(out.prose);
    out.rawWellFormed = mayDiffer ? isWellFormed(out.raw) : out.wellFormed;
    addWordRuns(out.prose, *out.runs);
    out.rawHoldsToken = holdsDoubleBracket(out.raw);
    // Selectors have to come from raw, because the tokens are no longer there in prose.
    if (out.rawHoldsToken) {
        QRegularExpressionMatchIterator it = fieldTokenSelectorRe().globalMatch(out.raw);
        while (it.hasNext()) {
            // loadEntities puts the entities' terms through the same normalForm, which lets
            // present compare the two by a plain set lookup.
            const QString normal = ContinuityRun::normalForm(it.next().captured(1));
            if (!normal.isEmpty())
                out.selectors.insert(normal);
        }
    }
    return out;
}

// Joins the non-empty texts of several nodes into one aggregate.
struct Aggregate {
    QStringList texts;
    QList<std::shared_ptr<const ContinuityRun::WordRuns>> runs;
    QSet<QString> selectors;
    // Texts joined by a blank hold a lone surrogate only where a part does.
    bool wellFormed = true;

    void add(const NodeText &node) {
        wellFormed = wellFormed && node.wellFormed;
        // Skipping empty texts keeps the join from putting several blanks in a row.
        if (!node.prose.isEmpty())
            texts.append(node.prose);
        // Adds the pointer, not the hashes, so a chapter costs little however many nodes it spans.
        if (!node.runs->empty())
            runs.append(node.runs);
        selectors.unite(node.selectors);
    }
};

} // namespace

// Reads nothing yet; the lists stay empty until load is called.
ContinuityRun::ContinuityRun(DBHandler &db, const QString &manuscriptId) : m_db(db), m_manuscriptId(manuscriptId) {}

void ContinuityRun::load() {
    loadTree();
    loadEntities();
    markCandidates();
}

// Fetches chapters, scenes and sections with one query each and nests them in memory by parent id.
// Walking them depth first puts m_leaves in reading order, and the rules depend on that: a smaller
// leaf index means an earlier place in the book.
void ContinuityRun::loadTree() {
    struct ChapterRow {
        QString id;
        QString title;
        QString anchor;
        qint64 position;
        QVariant content;
    };
    QList<ChapterRow> chapters;
    // Rowid order gives the stable sort below a fixed start, so chapters with equal anchor and
    // position come out the same way on each run.
    for (const Row &row : m_db.execute(QStringLiteral("SELECT id, title, chapter_anchor, position, content, special_type "
                                                      "FROM chapters WHERE manuscript_id = ? ORDER BY rowid"),
                                       {m_manuscriptId})) {
        // A contents chapter gives no leaf and no unit. Scenes stored under it are still fetched
        // below, but no chapter asks for them.
        if (textOf(row.value(5)) == QLatin1String("contents"))
            continue;
        // An empty anchor counts as "normal", which also matters to entityDisappearance, as it
        // picks chapters by this field.
        chapters.append({textOf(row.value(0)), textOf(row.value(1)), orFallback(textOf(row.value(2)), "normal"),
                         row.value(3).toLongLong(), row.value(4)});
    }
    // The anchor outweighs the position: a front chapter at position 9 still comes before a normal
    // one at position 1.
    std::stable_sort(chapters.begin(), chapters.end(), [](const ChapterRow &a, const ChapterRow &b) {
        const int ra = anchorRank(a.anchor);
        const int rb = anchorRank(b.anchor);
        return ra != rb ? ra < rb : a.position < b.position;
    });

    struct ChildRow {
        QString id;
        QString title;
        QVariant content;
    };
    // Rows arrive sorted by position over the whole manuscript; appending them per parent keeps
    // that order within each chapter.
    QHash<QString, QList<ChildRow>> scenesOf;
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT s.chapter_id, s.id, s.title, s.content FROM scenes s JOIN chapters c "
                            "ON c.id = s.chapter_id WHERE c.manuscript_id = ? ORDER BY s.position, s.rowid"),
             {m_manuscriptId}))
        scenesOf[textOf(row.value(0))].append({textOf(row.value(1)), textOf(row.value(2)), row.value(3)});
    QHash<QString, QList<ChildRow>> sectionsOf;
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT x.scene_id, x.id, x.title, x.content FROM sections x JOIN scenes s "
                            "ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id "
                            "WHERE c.manuscript_id = ? ORDER BY x.position, x.rowid"),
             {m_manuscriptId}))
        sectionsOf[textOf(row.value(0))].append({textOf(row.value(1)), textOf(row.value(2)), row.value(3)});

    // Turns a prepared node into a leaf and empties the node by moving its texts out, so whoever
    // still needs them has to copy them first. The index is taken before the append and therefore
    // equals the leaf's place in the list.
    auto addLeaf = [this](const QString &id, const QString &type, const QString &label, NodeText &&node) {
        Leaf leaf;
        leaf.id = id;
        leaf.type = type;
        leaf.label = label;
        leaf.prose.text = std::move(node.prose);
        leaf.prose.runs = {node.runs};
        leaf.prose.selectors = std::move(node.selectors);
        leaf.prose.wellFormed = node.wellFormed;
        leaf.raw = std::move(node.raw);
        leaf.rawHoldsToken = node.rawHoldsToken;
        leaf.rawWellFormed = node.rawWellFormed;
        m_leafIndex.insert(id, static_cast<int>(m_leaves.size()));
        m_leaves.append(std::move(leaf));
    };

    // Chapters and scenes above leaves span the leaves below them.
    QList<std::pair<QString, std::pair<int, int>>> spans;
    // The range is inclusive and ends at the last leaf appended so far, so it is right only once
    // the children are in. A chapter that starts at leaf 4 and adds three leaves gets {4, 6}.
    auto spanFrom = [this](int firstLeaf) { return std::pair<int, int>{firstLeaf, int(m_leaves.size()) - 1}; };
    const QString dash = QStringLiteral(" \u2013 ");
    for (const ChapterRow &chapterRow : chapters) {
        const int chapterFirst = int(m_leaves.size());
        const QString chapterLabel = orFallback(chapterRow.title, QStringLiteral("Untitled Chapter"));
        Aggregate chapterText;
        NodeText own = prepareNode(chapterRow.content);
        // Must come before own can be moved into a leaf; the other way round, the chapter would
        // collect an emptied text.
        chapterText.add(own);
        const QList<ChildRow> scenes = scenesOf.value(chapterRow.id);
        // A chapter is a leaf only when it has no scenes. With scenes, its own text counts in the
        // chapter's unit alone. The same holds for a scene and its sections below.
        if (scenes.isEmpty())
            addLeaf(chapterRow.id, QStringLiteral("chapter"), chapterLabel, std::move(own));
        for (const ChildRow &sceneRow : scenes) {
            const int sceneFirst = int(m_leaves.size());
            const QString sceneLabel = chapterLabel + dash + orFallback(sceneRow.title, QStringLiteral("Untitled Scene"));
            Aggregate sceneText;
            NodeText sceneOwn = prepareNode(sceneRow.content);
            sceneText.add(sceneOwn);
            // A scene's text goes into both aggregates here, while sceneOwn is still whole;
            // addLeaf may empty it next.
            chapterText.add(sceneOwn);
            const QList<ChildRow> sections = sectionsOf.value(sceneRow.id);
            if (sections.isEmpty())
                addLeaf(sceneRow.id, QStringLiteral("scene"), sceneLabel, std::move(sceneOwn));
            for (const ChildRow &sectionRow : sections) {
                NodeText sectionOwn = prepareNode(sectionRow.content);
                sceneText.add(sectionOwn);
                chapterText.add(sectionOwn);
                addLeaf(sectionRow.id, QStringLiteral("section"),
                        sceneLabel + dash + orFallback(sectionRow.title, QStringLiteral("Untitled Section")),
                        std::move(sectionOwn));
            }
            // Only a scene with sections needs a span. One without is a leaf and gets its number
            // with the other leaves.
            if (!sections.isEmpty())
                spans.append({sceneRow.id, spanFrom(sceneFirst)});
            // Recorded for leaf and parent scenes alike, with the sections' text joined in, so
            // that keywordDensity counts over the whole scene.
            Scene scene;
            scene.id = sceneRow.id;
            scene.label = orFallback(chapterRow.title, QStringLiteral("Untitled")) + QStringLiteral(" \u2014 ") +
                          orFallback(sceneRow.title, QStringLiteral("Untitled Scene"));
            scene.unit.text = sceneText.texts.join(QLatin1Char(' '));
            scene.unit.runs = std::move(sceneText.runs);
            scene.unit.selectors = std::move(sceneText.selectors);
            scene.unit.wellFormed = sceneText.wellFormed;
            m_scenes.append(std::move(scene));
        }
        if (!scenes.isEmpty())
            spans.append({chapterRow.id, spanFrom(chapterFirst)});
        // The unit joins the chapter's own text with that of the scenes and sections below it, in
        // reading order.
        Chapter chapter;
        chapter.id = chapterRow.id;
        chapter.title = chapterLabel;
        chapter.anchor = chapterRow.anchor;
        chapter.unit.text = chapterText.texts.join(QLatin1Char(' '));
        chapter.unit.runs = std::move(chapterText.runs);
        chapter.unit.selectors = std::move(chapterText.selectors);
        chapter.unit.wellFormed = chapterText.wellFormed;
        m_chapters.append(std::move(chapter));
    }
    // With no chapter to read, the manuscript's own content becomes the single leaf, so the rules
    // that walk leaves still have a text.
    if (chapters.isEmpty())
        addLeaf(m_manuscriptId, QStringLiteral("manuscript"), QStringLiteral("Manuscript"),
                prepareNode(m_db.execute(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {m_manuscriptId})
                                .scalar()));

    // The same numbering as the entity service's node range ordinals, taken
    // from the tree just read instead of reading it again.
    for (int l = 0; l < m_leaves.size(); ++l) {
        // A leaf is a range of one: leaf 5 gets {5, 5}.
        m_ordinals.insert(m_leaves[l].id, {l, l});
        m_leaves[l].first = l;
    }
    // Parents come after the leaves and do not replace an entry already there. Their ranges let an
    // introduction or exit be set on a whole chapter or scene.
    for (const auto &[parent, span] : spans)
        if (!m_ordinals.contains(parent))
            m_ordinals.insert(parent, span);
}

// Loads the entities with their terms and bounds, then the side tables that refer to them. It
// needs m_ordinals from loadTree; without it, introductions and exits would set no bounds.
void ContinuityRun::loadEntities() {
    // Creation order, then id: the same cards in the same order on every run.
    QHash<QString, int> byId;
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT id, primary_name, keywords, introduction_node_id, introduction_node_type, "
                            "exit_node_id, exit_node_type FROM entities WHERE manuscript_id = ? "
                            "ORDER BY created_at, id"),
             {m_manuscriptId})) {
        Entity entity;
        entity.id = textOf(row.value(0));
        const QString primary = textOf(row.value(1));
        entity.name = orFallback(primary, QStringLiteral("(unnamed)"));
        // The name counts as a term and comes first. Only exact repeats are dropped, since
        // contains compares with case.
        if (!primary.isEmpty())
            entity.terms.append(primary);
        for (const QString &keyword : keywordsOf(textOf(row.value(2))))
            if (!keyword.isEmpty() && !entity.terms.contains(keyword))
                entity.terms.append(keyword);
        for (const QString &term : entity.terms) {
            // A blank term gets no pattern. An entity with nothing but blank terms thus has an
            // empty pattern list, which the rules read as having no keywords.
            const QString trimmed = term.trimmed();
            if (trimmed.isEmpty())
                continue;
            TermPattern pattern;
            pattern.term = trimmed;
            // Two spellings with the same normal form belong to the same name, and m_termOwners
            // groups entities by it.
            pattern.normal = normalForm(trimmed);
            // Every character of the term is escaped, so the pattern always
            // compiles; it does so on its first search, which the word-run
            // test spares most terms.
            pattern.regex = termRegex(trimmed);
            pattern.leadingRun = leadingRunOf(trimmed);
            // Numbers the patterns across all entities, not within one. The number picks the bit
            // in the candidate sets and the slot in keywordDensity's counters.
            pattern.index = m_patternCount++;
            entity.patterns.append(pattern);
        }
        for (const QString &term : entity.terms)
            entity.normals.insert(normalForm(term));
        // An empty normal form names nobody, and the selectors never hold one either.
        entity.normals.remove(QString());
        entity.introId = textOf(row.value(3));
        entity.introType = textOf(row.value(4));
        entity.exitId = textOf(row.value(5));
        entity.exitType = textOf(row.value(6));
        // For an introduction set on a parent, the first leaf of its range counts; for an exit,
        // the last. A chapter spanning {4, 6} therefore gives 4 as introduction and 6 as exit. An
        // id that is not in the tree leaves the bound unset, and activeAt then treats that side as
        // open.
        if (const auto it = m_ordinals.constFind(entity.introId); !entity.introId.isEmpty() && it != m_ordinals.constEnd())
            entity.introFirst = it->first;
        if (const auto it = m_ordinals.constFind(entity.exitId); !entity.exitId.isEmpty() && it != m_ordinals.constEnd())
            entity.exitLast = it->second;
        // The index is noted rather than a pointer, because the list may move its entries as it
        // grows.
        byId.insert(entity.id, static_cast<int>(m_entities.size()));
        m_entities.append(std::move(entity));
    }
    // The queries below only add to entities already read, so with none there is nothing to
    // attach.
    if (m_entities.isEmpty())
        return;

    // Rows are matched through byId, and one whose entity was not read above is passed over.
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT p.entity_id, p.pronouns FROM character_profiles p JOIN entities e "
                            "ON e.id = p.entity_id WHERE e.manuscript_id = ? AND e.entity_type = 'character'"),
             {m_manuscriptId}))
        if (const auto it = byId.constFind(textOf(row.value(0))); it != byId.constEnd())
            m_entities[*it].pronouns = textOf(row.value(1));
    // Keys are stored in lower case, so a lookup has to lower its key as well.
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT v.entity_id, v.variable_key, v.variable_value FROM entity_variables v JOIN entities e "
                            "ON e.id = v.entity_id WHERE e.manuscript_id = ? ORDER BY v.rowid"),
             {m_manuscriptId}))
        if (const auto it = byId.constFind(textOf(row.value(0))); it != byId.constEnd())
            m_entities[*it].variables.insert(textOf(row.value(1)).toLower(), textOf(row.value(2)));
    // The braces below fill Signature in the order of the selected columns after the id, so the
    // query and the struct have to change together. danglingReferences depends on the two node ids
    // landing in the right fields.
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT s.entity_id, s.label, s.signature, s.start_node_type, s.start_node_id, "
                            "s.end_node_type, s.end_node_id FROM entity_signatures s JOIN entities e "
                            "ON e.id = s.entity_id WHERE e.manuscript_id = ? ORDER BY s.rowid"),
             {m_manuscriptId}))
        if (const auto it = byId.constFind(textOf(row.value(0))); it != byId.constEnd())
            m_entities[*it].signatures.append({textOf(row.value(1)), textOf(row.value(2)), textOf(row.value(3)),
                                               textOf(row.value(4)), textOf(row.value(5)), textOf(row.value(6))});

    // Maps a normal form to the entities that use it. An entity is listed once, even when two of
    // its terms share the form. attributableMatch reads this to tell whether a match could also
    // mean someone else.
    for (int e = 0; e < m_entities.size(); ++e)
        for (const TermPattern &pattern : m_entities[e].patterns) {
            if (pattern.normal.isEmpty())
                continue;
            QList<int> &owners = m_termOwners[pattern.normal];
            if (!owners.contains(e))
                owners.append(e);
        }
}

// Gives every unit a bit set that tells which patterns may match there. A set bit is only a maybe,
// since two words can share a hash and a term's later words are not looked at. A clear bit is
// taken as final by occurs, so a change here must never lose a possible match.
void ContinuityRun::markCandidates() {
    // Rounds up to whole 64-bit words: 70 patterns take (70 + 63) / 64 = 2 words, and none take 0.
    const size_t words = size_t((m_patternCount + 63) / 64);
    m_unfilteredCandidates.assign(words, 0);
    QHash<size_t, QList<int>> byRun; // leading word -> patterns
    for (const Entity &entity : m_entities)
        for (const TermPattern &pattern : entity.patterns) {
            // Several patterns may wait on one word, as "Rose" and "Rose Hill" both do on "rose".
            // A pattern without a leading run goes into the mask from which every unit starts, so
            // it is always tried.
            if (pattern.leadingRun)
                byRun[*pattern.leadingRun].append(pattern.index);
            else
                m_unfilteredCandidates[size_t(pattern.index / 64)] |= quint64(1) << (pattern.index % 64);
        }
    // Each node's runs are read once, however many units hold them.
    QHash<const WordRuns *, std::vector<quint64>> ofNode;
    // Works out a node's bits on first demand and keeps them by the address of its runs, which
    // stays valid while the units hold the shared pointers. The reference points into the hash and
    // may not survive the next insert; markUnit finishes with it before asking again.
    auto bitsOf = [&](const WordRuns &runs) -> const std::vector<quint64> & {
        auto it = ofNode.constFind(&runs);
        if (it == ofNode.constEnd()) {
            std::vector<quint64> bits(words, 0);
            auto mark = [&](const QList<int> &patterns) {
                // Pattern 70 is bit 6 of word 1, as 70 / 64 is 1 with 6 left over.
                for (int p : patterns)
                    bits[size_t(p / 64)] |= quint64(1) << (p % 64);
            };
            if (!byRun.isEmpty())
                for (size_t run : runs)
                    if (const auto hit = byRun.constFind(run); hit != byRun.constEnd())
                        mark(*hit);
            it = ofNode.insert(&runs, std::move(bits));
        }
        return *it;
    };
    auto markUnit = [&](TextUnit &unit) {
        // Starts from the patterns that cannot be ruled out and adds those of each node in the
        // unit, so a chapter's set covers all the nodes it joins.
        unit.candidates = m_unfilteredCandidates;
        for (const auto &part : unit.runs) {
            const std::vector<quint64> &bits = bitsOf(*part);
            for (size_t w = 0; w < words; ++w)
                unit.candidates[w] |= bits[w];
        }
    };
    for (Leaf &leaf : m_leaves)
        markUnit(leaf.prose);
    for (Chapter &chapter : m_chapters)
        markUnit(chapter.unit);
    for (Scene &scene : m_scenes)
        markUnit(scene.unit);
}

// Has to give the same result as the hashing in addWordRuns, unit for unit, because markCandidates
// looks up the one among the other. If only one of them changed, terms would silently stop being
// found.
size_t ContinuityRun::runHash(QStringView run) {
    // FNV-1a over the case-folded units, so no folded copy is made.
    quint64 hash = RUN_HASH_SEED;
    for (QChar c : run) {
        // ASCII folds by itself; only other letters need the Unicode tables.
        const char16_t u = c.unicode();
        hash ^= u < 0x80 ? (u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u) : c.toCaseFolded().unicode();
        hash *= RUN_HASH_PRIME;
    }
    return size_t(hash);
}

// The flag has to follow wellFormed: with the check switched off, searching a text that holds a
// lone surrogate is undefined in the regex library.
QRegularExpression::MatchOptions ContinuityRun::matchOptionsFor(const TextUnit &unit) {
    // A subject known to be well-formed is not checked again on each search:
    // over a chapter that check costs more than the search itself.
    return unit.wellFormed ? QRegularExpression::DontCheckSubjectStringMatchOption : QRegularExpression::NoMatchOption;
}

// Goes from cheap to dear: empty text, then the candidate bit, then the search itself. The bit is
// meaningful only after markCandidates has run.
bool ContinuityRun::occurs(const TermPattern &pattern, const TextUnit &unit) {
    if (unit.text.isEmpty())
        return false;
    if (!unit.mayHold(pattern.index))
        return false;
    return pattern.regex.match(unit.text, 0, QRegularExpression::NormalMatch, matchOptionsFor(unit)).hasMatch();
}

// An entity is present when one of its terms occurs in the text or when a merge token there names
// it. The selectors are compared by normal form, so a token counts even if its words match no
// pattern.
bool ContinuityRun::present(const Entity &entity, const TextUnit &unit) const {
    for (const TermPattern &pattern : entity.patterns)
        if (occurs(pattern, unit))
            return true;
    for (const QString &normal : entity.normals)
        if (unit.selectors.contains(normal))
            return true;
    return false;
}

// Both bounds are inclusive: with an introduction at 4 and an exit at 6, the entity is active at
// leaves 4, 5 and 6 but not at 3 or 7. A bound that is not set, or whose node was not found in the
// tree, does not limit that side.
bool ContinuityRun::activeAt(const Entity &entity, const Leaf &leaf) const {
    if (entity.introId.isEmpty() && entity.exitId.isEmpty())
        return true;
    if (!leaf.first)
        return true;
    if (entity.introFirst && *leaf.first < *entity.introFirst)
        return false;
    if (entity.exitLast && *leaf.first > *entity.exitLast)
        return false;
    return true;
}

// Tells whether a leaf mentions this entity and not just a name it shares. Say one Sam leaves at
// leaf 3 and another is introduced at leaf 4: "Sam" in leaf 5 is then the second one's, and the
// first is not flagged for it. Another term that only the first one has would still count.
bool ContinuityRun::attributableMatch(int entityIndex, int leafIndex) const {
    const Entity &entity = m_entities[entityIndex];
    const Leaf &leaf = m_leaves[leafIndex];
    for (const TermPattern &pattern : entity.patterns) {
        if (!occurs(pattern, leaf.prose))
            continue;
        bool takenByAnother = false;
        // Only owners active at this leaf compete. If two entities with the same term are both
        // active, that term is credited to neither. A term with an empty normal form has no owners
        // listed, so its match always counts.
        for (int owner : m_termOwners.value(pattern.normal))
            if (owner != entityIndex && activeAt(m_entities[owner], leaf)) {
                takenByAnother = true;
                break;
            }
        if (!takenByAnother)
            return true;
    }
    return false;
}

// Gives -1 for an empty id, for an unknown node and for a chapter or scene that has children,
// since only leaves are indexed.
int ContinuityRun::leafIndexOf(const QString &nodeId) const {
    if (nodeId.isEmpty())
        return -1;
    return m_leafIndex.value(nodeId, -1);
}

// Only a count of 1 takes the singular: "1 orphan entity found." but "3 orphan entities found."
QString ContinuityRun::countedHeadline(int count, const QString &singular, const QString &plural) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural) + QStringLiteral(" found.");
}

// Common ending of the rules. An empty breakdown keeps the severity the finding came with, which
// is Ok for the callers here. Otherwise the headline counts breakdown entries, so an entity
// flagged twice counts twice.
ContinuityFinding ContinuityRun::settled(ContinuityFinding finding, const Verdict &verdict) {
    if (finding.breakdown.isEmpty()) {
        finding.headline = verdict.clearHeadline;
        finding.detail = verdict.clearDetail;
        return finding;
    }
    finding.severity = verdict.severity;
    finding.headline = countedHeadline(static_cast<int>(finding.breakdown.size()), verdict.singular, verdict.plural);
    finding.detail = verdict.detail;
    return finding;
}

// Lists, for each entity, the chapters that mention it and measures the gap between neighbours in
// that list. Chapters before the first mention or after the last one lie in no gap and are not
// reported.
ContinuityFinding ContinuityRun::entityDisappearance() const {
    ContinuityFinding finding{QStringLiteral("Entity Disappearance"), Severity::Ok, {}, {}, {}, {}};
    QList<const Chapter *> considered;
    for (const Chapter &chapter : m_chapters)
        if (chapter.anchor == QLatin1String("normal"))
            considered.append(&chapter);
    // Front and back matter is left out unless the book has nothing else. The pointers stay good
    // because m_chapters does not change during a rule.
    if (considered.isEmpty())
        for (const Chapter &chapter : m_chapters)
            considered.append(&chapter);
    if (m_entities.isEmpty() || considered.isEmpty()) {
        finding.headline = QStringLiteral("No entities or chapters to check.");
        finding.detail = QStringLiteral("Add entities and manuscript chapters to enable disappearance checking.");
        return finding;
    }
    for (int e = 0; e < m_entities.size(); ++e) {
        const Entity &entity = m_entities[e];
        if (entity.patterns.isEmpty())
            continue;
        QList<int> presences;
        for (int c = 0; c < considered.size(); ++c)
            if (present(entity, considered[c]->unit))
                presences.append(c);
        // Kept for orphanEntities, which can then skip its search of the whole book. Only the
        // chapters considered here count, so an entity named in front matter alone is still
        // searched for there.
        if (!presences.isEmpty())
            m_foundInAChapter.insert(e);
        for (int p = 1; p < presences.size(); ++p) {
            // Counts the chapters strictly between two mentions: present at 2 and 6 gives 6 - 2 -
            // 1 = 3, for chapters 3, 4 and 5.
            const int gap = presences[p] - presences[p - 1] - 1;
            if (gap >= ContinuityService::DISAPPEARANCE_THRESHOLD) {
                // The entry leads to the last chapter before the gap, where the entity was still
                // present.
                const Chapter &before = *considered[presences[p - 1]];
                finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("' absent for ") +
                                              QString::number(gap) + QStringLiteral(" chapters after '") + before.title +
                                              NAME_QUOTE,
                                          before.id, QStringLiteral("chapter")});
            }
        }
    }
    // The 3 in these texts is written out and not taken from DISAPPEARANCE_THRESHOLD, so both have
    // to be changed together.
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("No disappearance gaps found."),
                                        .clearDetail = QStringLiteral("No entity disappears for 3+ consecutive chapters without reappearing."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("disappearance gap"),
                                        .plural = QStringLiteral("disappearance gaps"),
                                        .detail = QStringLiteral("Each flagged entity is absent from 3+ consecutive chapters after a prior appearance. "
                                                                 "Review whether the absence is intentional or a continuity error.")});
}

// Makes two separate checks per entity: no mention before the introduction leaf, and a mention in
// it. One entity can fail both and then gives two entries. Matches go through attributableMatch,
// so an earlier namesake does not trigger the rule.
ContinuityFinding ContinuityRun::firstMentionOrder() const {
    ContinuityFinding finding{QStringLiteral("First-mention Order"), Severity::Ok, {}, {}, {}, {}};
    bool anyIntroduction = false;
    for (int e = 0; e < m_entities.size(); ++e) {
        const Entity &entity = m_entities[e];
        if (entity.introId.isEmpty())
            continue;
        // Set before the node is looked up, so an introduction that cannot be used still keeps the
        // "none set" message away.
        anyIntroduction = true;
        const int intro = leafIndexOf(entity.introId);
        // Without a leaf there is no place to compare with. An introduction whose node was deleted
        // is reported by danglingReferences.
        if (intro < 0)
            continue;
        const Leaf &introLeaf = m_leaves[intro];
        // Leaves are in reading order, so the first hit is the earliest one, and the loop stops
        // there with one entry per entity.
        for (int l = 0; l < intro; ++l)
            if (attributableMatch(e, l)) {
                finding.breakdown.append({NAME_QUOTE + entity.name +
                                              QStringLiteral("' appears before its introduction node. First early hit: ") +
                                              m_leaves[l].label + QStringLiteral(". Introduction node: ") +
                                              introLeaf.label + QLatin1Char('.'),
                                          m_leaves[l].id, m_leaves[l].type});
                break;
            }
        if (!attributableMatch(e, intro))
            finding.breakdown.append({NAME_QUOTE + entity.name +
                                          QStringLiteral("' does not appear in its introduction node: ") +
                                          introLeaf.label + QLatin1Char('.'),
                                      introLeaf.id, introLeaf.type});
    }
    if (!anyIntroduction) {
        finding.headline = QStringLiteral("No introduction nodes set.");
        finding.detail = QStringLiteral("Set an Introduction Node on any entity to enable this check. Larkspan will flag "
                                        "any entity whose keywords appear in prose nodes before its designated "
                                        "introduction node.");
        return finding;
    }
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("No first-mention violations found."),
                                        .clearDetail = QStringLiteral("All entities with an introduction node set appear in their introduction node "
                                                                      "and not before it."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("first-mention violation"),
                                        .plural = QStringLiteral("first-mention violations"),
                                        .detail = QStringLiteral("Each flagged entity's keyword appears in a prose node before its designated "
                                                                 "introduction node. Review whether the early reference is intentional "
                                                                 "foreshadowing or a continuity error.")});
}

// Counts mentions per scene, the text of its sections included. Merge tokens count through the
// words they have become in the prose, not through the selectors.
ContinuityFinding ContinuityRun::keywordDensity() const {
    ContinuityFinding finding{QStringLiteral("Keyword Density"), Severity::Ok, {}, {}, {}, {}};
    // Each says what is missing: a book with scenes but no entities has scenes.
    if (m_scenes.isEmpty()) {
        finding.headline = QStringLiteral("No scenes to check.");
        finding.detail = QStringLiteral("Add scenes with content to enable keyword density checking.");
        return finding;
    }
    if (m_entities.isEmpty()) {
        finding.headline = QStringLiteral("No entities to check.");
        finding.detail = QStringLiteral("Add entities to the entity panel to enable keyword density checking.");
        return finding;
    }
    // Compiled on first need: most terms are counted in no scene at all.
    std::vector<std::shared_ptr<const BoundedRegex>> counters(static_cast<size_t>(m_patternCount));
    // Returns 0 before compiling anything when the candidate bit is clear. Otherwise it fills the
    // pattern's slot once and reuses it for the later scenes; holding it here also spares the
    // lookup in termCounter's cache.
    auto countIn = [&](const TermPattern &pattern, const TextUnit &unit) {
        if (!unit.mayHold(pattern.index))
            return 0;
        std::shared_ptr<const BoundedRegex> &counter = counters[size_t(pattern.index)];
        if (!counter)
            counter = termCounter(pattern.term);
        return counter->count(unit.text, unit.wellFormed);
    };
    for (const Scene &scene : m_scenes) {
        if (scene.unit.text.isEmpty())
            continue;
        for (const Entity &entity : m_entities) {
            // The hits of an entity's terms are added up: 4 of its name and 2 of a keyword make 6.
            int count = 0;
            for (const TermPattern &pattern : entity.patterns)
                count += countIn(pattern, scene.unit);
            // A count equal to the threshold passes; only a higher one is flagged. The 5 in the
            // texts below is written out and has to be kept in step with DENSITY_THRESHOLD.
            if (count > ContinuityService::DENSITY_THRESHOLD)
                finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("' mentioned ") +
                                              QString::number(count) + QStringLiteral(" times in '") + scene.label +
                                              NAME_QUOTE,
                                          scene.id, QStringLiteral("scene")});
        }
    }
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("No keyword over-density found."),
                                        .clearDetail = QStringLiteral("No entity is mentioned more than 5 times in a single scene."),
                                        .severity = Severity::Info,
                                        .singular = QStringLiteral("high-density mention"),
                                        .plural = QStringLiteral("high-density mentions"),
                                        .detail = QStringLiteral("Each flagged scene mentions an entity more than 5 times. High density may indicate "
                                                                 "mechanical repetition \u2014 review and vary the phrasing where appropriate.")});
}

// Flags entities without usable terms and those the book never mentions. What entityDisappearance
// found earlier only saves time here: an entity missing from that set is searched for in the whole
// book.
ContinuityFinding ContinuityRun::orphanEntities() const {
    ContinuityFinding finding{QStringLiteral("Orphan Entities"), Severity::Ok, {}, {}, {}, {}};
    if (m_entities.isEmpty()) {
        finding.headline = QStringLiteral("No entities defined.");
        finding.detail = QStringLiteral("Add entities to the entity panel to enable orphan checking.");
        return finding;
    }
    // The whole book's word runs and selectors, gathered only when some
    // entity was not found in a chapter; its text, joined only when one of
    // those entities has a term the runs cannot rule out.
    std::optional<TextUnit> whole;
    bool joined = false;
    // Built on the first call and kept in whole. Its text is still empty at this point, so only
    // its candidate bits and selectors say anything.
    auto combinedIndex = [&]() -> const TextUnit & {
        if (whole)
            return *whole;
        TextUnit combined;
        // A chapter's candidates are those of every node in it.
        combined.candidates = m_unfilteredCandidates;
        for (const Chapter &chapter : m_chapters) {
            // The sets have the same length, because markCandidates sizes them all by the one
            // pattern count.
            for (size_t w = 0; w < chapter.unit.candidates.size(); ++w)
                combined.candidates[w] |= chapter.unit.candidates[w];
            combined.selectors.unite(chapter.unit.selectors);
            combined.wellFormed = combined.wellFormed && chapter.unit.wellFormed;
        }
        for (const Scene &scene : m_scenes) {
            // A scene's nodes are among its chapter's already.
            combined.selectors.unite(scene.unit.selectors);
            combined.wellFormed = combined.wellFormed && scene.unit.wellFormed;
        }
        whole = std::move(combined);
        return *whole;
    };
    // Calls combinedIndex first so that whole holds a value, then fills in the text once. It does
    // so in place, so a reference handed out earlier sees the text too.
    auto combinedText = [&]() -> const TextUnit & {
        combinedIndex();
        if (!joined) {
            QStringList chapterTexts;
            QStringList sceneTexts;
            for (const Chapter &chapter : m_chapters)
                chapterTexts.append(chapter.unit.text);
            for (const Scene &scene : m_scenes)
                sceneTexts.append(scene.unit.text);
            // The blanks keep the last word of one text from running into the first word of the
            // next.
            whole->text = chapterTexts.join(QLatin1Char(' ')) + QLatin1Char(' ') + sceneTexts.join(QLatin1Char(' '));
            joined = true;
        }
        return *whole;
    };
    // Without the text only the selectors can tell, as they would with it
    // when no term of the entity may occur.
    auto presentInBook = [&](const Entity &entity) {
        const TextUnit &index = combinedIndex();
        // One term that may occur is reason enough to join the text; present then tries all the
        // terms on it.
        for (const TermPattern &pattern : entity.patterns)
            if (index.mayHold(pattern.index))
                return present(entity, combinedText());
        return present(entity, index);
    };
    for (int e = 0; e < m_entities.size(); ++e) {
        const Entity &entity = m_entities[e];
        // These entries carry no node id, as there is no place in the book to go to, so namesNode
        // is false for them.
        if (entity.patterns.isEmpty())
            finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("' \u2014 no keywords defined"), {}, {}});
        else if (!m_foundInAChapter.contains(e) && !presentInBook(entity))
            finding.breakdown.append(
                {NAME_QUOTE + entity.name + QStringLiteral("' \u2014 never mentioned in manuscript"), {}, {}});
    }
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("All entities are mentioned in the manuscript."),
                                        .clearDetail = QStringLiteral("Every entity in the panel has at least one keyword match."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("orphan entity"),
                                        .plural = QStringLiteral("orphan entities"),
                                        .detail = QStringLiteral("These entities are defined in the panel but have no keyword matches anywhere in the "
                                                                 "manuscript. They may be unused records from earlier drafts, or their keywords may "
                                                                 "need updating to match the current prose.")});
}

// The counterpart of firstMentionOrder for exits: the entity should be mentioned in its exit leaf
// and in no later one. A namesake who is active in a later leaf takes the match, so reusing a name
// after an exit is not flagged.
ContinuityFinding ContinuityRun::postExitAppearances() const {
    ContinuityFinding finding{QStringLiteral("Post-exit Appearances"), Severity::Ok, {}, {}, {}, {}};
    bool anyExit = false;
    for (int e = 0; e < m_entities.size(); ++e) {
        const Entity &entity = m_entities[e];
        // Without patterns nothing can match, and the check of the exit leaf would flag the entity
        // each time.
        if (entity.exitId.isEmpty() || entity.patterns.isEmpty())
            continue;
        anyExit = true;
        const int exit = leafIndexOf(entity.exitId);
        // Reported rather than skipped as in firstMentionOrder. The loop then goes on, because
        // without a leaf index there is no "after" to search.
        if (exit < 0) {
            finding.breakdown.append({NAME_QUOTE + entity.name +
                                          QStringLiteral("': exit node is set but not found in the current manuscript "
                                                         "structure."),
                                      {}, {}});
            continue;
        }
        const Leaf &exitLeaf = m_leaves[exit];
        if (!attributableMatch(e, exit))
            finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("' does not appear in its exit node: ") +
                                          exitLeaf.label + QLatin1Char('.'),
                                      exitLeaf.id, exitLeaf.type});
        // Each later leaf with a mention gets its own entry, so all the places can be visited,
        // whereas firstMentionOrder stops at the first.
        for (int l = exit + 1; l < m_leaves.size(); ++l)
            if (attributableMatch(e, l))
                finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("' appears after its exit node in: ") +
                                              m_leaves[l].label,
                                          m_leaves[l].id, m_leaves[l].type});
    }
    if (!anyExit) {
        finding.headline = QStringLiteral("No exit nodes defined.");
        finding.detail = QStringLiteral("Set an exit node on an entity to flag any keyword appearances that occur after "
                                        "the entity has left the story.");
        return finding;
    }
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("No post-exit appearances found."),
                                        .clearDetail = QStringLiteral("All entities with exit nodes appear in their exit node and are absent from "
                                                                      "subsequent prose nodes."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("post-exit appearance"),
                                        .plural = QStringLiteral("post-exit appearances"),
                                        .detail = QStringLiteral("One or more entities appear in prose nodes after their defined exit point. Review "
                                                                 "these occurrences to confirm they are not continuity errors.")});
}

// Looks for stored node ids that no longer exist. Unlike the rules above, it queries the database
// again for the live ids, the annotations and the timeline, and uses only the entities from the
// loaded snapshot.
ContinuityFinding ContinuityRun::danglingReferences() const {
    ContinuityFinding finding{QStringLiteral("Dangling References"), Severity::Ok, {}, {}, {}, {}};
    // Fixed table names: nothing read from the file reaches the statement.
    QSet<QString> live;
    // Takes the ids of every manuscript in the file, so a reference into another one is not called
    // dangling.
    for (const char *sql : {"SELECT id FROM manuscript", "SELECT id FROM chapters", "SELECT id FROM scenes",
                            "SELECT id FROM sections"}) {
        // One try per table: if one of them is missing, the ids from the other tables still count.
        try {
            for (const Row &row : m_db.execute(QString::fromLatin1(sql)))
                live.insert(textOf(row.value(0)));
        } catch (const DatabaseError &error) {
            ignoreError(error, "a tree table the file lacks holds no live nodes");
        }
    }
    // An empty id means that nothing was set, which is no broken reference.
    auto dangling = [&live](const QString &id) { return !id.isEmpty() && !live.contains(id); };
    for (const Entity &entity : m_entities) {
        if (dangling(entity.introId))
            finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("': introduction node no longer exists"), {}, {}});
        if (dangling(entity.exitId))
            finding.breakdown.append({NAME_QUOTE + entity.name + QStringLiteral("': exit node no longer exists"), {}, {}});
    }
    // A second pass, so that the entries about introductions and exits stand before those about
    // signatures.
    for (const Entity &entity : m_entities)
        for (const Signature &signature : entity.signatures) {
            const QString prefix = NAME_QUOTE + entity.name + QStringLiteral("' \u2014 '") +
                                   orFallback(signature.label, QStringLiteral("signature")) + QStringLiteral("': ");
            if (dangling(signature.startId))
                finding.breakdown.append({prefix + QStringLiteral("start node no longer exists"), {}, {}});
            if (dangling(signature.endId))
                finding.breakdown.append({prefix + QStringLiteral("end node no longer exists"), {}, {}});
        }
    for (const Row &row : m_db.execute(
             QStringLiteral("SELECT node_id, node_type, body FROM annotations WHERE manuscript_id = ? ORDER BY rowid"),
             {m_manuscriptId})) {
        if (!dangling(textOf(row.value(0))))
            continue;
        // Line breaks become blanks so that the quoted snippet stays on one line of the card.
        QString snippet = textOf(row.value(2)).trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
        // A body of 60 characters is cut to its first 40 and an ellipsis, while one of exactly 40
        // is shown whole.
        if (snippet.size() > 40)
            snippet = snippet.left(40) + QChar(0x2026);
        finding.breakdown.append({QStringLiteral("Annotation on a deleted ") +
                                      orFallback(textOf(row.value(1)), QStringLiteral("node")) + QStringLiteral(": \"") +
                                      snippet + QLatin1Char('"'),
                                  {}, {}});
    }
    // Read without a manuscript filter, which fits the live set: it too covers the whole file, so
    // placements on other manuscripts' existing nodes are not flagged.
    for (const Row &row : m_db.execute(QStringLiteral("SELECT node_id, node_type FROM node_timeline ORDER BY rowid")))
        if (dangling(textOf(row.value(0))))
            finding.breakdown.append({QStringLiteral("Timeline placement on a deleted ") +
                                          orFallback(textOf(row.value(1)), QStringLiteral("node")),
                                      {}, {}});
    return settled(std::move(finding), {.clearHeadline = QStringLiteral("No dangling references found."),
                                        .clearDetail = QStringLiteral("Every entity, signature, annotation, and timeline reference points at a node "
                                                                      "that still exists."),
                                        .severity = Severity::Warning,
                                        .singular = QStringLiteral("dangling reference"),
                                        .plural = QStringLiteral("dangling references"),
                                        .detail = QStringLiteral("These references point at chapters, scenes, or sections that no longer exist "
                                                                 "(typically left behind after a delete or roll-up). Re-attach or clear them so "
                                                                 "continuity and timeline checks stay accurate.")});
}

} // namespace larkspan
