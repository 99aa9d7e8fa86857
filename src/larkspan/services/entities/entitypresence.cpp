/*
 * Works out where in a manuscript an entity is in play and whether a piece of prose mentions it.
 * The prose leaves are numbered from 0 in reading order, and getNodeRangeOrdinals() gives the
 * scenes and chapters above them the span of their leaves. The range checks and
 * matchAttributableAt() take that map as an argument, so it must be built first, as must the
 * keyword index. Prose is searched with whole-word patterns, while keyword owners and token
 * selectors are compared in normalise() form. Only the leaf listing and the numbering read the
 * store.
 */
#include "services/entities/entitypresence.h"

#include "database/dbhandler.h"
#include "services/store/treereader.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <limits>

namespace larkspan {

namespace {

const QString LEAF_SEPARATOR = QStringLiteral(" \u2013 ");

// Absent and empty ids are treated alike: neither sets a bound.
bool hasText(const std::optional<QString> &value) { return value && !value->isEmpty(); }

// Compiled keyword patterns, kept per thread: the report asks for the same
// few terms for every leaf.
const QRegularExpression &keywordRegex(const QString &term) {
    // The returned reference points into this cache and may dangle after the next call, which can
    // clear or rehash it, so use it at once.
    thread_local QHash<QString, QRegularExpression> cache;
    auto it = cache.constFind(term);
    if (it == cache.constEnd()) {
        // The size is tested before the insert, so the cache holds at most 4097 patterns. It is
        // then emptied as a whole, and terms that come up again are compiled anew.
        if (cache.size() > 4096)
            cache.clear();
        it = cache.insert(term, unicodeRegex(EntityPresence::keywordPattern(term),
                                             QRegularExpression::CaseInsensitiveOption));
    }
    return *it;
}

bool termOccurs(const QString &term, const QString &text) {
    const QString trimmed = term.trimmed();
    // A blank term would compile to an empty pattern, which matches any text.
    if (trimmed.isEmpty())
        return false;
    return keywordRegex(trimmed).match(text).hasMatch();
}

bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// The word runs of a text, case-folded: what a term's leading word must be
// among before its pattern can match. Runs take letters, numbers and the
// underscore, never more than the pattern's \w does, so a run ends wherever
// a matched word may end.
QSet<QString> foldedWordRuns(const QString &text) {
    QSet<QString> runs;
    qsizetype start = -1;
    auto wordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    // Runs one step past the end so that a run touching the end is closed too. In "Ann met Bo"
    // (size 10) the last run starts at 8 and is stored as "bo" when i reaches 10.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inside = i < text.size() && wordChar(text.at(i));
        if (inside && start < 0) {
            start = i;
        } else if (!inside && start >= 0) {
            runs.insert(text.mid(start, i - start).toCaseFolded());
            start = -1;
        }
    }
    return runs;
}

// False only when the term cannot occur: it begins with a plain ASCII word
// that the text does not hold as a whole word. Anything else is left to
// the pattern, so the shortcut never hides a mention.
bool mayOccur(const QString &term, const QSet<QString> &runs) {
    qsizetype end = 0;
    while (end < term.size() && isAsciiWordChar(term.at(end)))
        ++end;
    // The leading word must really end where the ASCII part ends. For "Zoë" the scan stops after
    // "Zo", but the text holds the run "zoë", so looking up "zo" would wrongly rule the term out.
    // A term that starts with another kind of character gives end 0 and also goes to the pattern.
    if (end == 0 || (end < term.size() && (term.at(end).isLetterOrNumber() || term.at(end).isMark() ||
                                           term.at(end).isSurrogate())))
        return true;
    return runs.contains(term.left(end).toCaseFolded());
}

} // namespace

// Keeps only a reference, so the handler must outlive this object.
EntityPresence::EntityPresence(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

// Letters outside a-z are dropped, not replaced by a plain one, so a precomposed "ë" simply
// vanishes. Text with none of the kept characters comes out empty, and the keyword index and the
// token lookup skip empty results so that unrelated names do not meet under one key.
QString EntityPresence::normalise(const QString &text) {
    const QString lower = toLowerFull(text);
    QString out;
    out.reserve(lower.size());
    for (QChar c : lower) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            out += c;
    }
    return out;
}

