/*
 * Drives the running window to test pictures inside a node's text and the background picture
 * behind it. Most tests build a scene with sceneWith, add a picture and a placement, write the
 * placement's token into the stored markup and then open the scene, since a token can only be
 * written once its placement id is known. They then act through drops, keys, mouse events, menus
 * or dialogs, and check three places against each other: the stored markup, the placement record
 * and what the editor shows. The manuscript and chapter ids set by sceneWith are shared by the
 * helpers, so it has to run before a picture or placement is made. Dialogs and messages are
 * answered and recorded by the fixture's prompts, so no test waits for a person.
 */
#include "gui/common/nodeselection.h"
#include "gui/editor/editorarea.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/formattingtoolbar.h"
#include "gui/editor/inlineimagecommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/nodebackground.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/images/backgroundpropertiesdialog.h"
#include "gui/common/imagedragformats.h"
#include "gui/editor/imageselectionoverlay.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/images/imageservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/fixturebook.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/imagetokens.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QComboBox>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QtTest>

using namespace larkspan;

namespace {

// The image fragments of a document in order: (start, placement id).
QList<std::pair<int, QString>> imageFragments(QTextDocument *document) {
    // A fragment is a run of characters with one format, so two equal pictures standing side by
    // side would come back as a single entry. The tests therefore keep text or a paragraph break
    // between two copies of a picture. The second half of each pair is the image format's name,
    // which is the address that imageUrlFor builds from the placement id.
    QList<std::pair<int, QString>> found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                found.append({it.fragment().position(), it.fragment().charFormat().toImageFormat().name()});
    return found;
}

// Searches depth first and returns the first match, so an entry inside a submenu, such as Middle
// under Vertical Alignment, is found from the top menu. The text must match exactly, including a
// doubled ampersand or an ellipsis character. The result belongs to the menu, so the menu has to
// outlive it.
QAction *actionNamed(QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        // The entry's own text is compared before its submenu is searched, so a submenu's title
        // wins over an entry of the same name inside it.
        if (action->menu())
            if (QAction *inner = actionNamed(action->menu(), text))
                return inner;
    }
    // Callers that expect an entry either check for null first or rely on the menu's list having
    // been compared already.
    return nullptr;
}

} // namespace

// Inline pictures in the content editor, driven through the running window:
// inserted from the library's drag format, deleted, copied, moved and
// resized from their menu and frame, and a node's background picture.
class TestInlineImages : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each test function and each of its data rows, so no
    // window, manuscript or recorded prompt is meant to pass from one row to the next.
    void init();
    void cleanup();

    void insertingInTheMarkupViewTypesAndSavesTheToken();
    void insertingInTheResolvedViewShowsThePictureWithTheCaretBehind();
    void insertingWithoutANodeTellsTheAuthor();
    void deletingTheSecondFragmentRemovesTheSecondToken();
    void theMenuFollowsTheStoredAlignment_data();
    void theMenuFollowsTheStoredAlignment();
    void aReadOnlyNodeLeavesOnlyTheSafeEntries();
    void theResizeDialogStoresTheSizeAndTheNodeShowsIt();
    void pastingACopiedTokenMakesANewPlacement();
    void draggingBehindItsOwnPositionLandsAtTheDropPoint();
    void clickingTheImageOrJustBehindSelectsIt_data();
    void clickingTheImageOrJustBehindSelectsIt();
    void aHandleDragResizesOnceAndLeavesTheMarkup();
    void theFrameFollowsTheSecondCopyWhileScrolling();
    void theFrameFollowsAnAlignmentChange();
    void replacedBytesShowTheNewPicture();
    void aspectRatios_data();
    void aspectRatios();
    void backgroundsAreSetReplacedAndRemoved();
    void aCoverChapterLocksTheBackground();
    void theDefaultFontAppliesToEmptyAndListParagraphs_data();
    void theDefaultFontAppliesToEmptyAndListParagraphs();
    void aSelectedPictureOverABackgroundIsDrawn();
    void aFailedWriteGivesTheStoresReason_data();
    void aFailedWriteGivesTheStoresReason();
    void focusModeShowsImageTokensAsProtectedText();

private:
    // A new manuscript with one scene holding `markup`; the scene's id.
    QString sceneWith(const QString &markup);
    // Puts a generated picture into the current manuscript's library and returns its image id. The
    // size is the natural size, which counts wherever a placement has no display size.
    QString image(const QString &name, int width = 80, int height = 40);
    // Creates the record for an inline picture but writes no token, so the picture stays out of
    // the text until the caller stores tokenFor(id) in the scene. Edges left out mean that the
    // placement has no display size.
    QString placement(const QString &imageId, const QString &sceneId, std::optional<qint64> width = std::nullopt,
                      std::optional<qint64> height = std::nullopt);
    // Reads the scene through the query service and not from the editor, so a match proves that an
    // edit was saved. A scene without content gives an empty string.
    QString stored(const QString &sceneId) const;
    void openScene(const QString &sceneId, bool resolved);
    QPoint globalAt(int position, int dx = 0) const;
    // Gives an empty rectangle when the editor finds no picture at that document position.
    QRect fragmentViewportRect(int start) const;
    // Builds the context menu without showing it, so its entries can be read and triggered without
    // a popup loop. The caller owns the menu.
    std::unique_ptr<QMenu> menuOnFragment(int start);
    ImageService &images() const { return *m_window->services().images; }
    ResizableImageTextEdit *edit() const { return m_window->contentEdit(); }
    // Counts the recorded prompts that match both kind and title. Tests that need an exact count
    // after a noisy setup clear the record first.
    int prompted(const QString &kind, const QString &title) const;

    // Set by sceneWith and read by image and placement, which would otherwise work on an empty
    // manuscript id.
    QString m_manuscriptId;
    // A second node to click on, which lets a test leave the scene and come back so that the scene
    // is loaded again.
    QString m_chapterId;
};

void TestInlineImages::init() {
    setUpWindowFixture();
    // A failed check in init makes Qt Test skip the test function, so no test body runs against a
    // window that was never shown.
    QVERIFY(showWindow());
}

void TestInlineImages::cleanup() { tearDownWindowFixture(); }

QString TestInlineImages::sceneWith(const QString &markup) {
    // Stores both ids as a side effect, because the picture helpers need the manuscript and the
    // reload test needs the chapter.
    const SceneBook book = createBookWithScene(QStringLiteral("Tidewater"), markup);
    m_manuscriptId = book.manuscriptId;
    m_chapterId = book.chapterId;
    return book.sceneId;
}

QString TestInlineImages::image(const QString &name, int width, int height) {
    // The name is passed for both text arguments of insertImage, and the drag test later finds it
    // again as the text of the drag.
    return images().insertImage(m_manuscriptId, test::pngBytes(width, height, Qt::darkCyan), name, name).id;
}

QString TestInlineImages::placement(const QString &imageId, const QString &sceneId, std::optional<qint64> width,
                                    std::optional<qint64> height) {
    // Only node and size are filled in, so alignment, caption and the other fields keep the
    // defaults of a fresh placement.
    PlacementFields fields;
    fields.nodeId = sceneId;
    fields.nodeType = QStringLiteral("scene");
    fields.displayWidthPx = width;
    fields.displayHeightPx = height;
    return images().createPlacement(m_manuscriptId, imageId, PLACEMENT_INLINE, fields).id;
}

QString TestInlineImages::stored(const QString &sceneId) const {
    return m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString());
}

