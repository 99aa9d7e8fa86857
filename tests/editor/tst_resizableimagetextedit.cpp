/*
 * Exercises an editor widget through the events and clipboard data it would get in use, with a
 * recording host in place of the window. What the editor hands over shows up as strings in the
 * host's call list, while text, format and caret are read back from the editor itself. The host
 * just records, so a markup or image paste routed to it leaves the editor's text as it was. Tests
 * of the background picture use the widget without a host, and the test of debug output redirects
 * stdout around a key press.
 */
#include "gui/editor/contenteditorhost.h"
#include "gui/editor/resizableimagetextedit.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "support/testhome.h"
#include "utils/markupclipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

using namespace larkspan;

namespace {

// Encodes in memory through a QBuffer that writes into bytes, so no file is needed. The
// double-click test asks for 40 by 40, the size its HTML gives the image.
QByteArray pngBytes(const QColor &colour, int w = 4, int h = 2) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Records every call the editor routes to the window.
class FakeHost : public ContentEditorHost {
public:
    // The defaults describe a host with an open manuscript, outside the resolved view, with no
    // markup, font family or image service to offer. Tests set these fields directly before they
    // act on the editor.
    bool open = true;
    bool resolved = false;
    QString markup;
    QString fontFamily;
    ImageService *images = nullptr;
    // Entries are appended in call order, as a name with its arguments after a colon where it has
    // some. Comparing the whole list catches an unwanted extra call as well as a missing one.
    QStringList calls;
    // Kept beside the log so that a test can compare the raw bytes; the log entry just says
    // "image".
    QByteArray pastedImage;
    std::optional<ImageRecord> previewed;

    bool hasOpenManuscript() const override { return open; }
    bool inResolvedTokenView() const override { return resolved; }
    QString markupForResolvedSelection(const QTextCursor &) override { return markup; }
    void insertMarkupFragment(const QString &fragment) override { calls << QStringLiteral("markup:") + fragment; }
    void onImageInsertInlineRequested(const QString &imageId) override { calls << QStringLiteral("insert:") + imageId; }
    void onInlineImageMoveDropped(const QString &placement, int oldPos) override {
        // Placement pl-1 moved from position 42 is logged as "move:pl-1@42".
        calls << QStringLiteral("move:%1@%2").arg(placement).arg(oldPos);
    }
    void onClipboardImagePaste(const QByteArray &bytes) override {
        calls << QStringLiteral("image");
        pastedImage = bytes;
    }
    void clonePastedImagePlacements(int start, int end) override {
        calls << QStringLiteral("clone:%1-%2").arg(start).arg(end);
    }
    void reloadCurrentNodeContent() override { calls << QStringLiteral("reload"); }
    void onImageOpenPreview(const ImageRecord &image) override {
        calls << QStringLiteral("preview");
        previewed = image;
    }
    ImageService *imageService() override { return images; }
    QString defaultFontFamily() override { return fontFamily; }
};

struct Editor {
    // Declared before edit and so destroyed after it, which keeps the host pointer held by edit
    // valid for as long as edit exists.
    FakeHost host;
    ResizableImageTextEdit edit;
    Editor() {
        edit.host = &host;
        edit.resize(400, 300);
    }
    // The blink tests depend on focus, which needs an active window. Activation is asynchronous,
    // so the helper waits for it before giving the editor focus.
    void show() {
        edit.show();
        edit.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        edit.setFocus();
    }
    // textCursor() returns a copy, so the move has no effect until the cursor is set back.
    // setPosition moves the anchor too, which drops a selection.
    void caretAt(int position) {
        QTextCursor cursor = edit.textCursor();
        cursor.setPosition(position);
        edit.setTextCursor(cursor);
    }
    int caret() const { return edit.textCursor().position(); }
};

} // namespace

class TestResizableImageTextEdit : public QObject {
    Q_OBJECT
private slots:
    // The timer runs while the editor has focus and the document is empty. It stops once a letter
    // is there, starts again when Backspace empties the document, and stops when focus goes.
    void emptyEditorBlinksItsOwnCaret() {
        Editor e;
        e.show();
        QVERIFY(e.edit.hasFocus());
        QVERIFY(e.edit.isBlinkTimerActive());
        QVERIFY(e.edit.cursorOn());
        QTest::keyClick(&e.edit, Qt::Key_A);
        QVERIFY(!e.edit.isBlinkTimerActive());
        QTest::keyClick(&e.edit, Qt::Key_Backspace);
        QVERIFY(e.edit.document()->isEmpty());
        QVERIFY(e.edit.isBlinkTimerActive());
        e.edit.clearFocus();
        QVERIFY(!e.edit.isBlinkTimerActive());
    }

