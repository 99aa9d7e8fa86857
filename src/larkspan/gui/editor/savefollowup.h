#pragma once

#include "services/store/nodetype.h"

#include <QObject>
#include <QTimer>
#include <vector>

namespace larkspan {

// The work after a save that the next paint does not need (a node's
// automatic status, the outline's counts): heard of at every save, done
// once for each node saved in a short while, or at once before the editors
// change. Typing fast then pays for it once a burst instead of once a key.
class SaveFollowUp : public QObject {
    Q_OBJECT
public:
    // How long saves gather before their follow-up runs.
    static constexpr int GATHER_MS = 120;

    explicit SaveFollowUp(QObject *parent = nullptr);

    void add(const larkspan::NodeRef &node, bool hasContent);
    // Runs what has gathered now.
    void finish();
    bool isPending() const { return !m_pending.empty(); }

signals:
    // Once for each node saved since the last run, with its last save's word.
    void due(const larkspan::NodeRef &node, bool hasContent);

private:
    struct Pending {
        NodeRef node;
        bool hasContent;
    };
    std::vector<Pending> m_pending;
    QTimer m_timer;
};

} // namespace larkspan
