// The probes plugin: what the start-up checks report of Enchant and
// Poppler. Only the checks ask, on their worker thread, so neither library
// (nor Poppler's image, colour and NSS libraries) is mapped before the
// window is up.
#include "extras/extraentrypoints.h"

#include <enchant.h>
#include <poppler-version.h>
#include <set>

namespace {

using Found = std::pair<std::set<QString>, std::set<QString>>;

void collectDict(const char *const langTag, const char *const providerName, const char *const, const char *const,
                 void *userData) {
    auto *found = static_cast<Found *>(userData);
    const QString tag = QString::fromUtf8(langTag);
    if (tag.startsWith(QLatin1String("en"))) {
        found->first.insert(tag);
        found->second.insert(QString::fromUtf8(providerName));
    }
}

} // namespace

extern "C" LARKSPAN_EXTRA_EXPORT void larkspanSpellingProbe(QString *version, QStringList *englishTags,
                                                            QStringList *providers) {
    const char *text = enchant_get_version();
    *version = text ? QString::fromLatin1(text) : QString();
    Found found;
    if (EnchantBroker *broker = enchant_broker_init()) {
        enchant_broker_list_dicts(broker, collectDict, &found);
        enchant_broker_free(broker);
    }
    *englishTags = QStringList(found.first.begin(), found.first.end());
    *providers = QStringList(found.second.begin(), found.second.end());
}

extern "C" LARKSPAN_EXTRA_EXPORT void larkspanPdfProbe(QString *version) {
    *version = QString::fromStdString(poppler::version_string());
}
