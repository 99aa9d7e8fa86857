#pragma once

#include "services/citations/zoteroservice.h"
#include "utils/jsontext.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace larkspan {

class BibliographyService;

// The Zotero requests of the window, each run on a worker thread (the HTTP
// client blocks) and answered on the thread the connector lives on by one of
// its signals. A connector destroyed before an answer arrives is simply not
// told. Every answer is outside input: it is capped, checked and never used
// in SQL or paths beyond the bound parameters of the bibliography's writer.
class ZoteroConnector : public QObject {
    Q_OBJECT
public:
    // Empty `baseUrl` is Zotero's own local address.
    explicit ZoteroConnector(const QString &baseUrl = {}, QObject *parent = nullptr);

    const QString &baseUrl() const { return m_baseUrl; }

    // Each starts one request and returns its number, which its answer carries.
    int checkAvailable();
    int fetchCollections();
    int fetchItems(const QString &collectionKey, const QString &query, int limit = 150);

    // What an import stored and what it could not.
    struct ImportResult {
        QStringList keys;     // the stored entries' keys, in item order
        QStringList failures; // one line per item not stored: its label and why
    };

    // Stores the items as entries of the manuscript with source "zotero",
    // each under a key minted from the item that no entry holds yet (the same
    // item imported twice gets a suffix). An item that cannot be stored is
    // reported and the others are still stored. Throws when the manuscript's
    // keys cannot be read (then nothing was stored).
    static ImportResult importItems(BibliographyService &bibliography, const QString &manuscriptId,
                                    const QList<OrderedJson> &items);

    // Zotero's object keys: eight characters of 23456789ABCDEFGHIJKLMNPQRSTUVWXYZ.
    static bool isValidCollectionKey(const QString &key);
    // A collection name or item field made safe for a plain-text label: no
    // control characters, at most `maxLength` characters.
    static QString plainLabel(const QString &text, int maxLength = 200);

signals:
    void availabilityChecked(int request, bool available);
    void collectionsListed(int request, const QList<larkspan::ZoteroCollection> &collections);
    void itemsListed(int request, const QList<larkspan::OrderedJson> &items);
    // The sentence of a failed list request, for the author.
    void requestFailed(int request, const QString &message);

private:
    QString m_baseUrl;
    int m_nextRequest = 1;
};

} // namespace larkspan
