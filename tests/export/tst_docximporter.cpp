#include <QtTest>

#include "export/docx/docxexporter.h"
#include "export/docx/docximporter.h"
#include "export/roundtripblocksource.h"
#include "import/roundtripblocks.h"
#include "support/fixturebook.h"
#include "export/docx/docxreader.h"
#include "support/testhome.h"
#include "support/validators.h"
#include "utils/errors.h"
#include "utils/zipreader.h"
#include "utils/zipwriter.h"

using namespace larkspan;

namespace {

const QString W = QStringLiteral("xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"");

QByteArray contentTypes() {
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>");
}

QByteArray packageRels() {
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>");
}

// The styles the hand-made documents use: Normal (the default) with
// 160 twips after in the document defaults, three headings, a quotation
// style without indent, and a chain Child → Spaced → Normal.
QByteArray smallStyles() {
    const QString styles = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles %1>"
        "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
        "<w:basedOn w:val=\"Normal\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"Heading 2\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"HEADING 3\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading7\"><w:name w:val=\"heading 7\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"BlockText\"><w:name w:val=\"Block Text\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Spaced\"><w:name w:val=\"Spaced\"/><w:basedOn w:val=\"Normal\"/>"
        "<w:pPr><w:spacing w:after=\"240\"/><w:ind w:left=\"360\" w:firstLine=\"720\"/><w:jc w:val=\"center\"/>"
        "</w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:name w:val=\"Child\"/><w:basedOn w:val=\"Spaced\"/>"
        "<w:pPr><w:jc w:val=\"both\"/></w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"LoopA\"><w:name w:val=\"Loop A\"/><w:basedOn w:val=\"LoopB\"/>"
        "</w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"LoopB\"><w:name w:val=\"Loop B\"/><w:basedOn w:val=\"LoopA\"/>"
        "</w:style>"
        "</w:styles>")
                               .arg(W);
    return styles.toUtf8();
}

QByteArray documentXml(const QString &body) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document %1><w:body>%2</w:body></w:document>")
        .arg(W, body)
        .toUtf8();
}

// A package holding exactly the given parts.
QByteArray package(const QList<QPair<QString, QByteArray>> &parts) {
    ZipWriter zip;
    for (const auto &[name, bytes] : parts)
        zip.add(name, bytes);
    return zip.toBytes();
}

QByteArray smallDocx(const QString &body) {
    return package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), documentXml(body)},
                    {QStringLiteral("word/styles.xml"), smallStyles()}});
}

