// Feeds arbitrary Markdown to the importer: headings, round-trip fences and
// the paragraph subset. Beyond not crashing: the stored markup it would
// write holds no markup but its own paragraphs, rules, bold and italic (a
// source file's HTML stays text), its emphasis tags pair up, and every
// payload it keeps is a JSON object.
#include "fuzzsupport.h"
#include "import/markdownimporter.h"
#include "import/roundtripblocks.h"

#include <QRegularExpression>

namespace {

bool ownMarkupOnly(const QString &html) {
    static const QRegularExpression tags(QStringLiteral("<p style=\"margin:0;\">|</p>|<b>|</b>|<i>|</i>|<hr/>"));
    QString rest = html;
    rest.remove(tags);
    if (rest.contains(QLatin1Char('<')) || rest.contains(QLatin1Char('>')))
        return false;
    return html.count(QLatin1String("<b>")) == html.count(QLatin1String("</b>")) &&
           html.count(QLatin1String("<i>")) == html.count(QLatin1String("</i>")) &&
           html.count(QLatin1String("<p ")) == html.count(QLatin1String("</p>"));
}

void check(const QString &content) {
    if (!ownMarkupOnly(larkspan::MarkdownImporter::toHtml(content)))
        __builtin_trap();
}

void checkPayload(const std::optional<larkspan::OrderedJson> &payload) {
    if (payload && !payload->is_object())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::processHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace larkspan;
    const QString text = fuzz::textOf(data, size);
    const MarkdownImporter importer;
    for (const HeadingMap &map : {MarkdownImporter::defaultFileMap(), MarkdownImporter::defaultFolderMap()}) {
        const ParsedManuscript parsed = importer.parseText(text, map);
        checkPayload(parsed.entityData);
        for (const ParsedChapter &chapter : parsed.chapters) {
            check(chapter.content);
            checkPayload(chapter.metadata);
            for (const ParsedScene &scene : chapter.scenes) {
                check(scene.content);
                checkPayload(scene.metadata);
                for (const ParsedSection &section : scene.sections) {
                    check(section.content);
                    checkPayload(section.metadata);
                }
            }
        }
        (void)parsed.nodeCounts();
        (void)parsed.metadataNodeCount();
        (void)parsed.entityCount();
    }
    checkPayload(RoundTripBlocks::parseNodeBlock(text));
    checkPayload(RoundTripBlocks::parseEntityBlock(text));
    (void)MarkdownImporter::titleFromFileName(text.left(200));
    return 0;
}
