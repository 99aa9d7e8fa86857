#pragma once

#include "standinrendering.h"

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
// citation() and entry() are empty when no title of the document holds a
// number or the style sorts neither its citations nor its reference list.
class AsaOrderCheck : public StandInRendering {
public:
    using StandInRendering::StandInRendering;

    // `title` with each number of up to eight digits standing alone written
    // as 600000000 + its value, each stand-in noted in `back`.
    static QString numbersByValue(const QString &title, QHash<QString, QString> &back);
    // `text` with the stand-ins of `back` turned into their numbers again.
    static QString numbersBack(const QString &text, const QHash<QString, QString> &back);

protected:
    std::optional<QList<QJsonObject>> withStandIns(QHash<QString, QString> &back) const override;
    const QRegularExpression &standInPattern() const override;
    QString probes() const override;
};

} // namespace larkspan
