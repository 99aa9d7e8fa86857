#pragma once

#include "csl/cslengine.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace larkspan {

// Tells whether a citation's difference is only the order the reference
// gives its cites under collapse or a cite-group delimiter. The reference
// sorts such a citation twice: first by the names its cites print, then by
// the sort keys, and then again by the first key of the first cite of each
// run of cites printing the same names, that run's cites keeping their
// places; cites whose names element prints no names (a title, a term) are
// one run, last. A citation it sorts again later, when a later citation
// changes one of its works, it sorts by the keys alone, each key but the
// first in the direction of the key before. A reordering dropping the names
// from both sides could also hide a sort of ours gone wrong, so a difference
// is taken only when the reference's citation is what our engine renders
// for the cites in one of those two orders, computed from our engine's own
// keys and names; cites whose keys are all equal may stand either way, and a
// cite that prints no names may be joined to the cite before it with the
// cite-group delimiter, as the reference does (a listed class of its own).
// The names the reference groups by may be those a cite prints in a later
// position (et-al-subsequent applied, "Smith et al." for a first cite of
// "Smith, O'Brien, and Müller"); its keys may be ours, ours with every given
// name in full (the given names disambiguation added: "Smith, J. R." before
// "Smith, John"), or ours with the names of a work without authors, which
// come through cs:substitute, cut by the citation's et-al attributes and
// not by the key's names-min and names-use-first. Each cite is rendered in
// the position it has in the citation.
// One check serves one document of the run in one format.
class CiteOrderCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    CiteOrderCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                   CslFormat format);
    ~CiteOrderCheck();
    CiteOrderCheck(const CiteOrderCheck &) = delete;
    CiteOrderCheck &operator=(const CiteOrderCheck &) = delete;

    // The citation `index` of the document against the reference's text;
    // `alike` compares two renderings as the listed rewrites leave them.
    bool acceptsCitation(qsizetype index, const QString &ref, const std::function<bool(const QString &, const QString &)> &alike);

    // The orders the reference may give cites of these keys and names, as
    // lists of their indexes: the grouped sort of a citation first placed,
    // and the sort of one placed again.
    static QList<QList<int>> referenceOrders(const QList<CslCiteOrder> &cites);

private:
    void prepare();

    QByteArray styleXml;
    QList<QJsonObject> items;
    QList<QList<CslCite>> citations;
    CslFormat format;
    QHash<QString, qsizetype> itemAt;
    QString layoutDelimiter; // between cites, and between the groups of a collapsed citation
    QString groupDelimiter;  // between the cites of a group
    bool prepared = false;
    std::unique_ptr<CslEngine> keysEngine;  // the style as it is
    std::unique_ptr<CslEngine> orderEngine; // without the citation's sort: cites in the order given
    std::unique_ptr<CslEngine> fullNamesEngine; // every name's given names in full, for its keys
    std::unique_ptr<CslEngine> unlimitedEngine; // keys without names-min and names-use-first
    int extraNotes = 0;
};

} // namespace larkspan