void TestInlineImages::openScene(const QString &sceneId, bool resolved) {
    // The view is chosen before the node is clicked, so the scene is loaded in that view from the
    // start. The check afterwards makes sure that the node really opened in it.
    showTextAndImages(resolved);
    clickNode(sceneId);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolved);
}

QPoint TestInlineImages::globalAt(int position, int dx) const {
    QTextCursor cursor(edit()->document());
    cursor.setPosition(position);
    const QRect rect = edit()->cursorRect(cursor);
    return edit()->viewport()->mapToGlobal(QPoint(rect.left() + dx, rect.center().y()));
}

QRect TestInlineImages::fragmentViewportRect(int start) const {
    // The lookup goes through the selection object that also places the frame, so tests compare
    // the frame with the same geometry it follows.
    const std::optional<QRect> rect = m_window->editorArea().imageSelection().imageViewportRectAtDocPos(start);
    return rect.value_or(QRect());
}

std::unique_ptr<QMenu> TestInlineImages::menuOnFragment(int start) {
    // The centre of the picture is used because the menu is found from a screen point and not from
    // a text position. The position must be that of a picture with a rectangle in the current
    // document, so it is read afresh after a reload.
    const QRect rect = fragmentViewportRect(start);
    return m_window->editorArea().inlineImages().buildImageContextMenu(edit()->viewport()->mapToGlobal(rect.center()));
}

int TestInlineImages::prompted(const QString &kind, const QString &title) const {
    int count = 0;
    for (const auto &record : m_prompts.asked())
        if (record.kind == kind && record.title == title)
            ++count;
    return count;
}

void TestInlineImages::insertingInTheMarkupViewTypesAndSavesTheToken() {
    const QString sceneId = sceneWith(QStringLiteral("<p>The quay at dusk</p>"));
    const QString imageId = image(QStringLiteral("lamp.png"));
    openScene(sceneId, false);
    edit()->moveCursor(QTextCursor::End);
    QMimeData drop;
    // A drag from the library carries nothing but the image id as UTF-8 bytes. The placement does
    // not exist yet and has to be made by the insertion.
    drop.setData(INLINE_IMAGE_DRAG_MIME, imageId.toUtf8());
    edit()->insertFromMimeData(&drop);

    // The drop has to create exactly one placement for the scene, and the token in the text has to
    // name that placement and not the image.
    const QList<PlacementRecord> placements = images().listPlacementsForNode(NodeRef{NodeType::SCENE, sceneId});
    QCOMPARE(placements.size(), 1);
    QCOMPARE(placements.first().imageId, imageId);
    QCOMPARE(placements.first().verticalAlign, VERTICAL_ALIGN_MIDDLE);
    const QString token = tokenFor(placements.first().id);
    // In the markup view the token is ordinary text, so it shows in the plain text right behind
    // the last word, and the stored markup must hold it at the same place.
    QCOMPARE(edit()->toPlainText(), QStringLiteral("The quay at dusk") + token);
    QVERIFY2(stored(sceneId).contains(QStringLiteral("dusk") + token), qPrintable(stored(sceneId)));
}

void TestInlineImages::insertingInTheResolvedViewShowsThePictureWithTheCaretBehind() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Fog over the harbour</p>"));
    const QString imageId = image(QStringLiteral("fog.png"));
    openScene(sceneId, true);
    QTextCursor cursor = edit()->textCursor();
    // Position 3 lies between "Fog" and the space, so the stored token must split the sentence
    // there and leave the space behind it.
    cursor.setPosition(3);
    edit()->setTextCursor(cursor);
    QMimeData drop;
    drop.setData(INLINE_IMAGE_DRAG_MIME, imageId.toUtf8());
    edit()->insertFromMimeData(&drop);

    const QList<PlacementRecord> placements = images().listPlacementsForNode(NodeRef{NodeType::SCENE, sceneId});
    QCOMPARE(placements.size(), 1);
    QVERIFY2(stored(sceneId).contains(QStringLiteral("Fog") + tokenFor(placements.first().id) +
                                      QStringLiteral(" over")),
             qPrintable(stored(sceneId)));
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    // Polled, because the picture may appear only after the insertion call has returned.
    QTRY_COMPARE(imageFragments(edit()->document()).size(), 1);
    const auto [start, name] = imageFragments(edit()->document()).first();
    // The picture takes the place of the whole token as one character. Inserted at 3 it occupies
    // position 3, and the caret behind it stands at 4, however long the token is in the markup.
    QCOMPARE(start, 3);
    QCOMPARE(name, imageUrlFor(placements.first().id));
    // A format with the right name is not enough to draw anything. The document must also hold
    // image data under that address.
    QVERIFY(!edit()->document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull());
    QTRY_COMPARE(edit()->textCursor().position(), 4);
}

void TestInlineImages::insertingWithoutANodeTellsTheAuthor() {
    sceneWith(QString());
    const QString imageId = image(QStringLiteral("gull.png"));
    // The scene exists but is no longer selected, so the insertion has an image and a manuscript
    // but no node to attach to. Clearing the prompts next makes the count below start from zero.
    m_window->selection().clear();
    m_prompts.clear();
    m_window->editorArea().inlineImages().insertInline(imageId);
    QCOMPARE(prompted(QStringLiteral("information"), QStringLiteral("No node")), 1);
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("Select a chapter, scene, or section before inserting an image."));
    // The refusal has to come before any record is written, or a placement would remain that no
    // text refers to.
    QVERIFY(images().listPlacementsForImage(imageId).isEmpty());
}

void TestInlineImages::deletingTheSecondFragmentRemovesTheSecondToken() {
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("buoy.png")), sceneId);
    const QString token = tokenFor(id);
    // Both tokens name the same placement, so the id alone cannot tell the copies apart. With each
    // picture counting as one character, "A " puts the first at 2 and " B " puts the second at 6.
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, QStringLiteral("<p>A ") + token + QStringLiteral(" B ") + token + QStringLiteral(" C</p>"));
    openScene(sceneId, true);
    const auto fragments = imageFragments(edit()->document());
    QCOMPARE(fragments.size(), 2);
    // The ordinal counts copies of one placement from zero, so the copy at 6 is number 1. One
    // position further on there is no picture, and the answer is -1 and not the nearest copy.
    QCOMPARE(m_window->editorArea().inlineImages().fragmentOrdinal(fragments.at(1).first, id), 1);
    QCOMPARE(m_window->editorArea().inlineImages().fragmentOrdinal(fragments.at(1).first + 1, id), -1);

    std::unique_ptr<QMenu> menu = menuOnFragment(fragments.at(1).first);
    QVERIFY(menu);
    QAction *remove = actionNamed(menu.get(), QStringLiteral("Delete"));
    QVERIFY(remove && remove->isEnabled());
    remove->trigger();
    const QString after = stored(sceneId);
    // Only the token goes, and the spaces on both sides of it stay, which is why two spaces stand
    // between B and C. Had the first copy been removed, they would stand between A and B.
    QVERIFY2(after.contains(QStringLiteral("A ") + token + QStringLiteral(" B  C")), qPrintable(after));
    QCOMPARE(after.count(token), 1);
    // The placement row and the picture stay in the library.
    QVERIFY(images().getPlacement(id).has_value());
    // The editor must drop the same picture that left the markup, so the two views of the text
    // agree again.
    QTRY_COMPARE(imageFragments(edit()->document()).size(), 1);
}