QString EntityPresence::keywordPattern(const QString &term) {
    // Literal characters, each blank standing for any run of white space;
    // a word character at either end must not touch another one.
    QStringList pieces = term.split(QLatin1Char(' '));
    // Escaped piece by piece, so that the joining \s+ stays a live pattern. "Old Mill" becomes
    // (?<!\w)Old\s+Mill(?!\w), which also matches across a line break but not inside "Old Mills".
    for (QString &piece : pieces)
        piece = QRegularExpression::escape(piece);
    const QString body = pieces.join(QStringLiteral("\\s+"));
    if (term.isEmpty())
        return body;
    // Whole code points, so that an end character stored as a surrogate pair is judged as one
    // character. A guard is added only at an end that is a word character: "Dr." gets none after
    // the full stop and is still found in "Dr.Lee".
    const QList<uint> ucs = term.toUcs4();
    QString pattern;
    if (isWordChar(ucs.first()))
        pattern += QStringLiteral("(?<!\\w)");
    pattern += body;
    if (isWordChar(ucs.last()))
        pattern += QStringLiteral("(?!\\w)");
    return pattern;
}

namespace {

// The chapters that hold or lead to prose: all but the generated contents page.
QList<TreeReader::ChapterRow> proseChapters(TreeReader &query, const QString &manuscriptId) {
    QList<TreeReader::ChapterRow> chapters = query.chaptersInReadingOrder(manuscriptId);
    chapters.removeIf([](const TreeReader::ChapterRow &c) { return c.specialType == QLatin1String("contents"); });
    return chapters;
}

QString titleOr(const std::optional<QString> &title, const QString &fallback) {
    return title && !title->isEmpty() ? *title : fallback;
}

} // namespace

// Lists a node only when nothing lies below it: a section, a scene without sections or a chapter
// without scenes. The position in this list is the leaf number used by getNodeRangeOrdinals(), so
// a change of order here moves all active ranges.
QList<ProseLeaf> EntityPresence::listProseNodes(const QString &manuscriptId) {
    TreeReader query(m_dbHandler);
    const QList<TreeReader::ChapterRow> chapters = proseChapters(query, manuscriptId);
    // The result is never empty: a manuscript without prose chapters counts as one leaf under its
    // own id.
    if (chapters.isEmpty())
        return {{QStringLiteral("manuscript"), manuscriptId, QStringLiteral("Manuscript")}};
    QList<ProseLeaf> leaves;
    for (const auto &chapter : chapters) {
        const QString chapterLabel = titleOr(chapter.title, QStringLiteral("Untitled Chapter"));
        const auto scenes = query.scenesOf(chapter.id);
        if (scenes.isEmpty()) {
            leaves.append({QStringLiteral("chapter"), chapter.id, chapterLabel});
            continue;
        }
        for (const auto &scene : scenes) {
            const QString sceneLabel =
                chapterLabel + LEAF_SEPARATOR + titleOr(scene.title, QStringLiteral("Untitled Scene"));
            const auto sections = query.sectionsOf(scene.id);
            if (sections.isEmpty()) {
                leaves.append({QStringLiteral("scene"), scene.id, sceneLabel});
                continue;
            }
            for (const auto &section : sections)
                leaves.append({QStringLiteral("section"), section.id,
                               sceneLabel + LEAF_SEPARATOR + titleOr(section.title, QStringLiteral("Untitled Section"))});
        }
    }
    return leaves;
}

// Numbers the leaves first, then gives each parent the lowest and highest number below it. If a
// chapter has one scene with two sections and then a bare scene, the leaves are 0, 1 and 2, the
// first scene gets (0, 1) and the chapter (0, 2).
NodeRangeOrdinals EntityPresence::getNodeRangeOrdinals(const QString &manuscriptId) {
    NodeRangeOrdinals ordinals;
    const QList<ProseLeaf> leaves = listProseNodes(manuscriptId);
    for (int n = 0; n < leaves.size(); ++n)
        ordinals.insert(leaves[n].id, {n, n});
    if (leaves.size() == 1 && leaves.first().type == QLatin1String("manuscript"))
        return ordinals;

    // Needs a non-empty list, since the minimum of an empty one is the end iterator and must not
    // be read. Both uses test for that first.
    auto span = [](const QList<int> &numbers) {
        return std::pair<int, int>{*std::min_element(numbers.begin(), numbers.end()),
                                   *std::max_element(numbers.begin(), numbers.end())};
    };
    TreeReader query(m_dbHandler);
    for (const auto &chapter : proseChapters(query, manuscriptId)) {
        // A chapter that is itself a leaf already has its number.
        if (ordinals.contains(chapter.id))
            continue;
        QList<int> numbers;
        for (const auto &scene : query.scenesOf(chapter.id)) {
            const auto own = ordinals.constFind(scene.id);
            if (own != ordinals.constEnd()) {
                numbers.append(own->first);
                continue;
            }
            QList<int> sectionNumbers;
            for (const auto &section : query.sectionsOf(scene.id)) {
                // The tree is read a second time here, so an id that got no number in the first
                // pass is left out.
                const auto found = ordinals.constFind(section.id);
                if (found != ordinals.constEnd())
                    sectionNumbers.append(found->first);
            }
            numbers += sectionNumbers;
            if (!sectionNumbers.isEmpty())
                ordinals.insert(scene.id, span(sectionNumbers));
        }
        if (!numbers.isEmpty())
            ordinals.insert(chapter.id, span(numbers));
    }
    return ordinals;
}

