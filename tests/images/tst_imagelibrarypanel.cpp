/*
 * Drives the image library page of a real window through simulated clicks, typing and menu
 * entries, then checks both what the grid shows and what the image service has stored. Before each
 * test, init builds a window with one manuscript, one chapter and one scene, and brings the page
 * to the front; cleanup takes it all down again. Pictures are made in memory and go in either
 * straight through the service or through the add dialog. Dialogs and questions are answered by
 * the fixture's prompt object, so an answer or handler has to be in place before the click that
 * needs it.
 */
#include "gui/images/addimagedialog.h"
#include "gui/images/imageiconcache.h"
#include "gui/images/imagelibrarylistwidget.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/images/imagepreviewoverlay.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "services/store/settingsservice.h"
#include "gui/common/windowconstants.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "utils/imagetokens.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

namespace {

// Encodes a plain picture in memory through a QBuffer that writes into the returned array. Tests
// that need several images vary the colour or the width so that the encoded bytes differ.
QByteArray png(int width, int height, Qt::GlobalColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A GIF of two frames: the looping extension marks it animated.
QByteArray animatedGif() {
    // The lengths are passed explicitly because some of these literals contain zero bytes, where a
    // constructor given only a pointer would stop.
    QByteArray gif("GIF89a", 6);
    gif += QByteArray("\x01\x00\x01\x00\x80\x00\x00", 7) + QByteArray("\x00\x00\x00\xff\xff\xff", 6);
    gif += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < 2; ++frame)
        gif += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    gif += ';';
    return gif;
}

} // namespace

// The Image Library page of the running window: the grid, its search, sorts
// and filters, keeping the selection across refreshes, adding from a file or
// the clipboard, editing, deleting, previewing, attaching and dragging out.
class TestImageLibraryPanel : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutAManuscriptTheGridIsEmptyAndAddWarns();
    void theGridSortsSearchesAndDecodesEachImageOnce();
    // Qt Test pairs this with filters() by the _data suffix and runs filters() once per row, with
    // init and cleanup around each run.
    void filters_data();
    void filters();
    void deletingKeepsTheNeighbourSelected();
    void aSearchThatHidesTheSelectionSelectsNothing();
    void addingFromAFileStoresOnlyTheFileName();
    void refusedFiles_data();
    void refusedFiles();
    void pastingFromTheClipboard();
    void editingAndPreviewingFromTheGrid();
    void theAttachSubmenuListsTheEntities();
    void storedTextIsShownAsTyped();
    void aThumbnailDragCarriesTheImageId();
    void insertInlineFollowsTheNode();

private:
    // Fetched through the window on each call, so no reference outlives the window that one test
    // used.
    ImageService &images() { return *m_window->services().images; }
    // Gives an empty string when no manuscript is open.
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    ImageLibraryPanel *panel() { return part<ImageLibraryPanel>(QStringLiteral("imageLibraryPanel")); }
    // Inserts through the service and not the dialog, so the panel has to be refreshed here before
    // the new row can be relied on. Empty keywords are stored as absent, not as an empty string.
    // The height is fixed at 30, so the default picture is 40 by 30, a size the preview test
    // depends on.
    QString addImage(const QString &name, Qt::GlobalColor colour, const QString &keywords = {}, int width = 40) {
        const QString id = images()
                               .insertImage(manuscriptId(), png(width, 30, colour), std::nullopt, name,
                                            keywords.isEmpty() ? std::nullopt : std::optional<QString>(keywords))
                               .id;
        panel()->refresh();
        return id;
    }
    // Collects the labels in row order, so comparing the list checks the sorting as well as the
    // contents.
    QStringList labels() {
        QStringList texts;
        for (int row = 0; row < panel()->grid()->count(); ++row)
            texts << panel()->grid()->item(row)->text();
        return texts;
    }
    // A list widget can have a current item that is not selected, so both are required. An empty
    // result means that no row is both current and selected.
    QString currentLabel() {
        QListWidgetItem *item = panel()->grid()->currentItem();
        return item && item->isSelected() ? item->text() : QString();
    }
    // Compares the raw action text, so doubled ampersands and the ellipsis character must be given
    // exactly. Returns null when nothing matches; callers that trigger the result at once rely on
    // the entry being there.
    QAction *entry(QMenu *menu, const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // The point is in viewport coordinates, which the context menu builder and the simulated mouse
    // events both take. The row must exist.
    QPoint centreOf(int row) { return panel()->grid()->visualItemRect(panel()->grid()->item(row)).center(); }
    // Runs the add dialog from "+" with this file chosen; the dialog's result.
    int addThroughDialog(const QString &path, const QString &name = {});

    // Both ids are set afresh by init, with the scene inside the chapter; tests use them to choose
    // which node is being edited.
    QString m_chapterId;
    QString m_sceneId;
};

