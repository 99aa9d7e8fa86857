#pragma once

#include <QLabel>
#include <QMouseEvent>

namespace larkspan {

// A label that reports a mouse press, for status-bar indicators that open something.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget *parent = nullptr) : QLabel(parent) {}

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent *event) override {
        emit pressed();
        QLabel::mousePressEvent(event);
    }
};

} // namespace larkspan
