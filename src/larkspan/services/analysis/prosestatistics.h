#pragma once

#include "services/analysis/reportrecords.h"

#include <QString>
#include <QStringView>
#include <QStringList>

#include <vector>

namespace larkspan {

// The counting rules of the report over prepared prose: syllables,
// sentences, readability, sentence lengths, phrase tokens and excerpts.
class ProseStatistics {
public:
    static constexpr int SHORT_SENTENCE_MAX_WORDS = 12;
    static constexpr int MEDIUM_SENTENCE_MAX_WORDS = 20;
    static constexpr int EXCERPT_CONTEXT = 60;

    static int countSyllables(const QString &word);
    static int countSyllables(QStringView word);
    // The one rule every figure of the report counts by: a word is a run of
    // non-blank characters holding a letter or a digit; a sentence is a
    // piece between runs of ".", "!" and "?" that holds a word.
    static int countWords(QStringView text);
    static int countSentences(const QString &text);
    static QString fleschEaseLabel(double ease);
    static ReadingLevel readingLevel(const QString &text);
    // Over the texts of several nodes, each counted on its own.
    static ReadingLevel readingLevel(const QStringList &pieces);

    // The pieces between runs of ".", "!" and "?" that hold words, trimmed.
    static QStringList sentencePieces(const QString &text);
    static QString bucketOf(int wordCount);
    static SentenceStats sentenceStatsFromText(const QString &text);
    static QList<NodeSentence> sentencesOf(const QString &text);

    static const QStringList &phraseStopWords();
    static QStringList phraseTokens(const QString &text);
    static bool phraseInTokens(const QStringList &phrase, const QStringList &tokens);
    // The phrase tokens of a text as numbers: what counting runs needs.
    struct PhraseIndex {
        std::vector<int> ids;
        QStringList vocabulary;
        std::vector<bool> stopWord; // by number
        // The words of the text (countWords), which the rates are taken over.
        qsizetype words = 0;
    };
    static PhraseIndex phraseIndex(const QString &text);
    static PhraseIndex phraseIndex(const QStringList &tokens);
    // The repeated runs of `ngramSize` tokens; `limit` rows at most.
    static RepeatedPhrases repeatedPhrases(const PhraseIndex &index, int ngramSize, int limit);
    static RepeatedPhrases repeatedPhrases(const QStringList &tokens, int ngramSize, int limit);

    static QString extractExcerpt(const QString &text, const QString &phrase, int context = EXCERPT_CONTEXT);
};

} // namespace larkspan
