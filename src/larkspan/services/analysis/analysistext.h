#pragma once

#include <QString>

namespace larkspan {

class CitationProcessor;
class MergeTokenResolver;

// Who reads the prepared text. Each reader takes the same steps in its own
// order and with its own options (see the table in analysistext.cpp), so
// their word counts, offsets and mentions differ exactly where the readers
// need them to.
enum class AnalysisVariant {
    Report,           // the manuscript report: tokens resolved, tags stripped, citations and images kept
    SpellingReport,   // spelling over the whole book: citations rendered, leftovers blanked, spacing kept
    StyleCheck,       // the style check: citations rendered, leftovers blanked, one line
    Continuity,       // continuity: merge tokens read as their selector's words
    ContinuityTokens, // continuity: merge tokens kept intact for its own resolution
};

// What a preparation may consult. Every member is optional; a missing one
// is a step left out.
struct AnalysisSources {
    MergeTokenResolver *resolver = nullptr;
    CitationProcessor *citations = nullptr;
    // The node the markup belongs to, for entity tokens that prefer the
    // entities present there; empty for none.
    QString nodeId;
};

// The prose a reader would see in stored markup, as each analysis needs it.
// Never raises: a failing resolver, citation processor or tokenizer gives
// less text, never an error.
class AnalysisText {
public:
    static QString prepare(AnalysisVariant variant, const QString &markup, const AnalysisSources &sources = {});

    // The grammar check's two texts: the one LanguageTool reads (tokens
    // resolved or removed, citations rendered) and the raw one that keeps
    // the tokens as the editor shows them. Paragraphs are one blank line apart.
    struct GrammarTexts {
        QString toCheck;
        QString raw;
        // The blanks the editor shows before the first paragraph's text,
        // trimmed from both texts.
        QString rawLead;
    };
    static GrammarTexts prepareForGrammar(const QString &markup, const AnalysisSources &sources = {});

    // The report variant, also telling whether the markup stands alone:
    // whether joining it with others before stripping could change its text
    // (a tag, comment or script left open at its end).
    static QString prepareReport(const QString &markup, const AnalysisSources &sources, bool *standsAlone);

    // The report's tag stripping alone (no token resolution): what the
    // report reads when nothing is to be resolved.
    static QString stripReportMarkup(const QString &markup);
    // True when the markup may hold a merge token, raw or escaped; false
    // means resolving it cannot change it.
    static bool mayHoldMergeToken(const QString &markup);
};

} // namespace larkspan
