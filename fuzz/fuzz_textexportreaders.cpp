// Feeds arbitrary stored markup to the readers of the plain-text, LaTeX and
// Fountain exports. Beyond not crashing: every LaTeX paragraph keeps its
// braces balanced (an unbalanced one stops TeX, or lets the prose write TeX
// code), and no paragraph of any reader is empty.
#include "export/fountain/fountainconverter.h"
#include "export/latex/latexconverter.h"
#include "export/text/plaintextextractor.h"
#include "fuzzsupport.h"

namespace {

// Depth of TeX groups, escapes ("\{", "\\", "\^") passed over.
bool balanced(const QString &latex) {
    int depth = 0;
    for (qsizetype i = 0; i < latex.size(); ++i) {
        const QChar c = latex[i];
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (--depth < 0)
                return false;
        }
    }
    return depth == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::processHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString html = larkspan::fuzz::textOf(data, size);
    for (const bool notes : {false, true}) {
        for (const QString &paragraph : larkspan::PlainTextExtractor::extract(html, notes))
            if (paragraph.trimmed().isEmpty())
                __builtin_trap();
        larkspan::LatexConverter converter;
        for (const QString &paragraph : converter.convert(html, notes))
            if (paragraph.trimmed().isEmpty() || !balanced(paragraph))
                __builtin_trap();
    }
    for (const QString &paragraph : larkspan::FountainConverter::convert(html))
        if (paragraph.trimmed().isEmpty())
            __builtin_trap();
    return 0;
}
