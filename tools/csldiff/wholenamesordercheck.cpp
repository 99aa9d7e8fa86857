/*
 * Decides whether two printings of one citation differ only by an order that a sort on whole name
 * lists explains. acceptsCitation weighs the two texts first, and the first call that gets past
 * that builds three engines over the whole document: one on the given style, one on the
 * whole-names variant and one on that variant with full given names. They are kept for later
 * calls. Each cite carries its position in a suffix mark through the engine's sorting and
 * collapsing, so a rendering can be read back as positions and compared with the reference.
 */
#include "wholenamesordercheck.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTextStream>

#include <exception>

#include <algorithm>

namespace larkspan {

namespace {

// A cite's mark: characters of the private use area, no punctuation to any
// rule of the engine, around the cite's position in its citation.
const QChar markOpen(0xE10A);
const QChar markClose(0xE10B);

QString withoutMarks(QString text) {
    static const QRegularExpression mark(QStringLiteral("\\x{E10A}\\d+\\x{E10B}"));
    return text.remove(mark);
}

// An array holding at least one object counts as names, whatever its key: "author": [{"family":
// "Doe"}] does, while "issued": {"date-parts": [[1977]]} does not, its value being an object.
bool hasNames(const QJsonObject &item) {
    for (auto v = item.constBegin(); v != item.constEnd(); ++v)
        if (v->isArray())
            for (const QJsonValue &n : v->toArray())
                if (n.isObject())
                    return true;
    return false;
}

} // namespace

// One engine holding the document's citations, every cite marked.
struct WholeNamesOrderCheck::Rendered {
    explicit Rendered(const QByteArray &xml) : engine(xml) {}
    CslEngine engine;
    // Entry i is what addCitation returned for the document's citation i; renderCitation must be
    // given this value, not i.
    QList<int> indexes;
};

WholeNamesOrderCheck::WholeNamesOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                               CslFormat format)
    : styleXml(styleXml), variantXml(wholeNamesStyle(styleXml)), items(items), citations(citations),
      format(format) {
    for (const QJsonObject &item : items)
        if (!hasNames(item))
            nameless.insert(item.value(QStringLiteral("id")).toString());
}

WholeNamesOrderCheck::~WholeNamesOrderCheck() = default;

QByteArray WholeNamesOrderCheck::wholeNamesStyle(const QByteArray &styleXml) {
    QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression citation(QStringLiteral("<citation\\b([^>]*)>"));
    const QRegularExpressionMatch open = citation.match(xml);
    if (!open.hasMatch())
        return {};
    static const QRegularExpression collapses(QStringLiteral("\\bcollapse=\"year|\\bcite-group-delimiter="));
    if (!collapses.match(open.captured(1)).hasMatch())
        return {};
    const qsizetype sortAt = xml.indexOf(QLatin1String("<sort"), open.capturedEnd());
    const qsizetype layoutAt = xml.indexOf(QLatin1String("<layout"), open.capturedEnd());
    const qsizetype sortEnd = xml.indexOf(QLatin1String("</sort>"), sortAt);
    // A layout found before the sort means that the sort lies beyond the citation's own layout, as
    // in a bibliography, and must not be rewritten.
    if (sortAt < 0 || sortEnd < 0 || (layoutAt >= 0 && layoutAt < sortAt))
        return {};
    QString sort = xml.mid(sortAt, sortEnd - sortAt);
    static const QRegularExpression limits(QStringLiteral("\\s+names-(?:min|use-first|use-last)=\"[^\"]*\""));
    // The old limits go first, because a key given the same attribute twice would no longer be
    // well-formed XML.
    sort.remove(limits);
    sort.replace(QLatin1String("<key "), QLatin1String("<key names-min=\"10000\" names-use-first=\"10000\" "));
    xml.replace(sortAt, sortEnd - sortAt, sort);
    return xml.toUtf8();
}

QByteArray WholeNamesOrderCheck::fullNamesStyle(const QByteArray &styleXml) {
    QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression initialized(QStringLiteral("\\s+initialize(?:-with)?=\"[^\"]*\""));
    xml.remove(initialized);
    static const QRegularExpression shortName(QStringLiteral("(<name\\b[^>]*\\bform=\")short\""));
    xml.replace(shortName, QStringLiteral("\\1long\""));
    return xml.toUtf8();
}

QStringList WholeNamesOrderCheck::citesOf(const QString &citation) {
    QString c = citation;
    if (c.startsWith(QLatin1Char('(')) && c.endsWith(QLatin1Char(')')))
        c = c.mid(1, c.size() - 2);
    // "&#38; " is an ampersand of the HTML, not the layout's delimiter.
    static const QRegularExpression delimiter(QStringLiteral("(?<!&#38); "));
    // "(Doe 1977; Roe 1980)" gives "Doe 1977" and "Roe 1980"; text without the delimiter comes
    // back as a single entry.
    return c.split(delimiter);
}

