/*
 * Checks how picture tokens in text and background pictures of nodes are turned into something an
 * exporter can use. Each test sets up a FixtureBook, often changes its tables with SQL to get
 * sizes or damage that the normal calls wouldn't produce, and then asks InlineImageMatch,
 * BackgroundImageMatch or ExportRun for the result. The match classes report a missing picture as
 * an unresolved match, while ExportRun decides what an export does with it. The SQL has to run
 * before the match is made, as that is the state the test is about.
 */
#include <QtTest>

#include "export/backgroundimagematch.h"
#include "export/exportrun.h"
#include "services/images/inlineimagematch.h"
#include "support/fixturebook.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;

namespace {

// -1 stands for "no value" in the tables.
std::optional<qint64> given(qint64 v) { return v < 0 ? std::nullopt : std::optional<qint64>(v); }

// An inline picture whose recorded natural size is set directly, so a case
// shows the size without encoding a large image.
QString placementWithNaturalSize(FixtureBook &book, const QString &chapter, qint64 naturalW, qint64 naturalH,
                                 qint64 width, qint64 height) {
    // The picture itself is a real 4 by 4 PNG, so the match resolves. A width or height of -1 is
    // passed on as no value, whereas 0 is passed as 0.
    const QString placement = book.inlineImage(test::pngBytes(4, 4, Qt::blue), QStringLiteral("pic"),
                                               QStringLiteral("chapter"), chapter, given(width), given(height));
    // The size belongs to the image row, not to the placement, so the image's id is fetched
    // through the placement first.
    const QString imageId = book.images->getPlacement(placement)->imageId;
    // A natural size of -1 is stored as 0, which the size calculation has to treat as unknown.
    book.db.execute(QStringLiteral("UPDATE images SET width_px = ?, height_px = ? WHERE id = ?"),
                    {std::max<qint64>(naturalW, 0), std::max<qint64>(naturalH, 0),
                     imageId});
    return placement;
}

} // namespace

// The private slots are the tests, and those ending in _data supply rows to their namesakes. Books
// are built per test and per row, so rows can damage their database freely.
class TestExportImages : public QObject {
    Q_OBJECT
private slots:
    void displaySize_data();
    void displaySize();
    void findsTokensInAnySpelling();
    void replacesLastToFirst();
    void unresolvedTokens();
    void withoutImageService();
    void labels();
    void backgroundOpacity_data();
    void backgroundOpacity();
    void backgroundFit_data();
    void backgroundFit();
    void coversAreWholeAndOpaque();
    void backgroundLookups();
};

// Without explicit sizes the longer side is capped at 400 and the other follows in proportion. The
// literals carry LL because Qt Test wants the type streamed into a column to match its declared
// type, here qint64.
void TestExportImages::displaySize_data() {
    QTest::addColumn<qint64>("naturalW");
    QTest::addColumn<qint64>("naturalH");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<qint64>("expectedW");
    QTest::addColumn<qint64>("expectedH");
    QTest::newRow("landscape capped") << 4000LL << 3000LL << -1LL << -1LL << 400LL << 300LL;
    // The cap applies to the height as well: 4000 shrinks to 400, a factor of 0.1, and the width
    // goes from 300 to 30.
    QTest::newRow("portrait capped") << 300LL << 4000LL << -1LL << -1LL << 30LL << 400LL;
    QTest::newRow("square over the cap") << 401LL << 401LL << -1LL << -1LL << 400LL << 400LL;
    QTest::newRow("under the cap stays") << 399LL << 100LL << -1LL << -1LL << 399LL << 100LL;
    // A height of 0 counts as not given, just like -1. It is worked out from the width: 200 * 600
    // / 800 = 150.
    QTest::newRow("explicit width keeps proportions") << 800LL << 600LL << 200LL << 0LL << 200LL << 150LL;
    // The same the other way round: 60 * 800 / 600 = 80.
    QTest::newRow("explicit height keeps proportions") << 800LL << 600LL << -1LL << 60LL << 80LL << 60LL;
    // With both sides given, neither the proportions nor the cap apply, so 500 stays although it
    // is over 400.
    QTest::newRow("both explicit win") << 800LL << 600LL << 10LL << 500LL << 10LL << 500LL;
    // The height comes to 2 * 5 / 4 = 2.5, and the tie goes to the even neighbour 2. Ordinary
    // rounding would give 3.
    QTest::newRow("halves round to even") << 4LL << 5LL << 2LL << -1LL << 2LL << 2LL;
    // The height would be 1 * 400 / 4000 = 0.1 and round to 0, which would make the picture
    // invisible; it is raised to 1.
    QTest::newRow("never thinner than a pixel") << 4000LL << 1LL << -1LL << -1LL << 400LL << 1LL;
    QTest::newRow("no natural size, no size") << -1LL << -1LL << -1LL << -1LL << -1LL << -1LL;
    // One side alone can't be completed without proportions, so neither is reported and the 120 is
    // dropped too.
    QTest::newRow("lone width unused without natural size") << -1LL << -1LL << 120LL << -1LL << -1LL << -1LL;
}

