/*
 * Opens the image dialogs, the selection overlay and the preview on generated pictures and checks
 * the values, texts and geometry they show. Before each test, and each data row, init() builds a
 * window with a new manuscript and one chapter; placement() can then store a picture there for the
 * resize dialog to open by id. Messages from the dialogs are read back through m_prompts. Rules
 * that need no widget, such as path shortening, the resize rule, the move payload and the fitted
 * size, are called directly.
 */
#include "gui/images/addimagedialog.h"
#include "gui/images/backgroundpropertiesdialog.h"
#include "gui/common/imagedragformats.h"
#include "gui/images/imagepreviewoverlay.h"
#include "gui/images/imageresizedialog.h"
#include "gui/editor/imageselectionoverlay.h"
#include "gui/common/openmanuscript.h"
#include "services/images/imageservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

namespace {

// Encodes a picture of one colour as a real PNG, since the services and the preview have to decode
// it. The buffer writes into bytes, so the array holds the picture once save() returns.
QByteArray png(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The background, resize and add dialogs, the selection overlay's handles
// and resize rule, the move payload and the preview's sizing.
class TestImageDialogs : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void backgroundStartingValues_data();
    void backgroundStartingValues();
    void resizeKeepsTheRatio_data();
    void resizeKeepsTheRatio();
    void resizeUnlockedAndStored();
    void aVanishedPlacementStillOpens();
    void longPathsAreShortened_data();
    void longPathsAreShortened();
    void addPreviewLines_data();
    void addPreviewLines();
    void theErrorLineStandsBelowThePreviewFrame_data();
    void theErrorLineStandsBelowThePreviewFrame();
    void overlayResizeRule_data();
    void overlayResizeRule();
    void overlayHandlesAndMouse();
    void movePayload_data();
    void movePayload();
    void previewSizing_data();
    void previewSizing();

private:
    // Refers to a service reached through the window, so it can be used only after init() has
    // built that window.
    ImageService &images() { return *m_window->services().images; }
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    // Stores a new picture and places it inline in the chapter, returning the id of the placement,
    // not of the image. Leaving the shown sizes out stores none, and the resize dialog then starts
    // from the natural size.
    QString placement(int width, int height, std::optional<qint64> shownWidth = std::nullopt,
                      std::optional<qint64> shownHeight = std::nullopt) {
        // The name looks like markup on purpose: resizeUnlockedAndStored() checks that the dialog
        // shows its tags as text.
        const QString imageId =
            images().insertImage(manuscriptId(), png(width, height), std::nullopt, QStringLiteral("<b>x</b>")).id;
        PlacementFields fields;
        fields.nodeType = QStringLiteral("chapter");
        fields.nodeId = m_chapterId;
        fields.displayWidthPx = shownWidth;
        fields.displayHeightPx = shownHeight;
        return images().createPlacement(manuscriptId(), imageId, PLACEMENT_INLINE, fields).id;
    }
    // Set afresh by init(), because each test gets its own manuscript and an id from an earlier
    // one would not exist in it.
    QString m_chapterId;
};

// The order matters: the services are reached through the window, and the chapter needs an open
// manuscript to go into. createChapter() returns a list, whose first entry is kept as the chapter
// id.
void TestImageDialogs::init() {
    setUpWindowFixture();
    buildWindow();
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
}

void TestImageDialogs::cleanup() { tearDownWindowFixture(); }

void TestImageDialogs::backgroundStartingValues_data() {
    QTest::addColumn<QVariant>("opacity");
    QTest::addColumn<QString>("fit");
    QTest::addColumn<bool>("coverLock");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("chosenFit");
    QTest::newRow("0.35") << QVariant(0.35) << "tile" << false << 35 << "tile";
    QTest::newRow("above one") << QVariant(1.7) << "center" << false << 100 << "center";
    // An invalid QVariant and an empty fit stand for "nothing stored" and lead to the defaults, 20
    // percent and cover.
    QTest::newRow("none") << QVariant() << "" << false << 20 << "cover";
    // 0.125 is 12.5 percent, and the tie goes to the even number, 12. The fit "stretch" is not one
    // of the choices, so cover is taken.
    QTest::newRow("half to even") << QVariant(0.125) << "stretch" << false << 12 << "cover";
    // NaN compares false with both ends of a range, so limiting alone would not catch it; it must
    // lead to the default of 20.
    QTest::newRow("not a number") << QVariant(std::nan("")) << "contain" << false << 20 << "contain";
    // The lock overrides both stored values: 0.2 and tile become 100 percent and contain.
    QTest::newRow("cover lock") << QVariant(0.2) << "tile" << true << 100 << "contain";
    // The percentage, 1e302, does not fit an int, so the limit has to be applied before the
    // conversion.
    QTest::newRow("far above one") << QVariant(1e300) << "tile" << false << 100 << "tile";
    QTest::newRow("far below zero") << QVariant(-1e300) << "tile" << false << 0 << "tile";
}

void TestImageDialogs::backgroundStartingValues() {
    QFETCH(QVariant, opacity);
    QFETCH(QString, fit);
    QFETCH(bool, coverLock);
    QFETCH(int, slider);
    QFETCH(QString, chosenFit);
    // The table cannot hold an optional directly, so an invalid opacity and an empty fit are
    // turned into nullopt here.
    BackgroundPropertiesDialog dialog(opacity.isValid() ? std::optional<double>(opacity.toDouble()) : std::nullopt,
                                      fit.isEmpty() ? std::nullopt : std::optional<QString>(fit), nullptr, coverLock);
    auto *bar = dialog.findChild<QSlider *>(QStringLiteral("backgroundOpacitySlider"));
    auto *box = dialog.findChild<QComboBox *>(QStringLiteral("backgroundFitBox"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Background Image Properties"));
    QCOMPARE(bar->value(), slider);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("backgroundOpacityValue"))->text(),
             QString::number(slider) + QLatin1Char('%'));
    QCOMPARE(dialog.fit(), chosenFit);
    // The dialog reports the slider's whole percent, not the number it was given: 0.125 comes back
    // as 0.12.
    QCOMPARE(dialog.opacity(), slider / 100.0);
    QCOMPARE(bar->isEnabled(), !coverLock);
    QCOMPARE(box->isEnabled(), !coverLock);
    QCOMPARE(box->count(), 4);
    if (!coverLock) {
        // The label and opacity() must both follow the slider. Locked rows skip this because their
        // slider is disabled.
        bar->setValue(64);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("backgroundOpacityValue"))->text(), QStringLiteral("64%"));
        QCOMPARE(dialog.opacity(), 0.64);
    }
}

