/*
 * Holds a CSL style, its locale, the works and the citations made of them, and turns each stored
 * citation into formatted text. Works go in through setItems first, because addCitation and
 * registerItems drop ids that are not filed yet. addCitation fixes a cite's position (first, ibid,
 * subsequent) from the citations before it, so citations must be added in document order.
 * Rendering calls refresh, which brings the per-work state up to date, then sorts, collapses or
 * joins the cites as the style asks and serialises the result. The member leadingCite is shared
 * between these steps and has to point at the cite that opens the citation before any cite is
 * rendered.
 */
#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QCollator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <utility>

namespace larkspan {

CslEngine::CslEngine(const QByteArray &styleXml, const QString &lang, const QString &localeDir) : d(std::make_unique<Impl>()) {
    d->style = CslStyle::fromXml(styleXml);
    // An explicit language wins; with none given the style's own default locale is used.
    QString l = lang.isEmpty() ? d->style.defaultLocale() : lang;
    // Without a year-suffix variable anywhere, the suffix follows the first year.
    std::function<bool(const CslNode &)> usesSuffix = [&](const CslNode &n) {
        // The attribute can list several variables separated by spaces, so it is split and
        // compared word by word. A plain substring test would also match longer names that contain
        // the same text.
        if (n.attr(QStringLiteral("variable")).split(QLatin1Char(' ')).contains(QStringLiteral("year-suffix")))
            return true;
        for (const auto &c : n.children)
            if (usesSuffix(*c))
                return true;
        return false;
    };
    // The walk starts at the root, so macros and the bibliography count as well as the citation
    // layout. One mention anywhere in the style turns the implicit suffix off for the whole style.
    d->implicitYearSuffix = !usesSuffix(d->style.root());
    try {
        d->locale = CslLocale::load(l, d->style.inlineLocales(), localeDir.isEmpty() ? CslLocale::defaultLocaleDir() : localeDir);
    } catch (const InvalidValue &e) {
        // Said of the style the author chose, not only of a file they never picked.
        QString reason = e.message();
        // The reason follows a colon in the new message, so its first letter is lowered. The check
        // for an empty message keeps at(0) within range.
        if (!reason.isEmpty())
            reason[0] = reason.at(0).toLower();
        throw InvalidValue(QStringLiteral("The style %1 cannot be used: %2").arg(d->style.name(), reason));
    }
}

// Defined here, where Impl is a complete type, because the unique_ptr that owns it needs that to
// delete it.
CslEngine::~CslEngine() = default;

void CslEngine::setItems(const QList<QJsonObject> &items) {
    // The records of a long list are read on a few threads (their ids and
    // the variables their notes give), then filed in order on this one.
    QStringList ids(items.size());
    QList<QJsonObject> records(items.size());
    QList<std::shared_ptr<CslItemFieldsSlot>> fieldSlots(items.size());
    // The raw pointers are taken before the threads start. data() detaches the list once on this
    // thread, and each worker then writes just the elements at its own index, so no lock is needed
    // and no list is detached while others write to it.
    QString *idsOut = ids.data();
    QJsonObject *recordsOut = records.data();
    std::shared_ptr<CslItemFieldsSlot> *slotsOut = fieldSlots.data();
    d->renderConcurrently(items.size(), [&](qsizetype i) {
        idsOut[i] = jsonText(items.at(i).value(QStringLiteral("id")));
        recordsOut[i] = withNoteVariables(items.at(i));
        slotsOut[i] = std::make_shared<CslItemFieldsSlot>();
    });
    d->items.clear();
    d->itemOrder.clear();
    // Sized once: a long list would otherwise grow the table many times over.
    d->items.reserve(items.size());
    d->itemOrder.reserve(items.size());
    d->itemFields.clear();
    d->itemFields.reserve(items.size());
    // An id that occurs twice keeps the place of its first record but the content of its last. For
    // ids a, b, a the order is a, b, and a holds the third record. This pass runs in list order on
    // one thread, so the outcome does not depend on which worker finished first.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &id = ids.at(i);
        if (!d->items.contains(id)) {
            d->itemOrder.append(id);
            // A slot for every work, so renderings on several threads fill them.
            d->itemFields.insert(id, std::move(fieldSlots[i]));
        }
        d->items.insert(id, std::move(records[i]));
    }
    // Everything learnt about the works so far is about the old ones.
    d->probeMemo.clear();
    for (auto &classes : d->passes)
        classes = {};
    d->groupMemo.clear();
    d->sortMemo.clear();
    d->namesMemo.clear();
    d->itemNames.clear();
    d->namesRead = 0;
    d->joinedBibKeys.clear();
    d->bibOrder.clear();
    d->bibOrderKeys.clear();
    d->bibOrdered = 0;
    d->givenLevels.clear();
    d->familyIndex.clear();
    d->givenIndexed = 0;
    d->dirty = true;
}

