/*
 * Reads the list of known differences into KnownClass records and matches pairs of renderings
 * against them. readKnownClasses walks the file line by line: the first line of a paragraph opens
 * a record, and the lines after it set flags or append expressions on the last record.
 * listedClassOf runs both texts through rewritten and compares the results, while citesSwappedBy
 * compares cites by position and tests the pair that changed places. Both can return a position in
 * the list they are given, so an earlier class wins and a position means nothing against another
 * list.
 */
#include "knownclass.h"

#include <QFile>

#include <algorithm>
#include <iterator>

namespace larkspan {

bool asks(const KnownClass &k, NamesCheck check) {
    switch (check) {
    case NamesCheck::AddedNames:
        return k.addedNames;
    case NamesCheck::GivenNames:
        return k.givenNames;
    case NamesCheck::ConditionText:
        return k.conditionText;
    case NamesCheck::SubstituteAfterAddedNames:
        return k.substituteAfterAddedNames;
    }
    // Reached for a value none of the cases name; a new enumerator without a case of its own would
    // land here and read as not asked for.
    return false;
}

QString rewritten(QString text, const KnownClass &k) {
    // The rewrites run in the order listed, each on the text the one before it left. In a
    // replacement, \1 and the like stand for captures, as QString::replace reads them.
    for (const auto &[re, to] : k.rewrites)
        text.replace(re, to);
    return text;
}

QList<KnownClass> readKnownClasses(const QString &file, QTextStream &err) {
    QList<KnownClass> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "csldiff: cannot read the known differences " << file << ": " << f.errorString() << '\n';
        return out;
    }
    // Splits at the first arrow with white space before it. At most one blank after the arrow is
    // dropped and the rest is kept as it stands, so a replacement may be empty or begin with a
    // blank: two blanks and "b" after the arrow give " b".
    static const QRegularExpression same(QStringLiteral("^\\s*Same:\\s*(.*?)\\s+=>\\s?(.*)$"));
    bool open = false;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        // A comment line leaves the paragraph open, so it can stand between a title and its
        // directives; the # must be the very first character of the line.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.trimmed().isEmpty()) {
            open = false;
            continue;
        }
        // The first line becomes the title whatever it says, even if it reads like a directive.
        // The code below relies on this step: out.last() exists whenever open is true.
        if (!open) {
            out.append(KnownClass{});
            out.last().title = line.trimmed();
            open = true;
            continue;
        }
        // The lines that name a check of the class's own.
        static const std::pair<QLatin1String, bool KnownClass::*> checks[] = {
            {QLatin1String("Order: numbers in text"), &KnownClass::numberOrder},
            {QLatin1String("Order: given names in full"), &KnownClass::givenNamesOrder},
            {QLatin1String("Order: undated last"), &KnownClass::undatedOrder},
            {QLatin1String("Check: names added"), &KnownClass::addedNames},
            {QLatin1String("Check: cites grouped"), &KnownClass::wholeNamesOrder},
            {QLatin1String("Check: cite order"), &KnownClass::citeOrder},
            {QLatin1String("Check: roman pages as numbers"), &KnownClass::romanPages},
            {QLatin1String("Check: title of a later note"), &KnownClass::laterNoteTitle},
            {QLatin1String("Check: given names"), &KnownClass::givenNames},
            {QLatin1String("Check: condition text added"), &KnownClass::conditionText},
            {QLatin1String("Check: substitute after added names"), &KnownClass::substituteAfterAddedNames},
            {QLatin1String("Check: editors of a suppressed author"), &KnownClass::suppressedAuthorEditors},
            {QLatin1String("Check: numbers in titles by value"), &KnownClass::numbersInTitles}};
        const auto check = std::find_if(std::begin(checks), std::end(checks), [&](const auto &c) { return line.trimmed() == c.first; });
        if (check != std::end(checks)) {
            out.last().*(check->second) = true;
            continue;
        }
        static const QRegularExpression move(QStringLiteral("^\\s*Move:\\s*(.*?)\\s*$"));
        if (const auto w = move.match(line); w.hasMatch()) {
            const QRegularExpression moved(w.captured(1));
            if (moved.isValid())
                out.last().moves.append(moved);
            else
                err << "csldiff: " << file << ": the move of \"" << out.last().title << "\" is not a valid expression\n";
            continue;
        }
        static const QRegularExpression swap(QStringLiteral("^\\s*(Cite swap|Swap):\\s*(.*?)\\s+=>\\s+(.*?)\\s*$"));
        if (const auto w = swap.match(line); w.hasMatch()) {
            const QRegularExpression first(w.captured(2)), second(w.captured(3));
            // The pair is kept only when both halves compile; otherwise the class goes on without
            // it, and is dropped at the end if it has nothing else.
            if (first.isValid() && second.isValid())
                (w.captured(1) == QLatin1String("Swap") ? out.last().swaps : out.last().citeSwaps).append({first, second});
            else
                err << "csldiff: " << file << ": the swap of \"" << out.last().title << "\" is not a valid expression\n";
            continue;
        }
        const auto m = same.match(line);
        if (!m.hasMatch())
            continue;
        QRegularExpression re(m.captured(1));
        if (!re.isValid()) {
            err << "csldiff: " << file << ": the rewrite of \"" << out.last().title << "\" is not a valid expression: " << re.errorString()
                << '\n';
            continue;
        }
        out.last().rewrites.append({re, m.captured(2)});
    }
    // A flag or list added to KnownClass must be tested here too, or a class that has nothing else
    // is dropped although its line was read. Removing also moves later classes down, so positions
    // count only the classes kept.
    out.erase(std::remove_if(out.begin(), out.end(), [](const KnownClass &k) { return k.rewrites.isEmpty() && !k.numberOrder && !k.givenNamesOrder && !k.undatedOrder && k.swaps.isEmpty() && k.citeSwaps.isEmpty() && k.moves.isEmpty() && !k.addedNames && !k.wholeNamesOrder && !k.citeOrder && !k.romanPages && !k.laterNoteTitle &&
                                                       !k.givenNames && !k.conditionText && !k.substituteAfterAddedNames &&
                                                       !k.suppressedAuthorEditors && !k.numbersInTitles; }),
              out.end());
    return out;
}

