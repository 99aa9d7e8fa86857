/*
 * Checks how inline pictures travel between stored chapter text and a QTextDocument. Stored HTML
 * holds [[img:uuid]] tokens; they become img elements with image: URLs, the pictures behind them
 * are registered as document resources at their display size, vertical alignment is applied, and
 * saving turns the elements back into tokens. The earlier tests cover the text conversions alone,
 * mostly with table rows. The later ones create placements in a store fixture and keep to one
 * order: collect the ids, load the HTML, register, then align. The last test counts decodes to
 * show when a kept picture may be reused.
 */
#include "images/imagefixtures.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "services/images/inlineimages.h"
#include "support/testhome.h"
#include "utils/imagetokens.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

using namespace larkspan;

namespace {
// ID is in lower case, the form that extraction returns, and ID_UPPER is derived from it, so the
// two differ in nothing but letter case. ID_UPPER reads ID during static initialisation and has to
// stay below it.
const QString ID = QStringLiteral("0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b");
const QString ID_UPPER = ID.toUpper();
const QString ID2 = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending. Rename one and the other must follow, or its
// QFETCH calls find no data.
class TestImageTokens : public QObject {
    Q_OBJECT
private slots:
    void tokenAndUrl();
    void extract_data();
    void extract();
    void tokensToTags_data();
    void tokensToTags();
    void tagsToTokens_data();
    void tagsToTokens();
    void roundTripLowerCasesTheId();
    void verticalAlignmentMap_data();
    void verticalAlignmentMap();
    void registeredSizes_data();
    void registeredSizes();
    void missingPlacementIsSkipped();
    void alignmentsApplied();
    void picturesAreDecodedAtTheirDisplaySize_data();
    void picturesAreDecodedAtTheirDisplaySize();
    void aKeptPictureNeverOutlivesItsBytesOrSize();
};

// tokenFor puts the id in unchanged, so an upper case id gives an upper case token. Lower-casing
// happens later, when tokens are extracted or converted.
void TestImageTokens::tokenAndUrl() {
    QCOMPARE(tokenFor(ID), "[[img:" + ID + "]]");
    QCOMPARE(tokenFor(ID_UPPER), "[[img:" + ID_UPPER + "]]");
    QCOMPARE(imageUrlFor(ID), "image:" + ID);
    // The capped sizes further down, 400 x 267 and 267 x 400, rest on this value; a change here
    // means working them out again.
    QCOMPARE(DEFAULT_INLINE_MAX_EDGE_PX, 400);
}

void TestImageTokens::extract_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("canonical") << "<p>a [[img:" + ID + "]] b</p>" << QStringList{ID};
    QTest::newRow("upper case id and IMG") << "[[IMG:" + ID_UPPER + "]]" << QStringList{ID};
    // Blanks are accepted inside the brackets and on both sides of the colon, so a token that was
    // wrapped onto a second line still counts.
    QTest::newRow("blanks and a line break") << "[[ img :\t" + ID + "\n]]" << QStringList{ID};
    // Em space, no-break space and line separator: blanks outside ASCII count as well.
    QTest::newRow("unicode blanks") << QString("[[\u2003img\u00a0:") + ID + "\u2028]]" << QStringList{ID};
    // Ids are lower-cased before they enter the set, so the third token repeats the first and
    // three tokens give two ids.
    QTest::newRow("two, one repeated") << "[[img:" + ID + "]][[img:" + ID2 + "]][[img:" + ID_UPPER + "]]"
                                       << QStringList{ID, ID2};
    // The last group has 11 digits instead of 12, so the first token is one character short of a
    // UUID.
    QTest::newRow("not a uuid") << "[[img:0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6]] [[img:abc]]" << QStringList();
    QTest::newRow("citation token") << "[[cite:smith2020]]" << QStringList();
}

void TestImageTokens::extract() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(extractPlacementUuids(text), QSet<QString>(ids.begin(), ids.end()));
    // Both functions must agree on what a token is: a malformed one counts as no token at all.
    QCOMPARE(hasInlineImageTokens(text), !ids.isEmpty());
}

