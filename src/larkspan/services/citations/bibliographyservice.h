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
    QString manuscript_id;
    QString citation_key;
    ordered_json csl; // the CSL-JSON item; an empty object when none is stored
    QString source;   // "manual" or "zotero"
    QString created_at;
    QString updated_at;
};

// From citation key to CSL-JSON item, in the order of list_entries (a JSON
// object keeps its insertion order).
using EntriesByKey = ordered_json;

// The only writer of bibliography_entries. Keys are unique per manuscript and
// compare exactly (smith and Smith are two entries).
class BibliographyService {
public:
    explicit BibliographyService(DBHandler &dbHandler);

    // Inserts or replaces the entry of this key (the key is trimmed); returns
    // its id. Replacing keeps id and created_at. Raises ValueError "Citation
    // key cannot be empty".
    QString upsert_entry(const QString &manuscript_id, const QString &citation_key, const ordered_json &csl,
                         const QString &source = QStringLiteral("manual"));
    std::optional<BibliographyEntry> get_entry(const QString &manuscript_id, const QString &citation_key);
    // Ordered by key, ASCII letter case ignored.
    QList<BibliographyEntry> list_entries(const QString &manuscript_id);
    bool delete_entry(const QString &manuscript_id, const QString &citation_key);
    // A new map on every call.
    EntriesByKey entries_by_key(const QString &manuscript_id);

private:
    DBHandler &m_dbHandler;
};

// A key for the item that is not among `existing`: the slug of its id, else
// the first author's family slug and the year, else the title's slug, else
// "ref"; a taken candidate gets the first free suffix a…z, then 2, 3, ….
QString make_citation_key(const ordered_json &csl, const QSet<QString> &existing = {});

} // namespace larkspan
