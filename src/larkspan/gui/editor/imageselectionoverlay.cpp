/*
 * Draws the frame and handles of a selected image and turns mouse input into two requests. The
 * overlay covers the viewport from its origin, so the image rectangle, mouse points and painting
 * share one coordinate system. A press either starts a handle drag or arms a move; moves update a
 * ghost through resizeResult or send the move request once the pointer has gone far enough; the
 * release sends the ghost's size. An empty placement id means that nothing is selected.
 */
#include "gui/editor/imageselectionoverlay.h"

#include "utils/textrules.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

const QColor BORDER_COLOR(0x19, 0x76, 0xD2);
// The border's blue (0x19, 0x76, 0xD2 is 25, 118, 210) with an alpha of 50 out of 255, so the
// image shows through the ghost.
const QColor GHOST_FILL(25, 118, 210, 50);

// The clamp comes before the cast because converting a double outside the range of int is
// undefined.
int roundEven(double value) {
    // Within the viewport's reach; roundHalfEven takes halves to the even neighbour.
    return int(roundHalfEven(std::clamp(value, -1.0e6, 1.0e6)));
}

// A corner passes two of these four tests and a side handle one, which is how resizeResult knows
// the edges to move.
bool isWest(int handle) {
    return handle == ImageSelectionOverlay::NorthWest || handle == ImageSelectionOverlay::West ||
           handle == ImageSelectionOverlay::SouthWest;
}
bool isEast(int handle) {
    return handle == ImageSelectionOverlay::NorthEast || handle == ImageSelectionOverlay::East ||
           handle == ImageSelectionOverlay::SouthEast;
}
bool isNorth(int handle) {
    return handle == ImageSelectionOverlay::NorthWest || handle == ImageSelectionOverlay::North ||
           handle == ImageSelectionOverlay::NorthEast;
}
bool isSouth(int handle) {
    return handle == ImageSelectionOverlay::SouthWest || handle == ImageSelectionOverlay::South ||
           handle == ImageSelectionOverlay::SouthEast;
}

Qt::CursorShape cursorFor(int handle) {
    switch (handle) {
    case ImageSelectionOverlay::NorthWest:
    case ImageSelectionOverlay::SouthEast:
        return Qt::SizeFDiagCursor;
    case ImageSelectionOverlay::NorthEast:
    case ImageSelectionOverlay::SouthWest:
        return Qt::SizeBDiagCursor;
    case ImageSelectionOverlay::North:
    case ImageSelectionOverlay::South:
        return Qt::SizeVerCursor;
    default:
        return Qt::SizeHorCursor;
    }
}

} // namespace

ImageSelectionOverlay::ImageSelectionOverlay(QWidget *viewport) : QWidget(viewport) {
    setObjectName(QStringLiteral("imageSelectionOverlay"));
    // Without tracking, moves arrive only while a button is down and the cursor could not change
    // on hover.
    setMouseTracking(true);
    hide();
}

void ImageSelectionOverlay::coverViewport() {
    if (QWidget *viewport = parentWidget())
        setGeometry(0, 0, viewport->width(), viewport->height());
}

void ImageSelectionOverlay::setSelection(const QString &placementId, const QRect &imageRect, double aspectRatio,
                                         int documentPosition) {
    m_placementId = placementId;
    m_imageRect = imageRect;
    // resizeResult divides by the ratio, so zero or a negative value becomes 1.0.
    m_ratio = aspectRatio > 0 ? aspectRatio : 1.0;
    m_documentPosition = documentPosition;
    // A new selection abandons any drag or armed move of the previous one.
    m_dragHandle = -1;
    m_ghost = QRect();
    m_moveArmed = false;
    coverViewport();
    show();
    raise();
    update();
}

// Rectangle, ratio and document position keep their last values; the empty id is what switches off
// painting and handles.
void ImageSelectionOverlay::clearSelection() {
    m_placementId.clear();
    m_dragHandle = -1;
    m_ghost = QRect();
    m_moveArmed = false;
    hide();
}

// A running drag goes on undisturbed, since it works from m_startRect and not from this rectangle.
void ImageSelectionOverlay::updateImageRect(const QRect &imageRect) {
    if (m_placementId.isEmpty())
        return;
    m_imageRect = imageRect;
    coverViewport();
    update();
}

QRect ImageSelectionOverlay::handleRect(int handle) const {
    if (m_placementId.isEmpty() || handle < 0 || handle >= HandleCount)
        return {};
    const int left = m_imageRect.left();
    const int top = m_imageRect.top();
    // Last pixel inside the image, not one past it. An image at (0, 0) of 100 by 60 has right 99
    // and bottom 59, so its SouthEast square starts at (94, 54).
    const int right = left + m_imageRect.width() - 1;
    const int bottom = top + m_imageRect.height() - 1;
    const int midX = left + m_imageRect.width() / 2;
    const int midY = top + m_imageRect.height() / 2;
    // Must stay in the order of the Handle enum, which indexes it.
    const QPoint centres[HandleCount] = {{left, top},     {midX, top},     {right, top},   {right, midY},
                                         {right, bottom}, {midX, bottom}, {left, bottom}, {left, midY}};
    const QPoint centre = centres[handle];
    return {centre.x() - HANDLE_SIZE / 2, centre.y() - HANDLE_SIZE / 2, HANDLE_SIZE, HANDLE_SIZE};
}