void TestImageTokens::tokensToTags_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("canonical") << "<p>x[[img:" + ID + "]]y</p>" << "<p>x<img src=\"image:" + ID + "\" />y</p>";
    // The element carries the lower case id because the picture is registered under a URL built
    // from the placement's own id, and the two URLs have to match.
    QTest::newRow("upper case") << "[[ IMG : " + ID_UPPER + " ]]" << "<img src=\"image:" + ID + "\" />";
    QTest::newRow("line break before ]]") << "[[img:" + ID + "\n]]" << "<img src=\"image:" + ID + "\" />";
    // A token whose id is no UUID passes through unchanged, so the author's text is not lost.
    QTest::newRow("bad id stays text") << "[[img:not-a-uuid]]" << "[[img:not-a-uuid]]";
}

void TestImageTokens::tokensToTags() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(tokensToImageTags(html), expected);
}

void TestImageTokens::tagsToTokens_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    const QString token = "[[img:" + ID + "]]";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("plain element") << "<p><img src=\"image:" + ID + "\" /></p>" << "<p>" + token + "</p>";
    // The size is dropped on the way back because the token holds nothing but the id. The size to
    // show comes from the placement record when the picture is registered.
    QTest::newRow("with width and height from Qt")
        << "<img src=\"image:" + ID + "\" width=\"300\" height=\"200\" />" << token;
    // Tag and attribute names match in any case, src may follow other attributes, and the closing
    // slash is optional.
    QTest::newRow("attributes before src, no slash")
        << "<IMG style=\"vertical-align: middle;\" SRC=\"image:" + ID_UPPER + "\">" << token;
    QTest::newRow("data url untouched") << "<img src=\"data:image/png;base64,AAAA\" />"
                                        << "<img src=\"data:image/png;base64,AAAA\" />";
    // The match needs double quotes around src, which is how tokensToImageTags writes it.
    QTest::newRow("single quotes untouched") << "<img src='image:" + ID + "' />" << "<img src='image:" + ID + "' />";
    QTest::newRow("other scheme untouched") << "<img src=\"file:" + ID + "\" />" << "<img src=\"file:" + ID + "\" />";
}

void TestImageTokens::tagsToTokens() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(imageTagsToTokens(html), expected);
}

// The way back is not an exact inverse: ID_UPPER goes in and ID comes out. The text around the
// token is unchanged, and a second trip would alter nothing more.
void TestImageTokens::roundTripLowerCasesTheId() {
    const QString stored = "<p>Before [[img:" + ID_UPPER + "]] after</p>";
    const QString shown = tokensToImageTags(stored);
    QCOMPARE(shown, "<p>Before <img src=\"image:" + ID + "\" /> after</p>");
    QCOMPARE(imageTagsToTokens(shown), "<p>Before [[img:" + ID + "]] after</p>");
}

void TestImageTokens::verticalAlignmentMap_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("alignment");
    QTest::newRow("top") << "top" << int(QTextCharFormat::AlignTop);
    QTest::newRow("middle") << "Middle" << int(QTextCharFormat::AlignMiddle);
    QTest::newRow("baseline") << "baseline" << int(QTextCharFormat::AlignBaseline);
    QTest::newRow("bottom") << "BOTTOM" << int(QTextCharFormat::AlignBottom);
    // Empty and unknown values fall back to baseline. This is not the default of a new placement,
    // which is middle.
    QTest::newRow("empty") << "" << int(QTextCharFormat::AlignBaseline);
    QTest::newRow("unknown") << "left" << int(QTextCharFormat::AlignBaseline);
}

void TestImageTokens::verticalAlignmentMap() {
    QFETCH(QString, value);
    QFETCH(int, alignment);
    QCOMPARE(int(verticalAlignmentFor(value)), alignment);
}

