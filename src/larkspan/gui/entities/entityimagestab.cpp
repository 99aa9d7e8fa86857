/*
 * Shows the pictures placed on one entity and turns each gesture on the list into a call to the
 * image service. refresh() rebuilds the list from the stored placements and runs after a new
 * entity id, an attach and a detach; reordering and caption edits write the visible state back
 * without a rebuild. A successful change made here ends in imagesChanged(). Two flags, m_filling
 * and m_writingItem, keep changes made by the code from being taken for edits by the author.
 * Without a service or an entity the tab shows a hint in place of the list.
 */
#include "gui/entities/entityimagestab.h"

#include "gui/common/userprompts.h"
#include "gui/entities/entityimageslistwidget.h"
#include "gui/entities/imagepreviewdialog.h"
#include "services/images/imageservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Each item carries two ids: the placement, which ties a picture to this entity and is what
// captions, order and detaching work on, and the image itself, which the preview loads.
constexpr int PLACEMENT_ID_ROLE = Qt::UserRole;
constexpr int IMAGE_ID_ROLE = Qt::UserRole + 1;
constexpr int THUMB_SIZE_PX = 96;

// Picks the first name that is not empty: the image's name, then its short id, then the given last
// resort. An image that could not be read goes straight to the last resort.
QString fallbackLabel(const std::optional<ImageRecord> &image, const QString &last) {
    if (image && image->name && !image->name->isEmpty())
        return *image->name;
    if (image && !image->shortId.isEmpty())
        return image->shortId;
    return last;
}

} // namespace