QString para(const QString &style, const QString &text) {
    const QString pPr =
        style.isEmpty() ? QString() : QStringLiteral("<w:pPr><w:pStyle w:val=\"%1\"/></w:pPr>").arg(style);
    return QStringLiteral("<w:p>%1<w:r><w:t xml:space=\"preserve\">%2</w:t></w:r></w:p>").arg(pPr, text);
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The tree as one line: chapters "C:", scenes "S:", sections "X:", with
// the number of paragraphs each holds, e.g. "C:One(1)[S:Two(2)]".
QString shape(const ParsedManuscript &parsed) {
    auto count = [](const QString &html) { return QString::number(html.count(QLatin1String("<p "))); };
    QStringList chapters;
    for (const ParsedChapter &chapter : parsed.chapters) {
        QStringList scenes;
        for (const ParsedScene &scene : chapter.scenes) {
            QStringList sections;
            for (const ParsedSection &section : scene.sections)
                sections << QStringLiteral("X:%1(%2)").arg(section.title, count(section.content));
            scenes << QStringLiteral("S:%1(%2)").arg(scene.title, count(scene.content)) +
                          (sections.isEmpty() ? QString() : QLatin1Char('[') + sections.join(QLatin1Char(' ')) + QLatin1Char(']'));
        }
        chapters << QStringLiteral("C:%1(%2)").arg(chapter.title, count(chapter.content)) +
                        (scenes.isEmpty() ? QString() : QLatin1Char('[') + scenes.join(QLatin1Char(' ')) + QLatin1Char(']'));
    }
    return QStringLiteral("P(%1) ").arg(count(parsed.preamble)) + chapters.join(QLatin1Char(' '));
}

QString allHtml(const ParsedManuscript &parsed) {
    QString html = parsed.preamble;
    for (const ParsedChapter &chapter : parsed.chapters) {
        html += chapter.content;
        for (const ParsedScene &scene : chapter.scenes) {
            html += scene.content;
            for (const ParsedSection &section : scene.sections)
                html += section.content;
        }
    }
    return html;
}

// pandoc's own reference document with two changes, so its output shows
// the rules under test: Body Text keeps 240 twips after, Block Text has no
// indent of its own.
QByteArray pandocReference(const QString &dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("default-reference.docx"));
    const test::ToolRun run = test::runTool(
        QStringLiteral("pandoc"), {QStringLiteral("-o"), path, QStringLiteral("--print-default-data-file"),
                                   QStringLiteral("reference.docx")});
    if (!run.ok())
        return {};
    ZipReader reader(path);
    ZipWriter writer;
    for (const QString &name : reader.names()) {
        QByteArray bytes = reader.entry(name);
        if (name == QLatin1String("word/styles.xml")) {
            QString styles = QString::fromUtf8(bytes);
            auto editStyle = [&](const QString &id, const QString &from, const QString &to) {
                const qsizetype start = styles.indexOf(QStringLiteral("w:styleId=\"%1\"").arg(id));
                const qsizetype end = styles.indexOf(QLatin1String("</w:style>"), start);
                QString element = styles.mid(start, end - start);
                element.replace(QRegularExpression(from), to);
                styles.replace(start, end - start, element);
            };
            editStyle(QStringLiteral("BodyText"), QStringLiteral("w:after=\"180\""), QStringLiteral("w:after=\"240\""));
            editStyle(QStringLiteral("BlockText"), QStringLiteral("<w:ind [^>]*/>"), QString());
            bytes = styles.toUtf8();
        }
        writer.add(name, bytes);
    }
    const QString edited = QDir(dir).filePath(QStringLiteral("reference.docx"));
    writer.writeTo(edited);
    return edited.toUtf8();
}

const char *const PANDOC_SOURCE = R"(---
title: The Harbour Light
author: Ann Writer
---

Before any heading.

# One

Plain paragraph with a [link **bold**](http://example.com).

> Quoted text here.

Line one\
line two

[***all three***]{.underline}

| cell0 | cell9 |
|-------|-------|
| cell1 | cell2 |

## Scene

Text a<b & tab
)";

// A flat OpenDocument text: LibreOffice converts it to DOCX in the test.
const char *const FLAT_ODT_SOURCE = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:meta><dc:title>Mill Pond</dc:title><meta:initial-creator>Bea Author</meta:initial-creator></office:meta>
 <office:styles>
  <style:style style:name="Standard" style:family="paragraph"/>
  <style:style style:name="Quotations" style:family="paragraph" style:parent-style-name="Standard">
   <style:paragraph-properties fo:margin-left="0in" fo:margin-right="0in" fo:margin-top="0in" fo:margin-bottom="0.1in"/>
  </style:style>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph"
   style:parent-style-name="Standard" style:default-outline-level="1"/>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="P1" style:family="paragraph" style:parent-style-name="Standard">
   <style:paragraph-properties fo:margin-bottom="0in" fo:text-indent="0.5in"/></style:style>
  <style:style style:name="P2" style:family="paragraph" style:parent-style-name="Standard">
   <style:paragraph-properties fo:margin-bottom="0.1667in"/></style:style>
  <style:style style:name="T1" style:family="text">
   <style:text-properties fo:font-weight="bold" fo:font-style="italic" style:text-underline-style="solid"
    style:text-underline-width="auto" style:text-underline-color="font-color"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:h text:style-name="Heading_20_1" text:outline-level="1">First Light</text:h>
  <text:p text:style-name="P1">Indented first line</text:p>
  <text:p text:style-name="P2">Twelve after<text:line-break/>second line <text:span text:style-name="T1">all three</text:span></text:p>
  <text:p text:style-name="Quotations">A quotation</text:p>
  <table:table table:name="T"><table:table-column/><table:table-row><table:table-cell>
   <text:p>cell text</text:p></table:table-cell></table:table-row></table:table>
 </office:text></office:body>
</office:document>
)";