// The listed class a difference belongs to: the one whose rewrites alone
// make both sides alike, or, failing one, all of them together (-2);
// -1 when it is ours.
int listedClassOf(const QString &ours, const QString &ref, const QList<KnownClass> &known) {
    for (qsizetype i = 0; i < known.size(); ++i)
        if (rewritten(ours, known[i]) == rewritten(ref, known[i]))
            return int(i);
    // All of them together, again while that changes either side: one
    // class's rewrite may make the text another's applies to ("Anon,
    // forthcomingb" reads "forthcoming" only after the year suffix is gone).
    QString a = ours, b = ref;
    // Three passes at most, so rewrites that keep changing the text cannot loop without end.
    for (int pass = 0; pass < 3; ++pass) {
        const QString wasA = a, wasB = b;
        for (const KnownClass &k : known)
            a = rewritten(a, k), b = rewritten(b, k);
        if (a == b || (a == wasA && b == wasB))
            break;
    }
    return a == b && !known.isEmpty() ? -2 : -1;
}

// The listed class whose "Cite swap" explains a citation: the same cites,
// two neighbours the other way round, ours matching FIRST then SECOND; -1
// when none does.
int citesSwappedBy(const QString &ours, const QString &ref, const QList<KnownClass> &known) {
    const auto cites = [](QString c) {
        if (c.startsWith(QLatin1Char('(')) && c.endsWith(QLatin1Char(')')))
            c = c.mid(1, c.size() - 2);
        return c.split(QStringLiteral("; "));
    };
    const QStringList a = cites(ours), b = cites(ref);
    if (a.size() != b.size())
        return -1;
    QList<qsizetype> differ;
    for (qsizetype k = 0; k < a.size(); ++k)
        if (a.at(k) != b.at(k))
            differ.append(k);
    // For "(A; B; C)" against "(B; A; C)" the differing positions are 0 and 1, which passes; 0 and
    // 2 would not be neighbours.
    if (differ.size() != 2 || differ.at(1) != differ.at(0) + 1)
        return -1;
    const qsizetype k = differ.at(0);
    if (a.at(k) != b.at(k + 1) || a.at(k + 1) != b.at(k))
        return -1;
    for (qsizetype c = 0; c < known.size(); ++c)
        for (const auto &[first, second] : known.at(c).citeSwaps)
            if (first.match(a.at(k)).hasMatch() && second.match(a.at(k + 1)).hasMatch())
                return int(c);
    return -1;
}

} // namespace larkspan
