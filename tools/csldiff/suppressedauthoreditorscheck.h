#pragma once

#include "csl/cslengine.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace larkspan {

// Tells whether a citation's difference is the reference leaving out, with
// the author of a cite that suppresses it, the other names the cite prints
// before anything else: MHRA's "ed. by Jane Doe, 1957" of an edited book
// without authors, whose title stands in for the author, comes out as
// ", 1957". Suppressing the author leaves out what the cite's first names
// element prints (its substitute included); the editors of "ed. by" are
// not that element's, nor of its substitute. No rewrite of one rendering can
// tell those names from others, so the check renders the document again
// with the works of the citation's suppress-author cites without their names
// other than the authors (editors, translators and the like), and takes a
// difference only when that rendering is the reference's and ours is it with
// names of those works in it: what differs is then those names, and
// nothing else.
// One check serves one document of the run in one format.
class SuppressedAuthorEditorsCheck {
public:
    // The style, the document's works and its citations, as the run gave
    // them to the engine.
    SuppressedAuthorEditorsCheck(const QByteArray &styleXml, const QList<QJsonObject> &items, const QList<QList<CslCite>> &citations,
                                 CslFormat format);

    // The document's citation at `index` rendered with the works its
    // suppress-author cites point to without their names other than the
    // authors; empty when none of those works has such names.
    QString citation(qsizetype index);

    // Whether `ref` is that rendering (both passed through `alike`, when
    // given, as the run's listed rewrites) and `ours` is it with names of
    // those works inserted in one place, where a cite starts: the names
    // are what the cite prints before anything else.
    bool accepts(qsizetype index, const QString &ours, const QString &ref, const std::function<QString(const QString &)> &alike = {});

    // `ours` is `probe` with one span inserted that holds at least one of
    // `words` (a word of a name); `at`, when given, receives where the span
    // starts.
    static bool namesLeftOut(const QString &ours, const QString &probe, const QSet<QString> &words, qsizetype *at = nullptr);

private:
    QByteArray styleXml;
    QList<QJsonObject> items;
    QList<QList<CslCite>> citations;
    CslFormat format;
    QHash<QString, qsizetype> itemAt;
    QHash<qsizetype, QString> probes;
    QHash<qsizetype, QSet<QString>> removedWords; // by citation: the words of the names left out
};

} // namespace larkspan
