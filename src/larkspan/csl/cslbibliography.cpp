#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QCollator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

namespace larkspan {

namespace {

// This thread's collator for the style's language: collation keys are made
// on several threads, and a collator readies itself on first use. Text
// sorts as the language orders it (Chinese puts Han before Latin letters).
const QCollator &threadCollator(const QString &lang) {
    thread_local QHash<QString, QCollator> collators;
    auto it = collators.find(lang);
    if (it == collators.end()) {
        QCollator c{QLocale(lang.isEmpty() ? QStringLiteral("en_US") : QString(lang).replace(QLatin1Char('-'), QLatin1Char('_')))};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        it = collators.insert(lang, c);
    }
    return *it;
}

// Which of a sort's keys order from the largest down.
QList<bool> descendingKeys(const QList<const CslNode *> &keys) {
    QList<bool> out;
    for (const CslNode *k : keys)
        out.append(k->attr(QStringLiteral("sort")) == QLatin1String("descending"));
    return out;
}

} // namespace

QString CslEngine::Impl::sortKeyFor(const QString &id, const CslNode &key, Mode within, const CslCite *cite, unsigned *reads) {
    const auto it = items.constFind(id);
    if (it == items.constEnd())
        return QString();
    const ItemState st = state.value(id);
    const CslNode *owner = within == Mode::Bibliography ? style.bibliography() : style.citation();
    CslRenderer r(*this, it.value(), cite, Mode::Sort, st, owner);
    r.itemId = id; // the record's own, as it was filed
    r.sortMode = true;
    r.sortNamesMin = key.attr(QStringLiteral("names-min"));
    r.sortNamesUseFirst = key.attr(QStringLiteral("names-use-first"));
    r.sortNamesUseLast = key.attr(QStringLiteral("names-use-last"));
    CslRich out;
    if (key.has(QStringLiteral("macro"))) {
        out = r.renderMacro(key.attr(QStringLiteral("macro")));
        // The key is what the macro prints: one that asks for variables and
        // finds none prints nothing, its fixed text with it, and the key is
        // empty.
        if (r.varsCalled > 0 && r.varsFilled == 0)
            out = CslRich();
    } else {
        const QString v = key.attr(QStringLiteral("variable"));
        CslNode fake;
        fake.attrs.insert(QStringLiteral("variable"), v);
        if (nameVariables().contains(v)) {
            fake.name = QStringLiteral("names");
            auto nameNode = std::make_shared<CslNode>();
            nameNode->name = QStringLiteral("name");
            nameNode->attrs.insert(QStringLiteral("name-as-sort-order"), QStringLiteral("all"));
            fake.children.append(nameNode);
            out = r.renderNames(fake);
        } else if (dateVariables().contains(v)) {
            // A date given as text has no year, month or day to order by:
            // the key is empty, and the work sorts with the undated ones. A
            // macro's key is what it prints, the text included.
            fake.name = QStringLiteral("date");
            if (!readDate(it.value().value(v)).points.isEmpty())
                out = r.renderDate(fake);
        } else if (numberVariables().contains(v)) {
            fake.name = QStringLiteral("number");
            out = r.renderNumber(fake);
        } else {
            fake.name = QStringLiteral("text");
            out = r.renderText(fake);
        }
    }
    if (reads)
        *reads |= r.stateReads;
    // Quote marks, commas and brackets do not order anything: "(No. 871)"
    // files under N.
    QString value = out.plain();
    // Tested by character: every key of every work passes here.
    value.removeIf([](QChar c) {
        switch (c.unicode()) {
        case u'"': case u'\'': case u'“': case u'”': case u'‘': case u'’': case u'«': case u'»':
        case u',': case u'(': case u')': case u'[': case u']':
            return true;
        default:
            return false;
        }
    });
    return value;
}

QList<QString> CslEngine::Impl::sortedIds(const QStringList &ids, const CslNode *section,
                                          const QHash<QString, const CslCite *> *cites) {
    QList<QString> out = ids;
    const CslNode *sort = section ? section->child(QStringLiteral("sort")) : nullptr;
    if (!sort)
        return out;
    const Mode within = section == style.bibliography() ? Mode::Bibliography : Mode::Citation;
    const QList<const CslNode *> keys = sort->childrenNamed(QStringLiteral("key"));
    QHash<QString, QStringList> keyValues;
    for (const QString &id : ids) {
        QStringList vals;
        for (const CslNode *k : keys)
            vals.append(sortKeyFor(id, *k, within, cites ? cites->value(id) : nullptr));
        keyValues.insert(id, vals);
    }
    // One collator for all citations: a new one readies itself anew.
    const QCollator &collator = threadCollator(locale.lang);
    std::stable_sort(out.begin(), out.end(), [&](const QString &a, const QString &b) {
        const QStringList &va = keyValues[a];
        const QStringList &vb = keyValues[b];
        for (int i = 0; i < keys.size(); ++i) {
            const bool desc = keys[i]->attr(QStringLiteral("sort")) == QLatin1String("descending");
            QString x = va[i], y = vb[i];
            // Empty values go last in either direction.
            if (x.isEmpty() && y.isEmpty())
                continue;
            if (x.isEmpty())
                return false;
            if (y.isEmpty())
                return true;
            int c = collator.compare(x, y);
            if (c == 0)
                continue;
            return desc ? c > 0 : c < 0;
        }
        return false;
    });
    return out;
}

QList<QString> CslEngine::Impl::bibliographyOrder() {
    const CslNode *bib = style.bibliography();
    if (!bib || !bib->child(QStringLiteral("sort")))
        return registered;
    // Works join in citation order and their base sort keys never change, so
    // each new one is put in its place; equal keys keep citation order, as a
    // stable sort would.
    const QList<const CslNode *> keys = bib->child(QStringLiteral("sort"))->childrenNamed(QStringLiteral("key"));
    // The keys of the works that joined since, rendered independently, with
    // the collation keys they are ordered by.
    const qsizetype from = bibOrdered;
    QList<OrderKeys> joinedKeys(registered.size() - from);
    QList<unsigned> joinedReads(registered.size() - from, 0);
    OrderKeys *keysOut = joinedKeys.data();
    unsigned *readsOut = joinedReads.data();
    const auto keysAt = [&](qsizetype i) {
        for (const CslNode *k : keys) {
            keysOut[i].values.append(sortKeyFor(registered.at(from + i), *k, Mode::Bibliography, nullptr, &readsOut[i]));
            keysOut[i].collated.append(threadCollator(locale.lang).sortKey(keysOut[i].values.last()));
        }
    };
    const std::function<void()> beside = std::exchange(besideOrderKeys, nullptr);
    if (beside && joinedKeys.size() < cslParallelMinimum)
        beside();
    if (beside && joinedKeys.size() >= cslParallelMinimum) {
        // The refresh's other work is the first task, the keys in runs the rest.
        constexpr qsizetype run = 16;
        renderConcurrently(
            (joinedKeys.size() + run - 1) / run + 1,
            [&](qsizetype task) {
                if (task == 0) {
                    beside();
                    return;
                }
                for (qsizetype i = (task - 1) * run, end = std::min(joinedKeys.size(), i + run); i < end; ++i)
                    keysAt(i);
            },
            2);
    } else {
        inRuns(joinedKeys.size(), 16, keysAt);
    }
    const QList<bool> descending = descendingKeys(keys);
    const auto less = [&](const OrderKeys &x, const OrderKeys &y) { return orderLess(x, y, descending); };
    joinedBibKeys.resize(from);
    joinedBibKeys.resize(registered.size());
    // Most works reach the reference list in this same state, or in one
    // that differs only in what the keys do not show.
    SortMemo *joinedOut = joinedBibKeys.data() + from;
    inRuns(joinedKeys.size(), 256,
        [&](qsizetype i) { joinedOut[i] = {state.value(registered.at(from + i)), joinedKeys.at(i).values, joinedReads.at(i)}; },
        cheapStepsMinimum);
    bibOrdered = int(registered.size());
    if (joinedKeys.size() == 1) {
        const qsizetype at = std::upper_bound(bibOrderKeys.cbegin(), bibOrderKeys.cend(), joinedKeys.first(), less) - bibOrderKeys.cbegin();
        bibOrder.insert(at, registered.last());
        bibOrderKeys.insert(at, joinedKeys.first());
    } else if (!joinedKeys.isEmpty()) {
        // Many at once: the newcomers sorted among themselves, then merged
        // in after the earlier works they tie with, which is where putting
        // them in place one after another would leave them.
        QList<qsizetype> byKey(joinedKeys.size());
        std::iota(byKey.begin(), byKey.end(), 0);
        sortConcurrently(byKey.begin(), byKey.end(), [&](qsizetype a, qsizetype b) { return less(joinedKeys.at(a), joinedKeys.at(b)); });
        QList<QString> merged;
        QList<OrderKeys> mergedKeys;
        merged.reserve(bibOrder.size() + byKey.size());
        mergedKeys.reserve(merged.capacity());
        qsizetype was = 0;
        for (const qsizetype j : byKey) {
            while (was < bibOrder.size() && !less(joinedKeys.at(j), bibOrderKeys.at(was))) {
                merged.append(bibOrder.at(was));
                mergedKeys.append(bibOrderKeys.at(was++));
            }
            merged.append(registered.at(from + j));
            mergedKeys.append(std::move(joinedKeys[j]));
        }
        for (; was < bibOrder.size(); ++was) {
            merged.append(bibOrder.at(was));
            mergedKeys.append(bibOrderKeys.at(was));
        }
        bibOrder = std::move(merged);
        bibOrderKeys = std::move(mergedKeys);
    }
    return bibOrder;
}

bool CslEngine::Impl::orderLess(const OrderKeys &a, const OrderKeys &b, const QList<bool> &descending) {
    for (qsizetype i = 0; i < descending.size(); ++i) {
        const bool emptyA = a.values.at(i).isEmpty(), emptyB = b.values.at(i).isEmpty();
        // Empty values go last in either direction.
        if (emptyA && emptyB)
            continue;
        if (emptyA)
            return false;
        if (emptyB)
            return true;
        const int c = a.collated.at(i).compare(b.collated.at(i));
        if (c == 0)
            continue;
        return descending.at(i) ? c > 0 : c < 0;
    }
    return false;
}

bool CslEngine::Impl::sortLess(const QStringList &va, const QStringList &vb, const QList<const CslNode *> &keys, const QString &lang) {
    const QCollator &collator = threadCollator(lang);
    for (int i = 0; i < keys.size(); ++i) {
        const bool desc = keys[i]->attr(QStringLiteral("sort")) == QLatin1String("descending");
        const QString &x = va[i], &y = vb[i];
        // Empty values go last in either direction.
        if (x.isEmpty() && y.isEmpty())
            continue;
        if (x.isEmpty())
            return false;
        if (y.isEmpty())
            return true;
        int c = collator.compare(x, y);
        if (c == 0)
            continue;
        return desc ? c > 0 : c < 0;
    }
    return false;
}

QStringList CslEngine::Impl::bibliographyKeys(const QString &id, const QList<const CslNode *> &keys) {
    const ItemState &st = state[id];
    if (const QStringList *kept = keptBibliographyKeys(id, st))
        return *kept;
    QStringList vals;
    unsigned reads = 0;
    for (const CslNode *k : keys)
        vals.append(sortKeyFor(id, *k, Mode::Bibliography, nullptr, &reads));
    keepBibliographyKeys(id, st, vals, reads);
    return vals;
}

const QStringList *CslEngine::Impl::keptBibliographyKeys(const QString &id, const ItemState &st) const {
    const auto memos = sortMemo.constFind(id);
    if (memos != sortMemo.cend())
        for (const SortMemo &m : *memos)
            if (agreesOn(m.state, st, m.reads))
                return &m.keys;
    // The keys it joined with, found by its place among the registered works.
    const qsizetype at = st.regOrder;
    if (at >= 0 && at < joinedBibKeys.size() && registered.at(at) == id) {
        const SortMemo &joined = joinedBibKeys.at(at);
        if (agreesOn(joined.state, st, joined.reads))
            return &joined.keys;
    }
    return nullptr;
}

void CslEngine::Impl::keepBibliographyKeys(const QString &id, const ItemState &st, const QStringList &keys, unsigned reads) {
    QList<SortMemo> &memos = sortMemo[id];
    if (memos.size() >= 4)
        memos.removeFirst();
    memos.append({st, keys, reads});
}

QStringList CslEngine::bibliographyEntries(CslFormat format) { return d->bibliographyEntries(format, nullptr); }

QStringList CslEngine::bibliographyEntries(CslFormat format, const QSet<QString> &listed) {
    return d->bibliographyEntries(format, &listed);
}

QStringList CslEngine::Impl::bibliographyEntries(CslFormat format, const QSet<QString> *listed) {
    const WorkersHeld held(*this);
    refresh();
    if (numbersStale)
        renumber();
    CslEngine::Impl *d = this;
    const CslNode *bib = d->style.bibliography();
    if (!bib)
        return {};
    QList<QString> order = d->registered;
    if (const CslNode *sort = bib->child(QStringLiteral("sort"))) {
        const QList<const CslNode *> keys = sort->childrenNamed(QStringLiteral("key"));
        QList<OrderKeys> vals(order.size()); // by the works' places in `order`
        // The keys kept for each work's present state, or rendered anew on a
        // few threads, and then kept as bibliographyKeys keeps them.
        QList<unsigned> madeReads(order.size(), 0);
        QList<char> made(order.size(), 0);
        QList<char> joined(order.size(), 0);
        OrderKeys *valsOut = vals.data();
        unsigned *readsOut = madeReads.data();
        char *madeOut = made.data();
        char *joinedOut = joined.data();
        inRuns(order.size(), 64, [&](qsizetype i) {
            const QString &id = order.at(i);
            if (const QStringList *kept = keptBibliographyKeys(id, state.value(id))) {
                valsOut[i].values = *kept;
            } else {
                for (const CslNode *k : keys)
                    valsOut[i].values.append(sortKeyFor(id, *k, Mode::Bibliography, nullptr, &readsOut[i]));
                madeOut[i] = 1;
            }
            joinedOut[i] = i < joinedBibKeys.size() && valsOut[i].values == joinedBibKeys.at(i).keys;
        });
        bool asJoined = true;
        for (qsizetype i = 0; i < order.size(); ++i) {
            asJoined = asJoined && joined.at(i);
            if (made.at(i))
                keepBibliographyKeys(order.at(i), state.value(order.at(i)), vals.at(i).values, madeReads.at(i));
        }
        // Works are put in place by their keys as they join (when numbers
        // follow the list), which is this same stable sort; it is redone
        // only when disambiguation changed a key, by collation keys made on
        // a few threads.
        if (asJoined && d->bibOrdered == d->registered.size() && d->bibOrder.size() == order.size()) {
            order = d->bibOrder;
        } else {
            inRuns(vals.size(), 32, [&](qsizetype i) {
                for (const QString &v : std::as_const(valsOut[i].values))
                    valsOut[i].collated.append(threadCollator(d->locale.lang).sortKey(v));
            });
            const QList<bool> descending = descendingKeys(keys);
            QList<qsizetype> byKey(order.size());
            std::iota(byKey.begin(), byKey.end(), 0);
            sortConcurrently(byKey.begin(), byKey.end(), [&](qsizetype a, qsizetype b) { return orderLess(vals.at(a), vals.at(b), descending); });
            QList<QString> sorted;
            sorted.reserve(order.size());
            for (const qsizetype j : byKey)
                sorted.append(order.at(j));
            order = std::move(sorted);
        }
    }
    if (listed)
        order.removeIf([listed](const QString &id) { return !listed->contains(id); });
    const QString subst = bib->attr(QStringLiteral("subsequent-author-substitute"));
    const bool hasSubst = bib->has(QStringLiteral("subsequent-author-substitute"));
    QString substRule = bib->attr(QStringLiteral("subsequent-author-substitute-rule"));
    if (substRule.isEmpty())
        substRule = QStringLiteral("complete-all");
    const QString secondField = bib->attr(QStringLiteral("second-field-align"));
    const CslNode *layout = bib->child(QStringLiteral("layout"));
    // The first rendered names of each entry are what a later entry by the
    // same authors replaces: the names as shown, and as compared ("et al."
    // is no name, so a list cut short matches the same names shown in full,
    // nor is the "and" before the last).
    QStringList namesTexts(order.size());
    QStringList namesKeys(order.size());
    // Each person of those first names, for the rules that compare them one
    // by one.
    QList<QStringList> namesPeople(order.size());
    if (hasSubst) {
        QString *shownOut = namesTexts.data();
        QString *keysOut = namesKeys.data();
        QStringList *peopleOut = namesPeople.data();
        inRuns(order.size(), 16, [&](qsizetype i) {
            const ItemState st = d->state.value(order.at(i));
            const QJsonObject item = d->items.value(order.at(i));
            for (const bool compared : {false, true}) {
                QString &namesOut = compared ? keysOut[i] : shownOut[i];
                CslRenderer probe(*d, item, nullptr, Mode::Bibliography, st, bib);
                probe.noNameLabels = true;
                probe.noEtAl = compared;
                std::function<bool(const CslNode &)> find = [&](const CslNode &n) {
                    if (n.name == QLatin1String("names")) {
                        CslRich x = probe.renderNames(n);
                        namesOut = x.plain();
                        // A title standing in for the names is the same title
                        // in whatever case one kind of work prints it.
                        if (compared)
                            namesOut = namesOut.toCaseFolded();
                        // Two people whose names print alike ("Smith J" for
                        // Jane and for John) are still two: the dash says the
                        // same people wrote it.
                        if (compared && !namesOut.isEmpty())
                            for (const Name &who : probe.firstNamesPrinted) {
                                // A name given whole, as a literal or as a lone
                                // family, is the same name either way.
                                QStringList whole{who.given, who.droppingParticle, who.nonDroppingParticle, who.family, who.suffix};
                                whole.removeAll(QString());
                                const QString person = who.literal.isEmpty() ? whole.join(QLatin1Char(' ')) : who.literal;
                                namesOut += QChar(0x1f) + person;
                                peopleOut[i].append(person);
                            }
                        return !namesOut.isEmpty();
                    }
                    if (n.name == QLatin1String("text") && n.has(QStringLiteral("macro"))) {
                        const CslNode *m = d->style.macro(n.attr(QStringLiteral("macro")));
                        return m && find(*m);
                    }
                    if (n.name == QLatin1String("choose")) {
                        for (const auto &b : n.children)
                            if (b->name == QLatin1String("else") || probe.testBranch(*b)) {
                                // A const walk: threads share the style's nodes,
                                // and a non-const one detaches an empty list.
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
                find(*layout);
            }
        });
    }
    // Each entry depends on the one before it only through the names
    // compared above, so the entries render independently.
    const QString noNames;
    const auto entryAt = [&](qsizetype i) -> QString {
        const QString &id = order.at(i);
        const ItemState st = d->state.value(id);
        const QJsonObject item = d->items.value(id);
        CslRenderer r(*d, item, nullptr, Mode::Bibliography, st, bib);
        // complete-each replaces every name of a list the entry before has
        // whole; partial-each the names it shares with it from the first on,
        // up to the first that differs; partial-first only the first. What
        // stands in for names (a title) is replaced whole by every rule.
        const bool eachName = substRule != QLatin1String("complete-all") && !namesPeople.at(i).isEmpty();
        if (hasSubst && eachName && i > 0 && !namesKeys.at(i).isEmpty()) {
            const QStringList &people = namesPeople.at(i);
            const QStringList &before = namesPeople.at(i - 1);
            int shared = 0;
            while (shared < people.size() && shared < before.size() && people.at(shared) == before.at(shared))
                ++shared;
            if (substRule == QLatin1String("complete-each"))
                r.substitutedNames = namesKeys.at(i) == namesKeys.at(i - 1) ? int(people.size()) : 0;
            else if (substRule == QLatin1String("partial-first"))
                r.substitutedNames = std::min(shared, 1);
            else
                r.substitutedNames = shared;
            r.nameSubstitute = subst;
        }
        QList<CslRich> parts;
        for (const auto &c : layout->children)
            parts.append(r.renderElement(*c));
        if (hasSubst && !eachName) {
            const QString &namesText = namesTexts.at(i);
            const QString &namesKey = namesKeys.at(i);
            const QString &prevNames = i > 0 ? namesKeys.at(i - 1) : noNames;
            if (!namesKey.isEmpty() && namesKey == prevNames) {
                // The pieces rendered above are what a second rendering
                // would give: the names are replaced in them.
                bool done = false;
                for (CslRich &piece : parts) {
                    if (!done) {
                        // Replace the names in the first piece that shows them.
                        const QString plain = piece.plain();
                        const qsizetype at = plain.indexOf(namesText);
                        if (at >= 0) {
                            std::function<bool(CslRich &)> replace = [&](CslRich &node) -> bool {
                                if (node.plain() == namesText || (node.plain().trimmed() == namesText.trimmed())) {
                                    CslRich rep = CslRich::leaf(subst);
                                    // What stood in for the names (a quoted or italic
                                    // title) keeps its quotes and font.
                                    for (const CslRich *at = &node; at; at = at->kids.size() == 1 && at->text.isEmpty() ? &at->kids.first() : nullptr) {
                                        rep.quotes = rep.quotes || at->quotes;
                                        if (at->quotes && !rep.quoteKind)
                                            rep.quoteKind = at->quoteKind;
                                        for (auto [to, from] : {std::pair{&rep.fontStyle, &at->fontStyle}, {&rep.fontVariant, &at->fontVariant},
                                                                {&rep.fontWeight, &at->fontWeight}, {&rep.textDecoration, &at->textDecoration},
                                                                {&rep.verticalAlign, &at->verticalAlign}})
                                            if (to->isEmpty())
                                                *to = *from;
                                    }
                                    node = rep;
                                    return true;
                                }
                                for (CslRich &k : node.kids)
                                    if (k.plain().contains(namesText) && replace(k))
                                        return true;
                                return false;
                            };
                            if (!replace(piece)) {
                                CslRich rep = CslRich::leaf(subst + plain.mid(at + namesText.size()));
                                piece = rep;
                            }
                            done = true;
                        }
                    }
                }
            }
        }
        CslRich entry;
        if (!secondField.isEmpty()) {
            QList<CslRich> nonEmpty;
            for (const CslRich &p : parts)
                if (!p.isEmpty())
                    nonEmpty.append(p);
            if (!nonEmpty.isEmpty()) {
                CslRich left = nonEmpty.first();
                CslRich right = cslJoin(nonEmpty.mid(1), layout->attr(QStringLiteral("delimiter")));
                CslRich rightWrap;
                CslRenderer::applyFormatting(rightWrap, *layout);
                rightWrap.append(right);
                rightWrap.suffix = layout->attr(QStringLiteral("suffix"));
                CslRich leftWrap;
                leftWrap.prefix = layout->attr(QStringLiteral("prefix"));
                leftWrap.append(left);
                const QString l = cslSerialize(leftWrap, format, d->locale);
                QString rr = cslSerialize(rightWrap, format, d->locale);
                // A blank the last field leaves (an empty-valued suffix, say)
                // ends the block, where it shows nothing.
                while (format == CslFormat::Html && rr.endsWith(QLatin1Char(' ')))
                    rr.chop(1);
                // In plain text the margin stands apart from the entry by a
                // blank, unless the entry brings its own.
                if (format == CslFormat::Text)
                    return rr.startsWith(QLatin1Char(' ')) ? l + rr : l + QLatin1Char(' ') + rr;
                // An entry of its number alone has no rest to set beside it,
                // nor a blank before it.
                if (rr.isEmpty()) {
                    QString margin = l;
                    while (margin.endsWith(QLatin1Char(' ')))
                        margin.chop(1);
                    return QStringLiteral("<div class=\"csl-left-margin\">%1</div>").arg(margin);
                }
                return QStringLiteral("<div class=\"csl-left-margin\">%1</div><div class=\"csl-right-inline\">%2</div>").arg(l, rr);
            }
        }
        CslRich body = cslJoin(parts, layout->attr(QStringLiteral("delimiter")));
        if (body.isEmpty())
            return QString();
        QString text = cslSerialize(wrapLayout(body, *layout), format, d->locale);
        // The closing punctuation of an text that ends in a display block goes inside it.
        const QString &suffix = layout->attr(QStringLiteral("suffix"));
        const QString tail = QStringLiteral("</div>");
        if (format == CslFormat::Html && !suffix.isEmpty() && text.endsWith(tail + suffix)) {
            text.chop(suffix.size() + tail.size());
            if (!text.endsWith(suffix))
                text += suffix;
            text += tail;
        }
        return text;
    };
    QStringList out(order.size());
    QString *entries = out.data();
    inRuns(order.size(), 8, [&](qsizetype i) { entries[i] = entryAt(i); });
    return out;
}

QString CslEngine::bibliographyHtml() {
    const QStringList entries = bibliographyEntries(CslFormat::Html);
    QString out = QStringLiteral("<div class=\"csl-bib-body\">\n");
    for (const QString &e : entries) {
        if (e.isEmpty())
            continue;
        if (e.startsWith(QLatin1String("<div class=\"csl-block\">")) && e.contains(QLatin1String("<div class=\"csl-left-margin\">"))) {
            const qsizetype cut = e.indexOf(QLatin1String("<div class=\"csl-left-margin\">"));
            out += QStringLiteral("  <div class=\"csl-entry\">\n\n    ") + e.left(cut) + QStringLiteral("\n\n    ") + e.mid(cut) +
                   QStringLiteral("\n  </div>\n");
        } else if (e.startsWith(QLatin1String("<div class=\"csl-left-margin\">")))
            out += QStringLiteral("  <div class=\"csl-entry\">\n    ") + e + QStringLiteral("\n  </div>\n");
        else if (e.endsWith(QLatin1String("</div>")))
            out += QStringLiteral("  <div class=\"csl-entry\">") + e + QStringLiteral("\n  </div>\n");
        else
            out += QStringLiteral("  <div class=\"csl-entry\">") + e + QStringLiteral("</div>\n");
    }
    out += QStringLiteral("</div>");
    return out;
}

} // namespace larkspan
