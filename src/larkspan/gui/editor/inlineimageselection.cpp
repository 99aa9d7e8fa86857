/*
 * Keeps track of the picture selected in the editor and lays a frame over it. A left press in the
 * viewport is tested against the image fragments and either selects the one hit or ends the
 * selection. The selected id and position are the shared state, and an empty id means nothing is
 * selected. Scrolling, viewport resizes and stored size changes lead back to refreshGeometry,
 * which finds the fragment again and moves the frame or drops the selection. A resize is written
 * to the image service before the document is redrawn from it.
 */
#include "gui/editor/inlineimageselection.h"

#include "gui/common/statuserror.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/imageselectionoverlay.h"
#include "services/images/inlineimages.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>

namespace larkspan {

namespace {

// Image names starting with this carry a placement id behind it; hit tests ignore others.
const QString IMAGE_NAME_PREFIX = QStringLiteral("image:");

} // namespace

InlineImageSelection::InlineImageSelection(ImageService *images, ResizableImageTextEdit &contentEdit, QObject *parent)
    : QObject(parent), m_images(images), m_edit(contentEdit) {
    // A text edit receives its mouse presses on the viewport, so a filter on the edit itself would
    // miss them.
    m_edit.viewport()->installEventFilter(this);
}

InlineImageSelection::~InlineImageSelection() = default;

// Returns the placement id and the start of its fragment, or an empty id and -1 when no placement
// is there.
std::pair<QString, int> InlineImageSelection::hitTestImageAtPoint(const QPoint &pos, const QObject *obj) const {
    // A point measured on the edit is converted first, since cursorForPosition expects viewport
    // coordinates; any other point is taken as already in them.
    const QPoint point = obj == &m_edit ? m_edit.viewport()->mapFrom(&m_edit, pos) : pos;
    const QTextCursor cursor = m_edit.cursorForPosition(point);
    const int p = cursor.position();
    for (auto it = cursor.block().begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
            continue;
        const int start = fragment.position();
        // The caret goes to the nearest gap, so a click on the right half of a picture gives the
        // position behind it. For a fragment at 10 with length 1, both 10 and 11 must count.
        if (p < start || p > start + fragment.length())
            continue;
        const QString name = fragment.charFormat().toImageFormat().name();
        if (name.startsWith(IMAGE_NAME_PREFIX))
            return {name.mid(IMAGE_NAME_PREFIX.size()), start};
    }
    return {QString(), -1};
}

// Measures between the carets at the two ends: lefts of 40 and 240 give a width of 200. If the end
// caret lies further left, as on the next line, the width becomes 0 and callers treat the
// rectangle as empty.
QRect InlineImageSelection::fragmentRect(int start, int length) const {
    QTextCursor cursor(m_edit.document());
    cursor.setPosition(start);
    const QRect left = m_edit.cursorRect(cursor);
    cursor.setPosition(start + length);
    const QRect right = m_edit.cursorRect(cursor);
    return QRect(left.left(), left.top(), std::max(0, right.left() - left.left()),
                 std::max(0, left.bottom() - left.top()));
}

// Tries the known position first, which costs one block. If no image starts there, for instance
// after text was typed before it, the whole document is searched by id and the first copy is
// taken.
std::optional<QRect> InlineImageSelection::imageViewportRectAtDocPos(int fragmentPosition,
                                                                      const QString &placementId) const {
    QTextDocument *document = m_edit.document();
    if (fragmentPosition >= 0) {
        const QTextBlock block = document->findBlock(fragmentPosition);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.position() == fragmentPosition &&
                fragment.charFormat().isImageFormat())
                return fragmentRect(fragment.position(), fragment.length());
        }
    }
    // Without an id there is no name to search for.
    if (placementId.isEmpty())
        return std::nullopt;
    const QString wanted = IMAGE_NAME_PREFIX + placementId;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat() &&
                fragment.charFormat().toImageFormat().name() == wanted)
                return fragmentRect(fragment.position(), fragment.length());
        }
    }
    return std::nullopt;
}

// Prefers the display size, as that is what the author sees: 300 by 200 gives 1.5. If either side
// is unset or 0, the picture's own pixels decide, and 1.0 stands in when they cannot be read.
double InlineImageSelection::aspectRatioFor(const PlacementRecord &placement, const std::optional<ImageRecord> &image) {
    if (placement.displayWidthPx && placement.displayHeightPx && *placement.displayWidthPx &&
        *placement.displayHeightPx)
        return double(*placement.displayWidthPx) / double(*placement.displayHeightPx);
    if (image) {
        const QImage picture = QImage::fromData(image->data);
        if (!picture.isNull() && picture.height() > 0)
            return double(picture.width()) / double(picture.height());
    }
    return 1.0;
}

