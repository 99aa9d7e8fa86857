/*
 * Renders a citation again with the non-author names taken out of the works whose author it
 * suppresses, and judges a difference by that probe. accepts gets the probe from citation,
 * requires it to match ref, has namesLeftOut find the one span by which ours is longer, and last
 * checks that the span stands where a cite begins. citation stores each probe and the removed
 * words by citation index, and accepts reads those words only after calling it.
 */
#include "suppressedauthoreditorscheck.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace larkspan {

namespace {

// A list of names: an array of objects, each a person or a literal name.
bool isNameList(const QJsonValue &v) {
    if (!v.isArray() || v.toArray().isEmpty())
        return false;
    const QJsonArray list = v.toArray();
    // One element without a family or literal part disqualifies the whole array, so arrays of
    // other things stay in the work.
    return std::all_of(list.begin(), list.end(), [](const QJsonValue &n) {
        const QJsonObject name = n.toObject();
        return n.isObject() && (name.contains(QStringLiteral("family")) || name.contains(QStringLiteral("literal")));
    });
}

} // namespace

SuppressedAuthorEditorsCheck::SuppressedAuthorEditorsCheck(const QByteArray &styleXml, const QList<QJsonObject> &items,
                                                           const QList<QList<CslCite>> &citations, CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {
    for (qsizetype i = 0; i < items.size(); ++i)
        itemAt.insert(items.at(i).value(QStringLiteral("id")).toString(), i);
}

QString SuppressedAuthorEditorsCheck::citation(qsizetype index) {
    if (const auto it = probes.constFind(index); it != probes.constEnd())
        return it.value();
    // The entry is made before anything is computed, so an empty result is remembered too and not
    // worked out again.
    QString &probe = probes[index];
    if (index < 0 || index >= citations.size())
        return probe;
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    // Each citation strips its own copy, because another may suppress different works and need
    // these names in place.
    QList<QJsonObject> stripped = items;
    QSet<QString> &words = removedWords[index];
    for (const CslCite &c : citations.at(index)) {
        if (!c.suppressAuthor || !itemAt.contains(c.id))
            continue;
        QJsonObject &work = stripped[itemAt.value(c.id)];
        // keys() returns a list of its own, so removing a key below does not disturb the loop.
        for (const QString &key : work.keys()) {
            if (key == QLatin1String("author") || !isNameList(work.value(key)))
                continue;
            for (const QJsonValue &n : work.value(key).toArray())
                for (const char *part : {"family", "literal"})
                    for (auto m = letters.globalMatch(n.toObject().value(QLatin1String(part)).toString()); m.hasNext();)
                        words.insert(m.next().captured());
            work.remove(key);
        }
    }
    if (words.isEmpty())
        return probe;
    CslEngine engine(styleXml);
    engine.setItems(stripped);
    QList<int> indexes;
    // The whole document is added although one citation is rendered, since in CSL note positions
    // and disambiguation can depend on the other citations.
    for (qsizetype i = 0; i < citations.size(); ++i)
        indexes.append(engine.addCitation(citations.at(i), int(i) + 1));
    probe = engine.renderCitation(indexes.at(index), format);
    return probe;
}

bool SuppressedAuthorEditorsCheck::accepts(qsizetype index, const QString &ours, const QString &ref,
                                           const std::function<QString(const QString &)> &alike) {
    const QString probe = citation(index);
    if (probe.isEmpty() || probe == ours)
        return false;
    if ((alike ? alike(probe) : probe) != (alike ? alike(ref) : ref))
        return false;
    qsizetype at = 0;
    if (!namesLeftOut(ours, probe, removedWords.value(index), &at))
        return false;
    // The names are the first the cite prints: at the start of the
    // citation or after its opening marks, a cite's prefix or the delimiter
    // before the cite.
    const QString before = ours.left(at);
    static const QRegularExpression marksOnly(QStringLiteral("^[^\\p{L}\\p{N}]*$"), QRegularExpression::UseUnicodePropertiesOption);
    if (marksOnly.match(before).hasMatch() || before.endsWith(QLatin1String("; ")))
        return true;
    // A probe that is not empty means citation() found index in range, so at() holds here.
    const QList<CslCite> &cites = citations.at(index);
    return std::any_of(cites.cbegin(), cites.cend(), [&](const CslCite &c) { return c.suppressAuthor && !c.prefix.isEmpty() && before.endsWith(c.prefix); });
}

bool SuppressedAuthorEditorsCheck::namesLeftOut(const QString &ours, const QString &probe, const QSet<QString> &words, qsizetype *at) {
    if (ours.size() <= probe.size())
        return false;
    qsizetype front = 0;
    while (front < probe.size() && ours.at(front) == probe.at(front))
        ++front;
    qsizetype back = 0;
    // The bound keeps the two runs from sharing a character of probe: with ours "aa" and probe
    // "a", front is 1 and back must stay 0 for the sum to equal the probe's length.
    while (back < probe.size() - front && ours.at(ours.size() - 1 - back) == probe.at(probe.size() - 1 - back))
        ++back;
    // All of the probe is ours', around one span of ours.
    if (front + back != probe.size())
        return false;
    static const QRegularExpression letters(QStringLiteral("\\p{L}+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString span = ours.mid(front, ours.size() - front - back);
    if (at)
        *at = front;
    // Words compare whole and with case, so "Doe" among the words does not match "Does" in the
    // span.
    for (auto m = letters.globalMatch(span); m.hasNext();)
        if (words.contains(m.next().captured()))
            return true;
    return false;
}

} // namespace larkspan
