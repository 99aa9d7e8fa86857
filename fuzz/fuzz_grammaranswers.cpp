// Feeds arbitrary bytes as the grammar server's answer to a check, through
// the answer parser and the mapping of its matches back to paragraphs and
// offsets: once over a node's editor markup (merge and citation tokens,
// characters outside the BMP, a first paragraph with leading blanks) and
// once over a checked text and its raw text given directly. Beyond not
// crashing: every issue placed in a paragraph lies inside that paragraph
// and covers exactly the text it names.
#include "fuzzsupport.h"
#include "integrations/grammar/grammartool.h"
#include "integrations/grammar/grammarunavailable.h"
#include "integrations/grammar/languagetoolhttpclient.h"
#include "services/analysis/grammarservice.h"

#include <stdexcept>

namespace {

class AnswerTool : public larkspan::GrammarTool {
public:
    explicit AnswerTool(const QByteArray &answer) : m_answer(answer) {}
    QList<larkspan::GrammarMatch> check(const QString &text) const override {
        return larkspan::LanguageToolHttpClient::parseMatches(m_answer, text.size());
    }
    void disableSpellchecking() override {}

private:
    QByteArray m_answer;
};

const QString &nodeMarkup() {
    static const QString html = QStringLiteral(
        "<p>\t  Spaced a apple by &lt;&lt;Wren:name&gt;&gt; near the cat.</p>"
        "<p>\U0001F600 emoji a error [[cite:src00|p. 3]] then a owl.</p>"
        "<p>Plain a end &amp; more.</p>");
    return html;
}

// The checked text (tokens resolved, blanks trimmed) beside the raw text in
// the editor's coordinates, as the inline check builds them.
const QString checkedText = QStringLiteral("Spaced a apple by Wren near the cat.\n\n\U0001F600 emoji a error (Harbour 2020, p. 3) "
                                           "then a owl.\n\nPlain a end & more.");
const QString rawText = QStringLiteral("Spaced a apple by <<Wren:name>> near the cat.\n\n\U0001F600 emoji a error "
                                       "[[cite:src00|p. 3]] then a owl.\n\nPlain a end & more.");
const QString rawLead = QStringLiteral("\t  ");

void checkPlaced(const QList<larkspan::GrammarIssue> &issues, const QString &raw, const QString &lead) {
    const QStringList paragraphs = raw.split(QStringLiteral("\n\n"));
    for (const larkspan::GrammarIssue &issue : issues) {
        if (issue.offset < 0)
            continue;
        if (issue.length < 0)
            __builtin_trap();
        bool inside = false;
        for (qsizetype p = 0; p < paragraphs.size() && !inside; ++p) {
            const QString block = (p == 0 ? lead : QString()) + paragraphs[p];
            if (!block.startsWith(issue.paraKey.left(20)))
                continue;
            inside = qint64(issue.offset) + issue.length <= block.size() &&
                     QStringView(block).mid(issue.offset, issue.length) == issue.matchText;
        }
        if (!inside)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();
    const QByteArray answer = larkspan::fuzz::bytesOf(data, size);

    static larkspan::GrammarService *service = [&book] {
        auto *made = new larkspan::GrammarService(book.db, book.id, QStringLiteral("en_GB"), book.settings.get());
        return made;
    }();
    service->setTool(std::make_unique<AnswerTool>(answer));
    try {
        for (const larkspan::GrammarIssue &issue : service->checkContent(nodeMarkup(), book.nodes.value(QStringLiteral("dock"))))
            if (issue.offset >= 0 && (issue.length < 0 || issue.paraKey.isEmpty()))
                __builtin_trap();
    } catch (const larkspan::GrammarUnavailable &) {
    } catch (const std::runtime_error &) {
    }

    QList<larkspan::GrammarMatch> matches;
    try {
        matches = larkspan::LanguageToolHttpClient::parseMatches(answer, checkedText.size());
    } catch (const larkspan::GrammarUnavailable &) {
        return 0;
    } catch (const std::runtime_error &) {
        return 0;
    }
    for (const larkspan::GrammarMatch &match : matches)
        if (match.offset < 0 || match.errorLength < 0 || qint64(match.offset) + match.errorLength > checkedText.size())
            __builtin_trap();
    checkPlaced(service->issuesFromMatches(matches, checkedText, rawText, QStringLiteral("Chapter 1"),
                                           QStringLiteral("n1"), QStringLiteral("scene"), rawLead),
                rawText, rawLead);
    return 0;
}