void TestImageDialogs::resizeKeepsTheRatio_data() {
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<bool>("changeWidth");
    QTest::addColumn<int>("typed");
    QTest::addColumn<QSize>("fields");
    QTest::newRow("400x300 width 200") << QSize(400, 300) << true << 200 << QSize(200, 150);
    // 1000 * 100 / 4000 is 25, which is raised to the smallest allowed side, 32; the width stays
    // as typed.
    QTest::newRow("4000x100 floor") << QSize(4000, 100) << true << 1000 << QSize(1000, 32);
    QTest::newRow("height to width") << QSize(400, 300) << false << 75 << QSize(100, 75);
    // 101 / 2 is 50.5 and goes down to the even 50; in the next row 103 / 2 is 51.5 and goes up to
    // 52.
    QTest::newRow("half to even") << QSize(4, 2) << true << 101 << QSize(101, 50);
    QTest::newRow("half up to even") << QSize(4, 2) << true << 103 << QSize(103, 52);
    QTest::newRow("height half to even") << QSize(2, 4) << false << 101 << QSize(50, 101);
    QTest::newRow("height half up to even") << QSize(2, 4) << false << 103 << QSize(52, 103);
    // 9000 * 250000 is 2,250,000,000, more than a 32-bit int can hold, so the width must be
    // limited to 10000 before it becomes an int.
    QTest::newRow("extreme ratio stays in range") << QSize(250000, 1) << false << 9000 << QSize(10000, 9000);
    QTest::newRow("clamped by range") << QSize(100, 2000) << false << 9000 << QSize(450, 9000);
}