bool CslEngine::hasItem(const QString &id) const { return d->items.contains(id); }

void CslEngine::setRenderThreads(int threads) { d->renderThreads = std::max(0, threads); }

bool CslEngine::hasBibliography() const { return d->style.bibliography() != nullptr; }

bool CslEngine::isNoteStyle() const { return d->style.isNoteStyle(); }

const CslLocale &CslEngine::locale() const { return d->locale; }

// Adds works without citing them. Unknown ids and ids already registered are passed over, so
// registered keeps the order in which works first joined, whether through here or through
// addCitation.
void CslEngine::registerItems(const QStringList &ids) {
    d->registeredSet.reserve(d->registered.size() + ids.size());
    for (const QString &id : ids)
        if (d->items.contains(id) && !d->registeredSet.contains(id)) {
            d->registeredSet.insert(id);
            d->registered.append(id);
        }
    d->dirty = true;
}

// Stores a citation and returns its index, which renderCitation and splitCitation take. A
// noteIndex of 0 means a citation in the text. Cites of unknown works are left out, so the stored
// citation can be shorter than the list passed in, or empty.
int CslEngine::addCitation(const QList<CslCite> &citesIn, int noteIndex) {
    Citation c;
    c.noteIndex = noteIndex;
    const int nearDistance = d->opt(d->style.citation(), QStringLiteral("near-note-distance"), QStringLiteral("5")).toInt();
    // The last cite before this citation, and per item its notes so far.
    // Citations in the text and citations in notes each follow their own
    // thread for ibid.
    const CslCite *prevCite = nullptr;
    int prevCitationSize = 0;
    // Walks back to the nearest citation of the same kind and stops there, even when that one is
    // empty. An empty one leaves prevCite null, so the next cite cannot become ibid.
    for (qsizetype i = d->citations.size() - 1; i >= 0; --i) {
        const Citation &last = d->citations.at(i);
        if ((last.noteIndex == 0) != (noteIndex == 0))
            continue;
        if (!last.cites.isEmpty())
            prevCite = &last.cites.last();
        // Counts the cites of the whole previous note, not just of its last citation. If note 3
        // holds two citations of one cite each, the size becomes 2 and the first cite in note 4
        // gets no ibid. Inside the same note only the nearest citation is counted.
        prevCitationSize = int(last.cites.size());
        // An earlier note that cites several works is no ground for ibid.
        if (last.noteIndex > 0 && last.noteIndex != noteIndex)
            for (qsizetype j = i - 1; j >= 0 && d->citations.at(j).noteIndex == last.noteIndex; --j)
                prevCitationSize += int(d->citations.at(j).cites.size());
        break;
    }
    for (const CslCite &ci : citesIn) {
        if (!d->items.contains(ci.id))
            continue;
        CslCite cite = ci;
        // Locators are compared as text further down, so they are stored trimmed: " 12" and "12"
        // must count as the same place.
        cite.locator = cite.locator.trimmed();
        // Each work's first and latest notes so far, kept as citations are added.
        const auto history = d->lastNotes.constFind(cite.id);
        bool seen = history != d->lastNotes.constEnd();
        int lastNote = seen ? history.value() : -1;
        int firstNote = seen ? d->firstNotes.value(cite.id) : 0;
        // lastNotes is written after the whole citation is done, so a work cited twice in this one
        // is found by looking through the cites already taken. The second cite of a new work is
        // thereby seen, with this note as its first and its last.
        for (const CslCite &e : c.cites)
            if (e.id == cite.id) {
                if (!seen)
                    firstNote = noteIndex;
                seen = true;
                lastNote = noteIndex;
            }
        cite.firstNoteNumber = firstNote;
        if (!seen)
            d->firstNotes.insert(cite.id, noteIndex);
        // The first cite looks back to the previous citation, and just when that had exactly one
        // cite. Later cites look at their neighbour in this citation.
        const CslCite *before = c.cites.isEmpty() ? (prevCitationSize == 1 ? prevCite : nullptr) : &c.cites.last();
        if (c.cites.isEmpty() && prevCitationSize > 1) {
            // Ibid after a citation of several works only when all were this one.
            before = nullptr;
        }
        // With the previous cite of the same work at locator 12, a cite at 12 with the same label
        // is ibid, one at 15 is ibid with locator, and one without a locator is subsequent, since
        // a bare ibid would be read as pointing to 12 again. After a cite without a locator, a
        // bare one is ibid and one at 15 is ibid with locator.
        if (!seen) {
            cite.position = CslPosition::First;
        } else if (before && before->id == cite.id) {
            if (before->locator.isEmpty())
                cite.position = cite.locator.isEmpty() ? CslPosition::Ibid : CslPosition::IbidWithLocator;
            else if (cite.locator == before->locator && cite.label == before->label)
                cite.position = CslPosition::Ibid;
            else if (cite.locator.isEmpty())
                cite.position = CslPosition::Subsequent;
            else
                cite.position = CslPosition::IbidWithLocator;
        } else {
            cite.position = CslPosition::Subsequent;
        }
        // A forced position replaces the computed one alone; the first note number and nearNote
        // still come from the real history.
        if (cite.forcedPosition >= 0)
            cite.position = CslPosition(cite.forcedPosition);
        // The limit is inclusive. With a distance of 5 and the last cite in note 3, a cite in note
        // 8 is near and one in note 9 is not. A first cite is not near anything.
        cite.nearNote = seen && lastNote >= 0 && noteIndex - lastNote <= nearDistance;
        c.cites.append(cite);
        if (!d->registeredSet.contains(cite.id)) {
            d->registeredSet.insert(cite.id);
            d->registered.append(cite.id);
            // Numbers and disambiguation change only when a new work joins.
            d->dirty = true;
        }
    }
    for (const CslCite &e : c.cites)
        d->lastNotes.insert(e.id, noteIndex);
    // prevCite points into this list, so the new citation may be appended only after all its cites
    // have their positions; growing the list earlier could leave the pointer dangling.
    d->citations.append(c);
    return int(d->citations.size()) - 1;
}

