#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace larkspan {

// The positions of entries that differ only in where the two lists put
// them, or by given names in full, as a listed class explains. Each run of
// differing positions holds the same entries on both sides (the same but for
// given names in full, for that class), and each side is in the order its
// class explains: for numbers, ours in the order of their text and the
// reference's in the order of their text with numbers by value (and not of
// their text alone); for given names, both in the same order but for the
// entries whose names the reference wrote out; for undated works, the same
// entries on both sides, in the same order but for those that print the
// no-date term or a date given as text (or match `moving`, when moved).
enum class ReorderedBy { NumbersInText, GivenNamesInFull, UndatedLast, Moved };

// Both lists with each subsequent-author-substitute ("———.") written out as
// the names of the entry that printed them, so that two works of one author
// that the lists order differently read the same on both sides. The names
// are what that entry prints on both sides alike up to the last mark the
// dashes are followed by ("Nguyen, Van Anh" of "Nguyen, Van Anh, ‘A History
// of the River 17’" and "... 7’" before "———, ‘"). The lists stay as they
// are unless the same positions open with dashes on both sides: where the
// substitute itself differs, that is a difference to count.
std::pair<QStringList, QStringList> substitutesWrittenOut(const QStringList &ours, const QStringList &ref);

// An entry of a work without a date, or with a date given as text.
const QRegularExpression &undatedEntry();

// Under NumbersInText, `keyOf` may give the text our entry at an index is
// ordered by (the entry without names added to tell cites apart), and
// `namesAddedTo` may take a reference's entry as ours at an index with
// names inserted.
QSet<qsizetype> entriesReordered(const QStringList &ours, const QStringList &ref, ReorderedBy by,
                                 const std::function<QString(const QString &)> &listedRewrites,
                                 const QRegularExpression &moving = QRegularExpression(),
                                 const std::function<QString(qsizetype)> &keyOf = {},
                                 const std::function<bool(qsizetype, const QString &, const QString &)> &namesAddedTo = {});

} // namespace larkspan
