#include "entryorder.h"

#include <QList>
#include <QPair>

#include <algorithm>

namespace larkspan {

namespace {

// An entry as the order check reads it: no markup, quotes or brackets, one
// case.
QString orderText(const QString &entry) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString t = entry;
    t.remove(tag);
    t.removeIf([](QChar c) { return QStringLiteral("\"'“”‘’«»,()[]").contains(c); });
    return t.toCaseFolded();
}

// Compares text as text, or with each run of digits by its value.
int compareText(const QString &a, const QString &b, bool byValue) {
    if (!byValue)
        return a.compare(b);
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const QString x = a.mid(i, ei - i), y = b.mid(j, ej - j);
            const QString px = x.rightJustified(std::max(x.size(), y.size()), QLatin1Char('0'));
            const QString py = y.rightJustified(std::max(x.size(), y.size()), QLatin1Char('0'));
            if (const int c = px.compare(py))
                return c;
            i = ei, j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i, ++j;
    }
    return (i < a.size()) - (j < b.size());
}

// The initials of given names written out: "Jean-Paul" J.-P., "María
// José" M.J.
QString initialsOfWords(const QString &full) {
    QString out;
    bool start = true;
    for (const QChar c : full) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('-')) {
            if (c == QLatin1Char('-'))
                out += c;
            start = true;
        } else if (start) {
            out += c;
            out += QLatin1Char('.');
            start = false;
        }
    }
    return out;
}

// True when the reference's entry differs from ours only by given names it
// writes out where ours gives their initials ("Smith, Jane" for "Smith, J.",
// "María José Garcia" for "M.J. Garcia").
bool fullGivenNamesOnly(const QString &ours, const QString &ref) {
    static const QRegularExpression initials(QStringLiteral("\\G\\p{Lu}\\.(?:[ -]?\\p{Lu}\\.)*"));
    static const QRegularExpression word(QStringLiteral("\\G[ -]?\\p{Lu}\\p{Ll}+"));
    qsizetype i = 0, j = 0;
    bool expanded = false;
    while (i < ours.size() && j < ref.size()) {
        if (ours.at(i) == ref.at(j)) {
            ++i, ++j;
            continue;
        }
        while (i > 0 && j > 0 && ours.at(i - 1).isLetter() && ours.at(i - 1) == ref.at(j - 1))
            --i, --j;
        const QRegularExpressionMatch a = initials.match(ours, i);
        if (!a.hasMatch() || ref.at(j) == QLatin1Char(' ') || ref.at(j) == QLatin1Char('-'))
            return false;
        QString want = a.captured();
        want.remove(QLatin1Char(' '));
        // The longest run of written-out names whose initials these are.
        QList<qsizetype> ends;
        for (qsizetype at = j;;) {
            const QRegularExpressionMatch w = word.match(ref, at);
            if (!w.hasMatch())
                break;
            at = w.capturedEnd();
            ends.append(at);
        }
        qsizetype to = -1;
        for (qsizetype k = ends.size() - 1; k >= 0 && to < 0; --k)
            if (initialsOfWords(ref.mid(j, ends.at(k) - j)) == want)
                to = ends.at(k);
        if (to < 0)
            return false;
        // An initial's period also ends the names ("Smith, J. (1965)"):
        // written out, the name keeps that period after it ("Smith, Jane.").
        if (a.captured().endsWith(QLatin1Char('.')) && to < ref.size() && ref.at(to) == QLatin1Char('.') &&
            (a.capturedEnd() >= ours.size() || ours.at(a.capturedEnd()) != QLatin1Char('.')))
            ++to;
        i = a.capturedEnd();
        j = to;
        expanded = true;
    }
    return expanded && i == ours.size() && j == ref.size();
}

} // namespace


