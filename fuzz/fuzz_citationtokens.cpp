// Feeds arbitrary stored markup to the citation token parser and the
// renderers behind it: chips in the editor, the export's pass over a text
// with its warnings and reference list, in every built-in style.
#include "services/citations/citationprocessor.h"
#include "fuzzsupport.h"
#include "services/citations/bibliographyservice.h"

#include <memory>

namespace {

// The book's bibliography as the export pass reads it: the book never
// changes, so it is read once, not once per input.
const std::shared_ptr<const larkspan::EntriesByKey> &bookEntries() {
    static const auto entries = [] {
        larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();
        return std::make_shared<const larkspan::EntriesByKey>(larkspan::BibliographyService(book.db).entriesByKey(book.id));
    }();
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::sharedBook();
    (void)bookEntries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = larkspan::fuzz::textOf(data, size);
    static const larkspan::OrderedJson entries = larkspan::fuzz::sampleEntries();

    const bool has = larkspan::hasCitationTokens(text);
    bool matched = false;
    auto it = larkspan::citationTokenRe().globalMatch(text);
    while (it.hasNext()) {
        matched = true;
        const larkspan::ParsedCitation parsed = larkspan::parseCitationToken(it.next());
        (void)larkspan::referenceKeysFor(parsed);
        for (const QString &style : larkspan::fuzz::citationStyles())
            (void)larkspan::renderCitationText(parsed, entries, style);
    }
    if (has != matched)
        __builtin_trap();
    (void)larkspan::renderCitationChips(text, entries, QStringLiteral("apa"), QStringLiteral("background-color:#dbeafe;"));

    larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();
    // One export pass per input, in a style the input picks, over the
    // book's bibliography.
    const QStringList &styles = larkspan::fuzz::citationStyles();
    larkspan::CitationProcessor processor(book.db, book.id, bookEntries(), styles.at(qsizetype(size % size_t(styles.size()))));
    (void)processor.processHtml(text);
    (void)processor.processPlain(text);
    (void)processor.warnings();
    (void)processor.heading();
    for (const QString &format : {QStringLiteral("html"), QStringLiteral("markdown"), QStringLiteral("plain")})
        (void)processor.referenceEntries(format);
    return 0;
}
