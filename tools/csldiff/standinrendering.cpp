#include "standinrendering.h"

#include <QTextStream>

#include <exception>

namespace larkspan {

StandInRendering::StandInRendering(const QByteArray &styleXml, const QList<QJsonObject> &items,
                                   const QList<QList<CslCite>> &citations, CslFormat format)
    : styleXml(styleXml), items(items), citations(citations), format(format) {}

QString StandInRendering::putBack(const QString &text, const QRegularExpression &standIn, const QHash<QString, QString> &back) {
    QString out;
    qsizetype from = 0;
    for (auto it = standIn.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from) + back.value(m.captured(), m.captured());
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

void StandInRendering::render() {
    // Set before any work, so that a document with nothing to probe, or one the engine fails on,
    // is not tried again at each call.
    rendered = true;
    QHash<QString, QString> back;
    const std::optional<QList<QJsonObject>> probed = withStandIns(back);
    if (!probed || back.isEmpty())
        return;
    try {
        CslEngine engine(styleXml);
        engine.setItems(*probed);
        QList<int> indexes;
        for (qsizetype i = 0; i < citations.size(); ++i)
            indexes.append(engine.addCitation(citations.at(i), int(i) + 1));
        for (const int at : indexes)
            probeCitations.append(putBack(engine.renderCitation(at, format), standInPattern(), back));
        for (const QString &e : engine.bibliographyEntries(format))
            probeEntries.append(putBack(e, standInPattern(), back));
    } catch (const std::exception &e) {
        // The check then takes nothing: each difference stays counted as ours.
        QTextStream(stderr) << "csldiff: the check of " << probes() << " cannot render the style: " << e.what() << '\n';
        // Texts stored before the failure go too, so that no partial rendering is compared.
        probeCitations.clear();
        probeEntries.clear();
    }
}

QString StandInRendering::citation(qsizetype index) {
    if (!rendered)
        render();
    return probeCitations.value(index);
}

QString StandInRendering::entry(qsizetype index) {
    if (!rendered)
        render();
    return probeEntries.value(index);
}

} // namespace larkspan
