#pragma once

#include "csl/cslengine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace larkspan {

// Tells whether a citation's difference is only the order the reference
// gives its cites under collapse: it sorts them by their whole name lists
// (neither the citation's et-al attributes nor a key's names-min applying),
// then moves every cite of a work without names (a title, a term or a
// publisher printed in their place) beside the first such cite. No rewrite
// of one rendering can show that order, and a rewrite dropping the order
// would hide sorting faults of ours, so a difference is taken only when
//  (1) both sides hold the same cites, each as ours prints it, and
//  (2) the engine, given the same citations under the same style with every
//      citation key's names-min and names-use-first lifted, orders the cites
//      as the reference does once the cites of works without names are
//      moved beside the first of them.
// Which cite of a rendering is which is found by rendering the citations
// again with a mark in each cite's suffix. One check serves one document of
// the run in one format.
class CiteOrderCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    CiteOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                   CslFormat format);
    ~CiteOrderCheck();
    CiteOrderCheck(const CiteOrderCheck &) = delete;
    CiteOrderCheck &operator=(const CiteOrderCheck &) = delete;

    // The difference of the document's citation at `index`.
    bool acceptsCitation(int index, const QString &ours, const QString &ref);

    // The style with every key of the citation's sort showing whole name
    // lists; empty when the citation neither sorts nor collapses by names.
    static QByteArray wholeNamesStyle(const QByteArray &styleXml);
    // The cites of a rendered citation, the layout's affixes taken off.
    static QStringList citesOf(const QString &citation);

private:
    struct Rendered;
    std::unique_ptr<Rendered> render(const QByteArray &xml);
    // The cites of the citation at `index` in the order `r` gives them, as
    // sets of the citation's cite positions; empty when a mark is lost.
    QList<QList<int>> marked(Rendered &r, int index);

    QByteArray styleXml;
    QByteArray variantXml;
    QList<QJsonObject> items;
    QList<QList<CslCite>> citations;
    CslFormat format;
    QSet<QString> nameless; // works with no names at all
    std::unique_ptr<Rendered> ourRendering;
    std::unique_ptr<Rendered> variantRendering;
    bool tried = false;
};

} // namespace larkspan