// Builds the frame at the first selection and makes its connections in the same step, so later
// calls do not connect the signals twice.
ImageSelectionOverlay *InlineImageSelection::ensureOverlay() {
    if (m_overlay)
        return m_overlay;
    m_overlay = new ImageSelectionOverlay(m_edit.viewport());
    connect(m_overlay, &ImageSelectionOverlay::resizeRequested, this, &InlineImageSelection::onResizeRequested);
    // The callback is looked up when the signal comes, so it may be set after the frame exists.
    connect(m_overlay, &ImageSelectionOverlay::moveDragRequested, this, [this](const QString &id, int position) {
        if (moveDragRequested)
            moveDragRequested(id, position);
    });
    // Scrolling moves the text under the frame, so its rectangle has to be measured again on
    // either axis.
    connect(m_edit.verticalScrollBar(), &QScrollBar::valueChanged, this, &InlineImageSelection::refreshGeometry);
    connect(m_edit.horizontalScrollBar(), &QScrollBar::valueChanged, this, &InlineImageSelection::refreshGeometry);
    return m_overlay;
}

// Checks everything it needs before changing anything; an early return leaves the previous
// selection standing.
void InlineImageSelection::selectInlineImage(const QString &placementId, int fragmentPosition) {
    const std::optional<QRect> rect = imageViewportRectAtDocPos(fragmentPosition, placementId);
    if (!rect || rect->isEmpty() || !m_images)
        return;
    std::optional<PlacementRecord> placement;
    std::optional<ImageRecord> image;
    try {
        placement = m_images->getPlacement(placementId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the selected picture's placement"), error);
        return;
    }
    if (!placement)
        return;
    // The picture serves just for the aspect ratio, so failing to read it does not prevent the
    // selection, unlike a missing placement.
    try {
        image = m_images->getImage(placement->imageId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the selected picture"), error);
        image.reset();
    }
    ensureOverlay()->setSelection(placementId, *rect, aspectRatioFor(*placement, image), fragmentPosition);
    // Recorded last, when the frame already shows this picture, so id, position and frame agree.
    m_selectedId = placementId;
    m_selectedPos = fragmentPosition;
}

void InlineImageSelection::clearInlineImageSelection() {
    if (m_selectedId.isEmpty())
        return;
    // Emptied before the frame is cleared, so a call coming back in from there finds nothing
    // selected and returns.
    m_selectedId.clear();
    m_selectedPos = -1;
    if (m_overlay)
        m_overlay->clearSelection();
}

void InlineImageSelection::refreshGeometry() {
    if (m_selectedId.isEmpty() || !m_overlay)
        return;
    const std::optional<QRect> rect = imageViewportRectAtDocPos(m_selectedPos, m_selectedId);
    // The picture was deleted or has no visible extent, so a frame would surround nothing.
    if (!rect || rect->isEmpty()) {
        clearInlineImageSelection();
        return;
    }
    m_overlay->updateImageRect(*rect);
}

void InlineImageSelection::refreshGeometryLater() {
    // A zero timer runs after the current event, when the layout has had the chance to take in the
    // change. The call lapses if this object is destroyed first.
    QTimer::singleShot(0, this, &InlineImageSelection::refreshGeometry);
}

// Stores the size and then rebuilds the picture from the store. If storing fails, the document and
// the frame are not touched here.
void InlineImageSelection::onResizeRequested(const QString &placementId, int width, int height) {
    if (!m_images)
        return;
    try {
        PlacementDisplayUpdate update;
        update.displayWidthPx = width;
        update.displayHeightPx = height;
        m_images->updatePlacementDisplay(placementId, update);
    } catch (const std::exception &error) {
        if (resizeFailed)
            resizeFailed(QStringLiteral("Failed to save new image size:\n") + errorText(error));
        return;
    }
    try {
        // Every render scales the stored picture, never one scaled before.
        QTextDocument *document = m_edit.document();
        // The order matters: the picture is registered at its new size, then its alignment is
        // applied, and then the text is marked dirty so the layout measures it again.
        registerImageResources(document, m_images, QStringList{placementId});
        applyInlineImageVerticalAlignments(document, m_images, QStringList{placementId});
        document->markContentsDirty(0, document->characterCount());
        m_edit.viewport()->update();
    } catch (const std::exception &error) {
        // The picture shows its new size at the next load.
        showWindowStatusError(&m_edit, QStringLiteral("The resized picture could not be redrawn"), error);
    }
    // Also reached when the redraw failed, so the frame is still matched to what the document
    // shows.
    refreshGeometryLater();
}

bool InlineImageSelection::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_edit.viewport()) {
        // In a read-only editor a press neither selects a picture nor ends a selection.
        if (event->type() == QEvent::MouseButtonPress && !m_edit.isReadOnly()) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                const auto [id, position] = hitTestImageAtPoint(mouse->position().toPoint(), watched);
                if (id.isEmpty())
                    clearInlineImageSelection();
                else
                    selectInlineImage(id, position);
            }
        } else if (event->type() == QEvent::Resize) {
            refreshGeometry();
        }
    }
    // The event is not consumed here, so a press on a picture still reaches the editor.
    return QObject::eventFilter(watched, event);
}

} // namespace larkspan
