/*
 * Checks that inline pictures survive an export to DOCX or Markdown followed by an import, and
 * that the importers take picture bytes only from the document's own folder or archive. The round
 * trip stores a drawn PNG in a fixture book, exports it, parses the result and creates a second
 * manuscript in the same database. Both manuscripts are then read through shownPictures, so what
 * they show can be compared. The two refusal tests stop at the parsed result: they build their
 * input by hand and check the bytes kept and the summary lines in notImported.
 */
#include "export/docx/docxexporter.h"
#include "export/docx/docximporter.h"
#include "services/images/inlineimagematch.h"
#include "export/markdown/markdownexporter.h"
#include "import/manuscriptimport.h"
#include "import/markdownimporter.h"
#include "support/fixturebook.h"
#include "support/testhome.h"
#include "utils/imagetokens.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

namespace {

// Missing parent folders are made first, so a path such as book/inside.png works in an empty
// temporary folder. When the open fails, QVERIFY marks the test as failed but returns only from
// this helper.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A width or height of 0 stands for a side on which displaySize gives no value.
struct ShownPicture {
    QImage pixels;
    qint64 width = 0;
    qint64 height = 0;
    QString caption;
};

// The pictures the new manuscript's leaves show, in content order, as the
// editor finds them: tokens in the stored markup, placements on that node.
QList<ShownPicture> shownPictures(test::FixtureBook &book, const QString &manuscriptId) {
    QList<ShownPicture> shown;
    // An ordinary export may give a one-scene chapter back as a chapter.
    const ResultSet rows = book.db.execute(
        QStringLiteral("SELECT 'chapter', id, content FROM chapters WHERE manuscript_id = ? UNION ALL "
                       "SELECT 'scene', s.id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                       "WHERE c.manuscript_id = ?"),
        {manuscriptId, manuscriptId});
    // Each row carries its node type as a literal beside its id, so a token counts only when its
    // placement names this very node. An imported token that still pointed at the original scene's
    // placement would be skipped here and show up as a missing picture.
    for (const Row &row : rows) {
        for (const InlineImageMatch &match : InlineImageMatch::collect(row[2].toString(), book.images.get())) {
            if (match.unresolved() || match.placement->nodeId != row[1].toString() ||
                match.placement->nodeType != row[0].toString())
                continue;
            const auto [width, height] = match.displaySize();
            shown.append({QImage::fromData(match.imageBytes()).convertToFormat(QImage::Format_ARGB32), width.value_or(0),
                          height.value_or(0), match.caption()});
        }
    }
    return shown;
}

// QImage's == is false for images of different formats, so both sides of a comparison are brought
// to ARGB32 first.
QImage pixelsOf(const QByteArray &bytes) { return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32); }

} // namespace

// Pictures an export writes come back when the file is imported again, and
// no picture is read from outside the file's folder or its archive.
class TestImportedPictures : public QObject {
    Q_OBJECT

private slots:
    void exportedPicturesComeBack_data();
    void exportedPicturesComeBack();
    void markdownLinksOutsideTheFolderAreRefused();
    void docxPicturesOutsideTheArchiveAreRefused();
};

void TestImportedPictures::exportedPicturesComeBack_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("width"); // 0: shown at its natural size
    QTest::addColumn<qint64>("height");
    QTest::newRow("docx natural") << "docx" << qint64(0) << qint64(0);
    // This scales the 60 by 30 picture by 2 across and 1.5 down. An import that kept the width and
    // worked out the height from the picture's ratio would give 60 instead of 45 and fail.
    QTest::newRow("docx resized") << "docx" << qint64(120) << qint64(45);
    QTest::newRow("markdown natural") << "md" << qint64(0) << qint64(0);
}