// Both ends are inclusive: from the first leaf of the introduction node to the last leaf of the
// exit node. With an introduction at (2, 4) and an exit at (5, 9) the entity is active on leaves 2
// to 9.
bool EntityPresence::entityActiveAt(const EntityRecord &entity, const QString &currentNodeId,
                                    const NodeRangeOrdinals &ordinals) {
    const bool hasIntro = hasText(entity.introductionNodeId);
    const bool hasExit = hasText(entity.exitNodeId);
    if (!hasIntro && !hasExit)
        return true;
    const auto current = ordinals.constFind(currentNodeId);
    // An unknown place cannot be compared, so the entity counts as active there.
    if (currentNodeId.isEmpty() || current == ordinals.constEnd())
        return true;
    // A node that spans several leaves is judged by its first. A chapter at (3, 6) lies before an
    // introduction at leaf 4, although its later leaves do not.
    const int c = current->first;
    if (hasIntro) {
        const auto intro = ordinals.constFind(*entity.introductionNodeId);
        // A bound whose node has no number sets no limit on its side.
        if (intro != ordinals.constEnd() && c < intro->first)
            return false;
    }
    if (hasExit) {
        const auto exit = ordinals.constFind(*entity.exitNodeId);
        if (exit != ordinals.constEnd() && c > exit->second)
            return false;
    }
    return true;
}

KeywordOwnerIndex EntityPresence::buildKeywordOwnerIndex(const QList<EntityRecord> &entities) {
    KeywordOwnerIndex index;
    for (const EntityRecord &entity : entities) {
        if (entity.id.isEmpty())
            continue;
        for (const QString &keyword : entity.keywords) {
            const QString key = normalise(keyword);
            // Two keywords of one entity that normalise alike list its id twice.
            // matchAttributableAt() removes all copies of the entity's own id, so this does not
            // make a keyword look shared.
            if (!key.isEmpty())
                index[key].append(entity.id);
        }
    }
    return index;
}

// Decides by keywords alone; the primary name is not tried. A keyword without another owner counts
// even outside the entity's active range. A shared one counts only when this entity is active at
// the node and no other owner is, so two active owners cancel each other out.
bool EntityPresence::matchAttributableAt(const EntityRecord &entity, const QString &nodeId, const QString &text,
                                         const QHash<QString, EntityRecord> &entitiesById,
                                         const NodeRangeOrdinals &ordinals, const KeywordOwnerIndex &keywordOwners) {
    if (entity.keywords.isEmpty() || text.isEmpty())
        return false;
    const bool active = entityActiveAt(entity, nodeId, ordinals);
    for (const QString &raw : entity.keywords) {
        const QString keyword = raw.trimmed();
        if (keyword.isEmpty() || !termOccurs(keyword, text))
            continue;
        // A copy of the index entry, so removing the entity's own id leaves the index as it was.
        QStringList others = keywordOwners.value(normalise(keyword));
        others.removeAll(entity.id);
        if (others.isEmpty())
            return true;
        // Goes on instead of giving up, because a later keyword may be unshared.
        if (!active)
            continue;
        bool otherActive = false;
        for (const QString &otherId : others) {
            const auto other = entitiesById.constFind(otherId);
            if (other != entitiesById.constEnd() && entityActiveAt(*other, nodeId, ordinals)) {
                otherActive = true;
                break;
            }
        }
        if (!otherActive)
            return true;
    }
    return false;
}

bool EntityPresence::entitiesRangesOverlap(const EntityRecord &a, const EntityRecord &b,
                                           const NodeRangeOrdinals &ordinals) {
    // Wider than any int leaf number, so an open side never limits the comparison.
    constexpr long long NEG = std::numeric_limits<long long>::min();
    constexpr long long POS = std::numeric_limits<long long>::max();
    auto bounds = [&](const EntityRecord &e) {
        long long low = NEG, high = POS;
        if (hasText(e.introductionNodeId)) {
            const auto it = ordinals.constFind(*e.introductionNodeId);
            if (it != ordinals.constEnd())
                low = it->first;
        }
        if (hasText(e.exitNodeId)) {
            const auto it = ordinals.constFind(*e.exitNodeId);
            if (it != ordinals.constEnd())
                high = it->second;
        }
        return std::pair{low, high};
    };
    const auto [aLow, aHigh] = bounds(a);
    const auto [bLow, bHigh] = bounds(b);
    // Ranges that share one leaf overlap: (0, 4) and (4, 9) do, (0, 3) and (4, 9) do not. An
    // entity without usable bounds overlaps every other.
    return aLow <= bHigh && bLow <= aHigh;
}