QString messageOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const LarkspanError &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Node blocks naming their node, as the round-trip writer makes them; the
// node listed in `broken` gets a block whose JSON does not parse.
class BlocksByNode : public RoundTripBlockSource {
public:
    QHash<QString, QString> titles;
    QString broken;
    QString nodeBlock(const QString &nodeType, const QString &nodeId) override {
        if (!titles.contains(nodeId))
            return {};
        if (nodeId == broken)
            return RoundTripBlocks::NODE_OPEN + QStringLiteral("{\"v\": 1, \"id\": ") + RoundTripBlocks::NODE_CLOSE;
        OrderedJson payload = {{"v", 1},
                               {"id", nodeId.toStdString()},
                               {"type", nodeType.toStdString()},
                               {"description", ("About " + titles[nodeId]).toStdString()},
                               {"annotations", OrderedJson::array()}};
        return RoundTripBlocks::NODE_OPEN + RoundTripBlocks::compactJson(payload) + RoundTripBlocks::NODE_CLOSE;
    }
    QString entityBlock() override {
        OrderedJson payload = {{"v", 1}, {"entities", OrderedJson::array({{{"type", "character"}, {"name", "Mara"}}})}};
        return RoundTripBlocks::ENTITY_OPEN + RoundTripBlocks::compactJson(payload) + RoundTripBlocks::ENTITY_CLOSE;
    }
    QStringList warnings() override { return {}; }
};

QString payloadId(const std::optional<OrderedJson> &metadata) {
    return metadata && metadata->contains("id") ? QString::fromStdString((*metadata)["id"].get<std::string>())
                                                : QStringLiteral("(none)");
}

} // namespace

class TestDocxImporter : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_pandocDocx;
    QString m_libreOfficeDocx;

private slots:
    void initTestCase();
    void producedDocuments_data();
    void producedDocuments();
    void producedStructure();
    void paragraphFormat_data();
    void paragraphFormat();
    void headingWalk_data();
    void headingWalk();
    void refusedInput_data();
    void refusedInput();
    void partsOnlyReadWhenNamed();
    void roundTripArchive();
    void carriersInPlace();
    void documentDefaults();
    void partsFoundThroughRelationships();
    void titleParagraphAndPicturesAreReported();
};

void TestDocxImporter::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString markdown = m_dir.filePath(QStringLiteral("book.md"));
    QVERIFY(writeFile(markdown, PANDOC_SOURCE));
    const QByteArray reference = pandocReference(m_dir.path());
    QVERIFY2(!reference.isEmpty(), "pandoc must be installed (scripts/install-deps)");
    m_pandocDocx = m_dir.filePath(QStringLiteral("pandoc.docx"));
    const test::ToolRun pandoc = test::runTool(
        QStringLiteral("pandoc"), {QStringLiteral("--reference-doc=") + QString::fromUtf8(reference),
                                   QStringLiteral("-f"), QStringLiteral("markdown-smart"), markdown,
                                   QStringLiteral("-o"), m_pandocDocx});
    QVERIFY2(pandoc.ok(), qPrintable(pandoc.describe(QStringLiteral("pandoc"))));

    const QString flat = m_dir.filePath(QStringLiteral("mill.fodt"));
    QVERIFY(writeFile(flat, FLAT_ODT_SOURCE));
    const QString outDir = m_dir.filePath(QStringLiteral("lo"));
    const test::ToolRun office = test::convertWithLibreOffice(flat, QStringLiteral("docx"), outDir);
    QVERIFY2(office.ok(), qPrintable(office.describe(QStringLiteral("soffice"))));
    m_libreOfficeDocx = QDir(outDir).filePath(QStringLiteral("mill.docx"));
    QVERIFY(QFileInfo::exists(m_libreOfficeDocx));
}

