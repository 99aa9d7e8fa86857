#pragma once

// The processor's state, shared by the engine's own files (not part of its
// interface).

#include "csl/cslengine.h"
#include "csl/cslparallel.h"
#include "csl/cslvalues.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <atomic>
#include <functional>
#include <memory>

namespace larkspan {
inline namespace csl {

struct ItemState {
    int citationNumber = 0;
    QString yearSuffix;
    int addNames = 0;
    int givenLevel = 0;
    QList<int> nameLevels; // per name position: 1 initials, 2 full given name
    int disambiguate = 0; // how many of the style's disambiguate conditions hold, in the order met
    int regOrder = 0;
};

struct Citation {
    QList<CslCite> cites;
    int noteIndex = 0;
};

enum class Mode { Citation, Bibliography, Sort };

class CslRenderer;
struct CslItemFields;

// Where a work's converted fields go: made by whichever rendering reads the
// work first, on whichever thread, and kept by the first to finish.
struct CslItemFieldsSlot {
    std::atomic<const CslItemFields *> fields{nullptr};
    CslItemFieldsSlot() = default;
    CslItemFieldsSlot(const CslItemFieldsSlot &) = delete;
    CslItemFieldsSlot &operator=(const CslItemFieldsSlot &) = delete;
    ~CslItemFieldsSlot();
};

} // namespace csl

struct CslEngine::Impl {
    CslStyle style;
    CslLocale locale;
    QHash<QString, QJsonObject> items;
    QStringList itemOrder;
    QStringList registered;
    QList<Citation> citations;
    QHash<QString, ItemState> state;
    QHash<QString, int> firstNotes; // the note of each work's first cite
    QHash<QString, int> lastNotes;  // and of its latest, among citations added
    QSet<QString> registeredSet;
    bool dirty = true;
    bool implicitYearSuffix = true;
    const CslCite *leadingCite = nullptr; // the first cite of the citation being rendered
    QHash<QString, QString> citationOpts;
    QHash<QString, QString> bibOpts;

    QString opt(const CslNode *section, const QString &key, const QString &def = {}) const {
        if (section && section->has(key))
            return section->attr(key);
        if (style.root().has(key))
            return style.root().attr(key);
        return def;
    }
    // The same with no default, as a reference into the style (the null
    // text when absent): the rendering threads read it without copying.
    const QString &optText(const CslNode *section, QStringView key) const {
        static const QString absent;
        if (section && section->has(key))
            return section->attr(key);
        if (style.root().has(key))
            return style.root().attr(key);
        return absent;
    }
    void refresh();
    // Numbers in citation order, or in the reference list's order.
    void renumber();
    bool joinQuietly();
    bool numbersStale = false;
    // Registered works in the reference list's order, kept up to date as works join.
    QList<QString> bibliographyOrder();
    // Compares by this thread's collator.
    static bool sortLess(const QStringList &va, const QStringList &vb, const QList<const CslNode *> &keys, const QString &lang);
    // The cite of a work whose ambiguity disambiguation resolves.
    CslCite probeCite(const QString &id) const;
    // The plain text of a work's cite in a state, as disambiguation compares it.
    QString probeText(const QString &id, const ItemState &st);
    // The kept rendering of a work in a state, if any.
    const QString *probeMemoFor(const QString &id, const ItemState &st) const;
    QString renderProbe(const QString &id, const ItemState &st, unsigned *reads);
    void keepProbe(const QString &id, const ItemState &st, const QString &text, unsigned reads);
    // Renders on a few threads the texts of these works that are not kept
    // yet, and keeps them, when there are enough to be worth it.
    void renderProbes(const QList<std::pair<QString, ItemState>> &wanted);
    bool sameForCitation(const ItemState &a, const ItemState &b) const;
    const QList<Name> &citedNames(const QString &id);
    // Reads what citedNames gives for the works not read yet, on a few
    // threads when there are many.
    void readCitedNames(const QStringList &ids);
    void prepareDisambiguation();
    int shownNames(const ItemState &s, int total) const;
    void indexGivenNames();

