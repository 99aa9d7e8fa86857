#pragma once

#include "standinrendering.h"

namespace larkspan {

// Tells whether a difference is the reference taking a page range in roman
// numerals ("xii-xiv") for a number under is-numeric. No rewrite of one
// rendering can show that (the style prints other variables on the other
// branch), so the check renders the document again with each roman page
// range written in digits of its own ("700010012-800010014"), puts the
// numerals back into what the engine prints, and takes a difference only when
// that rendering is the reference's and not ours: what differs is then the
// numerals' being numbers, and nothing else.
// citation() and entry() are empty when no work of the document has a roman
// page range or the style has no is-numeric test of the page.
class RomanPagesCheck : public StandInRendering {
public:
    using StandInRendering::StandInRendering;

    // `page` with each roman numeral of a page given in roman numerals alone
    // (joined by hyphens, dashes, commas or ampersands) written as the
    // number 100000000 * (7, 8 or 9 by its place) + 10000 * `tag` + its
    // value (`tag` below 10000), each stand-in noted in `back`; `page`
    // unchanged otherwise.
    static QString inDigits(const QString &page, int tag, QHash<QString, QString> &back);
    // `text` with the stand-ins of `back` turned into their numerals again.
    static QString numeralsBack(const QString &text, const QHash<QString, QString> &back);
    // The value of a roman numeral in lower or upper case, 0 when it is
    // none.
    static int romanValue(const QString &numeral);

protected:
    std::optional<QList<QJsonObject>> withStandIns(QHash<QString, QString> &back) const override;
    const QRegularExpression &standInPattern() const override;
    QString probes() const override;
};

} // namespace larkspan