namespace {

// The editor's order: tokens become elements, the HTML is loaded, then the
// pictures are registered and aligned.
QStringList loadWithImages(QTextDocument &doc, ImageService &images, const QString &stored) {
    // The ids are read from the stored text, where they still stand in tokens, and come out of a
    // set, so their order is unspecified. Registering and aligning are left to the caller, which
    // passes this list on.
    const QSet<QString> ids = extractPlacementUuids(stored);
    doc.setHtml(tokensToImageTags(stored));
    return QStringList(ids.begin(), ids.end());
}

// A URL with nothing registered gives an invalid variant and so a null image of size 0 x 0, which
// matches no size expected here.
QSize registeredSize(QTextDocument &doc, const QString &id) {
    return doc.resource(QTextDocument::ImageResource, QUrl(imageUrlFor(id))).value<QImage>().size();
}

// An inline placement of the image in the chapter; a width below zero and a
// height of zero mean none stored.
PlacementRecord inlinePlacement(ImageService &images, const QString &manuscriptId, const QString &chapter,
                                const QString &imageId, int width, int height) {
    PlacementFields fields;
    fields.nodeType = QString("chapter");
    fields.nodeId = chapter;
    // Zero passes this test and is stored as zero; the row "stored zero width is natural" relies
    // on that.
    if (width >= 0)
        fields.displayWidthPx = width;
    if (height)
        fields.displayHeightPx = height;
    return images.createPlacement(manuscriptId, imageId, PLACEMENT_INLINE, fields);
}

} // namespace

void TestImageTokens::registeredSizes_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("width");  // -1: not set
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("shown");
    // The longer edge is brought to 400 and the other follows: 800 * 400 / 1200 = 266.67, rounded
    // to 267.
    QTest::newRow("natural, wide, capped at 400") << QSize(1200, 800) << -1 << 0 << QSize(400, 267);
    QTest::newRow("natural, tall, capped at 400") << QSize(800, 1200) << -1 << 0 << QSize(267, 400);
    // The cap shrinks but does not enlarge: both edges are below 400, so the picture keeps its
    // size.
    QTest::newRow("natural, small") << QSize(300, 200) << -1 << 0 << QSize(300, 200);
    // One stored edge fixes the other through the picture's aspect: 800 * 300 / 1200 = 200. The
    // next row goes the other way: 1200 * 100 / 800 = 150.
    QTest::newRow("width only") << QSize(1200, 800) << 300 << 0 << QSize(300, 200);
    QTest::newRow("height only") << QSize(1200, 800) << -1 << 100 << QSize(150, 100);
    QTest::newRow("both, aspect ignored") << QSize(1200, 800) << 50 << 90 << QSize(50, 90);
    // Keeping the aspect would need a height of about 1.33 billion pixels, so the stored width is
    // passed over.
    QTest::newRow("absurd width leaves it unscaled") << QSize(300, 200) << 2000000000 << 0 << QSize(300, 200);
    // A stored zero is treated like no width, so the cap at 400 applies again.
    QTest::newRow("stored zero width is natural") << QSize(1200, 800) << 0 << 0 << QSize(400, 267);
}

void TestImageTokens::registeredSizes() {
    QFETCH(QSize, picture);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, shown);
    test::StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    const ImageRecord image = images.insertImage(f.manuscriptId, test::encodedImage(picture.width(), picture.height()));
    const PlacementRecord p = inlinePlacement(images, f.manuscriptId, chapter, image.id, width, height);

    QTextDocument doc;
    // Placement lookup is case sensitive, yet the token is written in upper case. It works because
    // the id is lower-cased both in the list and in the element.
    const QStringList ids = loadWithImages(doc, images, "<p>A [[img:" + p.id.toUpper() + "]] B</p>");
    QCOMPARE(registerImageResources(&doc, &images, ids), 1);
    QCOMPARE(registeredSize(doc, p.id), shown);
}

// Three tokens but one usable picture: a has its image, b's image has been deleted, and ID never
// had a placement. The other two must be skipped without stopping the first, so the count is 1.
void TestImageTokens::missingPlacementIsSkipped() {
    test::StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    PlacementFields fields;
    fields.nodeType = QString("chapter");
    fields.nodeId = chapter;
    const ImageRecord kept = images.insertImage(f.manuscriptId, test::encodedImage(10, 10));
    const ImageRecord gone = images.insertImage(f.manuscriptId, test::encodedImage(20, 20));
    const PlacementRecord a = images.createPlacement(f.manuscriptId, kept.id, PLACEMENT_INLINE, fields);
    const PlacementRecord b = images.createPlacement(f.manuscriptId, gone.id, PLACEMENT_INLINE, fields);
    images.deleteImage(gone.id);

    QTextDocument doc;
    const QStringList ids = loadWithImages(doc, images, "[[img:" + a.id + "]] [[img:" + b.id + "]] [[img:" + ID + "]]");
    QCOMPARE(registerImageResources(&doc, &images, ids), 1);
    QCOMPARE(registeredSize(doc, a.id), QSize(10, 10));
    QVERIFY(doc.resource(QTextDocument::ImageResource, QUrl(imageUrlFor(b.id))).isNull());
    // A null document or a null service ends the call with a count of 0.
    QCOMPARE(registerImageResources(nullptr, &images, ids), 0);
    QCOMPARE(registerImageResources(&doc, nullptr, ids), 0);
    QCOMPARE(applyInlineImageVerticalAlignments(&doc, nullptr, ids), 0);
}

