#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <utility>

namespace larkspan {
inline namespace csl {

QString CslRenderer::nameOpt(const CslNode *nameNode, const QString &key, const QString &def) const {
    if (nameNode && nameNode->has(key))
        return nameNode->attr(key);
    // The name element's own delimiter and form are inherited under longer names.
    if (key == QLatin1String("delimiter"))
        return eng.opt(section, QStringLiteral("name-delimiter"), def);
    if (key == QLatin1String("form"))
        return eng.opt(section, QStringLiteral("name-form"), def);
    return eng.opt(section, key, def);
}

const CslRenderer::NameOptions &CslRenderer::nameOptionsOf(const CslNode *nameNode) {
    // The style's own elements were read with it; the threads rendering
    // at once share them.
    if (const NameOptions *known = eng.style.nameOptions(nameNode, section))
        return *known;
    for (const auto &[node, options] : ownNameOptionNodes)
        if (node == nameNode)
            return *options;
    NameOptions &read = ownNameOptions.emplace_back(eng.style.readNameOptions(nameNode, section));
    ownNameOptionNodes.emplace_back(nameNode, &read);
    return read;
}

CslRich CslRenderer::renderNamePart(const QString &text, const CslNode *part) {
    if (text.isEmpty())
        return CslRich();
    CslRich r = cslRichFromField(text, false);
    if (!part)
        return r;
    return decorate(std::move(r), *part);
}

CslRich CslRenderer::renderOneName(const Name &n, const CslNode *nameNode, bool inverted, int givenLevel) {
    const NameOptions &opts = nameOptionsOf(nameNode);
    const CslNode *givenPart = opts.givenPart;
    const CslNode *familyPart = opts.familyPart;
    // Each piece takes the name's and its part's formatting on its own, so
    // spaces, "and" and suffixes stay plain.
    auto piece = [&](const QString &text, const CslNode *part) {
        if (text.isEmpty())
            return CslRich();
        CslRich r = cslRichFromField(text, false);
        if (part)
            r = decorate(std::move(r), *part, false);
        return r;
    };
    // A wrapper with no affixes of its own writes what it holds, and is
    // left out; so is the list around a lone piece.
    auto affixed = [](CslRich r, const CslNode *part) {
        if (!part || r.isEmpty())
            return r;
        const QString &prefix = part->attr(QStringLiteral("prefix"));
        const QString &suffix = part->attr(QStringLiteral("suffix"));
        if (prefix.isEmpty() && suffix.isEmpty())
            return r;
        CslRich w;
        w.prefix = cslThreadText(prefix);
        w.suffix = cslThreadText(suffix);
        w.append(std::move(r));
        return w;
    };
    // `keepList` for a list that takes more pieces after.
    auto joined = [](std::initializer_list<std::pair<QString, CslRich>> pieces, bool keepList = false) {
        const auto shown = std::count_if(pieces.begin(), pieces.end(), [](const auto &p) { return !p.second.isEmpty(); });
        if (shown <= 1 && !keepList) {
            for (const auto &p : pieces)
                if (!p.second.isEmpty())
                    return p.second;
            return CslRich();
        }
        CslRich out;
        out.kids.reserve(std::max<qsizetype>(2 * shown - 1, 2));
        QString last;
        for (const auto &p : pieces) {
            if (p.second.isEmpty())
                continue;
            // A particle ending in an apostrophe or a hyphen joins the next word.
            if (!out.isEmpty() && !last.endsWith(QChar(0x2019)) && !last.endsWith(QLatin1Char('\'')) &&
                !(last.endsWith(QLatin1Char('-')) && last.size() > 1))
                out.append(CslRich::leaf(QStringLiteral(" ")));
            out.append(p.second);
            last = p.first;
        }
        return out;
    };
    if (n.isLiteral()) {
        const QString lit = n.literal.isEmpty() ? n.given : n.literal;
        return affixed(piece(lit, familyPart), familyPart);
    }
    if (n.family.isEmpty())
        return affixed(piece(n.given, givenPart), givenPart);
    static const QString longForm = QStringLiteral("long");
    const QString &form = givenLevel > 0 && opts.form == QLatin1String("short") ? longForm : opts.form;
    QString given = n.given;
    const QString &initWith = opts.initializeWith;
    const bool hasInit = opts.hasInitialize;
    const bool initialize = opts.initialize;
    const bool hyphen = opts.initializeHyphen;
    // Names in scripts without initials (written family first, with no
    // space) keep their given names whole.
    const bool cjk = isCjk(n.family) && (n.given.isEmpty() || isCjk(n.given));
    if (hasInit && !given.isEmpty() && givenLevel != 2 && !cjk)
        given = initialsOf(given, initWith, hyphen, initialize);
    const QString &demote = opts.demote;
    const QString &ndp = n.nonDroppingParticle;
    const QString &dp = n.droppingParticle;
    if (form == QLatin1String("short")) {
        // Names being sorted file under the family name unless the style
        // never demotes the particle: "van Beethoven" sorts as "Beethoven van".
        if (sortMode && demote != QLatin1String("never"))
            return affixed(joined({{n.family, piece(n.family, familyPart)}, {ndp, piece(ndp, familyPart)}}), familyPart);
        return affixed(joined({{ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}}), familyPart);
    }
    const QString &sortSep = opts.sortSeparator;
    CslRich out;
    out.kids.reserve(4);
    if (cjk) {
        out.append(affixed(piece(n.family, familyPart), familyPart));
        out.append(affixed(piece(given, givenPart), givenPart));
        return out;
    }
    if (!inverted) {
        // The family part's affixes also take in a dropping particle and the suffix.
        CslRich f = joined({{dp, piece(dp, givenPart)}, {ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}},
                           !n.suffix.isEmpty());
        if (!n.suffix.isEmpty())
            f.append(CslRich::leaf((n.commaSuffix ? QStringLiteral(", ") : QStringLiteral(" ")) + n.suffix));
        f = affixed(f, familyPart);
        CslRich g = affixed(piece(given, givenPart), givenPart);
        out.append(g);
        // A given-name suffix that ends in a space (a no-break one too) is the separator.
        static const QString noSuffix;
        const QString &gs = givenPart ? givenPart->attr(QStringLiteral("suffix")) : noSuffix;
        const bool spaced = !gs.isEmpty() && gs.back().isSpace();
        if (!g.isEmpty() && !f.isEmpty() && !spaced)
            out.append(CslRich::leaf(QStringLiteral(" ")));
        out.append(f);
        return out;
    }
    CslRich f, g;
    if (demote == QLatin1String("display-and-sort") || (demote == QLatin1String("sort-only") && sortMode)) {
        f = affixed(piece(n.family, familyPart), familyPart);
        g = affixed(joined({{given, piece(given, givenPart)}, {dp, piece(dp, givenPart)}, {ndp, piece(ndp, familyPart)}}), givenPart);
    } else {
        f = affixed(joined({{ndp, piece(ndp, familyPart)}, {n.family, piece(n.family, familyPart)}}), familyPart);
        g = affixed(joined({{given, piece(given, givenPart)}, {dp, piece(dp, givenPart)}}), givenPart);
    }
    out.append(f);
    if (!g.isEmpty())
        out.append(CslRich::leaf(cslThreadText(sortSep)));
    out.append(g);
    if (!n.suffix.isEmpty())
        out.append(CslRich::leaf(sortSep + n.suffix));
    return out;
}

namespace {

// A number option's value as QString::toInt reads it: the few digits most
// hold are read in place, anything else by toInt.
int optionNumber(const QString &option) {
    const qsizetype size = option.size();
    if (size == 0 || size > 4)
        return option.toInt();
    int value = 0;
    for (const QChar c : option) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return option.toInt();
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

CslRenderer::NameListResult CslRenderer::renderNameList(const QList<Name> &names, const CslNode *nameNode, const CslNode *etAlNode, int varIndex) {
    NameListResult res;
    const int total = int(names.size());
    bool subsequent = mode == Mode::Citation && cite && cite->position != CslPosition::First;
    const NameOptions &opts = nameOptionsOf(nameNode);
    // Pointed at, not copied: the style's texts are read by every thread.
    const QString *etAlMinS = &opts.etAlMin;
    const QString *etAlFirstS = &opts.etAlUseFirst;
    if (subsequent) {
        const QString &sm = opts.etAlSubsequentMin;
        const QString &sf = opts.etAlSubsequentUseFirst;
        if (!sm.isEmpty())
            etAlMinS = &sm;
        if (!sf.isEmpty())
            etAlFirstS = &sf;
    }
    const QString *useLastS = &opts.etAlUseLast;
    if (sortMode) {
        if (!sortNamesMin.isEmpty())
            etAlMinS = &sortNamesMin;
        if (!sortNamesUseFirst.isEmpty())
            etAlFirstS = &sortNamesUseFirst;
        if (!sortNamesUseLast.isEmpty())
            useLastS = &sortNamesUseLast;
    }
    const int etAlMin = optionNumber(*etAlMinS);
    int useFirst = optionNumber(*etAlFirstS);
    int shown = total;
    bool etAl = false;
    // et-al-use-first="0" cuts a long enough list to no names at all: the
    // list then prints nothing, not even "et al.", and counts none.
    const bool cutToNone = useFirst == 0 && !etAlFirstS->isEmpty();
    if (etAlMin > 0 && (useFirst > 0 || cutToNone) && total >= etAlMin) {
        // Names added to tell cites apart show in the entry, but the list
        // sorts by the names the style's et-al settings show.
        int bump = 0;
        if (!sortMode && !addedNamesPlaced) {
            stateReads |= ReadAddNames;
            bump = st.addNames;
        }
        // An entry shows the names its cites gained only when it shortens
        // its list as they do; with its own et-al settings it keeps them.
        if (mode == Mode::Bibliography && (etAlMin != eng.etAlMin || useFirst != eng.etAlFirst))
            bump = 0;
        if (etAlBumpOverride >= 0)
            bump = etAlBumpOverride;
        shown = std::min(total, useFirst + (varIndex == 0 ? bump : bump));
        etAl = shown < total;
        if (shown == 0) {
            res.count = 0;
            return res;
        }
    }
    // The last name follows the ellipsis only where every list the et-al
    // settings cut keeps two names or more back: et-al-use-first at least
    // two below et-al-min.
    const bool useLast = *useLastS == QLatin1String("true") && etAl && shown <= total - 2 && useFirst <= etAlMin - 2;
    const QString &form = opts.form;
    res.count = shown;
    if (form == QLatin1String("count")) {
        res.rich = CslRich::leaf(QString::number(shown));
        return res;
    }
    const QString &delimiter = opts.delimiter;
    const QString &sortOrder = opts.sortOrder;
    const QString &andAttr = opts.andWord;
    static const QString noAnd, andSymbol = QStringLiteral("&");
    const QString *andText = &noAnd;
    if (andAttr == QLatin1String("text"))
        andText = &loc().term(QStringLiteral("and"));
    else if (andAttr == QLatin1String("symbol"))
        andText = &andSymbol;
    CslRich list;
    // Each name, the words between them, and "et al." or the last name,
    // put in the list as each name is rendered.
    list.kids.reserve(2 * shown + 2);
    auto delimBefore = [&](const QString &rule, int countShown, bool lastInverted) {
        if (rule == QLatin1String("always"))
            return true;
        if (rule == QLatin1String("never"))
            return false;
        if (rule == QLatin1String("after-inverted-name"))
            return lastInverted;
        return countShown > 2;
    };
    bool lastInverted = false; // the name before, inverted and not literal
    // The options each name of the list is rendered by, read once for all of them.
    const bool shortForm = form == QLatin1String("short");
    const bool invertAll = sortOrder == QLatin1String("all"), invertFirst = sortOrder == QLatin1String("first");
    const QString &givenRule = opts.givenNameRule;
    const bool primaryOnly = givenRule == QLatin1String("primary-name") || givenRule == QLatin1String("primary-name-with-initials");
    for (int i = 0; i < shown; ++i) {
        bool inverted = false;
        if (!shortForm) {
            // "first" turns the first name of each name variable.
            if (invertAll || (invertFirst && i == 0))
                inverted = true;
            if (sortMode)
                inverted = true;
        }
        int level = std::max(st.givenLevel, st.nameLevels.value(i, 0));
        if (mode == Mode::Citation)
            stateReads |= ReadLevels;
        if (primaryOnly && (i > 0 || varIndex > 0))
            level = 0;
        if (mode != Mode::Citation)
            level = 0;
        if (sortMode)
            level = 0;
        // The name element's formatting covers each name, not the words
        // between them; without any, the name needs no wrapper.
        CslRich one = renderOneName(names[i], nameNode, inverted, level);
        if (substitutedNames > 0 && !firstNameRendered && !sortMode && mode == Mode::Bibliography) {
            one = CslRich::leaf(nameSubstitute);
            --substitutedNames;
        }
        if (nameNode && !one.isEmpty() && nameNode->attrs.decorates()) {
            CslRich w;
            applyFormatting(w, *nameNode);
            if (!w.fontStyle.isEmpty() || !w.fontVariant.isEmpty() || !w.fontWeight.isEmpty() || !w.textDecoration.isEmpty() ||
                !w.verticalAlign.isEmpty()) {
                w.append(std::move(one));
                one = std::move(w);
            }
        }
        if (i > 0) {
            const bool isLast = i == shown - 1 && !etAl;
            // A sort key orders by the names alone: the "and" before the
            // last name would otherwise sort a short list ahead of a longer
            // one that shares its first name. Names compared without their
            // "et al." are compared without the "and" that a full list puts
            // before the same last name.
            if (isLast && !andText->isEmpty() && !sortMode && !noEtAl) {
                const QString &rule = opts.delimiterPrecedesLast;
                if (delimBefore(rule, shown, lastInverted))
                    list.kids.append(CslRich::leaf(delimiter + *andText + QStringLiteral(" ")));
                else
                    list.kids.append(CslRich::leaf(QStringLiteral(" ") + *andText + QStringLiteral(" ")));
            } else {
                list.kids.append(CslRich::leaf(cslThreadText(delimiter)));
            }
        }
        list.kids.append(std::move(one));
        lastInverted = inverted && !names[i].isLiteral();
    }
    if (useLast) {
        list.kids.append(CslRich::leaf(delimiter + QStringLiteral("\u2026 ")));
        bool inverted = sortOrder == QLatin1String("all");
        list.kids.append(renderOneName(names.last(), nameNode, inverted, 0));
    } else if (etAl) {
        QString term = QStringLiteral("et-al");
        if (etAlNode && etAlNode->has(QStringLiteral("term")))
            term = etAlNode->attr(QStringLiteral("term"));
        const QString &etAlText = loc().term(term);
        // Nor does "et al." order anything: the names shown do.
        if (!etAlText.isEmpty() && !sortMode && !noEtAl) {
            const QString &rule = opts.delimiterPrecedesEtAl;
            bool useDelim = rule == QLatin1String("always") ||
                            (rule == QLatin1String("after-inverted-name") && shown > 0 && lastInverted) ||
                            (rule == QLatin1String("contextual") && shown >= 2);
            list.kids.append(CslRich::leaf(useDelim ? cslThreadText(delimiter) : QStringLiteral(" ")));
            CslRich e = CslRich::leaf(cslThreadText(etAlText));
            if (etAlNode)
                e = decorate(std::move(e), *etAlNode);
            list.kids.append(std::move(e));
        }
    }
    // The name element's affixes go around the whole list. A sort key
    // compares the names alone, as it leaves out "and" and "et al.": an
    // affix after a short list would sort against the next name of a longer.
    if (!sortMode && nameNode && (nameNode->has(QStringLiteral("prefix")) || nameNode->has(QStringLiteral("suffix")))) {
        CslRich outer;
        outer.prefix = cslThreadText(nameNode->attr(QStringLiteral("prefix")));
        outer.suffix = cslThreadText(nameNode->attr(QStringLiteral("suffix")));
        outer.kids.append(std::move(list));
        list = std::move(outer);
    }
    res.rich = std::move(list);
    return res;
}

CslRich CslRenderer::renderNames(const CslNode &n) {
    const CslNode::NamesChildren own = n.namesChildrenRead ? n.namesChildren : n.findNamesChildren();
    const CslNode *nameNode = own.name;
    const CslNode *etAlNode = own.etAl;
    const CslNode *labelNode = own.label;
    const CslNode *substitute = own.substitute;
    // A bare <names> inside a substitute takes the outer element's children.
    if (inSubstitute && parentNames) {
        if (!nameNode)
            nameNode = parentNames->child(QStringLiteral("name"));
        if (!etAlNode)
            etAlNode = parentNames->child(QStringLiteral("et-al"));
        if (!labelNode && !own.name)
            labelNode = parentNames->child(QStringLiteral("label"));
    }
    bool labelBefore = false;
    if (labelNode) {
        for (const auto &c : n.children) {
            if (c.get() == labelNode) {
                labelBefore = true;
                break;
            }
            if (c->name == QLatin1String("name"))
                break;
        }
    }
    const QStringList &variables = n.attrs.variables();
    ++varsCalled;
    if (suppressFirstNames && !inSubstitute) {
        // The names (or what stands in for them) are dropped, and so is their substitute.
        suppressFirstNames = false;
        addedNamesPlaced = true;
        bool any = false;
        for (qsizetype i = 0; i < variables.size(); ++i)
            if (const QString &v = variables.at(i); !namesOf(n.attrs.variableNumbers().at(i), v).isEmpty()) {
                suppressed.insert(cslThreadText(v));
                any = true;
            }
        if (!any && substitute) {
            // Only what takes the names' place is dropped: the first element
            // of the substitute that renders, its variables consumed as they
            // are when it prints. The later ones (a title after editors)
            // print where the style has them.
            // Dropped names count as none printed.
            const int savedCalled = varsCalled, savedFilled = varsFilled;
            const bool savedRendered = firstNameRendered;
            const QList<Name> savedShown = firstNamesShown, savedPrinted = firstNamesPrinted;
            renderNames(n);
            varsCalled = savedCalled;
            varsFilled = savedFilled;
            firstNameRendered = savedRendered;
            firstNamesShown = savedShown;
            firstNamesPrinted = savedPrinted;
        }
        return CslRich();
    }
    struct VarNames {
        QString variable;
        QList<Name> names;
    };
    QVarLengthArray<VarNames, 2> present; // a names element holds a variable or two
    for (qsizetype i = 0; i < variables.size(); ++i) {
        const QString &v = variables.at(i);
        if (suppressed.contains(v))
            continue;
        const QList<Name> names = namesOf(n.attrs.variableNumbers().at(i), v);
        if (!names.isEmpty())
            present.append({cslThreadText(v), names});
    }
    // Editor and translator that are the same people print once.
    int edIdx = -1, trIdx = -1;
    for (int i = 0; i < present.size(); ++i) {
        if (present[i].variable == QLatin1String("editor"))
            edIdx = i;
        if (present[i].variable == QLatin1String("translator"))
            trIdx = i;
    }
    const bool combinedTerm = !labelNode || !loc().term(QStringLiteral("editortranslator"), labelNode->has(QStringLiteral("form")) ? labelNode->attr(QStringLiteral("form")) : QStringLiteral("long")).isEmpty();
    if (edIdx >= 0 && trIdx >= 0 && combinedTerm && sameNames(present[edIdx].names, present[trIdx].names)) {
        present[edIdx].variable = QStringLiteral("editortranslator");
        present.remove(trIdx);
    }
    const QString &form = nameOptionsOf(nameNode).form;
    if (!present.isEmpty()) {
        ++varsFilled;
        const QString *ownDelimiter = n.attrs.source(CslNode::Attributes::Delimiter);
        const QString &delim = ownDelimiter ? *ownDelimiter : eng.optText(section, u"names-delimiter");
        CslJoiner parts(delim, present.size());
        int countTotal = 0;
        QList<Name> printed;
        for (int i = 0; i < present.size(); ++i) {
            NameListResult list = renderNameList(present[i].names, nameNode, etAlNode, i);
            countTotal += list.count;
            if (!firstNameRendered) // kept only for the first names element that renders
                printed.append(present[i].names.mid(0, list.count));
            if (form == QLatin1String("count"))
                continue;
            CslRich one;
            if (labelNode && !sortMode && !noNameLabels) {
                CslRich label = renderLabel(*labelNode, present[i].variable, present[i].names.size() > 1);
                if (labelBefore) {
                    one.append(std::move(label));
                    one.append(std::move(list.rich));
                } else {
                    one.append(std::move(list.rich));
                    one.append(std::move(label));
                }
            } else {
                one = std::move(list.rich);
            }
            parts.add(std::move(one));
        }
        // Lists the et-al settings cut to no names print nothing. The
        // variables are not empty, so nothing stands in for them, and a
        // group around them still counts them as filled.
        if (countTotal == 0)
            return CslRich();
        if (!sortMode)
            addedNamesPlaced = true;
        if (!firstNameRendered) {
            firstNamesShown = present.first().names;
            firstNamesPrinted = printed;
        }
        firstNameRendered = true;
        if (inSubstitute || true)
            for (const VarNames &vn : present) {
                if (vn.variable == QLatin1String("editortranslator")) {
                    suppressed.insert(QStringLiteral("editor"));
                    suppressed.insert(QStringLiteral("translator"));
                }
                if (inSubstitute)
                    suppressed.insert(vn.variable);
            }
        if (form == QLatin1String("count")) {
            if (countTotal == 0)
                return CslRich();
            return decorate(CslRich::leaf(QString::number(countTotal)), n);
        }
        return decorate(parts.take(), n, !sortMode);
    }
    if (substitute) {
        const bool savedIn = inSubstitute;
        const CslNode *savedParent = parentNames;
        inSubstitute = true;
        parentNames = &n;
        for (const auto &c : substitute->children) {
            const int savedCalled = varsCalled, savedFilled = varsFilled;
            CslVariableSet before = suppressed;
            CslRich r = renderElement(*c);
            if (!r.isEmpty()) {
                inSubstitute = savedIn;
                parentNames = savedParent;
                // Variables that took the names' place are not printed again.
                if (c->name == QLatin1String("text") && c->has(QStringLiteral("variable")))
                    suppressed.insert(cslThreadText(c->attr(QStringLiteral("variable"))));
                if (c->name == QLatin1String("text") && c->has(QStringLiteral("macro")))
                    suppressMacroVars(*eng.style.macro(c->attr(QStringLiteral("macro"))));
                if (c->name != QLatin1String("names"))
                    suppressAllIn(*c);
                ++varsFilled;
                return decorate(std::move(r), n);
            }
            suppressed = before;
            varsCalled = savedCalled;
            varsFilled = savedFilled;
        }
        inSubstitute = savedIn;
        parentNames = savedParent;
    }
    return CslRich();
}

void CslRenderer::suppressAllIn(const CslNode &m) {
    // Only the branch of a choose that rendered took the names' place.
    if (m.name == QLatin1String("choose")) {
        for (const auto &b : m.children)
            if (b->name == QLatin1String("else") || testBranch(*b)) {
                for (const auto &c : std::as_const(b->children))
                    suppressAllIn(*c);
                break;
            }
        return;
    }
    if (m.has(QStringLiteral("variable")) && m.name != QLatin1String("label") && m.name != QLatin1String("if") &&
        m.name != QLatin1String("else-if")) {
        for (qsizetype i = 0; i < m.attrs.variables().size(); ++i)
            if (const QString &v = m.attrs.variables().at(i); varPresent(m.attrs.variableNumbers().at(i), v))
                suppressed.insert(cslThreadText(v));
    }
    if (m.name == QLatin1String("text") && m.has(QStringLiteral("macro")) && depth < CslStyle::maxMacroDepth) {
        if (const CslNode *mm = eng.style.macro(m.attr(QStringLiteral("macro")))) {
            ++depth;
            suppressAllIn(*mm);
            --depth;
        }
    }
    for (const auto &c : m.children)
        suppressAllIn(*c);
}

} // namespace csl
} // namespace larkspan
