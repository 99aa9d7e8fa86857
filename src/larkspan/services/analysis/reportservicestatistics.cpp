// The readability, sentence and phrase operations of ReportService.
#include "services/analysis/analysistext.h"
#include "services/analysis/prosestatistics.h"
#include "services/analysis/reportmemo.h"
#include "services/analysis/reportservice.h"
#include "utils/errors.h"

namespace larkspan {

// The figures are kept in the memo under the scope's key, so a second call for the same scope
// returns them without gathering the text again.
ReadingLevel ReportService::getReadingLevelMetrics(const Scope &scope) {
    const CallScope call(*this);
    const QString key = scopeKey(scope);
    if (const auto it = memo().reading.constFind(key); it != memo().reading.constEnd())
        return *it;
    const ReadingLevel level = ProseStatistics::readingLevel(scopePieceTexts(scope));
    memo().reading.insert(key, level);
    return level;
}

// Counts from the bottom up. A section is counted from its own text, a scene with sections is the
// sum of them, and a chapter is the sum of its listed scenes: sections of 10 and 5 sentences make
// a scene of 15. The scope narrows which nodes are visited, and the finished report is kept under
// the scope's key.
SentenceBreakdown ReportService::getSentenceBreakdownReport(const Scope &scope) {
    const CallScope call(*this);
    const QString key = scopeKey(scope);
    if (const auto it = memo().breakdown.constFind(key); it != memo().breakdown.constEnd())
        return *it;
    const ScopeFilter filter = scopeFilter(scope);
    const Tree &t = tree();
    SentenceBreakdown report;
    report.shortMax = SHORT_SENTENCE_MAX_WORDS;
    report.mediumMax = MEDIUM_SENTENCE_MAX_WORDS;
    QList<Tree::Node> chapters;
    // An id that is not in the tree, or that belongs to a node other than a chapter, leaves the
    // list empty, and the report then has no chapters.
    if (filter.chapterId) {
        const auto it = t.byId.constFind(*filter.chapterId);
        if (it != t.byId.constEnd() && it->type == QLatin1String("chapter"))
            chapters.append(*it);
    } else {
        chapters = t.chapters;
    }
    auto statsOf = [&](const Tree::Node &node) {
        return ProseStatistics::sentenceStatsFromText(leafText(node.id, node.content));
    };
    for (const Tree::Node &chapter : chapters) {
        ChapterBreakdown c{chapter.id, chapter.title.value_or(QString()), {}, {}};
        for (const Tree::Node &scene : t.scenesOf.value(chapter.id)) {
            if (filter.sceneId && scene.id != *filter.sceneId)
                continue;
            SceneBreakdown s{scene.id, scene.title.value_or(QString()), {}, {}};
            for (const Tree::Node &section : t.sectionsOf.value(scene.id)) {
                if (filter.sectionId && section.id != *filter.sectionId)
                    continue;
                s.sections.append({section.id, section.title.value_or(QString()), statsOf(section)});
            }
            // Asks the tree and not the filtered list. A scene whose sections were all filtered
            // out still has sections, so its own content must not be counted in their place.
            if (t.sectionsOf.value(scene.id).isEmpty())
                s.stats = statsOf(scene);
            else
                for (const SectionBreakdown &section : std::as_const(s.sections))
                    s.stats += section.stats;
            c.scenes.append(s);
        }
        if (c.scenes.isEmpty())
            c.stats = statsOf(chapter);
        else
            for (const SceneBreakdown &s : std::as_const(c.scenes))
                c.stats += s.stats;
        report.manuscript += c.stats;
        report.chapters.append(c);
    }
    // The book's own text counts in its totals, as it does in every other tab.
    if (!scope && !t.manuscriptContent.isEmpty())
        report.manuscript += ProseStatistics::sentenceStatsFromText(
            leafText(QStringLiteral("manuscript:") + m_manuscriptId, t.manuscriptContent));
    memo().breakdown.insert(key, report);
    return report;
}

// Reads the node's current text on each call and keeps nothing in the breakdown memo. Without a
// bucket the full list comes back; a bucket name that no sentence carries gives an empty list, as
// does the manuscript node.
QList<NodeSentence> ReportService::getNodeSentences(const NodeRef &node, const std::optional<QString> &bucket) {
    const CallScope call(*this);
    if (node.nodeType == NodeType::MANUSCRIPT)
        return {};
    QList<NodeSentence> sentences = ProseStatistics::sentencesOf(leafText(node.nodeId, getNodeContent(node)));
    if (bucket)
        sentences.removeIf([&](const NodeSentence &s) { return s.bucket != *bucket; });
    return sentences;
}

// One index serves every phrase length and limit of a scope, which is why its key is the scope
// alone. The returned reference points into the memo, so it is meant to be used at once and not
// stored.
const ProseStatistics::PhraseIndex &ReportService::scopePhraseIndex(const Scope &scope) {
    const QString key = scopeKey(scope);
    auto it = memo().phraseIndex.find(key);
    if (it == memo().phraseIndex.end()) {
        ProseStatistics::PhraseIndex index = ProseStatistics::phraseIndex(getAllProseText(scope));
        // Counted node by node, as the statistics count them.
        index.words = 0;
        for (const QString &text : scopePieceTexts(scope))
            index.words += ProseStatistics::countWords(text);
        it = memo().phraseIndex.insert(key, std::move(index));
    }
    return *it;
}

// The size is checked before the limit, so a size of 1 throws even when the limit is 0. A limit of
// 0 or less is answered without building an index, with the size filled in and no rows.
RepeatedPhrases ReportService::getTopRepeatedPhrases(int limit, int ngramSize, const Scope &scope) {
    const CallScope call(*this);
    if (ngramSize < 2)
        throw InvalidValue(QStringLiteral("ngramSize must be >= 2"));
    if (limit <= 0) {
        RepeatedPhrases none;
        none.ngramSize = ngramSize;
        return none;
    }
    // Size and limit both shape the result, so both are in the key: size 3 and limit 25 end it in
    // "|3|25". Leaving one out would return the list of another request.
    const QString key = scopeKey(scope) + QStringLiteral("|%1|%2").arg(ngramSize).arg(limit);
    if (const auto it = memo().phrases.constFind(key); it != memo().phrases.constEnd())
        return *it;
    const RepeatedPhrases result = ProseStatistics::repeatedPhrases(scopePhraseIndex(scope), ngramSize, limit);
    memo().phrases.insert(key, result);
    return result;
}

// Compares token lists, not raw text, and adds one entry for each leaf that holds the phrase,
// however often it occurs there. A phrase that yields no tokens returns an empty list before the
// memo is touched.
QList<Occurrence> ReportService::getPhraseOccurrences(const QString &phrase, int, const Scope &scope) {
    const CallScope call(*this);
    const QStringList wanted = ProseStatistics::phraseTokens(phrase);
    if (wanted.isEmpty())
        return {};
    // The key holds the tokens and not the phrase as typed, so phrases that reduce to the same
    // tokens share an entry.
    const QString key = scopeKey(scope) + QLatin1Char('|') + wanted.join(QLatin1Char(' '));
    if (const auto it = memo().phraseOccurrences.constFind(key); it != memo().phraseOccurrences.constEnd())
        return *it;
    QList<Occurrence> out;
    for (const ReportLeaf &leaf : scopeProseLeaves(scope)) {
        const QString text = leafText(leaf.nodeId, leaf.content);
        if (ProseStatistics::phraseInTokens(wanted, ProseStatistics::phraseTokens(text)))
            out.append({leaf.nodeType, leaf.nodeId, leaf.path, ProseStatistics::extractExcerpt(text, phrase)});
    }
    memo().phraseOccurrences.insert(key, out);
    return out;
}

} // namespace larkspan