// Four stored alignments map to two menu entries, and exactly one of the two is ticked in each
// row.
void TestInlineImages::theMenuFollowsTheStoredAlignment_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("middleTicked");
    QTest::addColumn<bool>("bottomTicked");
    QTest::newRow("top counts as middle") << QStringLiteral("top") << true << false;
    QTest::newRow("middle") << QStringLiteral("middle") << true << false;
    QTest::newRow("baseline counts as bottom") << QStringLiteral("baseline") << false << true;
    QTest::newRow("bottom") << QStringLiteral("bottom") << false << true;
}

void TestInlineImages::theMenuFollowsTheStoredAlignment() {
    // This local hides the helper stored() for the rest of the body, so the scene's markup cannot
    // be read by that name here.
    QFETCH(QString, stored);
    QFETCH(bool, middleTicked);
    QFETCH(bool, bottomTicked);
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("mast.png")), sceneId);
    PlacementDisplayUpdate update;
    update.verticalAlign = stored;
    // The alignment is set before the scene is opened, so the menu has to take its tick from the
    // placement record and not from an earlier choice in the editor.
    images().updatePlacementDisplay(id, update);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Mast ") + tokenFor(id) + QStringLiteral("</p>"));
    openScene(sceneId, true);
    std::unique_ptr<QMenu> menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QVERIFY(menu);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Only the top level is listed, so the alignment submenu appears as its title alone. The
    // doubled ampersand is how a menu text holds a literal one, and separators are written as
    // dashes to pin down the grouping as well.
    QCOMPARE(entries, (QStringList{QStringLiteral("Open Preview"), QStringLiteral("Edit Name && Keywords\u2026"),
                                   QStringLiteral("Reset to Natural Size"), QStringLiteral("Resize\u2026"),
                                   QStringLiteral("Vertical Alignment"), QStringLiteral("-"), QStringLiteral("Cut"),
                                   QStringLiteral("Copy"), QStringLiteral("Delete"), QStringLiteral("-"),
                                   QStringLiteral("Apply as Background (current page)"), QStringLiteral("-"),
                                   QStringLiteral("Show in Library Panel")}));
    // No display size: nothing to reset.
    QVERIFY(!actionNamed(menu.get(), QStringLiteral("Reset to Natural Size"))->isEnabled());
    QCOMPARE(actionNamed(menu.get(), QStringLiteral("Middle"))->isChecked(), middleTicked);
    QCOMPARE(actionNamed(menu.get(), QStringLiteral("Bottom"))->isChecked(), bottomTicked);
    // Choosing Bottom stores the baseline value, not the one called bottom. This also holds in the
    // rows where Bottom was ticked already.
    actionNamed(menu.get(), QStringLiteral("Bottom"))->trigger();
    QCOMPARE(images().getPlacement(id)->verticalAlign, VERTICAL_ALIGN_BASELINE);
}

void TestInlineImages::aReadOnlyNodeLeavesOnlyTheSafeEntries() {
    const QString sceneId = sceneWith(QString());
    // The display size of 60 by 30 matters here. Without one, Reset to Natural Size would be
    // disabled for having nothing to reset, and its absence below would say nothing about the
    // read-only state.
    const QString id = placement(image(QStringLiteral("pier.png")), sceneId, 60, 30);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Pier ") + tokenFor(id) + QStringLiteral("</p>"));
    openScene(sceneId, true);
    // Set after the scene is open, and before the menu is built, because the menu takes each
    // entry's enabled state at that moment.
    edit()->setReadOnly(true);
    std::unique_ptr<QMenu> menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QVERIFY(menu);
    QStringList enabled;
    for (QAction *action : menu->actions())
        if (!action->isSeparator() && action->isEnabled())
            enabled << action->text();
    // What stays enabled leaves the text and the inline placement alone. The background entry
    // remains as well, since it concerns the node's background and not its text.
    QCOMPARE(enabled, (QStringList{QStringLiteral("Open Preview"), QStringLiteral("Copy"),
                                   QStringLiteral("Apply as Background (current page)"),
                                   QStringLiteral("Show in Library Panel")}));
}

void TestInlineImages::theResizeDialogStoresTheSizeAndTheNodeShowsIt() {
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("keel.png"), 200, 100), sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Keel ") + tokenFor(id) + QStringLiteral("</p>"));
    openScene(sceneId, true);
    // Kept to show later that resizing changes the placement record only. The token carries no
    // size.
    const QString markup = stored(sceneId);
    QList<int> followed;
    QList<int> range;
    bool locked = false;
    // The handler plays the person at the dialog and runs inside trigger(), before that call
    // returns. It only collects values, and the comparisons follow outside, where a failure can
    // end the test function.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *width = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeWidth"));
        auto *height = dialog.findChild<QSpinBox *>(QStringLiteral("imageResizeHeight"));
        auto *lock = dialog.findChild<QCheckBox *>(QStringLiteral("imageResizeLock"));
        // A missing control rejects the dialog, so the lists stay empty and the comparisons after
        // the trigger fail instead of a null pointer being used.
        if (!width || !height || !lock)
            return int(QDialog::Rejected);
        range << width->minimum() << width->maximum() << height->minimum() << height->maximum();
        locked = lock->isChecked();
        // Ratio 2: halves go to the even neighbour.
        width->setValue(65);
        followed << height->value();
        width->setValue(67);
        followed << height->value();
        width->setValue(300);
        followed << height->value();
        return test::clickDialogButton(dialog, QStringLiteral("OK"));
    };
    std::unique_ptr<QMenu> menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QAction *resize = actionNamed(menu.get(), QStringLiteral("Resize\u2026"));
    QVERIFY(resize && resize->isEnabled());
    resize->trigger();
    QVERIFY(locked);
    // Both edges share the range 32 to 10000. The three heights below stay inside it, so they show
    // the rounding and not the limit.
    QCOMPARE(range, (QList<int>{32, 10000, 32, 10000}));
    QCOMPARE(followed, (QList<int>{32, 34, 150}));
    QCOMPARE(images().getPlacement(id)->displayWidthPx, std::optional<qint64>(300));
    QCOMPARE(images().getPlacement(id)->displayHeightPx, std::optional<qint64>(150));
    // The markup is the same as before, although the picture on screen has changed.
    QCOMPARE(stored(sceneId), markup);
    // The node was loaded again: the picture has its new size.
    QTRY_COMPARE(fragmentViewportRect(imageFragments(edit()->document()).first().first).width(), 300);

    // A new menu is needed, since the old one was built when there was no display size and its
    // reset entry was disabled.
    menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QAction *reset = actionNamed(menu.get(), QStringLiteral("Reset to Natural Size"));
    QVERIFY(reset && reset->isEnabled());
    reset->trigger();
    // Resetting clears the stored width instead of writing the natural one, so the picture goes
    // back to its own 200 pixels on screen.
    QVERIFY(!images().getPlacement(id)->displayWidthPx);
    QTRY_COMPARE(fragmentViewportRect(imageFragments(edit()->document()).first().first).width(), 200);
}

