/*
 * Builds the text of each EPUB entry other than the pictures as a string and packs the whole into
 * one zip. The stylesheet and the chapter documents are made first and passed to archive finished;
 * archive then derives the package document, the NCX and the navigation itself. Those three are
 * built from the same metadata and chapter list, which is what keeps ids, file names and reading
 * order in step across them. Nothing is remembered between calls, so each result depends on its
 * arguments alone.
 */
#include "export/epub/epubpackage.h"

#include "export/epub/blockstyle.h"
#include "utils/htmlentities.h"
#include "utils/zipwriter.h"

namespace larkspan {

namespace {

QString esc(const QString &text) { return htmlEscape(text); }

// XML allows this declaration only at the very start of a document, so each builder begins its
// output with it. It promises UTF-8, which archive keeps by turning every text into bytes with
// toUtf8.
const QLatin1String XML_DECLARATION("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

} // namespace

// A reading system opens this entry to learn where the package document is. The full-path has to
// equal the name archive gives that document, OEBPS/content.opf; changing one without the other
// leaves the book unreadable.
const QString EpubPackage::CONTAINER_XML = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n");

QString EpubPackage::stylesheet(const QString &fontFamily, double fontSizePt, const QString &textColour,
                                const QStringList &backgroundRules) {
    // The "100%;" values survive arg because a percent sign counts as a placeholder only when a
    // digit follows it. Font, size and colour are set on body alone and reach the rest of the page
    // by inheritance.
    QString css = QStringLiteral("html, body {\n"
                                 "    height: 100%;\n"
                                 "    min-height: 100%;\n"
                                 "}\n"
                                 "body {\n"
                                 "    font-family: %1;\n"
                                 "    font-size: %2pt;\n"
                                 "    line-height: 1.6;\n"
                                 "    margin: 1em 2em;\n"
                                 "    color: %3;\n"
                                 "}\n")
                      .arg(fontFamily, blockstyle::decimal(fontSizePt), textColour);
    // Appended after arg has run, so percent signs here need no care. Sizes in em follow the body
    // size: at 12 pt an h1 is 18 pt and an h2 14.4 pt. Margins in em follow the element's own
    // size, so that h1 has 36 pt above it. The zero line height of sub and sup keeps raised or
    // lowered text from pushing lines apart.
    css += QStringLiteral(
        "h1, h2, h3, h4 { font-family: inherit; color: inherit; }\n"
        "h1 { font-size: 1.5em; margin-top: 2em; margin-bottom: 1em; text-align: center; }\n"
        "h2 { font-size: 1.2em; margin-top: 2em; margin-bottom: 0.5em; }\n"
        "h3 { font-size: 1.05em; font-style: italic; margin-top: 1.5em; margin-bottom: 0.3em; }\n"
        "h4 { font-size: 1em; margin-top: 1em; margin-bottom: 0.3em; }\n"
        "p { margin: 0.3em 0; }\n"
        "ul, ol { margin: 0.5em 0 0.5em 1.5em; padding: 0; }\n"
        "li { margin: 0.2em 0; }\n"
        "hr { border: none; border-top: 1px solid #ccc; margin: 1.5em auto; width: 50%; }\n"
        "sub, sup { font-size: 0.75em; line-height: 0; position: relative; vertical-align: baseline; }\n"
        "sub { bottom: -0.25em; }\n"
        "sup { top: -0.5em; }\n"
        "s, del { text-decoration: line-through; }\n"
        "a { color: inherit; }\n");
    // The rules are joined with nothing between them, so each must be a complete CSS rule. Without
    // any, the heading comment is left out too.
    if (!backgroundRules.isEmpty())
        css += QStringLiteral("\n/* Background images of chapters, scenes and sections */\n") + backgroundRules.join(QString());
    return css;
}

// Only the title is escaped. The blocks go in exactly as given and must already be well-formed
// XHTML, since one unclosed tag makes the whole document unreadable to an XML parser.
QString EpubPackage::chapterDocument(const QString &title, const QStringList &blocks) {
    QString out = XML_DECLARATION;
    out += QStringLiteral("<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                          "<head>\n"
                          "  <meta charset=\"UTF-8\"/>\n"
                          "  <title>%1</title>\n"
                          "  <link rel=\"stylesheet\" type=\"text/css\" href=\"styles.css\"/>\n"
                          "</head>\n"
                          "<body>\n")
               .arg(esc(title));
    // Keeps the body from being empty. The space is written as a number because XML without a DTD
    // does not know the name nbsp.
    if (blocks.isEmpty())
        out += QStringLiteral("    <p>&#160;</p>\n");
    for (const QString &block : blocks)
        out += QLatin1String("    ") + block + QLatin1Char('\n');
    out += QStringLiteral("</body>\n</html>\n");
    return out;
}

// The manifest names every file of the book once with an id, and the spine then gives the reading
// order by those ids. The hrefs are relative to the package document, so they lack the OEBPS/ that
// archive puts before the same names.
QString EpubPackage::packageDocument(const Metadata &metadata, const QList<Chapter> &chapters,
                                     const QList<ShelvedPicture> &images) {
    QString out = XML_DECLARATION;
    // The unique-identifier attribute holds the id of the dc:identifier element below, not the
    // identifier itself, so "book-id" must read the same in both places.
    out += QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "version=\"3.0\" unique-identifier=\"book-id\">\n");
    out += QStringLiteral("  <metadata>\n");
    out += QStringLiteral("    <dc:title>%1</dc:title>\n").arg(esc(metadata.title));
    out += QStringLiteral("    <dc:creator>%1</dc:creator>\n").arg(esc(metadata.author));
    out += QStringLiteral("    <dc:language>%1</dc:language>\n").arg(esc(metadata.language));
    out += QStringLiteral("    <dc:identifier id=\"book-id\">%1</dc:identifier>\n").arg(esc(metadata.identifier));
    if (metadata.copyrightYear != 0)
        out += QStringLiteral("    <dc:rights>%1</dc:rights>\n")
                   .arg(esc(QStringLiteral("Copyright \u00a9 %1 %2").arg(metadata.copyrightYear).arg(metadata.author)));
    if (!metadata.imprint.isEmpty())
        out += QStringLiteral("    <dc:publisher>%1</dc:publisher>\n").arg(esc(metadata.imprint));
    // EPUB 3 requires this property as a UTC time such as 2020-01-31T08:00:00Z. The text is passed
    // on as it comes, so the caller must supply that form.
    out += QStringLiteral("    <meta property=\"dcterms:modified\">%1</meta>\n").arg(esc(metadata.modified));
    out += QStringLiteral("  </metadata>\n  <manifest>\n");
    // Reading systems find the navigation document by properties="nav". The id "ncx" is the one
    // the spine's toc attribute refers to.
    out += QStringLiteral("    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
                          "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
                          "    <item id=\"css\" href=\"styles.css\" media-type=\"text/css\"/>\n");
    for (const Chapter &chapter : chapters)
        out += QStringLiteral("    <item id=\"%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                   .arg(esc(chapter.itemId), esc(chapter.fileName));
    // A picture named "12-ab" gets the id "img_12_ab"; the prefix is needed because an XML id may
    // not start with a digit.
    for (const ShelvedPicture &image : images)
        out += QStringLiteral("    <item id=\"%1\" href=\"%2\" media-type=\"%3\"/>\n")
                   .arg(esc(manifestId(image)), esc(pictureFile(image)), esc(image.mimeType));
    out += QStringLiteral("  </manifest>\n  <spine toc=\"ncx\">\n");
    // The list order of the chapters is the order in which the book is read.
    for (const Chapter &chapter : chapters)
        out += QStringLiteral("    <itemref idref=\"%1\"/>\n").arg(esc(chapter.itemId));
    out += QStringLiteral("  </spine>\n</package>\n");
    return out;
}

// A flat table of contents, hence the depth of 1. The dtb:uid has to match the package's unique
// identifier, so both are taken from metadata.identifier.
QString EpubPackage::ncx(const Metadata &metadata, const QList<Chapter> &chapters) {
    QString out = XML_DECLARATION;
    // No document type declaration: EPUB 3 checkers reject external
    // identifiers in one, and reading systems never fetch the DTD.
    out += QStringLiteral("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                          "  <head>\n"
                          "    <meta name=\"dtb:uid\" content=\"%1\"/>\n"
                          "    <meta name=\"dtb:depth\" content=\"1\"/>\n"
                          "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
                          "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
                          "  </head>\n"
                          "  <docTitle>\n    <text>%2</text>\n  </docTitle>\n"
                          "  <docAuthor>\n    <text>%3</text>\n  </docAuthor>\n"
                          "  <navMap>\n")
               .arg(esc(metadata.identifier), esc(metadata.title), esc(metadata.author));
    int playOrder = 0;
    // Counting is done before use, so the first chapter has playOrder 1. Title and file name are
    // filled in by one arg call, which does not look at inserted text again: a title containing
    // "%4" stays as written.
    for (const Chapter &chapter : chapters)
        out += QStringLiteral("    <navPoint id=\"%1\" playOrder=\"%2\">\n"
                              "      <navLabel>\n        <text>%3</text>\n      </navLabel>\n"
                              "      <content src=\"%4\"/>\n"
                              "    </navPoint>\n")
                   .arg(esc(chapter.itemId))
                   .arg(++playOrder)
                   .arg(esc(chapter.title), esc(chapter.fileName));
    out += QStringLiteral("  </navMap>\n</ncx>\n");
    return out;
}

// The title fills both places marked %1, the page title and the heading. EPUB 3 wants at least one
// entry in the list, so the chapters should not be empty.
QString EpubPackage::navigation(const QString &title, const QList<Chapter> &chapters) {
    QString out = XML_DECLARATION;
    out += QStringLiteral("<!DOCTYPE html>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                          "<head>\n"
                          "  <meta charset=\"UTF-8\"/>\n"
                          "  <title>%1</title>\n"
                          "  <link rel=\"stylesheet\" type=\"text/css\" href=\"styles.css\"/>\n"
                          "</head>\n"
                          "<body>\n"
                          "  <nav epub:type=\"toc\">\n"
                          "    <h1>%1</h1>\n"
                          "    <ol>\n")
               .arg(esc(title));
    for (const Chapter &chapter : chapters)
        out += QStringLiteral("      <li><a href=\"%1\">%2</a></li>\n").arg(esc(chapter.fileName), esc(chapter.title));
    out += QStringLiteral("    </ol>\n  </nav>\n</body>\n</html>\n");
    return out;
}

QByteArray EpubPackage::archive(const QString &stylesheetText, const Metadata &metadata, const QList<Chapter> &chapters,
                                const QList<ShelvedPicture> &images) {
    ZipWriter zip;
    // The EPUB container format asks for this entry first and uncompressed, so that the file type
    // can be read at a fixed place near the start. No other entry may be added before it.
    zip.add(QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true);
    zip.add(QStringLiteral("META-INF/container.xml"), CONTAINER_XML.toUtf8());
    zip.add(QStringLiteral("OEBPS/styles.css"), stylesheetText.toUtf8());
    zip.add(QStringLiteral("OEBPS/content.opf"), packageDocument(metadata, chapters, images).toUtf8());
    zip.add(QStringLiteral("OEBPS/toc.ncx"), ncx(metadata, chapters).toUtf8());
    zip.add(QStringLiteral("OEBPS/nav.xhtml"), navigation(metadata.title, chapters).toUtf8());
    for (const Chapter &chapter : chapters)
        zip.add(QStringLiteral("OEBPS/") + chapter.fileName, chapter.document.toUtf8());
    // A picture without bytes still gets an entry, because the manifest lists it as well.
    for (const ShelvedPicture &image : images)
        zip.add(QStringLiteral("OEBPS/") + pictureFile(image), image.bytes);
    return zip.toBytes();
}

} // namespace larkspan
