#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QCollator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace larkspan {

namespace {

// The renderings one thread makes while the engine's memo may only be read:
// set for the time one group is resolved.
thread_local QHash<QString, QList<CslEngine::Impl::RenderMemo>> *ownProbes = nullptr;

struct OwnProbes {
    explicit OwnProbes(QHash<QString, QList<CslEngine::Impl::RenderMemo>> *probes) { ownProbes = probes; }
    ~OwnProbes() { ownProbes = nullptr; }
    OwnProbes(const OwnProbes &) = delete;
    OwnProbes &operator=(const OwnProbes &) = delete;
};

// Files a work among the members of its class, which stay in citation
// order; works mostly come in that order.
template <typename RegOrder>
void fileMember(QStringList &members, const QString &id, int order, const RegOrder &regOrderOf) {
    if (members.isEmpty() || regOrderOf(members.last()) < order)
        members.append(id);
    else
        members.insert(std::lower_bound(members.begin(), members.end(), order,
                                        [&](const QString &m, int o) { return regOrderOf(m) < o; }),
                       id);
}

// The value under `key`, to be changed where it lies while other threads
// change the values under other keys: the table must be detached, and
// nothing is inserted or removed meanwhile.
template <typename Key, typename Value>
Value *valueInPlace(QHash<Key, Value> &table, const Key &key) {
    const auto it = std::as_const(table).constFind(key);
    return it == table.constEnd() ? nullptr : const_cast<Value *>(&it.value());
}

} // namespace

QList<QStringList> CslEngine::Impl::ambiguousIn(TextClasses &classes, bool inherited) {
    // Many works new to these classes are compared and rendered on a few
    // threads, with any others whose state changed, and filed side by side.
    // A work or two joining, as a session cites them, is not worth the
    // extra walks; classes taken over from the pass before may have many
    // changed.
    const qsizetype count = registered.size();
    const bool many = (inherited || count - classes.seen.size() >= cslParallelMinimum) && cslRenderThreads(renderThreads) > 1;
    if (many) {
        // For each work: its state, looked up once; whether it changed
        // since the classes saw it; and then its text, kept or rendered now,
        // and the text it was filed under.
        enum : char { Changed = 1, Rendered = 2, Filed = 4 };
        static const ItemState unknown;
        std::vector<const ItemState *> stateOf(static_cast<size_t>(count));
        QList<char> marks(count, 0);
        QStringList texts(count);
        QStringList oldTexts(count);
        QList<unsigned> reads(count, 0);
        const ItemState **stateOut = stateOf.data();
        char *marksOut = marks.data();
        QString *textsOut = texts.data();
        QString *oldOut = oldTexts.data();
        unsigned *readsOut = reads.data();
        inRuns(count, 16, [&](qsizetype i) {
            const QString &id = registered.at(i);
            const auto st = state.constFind(id);
            const ItemState &now = st == state.constEnd() ? unknown : st.value();
            stateOut[i] = &now;
            if (const auto seen = classes.seen.constFind(id); seen != classes.seen.constEnd() && sameForCitation(seen.value(), now))
                return;
            char mark = Changed;
            if (const QString *kept = probeMemoFor(id, now)) {
                textsOut[i] = *kept;
            } else {
                textsOut[i] = renderProbe(id, now, &readsOut[i]);
                mark |= Rendered;
            }
            if (const auto old = classes.textOf.constFind(id); old != classes.textOf.constEnd()) {
                oldOut[i] = old.value();
                mark |= Filed;
            }
            marksOut[i] = mark;
        });
        const auto regOrderOf = [&](const QString &id) {
            const auto it = state.constFind(id);
            return it == state.cend() ? 0 : it->regOrder;
        };
        // Four tables, each filled on a thread of its own in the works'
        // order: what was seen, the texts, the classes' members and the
        // renderings kept as probeText keeps them.
        sideBySide(
            4, true,
            [&](qsizetype table) {
                if (table == 0)
                    classes.seen.reserve(count);
                else if (table == 1)
                    classes.textOf.reserve(count);
                for (qsizetype i = 0; i < count; ++i) {
                    const char mark = marksOut[i];
                    if (!mark)
                        continue;
                    const QString &id = registered.at(i);
                    if (table == 0) {
                        classes.seen.insert(id, *stateOut[i]);
                    } else if (table == 3) {
                        if (mark & Rendered)
                            keepProbe(id, *stateOut[i], textsOut[i], readsOut[i]);
                    } else if (!(mark & Filed) || oldOut[i] != textsOut[i]) {
                        if (table == 1) {
                            classes.textOf.insert(id, textsOut[i]);
                        } else {
                            if (mark & Filed)
                                classes.members[oldOut[i]].removeOne(id);
                            fileMember(classes.members[textsOut[i]], id, stateOut[i]->regOrder, regOrderOf);
                        }
                    }
                }
            });
    } else {
        classes.seen.reserve(count);
        classes.textOf.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const QString &id = registered.at(i);
            const ItemState &st = state[id];
            const auto seen = classes.seen.constFind(id);
            if (seen != classes.seen.constEnd() && sameForCitation(seen.value(), st))
                continue;
            classes.seen.insert(id, st);
            const QString text = probeText(id, st);
            const auto old = classes.textOf.constFind(id);
            if (old != classes.textOf.constEnd()) {
                if (old.value() == text)
                    continue;
                classes.members[old.value()].removeOne(id);
            }
            classes.textOf.insert(id, text);
            fileMember(classes.members[text], id, st.regOrder, [&](const QString &m) { return state[m].regOrder; });
        }
    }
    QList<QStringList> groups;
    for (auto it = classes.members.cbegin(); it != classes.members.cend(); ++it)
        if (it.value().size() > 1 && !it.key().isEmpty())
            groups.append(it.value());
    return groups;
}

