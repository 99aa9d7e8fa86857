#pragma once

#include "csl/cslengine.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace larkspan {

// A document of the run rendered again by the engine with some fields of its
// works written as stand-ins, and the stand-ins put back into what it
// prints: what the reference would print if it read those fields the way
// its departure reads them. A check built on it takes a difference only when
// that rendering is the reference's and not ours.
// One rendering serves one document of the run in one format, made the
// first time a citation or an entry of it is asked for.
class StandInRendering {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    StandInRendering(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                     CslFormat format);
    virtual ~StandInRendering() = default;
    StandInRendering(const StandInRendering &) = delete;
    StandInRendering &operator=(const StandInRendering &) = delete;

    // The document's citation or entry (as bibliographyEntries gives it) at
    // `index`, rendered with the stand-ins and put back; empty when the
    // check has nothing to write as a stand-in.
    QString citation(qsizetype index);
    QString entry(qsizetype index);

    // `text` with each match of `standIn` that `back` notes turned into what
    // it stands for.
    static QString putBack(const QString &text, const QRegularExpression &standIn, const QHash<QString, QString> &back);

protected:
    // The document's works with their stand-ins, each noted in `back`;
    // nothing when the style or the works give the check nothing to probe.
    virtual std::optional<QList<QJsonObject>> withStandIns(QHash<QString, QString> &back) const = 0;
    // What a stand-in looks like in what the engine prints.
    virtual const QRegularExpression &standInPattern() const = 0;
    // What the check probes, for the line an engine error writes.
    virtual QString probes() const = 0;

    const QByteArray styleXml;
    const QList<QJsonObject> items;

private:
    void render();

    QList<QList<CslCite>> citations;
    CslFormat format;
    bool rendered = false;
    QStringList probeCitations;
    QStringList probeEntries;
};

} // namespace larkspan
