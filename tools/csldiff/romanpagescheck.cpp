#include "romanpagescheck.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

QString romanOf(int value) {
    static const std::pair<int, const char *> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                         {90, "xc"},  {50, "l"},   {40, "xl"},  {10, "x"},   {9, "ix"},
                                                         {5, "v"},    {4, "iv"},   {1, "i"}};
    QString out;
    for (const auto &[v, letters] : parts)
        for (; value >= v; value -= v)
            out += QLatin1String(letters);
    return out;
}

// A stand-in: nine digits starting with 7, 8 or 9.
const QRegularExpression &standIns() {
    static const QRegularExpression standIn(QStringLiteral("\\b[789]\\d{8}\\b"));
    return standIn;
}

} // namespace

int RomanPagesCheck::romanValue(const QString &numeral) {
    static const QHash<QChar, int> digit{{QLatin1Char('i'), 1},   {QLatin1Char('v'), 5},   {QLatin1Char('x'), 10}, {QLatin1Char('l'), 50},
                                         {QLatin1Char('c'), 100}, {QLatin1Char('d'), 500}, {QLatin1Char('m'), 1000}};
    const QString lower = numeral.toLower();
    // One case throughout ("xii", "XII"), not "xIi".
    if (lower.isEmpty() || (numeral != lower && numeral != numeral.toUpper()))
        return 0;
    int value = 0;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const int v = digit.value(lower.at(i));
        if (v == 0)
            return 0;
        const int next = i + 1 < lower.size() ? digit.value(lower.at(i + 1)) : 0;
        value += next > v ? -v : v;
    }
    // Only numerals in their usual form ("iv", not "iiii" or "vx").
    return value > 0 && value < 4000 && romanOf(value) == lower ? value : 0;
}

QString RomanPagesCheck::inDigits(const QString &page, int tag, QHash<QString, QString> &back) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[ivxlcdmIVXLCDM]+(?:\\s*[-–,&]\\s*[ivxlcdmIVXLCDM]+)*\\s*$"));
    static const QRegularExpression numeral(QStringLiteral("[ivxlcdmIVXLCDM]+"));
    if (!whole.match(page).hasMatch())
        return page;
    QString out;
    qsizetype from = 0;
    QHash<QString, QString> noted;
    for (auto it = numeral.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int value = romanValue(m.captured());
        if (value == 0)
            return page;
        // The numerals of a range start with other digits, so that no page
        // range format shortens the second ("700010012-800010014").
        const QString standIn = QString::number(100000000 * (7 + noted.size() % 3) + 10000 * (tag % 10000) + value);
        noted.insert(standIn, m.captured());
        out += page.mid(from, m.capturedStart() - from) + standIn;
        from = m.capturedEnd();
    }
    out += page.mid(from);
    back.insert(noted);
    return out;
}

const QRegularExpression &RomanPagesCheck::standInPattern() const {
    return standIns();
}

QString RomanPagesCheck::numeralsBack(const QString &text, const QHash<QString, QString> &back) {
    return putBack(text, standIns(), back);
}

std::optional<QList<QJsonObject>> RomanPagesCheck::withStandIns(QHash<QString, QString> &back) const {
    // Only a style testing the page for a number can tell numerals apart
    // from digits.
    static const QRegularExpression testsPage(QStringLiteral("is-numeric=\"[^\"]*\\bpage\\b"));
    if (!testsPage.match(QString::fromUtf8(styleXml)).hasMatch())
        return std::nullopt;
    QList<QJsonObject> probed = items;
    for (qsizetype i = 0; i < probed.size(); ++i) {
        const QString page = probed.at(i).value(QStringLiteral("page")).toString();
        // Each work's stand-ins its own, so that one work's numerals never
        // stand for another's.
        const QString digits = inDigits(page, int(i), back);
        if (digits != page)
            probed[i].insert(QStringLiteral("page"), digits);
    }
    return probed;
}

QString RomanPagesCheck::probes() const {
    return QStringLiteral("roman pages");
}

} // namespace larkspan
