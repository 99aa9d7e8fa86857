#pragma once

#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QTextStream>

namespace larkspan {

// A class of known-differences.txt: its first line, and the rewrites that
// make both sides alike where they differ only by it.
struct KnownClass {
    QString title;
    QList<QPair<QRegularExpression, QString>> rewrites;
    qint64 count = 0;
    bool numberOrder = false; // "Order: numbers in text"
    bool givenNamesOrder = false; // "Order: given names in full"
    bool undatedOrder = false; // "Order: undated last"
    // "Swap: FIRST => SECOND": two neighbouring entries the reference puts
    // the other way round, ours matching FIRST then SECOND.
    QList<QPair<QRegularExpression, QRegularExpression>> swaps;
    // "Cite swap: FIRST => SECOND": the same for two neighbouring cites of
    // one citation.
    QList<QPair<QRegularExpression, QRegularExpression>> citeSwaps;
    // "Move: REGEX": entries matching it stand elsewhere in the reference's
    // list, the other entries of their run in one order.
    QList<QRegularExpression> moves;
    // "Check: names added": the reference's extra names under
    // disambiguate-add-names, as AddedNamesCheck accepts them.
    bool addedNames = false;
    // "Check: cites grouped": the reference's order of cites under collapse,
    // as WholeNamesOrderCheck accepts it.
    bool wholeNamesOrder = false;
    // "Check: cite order": the reference's order of a citation's cites
    // under collapse, as CiteOrderCheck accepts it.
    bool citeOrder = false;
    // "Check: roman pages as numbers": the reference taking roman page
    // ranges for numbers, as RomanPagesCheck shows it.
    bool romanPages = false;
    // "Check: title of a later note": the reference's title in a later note
    // whose author the cite leaves out, as LaterNoteTitleCheck accepts it.
    bool laterNoteTitle = false;
    // "Check: given names": the reference's other given names under
    // by-cite expansion, as AddedNamesCheck::acceptsGivenNames takes them.
    bool givenNames = false;
    // "Check: condition text added": the text of a disambiguate="true"
    // condition in a cite ours tells apart without it, as
    // AddedNamesCheck::acceptsConditionText takes it.
    bool conditionText = false;
    // "Check: substitute after added names": an entry whose names one side
    // replaces by the subsequent-author substitute, after an entry the
    // names-added check took, as AddedNamesCheck::acceptsSubstitute takes it.
    bool substituteAfterAddedNames = false;
    // "Check: editors of a suppressed author": the reference leaving out,
    // with a suppressed author, the names printed before anything else, as
    // SuppressedAuthorEditorsCheck accepts it.
    bool suppressedAuthorEditors = false;
    // "Check: numbers in titles by value": what follows from the reference
    // ordering by the numbers inside titles (the year suffixes), as
    // AsaOrderCheck shows it.
    bool numbersInTitles = false;
};

// The checks AddedNamesCheck runs for a class.
enum class NamesCheck { AddedNames, GivenNames, ConditionText, SubstituteAfterAddedNames };

inline constexpr NamesCheck allNamesChecks[] = {NamesCheck::AddedNames, NamesCheck::GivenNames, NamesCheck::ConditionText,
                                                NamesCheck::SubstituteAfterAddedNames};

// True when the class names that check.
bool asks(const KnownClass &k, NamesCheck check);

// The text with every rewrite of the class applied.
QString rewritten(QString text, const KnownClass &k);

// The classes of a known-differences file. Paragraphs are classes; "#"
// lines are comments; "Same: REGEX => TEXT" lines give a class its
// rewrites, and the other directive lines its checks. A class with
// neither is left out; a line that cannot be read is reported to `err`.
QList<KnownClass> readKnownClasses(const QString &file, QTextStream &err);

// The listed class a difference belongs to: the one whose rewrites alone
// make both sides alike, or, failing one, all of them together (-2);
// -1 when it is ours.
int listedClassOf(const QString &ours, const QString &ref, const QList<KnownClass> &known);

// The listed class whose "Cite swap" explains a citation: the same cites,
// two neighbours the other way round, ours matching FIRST then SECOND; -1
// when none does.
int citesSwappedBy(const QString &ours, const QString &ref, const QList<KnownClass> &known);

} // namespace larkspan