    struct RenderMemo {
        ItemState state;
        QString text;
        unsigned reads = ~0u; // the parts of `state` the text was rendered from
    };
    // Whether a kept rendering holds for the work in this state.
    bool probeMemoHolds(const RenderMemo &m, const ItemState &st) const;
    // Whether two states of a work agree on the parts a rendering read
    // (CslRenderer::StateRead), so that it holds for both.
    static bool agreesOn(const ItemState &was, const ItemState &now, unsigned reads);
    QHash<QString, QList<RenderMemo>> probeMemo;
    struct TextClasses {
        QHash<QString, ItemState> seen;
        QHash<QString, QString> textOf;
        QHash<QString, QStringList> members;
    };
    // The three comparisons of a refresh: before names are added, after,
    // and after the disambiguate condition.
    TextClasses passes[3];
    // With `inherited`, the classes were taken over from another pass.
    QList<QStringList> ambiguousIn(TextClasses &classes, bool inherited = false);
    struct GroupMemo {
        QStringList members;
        QList<ItemState> before, after;
    };
    QHash<QString, GroupMemo> groupMemo;
    struct SortMemo {
        ItemState state;
        QStringList keys;
        unsigned reads = ~0u; // the parts of `state` the keys were rendered from
    };
    QHash<QString, QList<SortMemo>> sortMemo;
    // The bibliography sort keys of a work in its present state.
    QStringList bibliographyKeys(const QString &id, const QList<const CslNode *> &keys);
    // The keys kept for a work in this state, if any; only reads the memo.
    const QStringList *keptBibliographyKeys(const QString &id, const ItemState &st) const;
    void keepBibliographyKeys(const QString &id, const ItemState &st, const QStringList &keys, unsigned reads);
    QHash<QString, QList<Name>> namesMemo;
    // Each work's names by variable, as read from its record; cleared with
    // the works.
    QHash<QString, QHash<QString, QList<Name>>> itemNames;
    // Each work's fields, converted at its first rendering; a slot for every
    // work is made with the works, so renderings on several threads fill them.
    QHash<QString, std::shared_ptr<CslItemFieldsSlot>> itemFields;
    int renderThreads = 0; // 0: as many as cslRenderThreads picks
    qsizetype namesRead = 0; // works of `registered` whose names itemNames holds
    // Reads the names of the works registered since, on a few threads when
    // there are many, for renderings on several threads to find them.
    void readNamesOfNewWorks();
    // While renderings run on several threads: the caches they share are
    // read, not filled.
    bool concurrent = false;
    // The helper threads of the present call, started at its first round
    // of renderings on several threads, while a WorkersHeld lives.
    std::unique_ptr<CslWorkers> workers;
    int workersHeld = 0;
    struct WorkersHeld {
        explicit WorkersHeld(Impl &impl) : d(impl) { ++d.workersHeld; }
        ~WorkersHeld() {
            if (--d.workersHeld == 0)
                d.workers.reset();
        }
        WorkersHeld(const WorkersHeld &) = delete;
        WorkersHeld &operator=(const WorkersHeld &) = delete;
        Impl &d;
    };
    // Calls `work(i)` for every i in [0, count), on a few threads when
    // there are at least `minimum`; `work` may only read the engine's state.
    template <typename Work>
    void renderConcurrently(qsizetype count, Work work, qsizetype minimum = cslParallelMinimum) {
        const int threads = cslRenderThreads(renderThreads);
        // Renderings already on several threads render what they start here
        // themselves: the workers are busy with them.
        const bool parallel = !concurrent && threads > 1 && count >= std::max<qsizetype>(minimum, 2);
        if (parallel && workersHeld > 0 && !workers)
            workers = std::make_unique<CslWorkers>(threads);
        const bool was = concurrent;
        concurrent = was || parallel;
        try {
            cslForEach(count, parallel ? threads : 1, work, parallel ? workers.get() : nullptr, minimum);
        } catch (...) {
            concurrent = was;
            throw;
        }
        concurrent = was;
    }
    // Calls `work(i)` for every i in [0, count), on a few threads when there
    // are at least `minimum`, in runs of `run` neighbours: steps as cheap as
    // a lookup, handed out one by one, cost more in handing out and in
    // threads writing beside one another than the steps themselves.
    template <typename Work>
    void inRuns(qsizetype count, qsizetype run, const Work &work, qsizetype minimum = cslParallelMinimum) {
        const qsizetype runs = (count + run - 1) / run;
        renderConcurrently(
            runs,
            [&](qsizetype r) {
                for (qsizetype i = r * run, end = std::min(count, i + run); i < end; ++i)
                    work(i);
            },
            count >= minimum ? 2 : runs + 1);
    }
    // Calls `part(p)` for each of `parts` parts of one step, each filling a
    // table of its own: side by side on a few threads when `many`, else one
    // after the other on this one.
    template <typename Part>
    void sideBySide(qsizetype parts, bool many, const Part &part) {
        renderConcurrently(parts, part, many ? 2 : parts + 1);
    }
    // Below this many steps as cheap as a lookup, a round on the threads (and
    // the threads a refresh starts for its first round) costs more than it
    // saves: a session refreshes at every work it cites.
    static constexpr qsizetype cheapStepsMinimum = 2048;
    // Sorts as std::stable_sort does, on a few threads when there are many.
    template <typename It, typename Less>
    void sortConcurrently(It first, It last, Less less) {
        const int parts = last - first >= 2 * cslParallelMinimum ? cslRenderThreads(renderThreads) : 1;
        cslStableSort(first, last, less, parts, [&](qsizetype count, const auto &task) { renderConcurrently(count, task, 2); });
    }
    // The bibliography keys each work of `registered` joined the list with,
    // by its place there, kept as sortMemo keeps later ones.
    QList<SortMemo> joinedBibKeys;
    QList<QString> bibOrder;
    // A work's bibliography keys, with the collation keys that order them
    // as the collator would, compared without it.
    struct OrderKeys {
        QStringList values;
        QList<QCollatorSortKey> collated;
    };
    QList<OrderKeys> bibOrderKeys; // the keys of bibOrder's works, in its order
    static bool orderLess(const OrderKeys &a, const OrderKeys &b, const QList<bool> &descending);
    int bibOrdered = 0;
    QHash<QString, QList<int>> givenLevels;
    // The people indexed under one family name who share one given name as
    // written: compared with a newcomer once for all of them.
    struct GivenPeers {
        QString given;
        QString compact;  // without spaces, as "same given name" is judged
        QString initials; // as "same initials" is judged
        struct Member {
            QString id;
            int position = 0;
            bool literal = false;
        };
        QList<Member> members;
        int raisedTo = 0; // the level every member has at least
    };
    QHash<QString, QList<GivenPeers>> familyIndex;
    int givenIndexed = 0;
    qsizetype seeded = 0; // works of `registered` that have a state
    bool prepared = false;
    bool addNamesOpt = false, addGivenOpt = false, addYearOpt = false, hasDisambigCond = false;
    int disambigCondCount = 0;
    bool citationShowsNumber = true;
    bool sortShowsNumber = true;
    QString givenRule;
    int etAlMin = 0, etAlFirst = 0;
    QStringList citationNameVariables;
    CslRich renderItem(const QString &id, const CslCite *cite, Mode mode, const ItemState &st, const CslNode *layoutOwner,
                       int etAlBumpOverride = -1, unsigned *reads = nullptr);
    // Whether a term the cite opens with starts the note's sentence.
    bool opensNoteSentence(const CslCite *cite, Mode mode) const;
    // With `reads`, adds the parts of the work's state the key was rendered from.
    QString sortKeyFor(const QString &id, const CslNode &key, Mode within, const CslCite *cite, unsigned *reads = nullptr);
    QList<QString> sortedIds(const QStringList &ids, const CslNode *section, const QHash<QString, const CslCite *> *cites);
    CslRich renderCitationRich(int index);
    QStringList bibliographyEntries(CslFormat format, const QSet<QString> *listed);
    // The first names element of the citation layout that renders, as rendered for this cite.
    // With `shown`, also the people that element lists.
    CslRich firstNamesOf(const QJsonObject &item, const CslCite &cite, const ItemState &st, QList<Name> *shown = nullptr);
    // The variables of the first names element of the citation layout.
    QStringList firstNamesVariables() const {
        QStringList out;
        QSet<const CslNode *> fruitless; // macros already searched in vain
        std::function<bool(const CslNode &, int)> find = [&](const CslNode &n, int depth) {
            if (depth > CslStyle::maxMacroDepth)
                return false;
            if (n.name == QLatin1String("names")) {
                out = n.attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (const CslNode *sub = n.child(QStringLiteral("substitute")))
                    for (const auto &c : sub->children)
                        if (c->name == QLatin1String("names"))
                            out += c->attr(QStringLiteral("variable")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                return true;
            }
            if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
                const CslNode *m = style.macro(n.attr(QStringLiteral("macro")));
                if (!m || fruitless.contains(m))
                    return false;
                if (find(*m, depth + 1))
                    return true;
                fruitless.insert(m);
                return false;
            }
            for (const auto &c : n.children)
                if (find(*c, depth))
                    return true;
            return false;
        };
        if (style.citation())
            find(*style.citation(), 0);
        return out;
    }
    // Work of a refresh that shares nothing with the bibliography's sort
    // keys: bibliographyOrder runs it on one thread while the others render
    // the keys, and clears it.
    std::function<void()> besideOrderKeys;
};

} // namespace larkspan