CslCite CslEngine::Impl::probeCite(const QString &id) const {
    CslCite probe;
    probe.id = id;
    // Notes cite a work in full the first time, so what must tell works apart
    // is the short form of later notes.
    if (style.isNoteStyle()) {
        probe.position = CslPosition::Subsequent;
        probe.firstNoteNumber = firstNotes.value(id);
    } else if (const CslNode *cit = style.citation();
               cit && (cit->has(QStringLiteral("et-al-subsequent-min")) || cit->has(QStringLiteral("et-al-subsequent-use-first")))) {
        // Later cites shorten their names further; two works whose later
        // cites read alike are ambiguous even when their first cites differ.
        probe.position = CslPosition::Subsequent;
    }
    return probe;
}

const QString *CslEngine::Impl::probeMemoFor(const QString &id, const ItemState &st) const {
    // A rendering holds for every state that agrees on what it read: a work
    // too short for et-al does not change as names are added.
    const auto memos = probeMemo.constFind(id);
    if (memos != probeMemo.constEnd())
        for (const RenderMemo &m : *memos)
            if (probeMemoHolds(m, st))
                return &m.text;
    return nullptr;
}

bool CslEngine::Impl::probeMemoHolds(const RenderMemo &m, const ItemState &st) const {
    return agreesOn(m.state, st, m.reads) && (!citationShowsNumber || m.state.regOrder == st.regOrder);
}

QString CslEngine::Impl::renderProbe(const QString &id, const ItemState &st, unsigned *reads) {
    const CslCite probe = probeCite(id);
    return renderItem(id, &probe, Mode::Citation, st, style.citation(), -1, reads).plain();
}

void CslEngine::Impl::keepProbe(const QString &id, const ItemState &st, const QString &text, unsigned reads) {
    // Disambiguation renders each work many times over in a handful of
    // states; the last few renderings of each work are kept.
    QList<RenderMemo> &memos = probeMemo[id];
    if (memos.size() >= 6)
        memos.removeFirst();
    memos.append({st, text, reads});
}

QString CslEngine::Impl::probeText(const QString &id, const ItemState &st) {
    if (const QString *known = probeMemoFor(id, st))
        return *known;
    unsigned reads = 0;
    if (concurrent) {
        // The shared memo is only read now: this thread keeps its own.
        QList<RenderMemo> *mine = ownProbes ? &(*ownProbes)[id] : nullptr;
        if (mine)
            for (const RenderMemo &m : *mine)
                if (probeMemoHolds(m, st))
                    return m.text;
        const QString text = renderProbe(id, st, &reads);
        if (mine)
            mine->append({st, text, reads});
        return text;
    }
    const QString text = renderProbe(id, st, &reads);
    keepProbe(id, st, text, reads);
    return text;
}

void CslEngine::Impl::renderProbes(const QList<std::pair<QString, ItemState>> &wanted) {
    QList<const std::pair<QString, ItemState> *> missing;
    for (const auto &w : wanted)
        if (!probeMemoFor(w.first, w.second))
            missing.append(&w);
    if (missing.size() < cslParallelMinimum)
        return; // probeText renders them as it meets them
    QStringList texts(missing.size());
    QList<unsigned> reads(missing.size(), 0);
    QString *textsOut = texts.data();
    unsigned *readsOut = reads.data();
    inRuns(missing.size(), 8, [&](qsizetype i) {
        textsOut[i] = renderProbe(missing.at(i)->first, missing.at(i)->second, &readsOut[i]);
    });
    // Kept in the order probeText would have kept them.
    probeMemo.reserve(probeMemo.size() + missing.size());
    for (qsizetype i = 0; i < missing.size(); ++i)
        keepProbe(missing.at(i)->first, missing.at(i)->second, texts.at(i), reads.at(i));
}