void TestImageDialogs::resizeKeepsTheRatio() {
    QFETCH(QSize, natural);
    QFETCH(bool, changeWidth);
    QFETCH(int, typed);
    QFETCH(QSize, fields);
    ImageResizeDialog dialog(&images(), placement(natural.width(), natural.height()), nullptr, &m_prompts);
    auto *width = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeWidth"));
    auto *height = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeHeight"));
    // The fields open limited to 32..10000, but the ratio comes from the natural size: a 4x2
    // picture opens as 32x32, and typing 101 still gives 50 for the height.
    QCOMPARE(width->value(), std::clamp(natural.width(), 32, 10000));
    QCOMPARE(height->value(), std::clamp(natural.height(), 32, 10000));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("imageResizeNatural"))->text(),
             QStringLiteral("Natural size: %1 \u00d7 %2 px").arg(natural.width()).arg(natural.height()));
    (changeWidth ? width : height)->setValue(typed);
    // The typed field is checked too, since adjusting its partner must not feed back. For 4000x100
    // the height raised to 32 would otherwise pull the width from 1000 to 1280.
    QCOMPARE(QSize(width->value(), height->value()), fields);
}

void TestImageDialogs::resizeUnlockedAndStored() {
    // A stored size of another shape opens unchanged.
    const QString id = placement(400, 300, 120, 200);
    ImageResizeDialog dialog(&images(), id, nullptr, &m_prompts);
    auto *width = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeWidth"));
    auto *height = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeHeight"));
    QCOMPARE(QSize(width->value(), height->value()), QSize(120, 200));
    auto *name = dialog.findChild<QLabel *>(QStringLiteral("imageResizeName"));
    // With automatic detection a QLabel would render the name as bold text and hide the tags.
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(name->text(), QStringLiteral("<b>x</b>"));
    // The ratio has to be released before the width is set, or the height would change along with
    // it.
    dialog.findChild<QCheckBox *>(QStringLiteral("imageResizeLock"))->setChecked(false);
    width->setValue(250);
    QCOMPARE(height->value(), 200);
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Read again from the service, so the check covers what OK stored and not just what the fields
    // show.
    const PlacementRecord stored = *images().getPlacement(id);
    QCOMPARE(stored.displayWidthPx.value_or(0), 250);
    QCOMPARE(stored.displayHeightPx.value_or(0), 200);
}

void TestImageDialogs::aVanishedPlacementStillOpens() {
    ImageResizeDialog dialog(&images(), QStringLiteral("gone"), nullptr, &m_prompts);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("imageResizeName"))->text(), QStringLiteral("(unnamed image)"));
    // With no placement to read, the width starts at 100.
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeWidth"))->value(), 100);
    // Drops earlier prompts so that the count below covers this click alone.
    m_prompts.clear();
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // Rejected is also the result a QDialog starts with, so this shows that the failed update did
    // not accept the dialog, not that it closed.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Resize Image"));
    QCOMPARE(m_prompts.asked().first().text,
             QStringLiteral("Failed to update image size:\nPlacement gone not found."));
}

void TestImageDialogs::longPathsAreShortened_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("whole");
    // 50 characters is the longest path shown whole. At 51 the text becomes an ellipsis and the
    // last 49 characters, 50 again.
    QTest::newRow("50") << 50 << true;
    QTest::newRow("51") << 51 << false;
}

void TestImageDialogs::longPathsAreShortened() {
    QFETCH(int, length);
    QFETCH(bool, whole);
    // The slash is the first character and the loop starts at 1, so the path has exactly the
    // wanted length. The changing letters make a cut in the wrong place show up.
    QString path = QStringLiteral("/");
    for (int i = 1; i < length; ++i)
        path += QChar(QLatin1Char('a' + i % 26));
    const QString shown = AddImageDialog::shortenedPath(path);
    QCOMPARE(shown, whole ? path : QStringLiteral("\u2026") + path.right(49));
}

