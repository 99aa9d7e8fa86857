/*
 * Turns the XML of a citation style into a CslStyle, or throws InvalidValue with a sentence for
 * the author. fromXml and checkInstallable both start in parsed(), which builds the node tree,
 * refuses unknown elements and macros that reach themselves, links macro calls to their macros and
 * reads the name options; each then adds checks of its own. The macro map, the layout pointers and
 * the keys of the option tables all point into the tree that m_root holds. Order matters:
 * macroDepth() recurses with no guard, so it may run only after parsed() has ruled out cycles.
 */
#include "csl/cslstyle.h"

#include "utils/errors.h"

#include <QSet>
#include <algorithm>
#include <functional>

namespace larkspan {

namespace {

// Collects the direct calls only: it walks the children of node but does not step into the macros
// named, which is left to the callers. An element of any kind counts if it has a macro attribute,
// and repeated calls collapse in the set.
void collectMacroCalls(const CslNode &node, QSet<QString> &out) {
    if (node.has(QStringLiteral("macro")))
        out.insert(node.attr(QStringLiteral("macro")));
    for (const auto &c : node.children)
        collectMacroCalls(*c, out);
}

// The elements a citation style is written in (what <info> holds is not read).
const QSet<QString> &styleElements() {
    static const QSet<QString> names = {
        QStringLiteral("style"),     QStringLiteral("info"),         QStringLiteral("locale"),   QStringLiteral("terms"),
        QStringLiteral("term"),      QStringLiteral("single"),       QStringLiteral("multiple"), QStringLiteral("date"),
        QStringLiteral("date-part"), QStringLiteral("style-options"), QStringLiteral("macro"),   QStringLiteral("citation"),
        QStringLiteral("bibliography"), QStringLiteral("layout"),    QStringLiteral("sort"),     QStringLiteral("key"),
        QStringLiteral("text"),      QStringLiteral("number"),       QStringLiteral("label"),    QStringLiteral("names"),
        QStringLiteral("name"),      QStringLiteral("name-part"),    QStringLiteral("et-al"),    QStringLiteral("substitute"),
        QStringLiteral("group"),     QStringLiteral("choose"),       QStringLiteral("if"),       QStringLiteral("else-if"),
        QStringLiteral("else")};
    return names;
}

// The first element outside <info> that no citation style has, or null.
const CslNode *unknownElement(const CslNode &node) {
    // What <info> holds must be skipped, not just tolerated: its title and id, which styleName
    // reads, are not in the list and would be refused.
    if (node.name == QLatin1String("info"))
        return nullptr;
    if (!styleElements().contains(node.name))
        return &node;
    // Depth first in document order, so the message names the earliest unknown element.
    for (const auto &c : node.children)
        if (const CslNode *bad = unknownElement(*c))
            return bad;
    return nullptr;
}

// How messages name a style: its title (or id) when the caller has no
// better name.
QString styleName(const CslNode &root, const QString &what) {
    // This literal must stay equal to the default argument of fromXml in the header, or styles
    // loaded without a name would no longer be called by their title.
    if (what != QLatin1String("the style"))
        return what;
    const CslNode *info = root.child(QStringLiteral("info"));
    for (const QString &field : {QStringLiteral("title"), QStringLiteral("id")}) {
        const CslNode *node = info ? info->child(field) : nullptr;
        // A title of nothing but white space becomes empty here, so the loop goes on to the id.
        const QString text = node ? node->text.simplified() : QString();
        if (!text.isEmpty())
            return QStringLiteral("\u201C%1\u201D").arg(text.left(120));
    }
    // Completes a sentence that has already said "The style", as in "The style without a title has
    // no citation layout."
    return QStringLiteral("without a title");
}

} // namespace

CslStyle CslStyle::fromXml(const QByteArray &data, const QString &whatGiven) {
    CslStyle style = parsed(data, whatGiven);
    const QString what = style.m_name;
    style.checkMacrosDefined();
    // The layout must be a direct child of the citation element; one nested deeper does not count.
    if (!style.m_citation || !style.m_citation->child(QStringLiteral("layout")))
        throw InvalidValue(QStringLiteral("The style %1 has no citation layout.").arg(what));
    // A reference list is optional, but one without a layout says nothing to render.
    if (style.m_bibliography && !style.m_bibliography->child(QStringLiteral("layout")))
        throw InvalidValue(QStringLiteral("The style %1 has a bibliography without a layout.").arg(what));
    return style;
}

void CslStyle::checkInstallable(const QByteArray &data, const QString &whatGiven) {
    const CslStyle style = parsed(data, whatGiven);
    const QString what = style.m_name;
    // A chain of exactly maxMacroDepth macros, 40, still passes; 41 is refused. Undefined macros
    // count as 0 in macroDepth(), so this can run before the check that all are defined.
    if (style.macroDepth() > maxMacroDepth)
        throw InvalidValue(QStringLiteral("The style %1 nests its macros more than %2 deep.").arg(what).arg(maxMacroDepth));
    style.checkMacrosDefined();
}

void CslStyle::checkMacrosDefined() const {
    // Every macro called must be there: a misspelt name would drop its part silently.
    QSet<QString> called;
    // Starts at the root, so a call inside a macro that nothing uses must be defined too.
    collectMacroCalls(*m_root, called);
    QStringList missing;
    for (const QString &m : called)
        if (!m_macros.contains(m))
            missing.append(m);
    if (missing.isEmpty())
        return;
    // A QSet has no fixed order; sorting makes the message name the same macro on every run.
    std::sort(missing.begin(), missing.end());
    throw InvalidValue(QStringLiteral("The style %1 calls a macro \u201C%2\u201D that it does not define.").arg(m_name, missing.first().left(60)));
}

// A macro's depth is one more than that of the deepest macro it calls. If a calls b and b calls c,
// which calls none, then c is 1, b is 2 and a is 3, and 3 is returned. A style without macros
// gives 0.
int CslStyle::macroDepth() const {
    // Macros form no cycle here, so a memo of each one's depth is enough.
    QHash<QString, int> depthOf;
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<int(const QString &)> depth = [&](const QString &name) -> int {
        if (const auto it = depthOf.constFind(name); it != depthOf.constEnd())
            return it.value();
        const CslNode *m = m_macros.value(name);
        if (!m)
            return 0;
        QSet<QString> calls;
        collectMacroCalls(*m, calls);
        int deepest = 0;
        for (const QString &c : calls)
            deepest = std::max(deepest, depth(c));
        depthOf.insert(name, deepest + 1);
        return deepest + 1;
    };
    int out = 0;
    for (auto it = m_macros.cbegin(); it != m_macros.cend(); ++it)
        out = std::max(out, depth(it.key()));
    return out;
}

namespace {

// Each text element that calls a macro points at it, so rendering does not
// look the name up at every call.
void resolveMacros(CslNode &node, const QHash<QString, const CslNode *> &macros) {
    // An undefined macro leaves macroRef null; checkMacrosDefined() then refuses the style before
    // either public entry point finishes.
    if (node.kind == CslNode::Kind::Text && node.has(QStringLiteral("macro")))
        node.macroRef = macros.value(node.attr(QStringLiteral("macro")));
    for (const auto &c : node.children)
        resolveMacros(*c, macros);
}

} // namespace

CslStyle CslStyle::parsed(const QByteArray &data, const QString &whatGiven) {
    CslStyle style;
    style.m_root = parseCslXml(data, whatGiven);
    // Comes before styleName, so this message uses the name the caller gave, not a title looked up
    // in some other kind of document.
    if (style.m_root->name != QLatin1String("style"))
        throw InvalidValue(QStringLiteral("The file %1 is not a citation style: its root element is <%2>, not <style>.")
                               .arg(whatGiven, style.m_root->name));
    style.m_name = styleName(*style.m_root, whatGiven);
    const QString &what = style.m_name;
    if (const CslNode *bad = unknownElement(*style.m_root))
        throw InvalidValue(QStringLiteral("The style %1 has an element <%2> that citation styles do not have.").arg(what, bad->name.left(60)));
    // Only direct children of the root are taken. When a macro name, the citation or the
    // bibliography occurs twice, the last one wins.
    for (const auto &c : style.m_root->children) {
        if (c->name == QLatin1String("macro"))
            style.m_macros.insert(c->attr(QStringLiteral("name")), c.get());
        else if (c->name == QLatin1String("citation"))
            style.m_citation = c.get();
        else if (c->name == QLatin1String("bibliography"))
            style.m_bibliography = c.get();
    }
    // A macro that reaches itself would never finish rendering.
    QHash<QString, QSet<QString>> calls;
    for (auto it = style.m_macros.cbegin(); it != style.m_macros.cend(); ++it)
        collectMacroCalls(*it.value(), calls[it.key()]);
    // Follows the calls outward from each macro in turn; meeting the starting name again means a
    // cycle. The seen set ends the walk when the cycle does not include the start: with a calling
    // b, b calling c and c calling b, the walk from a stops at the second b, and the walk from b
    // then throws.
    for (auto it = style.m_macros.cbegin(); it != style.m_macros.cend(); ++it) {
        QSet<QString> seen;
        QList<QString> todo(calls.value(it.key()).cbegin(), calls.value(it.key()).cend());
        while (!todo.isEmpty()) {
            const QString m = todo.takeLast();
            if (m == it.key())
                throw InvalidValue(QStringLiteral("The style %1 has a macro \"%2\" that calls itself.").arg(what, m));
            if (seen.contains(m))
                continue;
            seen.insert(m);
            for (const QString &n : calls.value(m))
                todo.append(n);
        }
    }
    // Needs the complete macro map, since an element may call a macro defined further down.
    resolveMacros(*style.m_root, style.m_macros);
    // Every name element's options under each layout, and those of a names
    // element without one.
    std::function<void(const CslNode &)> readNames = [&](const CslNode &node) {
        for (const auto &c : node.children) {
            if (c->name == QLatin1String("name")) {
                // A name element inside a macro can be reached from either layout, and its
                // inherited options may differ between them, so it gets an entry in both tables.
                if (style.m_citation)
                    style.m_citationNames.insert(c.get(), style.readNameOptions(c.get(), style.m_citation));
                if (style.m_bibliography)
                    style.m_bibliographyNames.insert(c.get(), style.readNameOptions(c.get(), style.m_bibliography));
            }
            readNames(*c);
        }
    };
    // Must follow the loop that sets m_citation and m_bibliography, as a null one gets no entries.
    readNames(*style.m_root);
    if (style.m_citation)
        style.m_citationNames.insert(nullptr, style.readNameOptions(nullptr, style.m_citation));
    if (style.m_bibliography)
        style.m_bibliographyNames.insert(nullptr, style.readNameOptions(nullptr, style.m_bibliography));
    return style;
}

// Works for one pair of name element and layout owner. If the citation sets name-delimiter to ";
// ", a name with its own delimiter "/" gets "/", and one without gets "; ". Under a bibliography
// where neither it nor the style sets name-delimiter, the latter gets the default ", ".
CslNameOptions CslStyle::readNameOptions(const CslNode *nameNode, const CslNode *layoutOwner) const {
    const CslNode &root = *m_root;
    // As the renderer reads an option: the layout's, else the style's.
    const auto opt = [&](const CslNode *section, const QString &key, const QString &def) {
        if (section && section->has(key))
            return section->attr(key);
        if (root.has(key))
            return root.attr(key);
        return def;
    };
    // A name element's own, else inherited; its delimiter and form are
    // inherited under longer names.
    const auto nameOpt = [&](const QString &key, const QString &def = QString()) {
        if (nameNode && nameNode->has(key))
            return nameNode->attr(key);
        // Above the name element only the longer key is asked for; a plain delimiter attribute
        // there is not consulted.
        if (key == QLatin1String("delimiter"))
            return opt(layoutOwner, QStringLiteral("name-delimiter"), def);
        if (key == QLatin1String("form"))
            return opt(layoutOwner, QStringLiteral("name-form"), def);
        return opt(layoutOwner, key, def);
    };
    CslNameOptions o;
    if (nameNode)
        for (const auto &c : nameNode->children) {
            // The parts stay null when absent, and a later part of the same name replaces an
            // earlier one.
            if (c->name != QLatin1String("name-part"))
                continue;
            if (c->attr(QStringLiteral("name")) == QLatin1String("given"))
                o.givenPart = c.get();
            else if (c->attr(QStringLiteral("name")) == QLatin1String("family"))
                o.familyPart = c.get();
        }
    o.form = nameOpt(QStringLiteral("form"), QStringLiteral("long"));
    o.initializeWith = nameOpt(QStringLiteral("initialize-with"));
    // Looks at the same three levels as nameOpt, but a null nameNode always gives false.
    o.hasInitialize = nameNode && (nameNode->has(QStringLiteral("initialize-with")) ||
                                   (layoutOwner && layoutOwner->has(QStringLiteral("initialize-with"))) ||
                                   root.has(QStringLiteral("initialize-with")));
    // Only the exact word "false" turns this off; any other value counts as true.
    o.initialize = nameOpt(QStringLiteral("initialize"), QStringLiteral("true")) != QLatin1String("false");
    // A null section skips the layout, so this option and the next are read from the style element
    // alone.
    o.initializeHyphen = opt(nullptr, QStringLiteral("initialize-with-hyphen"), QStringLiteral("true")) != QLatin1String("false");
    o.demote = opt(nullptr, QStringLiteral("demote-non-dropping-particle"), QStringLiteral("display-and-sort"));
    o.sortSeparator = nameOpt(QStringLiteral("sort-separator"), QStringLiteral(", "));
    o.delimiter = nameOpt(QStringLiteral("delimiter"), QStringLiteral(", "));
    o.sortOrder = nameOpt(QStringLiteral("name-as-sort-order"));
    o.andWord = nameOpt(QStringLiteral("and"));
    // The et-al limits are kept as text, empty when no level sets them, so whoever uses them has
    // to convert them and handle the empty case.
    o.etAlMin = nameOpt(QStringLiteral("et-al-min"));
    o.etAlUseFirst = nameOpt(QStringLiteral("et-al-use-first"));
    o.etAlSubsequentMin = nameOpt(QStringLiteral("et-al-subsequent-min"));
    o.etAlSubsequentUseFirst = nameOpt(QStringLiteral("et-al-subsequent-use-first"));
    o.etAlUseLast = nameOpt(QStringLiteral("et-al-use-last"));
    o.delimiterPrecedesLast = nameOpt(QStringLiteral("delimiter-precedes-last"), QStringLiteral("contextual"));
    o.delimiterPrecedesEtAl = nameOpt(QStringLiteral("delimiter-precedes-et-al"), QStringLiteral("contextual"));
    // Read from the citation even when layoutOwner is the bibliography, so both tables hold the
    // same rule.
    o.givenNameRule = opt(m_citation, QStringLiteral("givenname-disambiguation-rule"), QStringLiteral("by-cite"));
    return o;
}

} // namespace larkspan
