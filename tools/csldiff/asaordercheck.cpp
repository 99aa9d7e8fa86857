#include "asaordercheck.h"

#include <QRegularExpression>
#include <QTextStream>

#include <exception>

namespace larkspan {

namespace {

// The title variables the generated works hold numbers in.
const QStringList &titleVariables() {
    static const QStringList names{QStringLiteral("title"), QStringLiteral("title-short")};
    return names;
}

} // namespace

AsaOrderCheck::AsaOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                             CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {}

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

QString AsaOrderCheck::numbersBack(const QString &text, const QHash<QString, QString> &back) {
    static const QRegularExpression standIn(QStringLiteral("\\b6\\d{8}\\b"));
    QString out;
    qsizetype from = 0;
    for (auto it = standIn.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from) + back.value(m.captured(), m.captured());
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

void AsaOrderCheck::render() {
    rendered = true;
    // Only a sorted list or citation orders anything by a title.
    static const QRegularExpression sorts(QStringLiteral("<sort\\b"));
    if (!sorts.match(QString::fromUtf8(styleXml)).hasMatch())
        return;
    QHash<QString, QString> back;
    QList<QJsonObject> probed = items;
    for (QJsonObject &item : probed)
        for (const QString &v : titleVariables()) {
            const QString title = item.value(v).toString();
            const QString byValue = numbersByValue(title, back);
            if (byValue != title)
                item.insert(v, byValue);
        }
    if (back.isEmpty())
        return;
    try {
        CslEngine engine(styleXml);
        engine.setItems(probed);
        QList<int> indexes;
        for (qsizetype i = 0; i < citations.size(); ++i)
            indexes.append(engine.addCitation(citations.at(i), int(i) + 1));
        for (const int at : indexes)
            probeCitations.append(numbersBack(engine.renderCitation(at, format), back));
        for (const QString &e : engine.bibliographyEntries(format))
            probeEntries.append(numbersBack(e, back));
    } catch (const std::exception &e) {
        QTextStream(stderr) << "csldiff: the check of numbers in titles cannot render the style: " << e.what() << '\n';
        probeCitations.clear();
        probeEntries.clear();
    }
}

QString AsaOrderCheck::citation(qsizetype index) {
    if (!rendered)
        render();
    return probeCitations.value(index);
}

QString AsaOrderCheck::entry(qsizetype index) {
    if (!rendered)
        render();
    return probeEntries.value(index);
}

} // namespace larkspan
