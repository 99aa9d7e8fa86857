#include "csl/cslstyle.h"

#include "utils/errors.h"

#include <QSet>
#include <algorithm>
#include <functional>

namespace larkspan {

namespace {

void collectMacroCalls(const CslNode &node, QSet<QString> &out) {
    if (node.has(QStringLiteral("macro")))
        out.insert(node.attr(QStringLiteral("macro")));
    for (const auto &c : node.children)
        collectMacroCalls(*c, out);
}

} // namespace

CslStyle CslStyle::fromXml(const QByteArray &data, const QString &what) {
    CslStyle style = parsed(data, what);
    if (!style.m_citation || !style.m_citation->child(QStringLiteral("layout")))
        throw InvalidValue(QStringLiteral("The style %1 has no citation layout.").arg(what));
    // A reference list is optional, but one without a layout says nothing to render.
    if (style.m_bibliography && !style.m_bibliography->child(QStringLiteral("layout")))
        throw InvalidValue(QStringLiteral("The style %1 has a bibliography without a layout.").arg(what));
    return style;
}

void CslStyle::checkInstallable(const QByteArray &data, const QString &what) {
    const CslStyle style = parsed(data, what);
    if (style.macroDepth() > maxMacroDepth)
        throw InvalidValue(QStringLiteral("The style %1 nests its macros more than %2 deep.").arg(what).arg(maxMacroDepth));
}

int CslStyle::macroDepth() const {
    // Macros form no cycle here, so a memo of each one's depth is enough.
    QHash<QString, int> depthOf;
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

CslStyle CslStyle::parsed(const QByteArray &data, const QString &what) {
    CslStyle style;
    style.m_root = parseCslXml(data, what);
    if (style.m_root->name != QLatin1String("style"))
        throw InvalidValue(QStringLiteral("The file %1 is not a citation style: its root element is <%2>, not <style>.")
                               .arg(what, style.m_root->name));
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
    return style;
}

} // namespace larkspan