void TestInlineImages::pastingACopiedTokenMakesANewPlacement() {
    const QString sceneId = sceneWith(QString());
    const QString imageId = image(QStringLiteral("net.png"));
    // Each field gets a value that a fresh placement would not have, so the checks on the copy can
    // tell fields that were carried over from defaults.
    PlacementFields fields;
    fields.nodeId = sceneId;
    fields.nodeType = QStringLiteral("scene");
    fields.displayWidthPx = 300;
    fields.displayHeightPx = 150;
    fields.caption = QStringLiteral("Nets drying");
    fields.altText = QStringLiteral("Green nets on a rail");
    fields.verticalAlign = VERTICAL_ALIGN_TOP;
    const PlacementRecord source = images().createPlacement(m_manuscriptId, imageId, PLACEMENT_INLINE, fields);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Nets ") + tokenFor(source.id) + QStringLiteral(" end</p>"));
    openScene(sceneId, true);
    std::unique_ptr<QMenu> menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QVERIFY(menu);
    actionNamed(menu.get(), QStringLiteral("Copy"))->trigger();
    // The copy travels as plain token text. That is why pasting must notice the token and make a
    // placement for it, or two places in the text would share one record.
    QCOMPARE(QApplication::clipboard()->text(), tokenFor(source.id));

    edit()->moveCursor(QTextCursor::End);
    edit()->setFocus();
    // A real key press is used, so the whole way from the shortcut to the paste is covered and not
    // just the insertion method.
    QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(images().listPlacementsForNode(NodeRef{NodeType::SCENE, sceneId}).size(), 2);
    std::optional<PlacementRecord> copy;
    // The list's order is not relied on. The copy is whichever record does not have the source's
    // id.
    for (const PlacementRecord &record : images().listPlacementsForNode(NodeRef{NodeType::SCENE, sceneId}))
        if (record.id != source.id)
            copy = record;
    QVERIFY(copy);
    QCOMPARE(copy->imageId, imageId);
    QCOMPARE(copy->displayWidthPx, std::optional<qint64>(300));
    QCOMPARE(copy->displayHeightPx, std::optional<qint64>(150));
    QCOMPARE(copy->caption, std::optional<QString>(QStringLiteral("Nets drying")));
    QCOMPARE(copy->altText, std::optional<QString>(QStringLiteral("Green nets on a rail")));
    // The alignment is the one field checked here that is not carried over. The source has top,
    // and the copy starts with middle like any newly inserted picture.
    QCOMPARE(copy->verticalAlign, VERTICAL_ALIGN_MIDDLE);
    QTRY_VERIFY2(stored(sceneId).contains(tokenFor(copy->id)), qPrintable(stored(sceneId)));
    // The source's token is still there once, so the pasted text refers to the new placement only.
    QCOMPARE(stored(sceneId).count(tokenFor(source.id)), 1);
}

void TestInlineImages::draggingBehindItsOwnPositionLandsAtTheDropPoint() {
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("oar.png")), sceneId);
    const QString token = tokenFor(id);
    // The picture is at position 0 and the letters a to f follow at 1 to 6. Moving it to the right
    // means that the text in front of the target becomes shorter as soon as the picture is taken
    // out.
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>") + token + QStringLiteral("abcdef</p>"));
    openScene(sceneId, true);
    QCOMPARE(imageFragments(edit()->document()).first().first, 0);

    // The payload names the placement and the position it is dragged from, which is what tells one
    // copy from another when a placement stands twice in the text.
    std::unique_ptr<QDrag> drag = m_window->editorArea().inlineImages().buildMoveDrag(id, 0);
    QVERIFY(drag);
    QCOMPARE(drag->mimeData()->data(MOVE_INLINE_IMAGE_MIME), encodeMoveInlineImagePayload(id, 0));
    QCOMPARE(drag->mimeData()->text(), QStringLiteral("oar.png"));
    // The drag picture is 96 wide although the image itself is 80 by 40, so its width is not
    // simply the natural one.
    QCOMPARE(drag->pixmap().width(), 96);

    // Dropped between "abc" and "def".
    QTextCursor cursor(edit()->document());
    // Position 4 lies between c and d while the picture is still at 0. Once it is removed, the
    // same place is position 3, and a drop that kept using 4 would land between d and e.
    cursor.setPosition(4);
    const QPoint at = edit()->cursorRect(cursor).center() + QPoint(1, 0);
    // The events are sent in the order of a real drag, first enter and then drop, and each has to
    // be accepted. They go to the viewport because the point is given in its coordinates.
    QDragEnterEvent enter(at, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit()->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit()->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY2(stored(sceneId).contains(QStringLiteral("abc") + token + QStringLiteral("def")), qPrintable(stored(sceneId)));
    // A move must leave one token. Two would mean that the old one was kept, and none that the
    // text was lost on the way.
    QCOMPARE(stored(sceneId).count(token), 1);
}

// With a picture 120 wide, the rows click 30, 90 and 121 pixels from its left edge. The last point
// is already outside the picture, and it must still select it.
void TestInlineImages::clickingTheImageOrJustBehindSelectsIt_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("pixels");
    QTest::newRow("left half") << 0.25 << 0;
    QTest::newRow("right half") << 0.75 << 0;
    QTest::newRow("just behind") << 1.0 << 1;
}

void TestInlineImages::clickingTheImageOrJustBehindSelectsIt() {
    QFETCH(double, fraction);
    QFETCH(int, pixels);
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("rope.png"), 120, 60), sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Rope ") + tokenFor(id) + QStringLiteral(" coiled</p>"));
    openScene(sceneId, true);
    const int start = imageFragments(edit()->document()).first().first;
    const QRect rect = fragmentViewportRect(start);
    // Makes sure that the picture is laid out at its natural width before a click point is worked
    // out from it.
    QCOMPARE(rect.width(), 120);
    const QPoint point(rect.left() + int(rect.width() * fraction) + pixels, rect.center().y());
    QTest::mouseClick(edit()->viewport(), Qt::LeftButton, {}, point);
    InlineImageSelection &selection = m_window->editorArea().imageSelection();
    QCOMPARE(selection.selectedPlacementId(), id);
    // The position is that of the picture itself in all rows, even when the click fell on its
    // right half or behind it, where a text cursor would stand one further on.
    QCOMPARE(selection.selectedDocPos(), start);
    ImageSelectionOverlay *overlay = selection.overlay();
    QVERIFY(overlay && overlay->isVisible());
    QCOMPARE(overlay->imageRect(), rect);
    // 120 by 60 gives 2.0. The overlay keeps this ratio while a handle is dragged.
    QCOMPARE(overlay->aspectRatio(), 2.0);
    for (int handle = 0; handle < ImageSelectionOverlay::HandleCount; ++handle)
        QCOMPARE(overlay->handleRect(handle).size(), QSize(10, 10));

    // A press on prose clears the frame; loading a node does too.
    QTextCursor prose(edit()->document());
    // The character count includes the closing paragraph mark. The text has 13 characters, so the
    // count is 14 and position 12 lies before the last letter, well away from the picture.
    prose.setPosition(edit()->document()->characterCount() - 2);
    QTest::mouseClick(edit()->viewport(), Qt::LeftButton, {}, edit()->cursorRect(prose).center());
    QVERIFY(selection.selectedPlacementId().isEmpty());
    QVERIFY(!overlay->isVisible());
}

