/*
 * Drives picture attachment from a simulated drop to the stored placement and back to the list.
 * Each test puts small PNG files in the library, sends drag events to the list's viewport, then
 * compares what the list shows with what the image service has stored. Signal spies count
 * imagesChanged, so a change that is announced twice or not at all is noticed. The init function
 * prepares a character and opens its manager on the Images tab, and the tests reach both through
 * the shared member pointers.
 */
#include "entitywindow.h"
#include "gui/entities/entityimageslistwidget.h"
#include "gui/entities/entityimagestab.h"
#include "gui/entities/entitymanagementdialog.h"
#include "gui/entities/imagepreviewdialog.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "support/windowfixture.h"

#include <QBuffer>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using namespace larkspan;

// The Images tab of the character manager in the running window: library
// pictures dropped on it attach, dragging reorders, captions are edited in
// place, pictures are detached and previewed, and the tab's three states.
class TestEntityImagesTab : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void theTabShowsItsThreeStates();
    void droppingLibraryPicturesAttachesThemInOrder();
    void whiteSpaceAndOtherDropsAttachNothing();
    void movingAPictureStoresTheNewOrder();
    void aCaptionEditIsStoredOnce();
    void detachingAsksAndLeavesTheLibraryAlone();
    void previewShowsThePictureTitledByItsCaption();

private:
    ImageService &images() { return *m_window->services().images; }
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    // Adds a solid 24 by 16 picture to the library and returns its id without attaching it to
    // anything. The name matters later, as the list shows it when a placement has no caption, and
    // the preview test relies on the size.
    QString libraryImage(const QString &name, Qt::GlobalColor colour) {
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(colour);
        QByteArray bytes;
        // The buffer writes straight into bytes, so the array holds the finished PNG once save
        // returns.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return images().insertImage(manuscriptId(), bytes, name + QStringLiteral(".png"), name).id;
    }
    // Imitates a drag from outside by sending an enter event and then a drop, both carrying the
    // same data. Delivery is synchronous, so the tab has reacted by the time this returns.
    void drop(const QByteArray &format, const QByteArray &payload) {
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(format), payload);
        QWidget *viewport = m_tab->list()->viewport();
        // Centred and 4 pixels above the bottom edge: a viewport of 200 by 100 gives the point
        // (100, 96).
        const QPointF at(viewport->width() / 2.0, viewport->height() - 4.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enter);
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &dropped);
        // The events do not take ownership of the data, so it is freed here, after both have been
        // handled.
        delete mime;
    }
    // Reads the service and not the widget, so a list that redraws without saving shows up as a
    // difference. A picture attached twice appears twice.
    QStringList storedImageOrder() {
        QStringList ids;
        for (const PlacementRecord &placement : images().listPlacementsForEntity(m_characterId))
            ids << placement.imageId;
        return ids;
    }
    QStringList itemTexts() {
        QStringList texts;
        for (int i = 0; i < m_tab->list()->count(); ++i)
            texts << m_tab->list()->item(i)->text();
        return texts;
    }

    QString m_characterId;
    // Both pointers are set in init, reset in cleanup, and usable only while the dialog exists.
    EntityManagementDialog *m_dialog = nullptr;
    EntityImagesTab *m_tab = nullptr;
};

void TestEntityImagesTab::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // Created before the dialog opens, because the tests drop pictures at once without choosing a
    // character first.
    m_characterId = m_window->services().entities->createCharacter(manuscriptId(), QStringLiteral("Ada"),
                                                                   QStringLiteral("ada"));
    m_dialog = test::openShownDialog<EntityManagementDialog>(*m_window, m_prompts,
                                                             QStringLiteral("Entity>Manage Characters"));
    QVERIFY(m_dialog);
    m_tab = m_dialog->imagesTab();
    QVERIFY(m_tab);
    // A widget on a tab page that is not current reports itself as not visible, so the visibility
    // checks need this tab in front.
    m_dialog->findChild<QTabWidget *>(QStringLiteral("tabs"))->setCurrentWidget(m_tab);
}

