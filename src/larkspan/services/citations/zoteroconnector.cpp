/*
 * Asks Zotero for its state, collections and items without blocking the caller, and stores chosen
 * items in a manuscript's bibliography. Each request takes the next number, copies what it needs
 * and gives runDetached two functions: one runs on a pool thread with a ZoteroService of its own,
 * the other emits the signal carrying that number. Requests run side by side, so answers can
 * arrive in another order than asked, and the number tells them apart. importItems stands apart
 * from this: it runs on the caller's thread and returns its result directly.
 */
#include "services/citations/zoteroconnector.h"

#include "services/citations/bibliographyservice.h"
#include "utils/errorlog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>

namespace larkspan {

namespace {

// Runs `work` on the pool and hands its result to `deliver` on the
// connector's thread, unless the connector is gone by then.
template <typename Work, typename Deliver>
void runDetached(ZoteroConnector *connector, Work work, Deliver deliver) {
    // The weak pointer is only carried through the worker and first looked at in the queued call.
    // That call runs on the application object's thread, so the connector has to live there too.
    QPointer<ZoteroConnector> self(connector);
    QThreadPool::globalInstance()->start([self, work = std::move(work), deliver = std::move(deliver)]() mutable {
        // Nothing here catches exceptions, so `work` must turn its failures into a result itself,
        // as the functions passed below do.
        auto result = work();
        QCoreApplication *app = QCoreApplication::instance();
        // At shutdown the application object may already be gone; the result is then dropped.
        if (!app)
            return;
        // Delivered through the application object, which outlives every
        // connector: a connector deleted meanwhile is simply not told.
        QMetaObject::invokeMethod(
            app,
            [self, result = std::move(result), deliver = std::move(deliver)]() mutable {
                // Tested at delivery and not when queued, since the connector can be deleted while
                // the call waits.
                if (self)
                    deliver(self.data(), std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// Carries one list request's result across threads. `ok` is set last, so an exception part way
// leaves it false and `error` says why.
struct Outcome {
    bool ok = false;
    QString error;
    QList<ZoteroCollection> collections;
    QList<OrderedJson> items;
};

} // namespace

ZoteroConnector::ZoteroConnector(const QString &baseUrl, QObject *parent)
    : QObject(parent), m_baseUrl(baseUrl.isEmpty() ? ZoteroService::DEFAULT_BASE_URL : baseUrl) {}

bool ZoteroConnector::isValidCollectionKey(const QString &key) { return ZoteroService::isZoteroKey(key); }

QString ZoteroConnector::plainLabel(const QString &text, int maxLength) {
    QString out;
    for (const QChar c : text) {
        if (out.size() >= maxLength)
            break;
        // Format characters are included because they are invisible and some of them change the
        // direction of the text around them.
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                             c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        out += control ? QLatin1Char(' ') : c;
    }
    // Collapses runs of blanks and trims the ends, so "a", two line breaks and "b" give "a b". The
    // limit was counted before this, so the result can be shorter than the limit.
    return out.simplified();
}

int ZoteroConnector::checkAvailable() {
    const int request = m_nextRequest++;
    // Copied so that the worker never reads a member of the connector, which may be deleted while
    // it runs.
    const QString base = m_baseUrl;
    runDetached(
        this, [base] {
            try {
                return ZoteroService(base).isAvailable();
            } catch (const std::exception &failure) {
                // This request has no failure signal, so an exception is answered as "not
                // available".
                ignoreError(failure, "a Zotero that cannot be asked counts as not running");
                return false;
            }
        },
        [request](ZoteroConnector *c, bool available) { emit c->availabilityChecked(request, available); });
    return request;
}

int ZoteroConnector::fetchCollections() {
    const int request = m_nextRequest++;
    const QString base = m_baseUrl;
    runDetached(
        this,
        [base] {
            Outcome out;
            try {
                // The service lets through keys of other lengths; this stricter test is the one
                // fetchItems applies, so every collection listed can also be asked for its items.
                for (ZoteroCollection collection : ZoteroService(base).listCollections()) {
                    // Only Zotero's own keys are ever sent back in a path.
                    if (!isValidCollectionKey(collection.key))
                        continue;
                    collection.name = plainLabel(collection.name);
                    out.collections.append(collection);
                }
                out.ok = true;
            } catch (const std::exception &error) {
                out.error = QString::fromUtf8(error.what());
            }
            return out;
        },
        [request](ZoteroConnector *c, Outcome out) {
            if (out.ok)
                emit c->collectionsListed(request, out.collections);
            else
                emit c->requestFailed(request, QStringLiteral("Could not read Zotero: ") + out.error);
        });
    return request;
}

int ZoteroConnector::fetchItems(const QString &collectionKey, const QString &query, int limit) {
    const int request = m_nextRequest++;
    // An empty key is allowed and means the whole library.
    if (!collectionKey.isEmpty() && !isValidCollectionKey(collectionKey)) {
        // Queued, although the refusal is known at once, so that a caller on the connector's
        // thread has the request number before the signal arrives. With `this` as context, Qt
        // drops the call if the connector is deleted first.
        QMetaObject::invokeMethod(
            this, [this, request] { emit requestFailed(request, QStringLiteral("Not a Zotero collection key.")); },
            Qt::QueuedConnection);
        return request;
    }
    const QString base = m_baseUrl;
    runDetached(
        this,
        [base, collectionKey, query, limit] {
            Outcome out;
            try {
                out.items = ZoteroService(base).listItems(collectionKey, query, limit);
                out.ok = true;
            } catch (const std::exception &error) {
                out.error = QString::fromUtf8(error.what());
            }
            return out;
        },
        [request](ZoteroConnector *c, Outcome out) {
            if (out.ok)
                emit c->itemsListed(request, out.items);
            else
                emit c->requestFailed(request, QStringLiteral("Could not read Zotero: ") + out.error);
        });
    return request;
}

ZoteroConnector::ImportResult ZoteroConnector::importItems(BibliographyService &bibliography,
                                                          const QString &manuscriptId,
                                                          const QList<OrderedJson> &items) {
    QSet<QString> taken;
    // Read once, before anything is stored; an exception here goes to the caller with the
    // bibliography unchanged.
    for (const BibliographyEntry &entry : bibliography.listEntries(manuscriptId))
        taken.insert(entry.citationKey);
    ImportResult result;
    for (const OrderedJson &item : items) {
        if (!item.is_object())
            continue;
        // The key is minted here, never taken from the item as it came: it
        // goes into tokens and bound parameters only.
        const QString key = makeCitationKey(item, taken);
        try {
            bibliography.upsertEntry(manuscriptId, key, item, QStringLiteral("zotero"));
        } catch (const std::exception &error) {
            // Each entry is stored by itself; the author learns which failed.
            QString title = item.contains("title") && item["title"].is_string()
                                ? plainLabel(QString::fromStdString(item["title"].get<std::string>()), 80)
                                : QString();
            if (title.isEmpty())
                title = QStringLiteral("(untitled)");
            result.failures << title + QStringLiteral(": ") + QString::fromUtf8(error.what());
            std::fprintf(stderr, "Zotero import: could not store \"%s\": %s\n", title.toLocal8Bit().constData(),
                         error.what());
            continue;
        }
        // Added only after a successful store, so a later item in the same import avoids this key,
        // while the key of a failed item stays free.
        taken.insert(key);
        result.keys << key;
    }
    return result;
}

} // namespace larkspan
