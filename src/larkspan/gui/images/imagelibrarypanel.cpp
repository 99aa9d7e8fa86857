/*
 * Shows a manuscript's images as a searchable, sortable grid and offers the actions on them.
 * Nearly everything passes through refresh(), which empties the grid, asks the image service for
 * the matching records, refills the grid and restores the selection. Adding, editing, deleting and
 * attaching each call the service or a dialog first, then refresh and emit libraryChanged, so a
 * cancelled or failed action announces nothing. Grid items carry copies of their records, and menu
 * actions capture ids or records by value, so they do not depend on items that a refresh destroys.
 */
#include "gui/images/imagelibrarypanel.h"

#include "gui/common/themeservice.h"
#include "gui/images/addimagedialog.h"
#include "gui/images/imageiconcache.h"
#include "gui/images/imagelibrarylistwidget.h"
#include "gui/images/imagepreviewoverlay.h"
#include "gui/images/imageprompts.h"
#include "services/entities/entityservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// One entry of a combo box or menu: the text the author reads and the value passed to a service.
struct Choice {
    const char *label;
    const char *value;
};

constexpr Choice SORT_CHOICES[] = {{"Name", "name"}, {"Keywords", "keywords"}, {"Date added", "date_added"}};
// The values go to listImages() as they stand. The value content_scope is also compared by name in
// setContentScope() and refresh(), so it must be changed in all three places together.
constexpr Choice FILTER_CHOICES[] = {{"All", "all"},
                                     {"Used in Content", "used"},
                                     {"Used in current content", "content_scope"},
                                     {"Not used in Content", "unused"},
                                     {"Used in Research", "used_in_research"},
                                     {"Unused", "unused_anywhere"}};
constexpr Choice ATTACH_ENTITY_TYPES[] = {{"Characters", "character"},
                                          {"Locations", "location"},
                                          {"Items", "item"},
                                          {"Organisations", "organisation"}};

// The name wins if it is not empty, then the short id, then the caller's fallback, so an image
// always has something to be called by.
QString labelOf(const ImageRecord &image, const QString &fallback) {
    if (image.name && !image.name->isEmpty())
        return *image.name;
    return image.shortId.isEmpty() ? fallback : image.shortId;
}

// Names, codes and keywords come from the manuscript file, which may have
// been received from someone else: escaped before they join the rich tip.
QString toolTipOf(const ImageRecord &image) {
    QStringList parts;
    if (image.name && !image.name->isEmpty())
        parts << QStringLiteral("<b>") + image.name->toHtmlEscaped() + QStringLiteral("</b>");
    parts << QStringLiteral("Code: <code>") + image.shortId.toHtmlEscaped() + QStringLiteral("</code>");
    if (image.keywords && !image.keywords->isEmpty())
        parts << image.keywords->toHtmlEscaped();
    // The size is in units of 1024 bytes with one decimal, so 1536 bytes reads as 1.5 KB.
    parts << QStringLiteral("%1\u00d7%2 px \u2014 %3 KB")
                 .arg(image.widthPx)
                 .arg(image.heightPx)
                 .arg(QString::number(double(image.byteSize) / 1024.0, 'f', 1));
    return parts.join(QStringLiteral("<br>"));
}

} // namespace