void TestImageDialogs::addPreviewLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("info");
    // No bytes is not an error: the placeholder appears and the information line stays empty.
    QTest::newRow("none") << QByteArray() << "<i>(no image)</i>" << "";
    QTest::newRow("unknown") << QByteArray("plain words")
                             << "<i>(unsupported format)</i>"
                             << "Could not determine image format from bytes. Larkspan accepts PNG, JPEG, WebP, and "
                                "still GIF only.";
    // The eight signature bytes are right and the six after them are not, so the format is
    // recognised but decoding fails. That gives another message than unknown bytes do.
    QTest::newRow("broken png") << QByteArray("\x89PNG\r\n\x1a\nbroken", 14) << "<i>(decode failed)</i>"
                                << "Image bytes look like png but Qt could not decode them.";
}

void TestImageDialogs::addPreviewLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, preview);
    QFETCH(QString, info);
    AddImageDialog dialog(&images(), manuscriptId(), AddImageDialog::Mode::Paste, bytes, std::nullopt, nullptr,
                          &m_prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Pasted Image"));
    // In Paste mode the bytes come with the constructor, so there is no button for choosing a
    // file.
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("addImageBrowse")));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("addImagePreview"))->text(), preview);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("addImageInfo"))->text(), info);
}

void TestImageDialogs::theErrorLineStandsBelowThePreviewFrame_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("unknown") << QByteArray("plain words");
    QTest::newRow("broken png") << QByteArray("\x89PNG\r\n\x1a\nbroken", 14);
}