void TestDocxImporter::producedDocuments_data() {
    QTest::addColumn<QString>("producer");
    QTest::addColumn<QString>("paragraph");

    // pandoc: First Paragraph takes Body Text's 240 twips through basedOn;
    // the hyperlink's runs count, the bold one bold.
    QTest::newRow("pandoc 240 twips after, runs in a hyperlink")
        << "pandoc"
        << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:0px; margin-right:0\">"
           "Plain paragraph with a link <b>bold</b>.</p>";
    QTest::newRow("pandoc Block Text without indent")
        << "pandoc" << "<p style=\"margin-top:0; margin-bottom:7px; margin-left:48px; margin-right:0\">Quoted text here.</p>";
    QTest::newRow("pandoc soft break")
        << "pandoc" << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:0px; margin-right:0\">Line one<br>line two</p>";
    QTest::newRow("pandoc bold italic underline")
        << "pandoc" << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:0px; margin-right:0\">"
                       "<u><i><b>all three</b></i></u></p>";
    QTest::newRow("pandoc text escaped")
        << "pandoc" << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:0px; margin-right:0\">Text a&lt;b &amp; tab</p>";

    QTest::newRow("LibreOffice 0 after, 720-twip first line")
        << "libreoffice"
        << "<p style=\"margin-top:0; margin-bottom:14px; margin-left:0px; margin-right:0; text-indent:48px\">"
           "Indented first line</p>";
    QTest::newRow("LibreOffice 240 twips after, soft break, three formats")
        << "libreoffice"
        << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:0px; margin-right:0\">"
           "Twelve after<br>second line <u><i><b>all three</b></i></u></p>";
    QTest::newRow("LibreOffice Quotations")
        << "libreoffice" << "<p style=\"margin-top:0; margin-bottom:10px; margin-left:48px; margin-right:0\">A quotation</p>";
}

void TestDocxImporter::producedDocuments() {
    QFETCH(QString, producer);
    QFETCH(QString, paragraph);
    const QString path = producer == QLatin1String("pandoc") ? m_pandocDocx : m_libreOfficeDocx;
    const ParsedManuscript parsed = DocxImporter().parseFile(path);
    QCOMPARE(parsed.contentFormat, ParsedManuscript::ContentFormat::Html);
    const QString html = allHtml(parsed);
    QVERIFY2(html.contains(paragraph), qPrintable(html));
    // Tables are not part of the prose.
    QVERIFY(!html.contains(QLatin1String("cell")));
}

void TestDocxImporter::producedStructure() {
    const ParsedManuscript fromPandoc = DocxImporter().parseFile(m_pandocDocx);
    // Title and author name the book; the text before the first heading is
    // a chapter of its own, and that before the first scene a scene.
    QCOMPARE(shape(fromPandoc), QStringLiteral("P(0) C:(1) C:One(0)[S:(4) S:Scene(1)]"));
    QVERIFY(fromPandoc.chapters[0].leadingText);
    QVERIFY(fromPandoc.chapters[0].content.contains(QLatin1String("Before any heading.")));
    QVERIFY(fromPandoc.chapters[1].scenes[0].leadingText);
    QCOMPARE(fromPandoc.documentTitle, QStringLiteral("The Harbour Light"));
    QCOMPARE(fromPandoc.documentAuthor, QStringLiteral("Ann Writer"));
    const DocxCoreProperties pandocCore = DocxImporter::coreProperties(m_pandocDocx);
    QCOMPARE(pandocCore.title, QStringLiteral("The Harbour Light"));
    QCOMPARE(pandocCore.author, QStringLiteral("Ann Writer"));

    const ParsedManuscript fromOffice = DocxImporter().parseFile(m_libreOfficeDocx);
    QVERIFY2(shape(fromOffice).startsWith(QLatin1String("P(0) C:First Light(")), qPrintable(shape(fromOffice)));
    const DocxCoreProperties officeCore = DocxImporter::coreProperties(m_libreOfficeDocx);
    QCOMPARE(officeCore.title, QStringLiteral("Mill Pond"));
    QCOMPARE(officeCore.author, QStringLiteral("Bea Author"));
}