// The image service may be null; the panel then stays empty and addImage() answers with a warning.
// Nothing is listed until a manuscript is set.
ImageLibraryPanel::ImageLibraryPanel(ImageService *imageService, QWidget *parent, UserPrompts *prompts)
    : QWidget(parent), m_prompts(imagePromptsOr(prompts)), m_images(imageService),
      m_icons(std::make_unique<ImageIconCache>(THUMB_SIZE_PX)) {
    setObjectName(QStringLiteral("imageLibraryPanel"));
    setMinimumWidth(220);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("imageLibraryHeader"));
    header->setFixedHeight(28);
    header->setStyleSheet(panelHeaderStylesheet());
    auto *headerBox = new QHBoxLayout(header);
    headerBox->setContentsMargins(6, 0, 6, 0);
    auto *title = new QLabel(QStringLiteral("<b>Image Library</b>"));
    title->setTextFormat(Qt::RichText);
    title->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    headerBox->addWidget(title);
    headerBox->addStretch(1);
    m_addButton = new QPushButton(QStringLiteral("+"));
    m_addButton->setObjectName(QStringLiteral("imageLibraryAddButton"));
    m_addButton->setFixedWidth(28);
    m_addButton->setToolTip(QStringLiteral("Add image to library"));
    connect(m_addButton, &QPushButton::clicked, this, &ImageLibraryPanel::addImage);
    headerBox->addWidget(m_addButton);
    box->addWidget(header);

    auto *controls = new QWidget;
    auto *controlsBox = new QVBoxLayout(controls);
    controlsBox->setContentsMargins(6, 4, 6, 4);
    controlsBox->setSpacing(3);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("imageLibrarySearch"));
    m_search->setPlaceholderText(QStringLiteral("Search name, keywords, code"));
    m_search->setClearButtonEnabled(true);
    controlsBox->addWidget(m_search);
    // Fills the box with the labels as text and the values as item data, which refresh() reads
    // back.
    auto row = [&](const QString &label, QComboBox *combo, const auto &choices) {
        auto *line = new QHBoxLayout;
        line->addWidget(new QLabel(label));
        for (const Choice &choice : choices)
            combo->addItem(QString::fromUtf8(choice.label), QString::fromUtf8(choice.value));
        line->addWidget(combo, 1);
        controlsBox->addLayout(line);
    };
    m_sortBox = new QComboBox;
    m_sortBox->setObjectName(QStringLiteral("imageLibrarySort"));
    row(QStringLiteral("Sort:"), m_sortBox, SORT_CHOICES);
    m_filterBox = new QComboBox;
    m_filterBox->setObjectName(QStringLiteral("imageLibraryFilter"));
    row(QStringLiteral("Show:"), m_filterBox, FILTER_CHOICES);
    box->addWidget(controls);

    m_grid = new ImageLibraryListWidget;
    m_grid->setObjectName(QStringLiteral("imageLibraryGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setIconSize(QSize(THUMB_SIZE_PX, THUMB_SIZE_PX));
    // The cells are larger than the icons to leave room for the wrapped label underneath.
    m_grid->setGridSize(QSize(THUMB_SIZE_PX + 24, THUMB_SIZE_PX + 40));
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setWordWrap(true);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, &ImageLibraryPanel::showContextMenu);
    connect(m_grid, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { previewImage(ImageLibraryListWidget::recordOf(item)); });
    box->addWidget(m_grid, 1);

    // Changes of search, sort or filter keep the current image only while it
    // is still listed.
    auto reload = [this] { refresh(); };
    // Connected only after the boxes are filled and the grid exists. Adding the first item to an
    // empty box changes its current index, which would otherwise call refresh() before there is a
    // grid.
    connect(m_search, &QLineEdit::textChanged, this, reload);
    connect(m_sortBox, &QComboBox::currentIndexChanged, this, reload);
    connect(m_filterBox, &QComboBox::currentIndexChanged, this, reload);
}

// Defined here, where ImageIconCache is a complete type, because the unique_ptr needs that to
// delete it.
ImageLibraryPanel::~ImageLibraryPanel() = default;

// A different service drops the decoded icons, while passing the same one keeps them. The grid is
// not reloaded here, so setManuscript() or refresh() has to follow.
void ImageLibraryPanel::setImageService(ImageService *service) {
    if (service != m_images)
        m_icons->clear();
    m_images = service;
}

void ImageLibraryPanel::setEntityService(EntityService *service) { m_entities = service; }

void ImageLibraryPanel::setManuscript(const QString &manuscriptId) {
    m_manuscriptId = manuscriptId;
    refresh();
}

// A null node counts as no scope. The grid is reloaded only when the current filter depends on the
// scope, which spares a listing on each change of node.
void ImageLibraryPanel::setContentScope(const std::optional<NodeRef> &node) {
    if (node && !node->isNull())
        m_scope = node;
    else
        m_scope.reset();
    if (m_filterBox->currentData().toString() == QLatin1String("content_scope"))
        refresh();
}

// Read when the context menu is built, so a change does not affect a menu that is already open.
void ImageLibraryPanel::setAllowsInlineImage(bool allows) { m_allowsInline = allows; }

// Returns false and leaves the selection alone when the image is not in the grid, for instance
// because the filter hides it.
bool ImageLibraryPanel::selectImageById(const QString &imageId) {
    const int row = rowOfImage(imageId);
    if (row < 0)
        return false;
    m_grid->setCurrentRow(row);
    m_grid->scrollToItem(m_grid->item(row));
    return true;
}

// Empty when no item is current, as recordOf() turns null into an empty record.
QString ImageLibraryPanel::currentImageId() const {
    return ImageLibraryListWidget::recordOf(m_grid->currentItem()).id;
}

int ImageLibraryPanel::rowOfImage(const QString &imageId) const {
    // An empty id means no image, and must not match a record that happens to have no id.
    if (imageId.isEmpty())
        return -1;
    for (int row = 0; row < m_grid->count(); ++row)
        if (ImageLibraryListWidget::recordOf(m_grid->item(row)).id == imageId)
            return row;
    return -1;
}