bool CslEngine::Impl::agreesOn(const ItemState &was, const ItemState &now, unsigned reads) {
    using R = CslRenderer;
    return (!(reads & R::ReadNumber) || was.citationNumber == now.citationNumber) &&
           (!(reads & R::ReadSuffix) || was.yearSuffix == now.yearSuffix) &&
           (!(reads & R::ReadAddNames) || was.addNames == now.addNames) &&
           (!(reads & R::ReadLevels) || (was.givenLevel == now.givenLevel && was.nameLevels == now.nameLevels)) &&
           (!(reads & R::ReadDisambiguate) || was.disambiguate == now.disambiguate);
}

bool CslEngine::Impl::sameForCitation(const ItemState &a, const ItemState &b) const {
    return a.yearSuffix == b.yearSuffix && a.addNames == b.addNames && a.givenLevel == b.givenLevel &&
           a.nameLevels == b.nameLevels && a.disambiguate == b.disambiguate &&
           (!citationShowsNumber || (a.citationNumber == b.citationNumber && a.regOrder == b.regOrder));
}

const QList<Name> &CslEngine::Impl::citedNames(const QString &id) {
    const auto it = namesMemo.constFind(id);
    if (it != namesMemo.cend())
        return it.value();
    // The names the citation shows for this work: the first names element
    // whose branch the work takes and that renders, through its substitutes.
    // The first names element of the layout may belong to another type.
    // They are the names of the form whose ambiguity is resolved: in notes,
    // the later notes' short form, which may take its names elsewhere than
    // the first note does.
    QList<Name> names;
    firstNamesOf(items.value(id), probeCite(id), ItemState(), &names);
    return namesMemo.insert(id, names).value();
}

void CslEngine::Impl::prepareDisambiguation() {
    if (prepared)
        return;
    prepared = true;
    const CslNode *cit = style.citation();
    addNamesOpt = opt(cit, QStringLiteral("disambiguate-add-names")) == QLatin1String("true");
    addGivenOpt = opt(cit, QStringLiteral("disambiguate-add-givenname")) == QLatin1String("true");
    addYearOpt = opt(cit, QStringLiteral("disambiguate-add-year-suffix")) == QLatin1String("true");
    givenRule = opt(cit, QStringLiteral("givenname-disambiguation-rule"), QStringLiteral("by-cite"));
    etAlMin = opt(cit, QStringLiteral("et-al-min")).toInt();
    etAlFirst = opt(cit, QStringLiteral("et-al-use-first")).toInt();
    std::function<void(const CslNode &)> countConds = [&](const CslNode &n) {
        if (n.has(QStringLiteral("disambiguate")))
            ++disambigCondCount;
        for (const auto &c : n.children)
            countConds(*c);
    };
    countConds(style.root());
    hasDisambigCond = disambigCondCount > 0;
    // Whether a citation's text can depend on its number: then every
    // renumbering changes what must be told apart.
    QSet<QString> seenMacros;
    std::function<bool(const CslNode &)> showsNumber = [&](const CslNode &n) {
        if (n.attr(QStringLiteral("variable")).split(QLatin1Char(' ')).contains(QStringLiteral("citation-number")))
            return true;
        if (n.has(QStringLiteral("macro"))) {
            const QString name = n.attr(QStringLiteral("macro"));
            if (!seenMacros.contains(name)) {
                seenMacros.insert(name);
                if (const CslNode *m = style.macro(name); m && showsNumber(*m))
                    return true;
            }
        }
        for (const auto &c : n.children)
            if (showsNumber(*c))
                return true;
        return false;
    };
    citationShowsNumber = showsNumber(*cit);
    seenMacros.clear();
    const CslNode *bib = style.bibliography();
    sortShowsNumber = bib && bib->child(QStringLiteral("sort")) && showsNumber(*bib->child(QStringLiteral("sort")));
    citationNameVariables = firstNamesVariables();
}

int CslEngine::Impl::shownNames(const ItemState &s, int total) const {
    if (etAlMin > 0 && etAlFirst > 0 && total >= etAlMin)
        return std::min(total, etAlFirst + s.addNames);
    return total;
}