void TestDocxImporter::paragraphFormat_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("html");
    const QString plain = QStringLiteral("margin-top:0; margin-bottom:11px; margin-left:0px; margin-right:0");

    QTest::newRow("document defaults 160 after") << para({}, QStringLiteral("x")) << "<p style=\"" + plain + "\">x</p>";
    QTest::newRow("explicit 0 after")
        << "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
        << "<p style=\"margin-top:0; margin-bottom:14px; margin-left:0px; margin-right:0\">x</p>";
    QTest::newRow("chain: Child over Spaced, justified")
        << para(QStringLiteral("Child"), QStringLiteral("x"))
        << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:24px; margin-right:0; text-indent:48px; "
           "text-align:justify\">x</p>";
    QTest::newRow("own format wins over the style's")
        << "<w:p><w:pPr><w:pStyle w:val=\"Spaced\"/><w:ind w:left=\"720\" w:hanging=\"360\"/><w:jc w:val=\"right\"/>"
           "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
        << "<p style=\"margin-top:0; margin-bottom:16px; margin-left:48px; margin-right:0; text-align:right\">x</p>";
    QTest::newRow("Block Text without indent")
        << para(QStringLiteral("BlockText"), QStringLiteral("q"))
        << "<p style=\"margin-top:0; margin-bottom:11px; margin-left:48px; margin-right:0\">q</p>";
    QTest::newRow("Block Text with 360 twips")
        << "<w:p><w:pPr><w:pStyle w:val=\"BlockText\"/><w:ind w:left=\"360\"/></w:pPr><w:r><w:t>q</w:t></w:r></w:p>"
        << "<p style=\"margin-top:0; margin-bottom:11px; margin-left:24px; margin-right:0\">q</p>";
    QTest::newRow("a style loop ends")
        << para(QStringLiteral("LoopA"), QStringLiteral("x")) << "<p style=\"" + plain + "\">x</p>";
    QTest::newRow("unknown style is the default")
        << para(QStringLiteral("Nowhere"), QStringLiteral("x")) << "<p style=\"" + plain + "\">x</p>";
    QTest::newRow("strict measure")
        << "<w:p><w:pPr><w:ind w:firstLine=\"0.5in\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
        << "<p style=\"" + plain + "; text-indent:48px\">x</p>";
    QTest::newRow("runs: escape, tab dropped, page break nothing, off is off")
        << "<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:u w:val=\"none\"/></w:rPr><w:t>a&lt;b \"q\" 'x'</w:t><w:tab/>"
           "<w:t>c</w:t><w:br w:type=\"page\"/><w:br/><w:t>d</w:t></w:r></w:p>"
        << "<p style=\"" + plain + "\">a&lt;b &quot;q&quot; &#x27;x&#x27;c<br>d</p>";
    QTest::newRow("runs in insertions and content controls, not deletions")
        << "<w:p><w:ins><w:r><w:rPr><w:i/></w:rPr><w:t>in</w:t></w:r></w:ins>"
           "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
           "<w:sdt><w:sdtContent><w:r><w:rPr><w:u w:val=\"double\"/></w:rPr><w:t>ctl</w:t></w:r></w:sdtContent></w:sdt>"
           "</w:p>"
        << "<p style=\"" + plain + "\"><i>in</i><u>ctl</u></p>";
}

void TestDocxImporter::paragraphFormat() {
    QFETCH(QString, paragraph);
    QFETCH(QString, html);
    const DocxContent content = DocxReader::readBytes(smallDocx(paragraph), QStringLiteral("The test document"));
    QCOMPARE(content.paragraphs.size(), 1);
    QCOMPARE(content.paragraphs.first().html, html);
}

void TestDocxImporter::headingWalk_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("levelThreeIgnored");
    QTest::addColumn<QString>("shape");

    const QString h1 = QStringLiteral("Heading1");
    const QString h2 = QStringLiteral("Heading2");
    const QString h3 = QStringLiteral("Heading3");
    QTest::newRow("chapter scene section")
        << para(h1, QStringLiteral("A")) + para({}, QStringLiteral("a")) + para(h2, QStringLiteral("B")) +
               para(h3, QStringLiteral("C")) + para({}, QStringLiteral("c")) + para({}, {})
        << false << "P(0) C:A(0)[S:(1) S:B(0)[X:C(2)]]";
    QTest::newRow("scene first: untitled chapter")
        << para(h2, QStringLiteral("B")) + para({}, QStringLiteral("b")) << false << "P(0) C:(0)[S:B(1)]";
    QTest::newRow("section first: untitled chapter and scene")
        << para(h3, QStringLiteral("C")) << false << "P(0) C:(0)[S:(0)[X:C(0)]]";
    QTest::newRow("level 3 ignored: heading dropped, text and all")
        << para(h1, QStringLiteral("A")) + para(h3, QStringLiteral("C")) + para({}, QStringLiteral("a")) << true
        << "P(0) C:A(1)";
    QTest::newRow("blank before the first heading skipped, heading 7 is prose")
        << para({}, QStringLiteral(" ")) + para({}, QStringLiteral("intro")) + para(h1, QStringLiteral("  A  ")) +
               para(QStringLiteral("Heading7"), QStringLiteral("deep"))
        << false << "P(0) C:(1) C:A(1)";
    QTest::newRow("text before a section is a section of its own")
        << para(h2, QStringLiteral("B")) + para({}, QStringLiteral("b")) + para(h3, QStringLiteral("C")) +
               para({}, QStringLiteral("c"))
        << false << "P(0) C:(0)[S:B(0)[X:(1) X:C(1)]]";
    QTest::newRow("empty heading 1 is an untitled chapter")
        << para(h1, {}) + para({}, QStringLiteral("x")) << false << "P(0) C:(1)";
}