// The order matters: the scene needs the chapter's id, and the page is opened once the manuscript
// is there. A failed check here makes Qt Test skip the test function itself.
void TestImageLibraryPanel::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    m_sceneId = m_window->services().structure->createScene(m_chapterId, QStringLiteral("Quay")).first();
    // The chapter and scene were created directly in the service, so the change is announced to
    // let the window pick them up before a test clicks on them.
    m_window->manuscript().session()->announceStructureChanged(manuscriptId());
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Image Library"))->trigger();
    QCOMPARE(part<QStackedWidget>(QStringLiteral("rightStack"))->currentWidget(), panel());
    QVERIFY(panel()->isVisible());
}

// Runs even when a check has ended the test early. The handler goes first because it may hold
// references to locals of the finished test, and the clipboard is emptied because it outlives the
// window.
void TestImageLibraryPanel::cleanup() {
    m_prompts.dialogHandler = {};
    QGuiApplication::clipboard()->clear();
    tearDownWindowFixture();
}

// Works by installing a handler that operates the dialog while the click on "+" is still being
// processed. The result starts at -1, which is neither Accepted (1) nor Rejected (0), so a dialog
// that never opened, or was of another type, can be told from one that refused.
int TestImageLibraryPanel::addThroughDialog(const QString &path, const QString &name) {
    int result = -1;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *add = qobject_cast<AddImageDialog *>(&dialog);
        if (!add)
            return int(QDialog::Rejected);
        // The path is queued first because the click on Browse uses it up straight away.
        m_prompts.queueAnswer(path);
        QTest::mouseClick(add->findChild<QPushButton *>(QStringLiteral("addImageBrowse")), Qt::LeftButton);
        // With no name given, the field keeps whatever the dialog itself put there.
        if (!name.isEmpty())
            add->findChild<QLineEdit *>(QStringLiteral("addImageName"))->setText(name);
        QTest::mouseClick(add->findChild<QPushButton *>(QStringLiteral("addImageSave")), Qt::LeftButton);
        // Read after the click on Save: a save that was refused leaves the dialog's result at
        // Rejected, which is what refusedFiles() looks for.
        result = add->result();
        return result;
    };
    QTest::mouseClick(panel()->findChild<QPushButton *>(QStringLiteral("imageLibraryAddButton")), Qt::LeftButton);
    // The handler refers to this function's locals and parameters, so it must be removed before
    // returning.
    m_prompts.dialogHandler = {};
    return result;
}

void TestImageLibraryPanel::withoutAManuscriptTheGridIsEmptyAndAddWarns() {
    addImage(QStringLiteral("Quay"), Qt::blue);
    QCOMPARE(panel()->grid()->count(), 1);
    // An empty id puts the panel alone into its state without a manuscript; the window still has
    // one open.
    panel()->setManuscript(QString());
    QCOMPARE(panel()->grid()->count(), 0);
    // Earlier prompts are dropped so that the single warning counted below can only come from this
    // click.
    m_prompts.clear();
    QTest::mouseClick(panel()->findChild<QPushButton *>(QStringLiteral("imageLibraryAddButton")), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("No manuscript"));
    QCOMPARE(m_prompts.asked().first().text, QStringLiteral("Open a manuscript before adding images."));
}

