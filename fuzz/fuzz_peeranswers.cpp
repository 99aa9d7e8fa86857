// Feeds arbitrary bytes as the body of an answer from a peer on this
// computer: Zotero's local API (collections, items as CSL-JSON, which then
// go through the citation formatter as stored bibliography entries do) and
// the grammar server's check answer. The fetcher hands over the bytes; no
// network is used.
#include "fuzzsupport.h"
#include "services/app/startupcheckworker.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationformatter.h"
#include "services/citations/zoteroservice.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray body = larkspan::fuzz::bytesOf(data, size);
    const larkspan::ZoteroService zotero(larkspan::ZoteroService::DEFAULT_BASE_URL,
                                         [&body](const QString &, double) { return body; });

    (void)zotero.isAvailable();
    try {
        for (const larkspan::ZoteroCollection &collection : zotero.listCollections())
            if (collection.key.isEmpty())
                __builtin_trap();
    } catch (const larkspan::ZoteroUnavailable &) {
    }

    QList<larkspan::OrderedJson> items;
    try {
        items = zotero.listItems(QStringLiteral("ABCD1234"), QStringLiteral("harbour"), 8);
    } catch (const larkspan::ZoteroUnavailable &) {
    }
    if (items.size() > 8)
        __builtin_trap();
    QSet<QString> keys;
    for (const larkspan::OrderedJson &item : items) {
        const QString key = larkspan::makeCitationKey(item, keys);
        if (key.isEmpty() || keys.contains(key))
            __builtin_trap();
        keys.insert(key);
        (void)larkspan::referenceSortKey(item);
        for (const QString &style : larkspan::fuzz::citationStyles()) {
            (void)larkspan::formatIntext(item, style, QStringLiteral("p. 4"), false, QStringLiteral("last"), false);
            (void)larkspan::formatIntext(item, style, std::nullopt, true, QStringLiteral("initials"), true);
            (void)larkspan::formatAuthorname(item, style, QStringLiteral("full"));
            (void)larkspan::formatSecondary(item, items.first(), style);
            const larkspan::CitationRuns runs = larkspan::formatReference(item, style);
            for (const QString &format : {QStringLiteral("html"), QStringLiteral("markdown"), QStringLiteral("plain")})
                (void)larkspan::renderRuns(runs, format);
        }
    }
    if (!items.isEmpty())
        (void)larkspan::formatIntextMulti(items, QStringLiteral("apa"));

    (void)larkspan::StartupCheckWorker::languageToolVersionFromAnswer(body);
    return 0;
}
