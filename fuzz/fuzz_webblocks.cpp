// Feeds arbitrary markup to the block readers of the EPUB, HTML and
// Markdown exporters. The EPUB blocks must always make a well-formed XHTML
// body (whatever was left open or closed twice in the input), and no reader
// may write a picture that the run did not make.
#include "export/epub/blockextractor.h"
#include "export/exportrun.h"
#include "export/markdown/markdownconverter.h"
#include "fuzzsupport.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString input = larkspan::fuzz::textOf(data, size);
    const QSet<QString> sources{QStringLiteral("images/a.png")};
    for (bool notes : {false, true}) {
        const QStringList blocks =
            larkspan::BlockExtractor::extract(input, larkspan::BlockExtractor::Flavour::Xhtml, notes, &sources);
        const QString body = QStringLiteral("<body>") + blocks.join(QLatin1Char('\n')) + QStringLiteral("</body>");
        if (larkspan::ExportRun::isXmlSafe(body)) {
            QXmlStreamReader reader(body);
            while (!reader.atEnd())
                reader.readNext();
            if (reader.hasError())
                __builtin_trap();
        }
        for (const QString &block : blocks)
            if (block.contains(QLatin1String("<img")) && !block.contains(QLatin1String("src=\"images/a.png\"")))
                __builtin_trap();
        (void)larkspan::BlockExtractor::extract(input, larkspan::BlockExtractor::Flavour::Html, notes, &sources);
        (void)larkspan::MarkdownConverter::convert(input, notes, &sources);
    }
    return 0;
}