// Selection is settled in order: the requested image, or the current one if none is requested;
// then the fallback row; then nothing. An early return for a missing service, manuscript or scope
// leaves the grid empty.
void ImageLibraryPanel::refresh(const QString &selectId, int fallbackRow) {
    // Read before the grid is cleared, because clearing it loses the current item.
    const QString keep = selectId.isEmpty() ? currentImageId() : selectId;
    m_grid->clear();
    if (!m_images || m_manuscriptId.isEmpty())
        return;
    const QString sort = m_sortBox->currentData().toString().isEmpty() ? QStringLiteral("name")
                                                                       : m_sortBox->currentData().toString();
    const QString filter = m_filterBox->currentData().toString().isEmpty() ? QStringLiteral("all")
                                                                           : m_filterBox->currentData().toString();
    const QString search = m_search->text().trimmed();
    QString scopeType;
    QString scopeId;
    if (filter == QLatin1String("content_scope")) {
        // With no node to look in, this filter has no matches, so the service is not asked.
        if (!m_scope)
            return;
        scopeType = toString(m_scope->nodeType);
        scopeId = m_scope->nodeId;
    }
    QList<ImageRecord> images;
    try {
        images = m_images->listImages(m_manuscriptId, sort, filter, search, scopeType, scopeId);
    } catch (const std::exception &error) {
        // An unreadable list shows as an empty grid; the author can retry.
        logError(QStringLiteral("Listing the picture library"), error);
        images.clear();
    }
    for (const ImageRecord &image : images)
        addItem(image);
    if (!keep.isEmpty() && selectImageById(keep))
        return;
    if (fallbackRow >= 0 && m_grid->count() > 0) {
        // Capped at the last row: after deleting row 4 of five images, four remain and min(4, 3)
        // selects row 3, the new last one.
        const int row = std::min(fallbackRow, m_grid->count() - 1);
        m_grid->setCurrentRow(row);
        m_grid->scrollToItem(m_grid->item(row));
        return;
    }
    m_grid->setCurrentItem(nullptr);
    m_grid->scrollToTop();
}

void ImageLibraryPanel::addItem(const ImageRecord &image) {
    // The question mark shows only when the image has neither a name nor a short id.
    auto *item = new QListWidgetItem(labelOf(image, QStringLiteral("?")));
    item->setToolTip(toolTipOf(image));
    item->setIcon(m_icons->iconFor(image));
    // The whole record is stored under the role recordOf() reads, so preview, drag and menu need
    // no further query.
    item->setData(Qt::UserRole, QVariant::fromValue(image));
    m_grid->addItem(item);
}

// Builds the menu without showing it; the caller runs it and disposes of it. Off an item, the menu
// offers just adding an image.
QMenu *ImageLibraryPanel::buildContextMenu(const QPoint &gridPoint) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("imageLibraryContextMenu"));
    QListWidgetItem *item = m_grid->itemAt(gridPoint);
    if (item) {
        // The clicked image becomes current, so the selection shows what the menu acts on.
        m_grid->setCurrentItem(item);
        const ImageRecord image = ImageLibraryListWidget::recordOf(item);
        if (m_allowsInline)
            connect(menu->addAction(QStringLiteral("Insert as Inline (at cursor)")), &QAction::triggered, this,
                    [this, id = image.id] { emit insertInlineRequested(id); });
        // The id is captured by value, since the item it came from may be gone by the time the
        // action runs.
        connect(menu->addAction(QStringLiteral("Set as Background (current node)")), &QAction::triggered, this,
                [this, id = image.id] { emit setBackgroundRequested(id); });
        QMenu *attach = menu->addMenu(QStringLiteral("Attach to Entity \u2192"));
        attach->setObjectName(QStringLiteral("imageLibraryAttachMenu"));
        fillAttachMenu(attach, image.id);
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Edit Name && Keywords\u2026")), &QAction::triggered, this,
                [this, image] { editImage(image); });
        connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
                [this, image] { deleteImage(image); });
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Add Image\u2026")), &QAction::triggered, this,
            &ImageLibraryPanel::addImage);
    return menu;
}

void ImageLibraryPanel::showContextMenu(const QPoint &gridPoint) {
    QMenu *menu = buildContextMenu(gridPoint);
    // The point is in viewport coordinates, as itemAt() expects, so it is the viewport that maps
    // it to the screen. The call returns once the menu closes, after which the menu can be
    // released.
    menu->exec(m_grid->viewport()->mapToGlobal(gridPoint));
    menu->deleteLater();
}

