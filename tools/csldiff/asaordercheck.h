#pragma once

#include "csl/cslengine.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// Tells whether a difference follows from the reference ordering works by a
// number inside a title as a number ("Light and Matter 9" before "... 68"),
// where text sort keys compare as text. The order alone is a listed class of
// its own; what follows from it is not a reordering: the year suffixes go
// by the order of the reference list ("Anon n.d.-a" is the other work on
// each side, in cites and entries alike). No rewrite of one rendering can
// show that, so the check renders the document again with every number of a
// title written as a stand-in that sorts as text as the number does by
// value ("9" as "600000009", "68" as "600000068"), puts the numbers back
// into what the engine prints, and takes a difference only when that
// rendering is the reference's and not ours: what differs is then the
// numbers' order, and nothing else.
// One check serves one document of the run in one format.
class AsaOrderCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    AsaOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations, CslFormat format);

    // The document's citation or entry (as bibliographyEntries gives it) at
    // `index`, rendered with the numbers of titles ordered by value and put
    // back; empty when no title of the document holds a number or the style
    // sorts neither its citations nor its reference list.
    QString citation(qsizetype index);
    QString entry(qsizetype index);

    // `title` with each number of up to eight digits standing alone written
    // as 600000000 + its value, each stand-in noted in `back`.
    static QString numbersByValue(const QString &title, QHash<QString, QString> &back);
    // `text` with the stand-ins of `back` turned into their numbers again.
    static QString numbersBack(const QString &text, const QHash<QString, QString> &back);

private:
    void render();

    QByteArray styleXml;
    QList<QJsonObject> items;
    QList<QList<CslCite>> citations;
    CslFormat format;
    bool rendered = false;
    QStringList probeCitations;
    QStringList probeEntries;
};

} // namespace larkspan