void TestImageTokens::alignmentsApplied() {
    test::StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    const ImageRecord image = images.insertImage(f.manuscriptId, test::encodedImage(10, 10));
    // verticalAlign stays unset for the first placement, which gets the default, middle. Setting
    // it afterwards affects just the second, because the first record has already been created.
    PlacementFields fields;
    fields.nodeType = QString("chapter");
    fields.nodeId = chapter;
    const PlacementRecord middle = images.createPlacement(f.manuscriptId, image.id, PLACEMENT_INLINE, fields);
    fields.verticalAlign = VERTICAL_ALIGN_BOTTOM;
    const PlacementRecord bottom = images.createPlacement(f.manuscriptId, image.id, PLACEMENT_INLINE, fields);

    QTextDocument doc;
    // The middle placement twice: two fragments, one resource, both aligned.
    const QString stored = "<p>a [[img:" + middle.id + "]] b [[img:" + bottom.id + "]] c [[img:" + middle.id + "]]</p>";
    const QStringList ids = loadWithImages(doc, images, stored);
    QCOMPARE(ids.size(), 2);
    QCOMPARE(registerImageResources(&doc, &images, ids), 2);
    // Registration counted ids, two of them; this count goes by the elements in the text, hence 3.
    QCOMPARE(applyInlineImageVerticalAlignments(&doc, &images, ids), 3);

    // Alignments are grouped under the picture's URL, so both elements of the middle placement
    // land in one list and neither can be missed.
    QMap<QString, QList<int>> seen;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                seen[it.fragment().charFormat().toImageFormat().name()] << int(it.fragment().charFormat().verticalAlignment());
    QCOMPARE(seen.value(imageUrlFor(middle.id)), (QList<int>{QTextCharFormat::AlignMiddle, QTextCharFormat::AlignMiddle}));
    QCOMPARE(seen.value(imageUrlFor(bottom.id)), QList<int>{QTextCharFormat::AlignBottom});

    // Saving turns the elements back into canonical tokens.
    const QString saved = imageTagsToTokens(doc.toHtml());
    // Whatever else Qt writes into its HTML for a picture must vanish on saving: the ids survive
    // and no img tag is left.
    QCOMPARE(extractPlacementUuids(saved), (QSet<QString>{middle.id, bottom.id}));
    QVERIFY(saved.contains("[[img:" + middle.id + "]]"));
    QVERIFY(!saved.contains("<img"));
}

void TestImageTokens::picturesAreDecodedAtTheirDisplaySize_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("width"); // -1: not set
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("shown");
    // The picture has the same 3:2 shape as 1200 x 800, so the cap gives the same result: 2000 *
    // 400 / 3000 = 266.67, rounded to 267.
    QTest::newRow("JPEG at natural size, capped") << QByteArray("JPEG") << -1 << 0 << QSize(400, 267);
    QTest::newRow("PNG at natural size, capped") << QByteArray("PNG") << -1 << 0 << QSize(400, 267);
    // A stored width may exceed 400, since the cap is for pictures with no stored size: 2000 * 600
    // / 3000 = 400.
    QTest::newRow("JPEG, width given") << QByteArray("JPEG") << 600 << 0 << QSize(600, 400);
    QTest::newRow("JPEG, both given") << QByteArray("JPEG") << 120 << 90 << QSize(120, 90);
}