void CslEngine::Impl::indexGivenNames() {
    // Rules other than by-cite tell apart every pair of different people
    // with one family name. Levels only grow as works join, so each new
    // work is compared with the works already indexed under its family
    // names, and the levels of both sides are raised.
    const bool initialsOnly = givenRule.endsWith(QLatin1String("with-initials"));
    const bool primaryOnly = givenRule.startsWith(QLatin1String("primary-name"));
    // People sharing a given name compare alike with everyone, so each
    // newcomer is compared with every given name under its family once, and
    // the levels of those people are raised together.
    auto compacted = [](QString given) { return given.remove(QLatin1Char(' ')); };
    auto initialsFor = [](const QString &given) { return initialsOf(given, QStringLiteral("."), false, true); };
    auto raise = [&](const QString &id, int k, int level) {
        QList<int> &levels = givenLevels[id];
        while (levels.size() <= k)
            levels.append(0);
        levels[k] = std::max(levels[k], level);
    };
    // The names of the works that joined since, read on a few threads.
    readCitedNames(registered.mid(givenIndexed));
    // Most works that join many at once are raised: the table grows once.
    if (registered.size() - givenIndexed >= cslParallelMinimum)
        givenLevels.reserve(givenLevels.size() + registered.size() - givenIndexed);
    for (; givenIndexed < registered.size(); ++givenIndexed) {
        const QString &id = registered.at(givenIndexed);
        const QList<Name> &a = citedNames(id);
        // Every name a cite may come to show, hidden ones too: names added to
        // tell cites apart are people like any other.
        const int ua = primaryOnly ? std::min(1, int(a.size())) : int(a.size());
        for (int k = 0; k < ua; ++k) {
            // A name known only by its family may be either person: given
            // names cannot tell it apart.
            if (a[k].given.isEmpty())
                continue;
            const auto peers = familyIndex.find(a[k].family);
            if (peers == familyIndex.end())
                continue;
            // Most newcomers share their given name with people indexed
            // before them, whose forms are known already.
            const auto same = std::find_if(peers->cbegin(), peers->cend(), [&](const GivenPeers &p) { return p.given == a[k].given; });
            const QString compact = same != peers->cend() ? same->compact : compacted(a[k].given);
            const QString initials = same != peers->cend() ? same->initials : initialsFor(a[k].given);
            int mine = 0; // the newcomer's own level, raised once
            for (GivenPeers &g : *peers) {
                if (g.given.isEmpty() || g.compact == compact)
                    continue;
                const int level = g.initials != initials ? 1 : (initialsOnly ? 0 : 2);
                if (level == 0)
                    continue;
                mine = std::max(mine, level);
                // Whoever joins the group later is compared with this
                // newcomer too, so the group's floor holds for all.
                if (level > g.raisedTo) {
                    for (const GivenPeers::Member &m : g.members)
                        if (!m.literal)
                            raise(m.id, m.position, level);
                    g.raisedTo = level;
                }
            }
            if (mine > 0 && !a[k].isLiteral())
                raise(id, k, mine);
        }
        for (int k = 0; k < ua; ++k) {
            QList<GivenPeers> &groups = familyIndex[a[k].family];
            auto g = std::find_if(groups.begin(), groups.end(), [&](const GivenPeers &p) { return p.given == a[k].given; });
            if (g == groups.end()) {
                groups.append({a[k].given, compacted(a[k].given), initialsFor(a[k].given), {}, 0});
                g = groups.end() - 1;
            }
            g->members.append({id, k, a[k].isLiteral()});
        }
    }
}