    void readOnlyEditorDrawsNoCaret() {
        Editor e;
        // Set before showing, so the editor is already read-only when focus arrives. The document
        // is empty and focused as in the test above, so the missing blink comes from this flag.
        e.edit.setReadOnly(true);
        e.show();
        QVERIFY(!e.edit.isBlinkTimerActive());
    }

    // Opacity is clamped to the range 0 to 1, so 1.7 becomes 1.0 and -0.2 becomes 0.0, while
    // leaving it out gives 0.35. An invalid QVariant marks the left-out case and is turned into
    // std::nullopt below.
    void backgroundSettings_data() {
        QTest::addColumn<QVariant>("opacity");
        QTest::addColumn<double>("expected");
        QTest::newRow("above one") << QVariant(1.7) << 1.0;
        QTest::newRow("below zero") << QVariant(-0.2) << 0.0;
        QTest::newRow("none") << QVariant() << 0.35;
        QTest::newRow("inside") << QVariant(0.6) << 0.6;
    }
    void backgroundSettings() {
        QFETCH(QVariant, opacity);
        QFETCH(double, expected);
        ResizableImageTextEdit edit;
        edit.setBackgroundImagePlacement(pngBytes(Qt::red),
                                         opacity.isValid() ? std::optional<double>(opacity.toDouble()) : std::nullopt);
        QVERIFY(edit.hasBackgroundImage());
        QCOMPARE(edit.backgroundOpacity(), expected);
        // No fit was passed, so this is the default.
        QCOMPARE(edit.backgroundFit(), QStringLiteral("cover"));
    }

    void clearingKeepsOpacityAndFit() {
        ResizableImageTextEdit edit;
        edit.setBackgroundImagePlacement(pngBytes(Qt::red), 0.8, QStringLiteral("tile"));
        // Empty bytes remove the picture but keep 0.8 and "tile". The default of 0.35 is not
        // applied, although this call passes no opacity.
        edit.setBackgroundImagePlacement({});
        QVERIFY(!edit.hasBackgroundImage());
        QCOMPARE(edit.backgroundOpacity(), 0.8);
        QCOMPARE(edit.backgroundFit(), QStringLiteral("tile"));
        edit.setBackgroundImagePlacement(pngBytes(Qt::red), 0.5, QStringLiteral("tile"));
        // Bytes that do not decode leave the editor without a picture too, and the 0.9 that came
        // with them is ignored, so the earlier 0.5 stays.
        edit.setBackgroundImagePlacement(QByteArray("not an image"), 0.9, QStringLiteral("contain"));
        QVERIFY(!edit.hasBackgroundImage());
        QCOMPARE(edit.backgroundOpacity(), 0.5);
    }

    void unknownFitPaintsAsCover() {
        // Left half red, right half blue: covering a wide viewport crops
        // differently from stretching it.
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::red);
        for (int y = 0; y < 20; ++y)
            for (int x = 10; x < 20; ++x)
                image.setPixelColor(x, y, Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // A new editor for each fit keeps one rendering's state out of the next. Full opacity
        // keeps the base colour from mixing in, and grabbing the viewport leaves out the frame.
        const auto render = [&](const QString &fit) {
            ResizableImageTextEdit edit;
            edit.resize(300, 100);
            edit.setBackgroundImagePlacement(bytes, 1.0, fit);
            return edit.viewport()->grab().toImage();
        };
        const QImage cover = render(QStringLiteral("cover"));
        // QImage equality compares pixels, so an unknown fit has to paint exactly as "cover" does.
        // The two inequalities below show that this picture can tell the fits apart; without them
        // the equality would prove little.
        QCOMPARE(render(QStringLiteral("sideways")), cover);
        QVERIFY(render(QStringLiteral("stretch")) != cover);
        QVERIFY(render(QStringLiteral("contain")) != cover);
    }

