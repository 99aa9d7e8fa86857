/*
 * Builds the list of misspelt words for a whole book or for one chapter. A scan loads chapters,
 * scenes and sections with one query per level, groups children under their parent's id and then
 * walks the tree depth first. Each node's markup is rendered to plain text, cut into words,
 * normalised and put to the spelling service; refused words are merged by their lower-case form.
 * The token resolver and the citation processor are made when the first node with markup needs
 * them and serve later scans too.
 */
#include "services/spelling/spellreportservice.h"

#include "database/dbhandler.h"
#include "services/analysis/analysistext.h"
#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellingwords.h"
#include "utils/errorlog.h"

#include <QHash>
#include <algorithm>
#include <utility>

namespace larkspan {

namespace {

struct Node {
    QString id;
    QString parentId;
    QString label;
    QString content;
};

// Location labels are joined from titles, so an untitled node still needs a name to show.
QString titleOr(const QVariant &title, const QString &fallback) {
    const QString text = textOf(title);
    return text.isEmpty() ? fallback : text;
}

} // namespace

// The database handler and the spelling service are held by reference and must outlive this
// object.
SpellReportService::SpellReportService(DBHandler &dbHandler, QString manuscriptId, SpellCheckService &spellCheck)
    : m_db(dbHandler), m_manuscriptId(std::move(manuscriptId)), m_spellCheck(spellCheck) {}

// Defined here because the header only forward-declares the classes behind the two unique_ptr
// members, and destroying those needs the full types.
SpellReportService::~SpellReportService() = default;

QString SpellReportService::nodeText(const QString &markup, const QString &nodeId) {
    if (markup.isEmpty())
        return {};
    if (!m_resolver)
        m_resolver = std::make_unique<MergeTokenResolver>(m_db, MergeTokenResolver::SettingsSource::minimal(),
                                                          m_manuscriptId);
    // If the constructor throws, the pointer stays null, so the next node with markup tries again.
    if (!m_citations) {
        try {
            m_citations = std::make_unique<CitationProcessor>(m_db, m_manuscriptId, QStringLiteral("chicago"));
        } catch (const std::exception &error) {
            // Citation tokens are then blanked like any other token: their words go unchecked.
            ignoreError(error, "the spelling report reads citation tokens as blanks without a bibliography");
        }
    }
    return AnalysisText::prepare(AnalysisVariant::SpellingReport, markup,
                                 {.resolver = m_resolver.get(), .citations = m_citations.get(), .nodeId = nodeId});
}

QList<SpellingIssue> SpellReportService::scan(const std::optional<QString> &chapterId,
                                              const std::function<void()> &step) {
    // One query per level, each in position order, so the walk below only groups.
    QList<Node> chapters;
    const ResultSet chapterRows =
        chapterId ? m_db.execute(QStringLiteral("SELECT id, title, content FROM chapters WHERE id = ?"), {*chapterId})
                  : m_db.execute(QStringLiteral("SELECT id, title, content FROM chapters WHERE manuscript_id = ? "
                                                "ORDER BY position"),
                                 {m_manuscriptId});
    for (const Row &row : chapterRows)
        chapters.append({textOf(row.value(0)), QString(), titleOr(row.value(1), QStringLiteral("Untitled Chapter")),
                         textOf(row.value(2))});
    // An unknown chapter id or a book without chapters ends here, before the scene and section
    // queries.
    if (chapters.isEmpty())
        return {};

    // Either filter takes exactly one bound value, so the same filterValue serves both queries
    // below.
    const QString chapterFilter = chapterId ? QStringLiteral("c.id = ?") : QStringLiteral("c.manuscript_id = ?");
    const QVariantList filterValue{chapterId ? *chapterId : m_manuscriptId};
    // Rows come sorted by position across all chapters, so scenes of different chapters are
    // interleaved. Appending under the parent id separates them and keeps each list in position
    // order.
    QHash<QString, QList<Node>> scenesOf;
    for (const Row &row : m_db.execute(QStringLiteral("SELECT s.id, s.chapter_id, s.title, s.content FROM scenes s "
                                                      "JOIN chapters c ON c.id = s.chapter_id WHERE ") +
                                           chapterFilter + QStringLiteral(" ORDER BY s.position"),
                                       filterValue))
        scenesOf[textOf(row.value(1))].append({textOf(row.value(0)), textOf(row.value(1)),
                                               titleOr(row.value(2), QStringLiteral("Untitled Scene")),
                                               textOf(row.value(3))});
    QHash<QString, QList<Node>> sectionsOf;
    for (const Row &row : m_db.execute(QStringLiteral("SELECT x.id, x.scene_id, x.title, x.content FROM sections x "
                                                      "JOIN scenes s ON s.id = x.scene_id "
                                                      "JOIN chapters c ON c.id = s.chapter_id WHERE ") +
                                           chapterFilter + QStringLiteral(" ORDER BY x.position"),
                                       filterValue))
        sectionsOf[textOf(row.value(1))].append({textOf(row.value(0)), textOf(row.value(1)),
                                                 titleOr(row.value(2), QStringLiteral("Untitled Section")),
                                                 textOf(row.value(3))});

    // Maps a lower-case word to its place in issues. Places are kept rather than pointers because
    // append may move the list's elements.
    QHash<QString, qsizetype> indexOf;
    QList<SpellingIssue> issues;
    // The step runs for empty nodes too, so a caller counting steps sees each node walked.
    auto scanNode = [&](const QString &markup, const QString &nodeId, const QString &nodeType, const QString &label) {
        if (step)
            step();
        if (markup.isEmpty())
            return;
        const QString text = nodeText(markup, nodeId);
        for (const SpellingWords::Span &span : SpellingWords::words(text)) {
            const QString word = SpellingWords::normalise(QStringView(text).mid(span.start, span.length));
            const QString key = word.toLower();
            // The check gets the word in its own case, while merging uses the lower-case key. If
            // "Paris" is accepted and "paris" refused, only the second is counted.
            if (key.isEmpty() || m_spellCheck.check(word))
                continue;
            auto found = indexOf.constFind(key);
            if (found == indexOf.constEnd()) {
                SpellingIssue issue;
                issue.word = key;
                issue.suggestions = m_spellCheck.suggest(key).mid(0, 5);
                issue.firstNodeId = nodeId;
                issue.firstNodeType = nodeType;
                // The size before the append is the new issue's index: 0 for the first, 1 for the
                // second.
                found = indexOf.insert(key, issues.size());
                issues.append(std::move(issue));
            }
            SpellingIssue &issue = issues[*found];
            ++issue.count;
            // Three hits in one scene give a count of 3 and one label. Two untitled scenes of one
            // chapter share a label, so they show as one location.
            if (!issue.locations.contains(label))
                issue.locations.append(label);
        }
    };
    for (const Node &chapter : chapters) {
        scanNode(chapter.content, chapter.id, QStringLiteral("chapter"), chapter.label);
        // value() gives an empty list for a chapter without scenes, so the walk simply moves on.
        for (const Node &scene : scenesOf.value(chapter.id)) {
            const QString sceneLabel = chapter.label + QStringLiteral(" / ") + scene.label;
            scanNode(scene.content, scene.id, QStringLiteral("scene"), sceneLabel);
            for (const Node &section : sectionsOf.value(scene.id))
                scanNode(section.content, section.id, QStringLiteral("section"),
                         sceneLabel + QStringLiteral(" / ") + section.label);
        }
    }
    // Sorting moves the issues, so the places in indexOf no longer hold after this. The comparison
    // goes by code unit, which puts "école" after "zebra".
    std::sort(issues.begin(), issues.end(),
              [](const SpellingIssue &a, const SpellingIssue &b) { return a.word < b.word; });
    return issues;
}

} // namespace larkspan
