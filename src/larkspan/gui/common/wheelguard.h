#pragma once

#include <QObject>

class QWidget;

namespace larkspan {

// Keeps the mouse wheel from changing a combo box or spin box the author is
// only scrolling past: such a field takes the wheel only once it has the
// focus (by click or Tab, never by the wheel itself); otherwise the turn
// scrolls the form around it.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards every combo box and spin box under `root` that exists now.
    static void install(QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QObject *parent);
};

} // namespace larkspan
