#pragma once

#include <QLineEdit>

namespace larkspan {

// The Story Time page's ordinal field: a press into it says so before the
// usual cursor placement, so a suggested ordinal can be saved by a click.
class TimelineOrdinalEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace larkspan