void TestInlineImages::aHandleDragResizesOnceAndLeavesTheMarkup() {
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("sail.png"), 100, 50), sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Sail ") + tokenFor(id) + QStringLiteral(" up</p>"));
    openScene(sceneId, true);
    const QString markup = stored(sceneId);
    const int start = imageFragments(edit()->document()).first().first;
    // Selected directly and not by a click, so this test depends only on the overlay and its
    // handles.
    m_window->editorArea().imageSelection().selectInlineImage(id, start);
    ImageSelectionOverlay *overlay = m_window->editorArea().imageSelection().overlay();
    QVERIFY(overlay);
    QSignalSpy resized(overlay, &ImageSelectionOverlay::resizeRequested);

    const QRect startRect = overlay->imageRect();
    const QPoint grip = overlay->handleRect(ImageSelectionOverlay::SouthEast).center();
    const QPoint delta(100, 10);
    QTest::mousePress(overlay, Qt::LeftButton, {}, grip);
    // Two moves are sent so that a resize on every move would show up in the signal count, which
    // must still be zero before the release.
    QTest::mouseMove(overlay, grip + QPoint(60, 5));
    QTest::mouseMove(overlay, grip + delta);
    QCOMPARE(resized.count(), 0);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, grip + delta);
    QCOMPARE(resized.count(), 1);
    // The expected size comes from the overlay's own calculation, given the whole way from press
    // to release. The signal must match it, so steps in between may not add up to something else.
    const QRect expected =
        ImageSelectionOverlay::resizeResult(startRect, ImageSelectionOverlay::SouthEast, delta, 100.0 / 50.0, true);
    const int width = resized.first().at(1).toInt();
    const int height = resized.first().at(2).toInt();
    QCOMPARE(QSize(width, height), expected.size());
    // The pull of 100 sideways decides and not the 10 downwards. The width goes from 100 to about
    // 200, with one pixel left for rounding, and the height follows the ratio.
    QVERIFY(width >= 2 * startRect.width() - 1);

    const PlacementRecord after = *images().getPlacement(id);
    QCOMPARE(after.displayWidthPx, std::optional<qint64>(width));
    QCOMPARE(after.displayHeightPx, std::optional<qint64>(height));
    // The picture held by the document has the new size as well, so it was made again for the
    // placement and is not just the old one in a larger frame.
    const QImage picture = edit()->document()
                               ->resource(QTextDocument::ImageResource, QUrl(imageUrlFor(id)))
                               .value<QImage>();
    QCOMPARE(picture.size(), QSize(width, height));
    QCOMPARE(stored(sceneId), markup);
    QTRY_COMPARE(overlay->imageRect().width(), width);

    // Shift frees the ratio; the smallest edge is 32 px.
    const QRect second = overlay->imageRect();
    // The lower right handle is looked up again, because the frame has grown since the first drag
    // and the old grip point no longer lies on it.
    const QPoint east = overlay->handleRect(ImageSelectionOverlay::SouthEast).center();
    QTest::mousePress(overlay, Qt::LeftButton, {}, east);
    QTest::mouseMove(overlay, east + QPoint(-40, -(second.height() + 50)));
    // Built by hand because the plain mouse move before it carries no modifier. The overlay must
    // see Shift in the move event itself to let go of the ratio.
    QMouseEvent freeMove(QEvent::MouseMove, QPointF(east + QPoint(-40, -(second.height() + 50))),
                         overlay->mapToGlobal(QPointF(east + QPoint(-40, -(second.height() + 50)))), Qt::NoButton,
                         Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(overlay, &freeMove);
    QTest::mouseRelease(overlay, Qt::LeftButton, Qt::ShiftModifier, east + QPoint(-40, -(second.height() + 50)));
    QCOMPARE(resized.count(), 2);
    // Without the ratio each edge follows its own pull. The width loses exactly 40, while the
    // height would become 50 below zero and is held at the smallest edge.
    QCOMPARE(resized.at(1).at(1).toInt(), second.width() - 40);
    QCOMPARE(resized.at(1).at(2).toInt(), ImageSelectionOverlay::MIN_EDGE);
    QCOMPARE(images().getPlacement(id)->displayHeightPx, std::optional<qint64>(ImageSelectionOverlay::MIN_EDGE));
    QCOMPARE(stored(sceneId), markup);
}

void TestInlineImages::theFrameFollowsTheSecondCopyWhileScrolling() {
    QString filler;
    // Enough paragraphs to make the editor scroll and to keep the two copies far apart.
    for (int i = 0; i < 60; ++i)
        filler += QStringLiteral("<p>Line %1 of the long crossing</p>").arg(i);
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("wake.png")), sceneId);
    const QString token = tokenFor(id);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>") + token + QStringLiteral("</p>") + filler +
                                                QStringLiteral("<p>") + token + QStringLiteral("</p>"));
    openScene(sceneId, true);
    const auto fragments = imageFragments(edit()->document());
    QCOMPARE(fragments.size(), 2);
    edit()->verticalScrollBar()->setValue(edit()->verticalScrollBar()->maximum());
    // The second copy is selected by its position. If the frame followed the placement id alone,
    // it could jump to the first copy at the top.
    m_window->editorArea().imageSelection().selectInlineImage(id, fragments.at(1).first);
    ImageSelectionOverlay *overlay = m_window->editorArea().imageSelection().overlay();
    const QRect before = overlay->imageRect();
    QCOMPARE(before, fragmentViewportRect(fragments.at(1).first));
    edit()->verticalScrollBar()->setValue(edit()->verticalScrollBar()->value() - 40);
    // Scrolling back by 40 moves the content down by 40 in the viewport, so the frame has to move
    // the same way at once and keep its size.
    QCOMPARE(overlay->imageRect(), before.translated(0, 40));
    QCOMPARE(m_window->editorArea().imageSelection().selectedDocPos(), fragments.at(1).first);

    // Gone from the document: the next scroll ends the selection.
    QTextCursor cursor(edit()->document());
    // The later copy is removed first, so the position noted for the earlier one is still right.
    // Both have to go, since the placement must no longer occur in the document at all.
    cursor.setPosition(fragments.at(1).first);
    cursor.setPosition(fragments.at(1).first + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setPosition(fragments.at(0).first);
    cursor.setPosition(fragments.at(0).first + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The removal itself is not expected to end the selection. The check comes after a scroll,
    // when the frame looks for its picture again.
    edit()->verticalScrollBar()->setValue(0);
    QVERIFY(m_window->editorArea().imageSelection().selectedPlacementId().isEmpty());
}

void TestInlineImages::theFrameFollowsAnAlignmentChange() {
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("buoy.png"), 120, 60), sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Buoy ") + tokenFor(id) + QStringLiteral(" bobbing</p>"));
    openScene(sceneId, true);
    const int start = imageFragments(edit()->document()).first().first;
    const QRect before = fragmentViewportRect(start);
    QTest::mouseClick(edit()->viewport(), Qt::LeftButton, {}, before.center());
    ImageSelectionOverlay *overlay = m_window->editorArea().imageSelection().overlay();
    QVERIFY(overlay && overlay->isVisible());
    QCOMPARE(overlay->imageRect(), before);

    // The paragraph holding the picture goes to the right margin.
    m_window->formattingCommands().toolbar()->alignRightAction()->trigger();
    // Read again at the same position, because aligning a paragraph moves the picture on screen
    // but does not shift any character.
    const QRect after = fragmentViewportRect(start);
    QVERIFY2(after.left() > before.left(), qPrintable(QStringLiteral("%1 -> %2").arg(before.left()).arg(after.left())));
    QCOMPARE(after.size(), before.size());
    // The picture has moved already, and the overlay is given time to follow. The selection must
    // survive the move, as the next check shows.
    QTRY_COMPARE(overlay->imageRect(), after);
    QCOMPARE(m_window->editorArea().imageSelection().selectedPlacementId(), id);
    // The handles frame the new rectangle.
    QVERIFY(overlay->handleRect(ImageSelectionOverlay::NorthWest).contains(after.topLeft()));
    // Together with the check before it, this rules out a frame that merely covers both places.
    // The handle has left the old corner.
    QVERIFY(!overlay->handleRect(ImageSelectionOverlay::NorthWest).contains(before.topLeft()));
    QVERIFY(overlay->handleRect(ImageSelectionOverlay::SouthEast).contains(after.bottomRight()));
}

