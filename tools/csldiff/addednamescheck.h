#pragma once

#include "csl/cslengine.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace larkspan {

// A citation's parts between the cites' delimiter "; ", the semicolon that
// ends an HTML entity ("&#62; [accessed ...") being none.
QStringList citeParts(const QString &text);

// The tokens csldiff reads a difference in: tags, runs of letters or digits,
// runs of spaces, any other character alone.
QStringList diffTokens(const QString &text);

// Tells whether a difference is the reference's extra names under
// disambiguate-add-names: it shows more of a work's names than its cite
// needs to be told apart, how many depending on which work was cited first.
// A text rewrite dropping those names could also hide a fault of ours (too
// few names to tell two works apart), so a difference is taken only when
//  (1) the reference's text is ours with names of the cited works' own
//      creators inserted, nothing else changing but the et-al term, "and"
//      and the delimiters around them (namesInsertedOnly), and
//  (2) our engine's cite of every work concerned is its own: no other work
//      of the document renders the same, first or later.
// One check serves one document of the run in one format.
class AddedNamesCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    AddedNamesCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                    CslFormat format);
    ~AddedNamesCheck();
    AddedNamesCheck(const AddedNamesCheck &) = delete;
    AddedNamesCheck &operator=(const AddedNamesCheck &) = delete;

    // A citation's difference, `ids` the works it cites.
    bool acceptsCitation(const QString &ours, const QString &ref, const QStringList &ids);
    // A bibliography entry's difference; `engineEntry` is our entry as the
    // engine gave it, which finds its work.
    bool acceptsEntry(const QString &engineEntry, const QString &ours, const QString &ref);

    // The words a work's creators are printed with, in their own case (a
    // lower-case "a" or "p" beside a year or a label is no initial): every
    // family, given, particle, suffix and literal word of every name
    // variable, and the initials of the given names.
    static QSet<QString> nameWords(const QJsonObject &item);
    // Check (1): `ref` is `ours` with at least one of `words` inserted, and
    // otherwise only the et-al term, "and" and delimiters inserted or
    // removed.
    static bool namesInsertedOnly(const QString &ours, const QString &ref, const QSet<QString> &words);

    // A citation's difference that is the reference's other choice of given
    // names under by-cite given-name expansion: the reference shows names of
    // the cited works' creators with other given names (initials where ours
    // has them in full, none, or the other way round), and may insert names
    // as namesInsertedOnly allows. Taken only when
    //  (1) without the given names of the works' creators both texts are the
    //      same, or the reference's is ours with names inserted,
    //  (2) each given name ours shows in a cite that differs tells its
    //      person from another of the document with the same family name:
    //      in full, one with the same initials (under a style that shows
    //      initials first); as initials, one with other initials or none (so
    //      that no expansion of ours nothing called for is taken), and
    //  (3) our cite of every work concerned is its own, as for
    //      acceptsCitation; where the style keeps its cites in the
    //      citation's order, a cite's part of the text is that cite's alone.
    bool acceptsGivenNames(const QString &ours, const QString &ref, const QStringList &ids);

    // An entry's difference where one side prints the style's
    // subsequent-author substitute and the other the names it stands for
    // ("---. Title" and "Smith, John, and Min-jun Lee. Title"), the rest the
    // same: the names the other side printed in the entry before decide it,
    // so it is taken only after an entry the names-added check took.
    bool acceptsSubstitute(const QString &ours, const QString &ref);
    // An entry's difference where ours prints the substitute (the entry
    // before has the same names as ours) and the reference the names with
    // names added to tell cites apart: the reference's entry is our entry of
    // the work alone with names of the work inserted, and our cite of the
    // work is its own. `compared` gives an entry of the engine as the run
    // compares entries.
    bool acceptsOwnNamesSubstituted(const QString &ours, const QString &ref, const std::function<QString(const QString &)> &compared);

    // Our entry as the engine gave it, with the names of its work as the
    // style prints them when no names are added to tell cites apart, and no
    // labels of names: what the entry is ordered by. The entry itself where
    // that cannot be told.
    QString plainEntryOf(const QString &engineEntry);

    // A citation's difference that is the text of a disambiguate="true"
    // condition the reference prints in a cite ours tells apart without it
    // (by given names, say): in each cite that differs, the reference's text
    // is ours with words of the work's title inserted (with their quotes or
    // italics and a delimiter), given names aside as for acceptsGivenNames
    // under a style that expands them (a cite may differ by them alone), our
    // cite shows the work's names, and our cite of the work is its own.
    // Only for styles that keep their cites in the citation's order. A part
    // may differ by names added alone (as acceptsCitation takes them) beside
    // one with the condition's text. Given `citation`, the index of the
    // citation among those of the check, a cite of it that suppresses its
    // author may show no names: the condition being the work's, its text is
    // taken there when our cite of the work with its author shown, in the
    // same place, prints the title no more often than ours without it.
    bool acceptsConditionText(const QString &ours, const QString &ref, const QStringList &ids, qsizetype citation = -1);
    // `ref` is `ours` with words of the work's titles inserted, and their
    // quotes, italics and delimiters.
    static bool titleInsertedOnly(const QString &ours, const QString &ref, const QJsonObject &item);

    // A given name as a cite shows it: before the family name `family`, in
    // full (level 2) or as initials (level 1).
    struct ShownGiven {
        QString family;
        QString given; // the person's given name, as the work has it
        int level = 0;
    };
    // `text` without the given names (initials or in full) of the creators
    // of `works` before their family names; `shown` receives those left out.
    static QString withoutGivenNames(const QString &text, const QList<QJsonObject> &works, QList<ShownGiven> *shown = nullptr);

private:
    bool uniqueCites(const QStringList &ids);
    // Whether our rendering of the citation with the author of its cite
    // `cite` shown differs from `part`, our part of that cite, and prints
    // the words of the work's title as often.
    bool authorShownAlike(qsizetype citation, qsizetype cite, const QString &part, const QJsonObject &item);
    void renderProbes();
    bool givenNamesCalledFor(const QList<ShownGiven> &shown);

    QByteArray styleXml;
    QList<QJsonObject> items;
    QList<QList<CslCite>> citations;
    CslFormat format;
    QHash<QString, qsizetype> itemAt;
    QSet<QString> allWords; // of every work, for a first look at entries
    bool styleAddsNames = false;
    bool styleExpandsByCite = false; // disambiguate-add-givenname under by-cite
    bool citesSorted = true;         // the citation sorts its cites
    bool styleHasCondition = false;  // a disambiguate="true" condition
    bool styleInitializes = false;   // given names shown as initials first
    QString substitute;              // the bibliography's subsequent-author substitute
    bool probed = false;
    QSet<QString> ambiguous;              // works whose cite another work shares
    QHash<QString, QStringList> entryWorks; // our entry text => its works
    QStringList cited;                      // the works the citations cite, first cited first
    QHash<QString, QString> plainEntries;   // work => its entry with no names added
};

} // namespace larkspan