void TestEntityImagesTab::cleanup() {
    m_prompts.shownDialogHandler = {};
    // The pointers are dropped before the window is torn down, so none is left dangling between
    // tests.
    m_dialog = nullptr;
    m_tab = nullptr;
    tearDownWindowFixture();
}

// Goes through the states in turn: no images, then images after a drop, then no entity once a new
// character is begun.
void TestEntityImagesTab::theTabShowsItsThreeStates() {
    auto *empty = m_tab->findChild<QLabel *>(QStringLiteral("entityImagesEmptyLabel"));
    QCOMPARE(m_tab->state(), EntityImagesTab::State::NoImages);
    // The list stays visible while empty because it is the target for the first drop; the hint is
    // shown along with it.
    QVERIFY(m_tab->list()->isVisible());
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No images attached.\n\nDrag a thumbnail from the Image Library on the "
                                           "right to attach it."));
    drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), libraryImage("harbour", Qt::blue).toUtf8());
    QCOMPARE(m_tab->state(), EntityImagesTab::State::Images);
    QVERIFY(!empty->isVisible());
    // A new, unsaved character.
    QTest::mouseClick(test::field<QPushButton>(m_dialog, "newButton"), Qt::LeftButton);
    // With no saved entity there is nothing to attach to, so the list is hidden and the same label
    // carries another text.
    QCOMPARE(m_tab->state(), EntityImagesTab::State::NoEntity);
    QVERIFY(!m_tab->list()->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("Save this entity first, then attach reference images here."));
}

void TestEntityImagesTab::droppingLibraryPicturesAttachesThemInOrder() {
    // The spy starts after init, so it counts only the signals from the drops below.
    QSignalSpy changed(m_tab, &EntityImagesTab::imagesChanged);
    const QString harbour = libraryImage("harbour", Qt::blue);
    const QString mill = libraryImage("mill", Qt::red);
    for (const QString &id : {harbour, mill, harbour})
        drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), (QStringLiteral("  ") + id + "\n").toUtf8());
    // Three drops give three signals and three placements. The spaces and newline around each id
    // are ignored, and the second harbour is a placement of its own, not a duplicate to be
    // skipped.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(storedImageOrder(), (QStringList{harbour, mill, harbour}));
    QCOMPARE(itemTexts(), (QStringList{"harbour", "mill", "harbour"}));
    QCOMPARE(m_tab->list()->item(0)->icon().availableSizes().isEmpty(), false);
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind != QLatin1String("critical"), qPrintable(record.text));
}

void TestEntityImagesTab::whiteSpaceAndOtherDropsAttachNothing() {
    QSignalSpy changed(m_tab, &EntityImagesTab::imagesChanged);
    // The format is right but nothing remains once the blanks are trimmed, so no attachment is
    // tried.
    drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), "  \n ");
    // The id is a real one here, so it is the format alone that makes the tab ignore the drop.
    drop("text/plain", libraryImage("harbour", Qt::blue).toUtf8());
    QCOMPARE(changed.count(), 0);
    QVERIFY(storedImageOrder().isEmpty());
    // An image that is not in the library is refused with the store's sentence.
    drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), "no-such-image");
    // Unlike the two drops above, this one has the right format and a non-empty id, so its failure
    // is reported to the user.
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("critical"));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Attach failed"));
    QVERIFY(storedImageOrder().isEmpty());
}

void TestEntityImagesTab::movingAPictureStoresTheNewOrder() {
    const QStringList ids = {libraryImage("a", Qt::blue), libraryImage("b", Qt::red), libraryImage("c", Qt::green)};
    for (const QString &id : ids)
        drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), id.toUtf8());
    // Created after the three drops, so the count below belongs to the move alone.
    QSignalSpy changed(m_tab, &EntityImagesTab::imagesChanged);
    // What an internal drag does to the list's model.
    QVERIFY(m_tab->list()->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    QCOMPARE(changed.count(), 1);
    // Moving row 2 to the front turns a, b, c into c, a, b, and the store must hold the same
    // order.
    QCOMPARE(itemTexts(), (QStringList{"c", "a", "b"}));
    QCOMPARE(storedImageOrder(), (QStringList{ids[2], ids[0], ids[1]}));
    QList<qint64> orders;
    for (const PlacementRecord &placement : images().listPlacementsForEntity(m_characterId))
        orders << placement.sortOrder.value_or(-1);
    // The stored positions are renumbered from 0 without gaps. A missing position is read as -1
    // and fails the comparison.
    QCOMPARE(orders, (QList<qint64>{0, 1, 2}));
}

