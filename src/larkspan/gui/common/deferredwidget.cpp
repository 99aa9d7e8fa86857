#include "gui/common/deferredwidget.h"

namespace larkspan {

void DeferredWidget::whenBuilt(std::function<void()> follower) {
    if (m_widget) {
        follower();
        return;
    }
    m_followers.push_back(std::move(follower));
}

QWidget &DeferredWidget::widget() {
    if (!m_widget) {
        Q_ASSERT(m_maker && !m_building);
        m_building = true;
        m_widget = m_maker();
        m_building = false;
        // The followers may ask for the widget again; it is in place by now.
        const std::vector<std::function<void()>> followers = std::move(m_followers);
        m_followers.clear();
        for (const auto &follower : followers)
            follower();
    }
    return *m_widget;
}

void DeferredWidget::setVisible(bool visible) {
    if (visible)
        widget().setVisible(true);
    else if (m_widget)
        m_widget->setVisible(false);
}

} // namespace larkspan