void TestDocxImporter::headingWalk() {
    QFETCH(QString, body);
    QFETCH(bool, levelThreeIgnored);
    QFETCH(QString, shape);
    HeadingMap map = DocxImporter::defaultHeadingMap();
    if (levelThreeIgnored)
        map.remove(3);
    const DocxContent content = DocxReader::readBytes(smallDocx(body), QStringLiteral("The test document"));
    QCOMPARE(::shape(DocxImporter::parseContent(content, map)), shape);
}

void TestDocxImporter::refusedInput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QString label = QStringLiteral("\u201cinput.docx\u201d");
    QTest::newRow("0 bytes") << QByteArray() << label + " is empty: there is nothing to import.";
    QTest::newRow("not a zip") << QByteArray("Dear reader,\nthis is plain text.\n")
                               << label + " is not a Word document (.docx): it is not a zip package.";
    QTest::newRow("a zip that is no DOCX")
        << package({{QStringLiteral("mimetype"), "application/epub+zip"},
                    {QStringLiteral("OEBPS/content.opf"), "<package/>"}})
        << label + " is not a Word document (.docx): it holds no Word main document part.";
    QTest::newRow("a DOCX whose main part is something else")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("word/document.xml"), "<?xml version=\"1.0\"?><html/>"}})
        << label + " is not a Word document (.docx): it holds no Word main document part.";

    const QString refusedDoctype =
        label + " was refused: its part \"word/document.xml\" declares a document type, which a Word document "
                "never does and which could make the reader fetch other files.";
    QByteArray doctype = documentXml(para({}, QStringLiteral("x")));
    doctype.replace("<w:document", "<!DOCTYPE w:document><w:document");
    QTest::newRow("DOCTYPE")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), doctype}})
        << refusedDoctype;
    QByteArray entity = documentXml(para({}, QStringLiteral("&secret;")));
    entity.replace("<w:document", "<!DOCTYPE w:document [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]><w:document");
    QTest::newRow("external entity")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), entity}})
        << refusedDoctype;
    QByteArray stylesEntity = smallStyles();
    stylesEntity.replace("<w:styles", "<!DOCTYPE w:styles [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><w:styles");
    QTest::newRow("entity in the styles part")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), documentXml(para({}, QStringLiteral("x")))},
                    {QStringLiteral("word/styles.xml"), stylesEntity}})
        << label + " was refused: its part \"word/styles.xml\" declares a document type, which a Word document "
                   "never does and which could make the reader fetch other files.";

    // 64 MB of blanks inside the body deflate to some 64 KB.
    QByteArray bomb = documentXml(QString());
    bomb.insert(bomb.indexOf("</w:body>"), QByteArray(64 * 1024 * 1024, ' '));
    QTest::newRow("deflate bomb")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), bomb}})
        << label + " was refused: its part \"word/document.xml\" inflates to far more than it stores, as a "
                   "deflate bomb does.";
    QTest::newRow("not well-formed")
        << package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                    {QStringLiteral("_rels/.rels"), packageRels()},
                    {QStringLiteral("word/document.xml"), "<w:document><w:body>"}})
        << label + " is damaged: its part \"word/document.xml\" is not well-formed XML";
}

void TestDocxImporter::refusedInput() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("input.docx"));
    QVERIFY(writeFile(path, bytes));
    const QString parseMessage = messageOf([&] { DocxImporter().parseFile(path); });
    QVERIFY2(parseMessage.startsWith(message), qPrintable(parseMessage));
    QVERIFY(!parseMessage.contains(QLatin1String("root:")));
    QVERIFY(QFile::remove(path));
}

