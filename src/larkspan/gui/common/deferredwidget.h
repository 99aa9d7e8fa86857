#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace larkspan {

// A part of the window made the first time something needs it: shown,
// switched to, or asked for by a command. Until then only the light stand-in
// the window put in its place exists, so the first paint builds none of it.
// What follows the part (connections, the state it shows) is done by the
// window's maker and by the followers, which run once it is made.
class DeferredWidget : public QObject {
public:
    using Maker = std::function<QWidget *()>;

    explicit DeferredWidget(QObject *parent = nullptr) : QObject(parent) {}

    // The maker makes the widget with its final parent and puts it in place.
    void setMaker(Maker maker) { m_maker = std::move(maker); }
    // Runs once the widget exists, and at once if it already does.
    void whenBuilt(std::function<void()> follower);

    // Null until the widget is made: work that only refreshes it waits for then.
    QWidget *builtWidget() const { return m_widget; }
    bool isBuilt() const { return m_widget != nullptr; }
    // The widget, made on first call.
    QWidget &widget();

    // Made and not hidden: a part never made has never been shown.
    bool isShown() const { return m_widget && !m_widget->isHidden(); }
    // Showing makes the widget; hiding one not made yet changes nothing.
    void setVisible(bool visible);

private:
    Maker m_maker;
    QPointer<QWidget> m_widget;
    std::vector<std::function<void()>> m_followers;
    bool m_building = false;
};

} // namespace larkspan