void TestInlineImages::replacedBytesShowTheNewPicture() {
    const QString sceneId = sceneWith(QString());
    const QString imageId = images().insertImage(m_manuscriptId, test::pngBytes(90, 30, Qt::red)).id;
    const QString id = placement(imageId, sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Flag ") + tokenFor(id) + QStringLiteral(" up</p>"));
    // Reads one pixel from the picture the document would draw. For 90 by 30 this is the point 45,
    // 7. A missing picture gives an invalid colour, which matches neither red nor blue.
    auto shownColour = [&] {
        const QImage picture =
            edit()->document()->resource(QTextDocument::ImageResource, QUrl(imageUrlFor(id))).value<QImage>();
        // Off the fixture's white stripe across the middle.
        return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 4);
    };
    openScene(sceneId, true);
    QCOMPARE(shownColour(), QColor(Qt::red));
    // Shown again from the kept picture.
    clickNode(m_chapterId);
    // Going to the chapter and back loads the scene again with unchanged bytes, so the picture
    // must come out the same on a second load.
    clickNode(sceneId);
    QCOMPARE(shownColour(), QColor(Qt::red));

    // The same image id with other bytes, as a received copy of the file may hold.
    const QByteArray blue = test::pngBytes(90, 30, Qt::blue);
    // Written past the image service, so nothing in the window is told of the change. The checksum
    // and byte count are replaced together with the data to keep the row consistent, and the image
    // id stays the same.
    m_db->execute(QStringLiteral("UPDATE images SET data = ?, sha256 = ?, byte_size = ? WHERE id = ?"),
                  {blue, QString::fromLatin1(QCryptographicHash::hash(blue, QCryptographicHash::Sha256).toHex()),
                   blue.size(), imageId});
    clickNode(m_chapterId);
    clickNode(sceneId);
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    // Anything kept from the first load and looked up by image or placement id alone would still
    // be red here.
    QCOMPARE(shownColour(), QColor(Qt::blue));
}

void TestInlineImages::aspectRatios_data() {
    QTest::addColumn<std::optional<qint64>>("width");
    QTest::addColumn<std::optional<qint64>>("height");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("ratio");
    // A full display size wins over the bytes, giving 300 to 150 and so 2.0, although the picture
    // itself is square.
    QTest::newRow("display size") << std::optional<qint64>(300) << std::optional<qint64>(150)
                                  << test::pngBytes(10, 10, Qt::red) << 2.0;
    QTest::newRow("natural size") << std::optional<qint64>() << std::optional<qint64>()
                                  << test::pngBytes(90, 30, Qt::red) << 3.0;
    // A single edge is not enough for a ratio, so the 300 is ignored and the picture's own 40 by
    // 80 gives 0.5.
    QTest::newRow("only one edge") << std::optional<qint64>(300) << std::optional<qint64>()
                                   << test::pngBytes(40, 80, Qt::red) << 0.5;
    // With neither a size nor a readable picture the ratio falls back to 1.0, so there is no
    // division by a missing height.
    QTest::newRow("bytes that do not load") << std::optional<qint64>() << std::optional<qint64>()
                                            << QByteArray("not a picture") << 1.0;
}

void TestInlineImages::aspectRatios() {
    QFETCH(std::optional<qint64>, width);
    QFETCH(std::optional<qint64>, height);
    QFETCH(QByteArray, bytes);
    QFETCH(double, ratio);
    // Both records are filled in memory and never stored, since the calculation needs nothing but
    // these fields. The local placement hides the helper of the same name.
    PlacementRecord placement;
    placement.displayWidthPx = width;
    placement.displayHeightPx = height;
    ImageRecord record;
    record.data = bytes;
    QCOMPARE(InlineImageSelection::aspectRatioFor(placement, record), ratio);
}

void TestInlineImages::backgroundsAreSetReplacedAndRemoved() {
    const QString sceneId = sceneWith(QString());
    const QString first = image(QStringLiteral("dawn.png"));
    const QString second = image(QStringLiteral("dusk.png"));
    // The second picture also stands in the text, because its context menu is used further down to
    // make it the background.
    const QString inlineId = placement(second, sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Sky ") + tokenFor(inlineId) + QStringLiteral("</p>"));
    openScene(sceneId, true);
    QVERIFY(!edit()->hasBackgroundImage());

    QList<int> offeredOpacity;
    QList<int> offeredRange;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *properties = qobject_cast<BackgroundPropertiesDialog *>(&dialog);
        if (!properties)
            return int(QDialog::Rejected);
        auto *slider = properties->findChild<QSlider *>();
        offeredOpacity << slider->value();
        offeredRange << slider->minimum() << slider->maximum();
        // The opened value is recorded first, so the list has one entry in the first dialog and
        // two in the second. That makes the answers 40 and then 70.
        slider->setValue(offeredOpacity.size() == 1 ? 40 : 70);
        return int(QDialog::Accepted);
    };
    NodeBackground &background = m_window->editorArea().background();
    background.setBackgroundRequested(first);
    // A node without a background is offered 20 percent. The slider counts in percent and the
    // record in fractions, so the answer 40 is stored as 0.4.
    QCOMPARE(offeredOpacity, QList<int>{20});
    QCOMPARE(offeredRange, (QList<int>{0, 100}));
    const std::optional<PlacementRecord> set = images().getBackgroundForNode(NodeRef{NodeType::SCENE, sceneId});
    QVERIFY(set);
    QCOMPARE(set->imageId, first);
    QCOMPARE(set->bgOpacity, std::optional<double>(0.4));
    QVERIFY(edit()->hasBackgroundImage());
    QCOMPARE(edit()->backgroundOpacity(), 0.4);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Background set."));

    // Replaced from the inline picture's menu: the old row goes, both pictures stay.
    std::unique_ptr<QMenu> menu = menuOnFragment(imageFragments(edit()->document()).first().first);
    QAction *apply = actionNamed(menu.get(), QStringLiteral("Apply as Background (current page)"));
    QVERIFY(apply && apply->isEnabled());
    apply->trigger();
    // The second dialog starts from the 40 of the background being replaced and not from 20 again.
    QCOMPARE(offeredOpacity, (QList<int>{20, 40}));
    const std::optional<PlacementRecord> replaced = images().getBackgroundForNode(NodeRef{NodeType::SCENE, sceneId});
    // Replacing makes a new placement and removes the old one, so an id kept from before is no
    // longer valid afterwards.
    QVERIFY(replaced && replaced->id != set->id);
    QCOMPARE(replaced->imageId, second);
    QVERIFY(!images().getPlacement(set->id));
    QVERIFY(images().getImage(first));
    QCOMPARE(edit()->backgroundOpacity(), 0.7);

    background.clearNodeBackgroundImage();
    QVERIFY(!images().getBackgroundForNode(NodeRef{NodeType::SCENE, sceneId}));
    QVERIFY(!edit()->hasBackgroundImage());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Background removed."));
    // Removing twice does no harm, and the second call reports that there was nothing to remove.
    background.clearNodeBackgroundImage();
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("No background image on this node."));
    QVERIFY(images().getImage(second));
}