void TestImageLibraryPanel::theGridSortsSearchesAndDecodesEachImageOnce() {
    addImage(QStringLiteral("mill"), Qt::red, QStringLiteral("Beta"));
    // Short pauses keep the insertion times apart.
    QTest::qWait(2);
    addImage(QStringLiteral("Anchor"), Qt::green, QStringLiteral("gamma"));
    QTest::qWait(2);
    addImage(QStringLiteral("harbour"), Qt::blue, QStringLiteral("alpha"));
    auto *sort = part<QComboBox>(QStringLiteral("imageLibrarySort"));
    QCOMPARE(sort->count(), 3);
    QCOMPARE(labels(), (QStringList{"Anchor", "harbour", "mill"}));
    sort->setCurrentIndex(sort->findText(QStringLiteral("Keywords")));
    // The keywords are alpha, Beta and gamma for harbour, mill and Anchor, so this order shows
    // that case is ignored: a plain character comparison would put the capital B first and start
    // with mill. The name order above would come out the same either way.
    QCOMPARE(labels(), (QStringList{"harbour", "mill", "Anchor"}));
    sort->setCurrentIndex(sort->findText(QStringLiteral("Date added")));
    QCOMPARE(labels().size(), 3);
    sort->setCurrentIndex(0);
    QVERIFY(!panel()->grid()->item(0)->icon().isNull());
    QCOMPARE(panel()->grid()->iconSize(), QSize(96, 96));

    // Typing into the search reloads the grid, but only the first sight of
    // an image decodes it.
    const int decodes = panel()->iconCache().decodeCount();
    // Three refreshes and three changes of sort have rebuilt the grid by now, yet the count equals
    // the number of images, one decode for each.
    QCOMPARE(decodes, 3);
    auto *search = part<QLineEdit>(QStringLiteral("imageLibrarySearch"));
    QCOMPARE(search->placeholderText(), QStringLiteral("Search name, keywords, code"));
    search->setFocus();
    // "OU" can match no image code (they never hold O or U), only a name.
    QTest::keyClicks(search, QStringLiteral("OU"));
    // A loaded machine may deliver the reload a turn of the event loop later.
    QTRY_COMPARE(labels(), (QStringList{"harbour"}));
    search->clear();
    QTRY_COMPARE(labels().size(), 3);
    // Filtering two images out and bringing them back must be served from the cache, so the count
    // is still 3.
    QCOMPARE(panel()->iconCache().decodeCount(), decodes);
}

// The expected labels are in name order, the sort the panel starts with, and not in the order
// filters() inserts them. Only an inline placement counts as use in content here: the background
// image appears under "Not used in Content", yet it is absent from "Unused".
void TestImageLibraryPanel::filters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("all") << "All" << QStringList{"background", "entity", "inline", "research", "spare"};
    QTest::newRow("used") << "Used in Content" << QStringList{"inline"};
    QTest::newRow("current content") << "Used in current content" << QStringList{"inline"};
    QTest::newRow("not used") << "Not used in Content" << QStringList{"background", "entity", "research", "spare"};
    QTest::newRow("research") << "Used in Research" << QStringList{"research"};
    QTest::newRow("unused anywhere") << "Unused" << QStringList{"spare"};
}

// Sets up one image for each kind of use plus a spare, so each filter has something to keep or to
// leave out, then applies the filter of the current row.
void TestImageLibraryPanel::filters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    const QString inlineId = addImage(QStringLiteral("inline"), Qt::red);
    const QString backgroundId = addImage(QStringLiteral("background"), Qt::green);
    const QString entityImage = addImage(QStringLiteral("entity"), Qt::blue);
    const QString researchId = addImage(QStringLiteral("research"), Qt::yellow);
    addImage(QStringLiteral("spare"), Qt::gray);
    PlacementFields onScene;
    onScene.nodeType = QStringLiteral("scene");
    onScene.nodeId = m_sceneId;
    // The placement has to exist before the text is written, because the token in the text is
    // built from the placement's id.
    const PlacementRecord placed = images().createPlacement(manuscriptId(), inlineId, PLACEMENT_INLINE, onScene);
    m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"),
                  {QStringLiteral("<p>The quay ") + tokenFor(placed.id) + QStringLiteral("</p>"), m_sceneId});
    // This sits on the same scene as the inline image, so "Used in current content" has to tell
    // the two apart by kind and not just by node.
    images().createPlacement(manuscriptId(), backgroundId, PLACEMENT_BACKGROUND, onScene);
    const QString ada = m_window->services().entities->createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    images().attachImageToEntity(manuscriptId(), entityImage, ada);
    // Linking the picture to a research item is its only use, which keeps it out of both the
    // content filter and "Unused".
    m_db->execute(QStringLiteral("INSERT INTO research_items (id, manuscript_id, kind, title, image_id, created_at, "
                                 "updated_at) VALUES ('r1', ?, 'image', 'Harbour photo', ?, '', '')"),
                  {manuscriptId(), researchId});

    auto *box = part<QComboBox>(QStringLiteral("imageLibraryFilter"));
    QCOMPARE(box->count(), 6);
    // The selection is cleared before the filter is chosen, so the first check sees the filter
    // with no node to work on.
    if (filter == QLatin1String("Used in current content"))
        m_window->selection().clear();
    box->setCurrentIndex(box->findText(filter));
    QCOMPARE(box->currentText(), filter);
    if (filter == QLatin1String("Used in current content")) {
        // With no node being edited the scope is empty; opening the scene fills it.
        QCOMPARE(labels(), QStringList());
        clickNode(m_sceneId);
    }
    QCOMPARE(labels(), shown);
    if (filter == QLatin1String("Used in current content")) {
        // Moving to the chapter empties the grid again: a picture in a scene does not count for
        // the chapter that holds it. The panel has to follow the node by itself, as nothing
        // refreshes it here.
        clickNode(m_chapterId);
        QCOMPARE(labels(), QStringList());
    }
}