// Adds one submenu for each entity type that has entries, or a single disabled line if none has,
// including when a service or the manuscript is missing.
void ImageLibraryPanel::fillAttachMenu(QMenu *menu, const QString &imageId) {
    bool any = false;
    if (m_entities && m_images && !m_manuscriptId.isEmpty()) {
        for (const Choice &kind : ATTACH_ENTITY_TYPES) {
            QList<EntityRecord> entities;
            try {
                entities = m_entities->listEntities(QString::fromUtf8(kind.value), m_manuscriptId);
            } catch (const std::exception &error) {
                logError(QStringLiteral("Listing entities for the picture library's filter"), error);
                // One type that cannot be listed is logged and skipped, and the others are still
                // offered.
                continue;
            }
            QMenu *sub = nullptr;
            for (const EntityRecord &entity : entities) {
                if (entity.id.isEmpty())
                    continue;
                // The submenu is made at the first usable entity, so a type without any leaves no
                // empty submenu.
                if (!sub)
                    sub = menu->addMenu(QString::fromUtf8(kind.label));
                // A name is the author's text, never a mnemonic or markup.
                QString name = entity.primaryName.isEmpty() ? QStringLiteral("(unnamed)") : entity.primaryName;
                // Qt reads a single ampersand in an action's text as a shortcut marker; doubled,
                // Salt & Co appears as written.
                name.replace(QLatin1Char('&'), QStringLiteral("&&"));
                connect(sub->addAction(name), &QAction::triggered, this,
                        [this, imageId, id = entity.id] { attachToEntity(imageId, id); });
            }
            any = any || sub;
        }
    }
    if (!any)
        menu->addAction(QStringLiteral("No entities yet"))->setEnabled(false);
}

// The actions leading here are created only when both services and a manuscript are set.
void ImageLibraryPanel::attachToEntity(const QString &imageId, const QString &entityId) {
    try {
        m_images->attachImageToEntity(m_manuscriptId, imageId, entityId);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Attach to Entity failed"),
                           QStringLiteral("Could not attach the image: ") + errorText(error));
        // After a failure the grid and selection stay as they were and no change is announced.
        return;
    }
    refresh(imageId);
    emit libraryChanged();
}

void ImageLibraryPanel::addImage() {
    if (!m_images || m_manuscriptId.isEmpty()) {
        m_prompts.warning(this, QStringLiteral("No manuscript"), QStringLiteral("Open a manuscript before adding images."));
        return;
    }
    AddImageDialog dialog(m_images, m_manuscriptId, AddImageDialog::Mode::Add, {}, std::nullopt, this, &m_prompts);
    // Acceptance alone is not enough: the stored record is needed for its id, which selects the
    // new image below.
    if (m_prompts.execDialog(dialog) != QDialog::Accepted || !dialog.insertedImage())
        return;
    refresh(dialog.insertedImage()->id);
    emit libraryChanged();
}

void ImageLibraryPanel::editImage(const ImageRecord &image) {
    if (!m_images)
        return;
    AddImageDialog dialog(m_images, m_manuscriptId, AddImageDialog::Mode::EditMeta, {}, image, this, &m_prompts);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    // Selecting by id finds the image again even if its new name moves it in the sort order. If
    // the search no longer matches it, it is not selected.
    refresh(image.id);
    emit libraryChanged();
}

void ImageLibraryPanel::deleteImage(const ImageRecord &image) {
    if (!m_images)
        return;
    const QString text = QStringLiteral("Delete %1?\n\nAll placements of this image in the manuscript will become "
                                        "broken-image markers.")
                             .arg(labelOf(image, QStringLiteral("this image")));
    // No is the default button, so confirming by reflex does not delete the image.
    if (m_prompts.question(this, QStringLiteral("Delete image"), messageText(text), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    // Taken before the deletion and reload, while the image still has a row; refresh() uses it to
    // select the neighbour that moves into its place.
    const int row = rowOfImage(image.id);
    try {
        m_images->deleteImage(image.id);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Delete failed"), errorText(error));
        return;
    }
    // With no current item, refresh() has no id to keep and goes straight to the fallback row.
    m_grid->setCurrentItem(nullptr);
    refresh(QString(), row);
    emit libraryChanged();
}

void ImageLibraryPanel::previewImage(const ImageRecord &image) {
    // A record without its full bytes has nothing to enlarge, so a double-click on it does
    // nothing.
    if (image.data.isEmpty())
        return;
    ImagePreviewOverlay preview(image.data, labelOf(image, QStringLiteral("Image")), this);
    m_prompts.execDialog(preview);
}

} // namespace larkspan
