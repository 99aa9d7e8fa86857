#include "services/analysis/analysistext.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "utils/htmlentities.h"
#include "utils/htmltokenizer.h"
#include "utils/stderrlog.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QSet>
#include <exception>

namespace larkspan {

namespace {

// The steps every variant is made of.
enum class Step {
    Cite,              // C: citation tokens become their in-text citations
    Resolve,           // R: merge tokens resolved, the text HTML-unescaped first
    ReportStrip,       // the report's own tag stripping (regular expressions)
    ExtractSpelling,   // P: tokenizer pass, block boundaries as one blank
    StopIfEmpty,       // nothing left: the later steps are skipped
    RemoveScriptStyle, // whole style and script elements removed
    TagsToSpace,       // every tag one blank
    UnescapeOnce,      // character references decoded once
    LeftoverToSpace,   // L: leftover merge and bracket tokens become one blank
    SelectorWords,     // merge tokens read as their selector's words
    HideTokens,        // merge tokens set aside behind placeholders
    RestoreTokens,     // and put back
    Collapse,          // W: white-space runs one blank, ends trimmed
};

// What a failing step leaves: the text as it was before the step, or the
// markup the preparation started from.
enum class OnError { KeepCurrent, RestoreInput };

struct StepSpec {
    Step step;
    OnError onError = OnError::KeepCurrent;
};

// The variants, each the ordered list of its steps.
const QList<StepSpec> &stepsOf(AnalysisVariant variant) {
    static const QList<StepSpec> report = {{Step::ReportStrip}};
    static const QList<StepSpec> spelling = {{Step::Cite},        {Step::ExtractSpelling}, {Step::StopIfEmpty},
                                             {Step::Resolve},     {Step::LeftoverToSpace}};
    static const QList<StepSpec> style = {{Step::Cite},
                                          {Step::Resolve, OnError::RestoreInput},
                                          {Step::RemoveScriptStyle},
                                          {Step::TagsToSpace},
                                          {Step::UnescapeOnce},
                                          {Step::LeftoverToSpace},
                                          {Step::Collapse}};
    // Tags go before character references are decoded, so a "<" the author
    // typed stays text; tokens written raw in the markup are read (or set
    // aside) first, those written escaped once decoded.
    static const QList<StepSpec> continuity = {{Step::SelectorWords}, {Step::RemoveScriptStyle}, {Step::TagsToSpace},
                                               {Step::UnescapeOnce},  {Step::SelectorWords},     {Step::Collapse}};
    static const QList<StepSpec> continuityTokens = {{Step::HideTokens},   {Step::RemoveScriptStyle},
                                                     {Step::TagsToSpace},  {Step::UnescapeOnce},
                                                     {Step::RestoreTokens}, {Step::Collapse}};
    switch (variant) {
    case AnalysisVariant::Report:
        return report;
    case AnalysisVariant::SpellingReport:
        return spelling;
    case AnalysisVariant::StyleCheck:
        return style;
    case AnalysisVariant::Continuity:
        return continuity;
    case AnalysisVariant::ContinuityTokens:
        return continuityTokens;
    }
    return report;
}

const QRegularExpression &mergeTokenRe() {
    static const QRegularExpression re(
        QStringLiteral("<<\\s*[A-Za-z0-9_]+(?:\\s*:\\s*[A-Za-z0-9_ ]+){0,3}\\s*>>"));
    return re;
}

const QRegularExpression &bracketTokenRe() {
    static const QRegularExpression re(QStringLiteral("\\[\\[[^\\[\\]]{0,200}\\]\\]"));
    return re;
}

// A selector and any number of colon-introduced parts, as continuity reads them.
const QRegularExpression &looseMergeTokenRe() {
    static const QRegularExpression re(QStringLiteral("<<\\s*([A-Za-z0-9_]+)(?:\\s*:[^<>:]*)*\\s*>>"));
    return re;
}

const QRegularExpression &scriptStyleRe() {
    static const QRegularExpression re(
        QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &anyTagRe() {
    static const QRegularExpression re(QStringLiteral("<[^>]*>"));
    return re;
}

QString replaced(QString text, const QRegularExpression &re, const QString &with) {
    return text.replace(re, with);
}

QString removeLeftovers(const QString &text, const QString &with) {
    return replaced(replaced(text, mergeTokenRe(), with), bracketTokenRe(), with);
}

// The report's tag stripping, character references left as they are.
QString reportStripTags(const QString &markup) {
    static const QRegularExpression comments(QStringLiteral("<!--.*?-->"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blockEnds(QStringLiteral("</(?:p|div|li|h[1-6]|tr|td|th)\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?\\s*>"), QRegularExpression::CaseInsensitiveOption);
    QString text = markup;
    if (text.contains(QLatin1Char('<'))) {
        const QString space = QStringLiteral(" ");
        text.replace(comments, space);
        text.replace(scriptStyleRe(), space);
        text.replace(blockEnds, space);
        text.replace(breaks, space);
        text.replace(anyTagRe(), QString());
    }
    return text;
}

QString reportStrip(const QString &markup) {
    QString text = reportStripTags(markup);
    if (text.contains(QLatin1Char('&')))
        text = htmlUnescape(text);
    return collapseWhiteSpace(text);
}

bool isIgnoredElement(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("script");
}

// Step P for the spelling report: text runs as written, one blank where a
// block boundary fell between two runs.
class SpellingExtractor : public HtmlTokenHandler {
public:
    QString out;
    void startTag(const QString &name, const HtmlAttributes &) override {
        if (isIgnoredElement(name))
            ++m_ignored;
        else
            boundary(name);
    }
    void endTag(const QString &name) override {
        if (isIgnoredElement(name))
            m_ignored = std::max(0, m_ignored - 1);
        else
            boundary(name);
    }
    void text(const QString &run) override {
        if (m_ignored > 0)
            return;
        if (m_pending && !out.isEmpty())
            out += QLatin1Char(' ');
        m_pending = false;
        out += run;
    }

private:
    void boundary(const QString &name) {
        static const QSet<QString> blocks = {"p",  "br", "h1", "h2", "h3", "h4", "h5",    "h6",   "hr",
                                             "li", "ol", "ul", "td", "th", "tr", "div", "table", "blockquote"};
        if (blocks.contains(name))
            m_pending = true;
    }
    int m_ignored = 0;
    bool m_pending = false;
};

// Step P for grammar: paragraphs one blank line apart, line breaks kept.
class GrammarExtractor : public HtmlTokenHandler {
public:
    QString out;
    void startTag(const QString &name, const HtmlAttributes &) override {
        if (isIgnoredElement(name))
            ++m_ignored;
        else if (m_ignored == 0 && name == QLatin1String("br"))
            out += QLatin1Char('\n');
    }
    void endTag(const QString &name) override {
        static const QSet<QString> blocks = {"p",  "h1", "h2", "h3", "h4",  "h5",
                                             "h6", "li", "td", "th", "div", "blockquote"};
        if (isIgnoredElement(name))
            m_ignored = std::max(0, m_ignored - 1);
        else if (m_ignored == 0 && blocks.contains(name))
            out += QStringLiteral("\n\n");
    }
    void text(const QString &run) override {
        if (m_ignored == 0)
            out += run;
    }

private:
    int m_ignored = 0;
};

QString tagsToSpaceTrimmed(const QString &markup) { return replaced(markup, anyTagRe(), QStringLiteral(" ")).trimmed(); }

// The grammar raw text; `failed` says the tokenizer gave up.
QString grammarExtract(const QString &markup, QString *lead = nullptr) {
    try {
        GrammarExtractor extractor;
        HtmlTokenizer::tokenize(markup, extractor);
        static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
        extractor.out.replace(manyBreaks, QStringLiteral("\n\n"));
        if (lead) {
            // The blanks cut from the front of the first paragraph (not the
            // line breaks before it), which its editor block still shows.
            qsizetype first = 0;
            while (first < extractor.out.size() && extractor.out.at(first).isSpace())
                ++first;
            const qsizetype lastBreak = first > 0 ? extractor.out.lastIndexOf(QLatin1Char('\n'), first - 1) : -1;
            *lead = extractor.out.mid(lastBreak + 1, first - (lastBreak + 1));
        }
        QString text = extractor.out.trimmed();
        text.replace(QChar(0x2026), QStringLiteral("..."));
        for (char16_t quote : {u'\u2018', u'\u2019'})
            text.replace(QChar(quote), QLatin1Char('\''));
        for (char16_t quote : {u'\u201C', u'\u201D'})
            text.replace(QChar(quote), QLatin1Char('"'));
        for (char16_t dash : {u'\u2013', u'\u2014'})
            text.replace(QChar(dash), QLatin1Char('-'));
        return text;
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("Grammar text: the markup could not be read (%1); tags read as blanks")
                        .arg(QString::fromUtf8(error.what())));
        return tagsToSpaceTrimmed(markup);
    }
}

// Whether stripping the markup alone gives what stripping it inside a
// longer text would: no tag, comment, script or style element is left open
// at its end.
bool standsAloneForStripping(const QString &markup) {
    const qsizetype lastOpen = markup.lastIndexOf(QLatin1Char('<'));
    if (lastOpen >= 0 && lastOpen > markup.lastIndexOf(QLatin1Char('>')))
        return false;
    for (qsizetype at = markup.indexOf(QLatin1Char('<')); at >= 0; at = markup.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView rest = QStringView(markup).mid(at + 1);
        if (rest.startsWith(QLatin1String("!--"))) {
            const qsizetype close = markup.indexOf(QLatin1String("-->"), at + 4);
            if (close < 0)
                return false;
            at = close;
            continue;
        }
        for (QLatin1String element : {QLatin1String("script"), QLatin1String("style")}) {
            if (rest.startsWith(element, Qt::CaseInsensitive) &&
                (rest.size() == element.size() || !rest.at(element.size()).isLetterOrNumber())) {
                const qsizetype close =
                    markup.indexOf(QLatin1String("</") + element, at + 1, Qt::CaseInsensitive);
                if (close < 0)
                    return false;
                at = close;
                break;
            }
        }
    }
    return true;
}

QString resolveWith(MergeTokenResolver &resolver, const QString &text, const QString &nodeId) {
    // The resolver decodes up to three rounds of character references before
    // it looks for tokens; text that holds none after decoding needs no more.
    QString decoded = text;
    for (int round = 0; round < 3 && decoded.contains(QLatin1Char('&')); ++round) {
        QString next = htmlUnescape(decoded);
        if (next == decoded)
            break;
        decoded = std::move(next);
    }
    if (!decoded.contains(QLatin1String("<<")))
        return decoded;
    MergeTokenContext context;
    context.nodeId = nodeId;
    return resolver.resolveText(text, context, MergeTokenResolver::Output::PlainText).first;
}

QString citeWith(CitationProcessor &citations, const QString &text) { return citations.processHtml(text); }

// One step on `text`; raises whatever the resolver, the citation processor
// or the tokenizer raise.
QString applyStep(Step step, const QString &text, const AnalysisSources &sources, QStringList &hidden) {
    switch (step) {
    case Step::Cite:
        return sources.citations ? citeWith(*sources.citations, text) : text;
    case Step::Resolve:
        return sources.resolver && !text.isEmpty() ? resolveWith(*sources.resolver, text, sources.nodeId) : text;
    case Step::ReportStrip:
        return reportStrip(text);
    case Step::ExtractSpelling: {
        try {
            SpellingExtractor extractor;
            HtmlTokenizer::tokenize(text, extractor);
            return extractor.out;
        } catch (const std::exception &error) {
            printStderr(QStringLiteral("Spelling text: the markup could not be read (%1); tags read as blanks")
                            .arg(QString::fromUtf8(error.what())));
            return replaced(text, anyTagRe(), QStringLiteral(" "));
        }
    }
    case Step::StopIfEmpty:
        return text;
    case Step::RemoveScriptStyle:
        return replaced(text, scriptStyleRe(), QString());
    case Step::TagsToSpace:
        return replaced(text, anyTagRe(), QStringLiteral(" "));
    case Step::UnescapeOnce:
        return text.contains(QLatin1Char('&')) ? htmlUnescape(text) : text;
    case Step::LeftoverToSpace:
        return removeLeftovers(text, QStringLiteral(" "));
    case Step::SelectorWords: {
        QString out;
        qsizetype copied = 0;
        auto it = looseMergeTokenRe().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(text).mid(copied, m.capturedStart() - copied);
            out += m.captured(1).replace(QLatin1Char('_'), QLatin1Char(' '));
            copied = m.capturedEnd();
        }
        out += QStringView(text).mid(copied);
        return out;
    }
    case Step::HideTokens: {
        QString out;
        qsizetype copied = 0;
        auto it = looseMergeTokenRe().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(text).mid(copied, m.capturedStart() - copied);
            out += QChar(0) + QString::number(hidden.size()) + QChar(0);
            hidden.append(m.captured(0));
            copied = m.capturedEnd();
        }
        out += QStringView(text).mid(copied);
        return out;
    }
    case Step::RestoreTokens: {
        static const QRegularExpression placeholder(QStringLiteral("\\x{0}([0-9]+)\\x{0}"));
        QString out;
        qsizetype copied = 0;
        auto it = placeholder.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            const qsizetype index = m.captured(1).toLongLong();
            out += QStringView(text).mid(copied, m.capturedStart() - copied);
            out += index < hidden.size() ? hidden.at(index) : QString();
            copied = m.capturedEnd();
        }
        out += QStringView(text).mid(copied);
        return out;
    }
    case Step::Collapse:
        return collapseWhiteSpace(text);
    }
    return text;
}

QString stepName(Step step) {
    switch (step) {
    case Step::Cite:
        return QStringLiteral("citations");
    case Step::Resolve:
        return QStringLiteral("merge tokens");
    default:
        return QStringLiteral("text");
    }
}

// Each citation token as its in-text citation in the processor's style, or
// nothing when it cannot be rendered. The full stops, question and
// exclamation marks inside a citation ("p. 3") are written as their small
// look-alikes, so a citation never ends a sentence.
QString renderCitationsForCounting(const QString &markup, CitationProcessor *citations) {
    QString out;
    qsizetype copied = 0;
    auto it = citationTokenRe().globalMatch(markup);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(markup).mid(copied, m.capturedStart() - copied);
        copied = m.capturedEnd();
        QString rendered;
        if (citations) {
            try {
                rendered = citeWith(*citations, m.captured(0));
            } catch (const std::exception &error) {
                printStderr(QStringLiteral("Analysis text: a citation left out (%1)").arg(QString::fromUtf8(error.what())));
            }
        }
        if (rendered.isEmpty() || rendered == m.captured(0)) {
            out += QLatin1Char(' ');
            continue;
        }
        rendered.replace(QLatin1Char('.'), QChar(0x2024));
        rendered.replace(QLatin1Char('?'), QChar(0xFE56));
        rendered.replace(QLatin1Char('!'), QChar(0xFE57));
        out += rendered;
    }
    out += QStringView(markup).mid(copied);
    return out;
}

// The report's text: citations rendered, tags stripped, then the merge
// tokens resolved (which decodes the character references), so a "<" the
// author typed is read as text and never opens a tag. A citation the
// processor could not render is left out, never counted as prose.
QString reportPrepare(const QString &markup, const AnalysisSources &sources, bool *standsAlone) {
    QString text = markup.contains(QLatin1String("[[")) ? renderCitationsForCounting(markup, sources.citations) : markup;
    if (standsAlone)
        *standsAlone = standsAloneForStripping(text);
    QStringList hidden;
    const bool rawTokens = text.contains(QLatin1String("<<"));
    if (rawTokens)
        text = applyStep(Step::HideTokens, text, sources, hidden);
    text = reportStripTags(text);
    if (rawTokens)
        text = applyStep(Step::RestoreTokens, text, sources, hidden);
    bool decoded = false;
    if (sources.resolver && !text.isEmpty()) {
        try {
            text = resolveWith(*sources.resolver, text, sources.nodeId);
            decoded = true;
        } catch (const std::exception &error) {
            printStderr(QStringLiteral("Analysis text: merge tokens left unresolved (%1)").arg(QString::fromUtf8(error.what())));
        }
    }
    if (!decoded && text.contains(QLatin1Char('&')))
        text = htmlUnescape(text);
    return collapseWhiteSpace(text);
}

} // namespace