// Tells whether a term at the start of this cite also starts a sentence. The cite is compared with
// leadingCite by address, not by id, so callers must set leadingCite to the very object they pass
// on.
bool CslEngine::Impl::opensNoteSentence(const CslCite *cite, Mode mode) const {
    if (mode != Mode::Citation || !cite || !style.isNoteStyle() || cite != leadingCite)
        return false;
    // A one-word prefix such as "See" keeps the term in lower case.
    const QString p = cite->prefix.trimmed();
    // No prefix, or a prefix that is a sentence of its own, lets the term open a new sentence.
    // "This is disputed." ends in a full stop and has a space, so it counts; "See" and "Cf." do
    // not.
    return p.isEmpty() || ((p.endsWith(QLatin1Char('.')) || p.endsWith(QLatin1Char('!')) || p.endsWith(QLatin1Char('?'))) && p.contains(QLatin1Char(' ')));
}

// Renders one work through the layout of layoutOwner, without the layout's own affixes or the
// author's prefix and suffix, which the callers add. An unknown id or a missing layout gives an
// empty result, which callers treat as nothing to print.
CslRich CslEngine::Impl::renderItem(const QString &id, const CslCite *cite, Mode mode, const ItemState &st,
                                    const CslNode *layoutOwner, int etAlBump, unsigned *reads) {
    const auto it = items.constFind(id);
    if (it == items.constEnd() || !layoutOwner)
        return CslRich();
    const CslNode *layout = layoutOwner->child(QStringLiteral("layout"));
    if (!layout)
        return CslRich();
    CslRenderer r(*this, it.value(), cite, mode, st, layoutOwner);
    r.itemId = id; // the record's own, as it was filed
    r.etAlBumpOverride = etAlBump;
    r.capitalizeLeadingTerm = opensNoteSentence(cite, mode);
    CslRich body = r.renderChildren(*layout, QString());
    // The bits are added to what the caller already has, so one variable can gather the reads of
    // several renderings.
    if (reads)
        *reads |= r.stateReads;
    if (mode == Mode::Bibliography || body.isEmpty())
        return body;
    return body;
}