void TestEntityImagesTab::aCaptionEditIsStoredOnce() {
    drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), libraryImage("harbour", Qt::blue).toUtf8());
    QSignalSpy changed(m_tab, &EntityImagesTab::imagesChanged);
    // Setting the item's text stands in for finishing an edit in place. The trimmed caption also
    // has to appear in the item, and that correction must not count as a second edit, hence one
    // signal.
    m_tab->list()->item(0)->setText(QStringLiteral("  At the quay  "));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(images().listPlacementsForEntity(m_characterId).first().caption, std::optional<QString>("At the quay"));
    QCOMPARE(itemTexts(), QStringList{"At the quay"});
    // Emptied, the stored caption goes and the library name shows again.
    m_tab->list()->item(0)->setText(QString());
    QCOMPARE(changed.count(), 2);
    // Accepts a caption that is absent as well as one stored as empty.
    QCOMPARE(images().listPlacementsForEntity(m_characterId).first().caption.value_or(QString()), QString());
    QCOMPARE(itemTexts(), QStringList{"harbour"});
    // Rebuilding the list must give the same text, so the library name comes from the stored state
    // and not just from the edit.
    m_tab->refresh();
    QCOMPARE(itemTexts(), QStringList{"harbour"});
}

void TestEntityImagesTab::detachingAsksAndLeavesTheLibraryAlone() {
    const QString harbour = libraryImage("harbour", Qt::blue);
    const QString mill = libraryImage("mill", Qt::red);
    for (const QString &id : {harbour, mill})
        drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), id.toUtf8());
    m_tab->detachItem(m_tab->list()->item(0)); // unanswered: No
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Detach image"));
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("Detach this image from the entity?\n\nThe image stays in the library and any other "
                            "entities or manuscript uses are unaffected."));
    // The refused question leaves both placements in place.
    QCOMPARE(storedImageOrder().size(), 2);
    // The answer has to be queued before the call, since detachItem asks its question while it
    // runs.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    m_tab->detachItem(m_tab->list()->item(0));
    QCOMPARE(storedImageOrder(), QStringList{mill});
    QCOMPARE(itemTexts(), QStringList{"mill"});
    // Only the placement is gone: the library still finds the picture by its id.
    QVERIFY(images().getImage(harbour));
}

void TestEntityImagesTab::previewShowsThePictureTitledByItsCaption() {
    drop(EntityImagesListWidget::LIBRARY_IMAGE_MIME.toLatin1(), libraryImage("harbour", Qt::blue).toUtf8());
    m_tab->list()->item(0)->setText(QStringLiteral("Quay at dawn"));
    // Starts as an invalid size, so the final comparison fails if the handler never meets a
    // preview dialog.
    QSize shownSize;
    // Answers the dialog in place of a user. The size is copied out while the dialog is open, so
    // nothing has to be read from it afterwards.
    m_prompts.dialogHandler = [&shownSize](QDialog &dialog) {
        if (auto *preview = qobject_cast<ImagePreviewDialog *>(&dialog))
            shownSize = preview->findChild<QLabel *>(QStringLiteral("previewPicture"))->pixmap().size();
        return int(QDialog::Accepted);
    };
    m_tab->previewItem(m_tab->list()->item(0));
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("dialog"));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Quay at dawn"));
    // Equals the size drawn by libraryImage, so a picture this small is shown unscaled.
    QCOMPARE(shownSize, QSize(24, 16));
}

LARKSPAN_TEST_MAIN(TestEntityImagesTab)
#include "tst_entityimagestab.moc"
