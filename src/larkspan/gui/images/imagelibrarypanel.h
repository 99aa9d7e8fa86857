#pragma once

#include "gui/common/imagedragformats.h"
#include "services/images/imageservice.h"

#include <QWidget>
#include <optional>

class QComboBox;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace larkspan {

class EntityService;
class ImageIconCache;
class ImageLibraryListWidget;
class UserPrompts;

// The right-hand "Image Library" page: thumbnails of the manuscript's images
// with search, sort and usage filter. Every list and change goes through the
// image store.
class ImageLibraryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int THUMB_SIZE_PX = 96;

    explicit ImageLibraryPanel(ImageService *imageService = nullptr, QWidget *parent = nullptr,
                               UserPrompts *prompts = nullptr);
    ~ImageLibraryPanel() override;

    void setImageService(ImageService *service);
    void setEntityService(EntityService *service);
    void setManuscript(const QString &manuscriptId);
    void setContentScope(const std::optional<NodeRef> &node);
    void setAllowsInlineImage(bool allows);
    bool allowsInlineImage() const { return m_allowsInline; }

    bool selectImageById(const QString &imageId);
    QString currentImageId() const;
    int rowOfImage(const QString &imageId) const;
    void refresh(const QString &selectId = {}, int fallbackRow = -1);

    // The context menu for a point of the grid, built but not run, so tests
    // read and click it; the caller owns it.
    QMenu *buildContextMenu(const QPoint &gridPoint);
    ImageLibraryListWidget *grid() const { return m_grid; }
    ImageIconCache &iconCache() const { return *m_icons; }

    void addImage();
    void editImage(const ImageRecord &image);
    void deleteImage(const ImageRecord &image);
    void previewImage(const ImageRecord &image);
    void attachToEntity(const QString &imageId, const QString &entityId);

signals:
    void insertInlineRequested(const QString &imageId);
    void setBackgroundRequested(const QString &imageId);
    void libraryChanged();

private:
    void fillAttachMenu(QMenu *menu, const QString &imageId);
    void showContextMenu(const QPoint &gridPoint);
    void addItem(const ImageRecord &image);

    UserPrompts &m_prompts;
    ImageService *m_images = nullptr;
    EntityService *m_entities = nullptr;
    QString m_manuscriptId;
    std::optional<NodeRef> m_scope;
    bool m_allowsInline = true;

    QLineEdit *m_search = nullptr;
    QComboBox *m_sortBox = nullptr;
    QComboBox *m_filterBox = nullptr;
    QPushButton *m_addButton = nullptr;
    ImageLibraryListWidget *m_grid = nullptr;
    std::unique_ptr<ImageIconCache> m_icons;
};

} // namespace larkspan