std::unique_ptr<WholeNamesOrderCheck::Rendered> WholeNamesOrderCheck::render(const QByteArray &xml) {
    auto r = std::make_unique<Rendered>(xml);
    r->engine.setItems(items);
    for (qsizetype i = 0; i < citations.size(); ++i) {
        QList<CslCite> cites = citations.at(i);
        // The mark holds the position in the citation as given, before the engine sorts it. cites
        // is a copy, so the member keeps its plain suffixes.
        for (qsizetype k = 0; k < cites.size(); ++k)
            cites[k].suffix += markOpen + QString::number(k) + markClose;
        r->indexes.append(r->engine.addCitation(cites, int(i) + 1));
    }
    return r;
}

// A collapsed piece can carry several marks: with three cites, a first piece printing cites 0 and
// 2 and a second printing cite 1 give [[0, 2], [1]].
QList<QList<int>> WholeNamesOrderCheck::marked(Rendered &r, int index) {
    static const QRegularExpression mark(QStringLiteral("\\x{E10A}(\\d+)\\x{E10B}"));
    QList<QList<int>> out;
    QSet<int> seen;
    for (const QString &cite : citesOf(r.engine.renderCitation(r.indexes.at(index), format))) {
        QList<int> positions;
        for (auto it = mark.globalMatch(cite); it.hasNext();)
            positions.append(it.next().captured(1).toInt());
        if (positions.isEmpty())
            return {};
        for (const int p : positions)
            seen.insert(p);
        out.append(positions);
    }
    // Distinct positions are counted, so a cite whose mark vanished from the rendering makes the
    // whole answer empty rather than shifting the others.
    if (seen.size() != citations.at(index).size())
        return {};
    return out;
}

bool WholeNamesOrderCheck::acceptsCitation(int index, const QString &ours, const QString &ref) {
    if (variantXml.isEmpty() || index < 0 || index >= citations.size() || ours == ref)
        return false;
    const QStringList a = citesOf(ours), b = citesOf(ref);
    QStringList sortedA = a, sortedB = b;
    std::sort(sortedA.begin(), sortedA.end());
    std::sort(sortedB.begin(), sortedB.end());
    // Sorted copies are compared, so repeated cites must occur equally often on both sides; a and
    // b keep their printed order for later.
    if (sortedA != sortedB)
        return false;
    if (!tried) {
        // Set before the attempt, so that a style that throws is tried and reported once, not
        // again for every citation.
        tried = true;
        try {
            ourRendering = render(styleXml);
            variantRendering = render(variantXml);
            fullNamesRendering = render(fullNamesStyle(variantXml));
        } catch (const std::exception &e) {
            // A style the engine refuses has no differences of this kind.
            QTextStream(stderr) << "csldiff: the cite order check cannot render the style: " << e.what() << '\n';
            // The throw may come after an earlier rendering succeeded; dropping all three makes
            // every later call stop at the null test below.
            ourRendering.reset();
            variantRendering.reset();
            fullNamesRendering.reset();
        }
    }
    if (!ourRendering || !variantRendering)
        return false;
    // The marks must leave our rendering as it was, or they tell nothing.
    if (withoutMarks(ourRendering->engine.renderCitation(ourRendering->indexes.at(index), format)) != ours)
        return false;
    const QList<QList<int>> ourCites = marked(*ourRendering, index);
    // Entry k of ourCites has to describe the text a[k], which holds only if both splits gave the
    // same number of pieces.
    if (ourCites.size() != a.size())
        return false;
    // Either order is enough: the variant is tried first, and the one with full given names only
    // if that fails.
    for (Rendered *r : {variantRendering.get(), fullNamesRendering.get()}) {
        const QList<QList<int>> order = r ? marked(*r, index) : QList<QList<int>>();
        if (order.size() != a.size())
            continue;
        // The cites of works without names, moved beside the first of them.
        QList<QList<int>> moved;
        bool placed = false;
        for (const QList<int> &c : order) {
            if (!namelessCite(index, c)) {
                moved.append(c);
            } else if (!placed) {
                placed = true;
                // The first nameless cite pulls in all the others in their relative order, and
                // later ones are then skipped: title A, Doe, title B becomes title A, title B,
                // Doe.
                for (const QList<int> &d : order)
                    if (namelessCite(index, d))
                        moved.append(d);
            }
        }
        if (sameCites(moved, ourCites, a, b))
            return true;
    }
    return false;
}

bool WholeNamesOrderCheck::namelessCite(int index, const QList<int> &positions) const {
    const QList<CslCite> &cites = citations.at(index);
    // A collapsed piece counts as nameless only if every work in it is.
    return std::all_of(positions.cbegin(), positions.cend(), [&](int p) { return nameless.contains(cites.at(p).id); });
}

bool WholeNamesOrderCheck::sameCites(const QList<QList<int>> &order, const QList<QList<int>> &ourCites, const QStringList &a, const QStringList &b) {
    // The reference's cites, each read as ours prints the same works.
    if (order.size() != b.size())
        return false;
    for (qsizetype k = 0; k < order.size(); ++k) {
        // Groups match only with the same positions in the same sequence. With ourCites [[0],
        // [1]], a "Doe 1977", "Roe 1980" and order [[1], [0]], b must read "Roe 1980", "Doe 1977".
        const qsizetype at = ourCites.indexOf(order.at(k));
        if (at < 0 || a.at(at) != b.at(k))
            return false;
    }
    return true;
}

} // namespace larkspan