// Gathers all hits of names and keywords, accepts them longest first where they do not overlap,
// then adds entities named by tokens. With "Ann" and "Ann Hart" in the cast, "Ann Hart left" names
// only the latter, since its hit of length 8 covers the hit of length 3.
QSet<QString> EntityPresence::matchedEntityIds(const QList<EntityRecord> &entities, const QString &text) {
    QSet<QString> named;
    if (text.isEmpty() || entities.isEmpty())
        return named;

    struct Candidate {
        qsizetype start;
        qsizetype length;
        int entity;
    };
    QList<Candidate> candidates;
    // Most of a large cast is absent from one scene; their patterns need
    // not scan it.
    const QSet<QString> runs = foldedWordRuns(text);
    for (int i = 0; i < entities.size(); ++i) {
        const EntityRecord &entity = entities[i];
        if (entity.id.isEmpty())
            continue;
        QStringList terms;
        const QString name = entity.primaryName.trimmed();
        if (!name.isEmpty())
            terms.append(name);
        const QString nameLower = toLowerFull(name);
        for (const QString &raw : entity.keywords) {
            const QString keyword = raw.trimmed();
            // A keyword that only repeats the name would find the same hits twice.
            if (!keyword.isEmpty() && toLowerFull(keyword) != nameLower)
                terms.append(keyword);
        }
        for (const QString &term : std::as_const(terms)) {
            if (!mayOccur(term, runs))
                continue;
            auto it = keywordRegex(term).globalMatch(text);
            while (it.hasNext()) {
                const auto m = it.next();
                if (m.capturedLength() > 0)
                    candidates.append({m.capturedStart(), m.capturedLength(), i});
            }
        }
    }
    // Stable, so when two entities hit the same span the one earlier in the given list comes first
    // and takes it.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        if (a.length != b.length)
            return a.length > b.length;
        return a.start < b.start;
    });
    QList<std::pair<qsizetype, qsizetype>> accepted;
    for (const Candidate &c : std::as_const(candidates)) {
        const qsizetype end = c.start + c.length;
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const auto &span) {
            // Spans are half-open: hits that merely touch, such as 0 to 3 and 3 to 6, are both
            // accepted.
            return c.start < span.second && span.first < end;
        });
        if (overlaps)
            continue;
        accepted.append({c.start, end});
        named.insert(entities[c.entity].id);
    }

    // Tokens name entities too, in this narrower form: no blanks in or
    // before a field part.
    static const QRegularExpression tokenRe(
        QStringLiteral("<<\\s*([A-Za-z0-9_]+)\\s*(?::[A-Za-z0-9_]+){1,2}\\s*>>"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Unescaped first, because HTML text holds the brackets as entities. Offsets in this copy do
    // not fit the spans accepted above, so only the selector is taken from a match.
    auto it = tokenRe.globalMatch(htmlUnescape(text));
    while (it.hasNext()) {
        const QString selector = normalise(it.next().captured(1));
        if (selector.isEmpty())
            continue;
        QList<int> byName, byKeyword;
        for (int i = 0; i < entities.size(); ++i) {
            const EntityRecord &entity = entities[i];
            if (entity.id.isEmpty() || named.contains(entity.id))
                continue;
            if (normalise(entity.primaryName) == selector)
                byName.append(i);
            else if (std::any_of(entity.keywords.begin(), entity.keywords.end(),
                                 [&](const QString &k) { return normalise(k) == selector; }))
                byKeyword.append(i);
        }
        // Keyword matches are used only when no name match was gathered. Unlike in prose, all
        // entities in the chosen list are named, not just the first.
        for (int i : byName.isEmpty() ? byKeyword : byName)
            named.insert(entities[i].id);
    }
    return named;
}

// Ignores owners and active ranges; blank keywords never match, and an empty list gives false.
bool EntityPresence::keywordsFoundInText(const QStringList &keywords, const QString &text) {
    return std::any_of(keywords.begin(), keywords.end(), [&](const QString &k) { return termOccurs(k, text); });
}

} // namespace larkspan
