#include "addednamescheck.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

#include <vector>

namespace larkspan {

QStringList diffTokens(const QString &text) {
    static const QRegularExpression token(QStringLiteral("<[^>]*>|\\p{L}+|\\p{N}+|\\s+|."), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (auto it = token.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    return out;
}

namespace {

// What may come or go around added names: the et-al term, "and" (word or
// symbol), "and others", and the delimiters and spaces between names.
bool isGlue(const QString &t) {
    static const QSet<QString> glue{QStringLiteral("et"), QStringLiteral("al"), QStringLiteral("and"), QStringLiteral("others"),
                                    QStringLiteral("&"),  QStringLiteral(","),  QStringLiteral("."),   QStringLiteral("-"),
                                    QStringLiteral("’"),  QStringLiteral("'")};
    return glue.contains(t) || t.trimmed().isEmpty();
}

} // namespace

AddedNamesCheck::AddedNamesCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                                 CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {
    // Only a style that adds names to tell cites apart has this class.
    static const QRegularExpression addsNames(QStringLiteral("<citation\\b[^>]*\\bdisambiguate-add-names=\"true\""));
    styleAddsNames = addsNames.match(QString::fromUtf8(styleXml)).hasMatch();
    for (qsizetype i = 0; i < items.size(); ++i)
        itemAt.insert(items.at(i).value(QStringLiteral("id")).toString(), i);
}

AddedNamesCheck::~AddedNamesCheck() = default;

QSet<QString> AddedNamesCheck::nameWords(const QJsonObject &item) {
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> out;
    const auto add = [&](const QString &text, bool initials) {
        for (auto it = letters.globalMatch(text); it.hasNext();) {
            const QString word = it.next().captured();
            out.insert(word);
            if (initials)
                out.insert(word.left(1));
        }
    };
    for (auto v = item.constBegin(); v != item.constEnd(); ++v) {
        if (!v->isArray())
            continue;
        for (const QJsonValue &n : v->toArray()) {
            if (!n.isObject())
                continue;
            const QJsonObject name = n.toObject();
            const QString given = name.value(QStringLiteral("given")).toString();
            const QString family = name.value(QStringLiteral("family")).toString();
            add(given, true);
            for (const char *part : {"family", "literal", "non-dropping-particle", "dropping-particle", "suffix"})
                add(name.value(QLatin1String(part)).toString(), false);
            // Names in scripts written without spaces print as one word
            // ("山田太郎").
            out.insert(family + given);
            out.insert(given + family);
        }
    }
    return out;
}

bool AddedNamesCheck::namesInsertedOnly(const QString &ours, const QString &ref, const QSet<QString> &words) {
    const QStringList a = diffTokens(ours), b = diffTokens(ref);
    const qsizetype n = a.size(), m = b.size();
    // reach[i][j]: bit 1, ours' first i tokens become the reference's first
    // j with only glue changed; bit 2, the same with a name inserted.
    std::vector<unsigned char> reach(size_t((n + 1) * (m + 1)), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> unsigned char & { return reach[size_t(i * (m + 1) + j)]; };
    at(0, 0) = 1;
    for (qsizetype i = 0; i <= n; ++i)
        for (qsizetype j = 0; j <= m; ++j) {
            const unsigned char here = at(i, j);
            if (here == 0)
                continue;
            if (i < n && j < m && a.at(i) == b.at(j))
                at(i + 1, j + 1) |= here;
            if (i < n && isGlue(a.at(i)))
                at(i + 1, j) |= here;
            if (j < m) {
                if (isGlue(b.at(j)))
                    at(i, j + 1) |= here;
                else if (b.at(j).at(0).isLetter() && words.contains(b.at(j)))
                    at(i, j + 1) |= 2;
            }
        }
    return (at(n, m) & 2) != 0;
}

void AddedNamesCheck::renderProbes() {
    probed = true;
    // A second engine with the same citations, then one cite of each cited
    // work alone (no locator, affixes or suppressed author) at a first and at
    // a later position: what cites of the same set of works render to, as
    // disambiguation depends only on that set.
    CslEngine engine(styleXml);
    engine.setItems(items);
    QStringList cited;
    QSet<QString> seen;
    int note = 0;
    for (const QList<CslCite> &cites : citations) {
        engine.addCitation(cites, ++note);
        for (const CslCite &c : cites)
            if (itemAt.contains(c.id) && !seen.contains(c.id)) {
                seen.insert(c.id);
                cited.append(c.id);
            }
    }
    for (const CslPosition position : {CslPosition::First, CslPosition::Subsequent}) {
        QHash<QString, QStringList> worksOf;
        for (const QString &id : cited) {
            CslCite probe;
            probe.id = id;
            probe.forcedPosition = int(position);
            worksOf[engine.renderCitation(engine.addCitation({probe}, ++note), format)].append(id);
        }
        for (const QStringList &ids : std::as_const(worksOf))
            if (ids.size() > 1)
                for (const QString &id : ids)
                    ambiguous.insert(id);
    }
    for (const QString &id : cited) {
        const QStringList entry = engine.bibliographyEntries(format, {id});
        if (!entry.isEmpty())
            entryWorks[entry.first()].append(id);
    }
}

bool AddedNamesCheck::uniqueCites(const QStringList &ids) {
    if (!probed)
        renderProbes();
    for (const QString &id : ids)
        if (ambiguous.contains(id))
            return false;
    return true;
}

bool AddedNamesCheck::acceptsCitation(const QString &ours, const QString &ref, const QStringList &ids) {
    QList<QSet<QString>> words;
    QSet<QString> all;
    for (const QString &id : ids) {
        if (!itemAt.contains(id))
            return false;
        words.append(nameWords(items.at(itemAt.value(id))));
        all.unite(words.last());
    }
    if (!styleAddsNames || ids.isEmpty() || !namesInsertedOnly(ours, ref, all))
        return false;
    // Cite by cite where both sides split into one part per cite: each part
    // that differs needs the names of a work of the citation, and every work
    // whose names could explain it must have a cite of its own (the style may
    // have put the cites in another order). Otherwise every work cited must.
    const QStringList a = ours.split(QStringLiteral("; ")), b = ref.split(QStringLiteral("; "));
    if (a.size() != ids.size() || b.size() != ids.size())
        return uniqueCites(ids);
    for (qsizetype k = 0; k < a.size(); ++k) {
        if (a.at(k) == b.at(k))
            continue;
        QStringList explaining;
        for (qsizetype w = 0; w < ids.size(); ++w)
            if (namesInsertedOnly(a.at(k), b.at(k), words.at(w)))
                explaining.append(ids.at(w));
        if (explaining.isEmpty() || !uniqueCites(explaining))
            return false;
    }
    return true;
}

bool AddedNamesCheck::acceptsEntry(const QString &engineEntry, const QString &ours, const QString &ref) {
    if (!styleAddsNames)
        return false;
    // The names of every work first, which spares the probes most entries.
    if (allWords.isEmpty())
        for (const QJsonObject &item : std::as_const(items))
            allWords.unite(nameWords(item));
    if (!namesInsertedOnly(ours, ref, allWords))
        return false;
    if (!probed)
        renderProbes();
    const QStringList ids = entryWorks.value(engineEntry);
    // An entry two works share cannot say whose names were added.
    if (ids.size() != 1)
        return false;
    return namesInsertedOnly(ours, ref, nameWords(items.at(itemAt.value(ids.first())))) && uniqueCites(ids);
}

} // namespace larkspan
