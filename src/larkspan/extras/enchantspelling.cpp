// The spelling plugin: Enchant dictionaries for the spelling check. Enchant
// is mapped only when a manuscript first asks for a dictionary.
#include "extras/extraentrypoints.h"

#include <enchant.h>
#include <map>
#include <mutex>

namespace {

// One broker for the process, told to answer from Hunspell alone, so a
// different provider installed beside it (Aspell, Nuspell, Voikko) can never
// decide a word.
EnchantBroker *broker() {
    static EnchantBroker *shared = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        shared = enchant_broker_init();
        if (shared)
            enchant_broker_set_ordering(shared, "*", "hunspell");
    });
    return shared;
}

std::mutex &brokerLock() {
    static std::mutex lock;
    return lock;
}

// A dictionary stays open once opened, one per language tag: loading
// Hunspell's word list costs tens of milliseconds, and every activation of a
// manuscript asks for it again right after the last one let it go.
std::map<QByteArray, EnchantDict *> &openDictionaries() {
    static std::map<QByteArray, EnchantDict *> open;
    return open;
}

void *openDictionary(const QByteArray &tag) {
    EnchantBroker *shared = broker();
    if (!shared || tag.isEmpty())
        return nullptr;
    const std::lock_guard<std::mutex> guard(brokerLock());
    auto &open = openDictionaries();
    if (const auto found = open.find(tag); found != open.end())
        return found->second;
    EnchantDict *dictionary = enchant_broker_request_dict(shared, tag.constData());
    if (dictionary)
        open.emplace(tag, dictionary);
    return dictionary;
}

// The brokers of the dictionaries opened on their own, by dictionary.
std::map<void *, EnchantBroker *> &ownBrokers() {
    static std::map<void *, EnchantBroker *> own;
    return own;
}

// Enchant hands out one dictionary per tag and broker, and a Hunspell
// dictionary takes one thread at a time: a thread of its own gets a broker of
// its own.
void *openOwnDictionary(const QByteArray &tag) {
    if (tag.isEmpty())
        return nullptr;
    EnchantBroker *own = enchant_broker_init();
    if (!own)
        return nullptr;
    enchant_broker_set_ordering(own, "*", "hunspell");
    EnchantDict *dictionary = enchant_broker_request_dict(own, tag.constData());
    if (!dictionary) {
        enchant_broker_free(own);
        return nullptr;
    }
    const std::lock_guard<std::mutex> guard(brokerLock());
    ownBrokers().emplace(dictionary, own);
    return dictionary;
}

// A dictionary of openDictionaries stays for the next opening, until the process ends.
void closeDictionary(void *dictionary) {
    if (!dictionary)
        return;
    {
        std::unique_lock<std::mutex> guard(brokerLock());
        auto &own = ownBrokers();
        if (const auto found = own.find(dictionary); found != own.end()) {
            EnchantBroker *ownBroker = found->second;
            own.erase(found);
            guard.unlock();
            enchant_broker_free_dict(ownBroker, static_cast<EnchantDict *>(dictionary));
            enchant_broker_free(ownBroker);
            return;
        }
    }
    EnchantBroker *shared = broker();
    if (!shared)
        return;
    const std::lock_guard<std::mutex> guard(brokerLock());
    for (const auto &[tag, kept] : openDictionaries())
        if (kept == dictionary)
            return;
    enchant_broker_free_dict(shared, static_cast<EnchantDict *>(dictionary));
}

int checkWord(void *dictionary, const QByteArray &word) {
    if (!dictionary)
        return -1;
    const int result = enchant_dict_check(static_cast<EnchantDict *>(dictionary), word.constData(), word.size());
    return result == 0 ? 1 : (result > 0 ? 0 : -1);
}

bool suggestWords(void *dictionary, const QByteArray &word, QStringList *suggestions) {
    if (!dictionary || !suggestions)
        return false;
    auto *dict = static_cast<EnchantDict *>(dictionary);
    size_t count = 0;
    char **list = enchant_dict_suggest(dict, word.constData(), word.size(), &count);
    if (!list)
        return enchant_dict_get_error(dict) == nullptr;
    for (size_t i = 0; i < count; ++i)
        suggestions->append(QString::fromUtf8(list[i]));
    enchant_dict_free_string_list(dict, list);
    return true;
}

// Enchant's Hunspell provider looks first in the "hunspell" folder of its
// configuration folder, which ENCHANT_CONFIG_DIR names and which it reads at
// every request; Enchant 2 takes no broker parameter for the path. Enchant
// may leave empty personal word lists there; none is ever added to, as the
// program's own word lists live in the manuscript.
void useDictionaryFolder(const QByteArray &folder) {
    if (!folder.isEmpty())
        qputenv("ENCHANT_CONFIG_DIR", folder);
}

const larkspan::SpellingDictionaryApi API{openDictionary, closeDictionary, checkWord, suggestWords,
                                          useDictionaryFolder, openOwnDictionary};

} // namespace

extern "C" LARKSPAN_EXTRA_EXPORT const larkspan::SpellingDictionaryApi *larkspanSpellingDictionary() { return &API; }