void CslEngine::Impl::renumber() {
    numbersStale = false;
    for (ItemState &s : state)
        s.citationNumber = s.regOrder + 1;
    // Numbers follow the reference list's order when it is sorted by
    // something other than the numbers themselves.
    const CslNode *bib = style.bibliography();
    if (bib && bib->child(QStringLiteral("sort"))) {
        bool byNumber = false;
        for (const CslNode *k : bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key")))
            if (k->attr(QStringLiteral("variable")) == QLatin1String("citation-number"))
                byNumber = true;
        if (!byNumber) {
            const QList<QString> order = bibliographyOrder();
            // Each work's number set in place on a few threads, the table
            // detached beforehand; a work without a state gets one after.
            state.detach();
            std::atomic<bool> stateless{false};
            inRuns(order.size(), 256,
                [&](qsizetype i) {
                    if (ItemState *st = valueInPlace(state, order.at(i)))
                        st->citationNumber = int(i) + 1;
                    else
                        stateless = true;
                },
                cheapStepsMinimum);
            if (stateless)
                for (int i = 0; i < order.size(); ++i)
                    state[order[i]].citationNumber = i + 1;
        }
    }
}

bool CslEngine::Impl::joinQuietly() {
    // A new work whose cite reads like no other work's, in any state of the
    // last refresh, and that shares no family name with one, changes nothing
    // for the others: it joins in its plain state. Only numbers that no
    // citation and no sort shows are left to the reference list to redo.
    if (!prepared || seeded + 1 != registered.size() || citationShowsNumber || sortShowsNumber)
        return false;
    if (!(addNamesOpt || addGivenOpt || addYearOpt || hasDisambigCond))
        return false;
    const QString &id = registered.last();
    const bool everyPair = addGivenOpt && givenRule != QLatin1String("by-cite");
    if (everyPair) {
        const QList<Name> &names = citedNames(id);
        const int shown = givenRule.startsWith(QLatin1String("primary-name")) ? std::min(1, int(names.size())) : int(names.size());
        for (int k = 0; k < shown; ++k)
            if (familyIndex.contains(names[k].family))
                return false;
    }
    ItemState plain;
    plain.regOrder = int(seeded);
    plain.citationNumber = plain.regOrder + 1;
    const QString text = probeText(id, plain);
    const int used = 1 + (hasDisambigCond ? 1 : 0) + (addYearOpt ? 1 : 0);
    for (int p = 0; p < used; ++p)
        if (const auto it = passes[p].members.constFind(text); it != passes[p].members.constEnd() && !it->isEmpty())
            return false;
    state[id] = plain;
    ++seeded;
    for (int p = 0; p < used; ++p) {
        passes[p].seen.insert(id, plain);
        passes[p].textOf.insert(id, text);
        // The latest work: last in citation order.
        passes[p].members[text].append(id);
    }
    if (everyPair)
        indexGivenNames();
    bibliographyOrder();
    numbersStale = true;
    return true;
}

void CslEngine::Impl::readCitedNames(const QStringList &ids) {
    QStringList unread;
    for (const QString &id : ids)
        if (!namesMemo.contains(id))
            unread.append(id);
    // Nothing to read, as when the names were read before the given names'
    // index runs beside other renderings: no round of threads either.
    if (unread.isEmpty())
        return;
    QList<QList<Name>> read(unread.size());
    QList<Name> *readOut = read.data();
    inRuns(unread.size(), 16, [&](qsizetype i) {
        firstNamesOf(items.value(unread.at(i)), probeCite(unread.at(i)), ItemState(), &readOut[i]);
    });
    namesMemo.reserve(namesMemo.size() + unread.size());
    for (qsizetype i = 0; i < unread.size(); ++i)
        namesMemo.insert(unread.at(i), std::move(read[i]));
}

void CslEngine::Impl::readNamesOfNewWorks() {
    QStringList unread;
    for (; namesRead < registered.size(); ++namesRead)
        if (!itemNames.contains(registered.at(namesRead)))
            unread.append(registered.at(namesRead));
    if (unread.size() < cslParallelMinimum)
        return; // read as renderings meet them
    QList<QHash<QString, QList<Name>>> read(unread.size());
    QHash<QString, QList<Name>> *readOut = read.data();
    inRuns(unread.size(), 16, [&](qsizetype i) {
        // The record's few fields looked up among the many name variables.
        const QJsonObject item = items.value(unread.at(i));
        for (auto field = item.constBegin(); field != item.constEnd(); ++field)
            if (const QString variable = field.key(); nameVariables().contains(variable))
                readOut[i].insert(variable, readNames(field.value()));
    });
    itemNames.reserve(itemNames.size() + unread.size());
    for (qsizetype i = 0; i < unread.size(); ++i)
        itemNames.insert(unread.at(i), std::move(read[i]));
}

void CslEngine::Impl::refresh() {
    if (!dirty)
        return;
    dirty = false;
    const WorkersHeld held(*this);
    if (joinQuietly())
        return;
    readNamesOfNewWorks();
    // Back to the undisambiguated state; cleared in place, as this runs
    // whenever a new work is cited.
    state.reserve(registered.size());
    for (; seeded < registered.size(); ++seeded)
        state[registered[seeded]].regOrder = int(seeded);
    for (ItemState &s : state) {
        s.yearSuffix.clear();
        s.addNames = 0;
        s.givenLevel = 0;
        s.nameLevels.clear();
        s.disambiguate = 0;
    }
    prepareDisambiguation();
    const bool addNames = addNamesOpt, addGiven = addGivenOpt, addYear = addYearOpt;
    // Rules other than by-cite index the given names of the works that
    // joined, from their names read beforehand on a few threads, while the
    // reference list's keys are rendered: the index reads and fills only
    // tables of its own.
    const bool indexGiven = addGiven && givenRule != QLatin1String("by-cite");
    const auto besideCleared = qScopeGuard([this] { besideOrderKeys = nullptr; });
    if (indexGiven && registered.size() - givenIndexed >= cslParallelMinimum) {
        readCitedNames(registered.mid(givenIndexed));
        besideOrderKeys = [this] { indexGivenNames(); };
    }
    renumber();
    if (besideOrderKeys) // no keys to render beside
        std::exchange(besideOrderKeys, nullptr)();
    if (!(addNames || addGiven || addYear || hasDisambigCond))
        return;
    using States = QHash<QString, ItemState>;
    // Which works render alike; each pass keeps its classes from the last
    // refresh and re-renders only the works whose state changed since.
    int pass = 0;
    auto ambiguousGroups = [&]() {
        // A pass with no classes yet starts from the last pass's: only the
        // works whose state changed since are compared anew.
        const bool inherited = pass > 0 && passes[pass].seen.isEmpty() && !passes[pass - 1].seen.isEmpty();
        if (inherited)
            passes[pass] = passes[pass - 1];
        return ambiguousIn(passes[pass++], inherited);
    };
    const bool primaryOnly = givenRule.startsWith(QLatin1String("primary-name"));
    const bool initialsOnly = givenRule.endsWith(QLatin1String("with-initials"));
    if (indexGiven) {
        // Indexed beside the keys when many works joined; a few join here.
        indexGivenNames();
        // Every work with levels is registered; each one's levels are set
        // where its state lies, on a few threads when there are very many.
        state.detach();
        inRuns(registered.size(), 256,
            [&](qsizetype i) {
                const QString &id = registered.at(i);
                if (const auto levels = givenLevels.constFind(id); levels != givenLevels.constEnd())
                    if (ItemState *st = valueInPlace(state, id))
                        st->nameLevels = levels.value();
            },
            cheapStepsMinimum);
    }
    QList<QStringList> groups = ambiguousGroups();
    // Only the works of one group are tried in other states; the states of
    // the rest stay as they are.
    auto distinctCount = [&](const QStringList &g, const States &trial) {
        QSet<QString> texts;
        for (const QString &id : g)
            texts.insert(probeText(id, trial.value(id)));
        return int(texts.size());
    };
    auto sameGiven = [](const Name &x, const Name &y) {
        QString a = x.given, b = y.given;
        a.remove(QLatin1Char(' '));
        b.remove(QLatin1Char(' '));
        return a == b;
    };
    auto levelFor = [&](const Name &x, const Name &y) {
        const QString ix = initialsOf(x.given, QStringLiteral("."), false, true);
        const QString iy = initialsOf(y.given, QStringLiteral("."), false, true);
        if (ix != iy)
            return 1;
        return initialsOnly ? 0 : 2;
    };
    // Expands given names of the shown names where two ambiguous works differ only there.
    auto expandGiven = [&](const QStringList &g, States &trial) {
        QHash<QString, QString> texts;
        for (const QString &id : g)
            texts.insert(id, probeText(id, trial.value(id)));
        for (int i = 0; i < g.size(); ++i)
            for (int j = i + 1; j < g.size(); ++j) {
                if (texts[g[i]] != texts[g[j]])
                    continue;
                const QList<Name> &a = citedNames(g[i]);
                const QList<Name> &b = citedNames(g[j]);
                const int upto = std::min({primaryOnly ? 1 : 1000, shownNames(trial[g[i]], int(a.size())),
                                           shownNames(trial[g[j]], int(b.size()))});
                for (int k = 0; k < upto; ++k) {
                    if (a[k].family != b[k].family || sameGiven(a[k], b[k]))
                        continue;
                    const int level = levelFor(a[k], b[k]);
                    if (level == 0)
                        continue;
                    for (const QString &id : {g[i], g[j]}) {
                        QList<int> &levels = trial[id].nameLevels;
                        while (levels.size() <= k)
                            levels.append(0);
                        levels[k] = std::max(levels[k], level);
                    }
                    // Names are expanded from the first on, and only until the
                    // two cites read apart: the later names stay short.
                    if (probeText(g[i], trial.value(g[i])) != probeText(g[j], trial.value(g[j])))
                        break;
                }
            }
    };
    // The works of one group are told apart among themselves, so the groups
    // are resolved independently, on a few threads when there are many;
    // each one's outcome is put in place after all are done.
    struct GroupOutcome {
        QList<ItemState> states; // of the group's works, in its order
        std::optional<GroupMemo> memo;
        QHash<QString, QList<RenderMemo>> probes; // renderings made on the way
    };
    const auto resolveGroup = [&](const QStringList &g, GroupOutcome &outcome) {
        States current;
        for (const QString &id : g)
            current.insert(id, state.value(id));
        // A group whose works and states are as last time ends as last time.
        const QString &groupKey = g.first();
        if (const auto cached = groupMemo.constFind(groupKey); cached != groupMemo.constEnd() && cached->members == g) {
            bool same = true;
            for (qsizetype i = 0; i < g.size() && same; ++i)
                same = sameForCitation(cached->before.at(i), current.value(g.at(i)));
            if (same) {
                for (qsizetype i = 0; i < g.size(); ++i) {
                    ItemState st = state.value(g.at(i));
                    st.addNames = cached->after.at(i).addNames;
                    st.nameLevels = cached->after.at(i).nameLevels;
                    outcome.states.append(std::move(st));
                }
                return;
            }
        }
        GroupMemo memo;
        memo.members = g;
        for (const QString &id : g)
            memo.before.append(current.value(id));
        int best = distinctCount(g, current);
        States bestState = current;
        int maxNames = 0;
        for (const QString &id : g)
            maxNames = std::max(maxNames, int(citedNames(id).size()));
        for (int bump = 0; bump <= (addNames ? maxNames : 0) && best < g.size(); ++bump) {
            States trial = current;
            for (const QString &id : g)
                trial[id].addNames = bump;
            int c = distinctCount(g, trial);
            if (c > best) {
                best = c;
                bestState = trial;
            }
            // Only by-cite expands names to tell cites apart; the other rules
            // tell people apart, once for all cites, above.
            if (addGiven && c < g.size() && givenRule == QLatin1String("by-cite")) {
                expandGiven(g, trial);
                c = distinctCount(g, trial);
                if (c > best) {
                    best = c;
                    bestState = trial;
                    // Names expanded to tell cites apart stay expanded as
                    // more names are added to the ones still alike.
                    for (const QString &id : g)
                        current[id].nameLevels = trial[id].nameLevels;
                }
            }
        }
        current = bestState;
        // Each work keeps only as many extra names as it needs.
        if (addNames)
            for (const QString &id : g)
                for (int b = 0; b < current[id].addNames; ++b) {
                    // At that many names it must differ from every other work shown the same way.
                    States level = current;
                    for (const QString &o : g)
                        level[o].addNames = b;
                    const QString mine = probeText(id, level.value(id));
                    bool unique = true;
                    for (const QString &o : g)
                        if (o != id && probeText(o, level.value(o)) == mine)
                            unique = false;
                    States trial = current;
                    trial[id].addNames = b;
                    if (unique && distinctCount(g, trial) >= best) {
                        current = trial;
                        break;
                    }
                }
        outcome.states.reserve(g.size());
        for (const QString &id : g)
            outcome.states.append(current.value(id));
        memo.after = outcome.states;
        outcome.memo = std::move(memo);
    };
    // What the groups read of the works' names is read beforehand.
    QStringList grouped;
    for (const QStringList &g : groups)
        grouped += g;
    readCitedNames(grouped);
    QList<GroupOutcome> outcomes(groups.size());
    GroupOutcome *outcomesOut = outcomes.data();
    inRuns(groups.size(), 4, [&](qsizetype i) {
        const OwnProbes own(concurrent ? &outcomesOut[i].probes : nullptr);
        resolveGroup(groups.at(i), outcomesOut[i]);
    });
    // The states, the groups' memos and the renderings each go to a table
    // of their own, so the three are put in place side by side, each in the
    // groups' order; each part frees what it emptied on its own thread.
    sideBySide(
        3, groups.size() >= cslParallelMinimum,
        [&](qsizetype part) {
            for (qsizetype i = 0; i < groups.size(); ++i) {
                GroupOutcome &outcome = outcomesOut[i];
                if (part == 0) {
                    const QStringList &g = groups.at(i);
                    for (qsizetype j = 0; j < outcome.states.size(); ++j)
                        state[g.at(j)] = std::move(outcome.states[j]);
                    outcome.states = QList<ItemState>();
                } else if (part == 1) {
                    if (outcome.memo)
                        groupMemo.insert(groups.at(i).first(), std::move(*outcome.memo));
                    outcome.memo.reset();
                } else {
                    // Kept as keepProbe keeps them, each work's looked up once.
                    for (auto it = outcome.probes.begin(); it != outcome.probes.end(); ++it) {
                        QList<RenderMemo> &memos = probeMemo[it.key()];
                        for (RenderMemo &m : it.value()) {
                            if (memos.size() >= 6)
                                memos.removeFirst();
                            memos.append(std::move(m));
                        }
                    }
                    outcome.probes = QHash<QString, QList<RenderMemo>>();
                }
            }
        });
    if (hasDisambigCond) {
        // One more condition at a time, for the works still told apart by nothing.
        QList<QStringList> pending = ambiguousGroups();
        for (int level = 1; level <= disambigCondCount && !pending.isEmpty(); ++level) {
            // The texts at this level, rendered beforehand on a few threads
            // when there are many: the loop below finds them kept.
            QList<std::pair<QString, ItemState>> wanted;
            for (const QStringList &g : pending)
                for (const QString &id : g) {
                    ItemState st = state.value(id);
                    st.disambiguate = level;
                    wanted.append({id, st});
                }
            renderProbes(wanted);
            QList<QStringList> still;
            for (const QStringList &g : pending) {
                QHash<QString, QStringList> byText;
                QStringList order;
                for (const QString &id : g) {
                    state[id].disambiguate = level;
                    const QString text = probeText(id, state.value(id));
                    if (!byText.contains(text))
                        order.append(text);
                    byText[text].append(id);
                }
                for (const QString &t : order)
                    if (byText.value(t).size() > 1)
                        still.append(byText.value(t));
            }
            pending = still;
        }
    }
    if (addYear) {
        groups = ambiguousGroups();
        const CslNode *bib = style.bibliography();
        const QList<const CslNode *> keys =
            bib && bib->child(QStringLiteral("sort")) ? bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key"))
                                                      : QList<const CslNode *>();
        // The groups are ordered independently, on a few threads when there
        // are many; keys rendered on the way are kept afterwards, in order.
        struct MadeKeys {
            QString id;
            ItemState state; // as the keys were made
            QStringList keys;
            unsigned reads = 0;
        };
        QList<QList<MadeKeys>> made(groups.size());
        QList<MadeKeys> *madeOut = made.data();
        QStringList *groupsOut = groups.data();
        inRuns(groups.size(), 4, [&](qsizetype at) {
            QStringList &g = groupsOut[at];
            // In the reference list's order; the group's own works are sorted
            // in their present states, in citation order where keys tie.
            // Read in place: a copy of each state for every comparison is
            // most of the cost of a long list's suffixes.
            const auto regOrderOf = [&](const QString &id) {
                const auto it = state.constFind(id);
                return it == state.cend() ? 0 : it->regOrder;
            };
            std::sort(g.begin(), g.end(), [&](const QString &a, const QString &b) { return regOrderOf(a) < regOrderOf(b); });
            if (!keys.isEmpty()) {
                QHash<QString, QStringList> vals;
                for (const QString &id : g) {
                    const ItemState st = state.value(id);
                    if (const QStringList *kept = keptBibliographyKeys(id, st)) {
                        vals.insert(id, *kept);
                        continue;
                    }
                    MadeKeys m{id, st, {}, 0};
                    for (const CslNode *k : keys)
                        m.keys.append(sortKeyFor(id, *k, Mode::Bibliography, nullptr, &m.reads));
                    vals.insert(id, m.keys);
                    madeOut[at].append(std::move(m));
                }
                std::stable_sort(g.begin(), g.end(),
                                 [&](const QString &a, const QString &b) { return sortLess(vals[a], vals[b], keys, locale.lang); });
            }
        });
        // The keys made are kept, and the suffixes given, side by side: a
        // work's keys were made in the state it had before its suffix.
        sideBySide(
            2, groups.size() >= cslParallelMinimum,
            [&](qsizetype table) {
                for (qsizetype at = 0; at < groups.size(); ++at) {
                    if (table == 0) {
                        for (const MadeKeys &m : std::as_const(madeOut[at]))
                            keepBibliographyKeys(m.id, m.state, m.keys, m.reads);
                        madeOut[at] = QList<MadeKeys>();
                        continue;
                    }
                    const QStringList &g = groupsOut[at];
                    for (int i = 0; i < g.size(); ++i) {
                        QString suffix;
                        int n = i;
                        do {
                            suffix.prepend(QChar('a' + n % 26));
                            n = n / 26 - 1;
                        } while (n >= 0);
                        state[g[i]].yearSuffix = suffix;
                    }
                }
            });
    }
}

} // namespace larkspan
