#pragma once

#include <QScrollArea>

namespace larkspan {

// The timeline grid's scroll area: Ctrl with the wheel zooms instead of scrolling.
class TimelineZoomScrollArea : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;

signals:
    void zoomIn();
    void zoomOut();

protected:
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace larkspan