// Both lists with each subsequent-author-substitute ("———.") written out as
// the names of the entry that printed them, so that two works of one author
// that the lists order differently read the same on both sides. The names
// are what that entry prints on both sides alike up to the last mark the
// dashes are followed by ("Nguyen, Van Anh" of "Nguyen, Van Anh, ‘A History
// of the River 17’" and "... 7’" before "———, ‘"). The lists stay as they
// are unless the same positions open with dashes on both sides: where the
// substitute itself differs, that is a difference to count.
std::pair<QStringList, QStringList> substitutesWrittenOut(const QStringList &ours, const QStringList &ref) {
    static const QRegularExpression dashes(QStringLiteral("^(?:—{2,}|–{2,}|-{3,})(?=[.,:;]? )"));
    if (ours.size() != ref.size())
        return {ours, ref};
    for (qsizetype i = 0; i < ours.size(); ++i)
        if (dashes.match(ours.at(i)).hasMatch() != dashes.match(ref.at(i)).hasMatch())
            return {ours, ref};
    QStringList a = ours, b = ref;
    qsizetype head = -1; // the last entry that printed its names
    for (qsizetype i = 0; i < ours.size(); ++i) {
        const QRegularExpressionMatch x = dashes.match(ours.at(i)), y = dashes.match(ref.at(i));
        if (!x.hasMatch()) {
            head = i;
            continue;
        }
        if (head < 0)
            continue;
        const QString &h = ours.at(head);
        qsizetype same = 0;
        while (same < h.size() && same < ref.at(head).size() && h.at(same) == ref.at(head).at(same))
            ++same;
        const auto writtenOut = [&](QString &entry, const QRegularExpressionMatch &m) {
            const QString mark = entry.mid(m.capturedEnd(), 1) + QLatin1Char(' ');
            const qsizetype end = same > 0 ? h.lastIndexOf(mark, same - 1) : -1;
            if (end > 0)
                entry = h.left(end) + entry.mid(m.capturedEnd());
        };
        writtenOut(a[i], x);
        writtenOut(b[i], y);
    }
    return {a, b};
}

// An entry of a work without a date, or with a date given as text.
const QRegularExpression &undatedEntry() {
    static const QRegularExpression undated(QStringLiteral("\\bn\\.d\\.|\\bno date\\b|\\bforthcoming\\b"));
    return undated;
}