QString AnalysisText::prepare(AnalysisVariant variant, const QString &markup, const AnalysisSources &sources) {
    if (markup.isEmpty())
        return {};
    if (variant == AnalysisVariant::Report)
        return reportPrepare(markup, sources, nullptr);
    QString text = markup;
    QStringList hidden;
    for (const StepSpec &spec : stepsOf(variant)) {
        if (spec.step == Step::StopIfEmpty && text.isEmpty())
            return text;
        try {
            text = applyStep(spec.step, text, sources, hidden);
        } catch (const std::exception &error) {
            // Analysis reads on with less: the step's input goes on.
            printStderr(QStringLiteral("Analysis text: %1 left unresolved (%2)")
                            .arg(stepName(spec.step), QString::fromUtf8(error.what())));
            if (spec.onError == OnError::RestoreInput)
                text = markup;
        }
    }
    return text;
}

AnalysisText::GrammarTexts AnalysisText::prepareForGrammar(const QString &markup, const AnalysisSources &sources) {
    GrammarTexts texts;
    texts.raw = grammarExtract(markup, &texts.rawLead);
    texts.toCheck = texts.raw;
    if (sources.citations && !markup.isEmpty()) {
        try {
            texts.toCheck = grammarExtract(citeWith(*sources.citations, markup));
        } catch (const std::exception &error) {
            printStderr(QStringLiteral("Grammar text: citations left unrendered (%1)").arg(QString::fromUtf8(error.what())));
            texts.toCheck = texts.raw;
        }
    }
    if (sources.resolver && !texts.toCheck.isEmpty()) {
        try {
            texts.toCheck = resolveWith(*sources.resolver, texts.toCheck, sources.nodeId);
        } catch (const std::exception &error) {
            printStderr(QStringLiteral("Grammar text: merge tokens left unresolved (%1)")
                            .arg(QString::fromUtf8(error.what())));
            texts.toCheck = texts.raw;
        }
    }
    texts.toCheck = removeLeftovers(texts.toCheck, QString());
    if (texts.toCheck != texts.raw) {
        static const QRegularExpression gaps(QStringLiteral("[ \\t]{2,}"));
        static const QRegularExpression beforePunctuation(QStringLiteral(" +([,.;:!?])"));
        texts.toCheck.replace(gaps, QStringLiteral(" "));
        texts.toCheck.replace(beforePunctuation, QStringLiteral("\\1"));
    }
    return texts;
}

