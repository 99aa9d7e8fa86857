#include "gui/editor/savefollowup.h"

#include <algorithm>

namespace larkspan {

SaveFollowUp::SaveFollowUp(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(GATHER_MS);
    connect(&m_timer, &QTimer::timeout, this, &SaveFollowUp::finish);
}

void SaveFollowUp::add(const NodeRef &node, bool hasContent) {
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                    [&node](const Pending &pending) { return pending.node == node; });
    if (found != m_pending.end())
        found->hasContent = hasContent;
    else
        m_pending.push_back(Pending{node, hasContent});
    // Not restarted by later saves: steady typing still sees its statuses move.
    if (!m_timer.isActive())
        m_timer.start();
}

void SaveFollowUp::finish() {
    m_timer.stop();
    // A listener may save again (and add) while this runs.
    std::vector<Pending> pending;
    pending.swap(m_pending);
    for (const Pending &entry : pending)
        emit due(entry.node, entry.hasContent);
}

} // namespace larkspan
