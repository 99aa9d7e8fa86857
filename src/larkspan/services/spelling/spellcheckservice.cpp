/*
 * Decides whether a word is accepted by asking three in-memory sets of lower-cased words first and
 * then a dictionary opened through the spelling plugin, whose answers are remembered per word. A
 * checker starts either from the database and a language, with fall-backs, or from another
 * checker's copied lists, with a dictionary handle of its own. Changes to the custom dictionary
 * reach the table before the set. Because the sets are asked ahead of the remembered answers,
 * changing them needs no clearing of those; closing the dictionary does.
 */
#include "services/spelling/spellcheckservice.h"

#include "database/dbhandler.h"
#include "extras/extraentrypoints.h"
#include "services/spelling/spellingwords.h"
#include "utils/errorlog.h"
#include "utils/extralibrary.h"
#include "utils/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <utility>

namespace larkspan {

namespace {

// The plugin's functions, looked up once; null when it or Enchant is missing.
// The shipped dictionaries are handed over before any dictionary opens.
const SpellingDictionaryApi *dictionaryApi(QString *error) {
    // Both statics last for the process, so a failed lookup is remembered too: later callers get
    // the same null and the same error text without another try.
    static QString loadError;
    static const SpellingDictionaryApi *api = [] {
        const auto entry = reinterpret_cast<SpellingDictionaryEntry>(
            ExtraLibrary::resolve(SPELLING_EXTRA, SPELLING_DICTIONARY_ENTRY, &loadError));
        const SpellingDictionaryApi *found = entry ? entry() : nullptr;
        if (found)
            if (const QString folder = SpellCheckService::shippedDictionaryFolder(); !folder.isEmpty())
                found->useDictionaryFolder(QFile::encodeName(folder));
        return found;
    }();
    if (error)
        *error = loadError;
    return api;
}

// Lets a database error pass to its two callers, which each log it and go on with no words.
QStringList customWordsQuery(DBHandler &db, const QString &manuscriptId) {
    QStringList words;
    for (const Row &row : db.execute(QStringLiteral("SELECT word FROM custom_dictionary WHERE manuscript_id = ? "
                                                    "ORDER BY word"),
                                     {manuscriptId})
                              .rows())
        words.append(textOf(row.value(0)));
    return words;
}

} // namespace

SpellCheckService::SpellCheckService(DBHandler &dbHandler, QString manuscriptId, const QString &language)
    : m_db(dbHandler), m_manuscriptId(std::move(manuscriptId)), m_language(language) {
    QString error;
    m_api = dictionaryApi(&error);
    if (!m_api)
        m_unavailableReason = QStringLiteral("Spell checking is unavailable: the spelling library could not be "
                                             "loaded (%1).")
                                  .arg(error.isEmpty() ? QStringLiteral("Enchant is missing") : error);
    // Returns at once when the plugin is missing, which keeps the reason set above; a successful
    // open clears it. The custom words are read either way, as they do not depend on the
    // dictionary.
    loadDictionary();
    loadCustomWords();
}

SpellCheckService::SpellCheckService(DBHandler &dbHandler, QString manuscriptId, const Lists &lists)
    : m_db(dbHandler), m_manuscriptId(std::move(manuscriptId)), m_language(lists.language), m_ownDictionary(true),
      m_ignored(lists.ignored), m_entityVocabulary(lists.entityVocabulary), m_customWords(lists.customWords) {
    // Without a dictionary there the copy accepts every word too.
    if (!lists.available) {
        m_unavailableReason = QStringLiteral("Spell checking is unavailable.");
        return;
    }
    m_api = dictionaryApi(nullptr);
    // Only the exact language of the lists is tried, without the fall-backs of loadDictionary():
    // another dictionary would contradict the copied answers.
    if (m_api && m_api->openOwn)
        m_dictionary = m_api->openOwn(m_language.toUtf8());
    if (!m_dictionary) {
        m_unavailableReason = QStringLiteral("Spell checking is unavailable: no Hunspell dictionary was found for %1.")
                                  .arg(m_language);
        return;
    }
    // Taken over last, once a dictionary for the same language is open, so words the other checker
    // already looked up cost no call here.
    m_answers = lists.answers;
}

SpellCheckService::~SpellCheckService() { closeDictionary(); }

SpellCheckService::Lists SpellCheckService::lists() const {
    // The language is the one that was really opened, fall-back included. Qt's containers share
    // their data until one side writes, so the copy is cheap even after a long book.
    return {.language = m_language,
            .available = available(),
            .ignored = m_ignored,
            .entityVocabulary = m_entityVocabulary,
            .customWords = m_customWords,
            .answers = m_answers};
}

QString SpellCheckService::shippedDictionaryFolder() {
    const QStringList programFolders = ExtraLibrary::searchFolders();
    if (programFolders.isEmpty())
        return {};
    const QDir program(programFolders.first());
    // Beside the program (a build, or a copy of one), then an installation's
    // share folder, then the bundle layouts of macOS and Windows.
    for (const char *relative : {"share/larkspan/dictionaries", "../share/larkspan/dictionaries",
                                 "../Resources/dictionaries", "resources/dictionaries"}) {
        const QString folder = QDir::cleanPath(program.filePath(QLatin1String(relative)));
        // The returned folder is the parent of "hunspell", and counts only if that subfolder
        // exists. From /opt/app/bin the second candidate is cleaned to
        // /opt/app/share/larkspan/dictionaries.
        if (QFileInfo(QDir(folder).filePath(QStringLiteral("hunspell"))).isDir())
            return folder;
    }
    return {};
}

void SpellCheckService::prepareDictionary(const QString &language) {
    const QByteArray tag = (SUPPORTED.contains(language) ? language : QStringLiteral("en_GB")).toUtf8();
    // Looked up here, on the caller's thread: handing over the dictionary
    // folder sets the process environment, which is no job for a pool thread.
    const SpellingDictionaryApi *api = dictionaryApi(nullptr);
    if (!api)
        return;
    QThreadPool::globalInstance()->start([api, tag] {
        // A failure here is met again, and reported, when a manuscript opens.
        if (void *dictionary = api->open(tag))
            api->close(dictionary);
    });
}

// Used by the destructor and before each reload. Clearing the pointer keeps a second call from
// closing the same handle twice, and the answers go because they belong to the dictionary just
// closed.
void SpellCheckService::closeDictionary() {
    if (m_api && m_dictionary)
        m_api->close(m_dictionary);
    m_dictionary = nullptr;
    m_answers.clear();
}

void SpellCheckService::loadDictionary() {
    if (!m_api)
        return;
    closeDictionary();
    // The first tag that opens wins and becomes the language: with "en_US" asked for and only
    // en_GB installed, m_language ends as "en_GB". The list holds copies, so assigning m_language
    // inside the loop does not disturb it. If none opens, the dictionary stays null and the
    // language stays as asked.
    for (const QString &tag : {m_language, QStringLiteral("en_GB"), QStringLiteral("en_US")}) {
        if (void *opened = m_ownDictionary ? m_api->openOwn(tag.toUtf8()) : m_api->open(tag.toUtf8())) {
            m_dictionary = opened;
            m_language = tag;
            m_unavailableReason.clear();
            return;
        }
    }
    m_unavailableReason = QStringLiteral("Spell checking is unavailable: no Hunspell dictionary was found for %1, "
                                         "en_GB or en_US (install hunspell-en-gb or hunspell-en-us).")
                              .arg(m_language);
}

void SpellCheckService::loadCustomWords() {
    m_customWords.clear();
    try {
        // The query finishes before the first insert, so a failure leaves the set empty rather
        // than half filled. Lower-casing here matches the lower-cased lookups.
        for (const QString &word : customWordsQuery(m_db, m_manuscriptId))
            m_customWords.insert(word.toLower());
    } catch (const std::exception &error) {
        // Without the stored words those words are underlined; nothing is lost in the file.
        logError(QStringLiteral("Spelling: the custom dictionary could not be read"), error);
    }
}

void SpellCheckService::setLanguage(const QString &language) {
    // An unsupported tag changes nothing, and the open dictionary stays. After a supported one,
    // language() may still differ from what was asked, because of the fall-back.
    if (!SUPPORTED.contains(language))
        return;
    m_language = language;
    loadDictionary();
}

void SpellCheckService::setEntityVocabulary(const QSet<QString> &words) {
    m_entityVocabulary.clear();
    for (const QString &word : words)
        if (!word.isEmpty())
            m_entityVocabulary.insert(word.toLower());
}

bool SpellCheckService::dictionaryAccepts(const QString &word) {
    // Needs an open dictionary, which check() makes sure of. The key keeps its capitals, so
    // "Paris" and "paris" are asked and remembered separately.
    const auto known = m_answers.constFind(word);
    if (known != m_answers.constEnd())
        return *known;
    const int answer = m_api->check(m_dictionary, word.toUtf8());
    // A failing call accepts, and is asked again next time.
    if (answer < 0)
        return true;
    m_answers.insert(word, answer == 1);
    return answer == 1;
}

bool SpellCheckService::listed(const QString &word) const {
    const QString lower = word.toLower();
    if (m_ignored.contains(lower) || m_entityVocabulary.contains(lower) || inCustomDictionary(lower))
        return true;
    // The possessive of a name the author taught is that name.
    const QString stem = SpellingWords::withoutPossessive(lower);
    // A different length means a possessive was taken off. "Vossberg's" is first sought as
    // "vossberg's" (10 characters), then as "vossberg" (8); without a possessive the second search
    // would only repeat the first.
    return stem.size() != lower.size() &&
           (m_ignored.contains(stem) || m_entityVocabulary.contains(stem) || inCustomDictionary(stem));
}

bool SpellCheckService::dictionaryAcceptsOrPossessive(const QString &word) {
    if (dictionaryAccepts(word))
        return true;
    // Any word the dictionary knows takes a possessive, listed with it or not.
    const QString stem = SpellingWords::withoutPossessive(word);
    return stem.size() != word.size() && dictionaryAccepts(stem);
}

bool SpellCheckService::hyphenatedAccepted(const QString &word) {
    if (dictionaryAccepts(word))
        return true;
    // Empty pieces are skipped, so a doubled or trailing hyphen does not count against a word. One
    // refused piece refuses the compound: "neo-Vossberg" passes if "vossberg" is listed, as "neo"
    // is an affix. The affixes count only here; "neo" alone is left to the lists and the
    // dictionary.
    const QStringList pieces = word.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (listed(piece) || HYPHEN_AFFIXES.contains(piece.toLower()))
            continue;
        if (!dictionaryAcceptsOrPossessive(piece))
            return false;
    }
    return true;
}