    // The string the host returns for the selection decides: the same selection is exported twice,
    // first with an empty string and then with markup. The host's resolved flag is not touched.
    void copyCarriesMarkupOnlyFromTheResolvedView() {
        Editor e;
        e.edit.setHtml(QStringLiteral("<p>Hello <span style=\"background-color:#dbeafe;\">Ann</span></p>"));
        e.edit.selectAll();
        // The caller owns the returned mime data, hence the unique_ptr.
        std::unique_ptr<QMimeData> markupView(e.edit.createMimeDataFromSelection());
        QVERIFY(!markupView->hasFormat(LK_MARKUP_MIME));
        // The background colour is taken out of the copied HTML, so it does not travel with the
        // text.
        QVERIFY(!markupView->html().contains(QStringLiteral("#dbeafe")));

        e.host.markup = QStringLiteral("<p>Hello <<Ann:name>></p>");
        std::unique_ptr<QMimeData> resolved(e.edit.createMimeDataFromSelection());
        // The markup travels as UTF-8 in a flavour of its own, while the plain text stays what the
        // reader sees, "Hello Ann".
        QCOMPARE(QString::fromUtf8(resolved->data(LK_MARKUP_MIME)), e.host.markup);
        QCOMPARE(resolved->text(), QStringLiteral("Hello Ann"));
    }

    void copyAndPasteByKeysCarryTheMarkup() {
        Editor e;
        e.host.markup = QStringLiteral("<p><<author>></p>");
        e.edit.setPlainText(QStringLiteral("Ann Lee"));
        e.edit.selectAll();
        QTest::keyClick(&e.edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QString::fromUtf8(QApplication::clipboard()->mimeData()->data(LK_MARKUP_MIME)), e.host.markup);
        // End drops the selection, so the paste happens at a bare caret and has nothing to
        // replace. The fake host inserts nothing, which is why the text is the same afterwards.
        QTest::keyClick(&e.edit, Qt::Key_End);
        QTest::keyClick(&e.edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e.host.calls, QStringList({"markup:<p><<author>></p>"}));
        QCOMPARE(e.edit.toPlainText(), QStringLiteral("Ann Lee"));
    }

    void markupFlavourWinsOverEverythingElse() {
        Editor e;
        QMimeData data;
        // One mime object offers three flavours, so a single logged call shows that the image and
        // the text were left alone once markup was found.
        data.setData(LK_MARKUP_MIME, QByteArray("<p>[[img:x]]</p>"));
        data.setImageData(QImage(2, 2, QImage::Format_RGB32));
        data.setText(QStringLiteral("plain"));
        e.edit.insertFromMimeData(&data);
        QCOMPARE(e.host.calls, QStringList({"markup:<p>[[img:x]]</p>"}));
        QVERIFY(e.edit.document()->isEmpty());
    }