// Deletes from the middle, the end and the start of the list to pin down which row is selected
// afterwards. The widths run from 40 to 44, so the five pictures differ although they share a
// colour.
void TestImageLibraryPanel::deletingKeepsTheNeighbourSelected() {
    int width = 40;
    for (const char *name : {"a", "b", "c", "d", "e"})
        addImage(QString::fromLatin1(name), Qt::blue, {}, width++);
    // Queues the Yes before triggering, since the question is asked during the trigger. A failed
    // QVERIFY leaves only this lambda and not the whole test.
    auto deleteRow = [&](int row) {
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(row)));
        QAction *remove = entry(menu.get(), QStringLiteral("Delete"));
        QVERIFY(remove);
        remove->trigger();
    };
    QSignalSpy changed(panel(), &ImageLibraryPanel::libraryChanged);
    // Removing c from row 2 moves d up into that row, and d becomes the selection.
    deleteRow(2);
    QCOMPARE(labels(), (QStringList{"a", "b", "d", "e"}));
    QCOMPARE(currentLabel(), QStringLiteral("d"));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Delete image"));
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("Delete c?\n\nAll placements of this image in the manuscript will become broken-image "
                            "markers."));
    // The rows are now a, b, d, e, so row 3 is the last one. With nothing below it, the selection
    // falls back to the row above, d.
    deleteRow(3);
    QCOMPARE(currentLabel(), QStringLiteral("d"));
    // No keeps everything.
    m_prompts.queueAnswer(int(QMessageBox::No));
    std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(0)));
    entry(menu.get(), QStringLiteral("Delete"))->trigger();
    QCOMPARE(labels(), (QStringList{"a", "b", "d"}));
    // Each deletion moves the next image up to row 0, so three calls on the same row empty the
    // grid.
    deleteRow(0);
    deleteRow(0);
    deleteRow(0);
    QCOMPARE(labels(), QStringList());
    QVERIFY(!panel()->grid()->currentItem());
    // Five confirmed deletions give five signals; the one answered with No gives none.
    QCOMPARE(changed.count(), 5);
    QCOMPARE(images().listImages(manuscriptId()).size(), 0);
}

void TestImageLibraryPanel::aSearchThatHidesTheSelectionSelectsNothing() {
    addImage(QStringLiteral("harbour"), Qt::blue);
    const QString mill = addImage(QStringLiteral("mill"), Qt::red);
    QVERIFY(panel()->selectImageById(mill));
    // A refresh with the image still in the results must keep it selected, which sets up the
    // contrast with the search below.
    panel()->refresh();
    QCOMPARE(panel()->currentImageId(), mill);
    auto *search = part<QLineEdit>(QStringLiteral("imageLibrarySearch"));
    QTest::keyClicks(search, QStringLiteral("harb"));
    QCOMPARE(labels(), QStringList{"harbour"});
    // When mill drops out, the selection must not jump to harbour, or a later command could act on
    // an image the user never chose.
    QCOMPARE(currentLabel(), QString());
    search->clear();
    QCOMPARE(labels().size(), 2);
    // Showing the row again does not bring the lost selection back.
    QCOMPARE(currentLabel(), QString());
    // In name order harbour is row 0 and mill row 1. An empty id gives -1, and selecting an
    // unknown id returns false.
    QCOMPARE(panel()->rowOfImage(mill), 1);
    QCOMPARE(panel()->rowOfImage(QString()), -1);
    QVERIFY(!panel()->selectImageById(QStringLiteral("missing")));
}