void TestImportedPictures::exportedPicturesComeBack() {
    QFETCH(QString, format);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    test::FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("Arrival"), 1);
    const QString scene = book.scene(chapter, QStringLiteral("Quay"), 1);
    QImage original(60, 30, QImage::Format_ARGB32);
    original.fill(Qt::darkCyan);
    // The line runs from (0, 0) to (59, 29), just inside the image. It makes the picture differ
    // from its mirror image and from a plain fill, so the pixel comparison notices either.
    for (int x = 0; x < 60; ++x)
        original.setPixel(x, x / 2, qRgb(250, 200, 10));
    QByteArray png;
    {
        // PNG is lossless, so decoding these bytes gives the drawn pixels again. The block ends
        // the buffer before png is used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        original.save(&buffer, "PNG");
    }
    // A 0 from the table becomes nullopt, an unset size. The returned placement id goes into the
    // scene as a token, and shownPictures needs both: the token to find the picture, the placement
    // to tie it to the scene.
    const QString placement = book.inlineImage(png, QStringLiteral("harbour.png"), QStringLiteral("scene"), scene,
                                               width ? std::optional<qint64>(width) : std::nullopt,
                                               height ? std::optional<qint64>(height) : std::nullopt);
    book.setContent(QStringLiteral("scenes"), scene,
                    QStringLiteral("<p>Before the picture %1 and after.</p>").arg(tokenFor(placement)));
    // Read before the export as the yardstick for the size checks. One picture here also shows
    // that the fixture is set up, so a count of 0 after the import points at the round trip.
    const QList<ShownPicture> before = shownPictures(book, book.id);
    QCOMPARE(before.size(), 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.") + format);
    ParsedManuscript parsed;
    if (format == QLatin1String("docx")) {
        DocxExporter(book.db, nullptr, book.settings.get(), book.id, book.images.get()).exportTo(path, {});
        parsed = DocxImporter().parseFile(path);
    } else {
        MarkdownExporter(book.db, book.settings.get(), book.id, book.images.get()).exportTo(path, {});
        parsed = MarkdownImporter().parseFile(path);
    }
    // Nothing is listed as left behind: the picture is read.
    QCOMPARE(parsed.notImported, QStringList());
    QCOMPARE(parsed.pictures.size(), 1);

    // The import lands in the same database, so the next call must be given outcome.manuscriptId;
    // book.id would find the original picture again.
    const ImportOutcome outcome =
        ManuscriptImport::createFrom(book.db, book.manuscripts.projectsDir, QStringLiteral("Again"), {}, parsed);
    const QList<ShownPicture> after = shownPictures(book, outcome.manuscriptId);
    QCOMPARE(after.size(), 1);
    // Decoded pixels are compared, not file bytes, so a picture encoded afresh without loss still
    // matches.
    QCOMPARE(after[0].pixels, pixelsOf(png));
    // Sizes are compared with what the original showed and not with the table, so a picture
    // without a set size must report the same as before the export.
    QCOMPARE(after[0].width, before[0].width);
    QCOMPARE(after[0].height, before[0].height);
    // The picture stands where it stood in the prose.
    QString content;
    for (const Row &row : book.db.execute(QStringLiteral("SELECT content FROM chapters UNION ALL SELECT content FROM scenes")))
        content += row[0].toString();
    QVERIFY2(content.contains(QRegularExpression(QStringLiteral("Before the picture\\s*\\[\\[img:[0-9a-f-]+\\]\\]\\s*and after"))),
             qPrintable(content));
    // The private-use character U+E011 may remain in no chapter or scene of the database.
    QVERIFY(!content.contains(QChar(0xE011)));
}