void TestExportImages::displaySize() {
    QFETCH(qint64, naturalW);
    QFETCH(qint64, naturalH);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(qint64, expectedW);
    QFETCH(qint64, expectedH);
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString placement = placementWithNaturalSize(book, chapter, naturalW, naturalH, width, height);
    // The text consists of the token alone, so exactly one match is expected, and its size is
    // computed from the stored numbers rather than the 4 by 4 picture.
    const QList<InlineImageMatch> matches = InlineImageMatch::collect(tokenFor(placement), book.images.get());
    QCOMPARE(matches.size(), 1);
    QVERIFY(!matches[0].unresolved());
    QCOMPARE(matches[0].displayWidthPx(), given(expectedW));
    QCOMPARE(matches[0].displayHeightPx(), given(expectedH));
}

// A token may have blanks around its parts and an upper-case id and still finds its placement.
void TestExportImages::findsTokensInAnySpelling() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString placement = book.inlineImage(test::pngBytes(10, 20, Qt::red), QStringLiteral("Red"),
                                               QStringLiteral("chapter"), chapter);
    const QString html = QStringLiteral("<p>a [[ IMG : %1 ]] b</p>").arg(placement.toUpper());
    const QList<InlineImageMatch> matches = InlineImageMatch::collect(html, book.images.get());
    QCOMPARE(matches.size(), 1);
    // The id is brought to the stored lower-case form, while tokenText keeps the spelling of the
    // document, which is what a replacement has to cut out.
    QCOMPARE(matches[0].placementUuid, placement);
    QCOMPARE(matches[0].tokenText, QStringLiteral("[[ IMG : %1 ]]").arg(placement.toUpper()));
    // tokenStart and tokenEnd are offsets into the text that was passed in, with the end
    // exclusive, so their difference is the token's length.
    QCOMPARE(html.mid(matches[0].tokenStart, matches[0].tokenEnd - matches[0].tokenStart), matches[0].tokenText);
    QVERIFY(!matches[0].unresolved());
    QCOMPARE(matches[0].displayWidthPx(), std::optional<qint64>(10));
    QCOMPARE(matches[0].fileExtension(), QStringLiteral("png"));
    QCOMPARE(matches[0].imageBytes(), test::pngBytes(10, 20, Qt::red));
}

// The callback sees the tokens in reading order, and a placement used twice is reported twice. The
// replacement "{A}" is much shorter than a token, so the result is right only if offsets into the
// original text aren't applied to text that has already shifted.
void TestExportImages::replacesLastToFirst() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString a = book.inlineImage(test::pngBytes(4, 4, Qt::red), QStringLiteral("A"), QStringLiteral("chapter"), chapter);
    const QString b = book.inlineImage(test::pngBytes(4, 4, Qt::green), QStringLiteral("B"), QStringLiteral("chapter"), chapter);
    const QString html = tokenFor(a) + QStringLiteral(" mid ") + tokenFor(b) + QStringLiteral(" end ") + tokenFor(a);
    QStringList seen;
    const QString out = InlineImageMatch::replaceAll(html, book.images.get(), [&](const InlineImageMatch &m) {
        seen << m.displayLabel();
        return QStringLiteral("{%1}").arg(m.displayLabel());
    });
    QCOMPARE(out, QStringLiteral("{A} mid {B} end {A}"));
    QCOMPARE(seen, (QStringList{"A", "B", "A"}));
}

// Covers two ways for a picture to be missing: the image row exists but holds no bytes, or no
// placement has the id in the token. In both cases the callback still runs, and here it returns an
// empty string, which removes the token.
void TestExportImages::unresolvedTokens() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString emptyData = book.inlineImage(test::pngBytes(4, 4, Qt::red), QStringLiteral("Gone"),
                                               QStringLiteral("chapter"), chapter);
    // X'' is an SQL blob of length zero. Row and placement stay, so the lookup succeeds and the
    // empty data alone makes the match unresolved.
    book.db.execute(QStringLiteral("UPDATE images SET data = X'' WHERE id = ?"),
                    {book.images->getPlacement(emptyData)->imageId});
    const QString missing = QStringLiteral("0b0b0b0b-0000-4000-8000-000000000000");
    ExportRun run(book.sources());
    const QString out = run.replaceInlineImages(
        QStringLiteral("<p>x%1y%2z</p>").arg(tokenFor(emptyData), tokenFor(missing)),
        [](const InlineImageMatch &m) { return m.unresolved() ? QString() : QStringLiteral("IMG"); });
    QCOMPARE(out, QStringLiteral("<p>xyz</p>"));
    // Dropped pictures are silent: they don't add a warning to the run.
    QVERIFY(run.finishWarnings().isEmpty());
}