    void firstReadableImageFileIsPasted() {
        Editor e;
        QTemporaryDir dir;
        QFile text(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("text");
        text.close();
        // Opening for writing creates the file, and closing it at once leaves it with zero bytes
        // under an image suffix.
        QFile empty(dir.filePath(QStringLiteral("empty.png")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // The upper-case suffix shows that letter case does not matter when image files are picked
        // out.
        QFile png(dir.filePath(QStringLiteral("PICTURE.PNG")));
        QVERIFY(png.open(QIODevice::WriteOnly));
        const QByteArray bytes = pngBytes(Qt::green);
        png.write(bytes);
        // Closing puts the bytes on disk before the paste reads the file by name.
        png.close();

        QMimeData data;
        // The usable file comes last on purpose: the paste has to pass over an address that is not
        // local, a text file and an empty image file, and then stop at one call.
        data.setUrls({QUrl(QStringLiteral("https://example.org/a.png")), QUrl::fromLocalFile(text.fileName()),
                      QUrl::fromLocalFile(empty.fileName()), QUrl::fromLocalFile(png.fileName())});
        e.edit.insertFromMimeData(&data);
        QCOMPARE(e.host.calls, QStringList({"image"}));
        // The file's bytes arrive unchanged, with no decoding and encoding in between.
        QCOMPARE(e.host.pastedImage, bytes);
    }

    void imageDataIsPastedAsPng() {
        Editor e;
        QMimeData data;
        QImage image(3, 3, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        data.setImageData(image);
        e.edit.insertFromMimeData(&data);
        QCOMPARE(e.host.calls, QStringList({"image"}));
        // Just the signature is compared, since the remaining bytes depend on the encoder. The hex
        // escape ends before P, which is not a hex digit, so the first byte is 0x89.
        QVERIFY(e.host.pastedImage.startsWith("\x89PNG"));
    }

    void nothingIsRoutedWithoutAManuscript() {
        Editor e;
        // With no manuscript open, the image is not sent to the host and the paste falls through
        // to the text flavour, which the editor inserts itself.
        e.host.open = false;
        QMimeData data;
        data.setImageData(QImage(2, 2, QImage::Format_RGB32));
        data.setText(QStringLiteral("words"));
        e.edit.insertFromMimeData(&data);
        QVERIFY(e.host.calls.isEmpty());
        QCOMPARE(e.edit.toPlainText(), QStringLiteral("words"));
    }

    void htmlPasteTakesTheHouseFormatForTheWholeParagraph() {
        Editor e;
        e.host.fontFamily = QStringLiteral("Courier New");
        e.edit.setPlainText(QStringLiteral("Before after"));
        // Position 7 is just after "Before ", so the pasted word takes 7 to 11 and "after" follows
        // it directly.
        e.caretAt(7);
        QMimeData data;
        data.setHtml(QStringLiteral("<span style=\"font-family:Arial; font-weight:700;\">bold</span>"));
        e.edit.insertFromMimeData(&data);
        const QTextBlock block = e.edit.document()->firstBlock();
        QCOMPARE(block.text(), QStringLiteral("Before boldafter"));
        QCOMPARE(block.blockFormat().topMargin(), 6.0);
        QCOMPARE(block.blockFormat().bottomMargin(), 6.0);
        // charFormat() describes the character before the cursor, so 1 reads "Before", 9 the
        // pasted word and 14 "after". The text that was there earlier takes the host's font family
        // as well.
        for (int at : {1, 9, 14}) {
            QTextCursor probe(e.edit.document());
            probe.setPosition(at);
            QCOMPARE(probe.charFormat().fontFamilies().toStringList(), QStringList({"Courier New"}));
        }
        QTextCursor bold(e.edit.document());
        bold.setPosition(9);
        // The pasted weight survives, while the Arial family it came with is replaced.
        QCOMPARE(bold.charFormat().fontWeight(), 700);
    }

    void chipColouringIsScrubbedFromPastes() {
        Editor e;
        QMimeData data;
        data.setHtml(QStringLiteral("<span style=\"background-color:#dbeafe;\">chip</span>"));
        e.edit.insertFromMimeData(&data);
        QTextCursor probe(e.edit.document());
        probe.setPosition(2);
        // Position 2 reads the "h" of "chip", and NoBrush means no background is left on it.
        QCOMPARE(probe.charFormat().background().style(), Qt::NoBrush);
    }

    void pastedImageTokensGetTheirOwnPlacements() {
        Editor e;
        e.host.resolved = true;
        e.edit.setPlainText(QStringLiteral("ab"));
        e.caretAt(1);
        QMimeData data;
        const QString token = QStringLiteral("[[img:0f8e2a1c-1111-4222-8333-444455556666]]");
        data.setText(token);
        e.edit.insertFromMimeData(&data);
        // The token has 44 characters, so a paste at 1 reports the range from 1 to 45. At this
        // moment the clone call is the sole entry.
        QCOMPARE(e.host.calls, QStringList({QStringLiteral("clone:1-%1").arg(1 + token.size())}));
        // The reload is not made inside the paste itself but follows from the event loop, so the
        // test has to keep processing events until the second entry arrives.
        QTRY_COMPARE(e.host.calls.size(), 2);
        QCOMPARE(e.host.calls.last(), QStringLiteral("reload"));
    }

    void routedImagePastes_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("calls");
        // White space around the id is trimmed before the id is passed on.
        QTest::newRow("library image") << INLINE_IMAGE_DRAG_MIME << QByteArray("  img-1 \n") << QStringList{"insert:img-1"};
        // The payload is a placement id, a tab and the old position. The three rows below break
        // that form with a missing, a non-numeric and a negative position, and lead to no call.
        QTest::newRow("moved image") << MOVE_INLINE_IMAGE_MIME << QByteArray("pl-1\t42") << QStringList{"move:pl-1@42"};
        QTest::newRow("move without position") << MOVE_INLINE_IMAGE_MIME << QByteArray("pl-1") << QStringList{};
        QTest::newRow("move with bad position") << MOVE_INLINE_IMAGE_MIME << QByteArray("pl-1\tx") << QStringList{};
        QTest::newRow("negative position") << MOVE_INLINE_IMAGE_MIME << QByteArray("pl-1\t-3") << QStringList{};
    }
    void routedImagePastes() {
        QFETCH(QString, format);
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, calls);
        Editor e;
        QMimeData data;
        data.setData(format, payload);
        // Acceptance depends on the format and not on the payload, as this check holds for the
        // malformed rows too.
        QVERIFY(e.edit.canInsertFromMimeData(&data));
        e.edit.insertFromMimeData(&data);
        QCOMPARE(e.host.calls, calls);
    }

    void dropOfALibraryImageLandsAtTheDropPoint() {
        Editor e;
        e.show();
        e.edit.setPlainText(QStringLiteral("one two three"));
        QMimeData data;
        data.setData(INLINE_IMAGE_DRAG_MIME, QByteArray("img-7"));
        // The point is taken from the layout, so it lies just before "two" whatever the font. The
        // lambda is called on the spot because setPosition returns nothing that could be passed
        // on.
        const QPoint at = e.edit.cursorRect([&] {
            QTextCursor c(e.edit.document());
            c.setPosition(4);
            return c;
        }()).center();
        // A scroll area receives drag events through its viewport. The enter event goes first, as
        // in a real drag, and has to be accepted.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e.edit.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e.edit.viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(e.host.calls, QStringList({"insert:img-7"}));
        // The insert call carries an id and no position, so the caret is what tells the host where
        // the drop landed.
        QCOMPARE(e.caret(), 4);
        QCOMPARE(e.edit.toPlainText(), QStringLiteral("one two three"));
    }

    void doubleClickOnAnImageOpensItsPreview() {
        // The store and the service are declared before the editor, so they outlive it and the
        // host's pointer to the service stays valid.
        test::StoreFixture store;
        ImageService images(store.db);
        const ImageRecord image = images.insertImage(store.manuscriptId, pngBytes(Qt::blue, 40, 40));
        PlacementFields fields;
        fields.nodeType = QStringLiteral("chapter");
        fields.nodeId = store.addChapter(QStringLiteral("One"), 0);
        // The HTML below names the placement, not the image, so the editor has to go through this
        // record to find the image to preview.
        const PlacementRecord placement =
            images.createPlacement(store.manuscriptId, image.id, QStringLiteral("inline"), fields);
        Editor e;
        e.host.images = &images;
        e.show();
        e.edit.document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("image:") + placement.id),
                                       QImage(40, 40, QImage::Format_RGB32));
        e.edit.setHtml(QStringLiteral("<p>ab<img src=\"image:%1\" width=\"40\" height=\"40\"/>cd</p>").arg(placement.id));
        // Just after the image (position 3) still counts as on it.
        QTextCursor after(e.edit.document());
        after.setPosition(3);
        // The image is one character, from 2 to 3, so the extra pixel puts the click beyond its
        // right edge.
        const QPoint at = e.edit.cursorRect(after).center() + QPoint(1, 0);
        QTest::mouseDClick(e.edit.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(e.host.calls, QStringList({"preview"}));
        QCOMPARE(e.host.previewed->id, image.id);

        // An image without a placement falls back to the base double-click.
        e.host.calls.clear();
        // The letters and the image size are the same as before, so the point worked out above
        // still falls in the same place.
        e.edit.setHtml(QStringLiteral("<p>ab<img src=\"image:missing\" width=\"40\" height=\"40\"/>cd</p>"));
        QTest::mouseDClick(e.edit.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(e.host.calls.isEmpty());
    }

    // A sentence starts at 0 or at the first character after a stop and its white space. In the
    // second row the stops at 3 and 8 give 5 and 11, with the double space skipped as one. A stop
    // without a space after it gives no start, and a trailing space gives one at the very end of
    // the text.
    void sentenceStarts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("starts");
        QTest::newRow("empty") << "" << QList<int>{0};
        QTest::newRow("two sentences") << "One. Two!  Three?" << QList<int>{0, 5, 11};
        QTest::newRow("no space after stop") << "a.b. c" << QList<int>{0, 5};
        QTest::newRow("trailing space") << "End. " << QList<int>{0, 5};
    }
    void sentenceStarts() {
        QFETCH(QString, text);
        QFETCH(QList<int>, starts);
        QCOMPARE(ResizableImageTextEdit::sentenceStartPositions(text), starts);
    }

    void caretMotionByKeys_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expected");
        // "First one. Second one." (0..22), "Next para." (23..33)
        const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
        // Alt+Left goes to the nearest sentence start before the caret: 15 gives 11, and 11 gives
        // 0. At the start of a paragraph it crosses into the last sentence of the one before, so
        // 23 gives 11.
        QTest::newRow("alt+left at paragraph start") << 23 << int(Qt::Key_Left) << alt << 11;
        QTest::newRow("alt+left mid sentence") << 15 << int(Qt::Key_Left) << alt << 11;
        QTest::newRow("alt+left at sentence start") << 11 << int(Qt::Key_Left) << alt << 0;
        QTest::newRow("alt+left at document start") << 0 << int(Qt::Key_Left) << alt << 0;
        // Alt+Right goes to the next start after the caret. From 12 there is none left in the
        // paragraph, so it moves on to 23; in the document's last sentence the caret stays where
        // it is.
        QTest::newRow("alt+right") << 2 << int(Qt::Key_Right) << alt << 11;
        QTest::newRow("alt+right after last start") << 12 << int(Qt::Key_Right) << alt << 23;
        QTest::newRow("alt+right in last sentence of document") << 25 << int(Qt::Key_Right) << alt << 25;
        // Ctrl+Down goes to the start of the next paragraph and stays put in the last one. Ctrl+Up
        // goes to the start of the current paragraph, or of the previous one if the caret is
        // already there: 25 gives 23, and 23 gives 0.
        QTest::newRow("ctrl+down") << 5 << int(Qt::Key_Down) << ctrl << 23;
        QTest::newRow("ctrl+down in last paragraph") << 25 << int(Qt::Key_Down) << ctrl << 25;
        QTest::newRow("ctrl+up mid paragraph") << 25 << int(Qt::Key_Up) << ctrl << 23;
        QTest::newRow("ctrl+up at paragraph start") << 23 << int(Qt::Key_Up) << ctrl << 0;
    }
    void caretMotionByKeys() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expected);
        Editor e;
        e.edit.setPlainText(QStringLiteral("First one. Second one.\nNext para."));
        e.caretAt(start);
        QTest::keyClick(&e.edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(e.caret(), expected);
        QVERIFY(!e.edit.textCursor().hasSelection());
    }

    void keyDebugLines_data() {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QByteArray>("printed");
        // A null QByteArray stands for a variable that is not set, while "" sets it to an empty
        // string. Neither prints a line.
        QTest::newRow("unset") << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        // The Alt key's own press comes first, as from a keyboard.
        QTest::newRow("set") << QByteArray("1")
                             << QByteArray("[kb-debug] key=0x1000023 mods=0x8000000 ctrl=False alt=True shift=False "
                                           "meta=False\n"
                                           "[kb-debug] key=0x1000012 mods=0x8000000 ctrl=False alt=True shift=False "
                                           "meta=False\n");
    }
    void keyDebugLines() {
        QFETCH(QByteArray, env);
        QFETCH(QByteArray, printed);
        // isNull() separates the first two rows; isEmpty() would treat them alike and leave the
        // empty setting untested.
        if (env.isNull())
            qunsetenv("LARKSPAN_KB_DEBUG");
        else
            qputenv("LARKSPAN_KB_DEBUG", env);
        Editor e;
        e.edit.setPlainText(QStringLiteral("One. Two."));
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Output still buffered from earlier is flushed first, or it would end up in the capture.
        std::fflush(stdout);
        // The descriptor itself is redirected, so lines are caught however the editor writes to
        // stdout. This duplicate is what brings the real stdout back afterwards.
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(capture.handle(), STDOUT_FILENO);
        QTest::keyClick(&e.edit, Qt::Key_Left, Qt::AltModifier);
        // Flushed while stdout still points at the file, or the buffered lines would go to the
        // real stdout and be missing from the capture.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Removed again so that key presses in later tests do not print.
        qunsetenv("LARKSPAN_KB_DEBUG");
        // The redirected descriptor shares its offset with the file, so the position is at the end
        // of the printed lines and has to be rewound.
        capture.seek(0);
        QCOMPARE(capture.readAll(), printed);
    }

    void shiftExtendsTheSelection() {
        Editor e;
        e.edit.setPlainText(QStringLiteral("First one. Second one.\nNext para."));
        e.caretAt(2);
        // The next sentence start after 2 is 11, so nine characters are selected.
        QTest::keyClick(&e.edit, Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(e.edit.textCursor().selectedText(), QStringLiteral("rst one. "));
        // The second motion extends the same selection: the anchor stays at 2 while the caret
        // moves from 11 to the next paragraph at 23.
        QTest::keyClick(&e.edit, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(e.edit.textCursor().anchor(), 2);
        QCOMPARE(e.caret(), 23);
    }
};

LARKSPAN_TEST_MAIN(TestResizableImageTextEdit)
#include "tst_resizableimagetextedit.moc"