// Under NumbersInText, `keyOf` may give the text our entry at an index is
// ordered by (the entry without names added to tell cites apart), and
// `namesAddedTo` may take a reference's entry as ours at an index with
// names inserted.
QSet<qsizetype> entriesReordered(const QStringList &ours, const QStringList &ref, ReorderedBy by,
                                 const std::function<QString(const QString &)> &listedRewrites,
                                 const QRegularExpression &moving,
                                 const std::function<QString(qsizetype)> &keyOf,
                                 const std::function<bool(qsizetype, const QString &, const QString &)> &namesAddedTo) {
    const bool byGivenNames = by == ReorderedBy::GivenNamesInFull;
    const qsizetype n = std::min(ours.size(), ref.size());
    const auto holdsFor = [&](qsizetype a, qsizetype b) {
        // Compared as every listed class rewrites them, so that an entry
        // that also differs by another listed class still matches.
        QStringList x = ours.mid(a, b - a + 1), y = ref.mid(a, b - a + 1);
        for (QString &e : x)
            e = listedRewrites(e);
        for (QString &e : y)
            e = listedRewrites(e);
        // Each of the reference's entries matched with one of ours.
        bool expanded = false;
        QList<bool> used(x.size(), false);
        QList<qsizetype> match; // for each of the reference's entries, ours
        for (const QString &r : y) {
            qsizetype at = x.indexOf(r);
            while (at >= 0 && used.at(at))
                at = x.indexOf(r, at + 1);
            if (at < 0 && byGivenNames)
                for (qsizetype k = 0; k < x.size() && at < 0; ++k)
                    if (!used.at(k) && fullGivenNamesOnly(x.at(k), r))
                        at = k, expanded = true;
            if (at < 0 && by == ReorderedBy::NumbersInText && namesAddedTo)
                for (qsizetype k = 0; k < x.size() && at < 0; ++k)
                    if (!used.at(k) && namesAddedTo(a + k, x.at(k), r))
                        at = k;
            if (at < 0)
                return false;
            used[at] = true;
            match.append(at);
        }
        if (byGivenNames) {
            // Only the entries whose names the reference wrote out may stand
            // elsewhere: without them both sides are the same list.
            QStringList restOurs, restRef;
            for (const QString &r : y)
                if (x.contains(r))
                    restRef.append(r);
            for (const QString &o : x)
                if (y.contains(o))
                    restOurs.append(o);
            if (!expanded)
                return false;
            // Undated works may stand elsewhere besides, as that class has it.
            const auto dated = [](QStringList list) {
                list.removeIf([](const QString &e) { return undatedEntry().match(e).hasMatch(); });
                return list;
            };
            return restOurs == restRef || dated(restOurs) == dated(restRef);
        }
        if (by == ReorderedBy::UndatedLast || by == ReorderedBy::Moved) {
            const QRegularExpression &undated = by == ReorderedBy::Moved ? moving : undatedEntry();
            QStringList restOurs, restRef;
            bool moved = false;
            for (const QString &o : x)
                if (!undated.match(o).hasMatch())
                    restOurs.append(o);
                else
                    moved = true;
            for (const QString &r : y)
                if (!undated.match(r).hasMatch())
                    restRef.append(r);
            return moved && restOurs == restRef;
        }
        // The reference's entries by ours they match, each by what it is
        // ordered by: its text as it is, or without the year the names are
        // followed by ("Anon (1995) Birds ... 5"), where the entries sort by
        // names and then title. A key given by `keyOf` is the names and the
        // title: neither the et-al term nor the punctuation between them
        // orders anything; the words stay apart.
        static const QRegularExpression yearAfterNames(QStringLiteral("^([^()]+) \\(\\d{4}[a-z]?\\) "));
        const auto ordered = [&](bool withoutYear) {
            const auto keyText = [&](qsizetype k) {
                QString key = keyOf ? keyOf(a + k) : x.at(k);
                if (withoutYear)
                    key.replace(yearAfterNames, QStringLiteral("\\1 "));
                if (!keyOf)
                    return orderText(key);
                static const QRegularExpression etAl(QStringLiteral("\\bet al\\.|<[^>]*>"));
                key.remove(etAl);
                for (QChar &c : key)
                    if (!c.isLetterOrNumber())
                        c = QLatin1Char(' ');
                return key.simplified().toCaseFolded();
            };
            bool textOrder = true;
            for (qsizetype k = 0; k + 1 < x.size(); ++k) {
                const QString o1 = keyText(k), o2 = keyText(k + 1);
                const QString r1 = keyText(match.at(k)), r2 = keyText(match.at(k + 1));
                if (compareText(o1, o2, false) > 0 || compareText(r1, r2, true) > 0)
                    return false;
                textOrder = textOrder && compareText(r1, r2, false) <= 0;
            }
            return !textOrder;
        };
        return b > a && (ordered(false) || ordered(true));
    };
    // The runs of differing positions; a shift may span a few entries that
    // happen to agree (where two moves cancel), so up to ten runs up to a dozen
    // entries apart are tried as one.
    QList<QPair<qsizetype, qsizetype>> runs;
    for (qsizetype a = 0; a < n;) {
        if (ours.at(a) == ref.at(a)) {
            ++a;
            continue;
        }
        qsizetype b = a;
        while (b + 1 < n && ours.at(b + 1) != ref.at(b + 1))
            ++b;
        runs.append({a, b});
        a = b + 1;
    }
    QSet<qsizetype> out;
    for (qsizetype i = 0; i < runs.size();) {
        qsizetype last = i;
        while (last + 1 < runs.size() && last + 1 < i + 10 && runs.at(last + 1).first - runs.at(last).second <= 12)
            ++last;
        qsizetype took = -1;
        qsizetype from = runs.at(i).first;
        for (qsizetype j = last; j >= i && took < 0; --j)
            if (holdsFor(from, runs.at(j).second))
                took = j;
        // The first entries of the run may differ for another reason: the
        // rest of it may still be one move.
        for (qsizetype start = runs.at(i).first + 1; took < 0 && start < runs.at(i).second; ++start)
            for (qsizetype j = last; j >= i && took < 0; --j)
                if (holdsFor(start, runs.at(j).second))
                    took = j, from = start;
        if (took < 0) {
            ++i;
            continue;
        }
        for (qsizetype k = from; k <= runs.at(took).second; ++k)
            if (ours.at(k) != ref.at(k))
                out.insert(k);
        i = took + 1;
    }
    return out;
}

} // namespace larkspan