bool SpellCheckService::check(const QString &word) {
    // This guard comes first because the helpers below call the dictionary without testing for
    // one. The lists follow, so a hyphenated word that was ignored or added whole is accepted
    // before it is split.
    if (!m_dictionary || word.isEmpty())
        return true;
    if (listed(word))
        return true;
    if (word.contains(QLatin1Char('-')))
        return hyphenatedAccepted(word);
    return dictionaryAcceptsOrPossessive(word);
}

QStringList SpellCheckService::suggest(const QString &word) {
    if (!m_dictionary || word.isEmpty())
        return {};
    QStringList suggestions;
    if (!m_api->suggest(m_dictionary, word.toUtf8(), &suggestions))
        return {};
    // Fewer than 8 come back unchanged, and of 12 the first 8 are kept.
    return suggestions.mid(0, 8);
}

bool SpellCheckService::addToDictionary(const QString &word) {
    const QString lower = SpellingWords::withoutPossessive(word.toLower());
    if (lower.isEmpty())
        return false;
    try {
        // A word the table already holds is skipped without an error and still reported as true.
        // The set is changed only after the write succeeded, so it never holds a word whose
        // storing failed.
        m_db.execute(QStringLiteral("INSERT OR IGNORE INTO custom_dictionary (id, manuscript_id, word) VALUES (?, ?, ?)"),
                     {newUuid(), m_manuscriptId, lower});
    } catch (const std::exception &error) {
        logError(QStringLiteral("Spelling: \"%1\" could not be added to the dictionary").arg(lower), error);
        return false;
    }
    m_customWords.insert(lower);
    return true;
}