void TestInlineImages::aCoverChapterLocksTheBackground() {
    sceneWith(QString());
    const QString coverId = m_window->services().structure->createSpecialChapter(QStringLiteral("front_cover"));
    // The chapter was created through the service, so the change is announced for the window to
    // know the chapter before it is clicked.
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    const QString imageId = image(QStringLiteral("cover.png"));
    // Stored values that the lock overrides.
    PlacementFields fields;
    fields.nodeId = coverId;
    fields.nodeType = QStringLiteral("chapter");
    fields.bgOpacity = 0.3;
    fields.bgFit = QStringLiteral("tile");
    images().createPlacement(m_manuscriptId, imageId, PLACEMENT_BACKGROUND, fields);
    clickNode(coverId);
    QVERIFY(edit()->hasBackgroundImage());
    // The record says 0.3 and tile, but a cover is shown at full opacity and fitted whole. The
    // lock thus applies on loading and not only in the dialog.
    QCOMPARE(edit()->backgroundOpacity(), 1.0);
    QCOMPARE(edit()->backgroundFit(), QStringLiteral("contain"));

    // Starts as false, so the test also fails when the dialog never opens.
    bool checked = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *properties = qobject_cast<BackgroundPropertiesDialog *>(&dialog);
        if (!properties)
            return int(QDialog::Rejected);
        auto *slider = properties->findChild<QSlider *>();
        auto *fit = properties->findChild<QComboBox *>();
        checked = slider->value() == 100 && !slider->isEnabled() && !fit->isEnabled() &&
                  properties->fit() == QStringLiteral("contain");
        return int(QDialog::Accepted);
    };
    m_window->editorArea().background().setBackgroundRequested(imageId);
    QVERIFY(checked);
    const std::optional<PlacementRecord> stored = images().getBackgroundForNode(NodeRef{NodeType::CHAPTER, coverId});
    // Accepting the dialog stores the locked values, so the record now agrees with what is shown.
    // The local stored hides the helper of that name.
    QCOMPARE(stored->bgOpacity, std::optional<double>(1.0));
    QCOMPARE(stored->bgFit, std::optional<QString>(QStringLiteral("contain")));
}

void TestInlineImages::theDefaultFontAppliesToEmptyAndListParagraphs_data() {
    // A QVariant keeps the difference between a whole number and a fraction, which is what the two
    // rows are about.
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<int>("points");
    QTest::newRow("whole number") << QVariant(14) << 14;
    QTest::newRow("fraction falls back to 11") << QVariant(11.5) << 11;
}

void TestInlineImages::theDefaultFontAppliesToEmptyAndListParagraphs() {
    QFETCH(QVariant, size);
    QFETCH(int, points);
    // Three paragraphs for three cases: text with a font of its own, an empty paragraph with no
    // characters to carry a font, and a list item.
    const QString sceneId = sceneWith(QStringLiteral(
        "<p><span style=\"font-family:'Courier New'; font-size:20pt;\">Kept</span></p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br /></p><ul><li>first</li></ul>"));
    SettingsService &settings = *m_window->services().settings;
    settings.setGlobal(QStringLiteral("default_font_family"), "DejaVu Serif");
    // The setting is written with the type of the row, because turning both into one type would
    // remove the difference under test.
    if (size.typeId() == QMetaType::Int)
        settings.setGlobal(QStringLiteral("default_font_size"), size.toInt());
    else
        settings.setGlobal(QStringLiteral("default_font_size"), size.toDouble());
    settings.setGlobal(QStringLiteral("default_text_color"), "#223344");
    // The settings have to be in place before the scene opens, since the defaults are applied to
    // the text as it loads.
    openScene(sceneId, false);
    QCOMPARE(m_window->titleEdit()->font().pointSize(), points);
    QCOMPARE(m_window->synopsisEdit()->font().pointSize(), points);
    QCOMPARE(m_window->titleEdit()->font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(edit()->currentCharFormat().foreground().color().name(), QStringLiteral("#223344"));

    QTextDocument *document = edit()->document();
    const QTextBlock kept = document->findBlockByNumber(0);
    const QTextBlock empty = document->findBlockByNumber(1);
    const QTextBlock item = document->findBlockByNumber(2);
    QVERIFY2(item.textList(), qPrintable(edit()->toHtml()));
    // The block's own character format is checked, as it decides the look where no character
    // stands, such as in the empty paragraph or for a list item's marker.
    for (const QTextBlock &block : {empty, item}) {
        QCOMPARE(block.charFormat().fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Serif")});
        QCOMPARE(block.charFormat().fontPointSize(), double(points));
    }
    QVERIFY(kept.charFormat().fontFamilies().toStringList() != QStringList{QStringLiteral("DejaVu Serif")});
    QTextCursor inKept(kept);
    // A cursor reports the format of the character before it, so it is set behind the first letter
    // to read the font the text brought along.
    inKept.setPosition(kept.position() + 1);
    QCOMPARE(inKept.charFormat().fontPointSize(), 20.0);
    // Loading writes nothing back.
    QVERIFY(!stored(sceneId).contains(QStringLiteral("DejaVu")));
}

void TestInlineImages::aSelectedPictureOverABackgroundIsDrawn() {
    QString prose;
    for (int i = 0; i < 6; ++i)
        prose += QStringLiteral("<p>The boats came in on the evening tide, one by one, their lamps low.</p>");
    const QString sceneId = sceneWith(QString());
    const QString id = placement(image(QStringLiteral("lighthouse.png"), 160, 100), sceneId);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, QStringLiteral("<p>The light ") + tokenFor(id) + QStringLiteral(" turned.</p>") + prose);
    PlacementFields fields;
    fields.nodeId = sceneId;
    fields.nodeType = QStringLiteral("scene");
    fields.bgOpacity = 0.5;
    fields.bgFit = QStringLiteral("cover");
    images().createPlacement(m_manuscriptId, images().insertImage(m_manuscriptId, test::pngBytes(64, 64, QColor(255, 200, 0))).id,
                             PLACEMENT_BACKGROUND, fields);
    // A fixed size keeps the layout, and with it the pixels compared below, independent of the
    // window's usual size.
    m_window->resize(1200, 800);
    openScene(sceneId, true);
    QVERIFY(edit()->hasBackgroundImage());
    const int start = imageFragments(edit()->document()).first().first;
    const QRect rect = fragmentViewportRect(start);
    // Taken before the click, so it serves as the picture without a frame. Nothing else may change
    // between the two grabs.
    const QImage plain = edit()->viewport()->grab().toImage();
    QTest::mouseClick(edit()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_window->editorArea().imageSelection().selectedPlacementId(), id);
    QApplication::processEvents();
    const QImage framed = edit()->viewport()->grab().toImage();

    // The background tints the empty part of the page; the frame draws
    // something around the picture that was not there before.
    const QColor page = plain.pixelColor(plain.width() - 5, plain.height() - 5);
    // The background is strong yellow at half opacity. Over white that gives about 255 red and 128
    // blue, well past the margin of 40, while a plain grey or white page would fail.
    QVERIFY2(page.red() > page.blue() + 40, qPrintable(page.name()));
    bool frameDrawn = false;
    // Rows just outside the picture and six pixels away are compared, because the frame and its
    // handles are drawn around the edge. Points outside the grab are skipped, and one changed
    // pixel is enough.
    const QRect ring = rect.adjusted(-6, -6, 6, 6);
    for (int x = ring.left(); x <= ring.right() && !frameDrawn; ++x)
        for (int y : {ring.top(), rect.top() - 1, rect.bottom() + 1, ring.bottom()})
            if (framed.rect().contains(x, y) && framed.pixel(x, y) != plain.pixel(x, y))
                frameDrawn = true;
    QVERIFY(frameDrawn);

    const QString dir = qEnvironmentVariable("LARKSPAN_SCREENSHOT_DIR");
    // The window is saved as a picture only when the directory is given in the environment. If it
    // is, a save that fails also fails the test.
    if (!dir.isEmpty())
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/inline-picture-selected.png")));
}

// The command picks the branch to run, the title tells which prompt to count, and the lead is the
// wording its message has to start with.
void TestInlineImages::aFailedWriteGivesTheStoresReason_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("lead");
    QTest::newRow("delete") << QStringLiteral("delete") << QStringLiteral("Delete Image")
                            << QStringLiteral("Failed to remove image from manuscript:\n");
    QTest::newRow("move") << QStringLiteral("move") << QStringLiteral("Move Image")
                          << QStringLiteral("Failed to move image:\n");
    QTest::newRow("insert") << QStringLiteral("insert") << QStringLiteral("Save failed") << QString();
}

