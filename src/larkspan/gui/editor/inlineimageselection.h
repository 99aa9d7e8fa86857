#pragma once

#include "services/images/imageservice.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

namespace larkspan {

class ImageSelectionOverlay;
class ResizableImageTextEdit;

// The window's side of the selection frame around an inline image: finding
// the image under a click, its rectangle in the viewport, the ratio a resize
// keeps, keeping the frame on the image while the view scrolls, and storing
// a finished mouse resize. Left presses on the viewport select and clear.
class InlineImageSelection : public QObject {
    Q_OBJECT
public:
    InlineImageSelection(ImageService *images, ResizableImageTextEdit &contentEdit, QObject *parent = nullptr);
    ~InlineImageSelection() override;

    // Set by the window: a drag of the selected image's body began.
    std::function<void(const QString &placementId, int documentPosition)> moveDragRequested;
    // A size could not be stored ("Resize Image" box with this text).
    std::function<void(const QString &text)> resizeFailed;

    // The placement and start of the image fragment under a point of `obj`
    // (the editor or its viewport); an empty id and -1 when none.
    std::pair<QString, int> hitTestImageAtPoint(const QPoint &pos, const QObject *obj) const;
    void selectInlineImage(const QString &placementId, int fragmentPosition = -1);
    void clearInlineImageSelection();
    ImageSelectionOverlay *ensureOverlay();
    ImageSelectionOverlay *overlay() const { return m_overlay; }
    void refreshGeometry();
    // The same on the next event-loop turn, once a change is laid out.
    void refreshGeometryLater();
    std::optional<QRect> imageViewportRectAtDocPos(int fragmentPosition, const QString &placementId = {}) const;
    static double aspectRatioFor(const PlacementRecord &placement, const std::optional<ImageRecord> &image);
    void onResizeRequested(const QString &placementId, int width, int height);

    QString selectedPlacementId() const { return m_selectedId; }
    int selectedDocPos() const { return m_selectedPos; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect fragmentRect(int start, int length) const;

    ImageService *m_images;
    ResizableImageTextEdit &m_edit;
    ImageSelectionOverlay *m_overlay = nullptr;
    QString m_selectedId;
    int m_selectedPos = -1;
};

} // namespace larkspan
