#pragma once

#include <QFrame>

class QMimeData;

namespace larkspan {

// A research mount's frame that takes drops: it accepts what `acceptsDrag`
// says it can use and shows the drag hint (the "dragActive" style property)
// while such a drag is over it. The mount handles the drop itself.
class ResearchDropFrame : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    virtual bool acceptsDrag(const QMimeData *data) const = 0;
    void setDragHint(bool on);

    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
};

} // namespace larkspan
