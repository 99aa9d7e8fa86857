#pragma once

#include <QScrollArea>

class QLabel;

namespace larkspan {

// The scroll area around the cards: Ctrl with the wheel steps the zoom
// (away from the author zooms in; anything else, a sideways turn included,
// zooms out), and the placeholder message follows the viewport's size.
class CorkboardScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit CorkboardScrollArea(QWidget *parent = nullptr);

    QLabel *placeholder() const { return m_placeholder; }

signals:
    void zoomIn();
    void zoomOut();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_placeholder = nullptr;
};

} // namespace larkspan
