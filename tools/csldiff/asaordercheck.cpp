#include "asaordercheck.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

// The title variables the generated works hold numbers in.
const QStringList &titleVariables() {
    static const QStringList names{QStringLiteral("title"), QStringLiteral("title-short")};
    return names;
}

// A stand-in: nine digits starting with 6.
const QRegularExpression &standIns() {
    static const QRegularExpression standIn(QStringLiteral("\\b6\\d{8}\\b"));
    return standIn;
}

} // namespace

QString AsaOrderCheck::numbersByValue(const QString &title, QHash<QString, QString> &back) {
    static const QRegularExpression number(QStringLiteral("\\b\\d{1,8}\\b"));
    QString out;
    qsizetype from = 0;
    for (auto it = number.globalMatch(title); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Nine digits however many the number has, so that text order is
        // the order of the values; the first digit marks the stand-in.
        const QString standIn = QString::number(600000000 + m.captured().toInt());
        back.insert(standIn, m.captured());
        out += title.mid(from, m.capturedStart() - from) + standIn;
        from = m.capturedEnd();
    }
    return out + title.mid(from);
}

const QRegularExpression &AsaOrderCheck::standInPattern() const {
    return standIns();
}

QString AsaOrderCheck::numbersBack(const QString &text, const QHash<QString, QString> &back) {
    return putBack(text, standIns(), back);
}

std::optional<QList<QJsonObject>> AsaOrderCheck::withStandIns(QHash<QString, QString> &back) const {
    // Only a sorted list or citation orders anything by a title.
    static const QRegularExpression sorts(QStringLiteral("<sort\\b"));
    if (!sorts.match(QString::fromUtf8(styleXml)).hasMatch())
        return std::nullopt;
    QList<QJsonObject> probed = items;
    for (QJsonObject &item : probed)
        for (const QString &v : titleVariables()) {
            const QString title = item.value(v).toString();
            const QString byValue = numbersByValue(title, back);
            if (byValue != title)
                item.insert(v, byValue);
        }
    return probed;
}

QString AsaOrderCheck::probes() const {
    return QStringLiteral("numbers in titles");
}

} // namespace larkspan