int ImageSelectionOverlay::handleAt(const QPoint &point) const {
    // Where squares overlap on a small image, the lowest handle number wins. With no selection
    // each square is empty and the result is -1.
    for (int handle = 0; handle < HandleCount; ++handle)
        if (handleRect(handle).contains(point))
            return handle;
    return -1;
}

QRect ImageSelectionOverlay::resizeResult(const QRect &start, int handle, const QPoint &delta, double ratio,
                                          bool keepRatio) {
    int left = start.left();
    int top = start.top();
    // One past the edge here, so that right minus left is the width.
    int right = left + start.width();
    int bottom = top + start.height();
    if (isWest(handle))
        left += delta.x();
    if (isEast(handle))
        right += delta.x();
    if (isNorth(handle))
        top += delta.y();
    if (isSouth(handle))
        bottom += delta.y();
    // Also catches a drag beyond the opposite side, where the difference turns negative.
    int width = std::max(MIN_EDGE, right - left);
    int height = std::max(MIN_EDGE, bottom - top);
    if (keepRatio) {
        // A side handle sets its own dimension and the ratio gives the other: at ratio 2, dragging
        // East from 200 to 240 wide gives a height of 120.
        if (handle == North || handle == South) {
            width = std::max(MIN_EDGE, roundEven(height * ratio));
        } else if (handle == East || handle == West) {
            height = std::max(MIN_EDGE, roundEven(width / ratio));
        } else {
            const double startWidth = start.width() > 0 ? start.width() : 1;
            const double startHeight = start.height() > 0 ? start.height() : 1;
            // Corners keep the start rectangle's own proportions, not the ratio passed in, and
            // follow the larger scale. From 200 by 100, a SouthEast drag of (40, 10) gives scales
            // 1.2 and 1.1, so the result is 240 by 120.
            const double scale = std::max(width / startWidth, height / startHeight);
            width = std::max(MIN_EDGE, roundEven(startWidth * scale));
            height = std::max(MIN_EDGE, roundEven(startHeight * scale));
        }
    }
    // The side opposite the handle stays where it was.
    const int newLeft = isWest(handle) ? start.left() + start.width() - width : start.left();
    const int newTop = isNorth(handle) ? start.top() + start.height() - height : start.top();
    return {newLeft, newTop, width, height};
}

void ImageSelectionOverlay::paintEvent(QPaintEvent *) {
    if (m_placementId.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(BORDER_COLOR, 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_imageRect);
    painter.setPen(QPen(BORDER_COLOR, 1));
    painter.setBrush(Qt::white);
    for (int handle = 0; handle < HandleCount; ++handle)
        painter.drawRect(handleRect(handle));
    if (!m_ghost.isEmpty()) {
        painter.setPen(QPen(BORDER_COLOR, 1, Qt::DashLine));
        painter.setBrush(GHOST_FILL);
        painter.drawRect(m_ghost);
    }
}

void ImageSelectionOverlay::mousePressEvent(QMouseEvent *event) {
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton || m_placementId.isEmpty()) {
        event->ignore();
        return;
    }
    // Handles are tested before the image, because their squares partly lie on it.
    if (const int handle = handleAt(point); handle >= 0) {
        m_dragHandle = handle;
        m_pressPoint = point;
        // Each move is computed from this rectangle and not from the last ghost, so rounding does
        // not add up.
        m_startRect = m_imageRect;
        m_ghost = m_imageRect;
        update();
        event->accept();
        return;
    }
    if (m_imageRect.contains(point)) {
        m_moveArmed = true;
        m_movePress = point;
        event->accept();
        return;
    }
    event->ignore();
}

void ImageSelectionOverlay::mouseMoveEvent(QMouseEvent *event) {
    const QPoint point = event->position().toPoint();
    if (m_dragHandle >= 0) {
        const bool keepRatio = !(event->modifiers() & Qt::ShiftModifier);
        m_ghost = resizeResult(m_startRect, m_dragHandle, point - m_pressPoint, m_ratio, keepRatio);
        update();
        event->accept();
        return;
    }
    if (m_moveArmed) {
        if ((point - m_movePress).manhattanLength() >= QApplication::startDragDistance()) {
            // Disarmed before the signal, so one press sends at most one move request; a negative
            // document position sends none.
            m_moveArmed = false;
            if (!m_placementId.isEmpty() && m_documentPosition >= 0)
                emit moveDragRequested(m_placementId, m_documentPosition);
        }
        event->accept();
        return;
    }
    if (const int handle = handleAt(point); handle >= 0)
        setCursor(cursorFor(handle));
    else if (!m_placementId.isEmpty() && m_imageRect.contains(point))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(Qt::IBeamCursor);
    // An ignored event goes on to the viewport, which still sees plain hovering.
    event->ignore();
}

void ImageSelectionOverlay::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press on the image that never became a move ends here without a signal.
    if (m_moveArmed && m_dragHandle < 0) {
        m_moveArmed = false;
        event->accept();
        return;
    }
    if (m_dragHandle < 0) {
        event->ignore();
        return;
    }
    // The size is read before the ghost is cleared, and the drag state is reset before the signal,
    // so a slot that selects the image again is not undone afterwards.
    const int width = std::max(MIN_EDGE, m_ghost.width());
    const int height = std::max(MIN_EDGE, m_ghost.height());
    m_dragHandle = -1;
    m_ghost = QRect();
    update();
    emit resizeRequested(m_placementId, width, height);
    event->accept();
}

} // namespace larkspan
