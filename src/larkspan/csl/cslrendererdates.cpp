#include "csl/cslrenderer.h"

#include "csl/csltextcase.h"
#include "utils/errors.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QVarLengthArray>
#include <algorithm>
#include <functional>
#include <list>

namespace larkspan {
inline namespace csl {

QString CslRenderer::monthText(const DatePoint &p, const CslNode &part) {
    static const QString longForm = QStringLiteral("long");
    const QString &form = part.has(QStringLiteral("form")) ? part.attr(QStringLiteral("form")) : longForm;
    if (p.season != 0) {
        if (p.season < 0)
            return QString();
        return loc().term(QStringLiteral("season-%1").arg(p.season, 2, 10, QLatin1Char('0')));
    }
    if (p.month == 0)
        return QString();
    if (form == QLatin1String("numeric"))
        return QString::number(p.month);
    if (form == QLatin1String("numeric-leading-zeros"))
        return QStringLiteral("%1").arg(p.month, 2, 10, QLatin1Char('0'));
    QString t = loc().term(QStringLiteral("month-%1").arg(p.month, 2, 10, QLatin1Char('0')),
                           form == QLatin1String("short") ? QStringLiteral("short") : QStringLiteral("long"));
    if (part.attr(QStringLiteral("strip-periods")) == QLatin1String("true"))
        t = stripPeriods(t);
    return t;
}

QString CslRenderer::partText(const DatePoint &p, const CslNode &part) {
    // Read in place: the style's texts are shared by every rendering thread.
    const QString &name = part.attr(QStringLiteral("name"));
    const QString &form = part.attr(QStringLiteral("form"));
    if (name == QLatin1String("year")) {
        if (!p.hasYear)
            return QString();
        int y = p.year;
        QString s;
        if (form == QLatin1String("short"))
            s = QStringLiteral("%1").arg(std::abs(y) % 100, 2, 10, QLatin1Char('0'));
        else
            s = QString::number(std::abs(y));
        if (y < 0)
            s += QLatin1Char(' ') + loc().term(QStringLiteral("bc"));
        else if (y > 0 && y < 1000)
            s += QLatin1Char(' ') + loc().term(QStringLiteral("ad"));
        // The suffix follows the first year any date prints: an undated
        // work's year of access takes it.
        if (implicitYearSuffix && !renderedYearSuffix)
            stateReads |= ReadSuffix;
        if (implicitYearSuffix && !renderedYearSuffix && !st.yearSuffix.isEmpty()) {
            s += st.yearSuffix;
            renderedYearSuffix = true;
        }
        return s;
    }
    if (name == QLatin1String("month"))
        return monthText(p, part);
    if (name == QLatin1String("day")) {
        if (p.day == 0 || p.month == 0)
            return QString();
        if (form == QLatin1String("numeric-leading-zeros"))
            return QStringLiteral("%1").arg(p.day, 2, 10, QLatin1Char('0'));
        if (form == QLatin1String("ordinal")) {
            if (loc().limitDayOrdinalsToDay1 && p.day != 1)
                return QString::number(p.day);
            return loc().ordinal(p.day, loc().termGender(QStringLiteral("month-%1").arg(p.month, 2, 10, QLatin1Char('0'))));
        }
        return QString::number(p.day);
    }
    return QString();
}

CslRich CslRenderer::renderPart(const QString &t, const CslNode &part, bool withPrefix, bool withSuffix) {
    if (t.isEmpty())
        return CslRich();
    CslRich r = decorate(CslRich::leaf(t), part, false);
    if (withPrefix)
        r.prefix = part.attr(QStringLiteral("prefix"));
    if (withSuffix)
        r.suffix = part.attr(QStringLiteral("suffix"));
    return r;
}

CslRich CslRenderer::renderDate(const CslNode &n) {
    const QString &v = n.attr(QStringLiteral("variable"));
    ++varsCalled;
    if (suppressed.contains(v))
        return CslRich();
    DateValue date = fieldDate(n.attrs.variableNumber(), v);
    if (date.isEmpty())
        return CslRich();
    ++varsFilled;
    if (sortMode) {
        if (date.points.isEmpty())
            return CslRich::leaf(date.literal);
        // Only the parts the element shows take part in the key.
        bool wantMonth = true, wantDay = true;
        if (n.has(QStringLiteral("form")) || n.has(QStringLiteral("date-parts"))) {
            const QString which = n.attr(QStringLiteral("date-parts"));
            wantMonth = which != QLatin1String("year");
            wantDay = which.isEmpty() || which == QLatin1String("year-month-day");
        } else if (!n.childrenNamed(QStringLiteral("date-part")).isEmpty()) {
            wantMonth = wantDay = false;
            for (const CslNode *dp : n.childrenNamed(QStringLiteral("date-part"))) {
                if (dp->attr(QStringLiteral("name")) == QLatin1String("month"))
                    wantMonth = true;
                if (dp->attr(QStringLiteral("name")) == QLatin1String("day"))
                    wantDay = true;
            }
        }
        // Every work's key passes here: numbers are padded directly, and
        // only a negative one is left to arg() to place its sign.
        // Written straight into the key, without a string per number.
        const auto padded = [](QString &key, qint64 v, int width) {
            if (v < 0) {
                key += QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
                return;
            }
            char digits[24];
            int n = 0;
            do {
                digits[n++] = char('0' + v % 10);
                v /= 10;
            } while (v > 0);
            for (int i = n; i < width; ++i)
                key += QLatin1Char('0');
            while (n > 0)
                key += QLatin1Char(digits[--n]);
        };
        // A season is no month: "Winter 1989" sorts as 1989 alone, ahead of
        // July 1989, as any date missing its month does.
        // The start, then whether it is a range, then the end: a range sorts
        // after a single date of the same start even where the parts shown
        // make its end the start (March to September 1981 by its year).
        QString key;
        key.reserve(2 * 10 * date.points.size());
        for (const DatePoint &p : date.points) {
            padded(key, p.year + 5000, 5);
            padded(key, wantMonth ? p.month : 0, 2);
            padded(key, wantDay ? p.day : 0, 2);
        }
        if (date.points.size() == 1)
            key += QLatin1Char('0') + key;
        else
            key.insert(9, QLatin1Char('1'));
        return CslRich::leaf(key);
    }
    // Which parts, in which order, with which attributes: the style's own
    // by address (every rendering thread reads them), the ones merged with
    // the locale's held here.
    QVarLengthArray<const CslNode *, 8> parts;
    std::list<CslNode> merges;
    const QString *delimiterText = &n.attr(QStringLiteral("delimiter"));
    const QString &form = n.attr(QStringLiteral("form"));
    if (!form.isEmpty()) {
        const CslNode *fmt = loc().dateFormat(form);
        if (!fmt)
            return CslRich();
        delimiterText = &fmt->attr(QStringLiteral("delimiter"));
        QString which = n.attr(QStringLiteral("date-parts"));
        if (which.isEmpty())
            which = QStringLiteral("year-month-day");
        for (const CslNode *lp : fmt->childrenNamed(QStringLiteral("date-part"))) {
            const QString &pn = lp->attr(QStringLiteral("name"));
            if (pn == QLatin1String("day") && which != QLatin1String("year-month-day"))
                continue;
            if (pn == QLatin1String("month") && which == QLatin1String("year"))
                continue;
            CslNode *merged = nullptr;
            for (const CslNode *sp : n.childrenNamed(QStringLiteral("date-part"))) {
                if (sp->attr(QStringLiteral("name")) != pn)
                    continue;
                for (const auto &[key, value] : sp->attrs)
                    if (key != QLatin1String("prefix") && key != QLatin1String("suffix")) {
                        if (!merged)
                            merged = &merges.emplace_back(*lp);
                        merged->attrs.insert(key, value);
                    }
            }
            parts.append(merged ? merged : lp);
        }
    } else {
        for (const auto &c : n.children)
            if (c->name == QLatin1String("date-part"))
                parts.append(c.get());
    }
    const QString &delimiter = *delimiterText;
    if (!date.literal.isEmpty() && date.points.isEmpty()) {
        // A date given as text ("forthcoming") stands where the year would,
        // with the year's affixes; a date that shows no year shows none of it.
        for (const CslNode *p : parts)
            if (p->attr(QStringLiteral("name")) == QLatin1String("year")) {
                CslRich r = decorate(CslRich::leaf(date.literal), *p, false);
                r.prefix = p->attr(QStringLiteral("prefix"));
                r.suffix = p->attr(QStringLiteral("suffix"));
                return decorate(std::move(r), n);
            }
        if (parts.isEmpty())
            return decorate(CslRich::leaf(date.literal), n);
        --varsFilled;
        return CslRich();
    }
    auto renderPoint = [&](const DatePoint &p, int from, int to, bool firstPrefix, bool lastSuffix) {
        CslJoiner out(delimiter, to - from);
        int firstShown = -1, lastShown = -1;
        // Each part's text, read once: which parts show decides where the
        // outer affixes go.
        QVarLengthArray<QString, 8> texts;
        for (int i = from; i < to; ++i) {
            texts.append(partText(p, *parts[i]));
            if (!texts.back().isEmpty()) {
                if (firstShown < 0)
                    firstShown = i;
                lastShown = i;
            }
        }
        for (int i = from; i < to; ++i) {
            const bool pre = i != firstShown || firstPrefix;
            const bool suf = i != lastShown || lastSuffix;
            out.add(renderPart(texts[i - from], *parts[i], pre, suf));
        }
        return out.take();
    };
    CslRich body;
    if (date.points.size() == 1) {
        body = renderPoint(date.points.first(), 0, int(parts.size()), true, true);
        if (date.openEnd && !body.isEmpty()) {
            const QString *rangeDelim = &enDash;
            for (const CslNode *p : parts)
                if (p->attr(QStringLiteral("name")) == QLatin1String("year") && p->has(QStringLiteral("range-delimiter")))
                    rangeDelim = &p->attr(QStringLiteral("range-delimiter"));
            body.append(CslRich::leaf(*rangeDelim));
        }
    } else {
        const DatePoint &a = date.points.at(0);
        const DatePoint &b = date.points.at(1);
        QString differ;
        if (a.year != b.year)
            differ = QStringLiteral("year");
        else if (a.month != b.month || a.season != b.season)
            differ = QStringLiteral("month");
        else
            differ = QStringLiteral("day");
        // The parts that differ and those below them, as far as either end
        // has them: a part neither end has (the day of a range of months)
        // does not draw the parts around it into the range.
        const bool months = a.month != 0 || b.month != 0 || a.season != 0 || b.season != 0;
        const bool days = (a.day != 0 && a.month != 0) || (b.day != 0 && b.month != 0);
        QSet<QString> rangeParts;
        if (differ == QLatin1String("year"))
            rangeParts = {QStringLiteral("year")};
        if (differ != QLatin1String("day") && months)
            rangeParts.insert(QStringLiteral("month"));
        if (days || differ == QLatin1String("day"))
            rangeParts.insert(QStringLiteral("day"));
        int from = -1, to = -1;
        QString rangeDelim = enDash;
        for (int i = 0; i < parts.size(); ++i) {
            const QString &pn = parts[i]->attr(QStringLiteral("name"));
            if (rangeParts.contains(pn)) {
                if (from < 0)
                    from = i;
                to = i + 1;
            }
            if (pn == differ && parts[i]->has(QStringLiteral("range-delimiter")))
                rangeDelim = parts[i]->attr(QStringLiteral("range-delimiter"));
        }
        if (from < 0) {
            body = renderPoint(a, 0, int(parts.size()), true, true);
        } else {
            CslRich before = renderPoint(a, 0, from, true, true);
            CslRich first = renderPoint(a, from, to, true, false);
            CslRich second = renderPoint(b, from, to, false, true);
            CslRich after = renderPoint(a, to, int(parts.size()), true, true);
            CslRich range;
            // Parts neither end has (a month-day date of a range of years)
            // leave no bare delimiter behind.
            if (!first.isEmpty() || !second.isEmpty()) {
                range.append(first);
                range.append(CslRich::leaf(rangeDelim));
                range.append(second);
            }
            CslJoiner joined(delimiter, 3);
            joined.add(std::move(before));
            joined.add(std::move(range));
            joined.add(std::move(after));
            body = joined.take();
        }
    }
    if (body.isEmpty())
        return CslRich();
    return decorate(std::move(body), n);
}

} // namespace csl
} // namespace larkspan