void TestImageDialogs::theErrorLineStandsBelowThePreviewFrame() {
    QFETCH(QByteArray, bytes);
    AddImageDialog dialog(&images(), manuscriptId(), AddImageDialog::Mode::Add, {}, std::nullopt, nullptr,
                          &m_prompts);
    // The checks below compare laid-out geometry, which means nothing until the dialog is on
    // screen.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The file is chosen once the dialog is up, as through Browse.
    QTemporaryDir dir;
    // The name ends in .png for the plain words as well, so the error has to come from the
    // content, not the extension.
    QFile file(dir.filePath(QStringLiteral("notes.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The bytes must be flushed before loadFile() reads the file by its name.
    file.close();
    // True for both rows although neither holds a usable picture, so the return value is no
    // verdict on the image; the information line carries that.
    QVERIFY(dialog.loadFile(file.fileName()));
    QCoreApplication::processEvents();
    auto *preview = dialog.findChild<QLabel *>(QStringLiteral("addImagePreview"));
    auto *info = dialog.findChild<QLabel *>(QStringLiteral("addImageInfo"));
    auto *code = dialog.findChild<QLabel *>(QStringLiteral("addImageCode"));
    // Waits with a timeout instead of checking once, as the line may appear only after further
    // events.
    QTRY_VERIFY(info->isVisible());
    // The wrapped line has the height its words need, between the frame and the next line.
    QVERIFY2(info->geometry().top() > preview->geometry().bottom(),
             qPrintable(QStringLiteral("%1 / %2").arg(info->geometry().top()).arg(preview->geometry().bottom())));
    // heightForWidth() gives the height the wrapped text needs at its present width; anything less
    // would cut off lines.
    QVERIFY2(info->height() >= info->heightForWidth(info->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(info->height()).arg(info->heightForWidth(info->width()))));
    QVERIFY(code->geometry().top() > info->geometry().bottom());
}

void TestImageDialogs::overlayResizeRule_data() {
    QTest::addColumn<QRect>("start");
    QTest::addColumn<int>("handle");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("keepRatio");
    QTest::addColumn<QRect>("ghost");
    // The width leads: 200 + 50 = 250, and ratio 2 makes the height 125. The 10 pixels of downward
    // movement count only in the free row below, which gives 110.
    QTest::newRow("south-east kept") << QRect(10, 20, 200, 100) << int(ImageSelectionOverlay::SouthEast)
                                     << QPoint(50, 10) << true << QRect(10, 20, 250, 125);
    QTest::newRow("south-east free") << QRect(10, 20, 200, 100) << int(ImageSelectionOverlay::SouthEast)
                                     << QPoint(50, 10) << false << QRect(10, 20, 250, 110);
    // Moving the left edge by 90 would leave 10 pixels, so the width stops at 32. The right edge
    // stays at 100, which puts the left one at 68, and ratio 1 brings the height to 32 with the
    // top unmoved.
    QTest::newRow("west to floor") << QRect(0, 0, 100, 100) << int(ImageSelectionOverlay::West) << QPoint(90, 0)
                                   << true << QRect(68, 0, 32, 32);
    QTest::newRow("west free") << QRect(0, 0, 100, 100) << int(ImageSelectionOverlay::West) << QPoint(90, 0) << false
                               << QRect(68, 0, 32, 100);
    // Here the height leads: 100 + 20 = 120, and ratio 2 makes the width 240. The bottom edge
    // stays at 150 and the left edge at 0.
    QTest::newRow("north ratio 2") << QRect(0, 50, 200, 100) << int(ImageSelectionOverlay::North) << QPoint(0, -20)
                                   << true << QRect(0, 30, 240, 120);
    QTest::newRow("no move") << QRect(5, 5, 40, 40) << int(ImageSelectionOverlay::NorthWest) << QPoint(0, 0) << true
                             << QRect(5, 5, 40, 40);
}

void TestImageDialogs::overlayResizeRule() {
    QFETCH(QRect, start);
    QFETCH(int, handle);
    QFETCH(QPoint, delta);
    QFETCH(bool, keepRatio);
    QFETCH(QRect, ghost);
    // Width over height, with the cast before the division so that a fraction such as 1.5 is not
    // cut to 1.
    const double ratio = double(start.width()) / start.height();
    QCOMPARE(ImageSelectionOverlay::resizeResult(start, handle, delta, ratio, keepRatio), ghost);
}

void TestImageDialogs::overlayHandlesAndMouse() {
    QWidget viewport;
    viewport.resize(600, 400);
    viewport.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewport));
    ImageSelectionOverlay overlay(&viewport);
    QVERIFY(!overlay.isVisible());
    QSignalSpy resized(&overlay, &ImageSelectionOverlay::resizeRequested);
    QSignalSpy moves(&overlay, &ImageSelectionOverlay::moveDragRequested);
    // The last two arguments are the ratio and the position in the text. Here 0.0 and -1 are the
    // "not known" values, and the checks below show what each leads to.
    overlay.setSelection(QStringLiteral("p1"), QRect(100, 100, 200, 100), 0.0, -1);
    QVERIFY(overlay.isVisible());
    QCOMPARE(overlay.geometry(), QRect(0, 0, 600, 400));
    // A ratio of 0.0 is replaced by 1.0, not by the 2.0 of the selected rectangle.
    QCOMPARE(overlay.aspectRatio(), 1.0);
    // Handles are squares of 10 pixels around their point: the corner at 100 gives 95.
    QCOMPARE(overlay.handleRect(ImageSelectionOverlay::NorthWest), QRect(95, 95, 10, 10));
    // The far corner is the last pixel inside the selection, 299 and 199, so its handle starts at
    // 294 and 194.
    QCOMPARE(overlay.handleRect(ImageSelectionOverlay::SouthEast), QRect(294, 194, 10, 10));
    QCOMPARE(overlay.handleRect(ImageSelectionOverlay::North), QRect(195, 95, 10, 10));
    QCOMPARE(overlay.handleAt(QPoint(300, 150)), int(ImageSelectionOverlay::East));
    // The middle of the picture lies in no handle, and -1 says so; a press there concerns moving,
    // not resizing.
    QCOMPARE(overlay.handleAt(QPoint(200, 150)), -1);
    // A press and release on a handle without moving reports the present size.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(299, 199));
    QCOMPARE(overlay.ghostRect(), QRect(100, 100, 200, 100));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(299, 199));
    QCOMPARE(resized.count(), 1);
    QCOMPARE(resized.first(), (QVariantList{QStringLiteral("p1"), 200, 100}));
    // The ghost exists only during a resize and must be empty again after the release.
    QVERIFY(overlay.ghostRect().isEmpty());
    // Without a position the body never starts a move.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&overlay, QPoint(260, 150));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(260, 150));
    QCOMPARE(moves.count(), 0);
    // The same selection with a position of 7, which is what allows a move to start from the body.
    overlay.setSelection(QStringLiteral("p1"), QRect(100, 100, 200, 100), 2.0, 7);
    QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(200, 150));
    // Built by hand so that it carries the left button as held and travels exactly
    // startDragDistance(): the move must start at that distance, not one pixel beyond it.
    QMouseEvent drag(QEvent::MouseMove, QPointF(200 + QApplication::startDragDistance(), 150),
                     overlay.mapToGlobal(QPointF(200, 150)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&overlay, &drag);
    QCOMPARE(moves.count(), 1);
    QCOMPARE(moves.first(), (QVariantList{QStringLiteral("p1"), 7}));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, QPoint(230, 150));
    // Still the one resize from the handle press above; a move must not report a size as well.
    QCOMPARE(resized.count(), 1);
    overlay.clearSelection();
    QVERIFY(!overlay.isVisible());
    // This point lay in the north-west handle while the picture was selected, so clearing must
    // remove the handles and not just hide the overlay.
    QCOMPARE(overlay.handleAt(QPoint(95, 95)), -1);
}