void TestInlineImages::aFailedWriteGivesTheStoresReason() {
    QFETCH(QString, command);
    QFETCH(QString, title);
    QFETCH(QString, lead);
    const QString sceneId = sceneWith(QString());
    const QString imageId = image(QStringLiteral("anchor.png"));
    const QString id = placement(imageId, sceneId);
    const QString token = tokenFor(id);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>") + token + QStringLiteral("abcdef</p>"));
    openScene(sceneId, true);
    QCOMPARE(imageFragments(edit()->document()).size(), 1);
    // Read before the trigger exists and compared at the end, so a write that went through in part
    // would be noticed.
    const QString before = stored(sceneId);
    // The trigger makes SQLite refuse each update of a scene's content with a known text. It is
    // temporary, so it belongs to this connection and is not written into the manuscript. It must
    // come after the setup, which updates the same column.
    m_window->dbHandler().execute(QStringLiteral("CREATE TEMP TRIGGER refuse_scene BEFORE UPDATE OF content ON "
                                                 "main.scenes BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    m_prompts.clear();

    if (command == QLatin1String("delete")) {
        std::unique_ptr<QMenu> menu = menuOnFragment(0);
        QAction *remove = actionNamed(menu.get(), QStringLiteral("Delete"));
        QVERIFY(remove && remove->isEnabled());
        remove->trigger();
    } else if (command == QLatin1String("move")) {
        std::unique_ptr<QDrag> drag = m_window->editorArea().inlineImages().buildMoveDrag(id, 0);
        QVERIFY(drag);
        QTextCursor cursor(edit()->document());
        // Between c and d, as in the move test, so the drop is a real move that has to write the
        // scene.
        cursor.setPosition(4);
        const QPoint at = edit()->cursorRect(cursor).center() + QPoint(1, 0);
        QDragEnterEvent enter(at, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit()->viewport(), &enter);
        QDropEvent drop(QPointF(at), Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit()->viewport(), &drop);
    } else {
        QTextCursor cursor = edit()->textCursor();
        // Behind the picture, a and b, so the insertion would change the middle of the text and
        // not just extend it.
        cursor.setPosition(3);
        edit()->setTextCursor(cursor);
        QMimeData drop;
        drop.setData(INLINE_IMAGE_DRAG_MIME, imageId.toUtf8());
        edit()->insertFromMimeData(&drop);
    }

    // Exactly one message is wanted. A failed write that is reported by both the command and the
    // saving beneath it would count twice or bring another title last.
    QCOMPARE(prompted(QStringLiteral("critical"), title), 1);
    const QString text = m_prompts.asked().last().text;
    QVERIFY2(text.startsWith(lead) && text.contains(QStringLiteral("disk full")), qPrintable(text));
    // The store's own reason must reach the author, and the general wording must not be put around
    // it.
    QVERIFY2(!text.contains(QStringLiteral("could not be saved")), qPrintable(text));
    // Whatever the editor shows after the refusal, the stored scene is still the one from before
    // the command.
    QCOMPARE(stored(sceneId), before);
}

void TestInlineImages::focusModeShowsImageTokensAsProtectedText() {
    const QString sceneId = sceneWith(QString());
    const QString imageId = image(QStringLiteral("mast.png"));
    const QString first = placement(imageId, sceneId);
    const QString token = tokenFor(first);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Sails ") + token + QStringLiteral(" at dawn</p>"));
    openScene(sceneId, true);
    // Shows that the picture was really drawn before focus mode, so its absence below is the
    // effect of the mode.
    QCOMPARE(imageFragments(edit()->document()).size(), 1);

    QAction *focus = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Focus Mode"));
    QVERIFY(focus);
    focus->trigger();
    QTRY_VERIFY(focus->isChecked());
    // The token stands as its text, and no picture is drawn.
    QTRY_VERIFY(edit()->toPlainText().contains(token));
    QCOMPARE(imageFragments(edit()->document()).size(), 0);

    // An image inserted here is one more token as text, beside no picture.
    QTextCursor caret = edit()->textCursor();
    // The caret goes to the end, so the new token does not land inside the one that is already
    // there.
    caret.movePosition(QTextCursor::End);
    edit()->setTextCursor(caret);
    QMimeData drop;
    drop.setData(INLINE_IMAGE_DRAG_MIME, imageId.toUtf8());
    edit()->insertFromMimeData(&drop);
    const QList<PlacementRecord> placements = images().listPlacementsForNode(NodeRef{NodeType::SCENE, sceneId});
    // The same image is inserted again and still gets a placement of its own, so the two tokens
    // differ and can be tested one by one.
    QCOMPARE(placements.size(), 2);
    QString second;
    for (const PlacementRecord &record : placements)
        if (record.id != first)
            second = record.id;
    QTRY_VERIFY2(stored(sceneId).contains(tokenFor(second)), qPrintable(stored(sceneId)));
    QVERIFY(edit()->toPlainText().contains(tokenFor(second)));
    QCOMPARE(imageFragments(edit()->document()).size(), 0);

    // Neither token can be edited apart.
    const QString before = stored(sceneId);
    for (const QString &placed : {token, tokenFor(second)}) {
        const int at = int(edit()->toPlainText().indexOf(placed));
        QVERIFY(at >= 0);
        QTextCursor inside(edit()->document());
        // The index in the plain text serves as a document position, since both count the same
        // characters. Four further on lies inside the token's text and no longer at its edge,
        // where typing could be ordinary prose.
        inside.setPosition(at + 4);
        edit()->setTextCursor(inside);
        edit()->setFocus();
        QTest::keyClicks(edit(), QStringLiteral("x"));
        QTRY_VERIFY(edit()->toPlainText().contains(placed));
        // The key must change neither the token on screen nor the scene in the store. The
        // comparison is with the full markup, so a letter that slipped in next to the token would
        // show too.
        QCOMPARE(stored(sceneId), before);
    }

    // Leaving focus mode draws both pictures again.
    focus->trigger();
    // The picture inserted as text in focus mode is drawn now as well, so its token was complete
    // and its placement can be found.
    QTRY_COMPARE(imageFragments(edit()->document()).size(), 2);
}

// Supplies the main function with an application object. The generated file has to be included
// below it because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(TestInlineImages)
#include "tst_inlineimages.moc"
