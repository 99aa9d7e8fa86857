#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// One source of the manuscript's bibliography.
struct BibliographyEntry {
    QString id;
    QString manuscriptId;
    QString citationKey;
    OrderedJson csl; // the CSL-JSON item; an empty object when none is stored
    QString source;   // "manual" or "zotero"
    QString createdAt;
    QString updatedAt;
};

// From citation key to CSL-JSON item, in the order of list_entries (a JSON
// object keeps its insertion order).
using EntriesByKey = OrderedJson;

// The only writer of bibliography_entries. Keys are unique per manuscript and
// compare exactly (smith and Smith are two entries).
class BibliographyService {
public:
    explicit BibliographyService(DBHandler &dbHandler);

    // Inserts or replaces the entry of this key (the key is trimmed); returns
    // its id. Replacing keeps id and created_at. Raises InvalidValue "Citation
    // key cannot be empty".
    QString upsertEntry(const QString &manuscriptId, const QString &citationKey, const OrderedJson &csl,
                         const QString &source = QStringLiteral("manual"));
    std::optional<BibliographyEntry> getEntry(const QString &manuscriptId, const QString &citationKey);
    // Ordered by key, ASCII letter case ignored.
    QList<BibliographyEntry> listEntries(const QString &manuscriptId);
    bool deleteEntry(const QString &manuscriptId, const QString &citationKey);
    // A new map on every call.
    EntriesByKey entriesByKey(const QString &manuscriptId);

private:
    DBHandler &m_dbHandler;
};

// A key for the item that is not among `existing`: the slug of its id, else
// the first author's family slug and the year, else the title's slug, else
// "ref"; a taken candidate gets the first free suffix a…z, then 2, 3, ….
QString makeCitationKey(const OrderedJson &csl, const QSet<QString> &existing = {});

} // namespace larkspan