void TestImageLibraryPanel::addingFromAFileStoresOnlyTheFileName() {
    QTemporaryDir folder;
    // The file lies in a named subfolder so that a stored path would show up in the comparison;
    // only the last part, "quay at dusk.png", may be kept.
    const QString path = folder.filePath(QStringLiteral("private-folder/quay at dusk.png"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png(64, 48, Qt::darkBlue));
    // Closing writes out buffered data, so the dialog reads the complete file.
    file.close();
    QSignalSpy changed(panel(), &ImageLibraryPanel::libraryChanged);
    QCOMPARE(addThroughDialog(path, QStringLiteral("Dusk")), int(QDialog::Accepted));
    const QList<ImageRecord> stored = images().listImages(manuscriptId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().originalName.value_or(QString()), QStringLiteral("quay at dusk.png"));
    QCOMPARE(stored.first().name.value_or(QString()), QStringLiteral("Dusk"));
    QCOMPARE(currentLabel(), QStringLiteral("Dusk"));
    QCOMPARE(changed.count(), 1);
    // The same bytes again give back the image already held, selected.
    panel()->grid()->setCurrentItem(nullptr);
    QCOMPARE(addThroughDialog(path, QStringLiteral("Other")), int(QDialog::Accepted));
    // The count stays at 1 and the label stays Dusk: the name typed the second time does not
    // replace the stored one.
    QCOMPARE(images().listImages(manuscriptId()).size(), 1);
    QCOMPARE(currentLabel(), QStringLiteral("Dusk"));
}

// A cap of 0 means that the setting is left alone. The last row appends 1100 * 1024 = 1,126,400
// bytes after the picture data, which puts the file above a cap of 1 MB however well the picture
// itself compresses.
void TestImageLibraryPanel::refusedFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("capMb");
    QTest::addColumn<QString>("title");
    QTest::newRow("animated") << animatedGif() << 0 << "Animated image";
    QTest::newRow("unknown format") << QByteArray("just some words") << 0 << "Unsupported format";
    QTest::newRow("too large") << png(1200, 900, Qt::red) + QByteArray(1100 * 1024, 'x') << 1 << "Image too large";
}

void TestImageLibraryPanel::refusedFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, capMb);
    QFETCH(QString, title);
    if (capMb > 0)
        m_window->services().settings->setManuscript(CAP_KEY_HARD, capMb);
    QTemporaryDir folder;
    // Each row is written under the same .png name, so a refusal has to come from the contents and
    // not from the extension.
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    m_prompts.clear();
    QCOMPARE(addThroughDialog(path), int(QDialog::Rejected));
    QList<QString> criticals;
    // Only prompts of the critical kind are collected, and the comparison then demands exactly one
    // with the right title.
    for (const auto &record : m_prompts.asked())
        if (record.kind == QLatin1String("critical"))
            criticals << record.title;
    QCOMPARE(criticals, QList<QString>{title});
    QCOMPARE(images().listImages(manuscriptId()).size(), 0);
}

// Presses Paste twice in one dialog, first with text on the clipboard and then with a picture, and
// saves the second. The handler copies what it sees into locals that are compared later, because
// QCOMPARE expands to a plain return and does not fit a lambda that returns an int.
void TestImageLibraryPanel::pastingFromTheClipboard() {
    QGuiApplication::clipboard()->setText(QStringLiteral("only words"));
    QString infoTitle;
    QString infoText;
    QString pastedSource;
    QString pasteTip;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *add = qobject_cast<AddImageDialog *>(&dialog);
        auto *paste = add->findChild<QPushButton *>(QStringLiteral("addImagePaste"));
        pasteTip = paste->toolTip();
        // Cleared right before the click, so that the first prompt recorded is the answer to
        // pasting text.
        m_prompts.clear();
        QTest::mouseClick(paste, Qt::LeftButton);
        if (!m_prompts.asked().isEmpty()) {
            infoTitle = m_prompts.asked().first().title;
            infoText = m_prompts.asked().first().text;
        }
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        // Setting an image replaces the text, so the same button now finds something to use.
        QGuiApplication::clipboard()->setImage(picture);
        QTest::mouseClick(paste, Qt::LeftButton);
        pastedSource = add->findChild<QLabel *>(QStringLiteral("addImageSource"))->text();
        QTest::mouseClick(add->findChild<QPushButton *>(QStringLiteral("addImageSave")), Qt::LeftButton);
        return add->result();
    };
    QTest::mouseClick(panel()->findChild<QPushButton *>(QStringLiteral("imageLibraryAddButton")), Qt::LeftButton);
    QCOMPARE(pasteTip, QStringLiteral("Use the image currently in the system clipboard."));
    QCOMPARE(infoTitle, QStringLiteral("Clipboard empty"));
    QCOMPARE(infoText, QStringLiteral("The clipboard does not contain image data."));
    QCOMPARE(pastedSource, QStringLiteral("<i>(pasted from clipboard)</i>"));
    const QList<ImageRecord> stored = images().listImages(manuscriptId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().mimeType, QStringLiteral("image/png"));
    QCOMPARE(stored.first().widthPx, 30);
    // A pasted picture has no file behind it, so the original name is absent and not an empty
    // string.
    QVERIFY(!stored.first().originalName);
}