EntityImagesTab::EntityImagesTab(ImageService *imageService, UserPrompts &prompts, const QString &manuscriptId,
                                 const std::optional<QString> &entityId, QWidget *parent)
    : QWidget(parent), m_imageService(imageService), m_prompts(prompts), m_manuscriptId(manuscriptId) {
    setObjectName(QStringLiteral("entityImagesTab"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->setSpacing(4);
    auto *hint = new QLabel(
        QStringLiteral("Reference images for the writer's eyes only -- never appear in prose and never exported."));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #666; font-style: italic;"));
    box->addWidget(hint);
    m_list = new EntityImagesListWidget;
    m_list->setObjectName(QStringLiteral("entityImagesList"));
    m_list->setFrameShape(QFrame::StyledPanel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(m_list, 1);
    m_emptyLabel = new QLabel;
    m_emptyLabel->setObjectName(QStringLiteral("entityImagesEmptyLabel"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: #888;"));
    m_emptyLabel->hide();
    box->addWidget(m_emptyLabel);

    connect(m_list, &EntityImagesListWidget::libraryImageDropped, this, &EntityImagesTab::attachImage);
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this, &EntityImagesTab::onRowsMoved);
    connect(m_list, &QListWidget::itemChanged, this, &EntityImagesTab::onItemChanged);
    // The list opens its editor on the edit key, not on a double click, which leaves the double
    // click free for the preview.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &EntityImagesTab::previewItem);
    connect(m_list, &QWidget::customContextMenuRequested, this, &EntityImagesTab::showContextMenu);
    // Runs last because refresh() needs both the list and the empty label.
    setEntityId(entityId);
}

void EntityImagesTab::setEntityId(const std::optional<QString> &entityId) {
    // An empty string is stored as no id, so the rest of the class has to test only whether the
    // optional holds a value.
    m_entityId = entityId && !entityId->isEmpty() ? entityId : std::nullopt;
    refresh();
}

// Worked out from the members on each call, so it cannot lag behind the list. A missing service
// counts as no entity.
EntityImagesTab::State EntityImagesTab::state() const {
    if (!m_entityId || !m_imageService)
        return State::NoEntity;
    return m_list->count() == 0 ? State::NoImages : State::Images;
}

// Rebuilds all items from the service. A failed listing is logged and leaves the list empty; a
// failed read of one picture costs just its name and thumbnail, and the row still appears with its
// ids, so it can be detached.
void EntityImagesTab::refresh() {
    m_filling = true;
    m_list->clear();
    if (m_imageService && m_entityId) {
        QList<PlacementRecord> placements;
        try {
            placements = m_imageService->listPlacementsForEntity(*m_entityId);
        } catch (const std::exception &error) {
            logError(QStringLiteral("Listing the entity's pictures"), error);
            placements.clear();
        }
        for (const PlacementRecord &placement : std::as_const(placements)) {
            std::optional<ImageRecord> image;
            try {
                image = m_imageService->getImage(placement.imageId);
            } catch (const std::exception &error) {
                logError(QStringLiteral("Reading one of the entity's pictures"), error);
                image.reset();
            }
            const QString caption = placement.caption.value_or(QString());
            // The caption wins over the image's name. With no caption, a picture named "Harbour"
            // shows "Harbour", and one that cannot be read shows "Untitled image".
            auto *item = new QListWidgetItem(caption.isEmpty() ? fallbackLabel(image, QStringLiteral("Untitled image"))
                                                               : caption);
            item->setData(PLACEMENT_ID_ROLE, placement.id);
            item->setData(IMAGE_ID_ROLE, placement.imageId);
            item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
            QPixmap pixmap;
            // Data that cannot be decoded leaves the item without an icon. A picture of 400 by 200
            // is scaled to 96 by 48, as the longer side sets the factor.
            if (image && !image->data.isEmpty() && pixmap.loadFromData(image->data))
                item->setIcon(QIcon(pixmap.scaled(THUMB_SIZE_PX, THUMB_SIZE_PX, Qt::KeepAspectRatio,
                                                  Qt::SmoothTransformation)));
            m_list->addItem(item);
        }
    }
    m_filling = false;
    updateEmptyState();
}

// Chooses between two hints. Without an entity or service the list is hidden altogether; with them
// it stays visible even when empty, because it is the place to drop a picture on.
void EntityImagesTab::updateEmptyState() {
    const bool noEntity = !m_entityId || !m_imageService;
    m_list->setVisible(!noEntity);
    if (noEntity)
        m_emptyLabel->setText(QStringLiteral("Save this entity first, then attach reference images here."));
    else
        m_emptyLabel->setText(QStringLiteral("No images attached.\n\nDrag a thumbnail from the Image Library on the "
                                             "right to attach it."));
    m_emptyLabel->setVisible(noEntity || m_list->count() == 0);
}

// Does nothing unless there is a service, a manuscript, an entity and an id that is more than
// blanks. After a failed attach the author is told and the list stays as it was.
void EntityImagesTab::attachImage(const QString &imageId) {
    if (!m_imageService || m_manuscriptId.isEmpty() || !m_entityId || imageId.trimmed().isEmpty())
        return;
    try {
        m_imageService->attachImageToEntity(m_manuscriptId, imageId.trimmed(), *m_entityId);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Attach failed"), errorText(error));
        return;
    }
    refresh();
    emit imagesChanged();
}

// Runs after the model has moved the rows, so reading from top to bottom gives the new order. The
// complete list of placement ids is sent, not the single move.
void EntityImagesTab::onRowsMoved() {
    if (m_filling || !m_imageService || !m_entityId)
        return;
    QStringList ids;
    for (int row = 0; row < m_list->count(); ++row) {
        const QString id = m_list->item(row)->data(PLACEMENT_ID_ROLE).toString();
        if (!id.isEmpty())
            ids << id;
    }
    if (ids.isEmpty())
        return;
    try {
        m_imageService->setEntityPlacementOrder(*m_entityId, ids);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Reorder failed"), errorText(error));
        return;
    }
    emit imagesChanged();
}

// Writes an edited text back as the placement's caption. itemChanged also reports changes of data
// and icon, including those made below, so both flags are tested first.
void EntityImagesTab::onItemChanged(QListWidgetItem *item) {
    if (m_filling || m_writingItem || !m_imageService || !item)
        return;
    const QString placementId = item->data(PLACEMENT_ID_ROLE).toString();
    if (placementId.isEmpty())
        return;
    const QString caption = item->text().trimmed();
    PlacementRecord updated;
    try {
        // An emptied caption clears the stored one, so the picture shows
        // its library name again.
        PlacementDisplayUpdate update;
        update.caption = caption;
        updated = m_imageService->updatePlacementDisplay(placementId, update);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Caption edit failed"), errorText(error));
        return;
    }
    // setData() and setText() below raise itemChanged again; without the flag, the fallback name
    // written in place of an emptied caption would be stored as a caption.
    m_writingItem = true;
    item->setData(PLACEMENT_ID_ROLE, updated.id);
    item->setData(IMAGE_ID_ROLE, updated.imageId);
    if (caption.isEmpty()) {
        std::optional<ImageRecord> image;
        try {
            image = m_imageService->getImage(updated.imageId);
        } catch (const std::exception &error) {
            logError(QStringLiteral("Reading the entity's picture"), error);
            image.reset();
        }
        item->setText(fallbackLabel(image, QStringLiteral("Untitled image")));
    } else if (item->text() != caption) {
        item->setText(caption);
    }
    m_writingItem = false;
    emit imagesChanged();
}

// Loads the image again by its id, since the item holds only the scaled thumbnail. Without data no
// dialog opens.
void EntityImagesTab::previewItem(QListWidgetItem *item) {
    if (!item || !m_imageService)
        return;
    std::optional<ImageRecord> image;
    try {
        image = m_imageService->getImage(item->data(IMAGE_ID_ROLE).toString());
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entity's picture"), error);
        image.reset();
    }
    if (!image || image->data.isEmpty())
        return;
    const QString caption = item->data(PLACEMENT_ID_ROLE).isValid() ? item->text().trimmed() : QString();
    ImagePreviewDialog preview(image->data, caption.isEmpty() ? fallbackLabel(image, QStringLiteral("Image")) : caption,
                               this);
    m_prompts.execDialog(preview);
}

void EntityImagesTab::detachItem(QListWidgetItem *item) {
    if (!item || !m_imageService)
        return;
    const QString placementId = item->data(PLACEMENT_ID_ROLE).toString();
    if (placementId.isEmpty())
        return;
    // No is the default button, so pressing Enter detaches nothing.
    if (m_prompts.question(this, QStringLiteral("Detach image"),
                           QStringLiteral("Detach this image from the entity?\n\nThe image stays in the library and "
                                          "any other entities or manuscript uses are unaffected."),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m_imageService->deletePlacement(placementId);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Detach failed"), errorText(error));
        return;
    }
    // Deletes the list's items, the one passed in included, so the item must not be used after
    // this line.
    refresh();
    emit imagesChanged();
}

// The position is in viewport coordinates, as itemAt() expects, and is mapped to the screen for
// the menu.
void EntityImagesTab::showContextMenu(const QPoint &position) {
    QListWidgetItem *item = m_list->itemAt(position);
    if (!item)
        return;
    QMenu menu(this);
    QAction *preview = menu.addAction(QStringLiteral("Open Preview"));
    QAction *caption = menu.addAction(QStringLiteral("Edit Caption..."));
    menu.addSeparator();
    QAction *detach = menu.addAction(QStringLiteral("Detach"));
    // Returns null when the menu is dismissed, which matches none of the three actions.
    QAction *chosen = menu.exec(m_list->viewport()->mapToGlobal(position));
    if (chosen == preview)
        previewItem(item);
    else if (chosen == caption)
        m_list->editItem(item);
    else if (chosen == detach)
        detachItem(item);
}

} // namespace larkspan