void TestImageTokens::picturesAreDecodedAtTheirDisplaySize() {
    QFETCH(QByteArray, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, shown);
    test::StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    // 3000 x 2000 needs 24 MB decoded whole; under an 8 MB allowance only a
    // decoder that reads it at the shown size gets a picture at all.
    const ImageRecord image =
        images.insertImage(f.manuscriptId, test::encodedImage(3000, 2000, format.constData(), Qt::darkGreen));
    const PlacementRecord p = inlinePlacement(images, f.manuscriptId, chapter, image.id, width, height);

    // The limit belongs to the whole process and not to one reader, so the old value is kept here
    // and put back below.
    const int allowance = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(8);
    QTextDocument doc;
    const QStringList ids = loadWithImages(doc, images, "<p>A [[img:" + p.id + "]] B</p>");
    // The count is held back and compared after the limit is restored: a failing QCOMPARE returns
    // at once and would leave the 8 MB limit in force for later tests.
    const int registered = registerImageResources(&doc, &images, ids);
    QImageReader::setAllocationLimit(allowance);
    QCOMPARE(registered, 1);
    QCOMPARE(registeredSize(doc, p.id), shown);
    const QImage picture = doc.resource(QTextDocument::ImageResource, QUrl(imageUrlFor(p.id))).value<QImage>();
    // Qt::darkGreen has a green value of 128. The threshold of 80 leaves room for JPEG loss and
    // scaling, while a black picture would give 0.
    QVERIFY(QColor(picture.pixel(shown.width() / 2, shown.height() / 2)).green() > 80);
}

void TestImageTokens::aKeptPictureNeverOutlivesItsBytesOrSize() {
    test::StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    const ImageRecord image = images.insertImage(f.manuscriptId, test::encodedImage(200, 100, "PNG", Qt::red));
    PlacementFields fields;
    fields.nodeType = QString("chapter");
    fields.nodeId = chapter;
    const PlacementRecord p = images.createPlacement(f.manuscriptId, image.id, PLACEMENT_INLINE, fields);
    const QString stored = "<p>A [[img:" + p.id + "]] B</p>";
    // Each call builds a new document, so a picture that comes back without a decode was kept on
    // the service's side and not by the document. decodeCount is a running total, which is why the
    // expected numbers go 1, 1, 2, 3.
    auto shownPicture = [&] {
        QTextDocument doc;
        registerImageResources(&doc, &images, loadWithImages(doc, images, stored));
        return doc.resource(QTextDocument::ImageResource, QUrl(imageUrlFor(p.id))).value<QImage>();
    };
    QCOMPARE(shownPicture().pixelColor(10, 10), QColor(Qt::red));
    QCOMPARE(images.inlinePictures().decodeCount(), 1);
    // Shown again: nothing is decoded.
    QCOMPARE(shownPicture().pixelColor(10, 10), QColor(Qt::red));
    QCOMPARE(images.inlinePictures().decodeCount(), 1);

    // Other bytes under the same id (and the hash that goes with them).
    const QByteArray blue = test::encodedImage(200, 100, "PNG", Qt::blue);
    // This writes straight to the table and not through the service, so the next showing has to
    // notice the change by itself.
    f.exec("UPDATE images SET data = ?, sha256 = ?, byte_size = ? WHERE id = ?",
           {blue, QString::fromLatin1(QCryptographicHash::hash(blue, QCryptographicHash::Sha256).toHex()),
            blue.size(), image.id});
    QCOMPARE(shownPicture().pixelColor(10, 10), QColor(Qt::blue));
    QCOMPARE(images.inlinePictures().decodeCount(), 2);

    // A new display size is decoded once at that size.
    PlacementDisplayUpdate resized;
    // The height stays unset and follows the aspect: 100 * 50 / 200 = 25.
    resized.displayWidthPx = 50;
    images.updatePlacementDisplay(p.id, resized);
    QCOMPARE(shownPicture().size(), QSize(50, 25));
    // The repeat must come from the kept picture: the total rises from 2 to 3, not to 4.
    QCOMPARE(shownPicture().size(), QSize(50, 25));
    QCOMPARE(images.inlinePictures().decodeCount(), 3);
}

// Because the class with Q_OBJECT is defined in a .cpp file, the moc output has to be included
// here, below the class.
LARKSPAN_TEST_MAIN(TestImageTokens)
#include "tst_imagetokens.moc"