void TestImageLibraryPanel::editingAndPreviewingFromTheGrid() {
    const QString id = addImage(QStringLiteral("harbour"), Qt::blue, QStringLiteral("sea"));
    // The menu compared below includes the two entries that act on the current node, so a scene is
    // opened first.
    clickNode(m_sceneId);
    QString codeLine;
    QStringList seen;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *edit = qobject_cast<AddImageDialog *>(&dialog);
        if (!edit)
            return int(QDialog::Rejected);
        codeLine = edit->findChild<QLabel *>(QStringLiteral("addImageCode"))->text();
        auto *name = edit->findChild<QLineEdit *>(QStringLiteral("addImageName"));
        auto *update = edit->findChild<QPushButton *>(QStringLiteral("addImageSave"));
        seen = QStringList{edit->windowTitle(), name->text(), update->text()};
        // The spaces around the name test trimming: "  Quay  " has to be stored as "Quay".
        name->setText(QStringLiteral("  Quay  "));
        edit->findChild<QLineEdit *>(QStringLiteral("addImageKeywords"))->clear();
        QTest::mouseClick(update, Qt::LeftButton);
        return edit->result();
    };
    std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(0)));
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{"Insert as Inline (at cursor)", "Set as Background (current node)",
                                 "Attach to Entity \u2192", "-", "Edit Name && Keywords\u2026", "Delete", "-",
                                 "Add Image\u2026"}));
    // The doubled ampersand is how a menu shows a literal one, since a single ampersand marks a
    // shortcut key. The window title needs no doubling, hence the different spelling in the next
    // check.
    entry(menu.get(), QStringLiteral("Edit Name && Keywords\u2026"))->trigger();
    QCOMPARE(seen, (QStringList{"Edit Name & Keywords", "harbour", "Update"}));
    const ImageRecord stored = *images().getImage(id);
    QCOMPARE(codeLine, QStringLiteral("Code: <b>") + stored.shortId + QStringLiteral("</b>"));
    QCOMPARE(stored.name.value_or(QString()), QStringLiteral("Quay"));
    QVERIFY(stored.keywords.value_or(QString()).isEmpty());
    QCOMPARE(labels(), QStringList{"Quay"});
    // Renaming rebuilds the label, but the edited image must remain the selected one.
    QCOMPARE(currentLabel(), QStringLiteral("Quay"));

    // Empty space offers only Add.
    std::unique_ptr<QMenu> empty(panel()->buildContextMenu(QPoint(panel()->grid()->viewport()->width() - 2,
                                                                  panel()->grid()->viewport()->height() - 2)));
    QCOMPARE(empty->actions().size(), 1);
    QCOMPARE(empty->actions().first()->text(), QStringLiteral("Add Image\u2026"));

    QString previewTitle;
    QSize previewSize;
    // Replaces the edit handler, so the dialog opened by the double click is recorded here and
    // closed with Rejected.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        previewTitle = dialog.windowTitle();
        if (auto *preview = qobject_cast<ImagePreviewOverlay *>(&dialog))
            previewSize = preview->pictureLabel()->pixmap().size();
        return int(QDialog::Rejected);
    };
    QTest::mouseClick(panel()->grid()->viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseDClick(panel()->grid()->viewport(), Qt::LeftButton, {}, centreOf(0));
    QCOMPARE(previewTitle, QStringLiteral("Quay"));
    // The picture was stored at 40 by 30, so a small image is previewed at its own size and not
    // enlarged.
    QCOMPARE(previewSize, QSize(40, 30));
}

