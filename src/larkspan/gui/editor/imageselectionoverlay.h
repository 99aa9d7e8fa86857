#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

namespace larkspan {

// The frame and eight handles around the selected inline image, laid over the
// editor's viewport. It changes nothing itself: it reports a finished resize
// and the start of a move.
class ImageSelectionOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int HANDLE_SIZE = 10;
    static constexpr int MIN_EDGE = 32;
    enum Handle { NorthWest, North, NorthEast, East, SouthEast, South, SouthWest, West, HandleCount };

    explicit ImageSelectionOverlay(QWidget *viewport);

    void setSelection(const QString &placementId, const QRect &imageRect, double aspectRatio,
                      int documentPosition = -1);
    void clearSelection();
    void updateImageRect(const QRect &imageRect);

    QString placementId() const { return m_placementId; }
    int documentPosition() const { return m_documentPosition; }
    QRect imageRect() const { return m_imageRect; }
    QRect ghostRect() const { return m_ghost; }
    double aspectRatio() const { return m_ratio; }
    // The handle square of that number; empty with nothing selected.
    QRect handleRect(int handle) const;
    // The first handle containing the point, -1 for none.
    int handleAt(const QPoint &point) const;

    // The ghost of a handle drag, from the rectangle at its start.
    static QRect resizeResult(const QRect &start, int handle, const QPoint &delta, double ratio, bool keepRatio);

signals:
    void resizeRequested(const QString &placementId, int width, int height);
    void moveDragRequested(const QString &placementId, int documentPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void coverViewport();

    QString m_placementId;
    int m_documentPosition = -1;
    QRect m_imageRect;
    double m_ratio = 1.0;
    int m_dragHandle = -1;
    QPoint m_pressPoint;
    QRect m_startRect;
    QRect m_ghost;
    bool m_moveArmed = false;
    QPoint m_movePress;
};

} // namespace larkspan