// A bomb in a part the reader never names does not matter: entries are
// read by name, one at a time, never all at once.
void TestDocxImporter::partsOnlyReadWhenNamed() {
    const QByteArray docx = package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                                     {QStringLiteral("_rels/.rels"), packageRels()},
                                     {QStringLiteral("word/document.xml"), documentXml(para({}, QStringLiteral("kept")))},
                                     {QStringLiteral("word/media/huge.bin"), QByteArray(48 * 1024 * 1024, '\0')}});
    const DocxContent content = DocxReader::readBytes(docx, QStringLiteral("The test document"));
    QCOMPARE(content.paragraphs.size(), 1);
    QCOMPARE(content.paragraphs.first().text, QStringLiteral("kept"));
}

// The program's own round-trip export read back: every payload reaches the
// node it was written for, the carriers leave no text behind, and a block
// that does not parse is dropped with its paragraph.
void TestDocxImporter::roundTripArchive() {
    test::FixtureBook book;
    BlocksByNode blocks;
    const QString alpha = book.chapter(QStringLiteral("Alpha"), 1, QStringLiteral("normal"), {},
                                       test::qtRichText(QStringLiteral("<p>Alpha prose.</p>")));
    const QString beta = book.chapter(QStringLiteral("Beta"), 2);
    const QString scene = book.scene(beta, QStringLiteral("Harbour"), 1);
    const QString section = book.section(scene, QStringLiteral("Night"), 1, test::qtRichText(QStringLiteral("<p>Night prose.</p>")));
    const QString quiet = book.scene(beta, QStringLiteral("Quiet"), 2, test::qtRichText(QStringLiteral("<p>Quiet prose.</p>")));
    blocks.titles = {{alpha, QStringLiteral("Alpha")}, {beta, QStringLiteral("Beta")}, {scene, QStringLiteral("Harbour")},
                     {section, QStringLiteral("Night")}, {quiet, QStringLiteral("Quiet")}};
    blocks.broken = quiet;
    DocxExportOptions options;
    options.roundTripMetadata = true;
    options.roundTripBlocks = &blocks;
    const QString path = m_dir.filePath(QStringLiteral("round-trip.docx"));
    DocxExporter(book.db, nullptr, book.settings.get(), book.id, book.images.get()).exportTo(path, options);

    const ParsedManuscript parsed = DocxImporter().parseFile(path);
    const QString tree = shape(parsed);
    QCOMPARE(tree.mid(tree.indexOf(QLatin1Char(' ')) + 1), QStringLiteral("C:Alpha(1) C:Beta(0)[S:Harbour(0)[X:Night(1)] S:Quiet(1)]"));
    QCOMPARE(payloadId(parsed.chapters[0].metadata), alpha);
    QCOMPARE(payloadId(parsed.chapters[1].metadata), beta);
    QCOMPARE(payloadId(parsed.chapters[1].scenes[0].metadata), scene);
    QCOMPARE(payloadId(parsed.chapters[1].scenes[0].sections[0].metadata), section);
    QCOMPARE(payloadId(parsed.chapters[1].scenes[1].metadata), QStringLiteral("(none)"));
    QCOMPARE(QString::fromStdString((*parsed.chapters[0].metadata)["description"].get<std::string>()),
             QStringLiteral("About Alpha"));
    QVERIFY(parsed.entityData);
    QCOMPARE(parsed.entityCount(), 1);
    const QString html = allHtml(parsed);
    QVERIFY2(!html.contains(QChar(0x27E6)), qPrintable(html));
    QVERIFY(html.contains(QLatin1String("Alpha prose.")));
    QVERIFY(html.contains(QLatin1String("Quiet prose.")));
}

void TestDocxImporter::carriersInPlace() {
    auto block = [](const QString &id) {
        return RoundTripBlocks::NODE_OPEN + QStringLiteral("{\"v\": 1, \"id\": \"%1\"}").arg(id) +
               RoundTripBlocks::NODE_CLOSE;
    };
    const QString entities = RoundTripBlocks::ENTITY_OPEN + QStringLiteral("  {\"v\": 1, \"entities\": []}") +
                             RoundTripBlocks::ENTITY_CLOSE + QStringLiteral(" trailing");
    const QString body = para({}, QStringLiteral("  ") + block(QStringLiteral("early"))) + para({}, entities) +
                         para(QStringLiteral("Heading1"), QStringLiteral("A")) + para({}, QStringLiteral("a")) +
                         para({}, block(QStringLiteral("first"))) + para({}, block(QStringLiteral("second")));
    const ParsedManuscript parsed =
        DocxImporter::parseContent(DocxReader::readBytes(smallDocx(body), QStringLiteral("The test document")));
    QCOMPARE(shape(parsed), QStringLiteral("P(0) C:A(1)"));
    QCOMPARE(payloadId(parsed.chapters[0].metadata), QStringLiteral("second"));
    QVERIFY(parsed.entityData);
    QCOMPARE(parsed.entityCount(), 0);
}

