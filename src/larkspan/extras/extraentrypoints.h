#pragma once

// The functions the program's plugin libraries export (see
// utils/extralibrary.h), with the names the core resolves them by. Both
// sides are built from this one header, by the same compiler and against
// the same Qt, so Qt types may cross.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#define LARKSPAN_EXTRA_EXPORT Q_DECL_EXPORT

namespace larkspan {

struct HttpRequest;
struct HttpResponse;

// liblarkspan_http: one HTTP(S) exchange (utils/httpclient.h).
inline constexpr char HTTP_EXTRA[] = "larkspan_http";
inline constexpr char HTTP_REQUEST_ENTRY[] = "larkspanHttpRequest";
using HttpRequestEntry = void (*)(const HttpRequest *request, HttpResponse *response);

// liblarkspan_probes: what the start-up checks report of the spelling and
// PDF libraries.
inline constexpr char PROBES_EXTRA[] = "larkspan_probes";
// Enchant's version, and the English dictionary tags and their providers.
inline constexpr char SPELLING_PROBE_ENTRY[] = "larkspanSpellingProbe";
using SpellingProbeEntry = void (*)(QString *version, QStringList *englishTags, QStringList *providers);
// Poppler's version.
inline constexpr char PDF_PROBE_ENTRY[] = "larkspanPdfProbe";
using PdfProbeEntry = void (*)(QString *version);
// The text of a PDF's pages, in page order, read from memory; stops once
// `maxChars` characters are gathered (0: all pages), or before a page when
// *keepGoing (when given) answers false for (pages read, page count). On
// failure *errorKind names the category ("PdfOpenError", "PdfLockedError")
// and *errorMessage says what happened.
inline constexpr char PDF_TEXT_ENTRY[] = "larkspanPdfText";
using PdfTextEntry = void (*)(const QByteArray *pdf, qsizetype maxChars, QStringList *pages, QString *errorKind,
                              QString *errorMessage, const std::function<bool(int, int)> *keepGoing);

// liblarkspan_spelling: Enchant dictionaries for the spelling check
// (services/spelling/spellcheckservice.h).
inline constexpr char SPELLING_EXTRA[] = "larkspan_spelling";
inline constexpr char SPELLING_DICTIONARY_ENTRY[] = "larkspanSpellingDictionary";
struct SpellingDictionaryApi {
    // The Hunspell dictionary of a language tag ("en_GB"), or null when none opens.
    void *(*open)(const QByteArray &tag);
    void (*close)(void *dictionary);
    // 1 when the dictionary accepts the UTF-8 word, 0 when it rejects it, -1 when the call failed.
    int (*check)(void *dictionary, const QByteArray &word);
    // The dictionary's suggestions in its order; false when the call failed.
    bool (*suggest)(void *dictionary, const QByteArray &word, QStringList *suggestions);
    // Makes Enchant read its Hunspell dictionaries from `folder`/hunspell
    // before any other place; called once, before the first open.
    void (*useDictionaryFolder)(const QByteArray &folder);
    // A dictionary of its own (over a broker of its own), shared with no
    // other opening, for use on one other thread; null when none opens.
    // `close` lets it go with its broker.
    void *(*openOwn)(const QByteArray &tag);
};
using SpellingDictionaryEntry = const SpellingDictionaryApi *(*)();

} // namespace larkspan