// Without an image service the two layers differ. collect() still finds the token but leaves it
// unresolved, while ExportRun returns the text untouched and offers no background.
void TestExportImages::withoutImageService() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString placement = book.inlineImage(test::pngBytes(4, 4, Qt::red), QStringLiteral("R"),
                                               QStringLiteral("chapter"), chapter);
    const QString html = QStringLiteral("<p>%1</p>").arg(tokenFor(placement));
    QVERIFY(InlineImageMatch::collect(html, nullptr).first().unresolved());
    ExportRun run(book.sources(false));
    // The callback would erase a token, so getting the input back shows that its result wasn't
    // used.
    QCOMPARE(run.replaceInlineImages(html, [](const InlineImageMatch &) { return QString(); }), html);
    QVERIFY(!run.resolvedBackground(QStringLiteral("chapter"), chapter));
}

// Walks down the fallbacks by emptying one field after another on a local match, so the order of
// the steps matters. The alt text goes from caption to image name to placement id, the display
// label from image name to short id to "Image".
void TestExportImages::labels() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString placement = book.inlineImage(test::jpegBytes(8, 8, Qt::red), QStringLiteral("  Map  "),
                                               QStringLiteral("chapter"), chapter);
    InlineImageMatch match = InlineImageMatch::collect(tokenFor(placement), book.images.get()).first();
    QCOMPARE(match.altText(), QStringLiteral("Map"));
    QCOMPARE(match.displayLabel(), QStringLiteral("Map"));
    QCOMPARE(match.fileExtension(), QStringLiteral("jpg"));
    // The caption goes ahead of the name for the alt text, trimmed like the name was. The display
    // label takes no notice of it, as the next step shows.
    match.placement->caption = QStringLiteral(" The harbour ");
    QCOMPARE(match.caption(), QStringLiteral("The harbour"));
    QCOMPARE(match.altText(), QStringLiteral("The harbour"));
    match.image->name.reset();
    QCOMPARE(match.displayLabel(), match.image->shortId);
    // With the image gone there is neither a name nor a type, so the label and the extension use
    // fixed words.
    match.image.reset();
    QCOMPARE(match.displayLabel(), QStringLiteral("Image"));
    QCOMPARE(match.fileExtension(), QStringLiteral("bin"));
    // Caption and image are now both missing, which leaves the placement's id as the last resort
    // for the alt text.
    match.placement->caption.reset();
    QCOMPARE(match.altText(), placement);
}

// Numbers outside 0 to 1 are moved to the nearer limit. Text, an empty string and null aren't
// numbers and mean fully opaque, not invisible.
void TestExportImages::backgroundOpacity_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");
    QTest::newRow("above one") << QVariant(1.7) << 1.0;
    QTest::newRow("below zero") << QVariant(-0.2) << 0.0;
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << 1.0;
    QTest::newRow("empty") << QVariant(QString()) << 1.0;
    QTest::newRow("null") << QVariant() << 1.0;
    QTest::newRow("half") << QVariant(0.5) << 0.5;
}

void TestExportImages::backgroundOpacity() {
    QFETCH(QVariant, stored);
    QFETCH(double, expected);
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    // Created with 0.3, a value no row expects, so the test can't pass if the UPDATE below fails
    // to reach the placement.
    const QString placement = book.background(test::pngBytes(4, 4, Qt::red), QStringLiteral("Paper"),
                                              QStringLiteral("chapter"), chapter, 0.3);
    // Files written before the range check, or by other tools, can hold any value.
    book.db.execute(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    book.db.execute(QStringLiteral("UPDATE image_placements SET bg_opacity = ? WHERE id = ?"), {stored, placement});
    ExportRun run(book.sources());
    const std::optional<BackgroundImageMatch> match = run.resolvedBackground(QStringLiteral("chapter"), chapter);
    // QVERIFY leaves the test on failure, which keeps the lines below from dereferencing an empty
    // optional.
    QVERIFY(match);
    QCOMPARE(match->opacity(), expected);
    QCOMPARE(match->imageName(), QStringLiteral("Paper"));
    QCOMPARE(match->fileExtension(), QStringLiteral("png"));
}

// Names are matched without regard to case and returned in lower case. Anything unknown or empty
// becomes "cover", including "fill", which is valid in CSS but not here.
void TestExportImages::backgroundFit_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Contain") << "Contain" << "contain";
    QTest::newRow("fill is unknown") << "fill" << "cover";
    QTest::newRow("TILE") << "TILE" << "tile";
    QTest::newRow("stretch") << "stretch" << "stretch";
    QTest::newRow("empty") << "" << "cover";
}