// The document defaults stand behind every style: a first-line indent set
// only there applies, as a word processor shows it, until a paragraph sets 0.
void TestDocxImporter::documentDefaults() {
    const QByteArray styles =
        QStringLiteral("<?xml version=\"1.0\"?><w:styles %1><w:docDefaults><w:pPrDefault><w:pPr>"
                       "<w:ind w:left=\"720\" w:firstLine=\"360\"/></w:pPr></w:pPrDefault></w:docDefaults></w:styles>")
            .arg(W)
            .toUtf8();
    const QByteArray docx = package({{QStringLiteral("[Content_Types].xml"), contentTypes()},
                                     {QStringLiteral("_rels/.rels"), packageRels()},
                                     {QStringLiteral("word/document.xml"),
                                      documentXml(para({}, QStringLiteral("a")) +
                                                  "<w:p><w:pPr><w:ind w:firstLine=\"0\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>")},
                                     {QStringLiteral("word/styles.xml"), styles}});
    const DocxContent content = DocxReader::readBytes(docx, QStringLiteral("The test document"));
    QCOMPARE(content.paragraphs.size(), 2);
    QCOMPARE(content.paragraphs[0].html,
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:14px; margin-left:48px; margin-right:0; "
                            "text-indent:24px\">a</p>"));
    QCOMPARE(content.paragraphs[1].html,
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:14px; margin-left:48px; margin-right:0\">b</p>"));
}

// The main part and its styles are wherever the relationships say, part
// names compared without case; a target outside the package is not followed.
void TestDocxImporter::partsFoundThroughRelationships() {
    const QByteArray rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r0\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
        "core-properties\" Target=\"../../props.xml\"/>"
        "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/Content/Body.xml\"/></Relationships>";
    const QByteArray bodyRels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"look/./own-styles.xml\"/></Relationships>";
    ZipWriter zip;
    zip.add(QStringLiteral("[Content_Types].xml"), contentTypes());
    zip.add(QStringLiteral("_rels/.rels"), rels);
    zip.add(QStringLiteral("content/body.xml"), documentXml(para(QStringLiteral("BlockText"), QStringLiteral("q"))));
    zip.add(QStringLiteral("content/_rels/body.xml.rels"), bodyRels);
    zip.add(QStringLiteral("content/look/own-styles.xml"), smallStyles());
    const DocxContent content = DocxReader::readBytes(zip.toBytes(), QStringLiteral("The test document"));
    QCOMPARE(content.paragraphs.size(), 1);
    QCOMPARE(content.paragraphs[0].styleName, QStringLiteral("Block Text"));
    QVERIFY(content.title.isEmpty());
    QCOMPARE(content.paragraphs[0].html,
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:11px; margin-left:48px; margin-right:0\">q</p>"));
}

LARKSPAN_TEST_MAIN(TestDocxImporter)
#include "tst_docximporter.moc"

void TestDocxImporter::titleParagraphAndPicturesAreReported() {
    const QString picture = QStringLiteral("<w:p><w:r><w:drawing/></w:r><w:r><w:t>Caption</w:t></w:r></w:p>");
    const QString body = para(QStringLiteral("Title"), QStringLiteral("The Tide Book")) +
                         para(QStringLiteral("Heading1"), QStringLiteral("A")) + picture + picture;
    const ParsedManuscript parsed =
        DocxImporter::parseContent(DocxReader::readBytes(smallDocx(body), QStringLiteral("The test document")),
                                   DocxImporter::defaultHeadingMap());
    QCOMPARE(parsed.documentTitle, QStringLiteral("The Tide Book"));
    QCOMPARE(shape(parsed), QStringLiteral("P(0) C:A(2)"));
    // Drawings without an embedded picture are listed as left behind.
    QCOMPARE(parsed.notImported, QStringList{QStringLiteral("2 pictures (linked, or not PNG, JPEG, WebP or GIF)")});
}