// Finds the names a cite would print first. It walks the citation layout in document order,
// follows macros, and stops at the first names element that renders to something. The result
// serves as the grouping key in renderCitationRich, as the author part in splitCitation and as the
// sort text in citeOrder. The style must have a citation element with a layout.
CslRich CslEngine::Impl::firstNamesOf(const QJsonObject &item, const CslCite &cite, const ItemState &st, QList<Name> *shown) {
    const CslNode *cit = style.citation();
    CslCite fake = cite;
    CslRenderer r(*this, item, &fake, Mode::Citation, st, cit);
    CslRich out;
    int depth = 0;
    QSet<const CslNode *> fruitless; // macros already searched in vain for this work
    std::function<bool(const CslNode &)> find = [&](const CslNode &n) {
        if (n.name == QLatin1String("names")) {
            out = r.renderNames(n);
            return !out.isEmpty();
        }
        if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
            const CslNode *m = style.macro(n.attr(QStringLiteral("macro")));
            // A macro enters fruitless only after its search has ended, so a macro that calls
            // itself is not caught by that set. The depth limit is what ends such a cycle.
            if (!m || depth >= CslStyle::maxMacroDepth || fruitless.contains(m))
                return false;
            ++depth;
            const bool found = find(*m);
            --depth;
            if (!found)
                fruitless.insert(m);
            return found;
        }
        if (n.name == QLatin1String("choose")) {
            // Just the first branch that applies is searched. If it holds no names the later
            // branches are not tried, because the real rendering would not print them either.
            for (const auto &b : n.children)
                if (b->name == QLatin1String("else") || r.testBranch(*b)) {
                    for (const auto &c : std::as_const(b->children))
                        if (find(*c))
                            return true;
                    return false;
                }
            return false;
        }
        for (const auto &c : n.children)
            if (find(*c))
                return true;
        return false;
    };
    find(*cit->child(QStringLiteral("layout")));
    // Read after the search, as the renderer fills this list while it renders the names.
    if (shown)
        *shown = r.firstNamesShown;
    return out;
}