void TestExportImages::backgroundFit() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    FixtureBook book;
    // Uses a scene, where the opacity test uses a chapter, so both kinds of node go through the
    // background lookup.
    const QString scene = book.scene(book.chapter(QStringLiteral("One"), 1), QStringLiteral("S"), 1);
    const QString placement = book.background(test::pngBytes(4, 4, Qt::red), QStringLiteral("Paper"),
                                              QStringLiteral("scene"), scene, 1.0);
    book.db.execute(QStringLiteral("UPDATE image_placements SET bg_fit = ? WHERE id = ?"), {stored, placement});
    const auto match = BackgroundImageMatch::resolveForNode(QStringLiteral("scene"), scene, book.db, book.images.get());
    QVERIFY(match && match->resolved());
    QCOMPARE(match->fit(), expected);
}

// On a front cover the stored 0.3 and "tile" are overruled by 1.0 and "contain". This happens when
// the match is read, and the last two checks make sure that nothing is written back.
void TestExportImages::coversAreWholeAndOpaque() {
    FixtureBook book;
    const QString cover = book.chapter(QStringLiteral("Cover"), 1, QStringLiteral("front"), QStringLiteral("front_cover"));
    const QString placement = book.background(test::pngBytes(4, 4, Qt::red), QStringLiteral("Cover art"),
                                              QStringLiteral("chapter"), cover, 0.3, QStringLiteral("tile"));
    const auto match = BackgroundImageMatch::resolveForNode(QStringLiteral("chapter"), cover, book.db, book.images.get());
    QVERIFY(match && match->resolved());
    QCOMPARE(match->opacity(), 1.0);
    QCOMPARE(match->fit(), QStringLiteral("contain"));
    // The stored placement is left as it was.
    QCOMPARE(book.images->getPlacement(placement)->bgOpacity, std::optional<double>(0.3));
    QCOMPARE(book.images->getPlacement(placement)->bgFit, std::optional<QString>(QStringLiteral("tile")));
}

// Goes through the cases that give no match at all: no background yet, a node of kind manuscript,
// an empty id and no image service. The last case gives a match that can't be resolved.
void TestExportImages::backgroundLookups() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    QVERIFY(!BackgroundImageMatch::resolveForNode(QStringLiteral("chapter"), chapter, book.db, book.images.get()));
    book.background(test::pngBytes(4, 4, Qt::red), QStringLiteral("Paper"), QStringLiteral("chapter"), chapter, 0.5);
    QVERIFY(!BackgroundImageMatch::resolveForNode(QStringLiteral("manuscript"), book.id, book.db, book.images.get()));
    QVERIFY(!BackgroundImageMatch::resolveForNode(QStringLiteral("chapter"), QString(), book.db, book.images.get()));
    QVERIFY(!BackgroundImageMatch::resolveForNode(QStringLiteral("chapter"), chapter, book.db, nullptr));
    // The picture behind the placement is gone: a match, but unresolved.
    const QString imageId = book.images->getBackgroundForNode(NodeRef{NodeType::CHAPTER, chapter})->imageId;
    // With enforcement off, deleting the image leaves the placement in place, pointing at a row
    // that is gone. With it on, the delete would be refused or could take the placement along.
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    book.db.execute(QStringLiteral("DELETE FROM images WHERE id = ?"), {imageId});
    const auto match = BackgroundImageMatch::resolveForNode(QStringLiteral("chapter"), chapter, book.db, book.images.get());
    QVERIFY(match);
    QVERIFY(!match->resolved());
    // ExportRun folds the two outcomes into one: an unresolved match is handed to the exporter as
    // no background, so the exporter needn't ask whether it resolved.
    ExportRun run(book.sources());
    QVERIFY(!run.resolvedBackground(QStringLiteral("chapter"), chapter));
}

LARKSPAN_TEST_MAIN(TestExportImages)
#include "tst_exportimages.moc"