void TestImageLibraryPanel::theAttachSubmenuListsTheEntities() {
    const QString id = addImage(QStringLiteral("harbour"), Qt::blue);
    EntityService &entities = *m_window->services().entities;
    auto attachMenu = [&]() -> std::unique_ptr<QMenu> {
        return std::unique_ptr<QMenu>(panel()->buildContextMenu(centreOf(0)));
    };
    auto submenuOf = [&](QMenu *menu) {
        return menu->findChild<QMenu *>(QStringLiteral("imageLibraryAttachMenu"));
    };
    entities.createEntity(EntityService::CONCEPT_TYPE, manuscriptId(), QStringLiteral("Tide"), QStringLiteral("tide"));
    {
        // The submenu belongs to the menu that contains it, so the pointer found here is valid
        // only while the outer menu lives. The block ends that life before a second menu is built.
        std::unique_ptr<QMenu> menu = attachMenu();
        QMenu *attach = submenuOf(menu.get());
        // The concept created above does not appear in this submenu, so a single disabled
        // placeholder stands in for the list.
        QCOMPARE(attach->actions().size(), 1);
        QCOMPARE(attach->actions().first()->text(), QStringLiteral("No entities yet"));
        QVERIFY(!attach->actions().first()->isEnabled());
    }
    const QString ada = entities.createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    entities.createCharacter(manuscriptId(), QStringLiteral("Bram & Co"), QStringLiteral("bram"));
    entities.createEntity(EntityService::LOCATION_TYPE, manuscriptId(), QStringLiteral("Quay"), QStringLiteral("quay"));
    // The menu is built again so that it takes in the entities created since the first one.
    std::unique_ptr<QMenu> menu = attachMenu();
    QMenu *attach = submenuOf(menu.get());
    QStringList kinds;
    for (QAction *action : attach->actions())
        kinds << action->text();
    QCOMPARE(kinds, (QStringList{"Characters", "Locations"}));
    QMenu *characters = attach->actions().first()->menu();
    QStringList names;
    for (QAction *action : characters->actions())
        names << action->text();
    // The ampersand in "Bram & Co" is doubled for the menu, or it would vanish and mark a
    // shortcut.
    QCOMPARE(names, (QStringList{"Ada", "Bram && Co"}));
    QSignalSpy changed(panel(), &ImageLibraryPanel::libraryChanged);
    // Attaching the same image to the same character twice is allowed and gives two placements,
    // each with its own change signal.
    characters->actions().first()->trigger();
    characters->actions().first()->trigger();
    const QList<PlacementRecord> placed = images().listPlacementsForEntity(ada);
    QCOMPARE(placed.size(), 2);
    QCOMPARE(placed.first().imageId, id);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(panel()->currentImageId(), id);
}

// Checks a name and keywords that look like markup: the grid label shows them as they are, while
// the tooltip and the delete question escape them because those texts carry markup of their own or
// may be read as such.
void TestImageLibraryPanel::storedTextIsShownAsTyped() {
    const QString id = images()
                           .insertImage(manuscriptId(), png(640, 480, Qt::red), std::nullopt,
                                        QStringLiteral("<b>Loud</b>"), QStringLiteral("<i>wave</i> & spray"))
                           .id;
    panel()->refresh();
    QListWidgetItem *item = panel()->grid()->item(0);
    QCOMPARE(item->text(), QStringLiteral("<b>Loud</b>"));
    const ImageRecord stored = *images().getImage(id);
    // The size is the byte count divided by 1024 with one decimal, so 1536 bytes would read 1.5
    // KB. Passing both values in one arg() call keeps a percent sign in the first from being taken
    // as a placeholder for the second.
    QCOMPARE(item->toolTip(),
             QStringLiteral("<b>&lt;b&gt;Loud&lt;/b&gt;</b><br>Code: <code>%1</code><br>&lt;i&gt;wave&lt;/i&gt; "
                            "&amp; spray<br>640\u00d7480 px \u2014 %2 KB")
                 .arg(stored.shortId, QString::number(stored.byteSize / 1024.0, 'f', 1)));
    // The delete question hands the name over escaped.
    m_prompts.queueAnswer(int(QMessageBox::No));
    std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(0)));
    entry(menu.get(), QStringLiteral("Delete"))->trigger();
    const QString question = m_prompts.asked().last().text;
    QVERIFY2(question.contains(QStringLiteral("Delete &lt;b&gt;Loud&lt;/b&gt;?")), qPrintable(question));
    QVERIFY(!question.contains(QStringLiteral("<b>Loud")));
}