void TestImageDialogs::movePayload_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("placement");
    QTest::addColumn<int>("position");
    // Encoded by the program's own function, so this row checks that writer and reader agree; the
    // broken payloads below are spelled out by hand.
    QTest::newRow("good") << encodeMoveInlineImagePayload(QStringLiteral("abc"), 12) << "abc" << 12;
    QTest::newRow("no tab") << QByteArray("abc 12") << "" << -1;
    // -3 is a valid integer but no valid position. A payload with one bad part is refused whole,
    // giving an empty id and -1.
    QTest::newRow("negative") << QByteArray("abc\t-3") << "" << -1;
    QTest::newRow("not a number") << QByteArray("abc\tx1") << "" << -1;
    QTest::newRow("empty id") << QByteArray("\t4") << "" << -1;
}

void TestImageDialogs::movePayload() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, placement);
    QFETCH(int, position);
    const auto [id, at] = parseMoveInlineImagePayload(payload);
    QCOMPARE(id, placement);
    QCOMPARE(at, position);
}

void TestImageDialogs::previewSizing_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("shown");
    // The height is the tighter side: 880 - 48 = 832, and 832 * 4000 / 3000 is 1109.3, cut to
    // 1109.
    QTest::newRow("large on 1920x1040") << QSize(4000, 3000) << QSize(1760, 880) << QSize(1109, 832);
    // A picture that already fits keeps its size; it is not enlarged to fill the space.
    QTest::newRow("small kept") << QSize(200, 100) << QSize(1760, 880) << QSize(200, 100);
}

void TestImageDialogs::previewSizing() {
    QFETCH(QSize, picture);
    QFETCH(QSize, available);
    QFETCH(QSize, shown);
    QCOMPARE(ImagePreviewOverlay::fittedPictureSize(picture, available), shown);
    ImagePreviewOverlay small(png(200, 100), QStringLiteral("Quay"));
    // The window is 48 pixels taller than its picture, the same amount that the large row above
    // loses from the available height.
    QCOMPARE(small.size(), QSize(200, 148));
    QCOMPARE(small.windowTitle(), QStringLiteral("Quay"));
    // Bytes that cannot be decoded still give a window, with a message in place of the picture and
    // a fixed size, as there is no picture to measure. No title is passed, so the default one
    // appears.
    ImagePreviewOverlay broken(QByteArray("not an image"));
    QCOMPARE(broken.windowTitle(), QStringLiteral("Image Preview"));
    QCOMPARE(broken.pictureLabel()->text(), QStringLiteral("<span style='color:#aaa'>(unsupported image)</span>"));
    QCOMPARE(broken.size(), QSize(420, 200));
}

LARKSPAN_TEST_MAIN(TestImageDialogs)
#include "tst_imagedialogs.moc"
