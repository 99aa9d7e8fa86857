/*
 * Finds the citation tokens in the stored text of a manuscript's chapters, scenes and sections,
 * lists where they stand, and replaces or removes single ones. Reading covers the whole
 * manuscript: a yes-or-no answer, the set of cited keys, or a scan in reading order that can then
 * be grouped by key. Editing covers one node: rewrite loads its content, passes it through a
 * content function and saves only a changed result. The two sides meet in occurrenceIndex, the
 * zero-based place of a token among all tokens of its node, so an index holds only while that
 * node's content stays as scanned.
 */
#include "services/citations/citationusageservice.h"

#include "database/dbhandler.h"
#include "services/store/nodetype.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/citationformatter.h"
#include "services/citations/citationoccurrences.h"
#include "services/store/editservice.h"
#include "services/citations/cslstyles.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"
#include "utils/perftimer.h"
#include "utils/textrules.h"

#include <array>
#include <cstring>
#include <memory>

namespace larkspan {

namespace {

// The content of every chapter, scene and section of the manuscript.
const std::array<QLatin1String, 3> CONTENT_QUERIES{
    QLatin1String("SELECT id, content FROM chapters WHERE manuscript_id = ?"),
    QLatin1String("SELECT s.id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                  "WHERE c.manuscript_id = ?"),
    QLatin1String("SELECT x.id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                  "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
};

// The same rows with each text as its stored UTF-8 bytes: whether a book
// cites anything is answered by a byte scan for the "[[" every citation
// token starts with, and only a text holding one is decoded. Scanning inside
// SQLite steps a character at a time.
const std::array<QLatin1String, 3> CONTENT_BYTES_QUERIES{
    QLatin1String("SELECT id, CAST(content AS BLOB) FROM chapters WHERE manuscript_id = ?"),
    QLatin1String("SELECT s.id, CAST(s.content AS BLOB) FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                  "WHERE c.manuscript_id = ?"),
    QLatin1String("SELECT x.id, CAST(x.content AS BLOB) FROM sections x JOIN scenes s ON s.id = x.scene_id "
                  "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
};

// Whether `bytes` hold "[[". A "[" is rare in prose, and UTF-8 never uses
// its byte inside another character.
bool holdsDoubleBracket(const QByteArray &bytes) {
    // Walks from one "[" to the next. In "a[b[[" the first hit is followed by "b", so the search
    // resumes there and the second hit answers true. Empty bytes never enter the loop.
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    while (at < end) {
        const auto *open = static_cast<const char *>(std::memchr(at, '[', size_t(end - at)));
        // A "[" in the last byte has no successor, so this test must come before open[1] is read.
        if (!open || open + 1 >= end)
            return false;
        if (open[1] == '[')
            return true;
        at = open + 1;
    }
    return false;
}

// The table of a chapter, scene or section; nothing for the manuscript,
// whose own text holds no citations.
std::optional<QString> tableFor(NodeType nodeType) {
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    return nodeLevel(nodeType).table;
}

QString text(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

// Counts Unicode characters, not UTF-16 units: an emoji outside the basic plane is 2 in
// QString::size() but 1 here. Use it for offsets shown to the reader, never to index into a
// QString.
int codePointLength(const QString &s) { return int(s.toUcs4().size()); }

QList<CitationTokenMatch> tokensIn(const QString &s) { return citationTokensInMarkup(s); }

// The single key an occurrence is listed under. A "cite-sec" goes under the source actually read;
// every other kind goes under its first key, so a token citing a and b is listed under a alone,
// while usedKeys reports both.
QString occurrenceKey(const ParsedCitation &p) {
    if (p.kind == QLatin1String("cite-sec") && p.secondaryKey)
        return *p.secondaryKey;
    // value(0) gives an empty string when the token has no keys, where at(0) would be out of
    // range. A "cite-sec" without a read source also ends here.
    return p.keys.value(0);
}

// One node without children below it, with the breadcrumb label built on the way down. scan takes
// text from these nodes only.
struct Leaf {
    NodeType nodeType;
    QString id;
    QString content;
    QString label;
};

} // namespace

// Split by the same reader scan uses, so the paragraph an occurrence reports as 3 is item 2 of
// this list.
QStringList citationParagraphs(const QString &content) { return readMarkupCitations(content).paragraphs; }

// editService may be null; rewrite then updates the table itself.
CitationUsageService::CitationUsageService(DBHandler &dbHandler, EditService *editService)
    : m_dbHandler(dbHandler), m_editService(editService) {}

// Stops at the first text with a token. The byte scan only rules texts out: "[[" can also stand in
// ordinary prose, so markupHasCitationTokens has the last word on the decoded text.
bool CitationUsageService::hasAny(const QString &manuscriptId) {
    for (const QLatin1String &sql : CONTENT_BYTES_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscriptId});
        for (const Row &row : rs) {
            const QByteArray bytes = row.value(1).toByteArray();
            if (holdsDoubleBracket(bytes) && markupHasCitationTokens(QString::fromUtf8(bytes)))
                return true;
        }
    }
    return false;
}

// Goes by referenceKeysFor, so a "cite-sec" adds its read source and not the work quoted through
// it. A chapter's own text counts even when the chapter has scenes, which scan passes over.
QSet<QString> CitationUsageService::usedKeys(const QString &manuscriptId) {
    QSet<QString> keys;
    for (const QLatin1String &sql : CONTENT_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscriptId});
        for (const Row &row : rs)
            for (const CitationTokenMatch &token : tokensIn(text(row.value(1))))
                for (const QString &key : referenceKeysFor(token.parsed))
                    keys.insert(key);
    }
    return keys;
}

// Works in two steps: collect the leaf texts in reading order with their labels, then go through
// the tokens paragraph by paragraph. Without entriesByKey tokens are shown and measured as
// written, and style has no effect.
QList<CitationOccurrence> CitationUsageService::scan(const QString &manuscriptId,
                                                     const std::optional<EntriesByKey> &entriesByKey,
                                                     const std::optional<QString> &style,
                                                     const MergeResolver &mergeResolver) {
    PerfTimer timer(QStringLiteral("citation scan"));
    QList<Leaf> leaves;
    const ResultSet chapters = m_dbHandler.execute(
        QStringLiteral("SELECT id, title, content, special_type, chapter_anchor FROM chapters WHERE manuscript_id = ? "
                       "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 3 END, "
                       "position"),
        {manuscriptId});
    // Counts only chapters anchored "normal" with no special type. A preface between two of them
    // takes its title as label and uses up no number.
    int normalNumber = 0;
    for (const Row &chapter : chapters) {
        QString label;
        if (text(chapter.value(4)) == QLatin1String("normal") && chapter.value(3).isNull()) {
            label = QStringLiteral("Chap %1").arg(++normalNumber);
        } else {
            label = stripSpace(text(chapter.value(1)));
            if (label.isEmpty())
                label = QStringLiteral("Chap");
        }
        const ResultSet scenes = m_dbHandler.execute(
            QStringLiteral("SELECT id, content FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapter.value(0)});
        if (scenes.empty()) {
            leaves.append({NodeType::CHAPTER, text(chapter.value(0)), text(chapter.value(2)), label});
            continue;
        }
        int sceneNumber = 0;
        for (const Row &scene : scenes) {
            const QString sceneLabel = label + QStringLiteral(", Scene %1").arg(++sceneNumber);
            const ResultSet sections = m_dbHandler.execute(
                QStringLiteral("SELECT id, content FROM sections WHERE scene_id = ? ORDER BY position"), {scene.value(0)});
            if (sections.empty()) {
                leaves.append({NodeType::SCENE, text(scene.value(0)), text(scene.value(1)), sceneLabel});
                continue;
            }
            int sectionNumber = 0;
            for (const Row &section : sections)
                leaves.append({NodeType::SECTION, text(section.value(0)), text(section.value(1)),
                               sceneLabel + QStringLiteral(", Sect %1").arg(++sectionNumber)});
        }
    }

    std::shared_ptr<const EntriesByKey> entries;
    QString renderStyle = CHICAGO;
    if (entriesByKey) {
        // One map object for the whole scan. CSL sessions are kept per map object, so a copy made
        // for each token would build a new session every time.
        entries = std::make_shared<const EntriesByKey>(*entriesByKey);
        const QString given = style.value_or(CHICAGO);
        // An unknown style falls back to CHICAGO instead of reaching the renderer.
        renderStyle = (isCslStyle(given) || validStyles().contains(given)) ? given : CHICAGO;
    }

    QList<CitationOccurrence> out;
    for (const Leaf &leaf : leaves) {
        if (!leaf.content.contains(QLatin1String("[[")) || !hasCitationTokens(leaf.content))
            continue;
        const MarkupCitations found = readMarkupCitations(leaf.content);
        // Tokens are numbered over the whole node, as the rewriters count
        // them; those outside every paragraph keep their number unlisted.
        QHash<int, QList<int>> byParagraph;
        // Going through the tokens in ascending order keeps each paragraph's list in text order,
        // which the running offset below depends on.
        for (int t = 0; t < found.tokens.size(); ++t)
            if (found.tokens[t].paragraphIndex >= 0)
                byParagraph[found.tokens[t].paragraphIndex].append(t);
        for (qsizetype p = 0; p < found.paragraphs.size(); ++p) {
            const QList<int> indexes = byParagraph.value(int(p));
            if (indexes.isEmpty())
                continue;
            const QString &para = found.paragraphs[p];
            qsizetype previousEnd = 0;
            int running = 0;
            for (const int t : indexes) {
                const CitationTokenMatch &token = found.tokens[t];
                // The raw token comes from the markup, the paragraph is decoded text. An "&amp;"
                // takes five characters in the first and one in the second, so the length to cut
                // is measured after unescaping.
                const QString shownToken = para.mid(token.paragraphPosition, token.raw.contains(QLatin1Char('&'))
                                                                                 ? htmlUnescape(token.raw).size()
                                                                                 : token.raw.size());
                // The text between the previous token, or the start of the paragraph, and this
                // one. Merge tokens in it are resolved first because their replacement may differ
                // in length and would shift the offset.
                QString gap = para.mid(previousEnd, token.paragraphPosition - previousEnd);
                if (mergeResolver && gap.contains(QLatin1String("<<"))) {
                    try {
                        gap = mergeResolver(gap);
                    } catch (const std::exception &error) {
                        ignoreError(error, "a failing merge-token resolver leaves the gap as written");
                    }
                }
                // running measures the paragraph as the reader sees it. With a gap of 10, a
                // citation rendered in 12 characters and a gap of 5, the two tokens get offsets 10
                // and 27.
                running += codePointLength(gap);
                const int offset = running;
                QString shown = shownToken;
                if (entries) {
                    try {
                        shown = renderCitationText(token.parsed, entries, renderStyle).value_or(shownToken);
                    } catch (const std::exception &error) {
                        ignoreError(error, "a citation the formatter refuses is listed as its token");
                        shown = shownToken;
                    }
                }
                running += codePointLength(shown);
                // Advances by the token as it stands in the paragraph, not by its rendered text:
                // previousEnd indexes para, while running counts displayed characters.
                previousEnd = token.paragraphPosition + shownToken.size();

                CitationOccurrence o;
                o.key = occurrenceKey(token.parsed);
                o.kind = token.parsed.kind;
                o.locator = token.parsed.locator;
                o.nodeType = leaf.nodeType;
                o.nodeId = leaf.id;
                // Paragraphs are counted from 1, also in the breadcrumb; occurrenceIndex stays
                // zero-based for unlinkOccurrence and removeOccurrence.
                o.paragraphIndex = int(p + 1);
                o.charOffset = offset;
                o.occurrenceIndex = t;
                o.breadcrumb = leaf.label + QStringLiteral(", Para %1").arg(p + 1);
                // The character offset is added only where the paragraph number alone would not
                // tell two tokens apart, as in "Chap 2, Scene 1, Para 3, Char 27".
                if (indexes.size() > 1)
                    o.breadcrumb += QStringLiteral(", Char %1").arg(offset);
                // The decoded form. occurrenceToken returns the token as the markup holds it, so
                // the two can differ where entities occur.
                o.rawToken = shownToken;
                out.append(o);
            }
        }
    }
    return out;
}

// Groups come in order of first use, and each group keeps reading order. Keys a, b, a give a with
// two occurrences, then b with one.
QList<QPair<QString, QList<CitationOccurrence>>> CitationUsageService::occurrencesByKey(
    const QString &manuscriptId, const std::optional<EntriesByKey> &entriesByKey, const std::optional<QString> &style,
    const MergeResolver &mergeResolver) {
    QList<QPair<QString, QList<CitationOccurrence>>> out;
    // Maps a key to its index in out, since a QHash keeps no order. An index stays valid when
    // append moves the list's storage; a pointer to an element might not.
    QHash<QString, qsizetype> slot;
    for (const CitationOccurrence &o : scan(manuscriptId, entriesByKey, style, mergeResolver)) {
        auto it = slot.find(o.key);
        if (it == slot.end()) {
            it = slot.insert(o.key, out.size());
            out.append({o.key, {}});
        }
        out[*it].second.append(o);
    }
    return out;
}

// Returns true only when changed content was handed on for saving. The manuscript itself, a
// missing row and an edit that changes nothing all give false without a write.
bool CitationUsageService::rewrite(const NodeRef &node, const std::function<QString(const QString &)> &edit) {
    const QString &nodeId = node.nodeId;
    const std::optional<QString> table = tableFor(node.nodeType);
    if (!table)
        return false;
    // A table name cannot be a bound parameter, so it is put into the SQL text; it comes from the
    // node type, and the id is still bound.
    const ResultSet rs =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(*table), {nodeId});
    if (rs.empty())
        return false;
    const QString content = text(rs.scalar());
    const QString changed = edit(content);
    if (changed == content)
        return false;
    if (m_editService) {
        // The one road of every prose save: the index hits follow.
        m_editService->updateContent(node, changed);
        return true;
    }
    m_dbHandler.transaction([&] {
        m_dbHandler.execute(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(*table), {changed, nodeId});
    });
    return true;
}

// Counts tokens as the content functions below do, so a caller can look at the token an index
// points to before changing it. An index out of range or a missing row gives nothing.
std::optional<QString> CitationUsageService::occurrenceToken(const NodeRef &node, int occurrenceIndex) {
    const std::optional<QString> table = tableFor(node.nodeType);
    if (!table)
        return std::nullopt;
    const ResultSet rs =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(*table), {node.nodeId});
    if (rs.empty())
        return std::nullopt;
    const QList<CitationTokenMatch> tokens = tokensIn(text(rs.scalar()));
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return std::nullopt;
    return tokens[occurrenceIndex].raw;
}

bool CitationUsageService::unlinkOccurrence(const NodeRef &node, int occurrenceIndex, const QString &style,
                                            const EntriesByKey &entriesByKey) {
    return rewrite(node, [&](const QString &content) {
        return unlinkOccurrenceInContent(content, occurrenceIndex, style, entriesByKey);
    });
}

// Later tokens of the node move down by one: once occurrence 1 is gone, the former 2 is 1. To
// remove several from one scan, go from the highest index to the lowest.
bool CitationUsageService::removeOccurrence(const NodeRef &node, int occurrenceIndex) {
    return rewrite(node, [&](const QString &content) { return removeOccurrenceInContent(content, occurrenceIndex); });
}

// Works on the text alone, without the database. An index out of range returns the content
// unchanged, which rewrite reads as nothing to save.
QString unlinkOccurrenceInContent(const QString &content, int occurrenceIndex, const QString &style,
                                     const EntriesByKey &entriesByKey) {
    const QList<CitationTokenMatch> tokens = tokensIn(content);
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return content;
    const CitationTokenMatch &token = tokens[occurrenceIndex];
    const QString rendered = renderCitationText(token.parsed, entriesByKey, style).value_or(QString());
    // The content is markup and the rendered citation is plain text, so it is escaped on the way
    // in; a "&" in an author's name would otherwise be read as the start of an entity.
    return content.left(token.start) + htmlEscape(rendered, true) + content.mid(token.end);
}

// Cuts the token and at most one neighbouring space, so no double or stray space stays behind.
QString removeOccurrenceInContent(const QString &content, int occurrenceIndex) {
    const QList<CitationTokenMatch> tokens = tokensIn(content);
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return content;
    QString head = content.left(tokens[occurrenceIndex].start);
    QString rest = content.mid(tokens[occurrenceIndex].end);
    // Characters before which a space left by the token would be stray. "<" stands for a tag that
    // follows directly, as ">" among the openers stands for one that ends just before.
    static const QString closers = QStringLiteral("<.,;:!?)]}");
    static const QString openers = QStringLiteral(">([{");
    const bool headSpace = head.endsWith(QLatin1Char(' '));
    const bool restSpace = rest.startsWith(QLatin1Char(' '));
    // With spaces on both sides one stays: "as seen [token] here" becomes "as seen here". "as seen
    // [token]." drops the space before the full stop, and a token opening a paragraph takes its
    // following space along. The isEmpty tests come first because at(0) and back() need a
    // character.
    if (headSpace && restSpace)
        rest.remove(0, 1);
    else if (headSpace && (rest.isEmpty() || closers.contains(rest.at(0))))
        head.chop(1);
    else if (restSpace && (head.isEmpty() || openers.contains(head.back())))
        rest.remove(0, 1);
    return head + rest;
}

} // namespace larkspan