void TestImageLibraryPanel::aThumbnailDragCarriesTheImageId() {
    const QString id = addImage(QStringLiteral("harbour"), Qt::blue);
    QList<QPair<QByteArray, QString>> drags;
    QSize pixmap;
    // Takes the place of running the drag, which would otherwise wait for a real drop. The data is
    // copied out before the drag object is deleted, as deleting it also frees its mime data.
    panel()->grid()->runDrag = [&](QDrag *drag) {
        drags.append({drag->mimeData()->data(INLINE_IMAGE_DRAG_MIME), drag->mimeData()->text()});
        pixmap = drag->pixmap().size();
        delete drag;
    };
    QWidget *viewport = panel()->grid()->viewport();
    const QPoint start = centreOf(0);
    const int distance = QApplication::startDragDistance();
    // Too short a move, and a right-button gesture, start nothing.
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The move event is built by hand to state the held button outright: a move has no button of
    // its own, so the pressed one goes in the separate buttons argument.
    QMouseEvent shortMove(QEvent::MouseMove, start + QPoint(distance - 1, 0), viewport->mapToGlobal(start),
                          Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &shortMove);
    // The release ends the gesture, so the next press starts from a clean state.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(distance - 1, 0));
    QTest::mousePress(viewport, Qt::RightButton, {}, start);
    // Three times the threshold is well past the limit, which leaves the right button as the only
    // reason for no drag.
    QMouseEvent rightMove(QEvent::MouseMove, start + QPoint(distance * 3, 0), viewport->mapToGlobal(start),
                          Qt::NoButton, Qt::RightButton, {});
    QCoreApplication::sendEvent(viewport, &rightMove);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, start);
    QCOMPARE(drags.size(), 0);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The limit is inclusive: if the start distance were 10, a move of 9 would do nothing and this
    // one of 10 would start the drag.
    QMouseEvent longMove(QEvent::MouseMove, start + QPoint(distance, 0), viewport->mapToGlobal(start), Qt::NoButton,
                         Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &longMove);
    QCOMPARE(drags.size(), 1);
    // The custom format carries the image id as UTF-8, while the plain text carries the name for
    // targets that only take text.
    QCOMPARE(drags.first().first, id.toUtf8());
    QCOMPARE(drags.first().second, QStringLiteral("harbour"));
    QVERIFY(!pixmap.isEmpty());
}

void TestImageLibraryPanel::insertInlineFollowsTheNode() {
    addImage(QStringLiteral("harbour"), Qt::blue);
    // Builds a fresh menu on each call, so the answer reflects the node selected at that moment;
    // both entries must be present.
    auto hasInsert = [&] {
        std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(0)));
        return entry(menu.get(), QStringLiteral("Insert as Inline (at cursor)")) != nullptr &&
               entry(menu.get(), QStringLiteral("Set as Background (current node)")) != nullptr;
    };
    // With no node selected there is nowhere to insert, so the panel must say no before the scene
    // is clicked and yes after it.
    m_window->selection().clear();
    QVERIFY(!panel()->allowsInlineImage());
    clickNode(m_sceneId);
    QVERIFY(panel()->allowsInlineImage());
    QVERIFY(hasInsert());
    QSignalSpy inserts(panel(), &ImageLibraryPanel::insertInlineRequested);
    QSignalSpy backgrounds(panel(), &ImageLibraryPanel::setBackgroundRequested);
    std::unique_ptr<QMenu> menu(panel()->buildContextMenu(centreOf(0)));
    entry(menu.get(), QStringLiteral("Insert as Inline (at cursor)"))->trigger();
    entry(menu.get(), QStringLiteral("Set as Background (current node)"))->trigger();
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(backgrounds.count(), 1);
    // The signal's first argument must be the id of the image that the menu was opened on, which
    // is also the panel's current image.
    QCOMPARE(inserts.first().first().toString(), panel()->currentImageId());
}

// The moc include after this is needed because the Q_OBJECT class is declared in a source file and
// not in a header.
LARKSPAN_TEST_MAIN(TestImageLibraryPanel)
#include "tst_imagelibrarypanel.moc"