bool SpellCheckService::removeCustomWord(const QString &word) {
    // Unlike adding, this takes off no possessive: pass the word as getCustomWords() lists it,
    // "vossberg" rather than "Vossberg's". A word that is not stored deletes nothing and still
    // returns true.
    const QString lower = word.toLower();
    try {
        m_db.execute(QStringLiteral("DELETE FROM custom_dictionary WHERE manuscript_id = ? AND word = ?"),
                     {m_manuscriptId, lower});
    } catch (const std::exception &error) {
        logError(QStringLiteral("Spelling: \"%1\" could not be removed from the dictionary").arg(lower), error);
        return false;
    }
    m_customWords.remove(lower);
    return true;
}

QStringList SpellCheckService::getCustomWords() const {
    try {
        // Read from the table because the set in memory has no order. A caller cannot tell the
        // empty list of a failed read from an empty dictionary; the failure is only logged.
        return customWordsQuery(m_db, m_manuscriptId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Spelling: the custom dictionary could not be read"), error);
        return {};
    }
}

void SpellCheckService::ignoreWord(const QString &word) {
    // Held in memory alone, and effective at the next check() even for a word the dictionary has
    // already refused.
    if (!word.isEmpty())
        m_ignored.insert(SpellingWords::withoutPossessive(word.toLower()));
}

// Ignored words go back to the other two lists and the dictionary, whose remembered answers still
// hold.
void SpellCheckService::clearIgnored() { m_ignored.clear(); }

} // namespace larkspan
