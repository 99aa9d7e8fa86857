#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
struct SpellingDictionaryApi;

// Whether a word of one open manuscript is acceptable, and what to offer in
// its place. One Enchant (Hunspell) dictionary for British or American
// English, with three lists of our own over it: the manuscript's custom
// dictionary (table custom_dictionary), an ignore list that lasts while the
// manuscript stays open, and the entity vocabulary the window hands over.
// The editor's underlines, its context menu, the spelling report and the
// report's Spelling tab share one instance, so a word ignored in one is
// ignored in all. GUI thread only; work on another thread takes a copy of
// its own (lists() and the constructor over them).
class SpellCheckService {
public:
    static inline const QStringList SUPPORTED = {QStringLiteral("en_GB"), QStringLiteral("en_US")};
    // Pieces a hyphenated compound may be made of whatever the dictionary says.
    static inline const QStringList HYPHEN_AFFIXES = {
        QStringLiteral("bi"),  QStringLiteral("de"),  QStringLiteral("un"),  QStringLiteral("eco"),
        QStringLiteral("geo"), QStringLiteral("ish"), QStringLiteral("mis"), QStringLiteral("neo"),
        QStringLiteral("pre"), QStringLiteral("tri"), QStringLiteral("cyber"), QStringLiteral("intra")};

    // The folder of the en_GB and en_US Hunspell dictionaries shipped with
    // the program (their files in its "hunspell" folder), found from where
    // the program runs; empty when there is none, and then Enchant's own
    // dictionaries are used. Enchant is pointed at it before it opens any.
    static QString shippedDictionaryFolder();

    // Loads the dictionary of a language on a pool thread, so the first
    // manuscript opened finds it ready; the spelling library keeps it open.
    static void prepareDictionary(const QString &language);

    // Opens a dictionary at once: the language given, else en_GB, else en_US.
    SpellCheckService(DBHandler &dbHandler, QString manuscriptId, const QString &language = QStringLiteral("en_GB"));

    // What decides a word, copied to check on another thread.
    struct Lists {
        QString language;
        bool available = false;
        QSet<QString> ignored;
        QSet<QString> entityVocabulary;
        QSet<QString> customWords;
        QHash<QString, bool> answers;
    };
    Lists lists() const;
    // A checker for the thread it is made on, answering as the one `lists`
    // came from: a dictionary of its own (never one another checker uses),
    // the same language and the same three lists. Adding to or removing from
    // its custom dictionary writes through `dbHandler`.
    SpellCheckService(DBHandler &dbHandler, QString manuscriptId, const Lists &lists);
    ~SpellCheckService();
    SpellCheckService(const SpellCheckService &) = delete;
    SpellCheckService &operator=(const SpellCheckService &) = delete;

    // Whether a dictionary is open; without one every word is accepted.
    bool available() const { return m_dictionary != nullptr; }
    QString language() const { return m_language; }
    // Why no dictionary is open, a sentence for the author; empty when one is.
    QString unavailableReason() const { return m_unavailableReason; }

    // Only en_GB and en_US are taken; the dictionary is reloaded with the
    // same fall-back as the constructor. The three word lists stay.
    void setLanguage(const QString &language);
    // Replaces the entity vocabulary (kept lower-cased, empty words left out).
    void setEntityVocabulary(const QSet<QString> &words);

    // True when the word is not to be underlined or reported. The ignore
    // list, the entity vocabulary and the custom dictionary are asked for
    // the word and, for a possessive, for the word without its "'s".
    bool check(const QString &word);
    // At most 8 replacements, in the dictionary's order.
    QStringList suggest(const QString &word);

    // The custom dictionary of this manuscript, words kept lower-cased; a
    // possessive is kept as its name ("Vossberg's" as "vossberg"), so both
    // are accepted after. A failed write is logged and reported as false;
    // nothing else changes.
    bool addToDictionary(const QString &word);
    bool removeCustomWord(const QString &word);
    // Ordered as the word column's NOCASE collation orders them.
    QStringList getCustomWords() const;

    // Kept lower-cased, a possessive as its name, like the custom dictionary.
    void ignoreWord(const QString &word);
    void clearIgnored();

private:
    void loadDictionary();
    void closeDictionary();
    void loadCustomWords();
    bool inCustomDictionary(const QString &lower) const { return m_customWords.contains(lower); }
    // The dictionary's own answer for the word as written; a failing call accepts.
    bool dictionaryAccepts(const QString &word);
    bool hyphenatedAccepted(const QString &word);
    // In the ignore list, the entity vocabulary or the custom dictionary.
    bool listed(const QString &word) const;
    bool dictionaryAcceptsOrPossessive(const QString &word);

    DBHandler &m_db;
    QString m_manuscriptId;
    QString m_language;
    QString m_unavailableReason;
    const SpellingDictionaryApi *m_api = nullptr;
    void *m_dictionary = nullptr;
    // A dictionary opened for this checker alone (made from another's lists).
    bool m_ownDictionary = false;
    QSet<QString> m_ignored;
    QSet<QString> m_entityVocabulary;
    // The custom dictionary as stored, read once per opening and kept in
    // step with every add and remove, so a check costs no query.
    QSet<QString> m_customWords;
    // The dictionary's answers so far for this language: a book repeats its words.
    QHash<QString, bool> m_answers;
};

} // namespace larkspan
