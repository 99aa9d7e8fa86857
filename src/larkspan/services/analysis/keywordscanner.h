#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <bitset>
#include <vector>

namespace larkspan {

// Finds which of many keywords occur in a text in one pass over its words,
// with the entity matching rule: case ignored, a word character at either
// end of the keyword never touching another one. Built for prepared
// analysis text, whose white space is already single blanks (a keyword
// with any other white space cannot occur there).
class KeywordScanner {
public:
    explicit KeywordScanner(const QStringList &keywords);

    // The keywords as given (trimmed), in index order.
    const QStringList &keywords() const { return m_keywords; }
    int indexOf(const QString &trimmedKeyword) const { return m_index.value(trimmedKeyword, -1); }

    // found[i] tells whether keyword i occurs in `text`.
    std::vector<bool> scan(const QString &text) const;

private:
    struct Entry {
        QString folded;
        bool endsInWordChar = false;
        bool matchable = true;
    };
    bool matchesAt(const Entry &entry, const QString &folded, qsizetype at) const;
    static size_t shapeSlot(qsizetype length, char16_t unit) { return size_t(std::min<qsizetype>(length, 63)) * 256 + (unit & 0xFF); }
    bool mayBeFirstWord(QStringView word) const {
        return m_firstUnits.test(shapeSlot(word.size(), word.front().unicode())) &&
               m_lastUnits.test(shapeSlot(word.size(), word.back().unicode()));
    }

    QStringList m_keywords;
    QHash<QString, int> m_index;
    std::vector<Entry> m_entries;
    // Hash of the folded first word of a keyword that begins with a word
    // character -> keywords; each candidate is then compared in full.
    QHash<size_t, QList<int>> m_byFirstWord;
    // The length and first and last units of those first words: most words
    // of a text are no keyword's first word, and these tell so before hashing.
    std::bitset<64 * 256> m_firstUnits;
    std::bitset<64 * 256> m_lastUnits;
    // Keywords that begin with anything else, searched for directly.
    QList<int> m_other;
};

} // namespace larkspan