// Builds the text of a stored citation along one of three paths: number ranges, groups of cites
// with the same names, or a plain joined list. The index must be valid, which renderCitation
// checks. The cites are handled as pointers into the stored citation, so citations may not change
// while this runs.
CslRich CslEngine::Impl::renderCitationRich(int index) {
    refresh();
    const Citation &c = citations.at(index);
    const CslNode *cit = style.citation();
    const CslNode *layout = cit->child(QStringLiteral("layout"));
    QList<const CslCite *> cites;
    for (const CslCite &ci : c.cites)
        cites.append(&ci);
    if (cit->child(QStringLiteral("sort")) && cites.size() > 1) {
        QStringList ids;
        QHash<QString, const CslCite *> byId;
        for (const CslCite *ci : cites) {
            ids.append(ci->id);
            byId.insert(ci->id, ci);
        }
        const QList<QString> sorted = sortedIds(ids, cit, &byId);
        QList<const CslCite *> reordered;
        QList<const CslCite *> pool = cites;
        // Sorting works on ids, so each id is matched back to a cite. Taking the match out of the
        // pool lets a work cited twice yield its two cites in the order given, instead of the
        // first one twice.
        for (const QString &id : sorted)
            for (int i = 0; i < pool.size(); ++i)
                if (pool[i]->id == id) {
                    reordered.append(pool.takeAt(i));
                    break;
                }
        cites = reordered;
    }
    const QString collapse = cit->attr(QStringLiteral("collapse"));
    const QString layoutDelim = layout->attr(QStringLiteral("delimiter"));
    // Set after sorting, because the cite that opens the note is the first one printed, not the
    // first one the author added. The grouping below leaves this cite in front.
    leadingCite = cites.isEmpty() ? nullptr : cites.first();
    QList<CslRich> parts;
    auto wrapCite = [&](CslRich body, const CslCite *ci) {
        CslRich r;
        // A cite that renders to nothing drops its prefix and suffix too, so no stray text remains
        // and the callers can leave out its delimiter.
        if (body.isEmpty())
            return r;
        // Quotes the author typed around a cite take in no punctuation.
        std::function<void(CslRich &)> markAffix = [&](CslRich &x) {
            if (x.quotes)
                x.quoteKind = 'a';
            for (CslRich &k : x.kids)
                markAffix(k);
        };
        CslRich pre = cslRichFromField(ci->prefix);
        CslRich post = cslRichFromField(ci->suffix);
        markAffix(pre);
        markAffix(post);
        r.append(pre);
        r.append(body);
        r.append(post);
        return r;
    };
    if (collapse == QLatin1String("citation-number")) {
        // Runs of consecutive numbers become ranges.
        QList<QPair<int, const CslCite *>> nums;
        for (const CslCite *ci : cites)
            nums.append({state.value(ci->id).citationNumber, ci});
        // A range stands for bare numbers: a cite that shows its locator or
        // has a suffix stays on its own, and a prefix may only open a range.
        // A locator the style does not print is no part of what the cite shows.
        auto showsOnlyNumber = [&](const CslCite *ci) {
            if (!ci->suffix.isEmpty())
                return false;
            if (ci->locator.isEmpty())
                return true;
            // Whether the style prints the locator is found by trying: the cite is rendered with
            // and without it, and equal text means the locator does not show.
            CslCite bare = *ci;
            bare.locator.clear();
            bare.label.clear();
            const ItemState &st = state.value(ci->id);
            return renderItem(ci->id, ci, Mode::Citation, st, cit).plain() == renderItem(ci->id, &bare, Mode::Citation, st, cit).plain();
        };
        int i = 0;
        // Numbers are compared in printing order, and a range needs at least three of them. Cites
        // numbered 1, 2, 3, 5 give a range from 1 to 3 and then 5, while 1, 2 stay two separate
        // parts. The first and last cite are rendered in full, so the first one's prefix is kept.
        while (i < nums.size()) {
            int j = i;
            while (j + 1 < nums.size() && nums[j + 1].first == nums[j].first + 1 && nums[j + 1].second->prefix.isEmpty() &&
                   showsOnlyNumber(nums[j].second) && showsOnlyNumber(nums[j + 1].second))
                ++j;
            if (j - i >= 2) {
                CslRich range;
                range.append(wrapCite(renderItem(nums[i].second->id, nums[i].second, Mode::Citation, state.value(nums[i].second->id), cit), nums[i].second));
                range.append(CslRich::leaf(enDash));
                range.append(wrapCite(renderItem(nums[j].second->id, nums[j].second, Mode::Citation, state.value(nums[j].second->id), cit), nums[j].second));
                parts.append(range);
            } else {
                for (int k = i; k <= j; ++k)
                    parts.append(wrapCite(renderItem(nums[k].second->id, nums[k].second, Mode::Citation, state.value(nums[k].second->id), cit), nums[k].second));
            }
            i = j + 1;
        }
        CslRich body = cslJoin(parts, layoutDelim);
        return wrapLayout(body, *layout);
    }
    // The test on "year" takes in the three values year, year-suffix and year-suffix-ranged. A
    // cite-group-delimiter alone also groups the cites, but then each is still printed in full.
    const bool groupByName = collapse.startsWith(QLatin1String("year")) || cit->has(QStringLiteral("cite-group-delimiter"));
    if (groupByName && cites.size() > 1) {
        // Cites of the same names sit together, in the order first seen.
        auto namesKey = [&](const CslCite *ci) { return firstNamesOf(items.value(ci->id), *ci, state.value(ci->id)).plain(); };
        QList<QString> keys;
        for (const CslCite *ci : cites)
            keys.append(namesKey(ci));
        // Cites are moved next to earlier ones of the same names only in a
        // sorted citation; otherwise the author's order stands and only
        // neighbours collapse.
        const bool sortedCitation = cit->child(QStringLiteral("sort")) != nullptr;
        QList<const CslCite *> grouped;
        QList<QString> groupedKeys;
        QList<bool> used(cites.size(), false);
        // In a sorted citation, cites with the names A, B, A become A, A, B. The j == i case moves
        // the cite itself even when its key is empty. Both lists grow together, so groupedKeys[i]
        // belongs to cites[i] after the swap.
        for (int i = 0; i < cites.size(); ++i) {
            if (used[i])
                continue;
            for (int j = i; j < cites.size(); ++j)
                if (!used[j] && (j == i || (sortedCitation && !keys[i].isEmpty() && keys[j] == keys[i]))) {
                    used[j] = true;
                    grouped.append(cites[j]);
                    groupedKeys.append(keys[j]);
                }
        }
        cites = grouped;
        // A layout that never prints names gives every cite the same (empty)
        // names, so they all collapse; where names can print, a cite without
        // them collapses with nothing.
        QSet<const CslNode *> seenMacros; // each macro is looked into once
        // Unlike firstNamesOf this looks into every branch of a choose, because the question is
        // what the layout could print for some work, not what it prints for this one.
        std::function<bool(const CslNode &)> hasNames = [&](const CslNode &n) {
            if (n.name == QLatin1String("names"))
                return true;
            if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
                const CslNode *m = style.macro(n.attr(QStringLiteral("macro")));
                if (!m || seenMacros.contains(m))
                    return false;
                seenMacros.insert(m);
                return hasNames(*m);
            }
            for (const auto &k : n.children)
                if (hasNames(*k))
                    return true;
            return false;
        };
        const bool layoutHasNames = hasNames(*layout);
        const QString groupDelim = cit->has(QStringLiteral("cite-group-delimiter")) ? cit->attr(QStringLiteral("cite-group-delimiter"))
                                   : sortedCitation                              ? QStringLiteral(", ")
                                                                                 : layoutDelim;
        const QString afterCollapse = cit->has(QStringLiteral("after-collapse-delimiter")) ? cit->attr(QStringLiteral("after-collapse-delimiter")) : layoutDelim;
        const QString yearSuffixDelim = cit->has(QStringLiteral("year-suffix-delimiter")) ? cit->attr(QStringLiteral("year-suffix-delimiter"))
                                      : cit->has(QStringLiteral("cite-group-delimiter")) ? cit->attr(QStringLiteral("cite-group-delimiter"))
                                                                                         : layoutDelim;
        CslRich body;
        int i = 0;
        bool first = true;
        QString pendingDelim;
        // Each pass handles one group, the cites from i to j with equal keys. A cite with an empty
        // key forms a group of its own unless the layout has no names at all.
        while (i < cites.size()) {
            int j = i;
            while (j + 1 < cites.size() && (!groupedKeys[i].isEmpty() || !layoutHasNames) && groupedKeys[j + 1] == groupedKeys[i])
                ++j;
            CslRich groupRich;
            if (!collapse.isEmpty() && j > i) {
                // The first cite in full, the rest without their names; runs
                // of one year keep only their suffixes.
                groupRich.append(wrapCite(renderItem(cites[i]->id, cites[i], Mode::Citation, state.value(cites[i]->id), cit), cites[i]));
                // Reads the suffix as a base 26 number so that neighbours differ by one: a is 1, z
                // is 26, aa is 1 * 26 + 1 = 27. No suffix gives 0, which the suffixOnly test
                // relies on.
                auto suffixIndex = [&](const CslCite *c) {
                    const QString sfx = state.value(c->id).yearSuffix;
                    int n = 0;
                    for (QChar ch : sfx)
                        n = n * 26 + (ch.unicode() - 'a' + 1);
                    return n;
                };
                QList<int> run; // suffix indexes: the anchor, then suffix-only cites
                QList<const CslCite *> runCites;
                // Writes the suffixes gathered since the anchor, run[0], which is already printed.
                // In ranged mode a, b, c, e is the run 1, 2, 3, 5: b and c follow the anchor
                // directly, so a dash and c are added, then the delimiter and e. The run 1, 3, 4,
                // 5 gives the delimiter and a range from c to e, while 1, 2 gives just the
                // delimiter and b.
                auto flush = [&]() {
                    if (run.size() > 1) {
                        int x = 1;
                        while (x < run.size()) {
                            int y = x;
                            const bool ranged = collapse == QLatin1String("year-suffix-ranged");
                            while (ranged && y + 1 < run.size() && run[y + 1] == run[y] + 1)
                                ++y;
                            // A range needs three or more suffixes, counting the one before it.
                            if (ranged && y > x && run[x] == run[x - 1] + 1) {
                                groupRich.append(CslRich::leaf(enDash));
                                groupRich.append(CslRich::leaf(state.value(runCites[y]->id).yearSuffix));
                                x = y + 1;
                                continue;
                            }
                            if (ranged && y - x >= 2) {
                                groupRich.append(CslRich::leaf(yearSuffixDelim));
                                groupRich.append(CslRich::leaf(state.value(runCites[x]->id).yearSuffix));
                                groupRich.append(CslRich::leaf(enDash));
                                groupRich.append(CslRich::leaf(state.value(runCites[y]->id).yearSuffix));
                                x = y + 1;
                                continue;
                            }
                            groupRich.append(CslRich::leaf(yearSuffixDelim));
                            groupRich.append(CslRich::leaf(state.value(runCites[x]->id).yearSuffix));
                            ++x;
                        }
                    }
                    run.clear();
                    runCites.clear();
                };
                run.append(suffixIndex(cites[i]));
                runCites.append(cites[i]);
                for (int k = i + 1; k <= j; ++k) {
                    CslCite noAuthor = *cites[k];
                    noAuthor.suppressAuthor = true;
                    const QJsonObject item = items.value(cites[k]->id);
                    // A cite shrinks to its bare suffix only if nothing else about it would be
                    // lost: it has no locator, prefix or suffix text of its own, it shares the
                    // year of the cite before it, and both have a year suffix. A locator on the
                    // previous cite also prevents it, as the suffix would then trail that locator.
                    const bool suffixOnly = collapse != QLatin1String("year") && !state.value(cites[k]->id).yearSuffix.isEmpty() &&
                                            !run.isEmpty() && run.last() > 0 &&
                                            cites[k]->locator.isEmpty() && cites[k - 1]->locator.isEmpty() &&
                                            cites[k]->prefix.isEmpty() && cites[k]->suffix.isEmpty() &&
                                            readDate(item.value(QStringLiteral("issued"))).points.value(0).year ==
                                                readDate(items.value(cites[k - 1]->id).value(QStringLiteral("issued"))).points.value(0).year;
                    if (suffixOnly) {
                        run.append(suffixIndex(cites[k]));
                        runCites.append(cites[k]);
                        continue;
                    }
                    // Must be read before flush, which empties the run. The flush in turn has to
                    // come before this cite is appended, or the waiting suffixes would land behind
                    // the wrong year.
                    const bool afterSuffixes = run.size() > 1;
                    flush();
                    CslRenderer r(*this, item, &noAuthor, Mode::Citation, state.value(cites[k]->id), cit);
                    r.suppressFirstNames = true;
                    CslRich rest = wrapCite(r.renderChildren(*layout, QString()), cites[k]);
                    if (!rest.isEmpty()) {
                        // Two cites in a row that both point into their works are
                        // set apart more strongly; one locator alone stays in the group.
                        const bool located = !cites[k]->locator.isEmpty() && !cites[k - 1]->locator.isEmpty();
                        // After a run of bare suffixes the next year stands apart.
                        groupRich.append(CslRich::leaf(located ? afterCollapse : (afterSuffixes ? layoutDelim : groupDelim)));
                        groupRich.append(rest);
                    }
                    // This cite becomes the anchor for the suffixes that may follow it.
                    run.append(suffixIndex(cites[k]));
                    runCites.append(cites[k]);
                }
                // Suffixes at the end of the group have no later cite to trigger their output, so
                // they are written here.
                flush();
            } else {
                for (int k = i; k <= j; ++k) {
                    if (k > i)
                        groupRich.append(CslRich::leaf(groupDelim));
                    groupRich.append(wrapCite(renderItem(cites[k]->id, cites[k], Mode::Citation, state.value(cites[k]->id), cit), cites[k]));
                }
            }
            if (!groupRich.isEmpty()) {
                if (!first)
                    body.append(CslRich::leaf(pendingDelim));
                body.append(groupRich);
                first = false;
                // The delimiter is remembered and written only once another group with content
                // follows, so none is left hanging at the end.
                pendingDelim = !collapse.isEmpty() ? afterCollapse : layoutDelim;
            }
            i = j + 1;
        }
        return wrapLayout(body, *layout);
    }
    // The plain path adds one part for each cite, even an empty one, so that parts[i] and cites[i]
    // stay in step for the prefix test below.
    for (const CslCite *ci : cites) {
        const ItemState st = state.value(ci->id);
        if (ci->suppressAuthor) {
            const QJsonObject item = items.value(ci->id);
            CslRenderer r(*this, item, ci, Mode::Citation, st, cit);
            r.suppressFirstNames = true;
            // Without its author the cite still opens the note.
            r.capitalizeLeadingTerm = opensNoteSentence(ci, Mode::Citation);
            parts.append(wrapCite(r.renderChildren(*layout, QString()), ci));
        } else {
            parts.append(wrapCite(renderItem(ci->id, ci, Mode::Citation, st, cit), ci));
        }
    }
    // A cite whose prefix opens with punctuation brings its own delimiter.
    CslRich body;
    bool firstPart = true;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        const QString p = cites.value(i) ? cites.value(i)->prefix : QString();
        if (!firstPart && !(p.startsWith(QLatin1Char(',')) || p.startsWith(QLatin1Char(';')) || p.startsWith(QLatin1Char('.'))))
            body.append(CslRich::leaf(layoutDelim));
        body.append(parts[i]);
        firstPart = false;
    }
    return wrapLayout(body, *layout);
}

