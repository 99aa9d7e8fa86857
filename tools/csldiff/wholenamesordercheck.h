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
// gives its cites under collapse. The reference puts first the names each
// cite prints, disambiguation included, every work without names alike:
// it reads as if it sorted by whole name lists ("Doe 1977; Doe et al.
// 1959") and by given names in full, or as disambiguation added them ("J.
// R. Smith 1986; John Smith 1999" where the key prints family names only),
// and moves the cites of works without names (a title, a term or a
// publisher in their place) beside the first of them. No rewrite of one
// rendering can show that order, and a rewrite dropping the order would
// hide sorting faults of ours, so a difference is taken only when
//  (1) both sides hold the same cites, each as ours prints it, and
//  (2) the engine, given the same citations under the same style with every
//      citation key's names-min and names-use-first lifted (and, failing
//      that, every name also in its long form with given names in full),
//      orders the cites as the reference does once the cites of works
//      without names are moved beside the first of them.
// Which cite of a rendering is which is found by rendering the citations
// again with a mark in each cite's suffix. One check serves one document of
// the run in one format.
class WholeNamesOrderCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    WholeNamesOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                   CslFormat format);
    ~WholeNamesOrderCheck();
    WholeNamesOrderCheck(const WholeNamesOrderCheck &) = delete;
    WholeNamesOrderCheck &operator=(const WholeNamesOrderCheck &) = delete;

    // The difference of the document's citation at `index`.
    bool acceptsCitation(int index, const QString &ours, const QString &ref);

    // The style with every key of the citation's sort showing whole name
    // lists; empty when the citation neither sorts nor collapses by names.
    static QByteArray wholeNamesStyle(const QByteArray &styleXml);
    // The style with every name's given names in full.
    static QByteArray fullNamesStyle(const QByteArray &styleXml);
    // The cites of a rendered citation, the layout's affixes taken off.
    static QStringList citesOf(const QString &citation);

private:
    struct Rendered;
    std::unique_ptr<Rendered> render(const QByteArray &xml);
    bool namelessCite(int index, const QList<int> &positions) const;
    static bool sameCites(const QList<QList<int>> &order, const QList<QList<int>> &ourCites, const QStringList &a, const QStringList &b);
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
    std::unique_ptr<Rendered> fullNamesRendering; // the variant, given names in full
    bool tried = false;
};

} // namespace larkspan
