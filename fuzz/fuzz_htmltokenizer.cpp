// Feeds arbitrary text to the one HTML reader of the exporters and
// importers, to heading promotion and to the DOCX converter built on them.
// The reader must report every character of text outside markup, decode
// it exactly as the character-reference decoder does, and name tags in
// lower case; the converter's measuring pass and its writing pass must
// read the same text.
#include "export/docx/docxdocument.h"
#include "export/docx/docxmarkupconverter.h"
#include "export/exportrun.h"
#include "export/headingpromotion.h"
#include "fuzzsupport.h"
#include "utils/htmlentities.h"
#include "utils/htmltokenizer.h"

namespace {

class Checker : public larkspan::HtmlTokenHandler {
public:
    QString collected;
    void startTag(const QString &name, const larkspan::HtmlAttributes &attributes) override {
        if (name.isEmpty() || name != name.toLower())
            __builtin_trap();
        for (const larkspan::HtmlAttribute &attribute : attributes)
            if (attribute.name != attribute.name.toLower())
                __builtin_trap();
    }
    void endTag(const QString &name) override {
        if (name.isEmpty() || name != name.toLower())
            __builtin_trap();
    }
    void text(const QString &chunk) override { collected += chunk; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::sharedBook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString input = larkspan::fuzz::textOf(data, size);

    Checker checker;
    larkspan::HtmlTokenizer::tokenize(input, checker);
    // Without markup, the text is the whole input, decoded.
    if (!input.contains(QLatin1Char('<')) && checker.collected != larkspan::htmlUnescape(input))
        __builtin_trap();

    const QString promoted = larkspan::promoteHeadingParagraphs(input);
    if (larkspan::promoteHeadingParagraphs(promoted) != promoted)
        __builtin_trap();

    larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();
    larkspan::ExportRun run(larkspan::ExportSources{book.db, book.settings.get(), book.id, nullptr});
    larkspan::DocxDocument document;
    // The package is thrown away: stored parts spare a deflate of the fixed
    // parts per input, and every part is still written.
    document.setCompressParts(false);
    larkspan::DocxMarkupConverter converter(document, run, {});
    const QString written = converter.measure(input);
    if (!larkspan::ExportRun::isXmlSafe(written))
        __builtin_trap();
    converter.convert(input);
    (void)document.toBytes();
    return 0;
}
