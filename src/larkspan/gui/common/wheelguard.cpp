#include "gui/common/wheelguard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QWheelEvent>

namespace larkspan {

namespace {

QAbstractScrollArea *enclosingScrollArea(QWidget *widget) {
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
            return area;
        if (parent->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

WheelGuard::WheelGuard(QObject *parent) : QObject(parent) {}

void WheelGuard::install(QWidget *root) {
    if (!root)
        return;
    auto *guard = new WheelGuard(root);
    const auto guardOne = [guard](QWidget *field) {
        // Wheel focus would hand the field the focus on the first turn.
        field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(guard);
    };
    for (auto *combo : root->findChildren<QComboBox *>())
        guardOne(combo);
    for (auto *spin : root->findChildren<QAbstractSpinBox *>())
        guardOne(spin);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    auto *field = qobject_cast<QWidget *>(watched);
    if (!field || field->hasFocus())
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (QAbstractScrollArea *area = enclosingScrollArea(field)) {
        // Handed to the form's scroll area directly: Qt passes a wheel event
        // on to the parent only when it came from the window system.
        QWidget *viewport = area->viewport();
        QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(viewport, &forwarded);
        wheel->accept();
        return true;
    }
    // Not in a scroll area: the field refuses the turn and Qt offers it to
    // the parent.
    wheel->ignore();
    return true;
}

} // namespace larkspan
