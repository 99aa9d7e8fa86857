#pragma once

#include "services/analysis/continuityfinding.h"
#include "services/entities/entitypresence.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace larkspan {

class DBHandler;

// The working records of one continuity run and its seven rules. Built and
// dropped by ContinuityService::run; nothing outlives the run.
class ContinuityRun {
public:
    ContinuityRun(DBHandler &db, const QString &manuscriptId);

    // Reads entities, the tree and its texts; raises what the database raises.
    void load();

    ContinuityFinding entityDisappearance() const;
    ContinuityFinding firstMentionOrder() const;
    ContinuityFinding keywordDensity() const;
    ContinuityFinding orphanEntities() const;
    ContinuityFinding entitySignatures() const;
    ContinuityFinding postExitAppearances() const;
    ContinuityFinding danglingReferences() const;

    // Lower-cased, everything but a-z and 0-9 removed: the form in which
    // merge-token selectors and terms are compared.
    static QString normalForm(const QString &text) { return EntityPresence::normalise(text); }
    // The hash a word run is kept by, the same for every case of it: FNV-1a
    // over its case-folded UTF-16 units.
    static size_t runHash(QStringView run);
    // The hashes of a text's word runs in reading order, repeats and all:
    // only looked through, never searched.
    using WordRuns = std::vector<size_t>;
    static constexpr quint64 RUN_HASH_SEED = 14695981039346656037ull;
    static constexpr quint64 RUN_HASH_PRIME = 1099511628211ull;

private:
    // A stretch of prepared text with what lets a term be ruled out at once.
    struct TextUnit {
        QString text;
        // Hashes of the case-folded word runs of the text, one set for each
        // node it is made of: a term whose leading word is in none of them
        // cannot occur.
        QList<std::shared_ptr<const WordRuns>> runs;
        // One bit per term pattern of the run, set when the pattern may occur
        // here: its leading word is among the runs, or it has none to tell.
        // Filled once the entities are read; a pattern with a clear bit is
        // not searched for.
        std::vector<quint64> candidates;

        bool mayHold(int pattern) const {
            return size_t(pattern / 64) < candidates.size() && (candidates[size_t(pattern / 64)] >> (pattern % 64)) & 1;
        }
        // Normal forms of the selectors of its merge tokens with a field.
        QSet<QString> selectors;
        // No lone surrogate in the text: told once here, so the many searches
        // over it need not each check it again.
        bool wellFormed = true;
    };
    struct TermPattern {
        QString term;
        QString normal;
        QRegularExpression regex;
        // The hash of the term's leading word, case-folded, when it can rule
        // the term out; none when only the pattern can tell.
        std::optional<size_t> leadingRun;
        // Its place among all the run's term patterns: its bit in a text
        // unit's candidates.
        int index = 0;
    };
    struct Signature {
        QString label;
        QString templateText;
        QString startType;
        QString startId;
        QString endType;
        QString endId;
    };
    struct Entity {
        QString id;
        QString name;
        QStringList terms;
        QList<TermPattern> patterns;
        QSet<QString> normals;
        QString introId;
        QString introType;
        QString exitId;
        QString exitType;
        QString pronouns;
        QHash<QString, QString> variables; // lower-cased key -> value
        QList<Signature> signatures;
        // Leaf ordinals of the introduction and exit nodes, when they have any.
        std::optional<int> introFirst;
        std::optional<int> exitLast;
    };
    struct Leaf {
        QString id;
        QString type;
        QString label;
        TextUnit prose;
        QString raw;
        bool rawHoldsToken = false; // "<<" somewhere in the raw text
        bool rawWellFormed = true;  // no lone surrogate in the raw text
        std::optional<int> first; // its first ordinal, none when unnumbered
    };
    struct Chapter {
        QString id;
        QString title;
        QString anchor;
        TextUnit unit;
    };
    struct Scene {
        QString id;
        QString label;
        TextUnit unit;
    };

    static QRegularExpression::MatchOptions matchOptionsFor(const TextUnit &unit);
    static bool occurs(const TermPattern &pattern, const TextUnit &unit);
    bool present(const Entity &entity, const TextUnit &unit) const;
    bool activeAt(const Entity &entity, const Leaf &leaf) const;
    bool attributableMatch(int entityIndex, int leafIndex) const;
    int leafIndexOf(const QString &nodeId) const;
    // The leaf's raw text with the merge tokens of a selector and a field
    // read through this check's own selector map.
    QString resolvedRaw(const Leaf &leaf, const QHash<QString, int> &selectorMap) const;
    // A signature template as the regular expression it stands for.
    QString signaturePattern(const Entity &entity, const QString &templateText) const;
    // Text every match of the template must hold, case-folded; empty when
    // that cannot be told. Lets most leaves be passed over without a search.
    QString requiredLiteral(const Entity &entity, const QString &templateText) const;

    void loadEntities();
    // Sets every text unit's candidate bits from its word runs.
    void markCandidates();
    void loadTree();
    static QString countedHeadline(int count, const QString &singular, const QString &plural);
    // How a rule's finding reads: with nothing flagged, and with its count of
    // flagged items.
    struct Verdict {
        QString clearHeadline;
        QString clearDetail;
        Severity severity = Severity::Warning;
        QString singular;
        QString plural;
        QString detail;
    };
    static ContinuityFinding settled(ContinuityFinding finding, const Verdict &verdict);

    DBHandler &m_db;
    QString m_manuscriptId;
    QList<Entity> m_entities;
    QHash<QString, QList<int>> m_termOwners; // normal form -> entity indexes
    int m_patternCount = 0;
    // The bits of the patterns no word run can rule out, set in every unit.
    std::vector<quint64> m_unfilteredCandidates;
    QList<Leaf> m_leaves;
    QHash<QString, int> m_leafIndex;
    QList<Chapter> m_chapters;
    QList<Scene> m_scenes;
    NodeRangeOrdinals m_ordinals;
    // Entities the disappearance rule found in a chapter: a chapter's text is
    // part of the whole book's, so the orphan rule need not search them again.
    mutable QSet<int> m_foundInAChapter;
};

} // namespace larkspan