void TestImportedPictures::markdownLinksOutsideTheFolderAreRefused() {
    QTemporaryDir dir;
    const QByteArray png = test::pngBytes(8, 8, Qt::red);
    // The same valid PNG lies outside and inside the book folder, so only its place can be the
    // reason to refuse the outer one. With broken.png it is the reverse: the place is right and
    // the content is not.
    writeFile(dir.filePath(QStringLiteral("outside.png")), png);
    writeFile(dir.filePath(QStringLiteral("book/inside.png")), png);
    writeFile(dir.filePath(QStringLiteral("book/broken.png")), "not a picture at all");
    // By its name link.png lies in the book folder, but its target does not. Comparing path text
    // alone would let it through.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.png")), dir.filePath(QStringLiteral("book/link.png"))));
    // %1 becomes the absolute path of outside.png. Of the seven pictures one is readable, three
    // lead outside the folder, one is on the web, one is missing and one is not a picture.
    const QString text = QStringLiteral("# One\n\n"
                                        "![in](inside.png)\n\n"
                                        "![up](../outside.png) ![abs](%1) ![link](link.png)\n\n"
                                        "![web](https://example.com/x.png)\n\n"
                                        "![gone](missing.png) ![bad](broken.png)\n")
                             .arg(dir.filePath(QStringLiteral("outside.png")));
    writeFile(dir.filePath(QStringLiteral("book/book.md")), text.toUtf8());
    const ParsedManuscript parsed = MarkdownImporter().parseFile(dir.filePath(QStringLiteral("book/book.md")));
    QCOMPARE(parsed.pictures.size(), 1);
    QCOMPARE(parsed.pictures[0].bytes, png);
    // The lines are ordered by kind of refusal, not by place in the text: the missing picture is
    // listed first though it is written after the web one. The relative, absolute and linked paths
    // share one line with a count of 3.
    QCOMPARE(parsed.notImported,
             (QStringList{QStringLiteral("1 picture whose file is missing (kept as its Markdown text)"),
                          QStringLiteral("1 picture on the web, not fetched (kept as its Markdown text)"),
                          QStringLiteral("3 pictures outside the file\u2019s folder (kept as their Markdown text)"),
                          QStringLiteral("1 picture that is not a PNG, JPEG, WebP or GIF within 25 MB (kept as its "
                                         "Markdown text)")}));
    // What is refused stays as the text the author wrote.
    const QString scene = parsed.chapters.value(0).content;
    for (const QString &kept : {QStringLiteral("../outside.png"), QStringLiteral("link.png"),
                                QStringLiteral("https://example.com/x.png"), QStringLiteral("missing.png")})
        QVERIFY2(scene.contains(kept), qPrintable(scene));
}

void TestImportedPictures::docxPicturesOutsideTheArchiveAreRefused() {
    // A document whose picture relationships point above the package root,
    // to an outside link, and to an entry that is there.
    const QByteArray png = test::pngBytes(8, 8, Qt::green);
    // Builds one run with an inline picture that names its relationship by id. The prefixes are
    // declared on the document root, so the fragment is valid only inside it. An extent of 76200
    // EMU is 8 pixels, at 9525 EMU per pixel for 96 dpi.
    auto drawing = [](const QString &rid) {
        return QStringLiteral("<w:r><w:drawing><wp:inline><wp:extent cx=\"76200\" cy=\"76200\"/><a:graphic><a:graphicData>"
                              "<pic:pic><pic:blipFill><a:blip r:embed=\"%1\"/></pic:blipFill></pic:pic>"
                              "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>")
            .arg(rid);
    };
    const QString document =
        QStringLiteral("<?xml version=\"1.0\"?><w:document "
                       "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                       "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                       "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
                       "<w:p><w:r><w:t>Pictures:</w:t></w:r>%1%2%3</w:p></w:body></w:document>")
            .arg(drawing(QStringLiteral("rUp")), drawing(QStringLiteral("rWeb")), drawing(QStringLiteral("rIn")));
    // Targets are resolved from the word folder. media/image1.png therefore means
    // word/media/image1.png, while ../../../outside.png climbs two levels above the package root.
    const QString rels = QStringLiteral(
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rUp\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"../../../outside.png\"/>"
        "<Relationship Id=\"rWeb\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"https://example.com/x.png\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rIn\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"media/image1.png\"/></Relationships>");
    ZipWriter zip;
    zip.add(QStringLiteral("[Content_Types].xml"), QByteArray("<?xml version=\"1.0\"?><Types/>"));
    zip.add(QStringLiteral("word/document.xml"), document.toUtf8());
    zip.add(QStringLiteral("word/_rels/document.xml.rels"), rels.toUtf8());
    zip.add(QStringLiteral("word/media/image1.png"), png);
    // An entry of this name exists at the root, so a reader that merely dropped the surplus ../
    // steps would find a valid PNG and the picture count would be 2.
    zip.add(QStringLiteral("outside.png"), png);
    const ParsedManuscript parsed =
        DocxImporter::parseContent(DocxReader::readBytes(zip.toBytes(), QStringLiteral("The test document")));
    QCOMPARE(parsed.pictures.size(), 1);
    QCOMPARE(parsed.pictures[0].bytes, png);
    QCOMPARE(parsed.pictures[0].displayWidthPx, std::optional<qint64>(8));
    QCOMPARE(parsed.notImported, QStringList{QStringLiteral("2 pictures (linked, or not PNG, JPEG, WebP or GIF)")});
}

// A Q_OBJECT class declared in a .cpp needs its moc output included after the class, as the next
// line does.
LARKSPAN_TEST_MAIN(TestImportedPictures)
#include "tst_importedpictures.moc"