// An index out of range gives an empty string.
QString CslEngine::renderCitation(int index, CslFormat format) {
    if (index < 0 || index >= d->citations.size())
        return QString();
    return cslSerialize(d->renderCitationRich(index), format, d->locale);
}

// Splits a citation for running text, with the names in the sentence and the rest set apart. For a
// layout that prints (Smith, 2020) the parts would be Smith and (2020). It gives nullopt for a bad
// index, a note style, more or fewer than one cite, a work without a year of issue, or when either
// part comes out empty.
std::optional<CslCitationSplit> CslEngine::splitCitation(int index, CslFormat format) {
    if (index < 0 || index >= d->citations.size())
        return std::nullopt;
    d->refresh();
    const Citation &c = d->citations.at(index);
    if (c.cites.size() != 1 || d->style.isNoteStyle())
        return std::nullopt;
    const CslCite &ci = c.cites.first();
    const QJsonObject item = d->items.value(ci.id);
    const DateValue issued = readDate(item.value(QStringLiteral("issued")));
    if (issued.points.isEmpty() || !issued.points.first().hasYear)
        return std::nullopt;
    const CslNode *cit = d->style.citation();
    const CslNode *layout = cit->child(QStringLiteral("layout"));
    const ItemState st = d->state.value(ci.id);
    d->leadingCite = &ci;
    CslRich names = d->firstNamesOf(item, ci, st);
    if (names.isEmpty())
        return std::nullopt;
    CslRenderer r(*d, item, &ci, Mode::Citation, st, cit);
    r.suppressFirstNames = true;
    CslRich rest;
    // The author's prefix and suffix go with the second part, and the layout's wrapping is applied
    // to that part alone, so the names stay bare.
    rest.append(cslRichFromField(ci.prefix));
    rest.append(r.renderChildren(*layout, QString()));
    rest.append(cslRichFromField(ci.suffix));
    if (rest.isEmpty())
        return std::nullopt;
    return CslCitationSplit{cslSerialize(names, format, d->locale), cslSerialize(wrapLayout(rest, *layout), format, d->locale)};
}

