#include "citeordercheck.h"
#include "wholenamesordercheck.h"

#include <QCollator>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <exception>

namespace larkspan {

namespace {

// The most cites a citation may have for its orders to be tried: every
// order of them is looked at.
constexpr int maxCites = 6;

const QCollator &keyCollator() {
    // As the engine compares sort keys.
    static const QCollator collator = [] {
        QCollator c(QLocale(QStringLiteral("en_US")));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

// One key of two cites: below 0 when `a` goes first; empty keys last in
// either direction.
int compareKey(const QString &a, const QString &b, bool descending) {
    if (a.isEmpty() || b.isEmpty())
        return int(a.isEmpty()) - int(b.isEmpty());
    const int c = keyCollator().compare(a, b);
    return descending ? -c : c;
}

// The reference's own comparison of the names it groups by: punctuation
// ignored, numbers by value.
const QCollator &namesCollator() {
    static const QCollator collator = [] {
        QCollator c(QLocale(QStringLiteral("en_US")));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(true);
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

// The names the reference groups by: no names (a title or a term in their
// place) after any names, in either direction.
int compareNames(const CslCiteOrder &a, const CslCiteOrder &b, bool descending) {
    if (!a.printsNames || !b.printsNames)
        return int(!a.printsNames) - int(!b.printsNames);
    if (a.names == b.names)
        return 0;
    const int c = namesCollator().compare(a.names, b.names);
    return descending ? -c : c;
}

bool sameNames(const CslCiteOrder &a, const CslCiteOrder &b) {
    return a.printsNames == b.printsNames && (!a.printsNames || a.names == b.names);
}

// Whether `order` is sorted by `less`, each cite against the next; cites
// `less` finds equal may stand either way.
template <typename Compare>
bool sortedBy(const QList<int> &order, Compare cmp) {
    for (qsizetype k = 0; k + 1 < order.size(); ++k)
        if (cmp(order.at(k), order.at(k + 1)) > 0)
            return false;
    return true;
}

// The citation's element without its sort, and with the reference's
// default cite-group delimiter where it collapses without one, so that the
// engine renders cites in the order given and groups neighbours as a sorted
// citation does.
QByteArray withoutCitationSort(const QByteArray &styleXml) {
    QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression citation(QStringLiteral("<citation\\b[^>]*>"));
    const QRegularExpressionMatch open = citation.match(xml);
    if (!open.hasMatch())
        return styleXml;
    const qsizetype end = xml.indexOf(QStringLiteral("</citation>"), open.capturedEnd());
    const qsizetype sortAt = xml.indexOf(QStringLiteral("<sort"), open.capturedEnd());
    if (sortAt >= 0 && (end < 0 || sortAt < end)) {
        const qsizetype sortEnd = xml.indexOf(QStringLiteral("</sort>"), sortAt);
        if (sortEnd >= 0)
            xml.remove(sortAt, sortEnd + 7 - sortAt);
    }
    QString tag = open.captured();
    if (tag.contains(QStringLiteral(" collapse=")) && !tag.contains(QStringLiteral("cite-group-delimiter="))) {
        tag.insert(qsizetype(9), QStringLiteral(" cite-group-delimiter=\", \""));
        xml.replace(open.capturedStart(), open.capturedLength(), tag);
    }
    return xml.toUtf8();
}

// The style with the citation's sort keys showing names as the citation's
// et-al attributes cut them: the keys the reference makes of names that
// come through cs:substitute, which its keys' names-min and names-use-first
// do not reach.
QByteArray withoutKeyNameLimits(const QByteArray &styleXml) {
    QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression citation(QStringLiteral("<citation\\b[^>]*>"));
    const QRegularExpressionMatch open = citation.match(xml);
    if (!open.hasMatch())
        return styleXml;
    const qsizetype sortAt = xml.indexOf(QStringLiteral("<sort"), open.capturedEnd());
    const qsizetype sortEnd = sortAt < 0 ? -1 : xml.indexOf(QStringLiteral("</sort>"), sortAt);
    if (sortEnd < 0)
        return styleXml;
    QString sort = xml.mid(sortAt, sortEnd - sortAt);
    static const QRegularExpression limits(QStringLiteral("\\s+names-(?:min|use-first|use-last)=\"[^\"]*\""));
    sort.remove(limits);
    xml.replace(sortAt, sortEnd - sortAt, sort);
    return xml.toUtf8();
}

} // namespace

CiteOrderCheck::CiteOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                               CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {
    for (qsizetype i = 0; i < items.size(); ++i)
        itemAt.insert(items.at(i).value(QStringLiteral("id")).toString(), i);
    const QString xml = QString::fromUtf8(styleXml);
    static const QRegularExpression layout(QStringLiteral("<citation\\b[^>]*>.*?<layout\\b[^>]*\\bdelimiter=\"([^\"]*)\""),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression group(QStringLiteral("<citation\\b[^>]*\\bcite-group-delimiter=\"([^\"]*)\""));
    layoutDelimiter = layout.match(xml).captured(1);
    const QRegularExpressionMatch g = group.match(xml);
    groupDelimiter = g.hasMatch() ? g.captured(1) : QStringLiteral(", ");
}

CiteOrderCheck::~CiteOrderCheck() = default;

QList<QList<int>> CiteOrderCheck::referenceOrders(const QList<CslCiteOrder> &cites) {
    QList<QList<int>> out;
    const int n = int(cites.size());
    if (n < 2 || n > maxCites || cites.first().keys.isEmpty())
        return out;
    const qsizetype keyCount = cites.first().keys.size();
    for (const CslCiteOrder &c : cites)
        if (c.keys.size() != keyCount)
            return out;
    const QList<bool> &descending = cites.first().descending;
    // First placed: by names, then by every key, the names in the first
    // key's direction.
    const auto byNamesThenKeys = [&](int a, int b) {
        if (const int c = compareNames(cites.at(a), cites.at(b), descending.first()))
            return c;
        for (qsizetype k = 0; k < keyCount; ++k)
            if (const int c = compareKey(cites.at(a).keys.at(k), cites.at(b).keys.at(k), descending.at(k)))
                return c;
        return 0;
    };
    // Placed again: by the keys alone, each but the first in the direction
    // of the key before it.
    const auto byShiftedKeys = [&](int a, int b) {
        for (qsizetype k = 0; k < keyCount; ++k)
            if (const int c = compareKey(cites.at(a).keys.at(k), cites.at(b).keys.at(k), descending.at(std::max<qsizetype>(k - 1, 0))))
                return c;
        return 0;
    };
    QList<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    do {
        if (sortedBy(order, byNamesThenKeys)) {
            // Each run of the same names keyed by its first cite's first
            // key, its cites by their places in the first sort.
            QList<QString> group(n);
            QList<int> place(n);
            for (int i = 0; i < n; ++i) {
                const int cite = order.at(i);
                const bool opens = i == 0 || !sameNames(cites.at(order.at(i - 1)), cites.at(cite));
                // A run without a first key is keyed by the text the
                // reference makes of a missing value.
                const QString &first = cites.at(cite).keys.first();
                group[cite] = !opens ? group.at(order.at(i - 1)) : first.isEmpty() ? QStringLiteral("null") : first;
                place[cite] = i;
            }
            QList<int> regrouped = order;
            std::sort(regrouped.begin(), regrouped.end(), [&](int a, int b) {
                int c = keyCollator().compare(group.at(a), group.at(b));
                if (c == 0)
                    c = place.at(a) - place.at(b);
                return descending.first() ? c > 0 : c < 0;
            });
            if (!out.contains(regrouped))
                out.append(regrouped);
        }
        if (sortedBy(order, byShiftedKeys) && !out.contains(order))
            out.append(order);
    } while (std::next_permutation(order.begin(), order.end()));
    return out;
}

void CiteOrderCheck::prepare() {
    prepared = true;
    try {
        keysEngine = std::make_unique<CslEngine>(styleXml);
        orderEngine = std::make_unique<CslEngine>(withoutCitationSort(styleXml));
        if (keysEngine->isNoteStyle()) {
            keysEngine.reset();
            orderEngine.reset();
            return;
        }
        // The keys the reference makes of names that gained given names to
        // tell cites apart ("Smith, J. R." before "Smith, John" where the key
        // prints family names only).
        fullNamesEngine = std::make_unique<CslEngine>(WholeNamesOrderCheck::fullNamesStyle(styleXml));
        unlimitedEngine = std::make_unique<CslEngine>(withoutKeyNameLimits(styleXml));
        for (CslEngine *e : {keysEngine.get(), orderEngine.get(), fullNamesEngine.get(), unlimitedEngine.get()}) {
            e->setItems(items);
            for (qsizetype i = 0; i < citations.size(); ++i)
                e->addCitation(citations.at(i), int(i) + 1);
        }
    } catch (const std::exception &e) {
        QTextStream(stderr) << "csldiff: the cite order check cannot render the style: " << e.what() << '\n';
        keysEngine.reset();
        orderEngine.reset();
        fullNamesEngine.reset();
        unlimitedEngine.reset();
    }
}

bool CiteOrderCheck::acceptsCitation(qsizetype index, const QString &ref,
                                     const std::function<bool(const QString &, const QString &)> &alike) {
    if (index < 0 || index >= citations.size())
        return false;
    const QList<CslCite> &cites = citations.at(index);
    if (cites.size() < 2 || cites.size() > maxCites)
        return false;
    if (!prepared)
        prepare();
    if (!keysEngine)
        return false;
    QList<CslCiteOrder> keys;
    // The reference groups by the names a cite prints in a later position
    // (its cites' et-al-subsequent attributes applied), whatever the
    // cite's own; its keys may hold the given names disambiguation added
    // (as if in full), and names that come through cs:substitute it keys as
    // the citation's et-al attributes cut them, its keys' names-min and
    // names-use-first aside (listed classes of their own).
    QList<CslCiteOrder> laterNames, fullNames, substituted;
    for (const CslCite &c : cites) {
        if (!keysEngine->hasItem(c.id))
            return false;
        keys.append(keysEngine->citeOrder(c));
        CslCite later = c;
        later.position = CslPosition::Subsequent;
        laterNames.append(keys.last());
        const CslCiteOrder l = keysEngine->citeOrder(later);
        laterNames.last().names = l.names;
        laterNames.last().printsNames = l.printsNames;
        fullNames.append(keys.last());
        fullNames.last().keys = fullNamesEngine->citeOrder(c).keys;
        substituted.append(keys.last());
        if (!items.at(itemAt.value(c.id)).contains(QStringLiteral("author")))
            substituted.last().keys = unlimitedEngine->citeOrder(c).keys;
    }
    // The reference keys a work without a date, or with a date given as
    // text, as nothing where the key prints the no-date term or that text
    // (a listed class of its own): its orders are tried that way too.
    const CslLocale &locale = keysEngine->locale();
    const QStringList noDate{locale.term(QStringLiteral("no date")), locale.term(QStringLiteral("no date"), QStringLiteral("short"))};
    const auto undatedOf = [&](QList<CslCiteOrder> undatedKeys) {
        for (qsizetype c = 0; c < cites.size(); ++c) {
            const QJsonObject issued = items.at(itemAt.value(cites.at(c).id)).value(QStringLiteral("issued")).toObject();
            const QJsonArray parts = issued.value(QStringLiteral("date-parts")).toArray();
            if (!parts.isEmpty() && !parts.first().toArray().isEmpty())
                continue;
            QStringList undated = noDate;
            undated << issued.value(QStringLiteral("literal")).toString() << issued.value(QStringLiteral("raw")).toString();
            undated.removeAll(QString());
            for (QString &k : undatedKeys[c].keys) {
                QString bare = k;
                bare.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
                if (undated.contains(bare.trimmed(), Qt::CaseInsensitive))
                    k.clear();
            }
        }
        return undatedKeys;
    };
    // The reference keys a year without the suffix disambiguation gave it
    // ("1992" for "1992a", a listed class of its own), so that a work of the
    // year without a suffix ties with one that has it.
    const auto unsuffixedOf = [](QList<CslCiteOrder> bareKeys) {
        static const QRegularExpression suffix(QStringLiteral("(?<=\\d{4})[a-z]{1,2}\\b"));
        for (CslCiteOrder &c : bareKeys)
            for (QString &k : c.keys)
                k.remove(suffix);
        return bareKeys;
    };
    QList<QList<int>> orders;
    for (const QList<CslCiteOrder> &keyed : {keys, laterNames, fullNames, substituted})
        for (const QList<CslCiteOrder> &dated : {keyed, undatedOf(keyed)})
            for (const QList<CslCiteOrder> &tried : {dated, unsuffixedOf(dated)})
                for (const QList<int> &o : referenceOrders(tried))
                    if (!orders.contains(o))
                        orders.append(o);
    // Each cite keeps the position it has where the citation stands: first,
    // later, or ibid where it opens the citation after one citing its work
    // alone.
    QSet<QString> citedBefore;
    for (qsizetype i = 0; i < index; ++i)
        for (const CslCite &c : citations.at(i))
            citedBefore.insert(c.id);
    const QList<CslCite> *before = index > 0 && citations.at(index - 1).size() == 1 ? &citations.at(index - 1) : nullptr;
    const auto positioned = [&](const QList<int> &order) {
        QList<CslCite> placed;
        for (const int i : order) {
            CslCite c = cites.at(i);
            c.forcedPosition = int(citedBefore.contains(c.id) ? CslPosition::Subsequent : CslPosition::First);
            if (placed.isEmpty() && before && before->first().id == c.id) {
                const QString was = before->first().locator.trimmed(), is = c.locator.trimmed();
                if (was.isEmpty())
                    c.forcedPosition = int(is.isEmpty() ? CslPosition::Ibid : CslPosition::IbidWithLocator);
                else if (is == was && c.label == before->first().label)
                    c.forcedPosition = int(CslPosition::Ibid);
                else if (!is.isEmpty())
                    c.forcedPosition = int(CslPosition::IbidWithLocator);
            }
            placed.append(c);
        }
        return placed;
    };
    for (const QList<int> &order : std::as_const(orders)) {
        const QList<CslCite> placed = positioned(order);
        // Added after every citation of the document, as one more note: the
        // works are all cited already, so nothing of their disambiguation
        // changes; each cite keeps its position.
        const auto render = [&](const QList<CslCite> &some) {
            return orderEngine->renderCitation(orderEngine->addCitation(some, int(citations.size()) + ++extraNotes), format);
        };
        const QString whole = render(placed);
        if (alike(whole, ref))
            return true;
        // The reference joins a cite that prints no names to the cite
        // before it with the cite-group delimiter (a listed class of its
        // own): where the layout's delimiter stands before such a cite.
        QList<qsizetype> joins;
        for (qsizetype k = 1; k < placed.size() && !layoutDelimiter.isEmpty(); ++k) {
            if (keys.at(order.at(k)).printsNames)
                continue;
            const QString before = render(placed.mid(0, k)), upTo = render(placed.mid(0, k + 1));
            qsizetype p = 0;
            while (p < before.size() && p < upTo.size() && before.at(p) == upTo.at(p))
                ++p;
            if (QStringView(upTo).mid(p).startsWith(layoutDelimiter) && QStringView(whole).mid(p).startsWith(layoutDelimiter) &&
                QStringView(whole).left(p) == QStringView(upTo).left(p))
                joins.append(p);
        }
        for (qsizetype mask = 1; joins.size() <= 4 && mask < (qsizetype(1) << joins.size()); ++mask) {
            QString joined = whole;
            for (qsizetype j = joins.size() - 1; j >= 0; --j)
                if (mask & (qsizetype(1) << j))
                    joined.replace(joins.at(j), layoutDelimiter.size(), groupDelimiter);
            if (alike(joined, ref))
                return true;
        }
    }
    return false;
}

} // namespace larkspan