QString AnalysisText::prepareReport(const QString &markup, const AnalysisSources &sources, bool *standsAlone) {
    *standsAlone = true;
    if (markup.isEmpty())
        return {};
    return reportPrepare(markup, sources, standsAlone);
}

QString AnalysisText::stripReportMarkup(const QString &markup) {
    return markup.isEmpty() ? QString() : reportPrepare(markup, {}, nullptr);
}

bool AnalysisText::mayHoldMergeToken(const QString &markup) {
    // One pass for "<<" and for a reference that may decode to "<": "&lt",
    // "&#" or "&amp", their letters in any case. Searching for each in turn,
    // ignoring case, read a long leaf several times over.
    const char16_t *units = reinterpret_cast<const char16_t *>(markup.constData());
    const qsizetype size = markup.size();
    auto lowerAt = [&](qsizetype i) {
        const char16_t u = i < size ? units[i] : u'\0';
        return u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
    };
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (units[i] == '<') {
            if (units[i + 1] == '<')
                return true;
        } else if (units[i] == '&') {
            const char16_t next = lowerAt(i + 1);
            if (next == '#' || (next == 'l' && lowerAt(i + 2) == 't') ||
                (next == 'a' && lowerAt(i + 2) == 'm' && lowerAt(i + 3) == 'p'))
                return true;
        }
    }
    return false;
}

} // namespace larkspan