// Gives what is needed to order a cite among others, without the cite having to be stored in a
// citation. An unknown work or a style without a citation element gives an empty result. The lists
// keys and descending run in parallel, one entry per sort key in the style's order.
CslCiteOrder CslEngine::citeOrder(const CslCite &cite) {
    CslCiteOrder out;
    const CslNode *cit = d->style.citation();
    if (!cit || !d->items.contains(cite.id))
        return out;
    d->refresh();
    if (const CslNode *sort = cit->child(QStringLiteral("sort")))
        for (const CslNode *k : sort->childrenNamed(QStringLiteral("key"))) {
            out.keys.append(d->sortKeyFor(cite.id, *k, Mode::Citation, &cite));
            out.descending.append(k->attr(QStringLiteral("sort")) == QLatin1String("descending"));
        }
    // Names it shows are people or institutions; a substituted title or
    // term shows none.
    QList<Name> shown;
    d->leadingCite = &cite;
    out.names = d->firstNamesOf(d->items.value(cite.id), cite, d->state.value(cite.id), &shown).plain();
    // The cite belongs to the caller and may be gone after this call, so the pointer to it is not
    // kept.
    d->leadingCite = nullptr;
    out.printsNames = !shown.isEmpty() && !out.names.isEmpty();
    return out;
}

} // namespace larkspan
