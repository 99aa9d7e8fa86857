// Feeds the DOCX reader and the importer's walk arbitrary packages. An
// input that starts like a zip is read as the whole package; anything else
// becomes the main document part of an otherwise sound package, so the
// mutations reach the XML readers too. Beyond not crashing: every imported
// paragraph is one `<p style="…">` element whose text is escaped, so only
// the reader's own tags remain, and an error always carries a sentence.
#include "export/docx/docximporter.h"
#include "export/docx/docxreader.h"
#include "fuzzsupport.h"
#include "utils/errors.h"
#include "utils/zipwriter.h"

#include <QRegularExpression>

namespace {

// The fixed parts are stored, not deflated: setting up a deflate stream per
// part and input was most of the target's time. The input itself is still
// deflated, so the reader's inflate path sees every mutation.
QByteArray soundPackage(const QByteArray &document) {
    larkspan::ZipWriter zip;
    zip.setCompressionLevel(1);
    zip.add(QStringLiteral("[Content_Types].xml"),
            "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
            true);
    zip.add(QStringLiteral("_rels/.rels"),
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"word/document.xml\"/></Relationships>",
            true);
    zip.add(QStringLiteral("word/document.xml"), document);
    zip.add(QStringLiteral("word/styles.xml"),
            "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>"
            "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
            "<w:basedOn w:val=\"Normal\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Quote\"/>"
            "</w:style></w:styles>",
            true);
    return zip.toBytes();
}

void checkHtml(const QString &html) {
    static const QRegularExpression paragraph(QStringLiteral("^(<p style=\"margin-top:0; margin-bottom:\\d+px; "
                                                             "margin-left:\\d+px; margin-right:0(; text-indent:\\d+px)?"
                                                             "(; text-align:(center|right|justify))?\">(.*?)</p>)*$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ownTags(QStringLiteral("</?[biu]>|<br>"));
    static const QRegularExpression paragraphTags(QStringLiteral("<p style=\"[^\"<>]*\">|</p>"));
    const QRegularExpressionMatch match = paragraph.match(html);
    if (!match.hasMatch())
        __builtin_trap();
    QString text = html;
    text.remove(paragraphTags);
    text.remove(ownTags);
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')) || text.contains(QLatin1Char('"')))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)larkspan::fuzz::processHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = larkspan::fuzz::bytesOf(data, size);
    const QByteArray docx = input.startsWith("PK") ? input : soundPackage(input);
    try {
        const larkspan::DocxContent content = larkspan::DocxReader::readBytes(docx, QStringLiteral("The file"));
        for (const larkspan::DocxParagraph &p : content.paragraphs)
            checkHtml(p.html);
        const larkspan::ParsedManuscript parsed = larkspan::DocxImporter::parseContent(content);
        checkHtml(parsed.preamble);
        for (const larkspan::ParsedChapter &chapter : parsed.chapters) {
            checkHtml(chapter.content);
            for (const larkspan::ParsedScene &scene : chapter.scenes) {
                checkHtml(scene.content);
                for (const larkspan::ParsedSection &section : scene.sections)
                    checkHtml(section.content);
            }
        }
    } catch (const larkspan::LarkspanError &error) {
        if (!error.message().startsWith(QLatin1String("The file ")) || !error.message().endsWith(QLatin1Char('.')))
            __builtin_trap();
    }
    return 0;
}
